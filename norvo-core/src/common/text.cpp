/*
 * Handles UTF-8 text byte by byte: decoding, checking, repairing, trimming and encoding.
 * Validation rests on one chain, where lead_of gives the expected length and second-byte range,
 * matched_length counts the bytes that fit, and sequence_length accepts only a complete sequence.
 * The public functions walk a string with an index that moves forward at every step, even over
 * malformed bytes, so their loops end on any input.
 */
#include "common/text.h"

#include <array>

namespace norvo {

namespace {

bool is_space(char32_t c)
{
    switch (c) {
    case U' ': case U'\t': case U'\n': case U'\v': case U'\f': case U'\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// What a lead byte announces: the sequence length and the range of its second byte.
struct Lead {
    size_t len = 0;  // 0: not a lead byte
    unsigned char lo = 0x80, hi = 0xBF;
};

// The narrowed ranges leave one valid encoding per code point. Continuation bytes, C0, C1 and F5
// upwards cannot start a sequence and give length 0.
Lead lead_of(unsigned char b0)
{
    if (b0 < 0x80) return {1};
    if (b0 >= 0xC2 && b0 <= 0xDF) return {2};
    // A second byte below A0 would spell a value that fits in two bytes.
    if (b0 == 0xE0) return {3, 0xA0, 0xBF};
    if (b0 >= 0xE1 && b0 <= 0xEC) return {3};
    // Second bytes from A0 would encode the surrogates U+D800 to U+DFFF.
    if (b0 == 0xED) return {3, 0x80, 0x9F};
    if (b0 >= 0xEE && b0 <= 0xEF) return {3};
    if (b0 == 0xF0) return {4, 0x90, 0xBF};
    if (b0 >= 0xF1 && b0 <= 0xF3) return {4};
    // A second byte above 8F would go past U+10FFFF.
    if (b0 == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// How many bytes at s[i] belong to the sequence its lead byte starts (at least 1).
size_t matched_length(std::string_view s, size_t i, const Lead &lead)
{
    size_t k = 1;
    while (k < lead.len && i + k < s.size()) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // Only the second byte has a range that depends on the lead; later ones take 80 to BF.
        if (b < (k == 1 ? lead.lo : 0x80) || b > (k == 1 ? lead.hi : 0xBF))
            break;
        ++k;
    }
    return k;
}

// Length in bytes of the well-formed sequence at s[i], or 0 when it is not one.
size_t sequence_length(std::string_view s, size_t i)
{
    // Reads s[i] unchecked, so i must be below s.size().
    const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    if (lead.len == 0)
        return 0;
    return matched_length(s, i, lead) == lead.len ? lead.len : 0;
}

}  // namespace

char32_t next_code_point(std::string_view s, size_t &i)
{
    const size_t len = sequence_length(s, i);
    const auto b0 = static_cast<unsigned char>(s[i]);
    // ASCII and malformed bytes both come back as their own value and advance by one, so a caller
    // that must tell them apart has to validate first.
    if (len <= 1) {
        ++i;
        return b0;
    }
    // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F, giving 0x2, then
    // 0x82, then 0x20AC, the euro sign.
    char32_t cp = b0 & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

bool is_valid_utf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const size_t len = sequence_length(s, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// The value is not checked: a surrogate would produce bytes that is_valid_utf8 rejects.
void append_utf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string_view trim(std::string_view s)
{
    size_t begin = 0;
    while (begin < s.size()) {
        size_t next = begin;
        if (!is_space(next_code_point(s, next)))
            break;
        begin = next;
    }
    // Scans forward because characters vary in length, moving end past each non-space. For " a b
    // ", begin is 1 and end goes to 2, then 4, leaving "a b". Text that is all spaces gives an
    // empty view.
    size_t end = begin;
    for (size_t i = begin; i < s.size();) {
        if (!is_space(next_code_point(s, i)))
            end = i;
    }
    // The result points into the caller's text and must not outlive it.
    return s.substr(begin, end - begin);
}

bool starts_with(std::string_view s, std::string_view prefix)
{
    // substr stops at the end of s, so a shorter s simply compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    // Bytes of multi-byte characters fall outside A to Z and stay as they are, whatever the
    // locale.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string percent_encode(std::string_view s)
{
    static constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        // A negative char would give a bad index into hex. As unsigned bytes, "é" (C3 A9) becomes
        // "%C3%A9".
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                                (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out;
}


std::string utf8_lossy(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (const size_t len = sequence_length(s, i)) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            // One replacement character for the broken sequence's bytes.
            const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
            out += "\xEF\xBF\xBD";
            // E2 82 followed by "A" yields one replacement character and skips two bytes, so the
            // "A" survives. A stray continuation byte is replaced alone.
            i += lead.len ? matched_length(s, i, lead) : 1;
        }
    }
    return out;
}

// Null is tested first because a string_view cannot be built from a null pointer.
std::string utf8_lossy(const char *text) { return text ? utf8_lossy(std::string_view(text)) : std::string(); }

}  // namespace norvo
