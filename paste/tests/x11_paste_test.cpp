// GoogleTest first: X11 defines None and Bool as macros.
#include <gtest/gtest.h>

#include "linux/gtk_clipboard.hpp"
#include "pump_until.hpp"
#include "linux/xtest.hpp"
#include "voxlane_paste/accessibility.hpp"
#include "voxlane_paste/platform.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Fontconfig, under GTK, keeps its caches until exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace std::chrono_literals;
using voxlane_paste::PasteOptions;
using voxlane_paste::paster::PasteResult;

constexpr const char* kWindowClass = "VoxlanePasteTest";

using voxlane_paste::testing::pump_until;

// Another application: its own X connection owns the clipboard and serves
// the given (target, data) pairs from a thread of its own.
// Each target with its data; a target without data is offered but refused.
using Targets = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What the other application answers: everything, its target list only
// (it never converts any data), or nothing at all.
enum class Answers { All, TargetsOnly, Nothing };

class OtherClient {
public:
    explicit OtherClient(Targets targets, Answers answers = Answers::All)
        : targets_(std::move(targets)), answers_(answers) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        targets_atom_ = XInternAtom(display_, "TARGETS", False);
        for (const auto& target : targets_) atoms_.push_back(XInternAtom(display_, target.first.c_str(), False));
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        owns_ = XGetSelectionOwner(display_, clipboard_) == window_;
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }

    ~OtherClient() {
        if (display_ == nullptr) return;
        stop_ = true;
        thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    bool owns() const { return owns_; }
    bool lost() const { return lost_; }
    Window window() const { return window_; }

private:
    void serve() {
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionClear) lost_ = true;
                if (event.type == SelectionRequest) answer(event.xselectionrequest);
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 20);
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        if (answers_ == Answers::Nothing) return;
        if (answers_ == Answers::TargetsOnly && request.target != targets_atom_) return;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const Atom property = request.property == None ? request.target : request.property;
        if (request.target == targets_atom_) {
            std::vector<Atom> list{targets_atom_};
            list.insert(list.end(), atoms_.begin(), atoms_.end());
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.property = property;
        }
        for (std::size_t i = 0; i < atoms_.size(); ++i) {
            if (request.target != atoms_[i] || !targets_[i].second) continue;
            const std::string& data = *targets_[i].second;
            XChangeProperty(display_, request.requestor, property, atoms_[i], 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
            reply.property = property;
        }
        XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

    Targets targets_;
    Answers answers_;
    Display* display_ = nullptr;
    Window window_ = None;
    Atom clipboard_ = None;
    Atom targets_atom_ = None;
    std::vector<Atom> atoms_;
    bool owns_ = false;
    std::atomic<bool> lost_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

std::optional<std::string> clipboard_text() {
    gchar* text = gtk_clipboard_wait_for_text(clipboard());
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    g_free(text);
    return copy;
}

// The data of one target, nullopt when it is not offered.
std::optional<std::string> clipboard_data(const char* target) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard(), gdk_atom_intern(target, FALSE));
    if (data == nullptr) return std::nullopt;
    std::optional<std::string> bytes;
    if (gtk_selection_data_get_length(data) >= 0) {
        bytes.emplace(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                      static_cast<std::size_t>(gtk_selection_data_get_length(data)));
    }
    gtk_selection_data_free(data);
    return bytes;
}

// The targets the clipboard offers, in order, without the bookkeeping ones.
std::vector<std::string> offered_targets() {
    GdkAtom* atoms = nullptr;
    gint count = 0;
    std::vector<std::string> names;
    if (!gtk_clipboard_wait_for_targets(clipboard(), &atoms, &count)) return names;
    for (gint i = 0; i < count; ++i) {
        gchar* name = gdk_atom_name(atoms[i]);
        if (!voxlane_paste::x11::is_bookkeeping_target(name)) names.emplace_back(name);
        g_free(name);
    }
    g_free(atoms);
    return names;
}

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

Window clipboard_owner() { return XGetSelectionOwner(xdisplay(), XInternAtom(xdisplay(), "CLIPBOARD", False)); }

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

    static PasteResult paste(PasteOptions options, std::string text) {
        auto paster = voxlane_paste::platform_paster_with(options);
        if (!paster) return tl::unexpected(paster.error());
        auto result = std::make_shared<std::optional<PasteResult>>();
        (*paster)->paste(std::move(text), [result](PasteResult r) { *result = std::move(r); });
        paster->reset();  // as the application does; the paste carries on
        EXPECT_TRUE(pump_until([&] { return result->has_value(); })) << "the paste never finished";
        if (!result->has_value()) return tl::unexpected(voxlane_paste::error::PasteError::clipboard("timed out"));
        return **result;
    }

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
        GtkClipboardAccess access(gdk_display_get_default(), c.limits);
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

// A window manager names the active window on the root window; Xvfb runs
// none, so the test plays its part for the length of one case.
class ActiveWindow {
public:
    explicit ActiveWindow(Window window) : property_(XInternAtom(xdisplay(), "_NET_ACTIVE_WINDOW", False)) {
        if (window == None) return;
        XChangeProperty(xdisplay(), DefaultRootWindow(xdisplay()), property_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(xdisplay(), False);
    }
    ~ActiveWindow() {
        XDeleteProperty(xdisplay(), DefaultRootWindow(xdisplay()), property_);
        XSync(xdisplay(), False);
    }

private:
    Atom property_;
};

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
