/*
 * Checks the parsing of provisioning documents, the cleaning of dialed numbers and the JSON form
 * of an account, without any server. line_xml and doc build well-formed input, and most parser
 * tests then damage one spot by string replacement to see whether a line is kept, dropped or makes
 * the document fail. Because those edits search for exact text, a change to the helpers' layout or
 * indentation can break the tests that use them.
 */
#include <gtest/gtest.h>

#include "provisioning/provisioning.h"

using namespace norvo;

namespace {

// One complete line N as the provider writes it.
std::string line_xml(int n, const std::string &user, const std::string &ha1 = "0123456789abcdef0123456789abcdef")
{
    // The number goes into both section names, which ties the two halves of a line together, and
    // into the display name. User and ha1 are inserted without escaping, so a caller can pass
    // entities or odd text through to the parser.
    const std::string ns = std::to_string(n);
    return "<section name=\"auth_info_" + ns + "\">\n"
           "  <entry name=\"username\">" + user + "</entry>\n"
           "  <entry name=\"domain\">pbx.example</entry>\n"
           "  <entry name=\"ha1\">" + ha1 + "</entry>\n"
           "</section>\n"
           "<section name=\"proxy_" + ns + "\">\n"
           "  <entry name=\"reg_identity\">&quot;Poste " + ns + "&quot; &lt;sip:" + user + "@pbx.example&gt;</entry>\n"
           "  <entry name=\"reg_proxy\"> &lt;sip:pbx.example:5061;transport=tls&gt; </entry>\n"
           "</section>\n";
}

// Line n gets user "20n", so doc(2) holds users 200 and 201.
std::string doc(int lines)
{
    std::string d = "<?xml version=\"1.0\"?>\n<provision>\n";
    for (int n = 0; n < lines; ++n)
        d += line_xml(n, "20" + std::to_string(n));
    return d + "</provision>\n";
}

}  // namespace

TEST(ParseXml, ExtractsEveryFieldOfALine)
{
    // The fragment has no XML header or provision root, and the parser accepts it. The second
    // argument is copied into the account as its provisioning_url.
    auto r = parse_xml_all(line_xml(0, "201", "0123456789ABCDEF0123456789ABCDEF"), "https://p/x");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().size(), 1u);
    const SipAccount expected{"https://p/x", "201", "pbx.example", "0123456789abcdef0123456789abcdef",
                              "sip:pbx.example:5061;transport=tls", "Poste 0"};
    EXPECT_EQ(r.value()[0], expected);   // ha1 lower-cased, proxy unbracketed, name unquoted
}

TEST(ParseXml, CrLfLinesAndEntitiesAreDecoded)
{
    std::string d = doc(1);
    std::string crlf;
    // Every LF becomes CR LF. A CR left on a line must not end up in a value.
    for (char c : d)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto r = parse_xml_all(crlf, "");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()[0].display_name, "Poste 0");

    // &amp; is decoded last: "&amp;lt;" stays the text "&lt;".
    const std::string odd = line_xml(0, "a&amp;lt;b&apos;c");
    // Decoding "&amp;" first would turn "&amp;lt;" into "&lt;" and then into "<", giving "a<b'c".
    EXPECT_EQ(parse_xml_all(odd, "").value()[0].user, "a&lt;b'c");
}

TEST(ParseXml, LineCountRules)
{
    EXPECT_EQ(parse_xml_all(doc(2), "").value().size(), 2u);
    // At most eight lines are kept; extra lines are dropped without an error.
    EXPECT_EQ(parse_xml_all(doc(10), "").value().size(), 8u);   // lines 8 and 9 dropped

    // A later incomplete line ends the list; an incomplete line 0 fails the document.
    std::string broken1 = doc(3);
    broken1.replace(broken1.find("<entry name=\"domain\">pbx.example</entry>", broken1.find("auth_info_1")), 10, "<!-- x -->");
    EXPECT_EQ(parse_xml_all(broken1, "").value().size(), 1u);

    std::string broken0 = doc(2);
    broken0.erase(broken0.find("  <entry name=\"reg_proxy\">"), broken0.find("</section>", broken0.find("proxy_0")) -
                                                                  broken0.find("  <entry name=\"reg_proxy\">"));
    EXPECT_EQ(parse_xml_all(broken0, "").error(), "Lien invalide (élément manquant : auth_info_0 / proxy_0)");
    EXPECT_EQ(parse_xml_all("", "").error(), "Lien invalide (élément manquant : auth_info_0 / proxy_0)");
    EXPECT_EQ(parse_xml_all("<html><body>Erreur 500</body></html>", "").error(),
              "Lien invalide (élément manquant : auth_info_0 / proxy_0)");
}

TEST(ParseXml, EntryLineShapes)
{
    const std::string base = line_xml(0, "201");
    // Swaps the username line for the given text and keeps its newline. The text may contain a
    // newline itself, which is how two entries for one key are tested.
    const auto with_user_line = [&](const std::string &entry_line) {
        std::string d = base;
        const size_t at = d.find("  <entry name=\"username\">");
        d.replace(at, d.find('\n', at) - at, entry_line);
        return parse_xml_all(d, "");
    };
    // Values may be empty; only the keys' presence matters.
    EXPECT_EQ(with_user_line("<entry name=\"username\"></entry>").value()[0].user, "");
    // The last "</entry>" ends the value.
    EXPECT_EQ(with_user_line("<entry name=\"username\">a</entry>b</entry>").value()[0].user, "a</entry>b");
    // Without a closing tag the entry is ignored, so line 0 is incomplete.
    EXPECT_FALSE(with_user_line("<entry name=\"username\">201").ok());
    // A later entry with the same key replaces the earlier one.
    EXPECT_EQ(with_user_line("<entry name=\"username\">1</entry>\n<entry name=\"username\">2</entry>").value()[0].user, "2");
}

TEST(ParseXml, EntryOutsideSectionNeverMatches)
{
    std::string d = line_xml(0, "201");
    // 28 is the length of the opening tag being removed. The entries stay in place but belong to
    // no section.
    d.replace(d.find("<section name=\"auth_info_0\">"), 28, "");   // username and friends now outside any section
    // Adds a stray username ahead of the first section too, so entries are tried both before and
    // after a tag has gone missing.
    d = "<entry name=\"username\">x</entry>\n" + d;
    EXPECT_FALSE(parse_xml_all(d, "").ok());
}

TEST(ParseXml, DisplayNameNeedsLeadingQuote)
{
    // Calls value() without a check, so each case also relies on the document being accepted: an
    // unusable name gives an empty display name, not an error.
    const auto identity = [](const std::string &value) {
        std::string d = line_xml(0, "201");
        const size_t at = d.find("<entry name=\"reg_identity\">");
        d.replace(at, d.find('\n', at) - at, "<entry name=\"reg_identity\">" + value + "</entry>");
        return parse_xml_all(d, "").value()[0].display_name;
    };
    EXPECT_EQ(identity("&quot;Réception&quot; &lt;sip:201@pbx.example&gt;"), "Réception");
    EXPECT_EQ(identity("Réception &lt;sip:201@pbx.example&gt;"), "");
    // An opening quote without a closing one yields no name instead of the rest of the text.
    EXPECT_EQ(identity("&quot;sans fin"), "");
    EXPECT_EQ(identity("   &quot;Espacé&quot;"), "Espacé");
}

TEST(ExtractAttr, Cases)
{
    EXPECT_EQ(extract_attr("<section name=\"proxy_0\">", "<section"), "proxy_0");
    // The name attribute is found wherever it stands in the tag, here after id.
    EXPECT_EQ(extract_attr("<entry id=\"1\" name=\"ha1\">x</entry>", "<entry"), "ha1");
    EXPECT_EQ(extract_attr("<entry name=\"ha1>x</entry>", "<entry"), std::nullopt);   // no closing quote
    EXPECT_EQ(extract_attr(" <entry name=\"a\">", "<entry"), std::nullopt);           // must start with the tag
    EXPECT_EQ(extract_attr("<entry>x</entry>", "<entry"), std::nullopt);
}

TEST(CleanDialedNumber, KeepsOnlyWhatAPhoneCanDial)
{
    // Digits, "+", "*" and "#" survive; letters, spaces, dots, dashes and brackets go, so "poste
    // 204#" becomes "204#". Text with "@" loses just its outer spaces.
    const struct { const char *typed, *dialed; } cases[] = {
        {" +1 (514) 555-0199 ", "+15145550199"},
        {"*97", "*97"},
        {"*72#5145550199", "*72#5145550199"},
        {"poste 204#", "204#"},
        {"514.555.0199", "5145550199"},
        {" alice@pbx.example ", "alice@pbx.example"},    // a SIP address is kept as typed
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(clean_dialed_number(c.typed), c.dialed) << "typed: " << c.typed;
}

TEST(SipAccountJson, ObjectAndArrayFormsAllKeysRequired)
{
    const SipAccount a{"https://p", "201", "pbx.example", "0123456789abcdef0123456789abcdef", "sip:pbx", "Réception"};
    const std::string object = to_json(a).dump();
    // Keys come out in the record's field order, not sorted as in the compact form. The array form
    // below relies on that same order.
    EXPECT_EQ(object, R"({"provisioning_url":"https://p","user":"201","domain":"pbx.example",)"
                      R"("ha1":"0123456789abcdef0123456789abcdef","proxy":"sip:pbx","display_name":"Réception"})");
    EXPECT_EQ(parse_json_as<SipAccount>(object).value(), a);
    EXPECT_EQ(parse_json_as<SipAccount>(R"(["https://p","201","pbx.example","0123456789abcdef0123456789abcdef","sip:pbx","Réception"])").value(), a);
    EXPECT_EQ(parse_json_as<SipAccount>(R"({"provisioning_url":"","user":"","domain":"","ha1":"","proxy":""})").error(),
              "champ manquant : « display_name »");
    // No account field has a default, so five values are refused instead of leaving the display
    // name empty.
    EXPECT_EQ(parse_json_as<SipAccount>(R"(["","","","",""])").error(), "liste de 5 valeurs, 6 attendues");
}
