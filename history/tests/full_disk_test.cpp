#include "helpers.hpp"

#include <cstring>

namespace history_test {
namespace {

// The default file layer, except that every write fails as on a full disk
// while `full` is set (SQLite reports ENOSPC as SQLITE_FULL). Registered as
// the default, so the history opens through it unchanged.
class FullDisk {
public:
    FullDisk() : real_(sqlite3_vfs_find(nullptr)) {
        vfs_ = *real_;
        vfs_.zName = "voxlane-full-disk";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &FullDisk::open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FullDisk() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool full = true;

private:
    struct File {
        sqlite3_file base;
        FullDisk* disk;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* out, int flags, int* out_flags) {
        auto* disk = static_cast<FullDisk*>(vfs->pAppData);
        File* file = of(out);
        file->base.pMethods = nullptr;
        file->disk = disk;
        const int rc = disk->real_->xOpen(disk->real_, name, file->real(), flags, out_flags);
        if (rc == SQLITE_OK) file->base.pMethods = &methods;
        return rc;
    }

    static constexpr sqlite3_io_methods methods = {
        1,
        [](sqlite3_file* f) { return of(f)->real()->pMethods->xClose(of(f)->real()); },
        [](sqlite3_file* f, void* b, int n, sqlite3_int64 at) { return of(f)->real()->pMethods->xRead(of(f)->real(), b, n, at); },
        [](sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
            if (of(f)->disk->full) return SQLITE_FULL;
            return of(f)->real()->pMethods->xWrite(of(f)->real(), b, n, at);
        },
        [](sqlite3_file* f, sqlite3_int64 size) { return of(f)->real()->pMethods->xTruncate(of(f)->real(), size); },
        [](sqlite3_file* f, int flags) { return of(f)->real()->pMethods->xSync(of(f)->real(), flags); },
        [](sqlite3_file* f, sqlite3_int64* size) { return of(f)->real()->pMethods->xFileSize(of(f)->real(), size); },
        [](sqlite3_file* f, int level) { return of(f)->real()->pMethods->xLock(of(f)->real(), level); },
        [](sqlite3_file* f, int level) { return of(f)->real()->pMethods->xUnlock(of(f)->real(), level); },
        [](sqlite3_file* f, int* out) { return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), out); },
        [](sqlite3_file* f, int op, void* arg) { return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg); },
        [](sqlite3_file* f) { return of(f)->real()->pMethods->xSectorSize(of(f)->real()); },
        [](sqlite3_file* f) { return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real()); },
        // Version 1: no shared memory, no memory map.
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };

    sqlite3_vfs* real_;
    sqlite3_vfs vfs_{};
};

class FullDiskTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir.path() / "history.sqlite"; }
    Result<History> open() { return History::open(file(), clock, keys); }

    TempDir dir;
    std::shared_ptr<voxlane_history::testing::FakeClock> clock = std::make_shared<voxlane_history::testing::FakeClock>();
    std::shared_ptr<voxlane_history::testing::FakeKeyStore> keys = std::make_shared<voxlane_history::testing::FakeKeyStore>();
};

TEST_F(FullDiskTest, NewHistorySaysSoLeavesNoFileAndOpensOnceThereIsRoom) {
    FullDisk disk;
    const auto failed = open();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_disk_full());
    EXPECT_EQ(fmt::format("{}", failed.error()), "voxlane-history: database: the disk is full");
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_FALSE(std::filesystem::exists(file().string() + "-journal"));

    disk.full = false;
    auto opened = open();
    ASSERT_TRUE(opened) << fmt::format("{}", opened.error());
    EXPECT_TRUE(opened->store(new_item("after space was freed")));
}

TEST_F(FullDiskTest, StoreSaysSoAndKeepsTheHistory) {
    FullDisk disk;
    disk.full = false;
    auto opened = open();
    ASSERT_TRUE(opened) << fmt::format("{}", opened.error());
    ASSERT_TRUE(opened->store(new_item("kept")));

    disk.full = true;
    const auto refused = opened->store(new_item("lost"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_disk_full()) << fmt::format("{}", refused.error());
    disk.full = false;
    EXPECT_EQ(*opened->count(), 1u);
    EXPECT_TRUE(opened->store(new_item("after space was freed")));
    EXPECT_EQ(*opened->count(), 2u);
}

// Other database failures do not claim a full disk.
TEST(DiskFullError, OnlyForAFullDisk) {
    EXPECT_FALSE(HistoryError::database("disk I/O error").is_disk_full());
    EXPECT_TRUE(HistoryError::full_disk().is_disk_full());
    EXPECT_EQ(HistoryError::full_disk().kind(), Kind::Database);
}

}  // namespace
}  // namespace history_test
