#include "voxlane_models/catalogue.hpp"
#include "voxlane_models/error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace voxlane_models {
namespace {

using catalogue::CATALOGUE;
using catalogue::Model;
using catalogue::VAD_MODEL;

bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

TEST(Catalogue, EntriesAreConsistentAndUnique) {
    std::set<std::string_view> names;
    std::set<std::string_view> digests;
    for (const Model& model : CATALOGUE) {
        SCOPED_TRACE(std::string(model.name));
        EXPECT_EQ(model.file, "ggml-" + std::string(model.name) + ".bin");
        EXPECT_EQ(model.repo, "ggerganov/whisper.cpp");
        EXPECT_TRUE(is_lower_hex_digest(model.sha256));
        EXPECT_GT(model.size, 0u);
        EXPECT_GT(model.ram, model.size / 2);
        EXPECT_TRUE(names.insert(model.name).second);
        EXPECT_TRUE(digests.insert(model.sha256).second);
    }
    EXPECT_TRUE(is_lower_hex_digest(VAD_MODEL.sha256));
    EXPECT_FALSE(digests.contains(VAD_MODEL.sha256));
    EXPECT_EQ(VAD_MODEL.file, "ggml-silero-v6.2.0.bin");
    EXPECT_EQ(VAD_MODEL.repo, "ggml-org/whisper-vad");
}

TEST(Catalogue, OrderSizesAndMemoryAsPublished) {
    struct Row {
        std::string_view name;
        std::uint64_t size;
        std::uint64_t ram;
    };
    const Row rows[] = {
        {"tiny", 77691713, 273000000},           {"tiny-q5_1", 32152673, 227000000},
        {"tiny-q8_0", 43537433, 239000000},      {"base", 147951465, 388000000},
        {"base-q5_1", 59707625, 300000000},      {"base-q8_0", 81768585, 322000000},
        {"small", 487601967, 852000000},         {"small-q5_1", 190085487, 554000000},
        {"small-q8_0", 264464607, 629000000},    {"medium", 1533763059, 2100000000},
        {"medium-q5_0", 539212467, 1105000000},  {"medium-q8_0", 823369779, 1390000000},
        {"large-v3", 3095033483, 3900000000},    {"large-v3-q5_0", 1081140203, 1886000000},
        {"large-v3-turbo", 1624555275, 2025000000}, {"large-v3-turbo-q5_0", 574041195, 974000000},
        {"large-v3-turbo-q8_0", 874188075, 1274000000},
    };
    ASSERT_EQ(std::size(rows), CATALOGUE.size());
    for (std::size_t i = 0; i < CATALOGUE.size(); ++i) {
        EXPECT_EQ(CATALOGUE[i].name, rows[i].name) << i;
        EXPECT_EQ(CATALOGUE[i].size, rows[i].size) << i;
        EXPECT_EQ(CATALOGUE[i].ram, rows[i].ram) << i;
    }
    EXPECT_EQ(VAD_MODEL.size, 885098u);
    EXPECT_EQ(VAD_MODEL.ram, 5000000u);
}

TEST(Catalogue, FindTakesExactNamesOnly) {
    for (const Model& model : CATALOGUE) EXPECT_EQ(Model::find(model.name), &model);
    for (std::string_view other : {"Tiny", " tiny", "tiny ", "silero-v6.2.0", "", "ggml-tiny.bin", "large"}) {
        EXPECT_EQ(Model::find(other), nullptr) << "'" << other << "'";
    }
}

TEST(ModelsError, DisplayTextsHaveNoPrefix) {
    struct Case {
        Error error;
        std::string text;
    };
    const Case cases[] = {
        {{error::Io{std::make_error_code(std::errc::no_space_on_device)}},
         "model store: " + std::make_error_code(std::errc::no_space_on_device).message()},
        {{error::Network{"timed out"}}, "network: timed out"},
        {{error::Status{404}}, "HTTP status 404"},
        {{error::Refused{"http://example.org"}}, "refused to fetch from http://example.org"},
        {{error::Checksum{"aa", "bb"}}, "checksum mismatch: expected aa, got bb"},
        {{error::TooLarge{100}}, "the server sent more than the expected 100 bytes"},
        {{error::NoSpace{77594624, 5}}, "not enough disk space: 77594624 bytes needed, 5 available"},
        {{error::Cancelled{}}, "download cancelled"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error::to_string(c.error), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
    EXPECT_EQ(Error{error::Cancelled{}}.value.index(), 7u);
}

}  // namespace
}  // namespace voxlane_models
