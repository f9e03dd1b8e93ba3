/*
 * Turns a text into a tree of elements in one forward pass, by recursive descent. read_xml()
 * refuses oversized input and hands the rest to a Reader, whose methods share one cursor, pos_,
 * and one element count for the whole document. Each parsing step returns false at the first error
 * and does not put the cursor back, so the whole document is given up and a Reader serves for one
 * document. attr() and child() search the finished tree.
 */
#include "xml_reader.h"

#include <cstdint>

namespace vorovedu {

// Prefixes are already dropped from ordinary attributes, so a:id and b:id are both stored as id
// and the first in document order is returned. The pointer leads into attrs and lives no longer
// than that entry.
const std::string *XmlElement::attr(std::string_view key) const
{
	for (const auto &[k, v] : attrs)
		if (k == key)
			return &v;
	return nullptr;
}

const XmlElement *XmlElement::child(std::string_view key) const
{
	for (const auto &c : children)
		if (c.name == key)
			return &c;
	return nullptr;
}

namespace {

bool is_name_start(char c)
{
	// Bytes from 0x80 up belong to multi-byte UTF-8 characters and are accepted without decoding.
	// The cast matters where char is signed: 0xC3 would be negative and fail the comparison.
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
	       c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_name_char(char c)
{
	return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string local_name(std::string_view name)
{
	const auto colon = name.rfind(':');
	return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// Example: 0x20AC takes the three-byte branch and gives E2 82 AC. reference() has already refused
// zero, surrogates and values above 0x10FFFF, so four bytes are enough for the last branch.
void append_utf8(std::string &out, uint32_t cp)
{
	if (cp < 0x80) {
		out += char(cp);
	} else if (cp < 0x800) {
		out += char(0xC0 | (cp >> 6));
		out += char(0x80 | (cp & 0x3F));
	} else if (cp < 0x10000) {
		out += char(0xE0 | (cp >> 12));
		out += char(0x80 | ((cp >> 6) & 0x3F));
		out += char(0x80 | (cp & 0x3F));
	} else {
		out += char(0xF0 | (cp >> 18));
		out += char(0x80 | ((cp >> 12) & 0x3F));
		out += char(0x80 | ((cp >> 6) & 0x3F));
		out += char(0x80 | (cp & 0x3F));
	}
}

class Reader {
public:
	explicit Reader(std::string_view text) : s_(text) {}

	std::optional<XmlElement> document()
	{
		if (!skip_prolog() || !at('<'))
			return std::nullopt;
		XmlElement root;
		// The cursor must end exactly at the end of the text: a second root or stray text after
		// the first one refuses the document.
		if (!element(root, 1) || !skip_misc() || pos_ != s_.size())
			return std::nullopt;
		return root;
	}

private:
	std::string_view s_;
	std::size_t pos_ = 0;
	std::size_t elements_ = 0;

	bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
	// substr() throws when pos_ is past the end, so the cursor must never exceed s_.size(). Near
	// the end it yields a shorter piece, which simply does not match.
	bool starts(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }
	void skip_space()
	{
		while (pos_ < s_.size() && is_space(s_[pos_]))
			++pos_;
	}

	// An optional XML declaration, then comments and white space.
	bool skip_prolog()
	{
		if (starts("\xEF\xBB\xBF"))
			pos_ += 3;
		if (starts("<?xml")) {
			const auto end = s_.find("?>", pos_);
			if (end == std::string_view::npos)
				return false;
			pos_ = end + 2;
		}
		return skip_misc();
	}

	bool skip_misc()
	{
		for (;;) {
			skip_space();
			if (!starts("<!--"))
				return true;
			if (!comment())
				return false;
		}
	}

	bool comment()
	{
		// The search begins after the four opening characters, so the dashes of "<!-->" cannot
		// also close the comment.
		const auto end = s_.find("-->", pos_ + 4);
		if (end == std::string_view::npos)
			return false;
		pos_ = end + 3;
		return true;
	}

	bool name(std::string &out)
	{
		const std::size_t start = pos_;
		if (pos_ >= s_.size() || !is_name_start(s_[pos_]))
			return false;
		while (pos_ < s_.size() && is_name_char(s_[pos_]))
			++pos_;
		out.assign(s_.substr(start, pos_ - start));
		return true;
	}

	// One reference after its '&'.
	bool reference(std::string &out)
	{
		const auto end = s_.find(';', pos_);
		if (end == std::string_view::npos || end - pos_ > 10)
			return false;
		const std::string_view ref = s_.substr(pos_, end - pos_);
		pos_ = end + 1;
		if (ref == "lt") out += '<';
		else if (ref == "gt") out += '>';
		else if (ref == "amp") out += '&';
		else if (ref == "quot") out += '"';
		else if (ref == "apos") out += '\'';
		else if (ref.size() >= 2 && ref[0] == '#') {
			const bool hex = ref[1] == 'x';
			const std::string_view digits = ref.substr(hex ? 2 : 1);
			if (digits.empty())
				return false;
			uint32_t cp = 0;
			for (char c : digits) {
				int d;
				if (c >= '0' && c <= '9') d = c - '0';
				else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
				else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
				else return false;
				// The limit is checked after every digit, so cp is at most 0x10FFFF before the
				// next multiplication and cannot overflow 32 bits. Example: "#x41" gives 4, then 4
				// * 16 + 1 = 65, the letter A.
				cp = cp * (hex ? 16 : 10) + uint32_t(d);
				if (cp > 0x10FFFF)
					return false;
			}
			if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
				return false;
			append_utf8(out, cp);
		} else {
			return false;  // no other entity exists without a DTD
		}
		return true;
	}

	bool attributes(XmlElement &e)
	{
		for (;;) {
			// Remembers where white space may begin: in a="1"b="2" the cursor does not move before
			// b, and the element is refused.
			const std::size_t before = pos_;
			skip_space();
			if (at('>') || starts("/>"))
				return true;
			if (pos_ == before)
				return false;  // attributes are separated by white space
			std::string key;
			if (!name(key))
				return false;
			skip_space();
			if (!at('='))
				return false;
			++pos_;
			skip_space();
			if (!at('"') && !at('\''))
				return false;
			const char quote = s_[pos_++];
			std::string value;
			for (;;) {
				if (pos_ >= s_.size() || s_[pos_] == '<')
					return false;
				const char c = s_[pos_++];
				if (c == quote)
					break;
				if (c == '&') {
					if (!reference(value))
						return false;
				} else {
					value += c;
				}
			}
			// xmlns and xmlns:p declarations are kept like any attribute;
			// a duplicate (by full name) is malformed.
			for (const auto &[k, v] : e.attrs)
				if (k == key)
					return false;
			e.attrs.emplace_back(std::move(key), std::move(value));
		}
	}

	// Expects the cursor on '<' and leaves it just past the element's end. The root has depth 1,
	// and the depth limit also bounds this recursion.
	bool element(XmlElement &e, int depth)
	{
		if (depth > XML_MAX_DEPTH || ++elements_ > XML_MAX_ELEMENTS)
			return false;
		++pos_;  // '<'
		std::string qname;
		if (!name(qname) || !attributes(e))
			return false;
		e.name = local_name(qname);
		// Shortened only now, because attributes() must compare full names: p:id and q:id may
		// stand together. Names beginning with xmlns stay whole, so xmlns:p is not mistaken for an
		// attribute p.
		for (auto &a : e.attrs)
			a.first = a.first.rfind("xmlns", 0) == 0 ? a.first : local_name(a.first);
		if (starts("/>")) {
			pos_ += 2;
			return true;
		}
		++pos_;  // '>'
		for (;;) {
			if (pos_ >= s_.size())
				return false;
			const char c = s_[pos_];
			if (c == '&') {
				++pos_;
				if (!reference(e.text))
					return false;
			} else if (c != '<') {
				if (c == '>' && starts("]]>"))
					return false;
				e.text += c;
				++pos_;
			} else if (starts("</")) {
				pos_ += 2;
				std::string closing;
				// Compared with the full name, as e.name has lost its prefix: </b:x> does not
				// close <a:x>.
				if (!name(closing) || closing != qname)
					return false;
				skip_space();
				if (!at('>'))
					return false;
				++pos_;
				return true;
			} else if (starts("<!--")) {
				if (!comment())
					return false;
			} else if (starts("<!") || starts("<?")) {
				return false;  // DOCTYPE, ENTITY, CDATA, processing instructions
			} else {
				// The recursion adds to the child's own children, not to this vector, so the
				// reference to back() stays valid throughout.
				e.children.emplace_back();
				if (!element(e.children.back(), depth + 1))
					return false;
			}
		}
	}
};

}  // namespace

std::optional<XmlElement> read_xml(std::string_view text)
{
	if (text.size() > XML_MAX_BYTES)
		return std::nullopt;
	return Reader(text).document();
}

}  // namespace vorovedu
