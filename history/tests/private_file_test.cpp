#include "helpers.hpp"

#include <sys/stat.h>

namespace history_test {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Transcripts are for the user alone: the file and its journal are 0600
// whatever the umask, and a wider file from an older run is narrowed.
class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override { old_umask_ = ::umask(0); }
    void TearDown() override { ::umask(old_umask_); }

    std::unique_ptr<History> open() {
        auto opened = History::open(file(), clock, keys);
        EXPECT_TRUE(opened);
        return opened ? std::make_unique<History>(std::move(*opened)) : nullptr;
    }
    std::filesystem::path file() const { return dir.path() / "history.sqlite"; }

    TempDir dir;
    std::shared_ptr<voxlane_history::testing::FakeClock> clock = std::make_shared<voxlane_history::testing::FakeClock>();
    std::shared_ptr<voxlane_history::testing::FakeKeyStore> keys = std::make_shared<voxlane_history::testing::FakeKeyStore>();
    mode_t old_umask_ = 022;
};

TEST_F(PrivateFileTest, NewFileAndItsJournalAreOwnerOnly) {
    auto history = open();
    ASSERT_TRUE(history);
    EXPECT_EQ(mode_of(file()), 0600u);
    ASSERT_TRUE(history->store(new_item("private words")));
    EXPECT_EQ(mode_of(file()), 0600u);

    // A journal exists while a write is under way; SQLite gives it the file's mode.
    Raw raw(file());
    raw.exec("BEGIN IMMEDIATE");
    raw.exec("DELETE FROM history_item");
    const auto journal = std::filesystem::path(file().string() + "-journal");
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(mode_of(journal), 0600u);
    raw.exec("ROLLBACK");
}

TEST_F(PrivateFileTest, WiderModesAreNarrowedAtOpen) {
    open().reset();
    const auto journal = std::filesystem::path(file().string() + "-journal");
    std::ofstream(journal).put('\0');
    ::chmod(file().c_str(), 0644);
    ::chmod(journal.c_str(), 0666);
    auto history = open();
    ASSERT_TRUE(history);
    EXPECT_EQ(mode_of(file()), 0600u);
    if (std::filesystem::exists(journal)) {
        EXPECT_EQ(mode_of(journal), 0600u);
    }
}

}  // namespace
}  // namespace history_test
