// The call-history record's JSON forms and the time of day that stamps it.
#include <gtest/gtest.h>

#include <regex>

#include "calls/history_entry.h"

using namespace norvo;

// The object form is read by key, so its order is free and the unknown key x is ignored; the array
// form is read by position. Writing gives an object whichever form was read.
TEST(CallHistoryEntry, ReadsObjectOrArrayAndWritesKeysInOrder)
{
    const CallHistoryEntry expected{"14 h 05", "Entrant (Ligne 2)", "Aurore (100)", 75};
    for (const char *text : {
             R"j({"peer":"Aurore (100)","duration_secs":75,"direction":"Entrant (Ligne 2)",)j"
             R"j("timestamp":"14 h 05","x":1})j",
             R"j(["14 h 05","Entrant (Ligne 2)","Aurore (100)",75])j",
         }) {
        auto r = parse_json_as<CallHistoryEntry>(text);
        ASSERT_TRUE(r.ok()) << text << ": " << r.error();
        EXPECT_EQ(r.value(), expected) << text;
    }
    EXPECT_EQ(to_json(expected).dump(),
              R"j({"timestamp":"14 h 05","direction":"Entrant (Ligne 2)","peer":"Aurore (100)","duration_secs":75})j");
}

TEST(CallHistoryEntry, RefusesIncompleteOrOutOfRangeEntries)
{
    // Each error only has to contain the given text. 4294967296 is 2^32, one more than 32 unsigned
    // bits can hold. A repeated key is refused too, so neither of its two values wins silently.
    const struct { const char *text, *error; } cases[] = {
        {R"j({"timestamp":"14 h 05","direction":"d","peer":"p"})j", "champ manquant : « duration_secs »"},
        {R"j({"timestamp":"14 h 05","direction":"d","peer":"p","duration_secs":-1})j", "duration_secs"},
        {R"j({"timestamp":"14 h 05","direction":"d","peer":"p","duration_secs":4294967296})j", "duration_secs"},
        {R"j({"timestamp":1,"direction":"d","peer":"p","duration_secs":0})j", "timestamp"},
        {R"j(["14 h 05","d","p"])j", "liste de 3 valeurs"},
        {R"j({"timestamp":"a","timestamp":"b","direction":"d","peer":"p","duration_secs":0})j", ""},
    };
    for (const auto &c : cases) {
        auto r = parse_json_as<CallHistoryEntry>(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " → " << r.error();
    }
}

TEST(TimeOfDay, FixedFiveHoursBehindUtc)
{
    // 23:30 less five hours is 18:30. The third case cuts 1'700'000'000 down to midnight of its
    // day and adds 14:05:59; the result is 09:05 because seconds are dropped, not rounded.
    const struct { std::int64_t unix_secs; const char *text; } cases[] = {
        {23 * 3600 + 30 * 60, "18 h 30"},
        {3 * 3600, "22 h 00"},                           // still the previous day there
        {1'700'000'000 / 86400 * 86400 + 14 * 3600 + 5 * 60 + 59, "09 h 05"},
        {0, "19 h 00"},
        {-3600, "19 h 00"},                              // a clock before 1970 counts as 1970
    };
    for (const auto &c : cases)
        EXPECT_EQ(format_hm(c.unix_secs), c.text) << c.unix_secs;
    // The current time can't be known beforehand, so only the form of the text is checked.
    EXPECT_TRUE(std::regex_match(now_hm(), std::regex("[0-2][0-9] h [0-5][0-9]"))) << now_hm();
}
