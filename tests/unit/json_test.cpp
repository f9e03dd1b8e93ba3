/*
 * Checks the strict JSON reader and the compact writer. Inner and Sample are test records whose
 * describe functions list their fields; parse_json_as runs them to fill a record from an object by
 * key or from an array by position. Parse errors and field errors come back as exact French
 * messages, while the writer tests pin key order and the handling of bad bytes.
 */
#include <gtest/gtest.h>

#include "common/json_read.h"
#include "common/json_write.h"

using namespace norvo;

namespace {

struct Inner {
    std::string name;
    bool operator==(const Inner &) const = default;
};
// A template on the visitor, so the record does not depend on a concrete reader type. The reader
// finds it by argument-dependent lookup, so it must stay in the same namespace as the record.
template <class V>
void describe(V &v, Inner &r)
{
    v.field("name", r.name);
}

struct Sample {
    std::string text;
    bool flag = false;
    std::uint8_t volume = 200;
    std::optional<Inner> inner;
    std::vector<std::string> items;
    double ratio = 0.5;
};
// The order of these calls is the order of values in the array form. Two fields are required and
// four are defaulted, so an array may hold 2 to 6 values. Moving a line changes what existing
// arrays mean.
template <class V>
void describe(V &v, Sample &r)
{
    v.field("text", r.text);
    v.field("flag", r.flag);
    v.field("volume", r.volume, Need::Defaulted);
    v.field("inner", r.inner, Need::Defaulted);
    v.field("items", r.items, Need::Defaulted);
    v.field("ratio", r.ratio, Need::Defaulted);
}

}  // namespace

TEST(StrictJson, RefusesDuplicateKeysAtAnyDepth)
{
    EXPECT_EQ(parse_json_strict(R"({"a":1,"a":2})").error(), "clé en double : « a »");
    EXPECT_EQ(parse_json_strict(R"({"x":{"b":1,"b":1}})").error(), "clé en double : « b »");
    EXPECT_EQ(parse_json_strict(R"([{"b":1},{"b":2}])").ok(), true);   // same key in sibling objects
    EXPECT_EQ(parse_json_strict(R"({"a":{"a":1}})").ok(), true);        // same key at two depths
}

TEST(StrictJson, MalformedInputGivesPosition)
{
    EXPECT_EQ(parse_json_strict("").error(), "document JSON vide");
    // Columns count from 1 on the second line: two spaces, the key, the colon and "tru" fill
    // columns 1 to 10, so the literal breaks at the space in column 11.
    EXPECT_EQ(parse_json_strict("{\n  \"a\": tru }").error(), "JSON mal formé (ligne 2, colonne 11)");
    EXPECT_FALSE(parse_json_strict("{\"a\":1} x").ok());              // trailing garbage
    EXPECT_FALSE(parse_json_strict("\"\xff\"").ok());                 // invalid UTF-8 in a string
    EXPECT_FALSE(parse_json_strict(std::string(100000, '[')).ok());   // deep nesting fails cleanly
}

TEST(StrictJson, ReadsRecordFromObjectIgnoringUnknownKeys)
{
    auto r = parse_json_as<Sample>(
        R"({"text":"é","flag":true,"inner":{"name":"n","x":1},"items":["a","b"],"extra":[1,2]})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().text, "é");
    EXPECT_TRUE(r.value().flag);
    EXPECT_EQ(r.value().volume, 200);        // defaulted key absent: default kept
    EXPECT_EQ(r.value().inner, Inner{"n"});
    EXPECT_EQ(r.value().items, (std::vector<std::string>{"a", "b"}));
}

TEST(StrictJson, ReadsRecordFromArrayInKeyOrder)
{
    // Four values fill text, flag, volume and inner; items and ratio are past the end and keep
    // their defaults. The null leaves the optional empty.
    auto r = parse_json_as<Sample>(R"(["t", false, 7, null])");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().text, "t");
    EXPECT_EQ(r.value().volume, 7);
    EXPECT_FALSE(r.value().inner.has_value());
    EXPECT_EQ(parse_json_as<Sample>(R"(["t"])").error(), "liste de 1 valeurs, 2 attendues");
    EXPECT_EQ(parse_json_as<Sample>(R"(["t",true,1,null,[],1.0,"x"])").error(),
              "liste de 7 valeurs, au plus 6 attendues");
}

TEST(StrictJson, ReaderMessagesNameTheField)
{
    // Errors inside a nested value are prefixed by the outer field, as in "inner" then "name", and
    // list elements count from 0. Volume is an 8-bit unsigned field, so 256 and -1 are refused and
    // not wrapped.
    const struct { const char *json, *message; } cases[] = {
        {R"({"flag":true})", "champ manquant : « text »"},
        {R"({"text":1,"flag":true})", "champ « text » : texte attendu, nombre entier trouvé"},
        {R"({"text":"","flag":"oui"})", "champ « flag » : booléen attendu, texte trouvé"},
        {R"({"text":"","flag":true,"volume":256})", "champ « volume » : nombre hors limites : 256"},
        {R"({"text":"","flag":true,"volume":-1})", "champ « volume » : nombre hors limites : -1"},
        {R"({"text":"","flag":true,"volume":1.5})", "champ « volume » : nombre entier attendu, nombre trouvé"},
        {R"({"text":"","flag":true,"inner":{}})", "champ « inner » : champ manquant : « name »"},
        {R"({"text":"","flag":true,"items":["a",2]})", "champ « items » : élément 1 : texte attendu, nombre entier trouvé"},
        {R"("texte")", "objet attendu, texte trouvé"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_json_as<Sample>(c.json).error(), c.message) << "json: " << c.json;
}

TEST(CompactJson, KeysInByteOrderWithoutSpaces)
{
    // Upper case sorts before "_" and "_" before lower case in byte order, hence Zeta, _x, auth,
    // user. The nested object is sorted as well.
    Json j = {{"user", "é"}, {"Zeta", 1}, {"auth", {{"b", true}, {"a", nullptr}}}, {"_x", "\n"}};
    EXPECT_EQ(to_compact_json(j), R"({"Zeta":1,"_x":"\n","auth":{"a":null,"b":true},"user":"é"})");
    // The three expected bytes are the UTF-8 form of U+FFFD, the replacement character.
    EXPECT_EQ(to_compact_json(Json("\xff")), "\"\xef\xbf\xbd\"");   // bad bytes replaced, not thrown
}
