// A program of its own: it replaces the global operator delete to look into
// every block the history frees for the transcript, the data key and the
// passphrase key. Buffers that held them must be wiped before they go.

#include "voxlane_history/kdf.hpp"
#include "helpers.hpp"

#include <voxlane_base/testing/freed_memory.hpp>

#include <cstring>

namespace history_test {
namespace {

namespace scan = voxlane_base::testing::freed_memory;

enum Secret { Transcript, DataKey, PassphraseKey };

std::vector<std::uint8_t> salt_of(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT kdf_salt FROM history_meta", -1, &stmt, nullptr);
    std::vector<std::uint8_t> salt;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
        salt.assign(data, data + sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return salt;
}

// Long enough to live on the heap; the needle is its first 16 bytes, which
// any outgrown copy of a payload holds.
constexpr std::string_view transcript = "zebra quartz transcript that only this test dictates";
constexpr std::string_view passphrase = "correct horse battery";

TEST(FreedMemory, ScanSeesAFreedCopy) {
    scan::watch(Transcript, transcript.substr(0, 16));
    scan::start();
    { std::string copy(transcript); }
    scan::stop();
    EXPECT_GT(scan::hits(Transcript), 0);
    scan::forget_all();
}

TEST(FreedMemory, NoTranscriptOrKeyIsFreedUnwiped) {
    TempDir dir;
    const auto file = dir.path() / "history.sqlite";
    auto clock = std::make_shared<voxlane_history::testing::FakeClock>();
    auto keys = std::make_shared<voxlane_history::testing::FakeKeyStore>();
    auto opened = History::open(file, clock, keys);
    ASSERT_TRUE(opened);
    History history = std::move(*opened);
    voxlane_history::testing::set_kdf_params(history, {8, 1, 1});
    ASSERT_TRUE(history.set_limit(std::nullopt));
    ASSERT_TRUE(history.set_encryption(true));
    const auto data_key = keys->secret(key::data_key_name);
    ASSERT_TRUE(data_key);
    ASSERT_TRUE(history.set_passphrase(passphrase));
    const auto passphrase_key = kdf::derive(
        {reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()}, salt_of(file), {8, 1, 1});
    ASSERT_TRUE(passphrase_key);

    // Everything the scan may see freed is made before it starts.
    std::vector<item::NewItem> finals;
    for (int i = 0; i < 4; ++i) finals.push_back(new_item(std::string(transcript) + " " + std::to_string(i)));
    std::vector<Result<item::Page>> pages;
    pages.reserve(16);
    std::vector<Result<item::Item>> items;
    items.reserve(16);
    std::vector<bool> steps;
    steps.reserve(16);

    scan::watch(Transcript, transcript.substr(0, 16));
    scan::watch(DataKey, *data_key);
    scan::watch(PassphraseKey, *passphrase_key);
    scan::start();
    {
        steps.push_back(history.store(std::move(finals[0])).has_value());  // sealed
        history.lock();
        steps.push_back(history.store(std::move(finals[1])).has_value());  // held while locked
        steps.push_back(history.unlock(passphrase).has_value());
        pages.push_back(history.list(std::nullopt, std::nullopt));
        pages.push_back(history.list("ZEBRA", std::nullopt));
        pages.push_back(history.list("nowhere", std::nullopt));
        items.push_back(history.item({1}));
        steps.push_back(history.remove_passphrase(passphrase).has_value());
        steps.push_back(history.set_encryption(false).has_value());  // every record opened and written plain
        steps.push_back(history.store(std::move(finals[2])).has_value());
        pages.push_back(history.list(std::nullopt, std::nullopt));
        pages.push_back(history.list("zebra", std::nullopt));
        items.push_back(history.item({3}));
        steps.push_back(history.set_encryption(true).has_value());  // sealed again
        steps.push_back(history.store(std::move(finals[3])).has_value());
        pages.push_back(history.list("quartz", std::nullopt));
    }
    scan::stop();

    EXPECT_EQ(steps, std::vector<bool>(steps.size(), true));
    for (const auto& page : pages) EXPECT_TRUE(page) << fmt::format("{}", page.error());
    ASSERT_EQ(pages.size(), 6u);
    EXPECT_EQ(pages[1]->entries.size(), 2u);
    EXPECT_EQ(pages[4]->entries.size(), 3u);
    EXPECT_EQ(pages[5]->entries.size(), 4u);
    for (const auto& item : items) {
        ASSERT_TRUE(item);
        EXPECT_EQ(item->text.substr(0, transcript.size()), transcript);
    }
    EXPECT_EQ(scan::hits(Transcript), 0) << "transcript text freed unwiped";
    EXPECT_EQ(scan::hits(DataKey), 0) << "data key freed unwiped";
    EXPECT_EQ(scan::hits(PassphraseKey), 0) << "passphrase key freed unwiped";
}

}  // namespace
}  // namespace history_test
