// A small, strict reader for the XML that SIP event bodies carry: elements,
// attributes, text, the five predefined entities and numeric character
// references. Anything else (DOCTYPE, entity declarations, CDATA, unknown
// entities, mismatched tags, a document past the size or depth limits) is
// refused, so no input reaches a network, a file or an unbounded expansion.
// Pure code, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorovedu {

struct XmlElement {
	std::string name;  // local name: a namespace prefix is dropped
	std::vector<std::pair<std::string, std::string>> attrs;  // local names too
	std::string text;  // the element's own character data, concatenated
	std::vector<XmlElement> children;

	// The attribute's value, or null.
	const std::string *attr(std::string_view key) const;
	// The first child of that name, or null.
	const XmlElement *child(std::string_view key) const;
};

constexpr std::size_t XML_MAX_BYTES = 64 * 1024;
constexpr int XML_MAX_DEPTH = 8;
constexpr std::size_t XML_MAX_ELEMENTS = 2048;

// The document's root element, or nullopt when the text is not a
// well-formed document of the subset above.
std::optional<XmlElement> read_xml(std::string_view text);

}  // namespace vorovedu
