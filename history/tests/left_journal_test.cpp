#include "helpers.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace history_test {
namespace {

// A child process that rewrites every item inside a transaction, with so
// small a page cache that the changes reach the file before the commit, and
// is killed before it commits: the file needs its journal to be whole again.
void killed_writer(const std::filesystem::path& file) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) _exit(2);
        const char* steps[] = {"PRAGMA cache_size = 2", "BEGIN",
                               "UPDATE history_item SET payload = zeroblob(3000)", "DELETE FROM history_meta"};
        for (const char* step : steps) {
            if (sqlite3_exec(db, step, nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
        }
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
}

class LeftJournal : public HistoryTest {
protected:
    LeftJournal() : HistoryTest(memory_root()) {}
};

TEST_F(LeftJournal, IsRolledBackAtOpen) {
    // The newer schema opens read-only, which must not stop the roll-back.
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        reopen();
        ASSERT_TRUE(history->delete_all());
        for (int i = 0; i < 60; ++i) stored(new_item("item " + std::to_string(i)));
        history.reset();
        if (version != 1) Raw(file()).exec("UPDATE history_meta SET schema_version = " + std::to_string(version));

        killed_writer(file());
        const std::filesystem::path journal = file().string() + "-journal";
        ASSERT_GT(std::filesystem::file_size(journal), 0u);

        auto opened = History::open(file(), fake_clock, fake_keys);
        ASSERT_TRUE(opened) << fmt::format("{}", opened.error());
        history = std::make_unique<History>(std::move(*opened));
        EXPECT_EQ(history->read_only(), version != 1);
        EXPECT_FALSE(std::filesystem::exists(journal));
        EXPECT_EQ(*history->count(), 60u);
        auto page = history->list(std::nullopt, std::nullopt);
        ASSERT_TRUE(page) << fmt::format("{}", page.error());
        ASSERT_FALSE(page->entries.empty());
        EXPECT_EQ(std::get<item::Item>(page->entries.front()).text, "item 59");
        history.reset();
        if (version != 1) Raw(file()).exec("UPDATE history_meta SET schema_version = 1");
    }
}

}  // namespace
}  // namespace history_test
