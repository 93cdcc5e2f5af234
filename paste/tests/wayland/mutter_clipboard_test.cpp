// The clipboard on GNOME's compositor, a headless mutter started by
// scripts/test: it has no data-control protocol, so wl-clipboard stands in,
// and its wl-copy fails there once it has buffered the text in /tmp.

#include "wayland/wl_clipboard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace voxlane_paste::wayland {
namespace {

int copy_buffers_holding(const std::string& text) {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        if (entry.path().filename().string().rfind("wl-copy-buffer-", 0) != 0) continue;
        std::ifstream in(entry.path() / "stdin", std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text) ++found;
    }
    return found;
}

TEST(MutterClipboard, AFailedCopyLeavesNoBufferWithTheText) {
    const char* socket = std::getenv("VOXLANE_TEST_MUTTER_DISPLAY");
    if (socket == nullptr || *socket == '\0') GTEST_SKIP() << "no mutter (scripts/test starts a headless one)";
    setenv("WAYLAND_DISPLAY", socket, 1);
    WlClipboard clipboard(std::chrono::seconds(10));
    // Whether wl-copy gets the clipboard here or not, it must leave no file.
    (void)clipboard.write_text("Hello from mutter.");
    EXPECT_EQ(copy_buffers_holding("Hello from mutter."), 0);
}

}  // namespace
}  // namespace voxlane_paste::wayland
