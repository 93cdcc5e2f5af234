/*
 * Checks what happens where no display can be had: no paster and no trust without one, and which
 * failed opens are tried again. The Latin-1 to UTF-8 conversion is tested here too. A scripted
 * opener stands in for the real one in the retry test, so that test needs no X server.
 */
#include "linux/latin1.hpp"
#include "linux/xtest.hpp"
#include "voxlane_paste/accessibility.hpp"
#include "voxlane_paste/platform.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Runs in a child process, so the test's own environment and GTK stay as they are.
TEST(NoDisplay, NoPasterAndNoTrust) {
    // Each wrong answer sets its own bit of the exit code, so a failure shows which ones: 6, for
    // example, means both trust calls said yes.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            const bool gtk_up = gtk_init_check(nullptr, nullptr);
            auto paster = voxlane_paste::platform_paster_with({});
            int code = 0;
            if (paster || !paster.error().is_unsupported()) code |= 1;
            if (voxlane_paste::accessibility::accessibility_trusted()) code |= 2;
            if (voxlane_paste::accessibility::request_accessibility()) code |= 4;
            if (voxlane_paste::frontmost_app_name()) code |= 8;
            if (gtk_up) code |= 16;
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NoDisplay, UnavailableDisplayHasNoXTest) {
    EXPECT_FALSE(voxlane_paste::x11::xtest_available(":4242"));
}

TEST(Latin1, EveryByteBecomesItsCodePoint) {
    using voxlane_paste::x11::latin1_to_utf8;
    EXPECT_EQ(latin1_to_utf8(""), "");
    EXPECT_EQ(latin1_to_utf8("Firefox"), "Firefox");
    // The literal is split before the e, which would otherwise be read as a further digit of \xdf.
    EXPECT_EQ(latin1_to_utf8("Gr\xfc\xdf" "e"), "Gr\u00fc\u00df" "e");
    EXPECT_EQ(latin1_to_utf8("\x80\xa0\xff"), "\u0080\u00a0\u00ff");
}

// A server that refuses or resets a connection for a moment is tried again;
// one that is not there is not.
TEST(NoDisplay, MomentaryRefusalsAreTriedAgain) {
    struct Case {
        const char* name;
        std::vector<int> failures;  // errno of each failed open before one succeeds
        bool opened;
        int calls;
    };
    // The last case lists six failures but expects five calls: the fifth failed open is the last
    // try.
    const Case cases[] = {
        {"listen queue full", {EAGAIN, EAGAIN}, true, 3},
        {"connection reset", {ECONNRESET, ECONNRESET}, true, 3},
        {"mixed", {ECONNRESET, EAGAIN, ECONNRESET}, true, 4},
        {"no server", {ENOENT}, false, 1},
        {"refused", {ECONNREFUSED}, false, 1},
        {"reset every time", {ECONNRESET, ECONNRESET, ECONNRESET, ECONNRESET, ECONNRESET, ECONNRESET}, false, 5},
    };
    int server = 0;
    // This test only compares it with nullptr, so the address of any object will do.
    auto* display = reinterpret_cast<Display*>(&server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        Display* opened = voxlane_paste::x11::open_with_retry([&]() -> Display* {
            const auto at = static_cast<std::size_t>(calls++);
            if (at < c.failures.size()) {
                // Both kinds of failure return nullptr, so errno alone tells a momentary one from
                // a lasting one.
                errno = c.failures[at];
                return nullptr;
            }
            return display;
        });
        EXPECT_EQ(opened != nullptr, c.opened);
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
