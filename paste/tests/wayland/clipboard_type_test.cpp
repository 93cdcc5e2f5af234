/*
 * Runs type_to_keep over lists of offered types and compares the one it picks, with nullopt for an
 * empty list.
 */
#include "wayland/wl_clipboard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace voxlane_paste::wayland {
namespace {

TEST(WlClipboardType, PlainTextIsKeptFirstThenAnyTextThenTheFirstType) {
    struct Case {
        const char* what;
        std::vector<std::string> offered;
        std::optional<std::string> kept;
    };
    // Only the image row expects the first type offered. In the other filled rows it stands
    // further back, such as text/plain behind TEXT and STRING, so simply taking the first would
    // fail them.
    const Case cases[] = {
        {"a browser's rich text", {"text/html", "text/plain;charset=utf-8", "text/plain", "UTF8_STRING"},
         "text/plain;charset=utf-8"},
        {"plain text without a charset", {"TEXT", "STRING", "text/plain"}, "text/plain"},
        {"an X11 client through XWayland", {"TARGETS", "UTF8_STRING", "STRING"}, "UTF8_STRING"},
        {"other text", {"application/x-thing", "text/uri-list"}, "text/uri-list"},
        {"an image", {"image/png", "image/bmp"}, "image/png"},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(type_to_keep(c.offered), c.kept);
    }
}

}  // namespace
}  // namespace voxlane_paste::wayland
