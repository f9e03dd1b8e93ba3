/*
 * Turns pasted text into SIP accounts, or into a French message when it can't. Text starting with
 * "<" is parsed directly; other text is made into an address, fetched, checked as UTF-8 and given
 * to the same parser. That parser reads one line at a time instead of building an XML tree: it
 * first gathers values in a map under "section.key", then builds the accounts from the map, so the
 * order of the sections doesn't matter. Nothing is kept between calls. The dialled-number filter
 * at the end stands apart from this path.
 */
#include "provisioning/provisioning.h"

#include <map>

#include "common/endpoints.h"
#include "common/http.h"
#include "common/text.h"

namespace norvo {

namespace {

constexpr std::string_view PROVIDER_SCHEME = "provlinkbs://";
// Bounds the numbered sections read to 0 to 7; auth_info_8 would be ignored.
constexpr int MAX_LINES = 8;

void replace_all(std::string &s, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a replacement is not itself replaced again.
    // An empty from would match forever and must not be passed.
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

std::string decode_entities(std::string_view raw)
{
    std::string s(raw);
    replace_all(s, "&lt;", "<");
    replace_all(s, "&gt;", ">");
    replace_all(s, "&quot;", "\"");
    replace_all(s, "&apos;", "'");
    // Must stay last: "&amp;lt;" then gives the literal text "&lt;", whereas decoding the
    // ampersand first would turn it into "<".
    replace_all(s, "&amp;", "&");
    return s;
}

// The value between the first ">" and the last "</entry>" of an entry line.
std::optional<std::string> entry_value(std::string_view line)
{
    const size_t open = line.find('>');
    const size_t close = line.rfind("</entry>");
    // The order test refuses a lone "</entry>", whose ">" comes after the start of the tag. An
    // entry with nothing between its tags passes and gives an empty value, which counts as
    // present.
    if (open == std::string_view::npos || close == std::string_view::npos || open >= close)
        return std::nullopt;
    return decode_entities(trim(line.substr(open + 1, close - open - 1)));
}

// Strips only the ends, in any mix of spaces and angle brackets: "<sip:example.org>" becomes
// "sip:example.org", and characters inside are kept.
std::string strip_proxy(std::string_view proxy)
{
    const auto is_strip = [](char c) { return c == ' ' || c == '<' || c == '>'; };
    while (!proxy.empty() && is_strip(proxy.front()))
        proxy.remove_prefix(1);
    while (!proxy.empty() && is_strip(proxy.back()))
        proxy.remove_suffix(1);
    return std::string(proxy);
}

std::string display_name_of(std::string_view identity)
{
    identity = trim(identity);
    if (identity.empty() || identity.front() != '"')
        return {};
    const size_t close = identity.find('"', 1);
    if (close == std::string_view::npos)
        return {};
    return std::string(identity.substr(1, close - 1));
}

}  // namespace

std::optional<std::string> extract_attr(std::string_view line, std::string_view tag)
{
    if (!starts_with(line, tag))
        return std::nullopt;
    constexpr std::string_view opening = "name=\"";
    const size_t start = line.find(opening);
    if (start == std::string_view::npos)
        return std::nullopt;
    const size_t value_start = start + opening.size();
    const size_t end = line.find('"', value_start);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(line.substr(value_start, end - value_start));
}

Result<std::vector<SipAccount>> parse_xml_all(std::string_view document, std::string_view provisioning_url)
{
    std::string section;
    std::map<std::string, std::string, std::less<>> entries;

    size_t pos = 0;
    // A position equal to the size is still a valid substr start and yields one empty line.
    // Without a final newline, end is the size and pos becomes size + 1, which ends the loop.
    while (pos <= document.size()) {
        size_t end = document.find('\n', pos);
        if (end == std::string_view::npos)
            end = document.size();
        // Trimming removes indentation, so the tag tests can look at the start of the line, and
        // also the carriage return of CRLF files.
        const std::string_view line = trim(document.substr(pos, end - pos));
        pos = end + 1;

        if (auto name = extract_attr(line, "<section")) {
            section = std::move(*name);
        } else if (line.size() > 8 && starts_with(line, "</section")) {
            // Entries after this get a key starting with ".", which no lookup below asks for.
            section.clear();
        } else if (auto key = extract_attr(line, "<entry")) {
            // Both tags of an entry must be on this one line; otherwise it has no value and is
            // skipped. A repeated key in the same section keeps the last value.
            if (auto value = entry_value(line))
                entries[section + "." + *key] = std::move(*value);
        }
    }

    // The pointers stay valid because the map is no longer changed from here on.
    const auto lookup = [&](const std::string &key) -> const std::string * {
        const auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    };

    std::vector<SipAccount> lines;
    for (int n = 0; n < MAX_LINES; ++n) {
        const std::string auth = "auth_info_" + std::to_string(n);
        const std::string proxy = "proxy_" + std::to_string(n);
        const std::string *user = lookup(auth + ".username");
        const std::string *domain = lookup(auth + ".domain");
        const std::string *ha1 = lookup(auth + ".ha1");
        const std::string *identity = lookup(proxy + ".reg_identity");
        const std::string *reg_proxy = lookup(proxy + ".reg_proxy");
        if (!user || !domain || !ha1 || !identity || !reg_proxy) {
            if (n == 0)
                return Failure{"Lien invalide (élément manquant : auth_info_0 / proxy_0)"};
            break;
        }
        // Digest authentication uses HA1 as lower-case hexadecimal text, so "AB12" is stored as
        // "ab12".
        lines.push_back(SipAccount{
            .provisioning_url = std::string(provisioning_url),
            .user = *user,
            .domain = *domain,
            .ha1 = ascii_lower(*ha1),
            .proxy = strip_proxy(*reg_proxy),
            .display_name = display_name_of(*identity),
        });
    }
    return lines;
}

std::string provisioning_fetch_address(std::string_view trimmed)
{
    if (trimmed.size() >= PROVIDER_SCHEME.size() && starts_with(trimmed, PROVIDER_SCHEME))
        return "https://" + std::string(trimmed.substr(PROVIDER_SCHEME.size()));
    if (starts_with(trimmed, "http://") || starts_with(trimmed, "https://"))
        return std::string(trimmed);
    return provisioning_address(trimmed);
}

Result<std::vector<SipAccount>> fetch_and_parse_all(std::string_view pasted)
{
    const std::string_view text = trim(pasted);
    if (text.empty())
        return Failure{"Veuillez coller votre lien de configuration."};
    // A pasted document needs no request, and its accounts carry an empty provisioning_url.
    if (text.front() == '<')
        return parse_xml_all(text, "");

    const std::string address = provisioning_fetch_address(text);
    HttpRequest request{.url = address, .headers = {{"User-Agent", std::string(USER_AGENT)}}};
    auto response = http_get(request);
    if (!response.ok())
        return Failure{"Impossible de joindre le serveur de configuration : " + response.error()};
    const std::string &body = response.value().body;
    if (!is_valid_utf8(body))
        return Failure{"Réponse illisible : le document n'est pas un texte UTF-8 valide"};
    // The address requested is recorded in each account as its provisioning_url.
    return parse_xml_all(body, address);
}

}  // namespace norvo

namespace norvo {

std::string clean_dialed_number(std::string_view typed)
{
    const std::string_view text = trim(typed);
    // Text with "@" is taken as an address and only trimmed, since the filter below would drop its
    // letters.
    if (text.find('@') != std::string_view::npos)
        return std::string(text);
    // "+1 (555) 010" becomes "+1555010"; text with no dialable character gives an empty string,
    // which the caller has to expect.
    std::string dialed;
    for (const char c : text)
        if ((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+')
            dialed += c;
    return dialed;
}

}  // namespace norvo
