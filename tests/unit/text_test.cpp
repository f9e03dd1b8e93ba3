/*
 * Checks the text helpers with fixed inputs: trimming at both ends, percent-encoding, and UTF-8
 * appending, decoding and validation.
 */
#include <gtest/gtest.h>

#include "common/text.h"

using namespace norvo;

TEST(Text, TrimRemovesAsciiAndUnicodeSpaces)
{
    const struct { const char *in, *out; } cases[] = {
        {"  abc \t\r\n", "abc"},
        {"\u00a0\u3000code\u2009", "code"},    // no-break, ideographic and thin spaces from a paste
        {"   ", ""},
        {"a b", "a b"},
        {"\xff x \xfe", "\xff x \xfe"},        // invalid bytes are kept, never lost
    };
    for (const auto &c : cases)
        EXPECT_EQ(trim(c.in), c.out) << "input: " << c.in;
}

TEST(Text, PercentEncodeKeepsOnlyUnreserved)
{
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    // Encoding works byte by byte: é is C3 A9 in UTF-8 and gives two escapes, and a space becomes
    // %20, not a plus sign.
    EXPECT_EQ(percent_encode("a&b=c#d e/é"), "a%26b%3Dc%23d%20e%2F%C3%A9");
}

TEST(Text, Utf8RoundTripAndValidation)
{
    std::string s;
    for (char32_t cp : {U'A', U'é', U'—', U'📞'})
        append_utf8(s, cp);
    EXPECT_EQ(s, "Aé—📞");
    // Each call moves i past what it decoded, here 1, 2, 3 and 4 bytes, so it must end at 10, the
    // size of s.
    size_t i = 0;
    EXPECT_EQ(next_code_point(s, i), U'A');
    EXPECT_EQ(next_code_point(s, i), U'é');
    EXPECT_EQ(next_code_point(s, i), U'—');
    EXPECT_EQ(next_code_point(s, i), U'📞');
    EXPECT_EQ(i, s.size());
    EXPECT_TRUE(is_valid_utf8(s));
    EXPECT_FALSE(is_valid_utf8("\xc3"));          // truncated
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
}
