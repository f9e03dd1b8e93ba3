/*
 * Turns the program's arguments into a CommandLine in one pass from left to right. An argument
 * that matches no option is tried as a deep link, and its decoded target goes into the same field
 * as --provision, so the later of the two wins. Nothing here reports an error: unknown arguments
 * are skipped, and unknown screen names or bad counts fall back to a fixed value.
 */
#include "cli.h"

#include <charconv>

#include "common/text.h"

namespace norvo {

namespace {

constexpr std::string_view DEEP_LINK_SCHEME = "norvo-telecom:";

// An unknown name gives Dialer rather than nothing, so --tab followed by a value always sets a
// tab.
Screen screen_named(std::string_view name)
{
    if (name == "history") return Screen::History;
    if (name == "contacts") return Screen::Contacts;
    if (name == "voicemail") return Screen::Voicemail;
    if (name == "sms") return Screen::Sms;
    if (name == "audio" || name == "settings") return Screen::Settings;
    return Screen::Dialer;
}

// An unsigned decimal with an optional leading "+"; anything else gives 1.
std::uint32_t parse_count(std::string_view text)
{
    // Needed because from_chars does not accept a plus sign. Only one is removed, so "++5" still
    // gives 1.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12x" stops at the x and gives 1, and "4294967296"
    // overflows 32 bits and gives 1 too. A plain "0" is valid and stays 0.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return 1;
    return value;
}

int hex_digit(char32_t c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Form-style decoding, one character at a time: "+" is a space, "%XY" is the
// character U+00XY (not a raw byte), a bad escape is dropped, and a "%" with fewer
// than two characters after it ends the text.
std::string decode_url_value(std::string_view s)
{
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        const char32_t c = next_code_point(s, i);
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i >= s.size())
                break;
            const char32_t hi = next_code_point(s, i);
            if (i >= s.size())
                break;
            const char32_t lo = next_code_point(s, i);
            const int h = hex_digit(hi), l = hex_digit(lo);
            // "%E9" gives 14 * 16 + 9 = 233, the character é, while the UTF-8 style "%C3%A9" gives
            // the two characters U+00C3 and U+00A9.
            if (h >= 0 && l >= 0)
                append_utf8(out, static_cast<char32_t>(h * 16 + l));
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> decode_deep_link(std::string_view arg)
{
    if (arg.size() < DEEP_LINK_SCHEME.size() || !starts_with(arg, DEEP_LINK_SCHEME))
        return std::nullopt;
    std::string_view rest = arg.substr(DEEP_LINK_SCHEME.size());
    if (rest.size() >= 2 && starts_with(rest, "//"))
        rest.remove_prefix(2);
    // "url=" is looked for anywhere after the scheme, and everything behind it is the value, later
    // parameters included: "url=a%2Fb&c=1" gives "a/b&c=1".
    if (const size_t at = rest.find("url="); at != std::string_view::npos)
        return decode_url_value(rest.substr(at + 4));
    // Without "url=", the rest is itself the link and is returned undecoded, so its escapes stay
    // as written.
    if (rest.size() > 3 && starts_with(rest, "http"))
        return std::string(rest);
    return std::nullopt;
}

CommandLine parse_command_line(const std::vector<std::string> &args)
{
    CommandLine cl;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const bool has_value = i + 1 < args.size();
        // Options taking a value consume the next argument; without one they are ignored.
        const auto value = [&]() -> const std::string & { return args[++i]; };

        // Options before this one keep their effect; those after it are not read.
        if (arg == "--list-audio") {
            cl.list_audio = true;
            break;
        } else if (arg == "--hidden") {
            cl.hidden = true;
        } else if (arg == "--smoke-test") {
            cl.smoke = true;
        } else if (arg == "--wait-incoming") {
            cl.smoke = true;
            cl.smoke_options.wait_incoming = true;
        } else if (arg == "--provision" || arg == "--dial" || arg == "--tab" || arg == "--dtmf" ||
                   arg == "--second" || arg == "--finish" || arg == "--expect-calls") {
            if (!has_value)
                continue;
            // The next argument is taken whatever it looks like: "--dial --hidden" dials
            // "--hidden" and leaves hidden false.
            const std::string &v = value();
            if (arg == "--provision") cl.provision = v;
            else if (arg == "--dial") cl.dial = v;
            else if (arg == "--tab") cl.tab = screen_named(v);
            else if (arg == "--dtmf") cl.smoke_options.dtmf = v;
            else if (arg == "--second") cl.smoke_options.second = v;
            else if (arg == "--finish") cl.smoke_options.finish = v;
            else cl.smoke_options.expect_calls = parse_count(v);
        } else if (auto link = decode_deep_link(arg)) {
            cl.provision = std::move(*link);
        }
    }
    return cl;
}

}  // namespace norvo
