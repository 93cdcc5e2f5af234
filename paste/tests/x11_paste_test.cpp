#include "x11_support.hpp"

#include "linux/gtk_clipboard.hpp"
#include "linux/xtest.hpp"
#include "voxlane_paste/accessibility.hpp"
#include "voxlane_paste/platform.hpp"

#include <fmt/format.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Fontconfig, under GTK, keeps its caches until exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace paste_test;
using voxlane_paste::PasteOptions;
using voxlane_paste::paster::PasteResult;

constexpr const char* kWindowClass = "VoxlanePasteTest";

class X11Paste : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') {
            skip_reason_ = "DISPLAY is not set (scripts/test starts Xvfb)";
            return;
        }
        if (!gtk_init_check(nullptr, nullptr)) {
            skip_reason_ = fmt::format("cannot open the X display {}", name);
            return;
        }
        gdk_set_program_class(kWindowClass);  // after init, which sets its own
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        entry_ = GTK_ENTRY(gtk_entry_new());
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(entry_));
        gtk_widget_show_all(GTK_WIDGET(window_));
    }

    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        // No window manager runs on Xvfb: give the window the focus ourselves.
        ASSERT_TRUE(pump_until([] {
            GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
            return w != nullptr && gdk_window_is_viewable(w);
        })) << "the test window was never mapped";
        XSetInputFocus(xdisplay(), GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window_))), RevertToParent,
                       CurrentTime);
        gtk_widget_grab_focus(GTK_WIDGET(entry_));
        ASSERT_TRUE(pump_until([] {
            return gtk_window_has_toplevel_focus(window_) && gtk_widget_has_focus(GTK_WIDGET(entry_));
        })) << "the test entry never got the focus";
        gtk_entry_set_text(entry_, "");
    }

    static PasteResult paste(PasteOptions options, std::string text) { return run_paste(options, std::move(text)); }

    static std::string entry_text() { return gtk_entry_get_text(entry_); }

    static inline std::string skip_reason_;
    static inline GtkWindow* window_ = nullptr;
    static inline GtkEntry* entry_ = nullptr;
};

TEST_F(X11Paste, PastesIntoTheEntryAndRestoresTheOldContents) {
    const std::string binary("a\0b", 3);
    OtherClient old(Targets{{"UTF8_STRING", "old contents"},
                            {"application/x-refused", std::nullopt},
                            {"application/x-voxlane-test", binary}});
    ASSERT_TRUE(old.owns());

    auto result = paste({50ms, 2000ms, true}, "dictated text");

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_TRUE(result->restored);
    EXPECT_GE(result->ms, 2050u);
    EXPECT_EQ(entry_text(), "dictated text");
    EXPECT_TRUE(old.lost());
    EXPECT_NE(clipboard_owner(), old.window());
    EXPECT_EQ(offered_targets(), (std::vector<std::string>{"UTF8_STRING", "application/x-voxlane-test"}))
        << "a target without data is not put back";
    EXPECT_EQ(clipboard_text(), "old contents");
    EXPECT_EQ(clipboard_data("application/x-voxlane-test"), binary);
}

TEST_F(X11Paste, TheSnapshotAsksTheNewOwnerEvenBeforeItsChangeIsSeen) {
    // We own the clipboard and GTK has listed its targets once.
    ASSERT_TRUE(paste({0ms, 0ms, false}, "earlier text").has_value());
    ASSERT_FALSE(offered_targets().empty());
    // Another client copies; the paste begins before the loop sees the change.
    const std::string binary("a\0b", 3);
    OtherClient old(Targets{{"UTF8_STRING", "old contents"}, {"application/x-voxlane-test", binary}});
    ASSERT_TRUE(old.owns());

    auto result = paste({50ms, 2000ms, true}, "dictated text");

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_TRUE(result->restored);
    EXPECT_EQ(offered_targets(), (std::vector<std::string>{"UTF8_STRING", "application/x-voxlane-test"}));
    EXPECT_EQ(clipboard_data("application/x-voxlane-test"), binary);
}

TEST_F(X11Paste, AnEmptyClipboardIsEmptyAgain) {
    XSetSelectionOwner(xdisplay(), XInternAtom(xdisplay(), "CLIPBOARD", False), None, CurrentTime);
    XSync(xdisplay(), False);

    auto result = paste({50ms, 2000ms, true}, "dictated text");

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_TRUE(result->restored);
    EXPECT_EQ(entry_text(), "dictated text");
    EXPECT_EQ(clipboard_owner(), static_cast<Window>(None));
}

TEST_F(X11Paste, WithoutRestoreTheDictatedTextStaysMarkedAsSecret) {
    // The dictation shortcut's modifier is still down when the paste begins.
    const KeyCode alt = XKeysymToKeycode(xdisplay(), XK_Alt_L);
    ASSERT_NE(alt, 0);
    XTestFakeKeyEvent(xdisplay(), alt, True, CurrentTime);
    XSync(xdisplay(), False);

    const std::string dictated = "dictated text, grüße ✓";
    auto result = paste({50ms, 10000ms, false}, dictated);

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_FALSE(result->restored);
    EXPECT_LT(result->ms, 10000u) << "no restore delay is waited without a restore";
    EXPECT_TRUE(pump_until([&] { return entry_text() == dictated; })) << entry_text();
    std::array<char, 32> keys{};
    XQueryKeymap(xdisplay(), keys.data());
    EXPECT_EQ(keys[alt / 8] & (1 << (alt % 8)), 0) << "the held modifier was not released";

    EXPECT_EQ(offered_targets(),
              (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "org.nspasteboard.TransientType",
                                        "org.nspasteboard.ConcealedType", "x-kde-passwordManagerHint"}));
    EXPECT_EQ(clipboard_text(), dictated);
    EXPECT_EQ(clipboard_data("text/plain;charset=utf-8"), dictated);
    EXPECT_EQ(clipboard_data("org.nspasteboard.TransientType"), "");
    EXPECT_EQ(clipboard_data("org.nspasteboard.ConcealedType"), "");
    EXPECT_EQ(clipboard_data("x-kde-passwordManagerHint"), "secret");
}

TEST_F(X11Paste, AnotherClientTakingTheClipboardDuringTheDelayKeepsIt) {
    OtherClient old(Targets{{"UTF8_STRING", "old contents"}});
    ASSERT_TRUE(old.owns());
    std::unique_ptr<OtherClient> theirs;
    auto on_change = [](GtkEditable*, gpointer data) {
        auto& slot = *static_cast<std::unique_ptr<OtherClient>*>(data);
        if (!slot && entry_text() == "dictated text") {
            slot = std::make_unique<OtherClient>(Targets{{"UTF8_STRING", "theirs"}});
        }
    };
    const gulong handler = g_signal_connect(entry_, "changed", G_CALLBACK(+on_change), &theirs);

    auto result = paste({50ms, 2000ms, true}, "dictated text");
    g_signal_handler_disconnect(entry_, handler);

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_FALSE(result->restored);
    ASSERT_TRUE(theirs) << "the paste never reached the entry";
    EXPECT_EQ(clipboard_owner(), theirs->window());
    EXPECT_EQ(clipboard_text(), "theirs");
}

TEST_F(X11Paste, AClipboardTheServerWillNotHandOverIsAWriteError) {
    OtherClient old(Targets{{"UTF8_STRING", "old contents"}});
    ASSERT_TRUE(old.owns());
    // Inside an event handler GTK takes the clipboard at the event's time; the
    // server ignores a time in its future, so the clipboard cannot be taken.
    std::optional<PasteResult> result;
    auto on_property = [](GtkWidget*, GdkEventProperty*, gpointer data) -> gboolean {
        auto* slot = static_cast<std::optional<PasteResult>*>(data);
        auto paster = voxlane_paste::platform_paster_with({0ms, 0ms, false});
        if (!paster) {
            *slot = tl::unexpected(paster.error());
            return TRUE;
        }
        (*paster)->paste("dictated text", [slot](PasteResult r) { *slot = std::move(r); });
        return TRUE;
    };
    const gulong handler = g_signal_connect(window_, "property-notify-event", G_CALLBACK(+on_property), &result);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkEvent* event = gdk_event_new(GDK_PROPERTY_NOTIFY);
    event->property.window = GDK_WINDOW(g_object_ref(window));
    event->property.atom = gdk_atom_intern("VOXLANE_TEST", FALSE);
    event->property.time = gdk_x11_get_server_time(window) + 3'600'000;
    event->property.state = GDK_PROPERTY_NEW_VALUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    g_signal_handler_disconnect(window_, handler);

    ASSERT_TRUE(pump_until([&] { return result.has_value(); })) << "the paste never finished";
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), voxlane_paste::error::PasteError::clipboard("the pasteboard refused the items"))
        << to_string(result->error());
    EXPECT_EQ(clipboard_owner(), old.window());
    EXPECT_EQ(entry_text(), "") << "no key stroke after a failed write";
}

// Many targets of the given size, named application/x-voxlane-<n>.
Targets many_targets(std::size_t count, std::size_t size) {
    Targets targets;
    for (std::size_t i = 0; i < count; ++i) {
        targets.emplace_back(fmt::format("application/x-voxlane-{}", i), std::string(size, static_cast<char>('a' + i % 26)));
    }
    return targets;
}

TEST_F(X11Paste, TheSnapshotKeepsWithinItsBounds) {
    using voxlane_paste::x11::GtkClipboardAccess;
    using voxlane_paste::x11::SnapshotLimits;
    struct Case {
        const char* name;
        Targets targets;
        Answers answers;
        SnapshotLimits limits;
        bool whole;
    };
    const Case cases[] = {
        {"targets at the bound", many_targets(8, 10), Answers::All, {1 << 20, 8, 5000ms}, true},
        {"one target too many", many_targets(9, 10), Answers::All, {1 << 20, 8, 5000ms}, false},
        {"bytes at the bound", many_targets(4, 256 << 10), Answers::All, {1 << 20, 64, 5000ms}, true},
        {"one byte too many", many_targets(4, 256 << 10), Answers::All, {(1 << 20) - 1, 64, 5000ms}, false},
        {"data never comes", many_targets(2, 10), Answers::TargetsOnly, {1 << 20, 64, 300ms}, false},
        {"the owner never answers", many_targets(2, 10), Answers::Nothing, {1 << 20, 64, 300ms}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OtherClient owner(c.targets, c.answers);
        ASSERT_TRUE(owner.owns());
        GtkClipboardAccess access(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD, c.limits);
        const auto began = std::chrono::steady_clock::now();
        auto snapshot = access.snapshot();
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_EQ(snapshot->has_value(), c.whole);
        if (c.whole) {
            EXPECT_EQ((*snapshot)->size(), c.targets.size());
        }
        EXPECT_LT(took, c.limits.time + 500ms) << "the snapshot outlasted its time";
    }
}

TEST_F(X11Paste, OnlyTheFirstImageFormatIsKept) {
    OtherClient owner(Targets{{"image/png", "png data"},
                              {"UTF8_STRING", "a picture"},
                              {"image/jpeg", "jpeg data"},
                              {"image/bmp", "bmp data"}});
    ASSERT_TRUE(owner.owns());

    auto result = paste({50ms, 2000ms, true}, "dictated text");

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_TRUE(result->restored);
    EXPECT_EQ(entry_text(), "dictated text");
    EXPECT_EQ(offered_targets(), (std::vector<std::string>{"image/png", "UTF8_STRING"}));
    EXPECT_EQ(clipboard_data("image/png"), "png data");
}

// An owner past a bound: the paste goes through, leaves the text on the
// clipboard (never an empty one) and reports that nothing was restored.
TEST_F(X11Paste, AClipboardPastItsBoundsIsNotRestored) {
    struct Case {
        const char* name;
        Targets targets;
        Answers answers;
    };
    const Case cases[] = {
        {"a hundred targets", many_targets(100, 16), Answers::All},
        {"72 MiB of data", many_targets(9, 8 << 20), Answers::All},
        {"an owner that never converts", Targets{{"UTF8_STRING", "old contents"}}, Answers::TargetsOnly},
        {"an owner that never answers", Targets{{"UTF8_STRING", "old contents"}}, Answers::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gtk_entry_set_text(entry_, "");
        OtherClient old(c.targets, c.answers);
        ASSERT_TRUE(old.owns());

        auto result = paste({50ms, 500ms, true}, "dictated text");

        ASSERT_TRUE(result.has_value()) << to_string(result.error());
        EXPECT_FALSE(result->restored);
        EXPECT_LT(result->ms, 5000u);
        EXPECT_TRUE(pump_until([] { return entry_text() == "dictated text"; }, 5s)) << entry_text();
        EXPECT_NE(clipboard_owner(), old.window());
        EXPECT_EQ(clipboard_text(), "dictated text");
    }
}


TEST_F(X11Paste, FrontmostNameIsTheActiveWindowsClassNeverItsTitle) {
    struct Case {
        const char* name;
        bool active;               // named as the active window
        const char* window_class;  // nullptr: the window has no class
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"active window with a class", true, "VoxlaneOtherApp", "VoxlaneOtherApp"},
        {"active window with a title only", true, nullptr, std::nullopt},
        {"no active window: the focused toplevel", false, nullptr, kWindowClass},
        // WM_CLASS is Latin-1: "Grüße" arrives as UTF-8.
        {"Latin-1 class", true, "Gr\xfc\xdf" "e", "Gr\u00fc\u00df" "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Window other = XCreateSimpleWindow(xdisplay(), DefaultRootWindow(xdisplay()), 0, 0, 1, 1, 0, 0, 0);
        XStoreName(xdisplay(), other, "A window title");
        if (c.window_class != nullptr) {
            XClassHint hint{const_cast<char*>("voxlane-other"), const_cast<char*>(c.window_class)};
            XSetClassHint(xdisplay(), other, &hint);
        }
        {
            ActiveWindow active(c.active ? other : None);
            EXPECT_EQ(voxlane_paste::frontmost_app_name(), c.expected);
        }
        XDestroyWindow(xdisplay(), other);
    }
}

TEST_F(X11Paste, DisplayWithXTestIsTrusted) {
    EXPECT_TRUE(voxlane_paste::accessibility::accessibility_trusted());
    EXPECT_TRUE(voxlane_paste::accessibility::request_accessibility());
}

}  // namespace
