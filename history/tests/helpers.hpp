#pragma once

#include "voxlane_history/history.hpp"
#include "voxlane_history/testing/fakes.hpp"
#include "voxlane_history/testing/kdf.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace voxlane_history::error {
inline void PrintTo(const HistoryError& e, std::ostream* os) { *os << to_string(e); }
}  // namespace voxlane_history::error

namespace history_test {

using namespace voxlane_history;
using voxlane_history::error::HistoryError;
using Kind = HistoryError::Kind;

// A folder of its own per test, removed afterwards.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path& root = std::filesystem::temp_directory_path()) {
        std::string pattern = (root / "voxlane-history-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Plain SQL on the file beside the history, for set-up and inspection.
class Raw {
public:
    explicit Raw(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &db_); }
    ~Raw() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* msg = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    }
    // The first column of the first row as text ("NULL" for NULL, "<n bytes>" for a blob).
    std::string value(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "error";
        std::string out = "no row";
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            switch (sqlite3_column_type(stmt, 0)) {
                case SQLITE_NULL: out = "NULL"; break;
                case SQLITE_BLOB: out = "<" + std::to_string(sqlite3_column_bytes(stmt, 0)) + " bytes>"; break;
                default: out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            }
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::int64_t number(const std::string& sql) { return std::stoll(value(sql)); }

private:
    sqlite3* db_ = nullptr;
};

inline item::NewItem new_item(std::string text, std::optional<std::vector<float>> audio = std::nullopt) {
    item::NewItem n;
    n.text = std::move(text);
    n.language = "en";
    n.model = "base";
    n.target_app = "Editor";
    n.audio = std::move(audio);
    n.audio_ms = 1000;
    n.speech_ms = 800;
    n.decode_ms = 200;
    n.paste_ms = 30;
    n.rtf = 0.2f;
    return n;
}

// A folder in memory where there is one (/dev/shm), for tests that store
// thousands of items: each store waits for the disk otherwise.
inline std::filesystem::path memory_root() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// An open history on a fresh file with a fake clock and key store.
class HistoryTest : public ::testing::Test {
protected:
    explicit HistoryTest(const std::filesystem::path& root = std::filesystem::temp_directory_path()) : dir(root) {}

    void SetUp() override { reopen(); }

    void reopen() {
        history.reset();
        auto opened = History::open(file(), fake_clock, fake_keys);
        ASSERT_TRUE(opened) << fmt::format("{}", opened.error());
        history = std::make_unique<History>(std::move(*opened));
        // Cheap derivations keep the passphrase tests quick.
        voxlane_history::testing::set_kdf_params(*history, {8, 1, 1});
    }
    std::filesystem::path file() const { return dir.path() / "history.sqlite"; }

    item::ItemId stored(const item::NewItem& n) {
        auto outcome = history->store(n);
        EXPECT_TRUE(outcome) << fmt::format("{}", outcome.error());
        auto* saved = outcome ? std::get_if<StoreOutcome::Saved>(&outcome->value) : nullptr;
        EXPECT_NE(saved, nullptr);
        return saved ? saved->id : item::ItemId{};
    }

    TempDir dir;
    std::shared_ptr<voxlane_history::testing::FakeClock> fake_clock = std::make_shared<voxlane_history::testing::FakeClock>();
    std::shared_ptr<voxlane_history::testing::FakeKeyStore> fake_keys = std::make_shared<voxlane_history::testing::FakeKeyStore>();
    std::unique_ptr<History> history;
};

template <typename T>
Kind kind_of(const tl::expected<T, HistoryError>& result) {
    EXPECT_FALSE(result.has_value());
    return result ? Kind::Database : result.error().kind();
}

}  // namespace history_test
