/*
 * Checks parse_private against the JSON library's own parser, and that wiping really clears
 * strings. The parser tests feed the same texts to both and compare the outcome; the wipe tests
 * look at the raw buffer, at a JSON value's shape and at moves between wiped strings.
 */
#include "voxlane_base/wipe.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;

TEST(ParsePrivate, ReadsWhatTheParserReads) {
    const char* const texts[] = {
        R"({})",
        R"(  {"passphrase": "correct horse battery staple"}  )",
        R"({"query": null, "cursor": {"atMs": 1700000000000, "id": 42}})",
        R"({"s": "tab\t quote\" slash\\ \u00e9 \ud83d\ude00", "a": [1, -2, 3.5, true, false, null]})",
        R"({"big": 18446744073709551615, "neg": -9223372036854775808, "f": 1e300})",
        R"({"k": 1, "k": 2})",
        R"("just a string")",
        R"([1, 2])",
        R"(7)",
    };
    for (const char* text : texts) {
        const auto parsed = voxlane_base::json::parse_private(text);
        ASSERT_TRUE(parsed) << text;
        const Json expected = Json::parse(text);
        EXPECT_EQ(*parsed, expected) << text;
        // Equal values can still differ in kind: the library finds 1 equal to 1.0, so the text and
        // the type are compared too.
        EXPECT_EQ(parsed->dump(), expected.dump()) << text;
        EXPECT_EQ(parsed->type(), expected.type()) << text;
    }
}

// Texts that are not one JSON value, among them some that would fit in
// between the padding if only the array's element count were looked at.
TEST(ParsePrivate, RefusesWhatIsNotOneValue) {
    // "0],[0" is one of these: put between brackets it becomes [0],[0], which opens and closes
    // properly but is two values.
    const char* const texts[] = {
        "", "   ", "{", "}", "{} {}", "{},", ",{}", "1,2", R"("a","b")", "0],[0", R"({}],["x")", "[", "]", "\"",
        R"({"a": 1,})", R"({'a': 1})", "{\"a\": \"\x01\"}", "{\"a\": \"\xff\"}", "nul", "{} // comment",
    };
    for (const char* text : texts) {
        EXPECT_FALSE(voxlane_base::json::parse_private(text)) << text;
        // The library must refuse the text as well, which guards the table against an entry that
        // is valid after all.
        EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
    }
}

TEST(Wipe, StringIsOverwrittenPastItsLength) {
    // Long enough to need a heap buffer, so data() would change if the wipe let go of it.
    std::string text(64, 's');
    text.resize(8);  // the buffer still holds the longer text
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    voxlane_base::wipe(text);
    EXPECT_TRUE(text.empty());
    // The string must still own this buffer, or the read below would touch freed memory.
    ASSERT_EQ(text.data(), buffer);
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == '\0'; }));
}

TEST(Wipe, JsonValueLosesEveryStringAndKeepsItsShape) {
    Json value = Json::parse(R"({"old": "first secret", "nested": {"list": ["second secret", 3]}, "on": true})");
    voxlane_base::wipe(value);
    // Keys, numbers and booleans stay; string values become empty at any depth.
    EXPECT_EQ(value.dump(), R"({"old":"","nested":{"list":["",3]},"on":true})");
}

TEST(WipedString, MovedTextIsKeptOnce) {
    // At 14 characters the text fits libstdc++'s in-object buffer, where a move copies it instead
    // of handing over a pointer.
    voxlane_base::WipedString first(std::string("a short secret"));
    voxlane_base::WipedString second(std::move(first));
    EXPECT_EQ(second.view(), "a short secret");
    EXPECT_TRUE(first.view().empty());  // NOLINT(bugprone-use-after-move): moved-from state is defined here
    voxlane_base::WipedString third;
    third = std::move(second);
    EXPECT_EQ(third.view(), "a short secret");
    EXPECT_TRUE(second.view().empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
