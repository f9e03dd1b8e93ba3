// The dialog-info reader, the version merge and the lamp each body means.
#include <gtest/gtest.h>

#include <string>

#include "dialog_info.h"
#include "xml_reader.h"

using namespace vorovedu;

namespace {

// Wraps dialog elements in a complete document. The arguments are inserted without escaping, so a
// test can pass broken markup through it.
std::string doc(const std::string &dialogs, const char *version = "1",
		const char *state = "full")
{
	return std::string("<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
			   "version=\"") + version + "\" state=\"" + state +
	       "\" entity=\"sip:101@pbx.example\">" + dialogs + "</dialog-info>";
}

// Builds one dialog whose call-id follows from its id: "a" gives "c-a". A null direction leaves
// the attribute out altogether, which differs from an empty one. The ampersand in the display name
// is escaped so that the reader has a reference to decode.
std::string dialog(const char *id, const char *state, const char *direction = nullptr)
{
	std::string d = std::string("<dialog id=\"") + id + "\" call-id=\"c-" + id +
			"\" local-tag=\"lt\" remote-tag=\"rt\"";
	if (direction)
		d += std::string(" direction=\"") + direction + "\"";
	return d + "><state>" + state + "</state><remote><identity display=\"Bob &amp; Co\">"
		   "sip:102@pbx.example</identity><target uri=\"sip:102@10.0.0.2;transport=tls\"/>"
		   "</remote></dialog>";
}

}  // namespace

TEST(DialogInfo, LampFollowsEveryDialogOfTheDocument)
{
	// With several dialogs the strongest one decides: a confirmed dialog outweighs a ringing one,
	// and a terminated dialog adds nothing. An early dialog counts as ringing unless its direction
	// is initiator.
	const struct { std::string body; LampState lamp; } cases[] = {
		{doc(""), LampState::Available},
		{doc(dialog("a", "terminated")), LampState::Available},
		{doc(dialog("a", "early", "recipient")), LampState::Ringing},
		{doc(dialog("a", "proceeding")), LampState::Ringing},   // no direction: receives
		{doc(dialog("a", "trying", "recipient")), LampState::Ringing},
		{doc(dialog("a", "early", "initiator")), LampState::Busy},  // the contact dials out
		{doc(dialog("a", "confirmed", "recipient")), LampState::Busy},
		{doc(dialog("a", "early", "recipient") + dialog("b", "confirmed")), LampState::Busy},
		{doc(dialog("a", "terminated") + dialog("b", "early")), LampState::Ringing},
		{doc(dialog("a", "terminated", "initiator")), LampState::Available},
		// namespace prefixes and white space around the state
		{"<d:dialog-info xmlns:d=\"urn:ietf:params:xml:ns:dialog-info\" version=\"0\" state=\"full\">"
		 "<d:dialog id=\"x\"><d:state> confirmed\n</d:state></d:dialog></d:dialog-info>",
		 LampState::Busy},
	};
	for (const auto &c : cases) {
		auto info = parse_dialog_info(c.body);
		// Stops the test here, since the next line dereferences the result.
		ASSERT_TRUE(info) << c.body;
		EXPECT_EQ(derive_lamp(info->dialogs).state, c.lamp) << c.body;
	}
}

TEST(DialogInfo, RingingKeepsTheCallerAndTheDialog)
{
	auto info = parse_dialog_info(doc(dialog("a", "early", "recipient")));
	ASSERT_TRUE(info);
	const Lamp lamp = derive_lamp(info->dialogs);
	ASSERT_TRUE(lamp.ringing);
	EXPECT_EQ(lamp.ringing->call_id, "c-a");
	EXPECT_EQ(lamp.ringing->local_tag, "lt");
	EXPECT_EQ(lamp.ringing->remote_tag, "rt");
	EXPECT_EQ(lamp.ringing->remote_display, "Bob & Co");
	EXPECT_EQ(lamp.ringing->remote_identity, "sip:102@pbx.example");
	EXPECT_EQ(lamp.ringing->remote_target, "sip:102@10.0.0.2;transport=tls");

	// The compact caller text survives every character a peer may send.
	DialogEntry odd = *lamp.ringing;
	// Holds the characters most likely to clash with a key=value text: the separators, the percent
	// sign of an escape, a line break, quotes and a letter outside ASCII.
	odd.remote_display = "A;b=c%d\n\"é\"";
	const std::string text = encode_caller(odd);
	// The encoded text must stay on one line, so the line break in the name has to be escaped.
	EXPECT_EQ(text.find('\n'), std::string::npos);
	auto back = decode_caller(text);
	ASSERT_TRUE(back) << text;
	EXPECT_EQ(back->remote_display, odd.remote_display);
	EXPECT_EQ(back->call_id, odd.call_id);
	EXPECT_EQ(back->remote_target, odd.remote_target);
	// In turn: a key without a value, an escape cut short, an escape that is not hexadecimal, and
	// an unknown key.
	for (const char *bad : {"name", "name=%4", "name=%zz", "color=red"})
		EXPECT_FALSE(decode_caller(bad)) << bad;
}

TEST(DialogInfo, RefusesWhatIsMalformedOrDangerous)
{
	// Twenty levels below the root, with the tags balanced, so a refusal cannot come from a
	// mismatched tag.
	const std::string nested = [] {
		std::string s = "<dialog-info version=\"1\" state=\"full\">";
		for (int i = 0; i < 20; ++i) s += "<x>";
		for (int i = 0; i < 20; ++i) s += "</x>";
		return s + "</dialog-info>";
	}();
	// The last entry fills the whole byte limit with spaces inside the document, so the
	// surrounding markup alone carries it past the limit.
	const std::string cases[] = {
		"",
		"<dialog-info version=\"1\" state=\"full\">",                         // unclosed
		"<dialog-info version=\"1\" state=\"full\"></dialog>",                // mismatched
		"<dialog-info state=\"full\"/>",                                      // no version
		"<dialog-info version=\"-1\" state=\"full\"/>",
		"<dialog-info version=\"1x\" state=\"full\"/>",
		"<dialog-info version=\"1\" state=\"some\"/>",
		"<dialog-info version=\"1\" version=\"2\" state=\"full\"/>",          // duplicate attribute
		"<presence version=\"1\" state=\"full\"/>",                           // another document
		"<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><dialog-info version=\"1\" state=\"full\">&x;</dialog-info>",
		doc("<dialog id=\"a\"><state>&x;</state></dialog>"),                  // unknown entity
		doc("<dialog id=\"a\"><state>ringing</state></dialog>"),              // unknown state
		doc("<dialog><state>early</state></dialog>"),                         // no id
		doc("<dialog id=\"a\" direction=\"sideways\"><state>early</state></dialog>"),
		doc("<dialog id=\"a\"><![CDATA[x]]><state>early</state></dialog>"),
		doc("<dialog id=\"a\"><state>early</state></dialog>&#0;"),
		doc("<dialog id=\"a\" call-id=\"<\"><state>early</state></dialog>"),
		doc("") + "<dialog-info version=\"2\" state=\"full\"/>",              // two roots
		nested,
		doc(std::string(XML_MAX_BYTES, ' ')),                                 // past 64 KiB
	};
	// The message is cut to 120 characters because one case is larger than the reader's limit.
	for (const auto &c : cases)
		EXPECT_FALSE(parse_dialog_info(c)) << c.substr(0, 120);

	// References are decoded in attributes and text alike: hexadecimal 41 is A, decimal 66 is B,
	// and E9 becomes the two UTF-8 bytes C3 A9.
	auto refs = read_xml("<a b='&lt;&#x41;&#66;&quot;'>&gt;&apos;&amp;&#xE9;</a>");
	ASSERT_TRUE(refs);
	EXPECT_EQ(*refs->attr("b"), "<AB\"");
	EXPECT_EQ(refs->text, ">'&\xC3\xA9");
}

// Walks one book through a series of notifications; the steps depend on each other, so their order
// and version numbers matter.
TEST(DialogInfo, VersionsOrderFullAndPartialNotifications)
{
	DialogBook book;
	// False means the book refused the document. A body that cannot be parsed also fails the test,
	// so the two are not confused.
	auto apply = [&](const std::string &body) {
		auto info = parse_dialog_info(body);
		EXPECT_TRUE(info) << body;
		return info && dialog_book_apply(book, *info);
	};
	EXPECT_FALSE(apply(doc(dialog("a", "early"), "1", "partial")));   // no base yet
	// A full document sets the base whatever its number: the first one accepted here is version 5.
	EXPECT_TRUE(apply(doc(dialog("a", "early"), "5")));
	EXPECT_EQ(derive_lamp(book.dialogs).state, LampState::Ringing);
	// A partial document changes only the dialogs it names, so "a" stays and "b" is added.
	EXPECT_TRUE(apply(doc(dialog("b", "confirmed", "initiator"), "6", "partial")));
	EXPECT_EQ(book.dialogs.size(), 2u);                               // merged
	EXPECT_EQ(derive_lamp(book.dialogs).state, LampState::Busy);
	// If either of these empty full documents were accepted, the book would lose both dialogs and
	// the lamp would no longer be Busy.
	EXPECT_FALSE(apply(doc("", "6")));                                // repeated
	EXPECT_FALSE(apply(doc("", "4")));                                // older
	EXPECT_EQ(derive_lamp(book.dialogs).state, LampState::Busy);
	// Ending "b" takes away the only confirmed dialog, so the early "a" decides the lamp again.
	EXPECT_TRUE(apply(doc(dialog("b", "terminated", "initiator"), "7", "partial")));
	EXPECT_EQ(derive_lamp(book.dialogs).state, LampState::Ringing);   // "a" still rings
	// Terminated dialogs are removed rather than kept with their last state, which is why the book
	// ends up empty.
	EXPECT_TRUE(apply(doc(dialog("a", "terminated"), "8", "partial")));
	EXPECT_TRUE(book.dialogs.empty());
	EXPECT_EQ(derive_lamp(book.dialogs).state, LampState::Available);
	EXPECT_TRUE(apply(doc(dialog("c", "confirmed"), "9")));
	dialog_book_clear(book);                                          // NOTIFY without body
	EXPECT_EQ(derive_lamp(book.dialogs).state, LampState::Available);
}
