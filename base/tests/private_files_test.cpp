/*
 * Checks that folders end up with mode 0700 and files with 0600 or less, whatever mode they had
 * before. Each test works in a fresh temporary folder under a umask of 0, so the private modes
 * must come from the code under test; the umask and the folder are undone afterwards.
 */
#include "voxlane_base/private_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace pf = voxlane_base::private_files;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the permission bits together with setuid, setgid and sticky, and drops the file type.
    return st.st_mode & 07777;
}

// A scratch folder, and a umask that would leave everything open to all.
class PrivateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "voxlane-private-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        old_umask_ = ::umask(0);
    }
    void TearDown() override {
        ::umask(old_umask_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    mode_t old_umask_ = 022;
};

TEST_F(PrivateFiles, NewFolderIsPrivateWhateverTheUmask) {
    // Under 0277 a plain mkdir with 0700 yields 0500; without the write bit an ordinary user could
    // not create "app" inside the first folder.
    for (mode_t mask : {0000, 0022, 0277}) {
        ::umask(mask);
        const fs::path folder = dir_ / ("m" + std::to_string(mask)) / "app";
        ASSERT_TRUE(pf::ensure_folder(folder));
        EXPECT_EQ(mode_of(folder), 0700u) << mask;
    }
}

TEST_F(PrivateFiles, WiderModesAreNarrowedNarrowerKept) {
    const fs::path folder = dir_ / "app";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(pf::ensure_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);

    const fs::path file = folder / "history.sqlite";
    std::ofstream(file) << "x";
    // 0400 is already narrower than 0600 and must stay: bits may be taken away but not added.
    for (const auto& [before, after] : {std::pair<mode_t, mode_t>{0666, 0600}, {0644, 0600}, {0400, 0400}, {0600, 0600}}) {
        ::chmod(file.c_str(), before);
        ASSERT_TRUE(pf::narrow_file(file));
        EXPECT_EQ(mode_of(file), after) << std::oct << before;
    }
}

TEST_F(PrivateFiles, EnsureFileCreatesItPrivateAndKeepsContent) {
    const fs::path file = dir_ / "settings.json";
    ASSERT_TRUE(pf::ensure_file(file));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(fs::file_size(file), 0u);

    std::ofstream(file) << "kept";
    ::chmod(file.c_str(), 0664);
    ASSERT_TRUE(pf::ensure_file(file));
    EXPECT_EQ(mode_of(file), 0600u);
    // The four bytes are the word written above: an existing file must not be truncated.
    EXPECT_EQ(fs::file_size(file), 4u);
}

TEST_F(PrivateFiles, MissingFileIsNoErrorAndFailuresAreTexts) {
    EXPECT_TRUE(pf::narrow_file(dir_ / "none"));
    const fs::path blocker = dir_ / "plain-file";
    // A plain file where a parent folder is needed makes the creation fail, even for root.
    std::ofstream(blocker) << "x";
    auto folder = pf::ensure_folder(blocker / "app");
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("cannot create"), std::string::npos) << folder.error();
    // ensure_file does not create missing parent folders.
    EXPECT_FALSE(pf::ensure_file(dir_ / "missing-folder" / "file"));
}

}  // namespace
