/*
 * Checks where the app's folders land and how a private one is made. The path tests feed a fake
 * environment to the path functions and compare text, so the real environment plays no part. The
 * PrivateFolder tests work on disk instead, in a fresh temporary directory that is removed after
 * each test.
 */
#include "desktop/linux/xdg_folders.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace desktop::xdg {
namespace {

namespace fs = std::filesystem;

Environment fake(std::map<std::string, std::string> values) {
    // The lambda holds its own copy of the map, since it is called after fake has returned. A
    // missing name gives nullopt while a name set to "" gives an empty string, which lets the
    // tests tell unset from empty.
    return [values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(XdgFolders, FollowTheBaseDirectoryVariablesWithHomeFallbacks) {
    const auto set = fake({{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"},
                           {"XDG_STATE_HOME", "/s"}, {"XDG_RUNTIME_DIR", "/run/user/7"}});
    EXPECT_EQ(config_folder_path(set), "/c/com.velkorin.voxlane");
    EXPECT_EQ(data_folder_path(set), "/d/com.velkorin.voxlane");
    EXPECT_EQ(state_folder_path(set), "/s/com.velkorin.voxlane");
    EXPECT_EQ(runtime_folder_path(set), "/run/user/7/com.velkorin.voxlane");

    // Unset, empty or relative values fall back.
    const auto unset = fake({{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "rel/data"},
                             {"XDG_RUNTIME_DIR", "run"}});
    EXPECT_EQ(config_folder_path(unset), "/home/a/.config/com.velkorin.voxlane");
    EXPECT_EQ(data_folder_path(unset), "/home/a/.local/share/com.velkorin.voxlane");
    // XDG_STATE_HOME is the one variable left out entirely here; the others are empty or relative.
    EXPECT_EQ(state_folder_path(unset), "/home/a/.local/state/com.velkorin.voxlane");
    EXPECT_EQ(runtime_folder_path(unset), "/home/a/.cache/com.velkorin.voxlane/runtime");
}

// Without a runtime folder from the session, the fallback lies in the user's
// own home, never under a name another user could take first in /tmp.
TEST(XdgFolders, RuntimeFallbackIsPrivateToTheUser) {
    struct Case {
        std::map<std::string, std::string> env;
        fs::path expected;
    };
    // The cache folder follows the same rule as the others: "/cache/a" is used, while the relative
    // "cache" falls back to .cache under HOME.
    const Case cases[] = {
        {{{"HOME", "/home/a"}}, "/home/a/.cache/com.velkorin.voxlane/runtime"},
        {{{"HOME", "/home/a"}, {"XDG_RUNTIME_DIR", ""}}, "/home/a/.cache/com.velkorin.voxlane/runtime"},
        {{{"HOME", "/home/a"}, {"XDG_CACHE_HOME", "/cache/a"}}, "/cache/a/com.velkorin.voxlane/runtime"},
        {{{"HOME", "/home/a"}, {"XDG_CACHE_HOME", "cache"}}, "/home/a/.cache/com.velkorin.voxlane/runtime"},
    };
    for (const Case& c : cases) {
        const fs::path path = runtime_folder_path(fake(c.env));
        EXPECT_EQ(path, c.expected);
        // rfind with position 0 matches only at the start, so a result of 0 would mean the path
        // begins with /tmp.
        EXPECT_NE(path.string().rfind("/tmp", 0), 0u) << path;
    }
}

class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and root_
        // is set only afterwards.
        char pattern[] = "/tmp/desktop-xdg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(PrivateFolder, IsCreatedWithParentsAndMode0700AndTightenedWhenOpen) {
    const fs::path folder = root_ / "a" / "b" / "com.velkorin.voxlane";
    ASSERT_TRUE(ensure_private_folder(folder));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Opens the existing folder to 0755, so the second call has to bring it back to 0700 rather
    // than merely accept it.
    chmod(folder.c_str(), 0755);
    ASSERT_TRUE(ensure_private_folder(folder));
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(PrivateFolder, RefusesALinkAFileAndAFolderOfAnotherUser) {
    fs::create_directories(root_ / "elsewhere");
    // The link points to a real directory, so a check that followed links would wrongly accept it.
    fs::create_symlink(root_ / "elsewhere", root_ / "link");
    EXPECT_FALSE(ensure_private_folder(root_ / "link"));
    std::ofstream(root_ / "file") << "x";
    EXPECT_FALSE(ensure_private_folder(root_ / "file"));
    // Giving a folder to another user needs root, so under an ordinary account this part does not
    // run and the test covers only the link and the file.
    if (geteuid() == 0) {
        fs::create_directories(root_ / "theirs");
        ASSERT_EQ(chown((root_ / "theirs").c_str(), 4242, 4242), 0);
        const auto refused = ensure_private_folder(root_ / "theirs");
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("another user"), std::string::npos);
    }
}

}  // namespace
}  // namespace desktop::xdg
