/*
 * Checks the JSON helpers and the UTF-8 functions, mostly by tables of inputs and expected
 * results. Numbers are written in two styles, parsing is tried under both rules for repeated keys,
 * typed readers must refuse instead of convert, and broken UTF-8 must be detected and repaired.
 */
#include "voxlane_base/json.hpp"
#include "voxlane_base/utf8.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace voxlane_base::json;

TEST(FloatText, ShortestPlainDecimal) {
    const float inf = std::numeric_limits<float>::infinity();
    // This style has no exponent and no trailing .0: 1.5e-5 becomes 0.000015 and 31.0 becomes 31.
    const std::pair<float, const char*> cases[] = {
        {2.5f, "2.5"}, {31.0f, "31"}, {-120.0f, "-120"}, {0.1f, "0.1"}, {9.0f, "9"},
        {-60.0f, "-60"}, {0.0f, "0"}, {1.5e-5f, "0.000015"}, {1e20f, "100000000000000000000"}, {inf, "inf"}, {-inf, "-inf"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(plain_float_text(value), expected) << expected;
}

TEST(FloatValue, KeepsFractionAndReadsBackExactly) {
    // 0.1f widened straight to a double would print as 0.10000000149011612, so the value must be
    // chosen by the float's shortest text. Whole numbers keep their .0 here, and infinities and
    // NaN turn into null.
    const std::pair<float, const char*> cases[] = {
        {0.1f, "0.1"}, {9.0f, "9.0"}, {-60.0f, "-60.0"}, {3.3f, "3.3"}, {1e-7f, "1e-07"},
        {std::numeric_limits<float>::infinity(), "null"}, {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& [value, expected] : cases) {
        const std::string text = float_value(value).dump();
        EXPECT_EQ(text, expected);
        // null cannot be read back as a number, so the return trip is for finite values.
        if (std::isfinite(value)) {
            EXPECT_EQ(static_cast<float>(Json::parse(text).get<double>()), value);
        }
    }
}

TEST(Parse, DuplicateKeysFollowTheChosenRule) {
    const std::string text = R"({"a": 1, "b": {"a": 2, "a": 3}})";
    auto kept = parse(text, DuplicateKeys::KeepLast);
    ASSERT_TRUE(kept);
    // The inner object repeats "a" and the later 3 wins over 2; the outer "a" belongs to another
    // object and does not clash.
    EXPECT_EQ((*kept)["b"]["a"], 3);
    EXPECT_FALSE(parse(text, DuplicateKeys::Reject));
    // The same key in sibling objects is no repetition.
    EXPECT_TRUE(parse(R"([{"a": 1}, {"a": 2}])", DuplicateKeys::Reject));
}

TEST(Parse, ErrorsNeverQuoteTheInput) {
    auto r = parse(R"({"password": secret-words})", DuplicateKeys::Reject);
    ASSERT_FALSE(r);
    // The message may give a byte position but not the text, since the input can hold a password.
    EXPECT_EQ(r.error().message.find("secret"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("byte"), std::string::npos);
}

TEST(Parse, EveryReaderFailureIsAnError) {
    // Numbers beyond a double made the reader throw past us.
    const char* cases[] = {"1e400", "-1e309", R"({"unknown": 1e400})", R"([1, {"a": -1e309}])", "{", "[1,]", "\"\xff\""};
    for (const char* text : cases) {
        for (auto duplicates : {DuplicateKeys::KeepLast, DuplicateKeys::Reject}) {
            auto r = parse(text, duplicates);
            ASSERT_FALSE(r) << text;
            // The number that failed to parse must not show up in the message either.
            EXPECT_EQ(r.error().message.find("1e"), std::string::npos) << r.error().message;
        }
    }
}

TEST(Parse, ByteOrderMarkIsSkipped) {
    // Deliberate: an editor may save the settings with one.
    auto r = parse("\xEF\xBB\xBF{\"a\": 1}", DuplicateKeys::Reject);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["a"], 1);
}

TEST(StrictRead, IntegersMustFitTheirType) {
    struct Case {
        const char* json;
        bool u32_ok;
        bool i64_ok;
    };
    // 4294967295 is the largest u32, one more fits only i64, and 18446744073709551615 is beyond
    // i64. 1.0 is refused although it is whole, because it was written as a fraction.
    const Case cases[] = {
        {"0", true, true},          {"4294967295", true, true}, {"4294967296", false, true},
        {"-1", false, true},        {"1.5", false, false},      {"1.0", false, false},
        {"\"7\"", false, false},    {"null", false, false},     {"18446744073709551615", false, false},
    };
    for (const auto& c : cases) {
        const Json v = Json::parse(c.json);
        EXPECT_EQ(read_u32(v, "n").has_value(), c.u32_ok) << c.json;
        EXPECT_EQ(read_i64(v, "n").has_value(), c.i64_ok) << c.json;
    }
}

TEST(StrictRead, TypesAreNotConverted) {
    EXPECT_FALSE(read_bool(Json::parse("1"), "b"));
    EXPECT_FALSE(read_string(Json::parse("1"), "s"));
    EXPECT_FALSE(read_f32(Json::parse("\"1\""), "f"));
    EXPECT_EQ(*read_f32(Json::parse("3"), "f"), 3.0f);
    // 1e39 is finite as a double but beyond the largest float, about 3.4e38; it reads as infinity
    // and is not refused.
    EXPECT_TRUE(std::isinf(*read_f32(Json::parse("1e39"), "f")));
    // The second argument goes unchanged in front of the message, so the caller supplies any
    // quoting, such as these backticks.
    auto e = read_bool(Json::parse("\"yes\""), "`x.y`");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "`x.y`: expected a boolean, found a string");
}

TEST(FindMember, TellsMissingFromNull) {
    const Json v = Json::parse(R"({"a": null})");
    // A null member gives a pointer to a null value; a null pointer means that the key is absent.
    ASSERT_NE(find_member(v, "a"), nullptr);
    EXPECT_TRUE(find_member(v, "a")->is_null());
    EXPECT_EQ(find_member(v, "b"), nullptr);
}

TEST(Utf8, ValidityAndCodePoints) {
    // One character each of one, two, three and four bytes: ten bytes, four code points.
    EXPECT_TRUE(voxlane_base::utf8::is_valid("aä€😀"));
    EXPECT_EQ(voxlane_base::utf8::code_points("aä€😀"), 4u);
    // In order: a byte that UTF-8 never uses, a lone lead byte, an overlong slash, a surrogate,
    // and a value beyond U+10FFFF.
    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(voxlane_base::utf8::is_valid(bad)) << bad;
    }
}

TEST(Utf8, RepairReplacesEachMaximalSubpart) {
    using voxlane_base::utf8::repaired;
    // A maximal subpart is the longest piece that could still begin a valid sequence. E2 82 could,
    // so both bytes together yield one mark; ED A0 could not, so the three bytes of the surrogate
    // yield one mark each.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"aä€😀", "aä€😀"},
        {"Caf\xe9", "Caf\xef\xbf\xbd"},                                 // Latin-1
        {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},                     // two bad bytes, two marks
        {"a\xe2\x82", "a\xef\xbf\xbd"},                                 // cut-off sequence counts once
        {"\xe2\x82x", "\xef\xbf\xbdx"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                     // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // beyond U+10FFFF
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& [in, out] : cases) {
        const std::string got = repaired(in);
        EXPECT_EQ(got, out);
        EXPECT_TRUE(voxlane_base::utf8::is_valid(got));
    }
}

}  // namespace
