/*
 * Builds a scratch folder with one subfolder per row, each holding a `stdin` file, runs
 * remove_copy_buffers once over all of them and checks which are left. A subfolder may go only
 * when its name, owner and content all match; each row that stays breaks exactly one of these.
 */
#include "wayland/wl_clipboard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace voxlane_paste::wayland {
namespace {

namespace fs = std::filesystem;

TEST(CopyBuffers, OnlyOurOwnBuffersHoldingTheTextAreRemoved) {
    struct Case {
        const char* what;
        const char* name;
        const char* content;
        bool another_owner;
        bool removed;
    };
    // "dictated TEXT" has the same 13 bytes in length as the text looked for, so comparing sizes
    // alone would wrongly remove it.
    const Case cases[] = {
        {"ours, with the text", "wl-copy-buffer-aaaaaa", "dictated text", false, true},
        {"ours, with other text", "wl-copy-buffer-bbbbbb", "dictated text, longer", false, false},
        {"ours, same length", "wl-copy-buffer-cccccc", "dictated TEXT", false, false},
        {"another folder", "something-else", "dictated text", false, false},
        {"another user's", "wl-copy-buffer-dddddd", "dictated text", true, false},
    };
    char folder_template[] = "/tmp/voxlane-buffers-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const fs::path folder(folder_template);
    for (const auto& c : cases) {
        fs::create_directory(folder / c.name);
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the sweep reads it.
        std::ofstream(folder / c.name / "stdin", std::ios::binary) << c.content;
        if (c.another_owner && ::chown((folder / c.name).c_str(), 65534, 65534) != 0) {
            GTEST_SKIP() << "cannot give a folder to another user here";
        }
    }
    remove_copy_buffers(folder, "dictated text");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed);
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace voxlane_paste::wayland
