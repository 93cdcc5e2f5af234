/*
 * Drives the real paster against an X server: a GTK entry in this process receives the text while
 * other X clients own, take or copy the clipboard. The fixture opens one window for the whole
 * suite and gives it the focus before each test. A typical test makes another client the owner,
 * runs a paste to its result, then reads back the entry, the owner and the offered targets. Others
 * put bounds on the snapshot of the old contents, hand the clipboard to a manager or ask for the
 * active window's class. Without a usable display every test is skipped.
 */
#include "x11_support.hpp"

#include "linux/gtk_clipboard.hpp"
#include "linux/xtest.hpp"
#include "voxlane_paste/accessibility.hpp"
#include "voxlane_paste/platform.hpp"

#include <fmt/format.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cstring>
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

// Set as the program's class before the window is made, so the window carries it as WM_CLASS. The
// frontmost-name test expects it back when no window is named as active.
constexpr const char* kWindowClass = "VoxlanePasteTest";

class X11Paste : public ::testing::Test {
protected:
    // A missing display is recorded here as a reason and not reported as a failure; SetUp then
    // skips each test before it touches the window, which is still null in that case.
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
        // The server answers XSetInputFocus with a BadMatch error if the window is not viewable
        // yet, hence the wait above.
        XSetInputFocus(xdisplay(), GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window_))), RevertToParent,
                       CurrentTime);
        gtk_widget_grab_focus(GTK_WIDGET(entry_));
        // Focus changes come back as events, so the loop has to run before GTK knows of them. A
        // key stroke sent earlier could miss the entry.
        ASSERT_TRUE(pump_until([] {
            return gtk_window_has_toplevel_focus(window_) && gtk_widget_has_focus(GTK_WIDGET(entry_));
        })) << "the test entry never got the focus";
        // The entry is shared by the suite and may still hold the text of the test before.
        gtk_entry_set_text(entry_, "");
    }

    static PasteResult paste(PasteOptions options, std::string text) { return run_paste(options, std::move(text)); }

    static std::string entry_text() { return gtk_entry_get_text(entry_); }

    // Empty means the display opened and window_ and entry_ are set.
    static inline std::string skip_reason_;
    static inline GtkWindow* window_ = nullptr;
    static inline GtkEntry* entry_ = nullptr;
};

TEST_F(X11Paste, PastesIntoTheEntryAndRestoresTheOldContents) {
    // The explicit length keeps the NUL and the b; built from the bare literal the string would
    // end after "a". It shows that restored data is not handled as a C string.
    const std::string binary("a\0b", 3);
    OtherClient old(Targets{{"UTF8_STRING", "old contents"},
                            {"application/x-refused", std::nullopt},
                            {"application/x-voxlane-test", binary}});
    ASSERT_TRUE(old.owns());

    auto result = paste({50ms, 2000ms, true}, "dictated text");

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_TRUE(result->restored);
    // Both delays are part of the time: 50 ms + 2000 ms = 2050 ms.
    EXPECT_GE(result->ms, 2050u);
    EXPECT_EQ(entry_text(), "dictated text");
    EXPECT_TRUE(old.lost());
    // A restore does not give the selection back to the old client. Our process now owns it and
    // serves the copied data.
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
    // Do not pump the loop between here and the paste: GTK would then learn of the new owner
    // first, and the case would no longer be tested.
    OtherClient old(Targets{{"UTF8_STRING", "old contents"}, {"application/x-voxlane-test", binary}});
    ASSERT_TRUE(old.owns());

    auto result = paste({50ms, 2000ms, true}, "dictated text");

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_TRUE(result->restored);
    // A target list left over from our own earlier text would not name application/x-voxlane-test,
    // so this tells which owner the snapshot asked.
    EXPECT_EQ(offered_targets(), (std::vector<std::string>{"UTF8_STRING", "application/x-voxlane-test"}));
    EXPECT_EQ(clipboard_data("application/x-voxlane-test"), binary);
}

TEST_F(X11Paste, AnEmptyClipboardIsEmptyAgain) {
    XSetSelectionOwner(xdisplay(), XInternAtom(xdisplay(), "CLIPBOARD", False), None, CurrentTime);
    // XSync returns once the server has handled the request, so the clipboard has no owner by the
    // time the paste begins.
    XSync(xdisplay(), False);

    auto result = paste({50ms, 2000ms, true}, "dictated text");

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_TRUE(result->restored);
    EXPECT_EQ(entry_text(), "dictated text");
    // Emptiness is restored as having no owner at all, not as an owner that offers nothing.
    EXPECT_EQ(clipboard_owner(), static_cast<Window>(None));
}

TEST_F(X11Paste, WithoutRestoreTheDictatedTextStaysMarkedAsSecret) {
    // The dictation shortcut's modifier is still down when the paste begins.
    const KeyCode alt = XKeysymToKeycode(xdisplay(), XK_Alt_L);
    // XKeysymToKeycode returns 0 for a keysym that no key produces.
    ASSERT_NE(alt, 0);
    // No release is sent by the test itself. The paste has to lift the key, which the keymap check
    // further down confirms.
    XTestFakeKeyEvent(xdisplay(), alt, True, CurrentTime);
    XSync(xdisplay(), False);

    const std::string dictated = "dictated text, grüße ✓";
    auto result = paste({50ms, 10000ms, false}, dictated);

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_FALSE(result->restored);
    EXPECT_LT(result->ms, 10000u) << "no restore delay is waited without a restore";
    // With no restore delay the result can arrive before the entry has handled the stroke, so the
    // text is waited for.
    EXPECT_TRUE(pump_until([&] { return entry_text() == dictated; })) << entry_text();
    // The keymap holds one bit for each of 256 key codes. Code 64, for example, is bit 0 of byte
    // 8.
    std::array<char, 32> keys{};
    XQueryKeymap(xdisplay(), keys.data());
    EXPECT_EQ(keys[alt / 8] & (1 << (alt % 8)), 0) << "the held modifier was not released";

    // The comparison includes the order: the text forms come first, the marker targets after them.
    EXPECT_EQ(offered_targets(),
              (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT",
                                        "org.nspasteboard.TransientType", "org.nspasteboard.ConcealedType",
                                        "x-kde-passwordManagerHint"}));
    EXPECT_EQ(clipboard_text(), dictated);
    EXPECT_EQ(clipboard_data("text/plain;charset=utf-8"), dictated);
    // These two markers speak by being offered and carry no bytes; only the last one has a value.
    EXPECT_EQ(clipboard_data("org.nspasteboard.TransientType"), "");
    EXPECT_EQ(clipboard_data("org.nspasteboard.ConcealedType"), "");
    EXPECT_EQ(clipboard_data("x-kde-passwordManagerHint"), "secret");
}

// Clients from before UTF8_STRING ask for STRING (Latin-1) or TEXT (the
// owner's choice of encoding, named by the answer's type).
TEST_F(X11Paste, OlderClientsReadTheTextAsStringAndText) {
    struct Case {
        const char* name;
        std::string dictated;
        std::string latin1;      // what STRING holds
        const char* text_type;   // the type TEXT answers with
    };
    // Each character that Latin-1 lacks becomes one question mark, so "ok ✓ Ж" reads "ok ? ?". The
    // literal is split before the last "e" because a hex escape takes in every hex digit that
    // follows, and "\xdfe" would be a single escape.
    const Case cases[] = {
        {"Latin-1 text", "dictated text, grüße", "dictated text, gr\xfc\xdf" "e", "STRING"},
        {"beyond Latin-1", "ok ✓ Ж", "ok ? ?", "COMPOUND_TEXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(paste({0ms, 0ms, false}, c.dictated).has_value());

        // xclip reads as a separate client, and its bytes are compared undecoded: ü must arrive as
        // the single byte fc.
        const auto string = run_client({"xclip", "-o", "-selection", "clipboard", "-t", "STRING"});
        ASSERT_TRUE(string.has_value()) << "xclip could not read STRING (scripts/setup installs xclip)";
        EXPECT_EQ(*string, c.latin1);

        GtkSelectionData* text = gtk_clipboard_wait_for_contents(clipboard(), gdk_atom_intern("TEXT", FALSE));
        ASSERT_NE(text, nullptr);
        gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(text));
        EXPECT_STREQ(type, c.text_type);
        // The property only points at the selection's data, so text must not be freed before the
        // decoding is done. Its encoding has to be an X atom, hence the conversion from GDK's. Its
        // last field counts items, which equals GTK's length in bytes because both text types use
        // 8-bit items.
        XTextProperty property{const_cast<guchar*>(gtk_selection_data_get_data(text)),
                               gdk_x11_atom_to_xatom(gtk_selection_data_get_data_type(text)),
                               gtk_selection_data_get_format(text),
                               static_cast<unsigned long>(gtk_selection_data_get_length(text))};
        char** list = nullptr;
        int count = 0;
        // A positive result would count characters that could not be converted, so Success also
        // means that none was lost.
        ASSERT_EQ(Xutf8TextPropertyToTextList(xdisplay(), &property, &list, &count), Success);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(std::string(list[0]), c.dictated) << "TEXT decodes to the dictated text";
        XFreeStringList(list);
        g_free(type);
        gtk_selection_data_free(text);
    }
}

TEST_F(X11Paste, AnotherClientTakingTheClipboardDuringTheDelayKeepsIt) {
    OtherClient old(Targets{{"UTF8_STRING", "old contents"}});
    ASSERT_TRUE(old.owns());
    std::unique_ptr<OtherClient> theirs;
    // Takes the clipboard at the moment the dictated text shows up in the entry, which falls after
    // the key stroke and within the 2 s before the restore. The entry can change more than once,
    // so the slot check keeps a second client from being made.
    auto on_change = [](GtkEditable*, gpointer data) {
        auto& slot = *static_cast<std::unique_ptr<OtherClient>*>(data);
        if (!slot && entry_text() == "dictated text") {
            slot = std::make_unique<OtherClient>(Targets{{"UTF8_STRING", "theirs"}});
        }
    };
    // The plus turns the lambda, which captures nothing, into a plain function pointer that
    // G_CALLBACK can cast. The state therefore travels through the data pointer.
    const gulong handler = g_signal_connect(entry_, "changed", G_CALLBACK(+on_change), &theirs);

    auto result = paste({50ms, 2000ms, true}, "dictated text");
    // The entry outlives this test and the handler points at a local variable, so it has to go
    // before the test returns.
    g_signal_handler_disconnect(entry_, handler);

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    // A restore was asked for, but it would have overwritten what the other client had just
    // copied.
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
    // The paste has to start inside this handler, while GTK still takes its current time from the
    // event being dispatched.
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
    // gdk_event_free drops a reference to the window, so the event needs one of its own.
    event->property.window = GDK_WINDOW(g_object_ref(window));
    event->property.atom = gdk_atom_intern("VOXLANE_TEST", FALSE);
    // The time is in milliseconds: 3,600,000 puts the event an hour ahead of the server's clock.
    event->property.time = gdk_x11_get_server_time(window) + 3'600'000;
    event->property.state = GDK_PROPERTY_NEW_VALUE;
    // Dispatches the event directly, without a trip through the server, so the handler sees the
    // made-up time unchanged.
    gtk_main_do_event(event);
    gdk_event_free(event);
    g_signal_handler_disconnect(window_, handler);

    // The result may come after the handler has returned, so the loop runs until the slot is
    // filled.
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
        // The fill letter follows the index and starts over after z: target 1 holds b's, and so
        // does target 27, as 27 % 26 = 1.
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
    // The limits read bytes, targets, time. Four targets of 256 KiB make exactly 1 << 20 bytes,
    // which must still pass, while a limit one byte lower must reject the same data. The silent
    // owners get only 300 ms, so their rows finish quickly.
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
        // Two levels: the outer value says the snapshot ended without an error, which holds even
        // past a bound; the inner one is there only if everything was copied.
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_EQ(snapshot->has_value(), c.whole);
        if (c.whole) {
            EXPECT_EQ((*snapshot)->size(), c.targets.size());
        }
        // The extra 500 ms allow for a busy machine. An owner that stays silent under a 300 ms
        // limit must be given up within 800 ms.
        EXPECT_LT(took, c.limits.time + 500ms) << "the snapshot outlasted its time";
    }
}

// First means first in the owner's own order. PNG is listed before JPEG and BMP, so those two are
// dropped, while the text between them stays.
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
    // The first row has many targets but only 1600 bytes, the second has nine targets of 8 MiB
    // each, so count and size are tried separately. The last two rows hold little data, but their
    // owner does not deliver it.
    const Case cases[] = {
        {"a hundred targets", many_targets(100, 16), Answers::All},
        {"72 MiB of data", many_targets(9, 8 << 20), Answers::All},
        {"an owner that never converts", Targets{{"UTF8_STRING", "old contents"}}, Answers::TargetsOnly},
        {"an owner that never answers", Targets{{"UTF8_STRING", "old contents"}}, Answers::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, not for each case. Text left by the case before
        // would satisfy the wait below too early.
        gtk_entry_set_text(entry_, "");
        OtherClient old(c.targets, c.answers);
        ASSERT_TRUE(old.owns());

        auto result = paste({50ms, 500ms, true}, "dictated text");

        ASSERT_TRUE(result.has_value()) << to_string(result.error());
        EXPECT_FALSE(result->restored);
        // Holds for the silent owners too: the wait for their data must end by itself and not hold
        // up the paste for long.
        EXPECT_LT(result->ms, 5000u);
        EXPECT_TRUE(pump_until([] { return entry_text() == "dictated text"; }, 5s)) << entry_text();
        EXPECT_NE(clipboard_owner(), old.window());
        EXPECT_EQ(clipboard_text(), "dictated text");
    }
}

// A clipboard manager as desktops run one: it owns CLIPBOARD_MANAGER and,
// asked to SAVE_TARGETS, copies every target of the clipboard, so the data
// outlives the program that owned it.
class ClipboardManager {
public:
    // The serve loop goes on until owner_ is stopping, so run has to carry it alongside the test's
    // own thread. Without a display nothing is served, and the test finds out through owns().
    ClipboardManager() : owner_("CLIPBOARD_MANAGER") {
        if (owner_.display() != nullptr) owner_.run([this] { serve(); });
    }

    bool owns() const { return owner_.owns(); }
    bool saved() const { return saved_; }
    // What it copied, once saved() holds.
    const Targets& copied() const { return copied_; }

private:
    // The clipboard's data for one target, asked as any client asks.
    std::optional<std::string> convert(Atom target) {
        Display* display = owner_.display();
        const Atom property = owner_.atom("VOXLANE_TEST_COPY");
        XConvertSelection(display, owner_.atom("CLIPBOARD"), target, property, owner_.window(), CurrentTime);
        XEvent event;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            // In a do-while loop continue jumps to the condition, so the deadline and the stop
            // request are still checked after a timeout or an unrelated event.
            if (!owner_.next(event, 100ms)) continue;
            if (event.type != SelectionNotify) continue;
            if (event.xselection.property == None) return std::nullopt;
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // The length is counted in 32-bit units, so 1 << 20 reads up to 4 MiB. True has the
            // server delete the property once it has been read to its end, which leaves the name
            // free for the next conversion.
            XGetWindowProperty(display, owner_.window(), property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &count, &after, &data);
            std::string bytes;
            if (data != nullptr) {
                // Xlib hands 32-bit items over as longs.
                const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
                bytes.assign(reinterpret_cast<const char*>(data), count * unit);
                XFree(data);
            }
            return bytes;
        } while (!owner_.stopping() && std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    void serve() {
        XEvent event;
        while (!owner_.stopping()) {
            // The short wait lets the loop notice a stop within about 100 ms when no requests
            // arrive.
            if (!owner_.next(event, 100ms) || event.type != SelectionRequest) continue;
            const XSelectionRequestEvent request = event.xselectionrequest;
            if (request.target != owner_.atom("SAVE_TARGETS")) continue;
            // The data comes from our own process, which is waiting for this very answer. The
            // hand-over therefore has to keep serving clipboard requests while it waits, or each
            // conversion here would run into its deadline.
            copy_all();
            // Before the answer: the program reads it as soon as it is answered.
            saved_ = true;
            // Old clients may send no property; by convention the answer then goes into one named
            // after the target.
            owner_.reply(request, request.property == None ? request.target : request.property);
        }
    }

    // Asks for the list of targets first, then for each one in turn. If the list cannot be had,
    // copied_ stays empty, which the test sees when it compares the contents.
    void copy_all() {
        const auto list = convert(owner_.atom("TARGETS"));
        if (!list) return;
        // Atoms arrive as longs, so on a 64-bit system three of them fill 24 bytes and the
        // division gives 3 again. The copy by memcpy avoids reading atoms through a char buffer
        // that need not be aligned for them.
        std::vector<Atom> targets(list->size() / sizeof(Atom));
        std::memcpy(targets.data(), list->data(), targets.size() * sizeof(Atom));
        for (Atom target : targets) {
            char* name = XGetAtomName(owner_.display(), target);
            const std::string text = name != nullptr ? name : "";
            if (name != nullptr) XFree(name);
            // Such targets are not contents, so they are neither asked for nor compared.
            if (voxlane_paste::x11::is_bookkeeping_target(text)) continue;
            // A refused target is kept without data and not skipped, so it would show up as a
            // difference in the test.
            copied_.emplace_back(text, convert(target));
        }
    }

    // Has no lock. The serve loop fills it before it sets saved_, and that atomic store makes the
    // contents visible to a thread that has seen saved() return true.
    Targets copied_;
    std::atomic<bool> saved_{false};
    // Declared last so that it is destroyed first, while the members that the serve loop writes to
    // still exist.
    ForeignOwner owner_;
};

// The clipboard our process serves after a paste (the user's own contents,
// put back) would go when the program quits; the manager takes a copy.
TEST_F(X11Paste, QuittingHandsTheRestoredClipboardToTheManager) {
    const std::string binary("a\0b", 3);
    {
        OtherClient old(Targets{{"UTF8_STRING", "old contents"}, {"application/x-voxlane-test", binary}});
        ASSERT_TRUE(old.owns());
        auto result = paste({50ms, 500ms, true}, "dictated text");
        ASSERT_TRUE(result.has_value()) << to_string(result.error());
        ASSERT_TRUE(result->restored);
    }  // the other application has quit; we serve its contents
    ClipboardManager manager;
    ASSERT_TRUE(manager.owns());

    voxlane_paste::hand_clipboard_to_manager();

    // Checked before copied() is read, as its contents may be relied on only after that.
    ASSERT_TRUE(manager.saved()) << "the manager was never asked to save the clipboard";
    EXPECT_EQ(manager.copied(), (Targets{{"UTF8_STRING", "old contents"}, {"application/x-voxlane-test", binary}}));
}

// With no owner for CLIPBOARD_MANAGER nobody would answer a request, so the call must come back
// without one and leave the clipboard as it was.
TEST_F(X11Paste, WithoutAManagerTheHandOverReturns) {
    ASSERT_TRUE(paste({0ms, 0ms, false}, "dictated text").has_value());
    voxlane_paste::hand_clipboard_to_manager();
    EXPECT_EQ(clipboard_text(), "dictated text");
}

TEST_F(X11Paste, FrontmostNameIsTheActiveWindowsClassNeverItsTitle) {
    struct Case {
        const char* name;
        bool active;               // named as the active window
        const char* window_class;  // nullptr: the window has no class
        // Stays empty for an active window without a class: neither its title nor the class of the
        // focused window may stand in.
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
        // Never mapped, so it cannot hold the focus. Only being named as the active window can
        // bring it into the answer.
        const Window other = XCreateSimpleWindow(xdisplay(), DefaultRootWindow(xdisplay()), 0, 0, 1, 1, 0, 0, 0);
        XStoreName(xdisplay(), other, "A window title");
        if (c.window_class != nullptr) {
            // The first string is the instance name, the second the class. They differ, so
            // returning the wrong one would fail the test.
            XClassHint hint{const_cast<char*>("voxlane-other"), const_cast<char*>(c.window_class)};
            XSetClassHint(xdisplay(), other, &hint);
        }
        {
            // Lives in a block of its own so that it ends before the window it names is destroyed.
            ActiveWindow active(c.active ? other : None);
            EXPECT_EQ(voxlane_paste::frontmost_app_name(), c.expected);
        }
        XDestroyWindow(xdisplay(), other);
    }
}

TEST_F(X11Paste, DisplayWithXTestIsTrusted) {
    EXPECT_TRUE(voxlane_paste::accessibility::accessibility_trusted());
    EXPECT_TRUE(voxlane_paste::accessibility::request_accessibility());
    voxlane_paste::accessibility::TrustCheck check;
    EXPECT_TRUE(check.trusted());
    // Asked again on the same object: a repeated check must not change the answer.
    EXPECT_TRUE(check.trusted());
}

}  // namespace
