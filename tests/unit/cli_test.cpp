/*
 * Feeds argument lists to parse_command_line and checks the CommandLine that comes back. Lists go
 * through parse(), which puts a program name in front, so a case holds only what a user would
 * type. The first group covers options, their defaults and their fallbacks; the second covers
 * norvo-telecom: arguments, which end in the same provision field as --provision. Cases share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include "cli.h"

using namespace norvo;

namespace {

// Takes the list by value so that the name can go in at index 0, where argv[0] would be. parse({})
// therefore hands over one element, not an empty vector.
CommandLine parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "norvo-telecom");
    return parse_command_line(args);
}

}  // namespace

TEST(CommandLine, DefaultsWithNoArguments)
{
    const CommandLine cl = parse({});
    EXPECT_FALSE(cl.provision || cl.dial || cl.tab || cl.smoke || cl.list_audio);
    EXPECT_EQ(cl.smoke_options.finish, "hangup");
    EXPECT_EQ(cl.smoke_options.expect_calls, 0u);
    EXPECT_FALSE(cl.smoke_options.second.has_value());
}

TEST(CommandLine, ValuesAndLaterWins)
{
    const CommandLine cl = parse({"--dial", "111", "--provision", "a", "--dial", "222", "--dtmf", "12#",
                                  "--second", "333", "--finish", "merge", "--wait-incoming", "extra"});
    EXPECT_EQ(cl.dial, "222");
    EXPECT_EQ(cl.provision, "a");
    EXPECT_EQ(cl.smoke_options.dtmf, "12#");
    EXPECT_EQ(cl.smoke_options.second, "333");
    EXPECT_EQ(cl.smoke_options.finish, "merge");
    // No --smoke-test was given: at least one of the other options in this list turns smoke on by
    // itself.
    EXPECT_TRUE(cl.smoke);
    EXPECT_TRUE(cl.smoke_options.wait_incoming);

    // A value is consumed whatever it looks like; a last option without value is ignored.
    EXPECT_EQ(parse({"--dial", "--smoke-test"}).dial, "--smoke-test");
    EXPECT_FALSE(parse({"--dial", "--smoke-test"}).smoke);
    EXPECT_FALSE(parse({"--dial"}).dial.has_value());
    EXPECT_FALSE(parse({"--DIAL", "1"}).dial.has_value());    // names match exactly
}

TEST(CommandLine, TabNames)
{
    // An unknown, empty or wrongly cased name opens the Dialer, whereas with no --tab at all the
    // field tests false.
    const struct { const char *name; Screen screen; } cases[] = {
        {"history", Screen::History}, {"contacts", Screen::Contacts}, {"voicemail", Screen::Voicemail},
        {"sms", Screen::Sms}, {"audio", Screen::Settings}, {"settings", Screen::Settings},
        {"SMS", Screen::Dialer}, {"", Screen::Dialer},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse({"--tab", c.name}).tab, c.screen) << "tab: " << c.name;
}

TEST(CommandLine, ExpectCalls)
{
    // Without the option the count is 0, but an unusable value gives 1. "2x" is refused whole
    // rather than read as 2, and 99999999999 does not fit in 32 bits.
    const struct { const char *value; std::uint32_t count; } cases[] = {
        {"3", 3}, {"+2", 2}, {"abc", 1}, {"", 1}, {"-1", 1}, {"2x", 1}, {"99999999999", 1}, {"+", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse({"--expect-calls", c.value}).smoke_options.expect_calls, c.count) << "value: " << c.value;
}

TEST(CommandLine, ListAudioEndsTheScan)
{
    // Order matters here: what follows --list-audio is not read, so smoke and dial keep their
    // defaults.
    const CommandLine before = parse({"--list-audio", "--smoke-test", "--dial", "1"});
    EXPECT_TRUE(before.list_audio);
    EXPECT_FALSE(before.smoke);
    EXPECT_FALSE(before.dial.has_value());
    const CommandLine after = parse({"--smoke-test", "--list-audio"});
    EXPECT_TRUE(after.list_audio);
}

TEST(DeepLink, Decoding)
{
    // Decoding is a single pass, so %26 becomes a plain "&". In "a%é1b" the dropped escape is
    // "%é1": é counts as one character although it takes two bytes in UTF-8.
    const struct { const char *arg; std::optional<std::string> link; } cases[] = {
        // An encoded https link with a two-parameter query, the encoded "&" included.
        {"norvo-telecom://provision?url=https%3A%2F%2Fpbx.example%2Fp%3Fa%3D1%26b%3D2",
         "https://pbx.example/p?a=1&b=2"},
        // "+" is a space; anything after url= belongs to the value, raw "&" included.
        {"norvo-telecom:?url=a+b&c=d", "a b&c=d"},
        // Escapes give U+0000–U+00FF characters, not bytes.
        {"norvo-telecom:url=%C3%A9", "\u00c3\u00a9"},
        // Bad escapes are dropped, three characters each.
        {"norvo-telecom:url=a%zzb%g1c", "abc"},
        {"norvo-telecom:url=a%é1b", "ab"},
        // A "%" with one character left, or none, ends the decoding.
        {"norvo-telecom:url=abc%4", "abc"},
        {"norvo-telecom:url=abc%", "abc"},
        {"norvo-telecom:url=é%41", "éA"},
        // Without url=, an http… rest is the link.
        {"norvo-telecom://https://pbx.example/x?y=%41", "https://pbx.example/x?y=%41"},
        {"norvo-telecom:http", "http"},
        {"norvo-telecom:htt", std::nullopt},
        {"norvo-telecom:other", std::nullopt},
        {"norvo-telecom:", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse({c.arg}).provision, c.link) << "arg: " << c.arg;
}

TEST(DeepLink, ProvisionValueIsNotDecodedAndLaterWins)
{
    // The prefix has no effect inside an option value, so %41 stays as typed. The next two checks
    // swap the order of both sources: the last one on the command line fills provision.
    EXPECT_EQ(parse({"--provision", "norvo-telecom:url=%41"}).provision, "norvo-telecom:url=%41");
    EXPECT_EQ(parse({"--provision", "x", "norvo-telecom:url=y"}).provision, "y");
    EXPECT_EQ(parse({"norvo-telecom:url=y", "--provision", "x"}).provision, "x");
}
