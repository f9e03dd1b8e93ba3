/*
 * Turns a dialog-info document into entries, merges them into a per-subscription book, and reduces
 * that book to one lamp state. Parsing is all or nothing: one unreadable dialog rejects the whole
 * document, so the book never sees half a notification. The lamp is computed afresh from the
 * entries, which hold no lamp state of their own. A separate pair of functions writes a ringing
 * dialog's caller as one line of escaped text and reads it back. There is no shared state; the
 * caller owns the book.
 */
#include "dialog_info.h"

#include <charconv>
#include <utility>

#include "xml_reader.h"

namespace vorovedu {

namespace {

std::optional<DialogPhase> phase_from(std::string_view text)
{
	// The state element's text may be surrounded by white space.
	while (!text.empty() && (text.front() == ' ' || text.front() == '\n' ||
				 text.front() == '\r' || text.front() == '\t'))
		text.remove_prefix(1);
	while (!text.empty() && (text.back() == ' ' || text.back() == '\n' ||
				 text.back() == '\r' || text.back() == '\t'))
		text.remove_suffix(1);
	if (text == "trying") return DialogPhase::Trying;
	if (text == "proceeding") return DialogPhase::Proceeding;
	if (text == "early") return DialogPhase::Early;
	if (text == "confirmed") return DialogPhase::Confirmed;
	if (text == "terminated") return DialogPhase::Terminated;
	return std::nullopt;
}

std::string trimmed(std::string_view text)
{
	const auto first = text.find_first_not_of(" \t\r\n");
	if (first == std::string_view::npos)
		return {};
	const auto last = text.find_last_not_of(" \t\r\n");
	return std::string(text.substr(first, last - first + 1));
}

std::string attr_or_empty(const XmlElement &e, std::string_view key)
{
	const std::string *v = e.attr(key);
	return v ? *v : std::string();
}

std::optional<DialogEntry> read_dialog(const XmlElement &e)
{
	DialogEntry d;
	d.id = attr_or_empty(e, "id");
	// Partial notifications are merged by id, so an entry without one could never be updated or
	// ended.
	if (d.id.empty())
		return std::nullopt;
	d.call_id = attr_or_empty(e, "call-id");
	d.local_tag = attr_or_empty(e, "local-tag");
	d.remote_tag = attr_or_empty(e, "remote-tag");
	if (const std::string *dir = e.attr("direction")) {
		// A missing direction stays Unknown, but an unrecognised value rejects the dialog.
		if (*dir == "initiator")
			d.direction = DialogDirection::Initiator;
		else if (*dir == "recipient")
			d.direction = DialogDirection::Recipient;
		else
			return std::nullopt;
	}
	const XmlElement *state = e.child("state");
	if (!state)
		return std::nullopt;
	auto phase = phase_from(state->text);
	if (!phase)
		return std::nullopt;
	d.phase = *phase;
	// The remote party is optional: without it the entry is still valid and these fields stay
	// empty.
	if (const XmlElement *remote = e.child("remote")) {
		if (const XmlElement *id = remote->child("identity")) {
			d.remote_identity = trimmed(id->text);
			d.remote_display = attr_or_empty(*id, "display");
		}
		if (const XmlElement *target = remote->child("target"))
			d.remote_target = attr_or_empty(*target, "uri");
	}
	return d;
}

}  // namespace

std::optional<DialogInfo> parse_dialog_info(std::string_view body)
{
	auto root = read_xml(body);
	if (!root || root->name != "dialog-info")
		return std::nullopt;
	DialogInfo info;
	const std::string *version = root->attr("version");
	const std::string *state = root->attr("state");
	if (!version || !state || version->empty())
		return std::nullopt;
	const char *end = version->data() + version->size();
	auto [ptr, ec] = std::from_chars(version->data(), end, info.version);
	// The number must fill the whole attribute and fit 32 bits: "12a", "-1" and "4294967296" all
	// fail here.
	if (ec != std::errc() || ptr != end)
		return std::nullopt;
	if (*state == "full")
		info.full = true;
	else if (*state == "partial")
		info.full = false;
	else
		return std::nullopt;
	info.entity = attr_or_empty(*root, "entity");
	for (const XmlElement &child : root->children) {
		if (child.name != "dialog")
			continue;  // extensions are allowed and ignored
		auto d = read_dialog(child);
		if (!d)
			return std::nullopt;
		info.dialogs.push_back(std::move(*d));
	}
	return info;
}

bool dialog_book_apply(DialogBook &book, DialogInfo info)
{
	// Versions rise by one per notification of a subscription (a new
	// subscription starts a new book); a partial one needs a base.
	if (book.has_version ? info.version <= book.version : !info.full)
		return false;
	// With version 5 held, 4 and 5 were refused above and 6 gets here; a book with no version yet
	// gets here only with a full document.
	book.has_version = true;
	book.version = info.version;
	if (info.full) {
		book.dialogs = std::move(info.dialogs);
		return true;
	}
	for (DialogEntry &d : info.dialogs) {
		bool found = false;
		for (DialogEntry &known : book.dialogs)
			if (known.id == d.id) {
				// Copied, not moved: the scan goes on, and d.id is still compared with the
				// remaining entries.
				known = d;
				found = true;
			}
		if (!found)
			book.dialogs.push_back(std::move(d));
	}
	// Ended dialogs no longer matter once merged.
	std::erase_if(book.dialogs, [](const DialogEntry &d) {
		return d.phase == DialogPhase::Terminated;
	});
	return true;
}

void dialog_book_clear(DialogBook &book)
{
	// The version is kept, so an older notification arriving after the clear is still refused.
	book.dialogs.clear();
}

Lamp derive_lamp(const std::vector<DialogEntry> &dialogs)
{
	Lamp lamp{LampState::Available, std::nullopt};
	for (const DialogEntry &d : dialogs) {
		if (d.phase == DialogPhase::Terminated)
			continue;
		// Busy wins over ringing wherever it stands in the list, which is why a ringing dialog
		// below does not end the loop.
		if (d.phase == DialogPhase::Confirmed || d.direction == DialogDirection::Initiator)
			return Lamp{LampState::Busy, std::nullopt};
		// Only the first ringing dialog is kept as the caller. One with an Unknown direction
		// counts as ringing too.
		if (!lamp.ringing) {
			lamp.state = LampState::Ringing;
			lamp.ringing = d;
		}
	}
	return lamp;
}

const char *lamp_state_name(LampState state)
{
	switch (state) {
	case LampState::Unknown: return "unknown";
	case LampState::Available: return "available";
	case LampState::Ringing: return "ringing";
	case LampState::Busy: return "busy";
	}
	return "unknown";
}

namespace {

void append_escaped(std::string &out, std::string_view value)
{
	static const char hex[] = "0123456789ABCDEF";
	for (char ch : value) {
		// Unsigned, so that UTF-8 bytes from 0x80 up pass through unescaped; as negative chars
		// they would test below 0x20 and index hex out of range.
		const auto c = static_cast<unsigned char>(ch);
		if (c < 0x20 || c == 0x7F || c == '%' || c == ';' || c == '=') {
			// For example ';' is 0x3B and becomes "%3B".
			out += '%';
			out += hex[c >> 4];
			out += hex[c & 0xF];
		} else {
			out += ch;
		}
	}
}

void append_field(std::string &out, std::string_view key, std::string_view value)
{
	// Checked before the separator is added, so a skipped field leaves no stray ';'.
	if (value.empty())
		return;
	if (!out.empty())
		out += ';';
	out += key;
	out += '=';
	append_escaped(out, value);
}

std::optional<std::string> unescape(std::string_view text)
{
	std::string out;
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '%') {
			out += text[i];
			continue;
		}
		// Both hex digits must be present: "%4" at the end of the text is refused.
		if (i + 2 >= text.size())
			return std::nullopt;
		unsigned value = 0;
		auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
		// Parsing "4G" succeeds after one digit, so the end pointer is what catches the bad second
		// one.
		if (ec != std::errc() || ptr != text.data() + i + 3)
			return std::nullopt;
		out += char(value);
		i += 2;
	}
	return out;
}

}  // namespace

std::string encode_caller(const DialogEntry &d)
{
	std::string out;
	append_field(out, "name", d.remote_display);
	append_field(out, "uri", d.remote_identity);
	append_field(out, "target", d.remote_target);
	append_field(out, "call-id", d.call_id);
	append_field(out, "local-tag", d.local_tag);
	append_field(out, "remote-tag", d.remote_tag);
	return out;
}

std::optional<DialogEntry> decode_caller(std::string_view text)
{
	DialogEntry d;
	// Phase and direction are not in the text; these values make the entry one that derive_lamp
	// treats as ringing.
	d.phase = DialogPhase::Early;
	d.direction = DialogDirection::Recipient;
	while (!text.empty()) {
		const auto semi = text.find(';');
		const std::string_view field = text.substr(0, semi);
		// A single trailing ';' leaves nothing to read and is accepted, while an empty field
		// between two separators fails the '=' test below.
		text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
		const auto eq = field.find('=');
		if (eq == std::string_view::npos)
			return std::nullopt;
		// Unescaped only after the split, so an escaped ';' or '=' inside a value cannot be taken
		// for a separator.
		auto value = unescape(field.substr(eq + 1));
		if (!value)
			return std::nullopt;
		const std::string_view key = field.substr(0, eq);
		if (key == "name") d.remote_display = *value;
		else if (key == "uri") d.remote_identity = *value;
		else if (key == "target") d.remote_target = *value;
		else if (key == "call-id") d.call_id = *value;
		else if (key == "local-tag") d.local_tag = *value;
		else if (key == "remote-tag") d.remote_tag = *value;
		else return std::nullopt;
	}
	return d;
}

}  // namespace vorovedu
