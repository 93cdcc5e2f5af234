// The paste on a real wlroots compositor: a headless sway started by
// scripts/test, a GTK text field of this test and a foot terminal on it,
// wl-clipboard and wtype.

#include "foot_terminal.hpp"
#include "hostile_owner.hpp"
#include "linux/main_loop.hpp"
#include "voxlane_paste/platform.hpp"
#include "wayland/both_selections.hpp"
#include "pump_until.hpp"
#include "voxlane_paste/wayland.hpp"
#include "wayland/copy_only_paster.hpp"
#include "wayland/data_control.hpp"
#include "wayland/tool_run.hpp"
#include "wayland/wl_clipboard.hpp"
#include "wayland/typing_paster.hpp"
#include "wayland/wtype_text.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

// Fontconfig, under GTK, keeps its caches until exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace voxlane_paste::wayland {
namespace {

using namespace std::chrono_literals;
using error::to_string;

// A busy test machine may take long to start a tool.
constexpr std::chrono::seconds kToolLimit{10};

using voxlane_paste::testing::pump_until;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What another client would read from the clipboard; none when it is empty.
std::optional<std::string> clipboard_text() {
    auto read = run_tool({{"wl-paste", "--no-newline"}, std::nullopt, 5000ms});
    if (!read || read->end != ToolOutcome::End::Exited || read->status != 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(read->output.data()), read->output.size());
}

// Another application copies.
void copy_by_other(const std::string& text) {
    auto copied = run_tool({{"wl-copy"}, text, 5000ms, 1 << 16, true});
    ASSERT_TRUE(copied && copied->end == ToolOutcome::End::Exited && copied->status == 0);
}

// The types on the clipboard and what each holds, as another client reads them.
using Offered = std::vector<std::pair<std::string, std::string>>;

Offered clipboard_types() {
    Offered offered;
    auto listed = run_tool({{"wl-paste", "--list-types"}, std::nullopt, 5000ms});
    if (!listed || listed->status != 0) return offered;
    std::string_view types(reinterpret_cast<const char*>(listed->output.data()), listed->output.size());
    while (!types.empty()) {
        const auto end = types.find('\n');
        const std::string type(types.substr(0, end));
        types.remove_prefix(end == std::string_view::npos ? types.size() : end + 1);
        auto read = run_tool({{"wl-paste", "--no-newline", "--type", type}, std::nullopt, 5000ms});
        if (!read || read->status != 0) continue;
        offered.emplace_back(type, std::string(reinterpret_cast<const char*>(read->output.data()), read->output.size()));
    }
    std::sort(offered.begin(), offered.end());
    return offered;
}

// Another application offers several types at once.
void offer_by_other(const Offered& offered) {
    data_control::Offer offer;
    for (const auto& [type, data] : offered) {
        offer.types.emplace_back(type, offer.entries.size());
        offer.entries.push_back(ClipboardEntry{type, x11::WipedBytes(data.data(), data.size())});
    }
    ASSERT_TRUE(data_control::serve(std::move(offer)));
}

// The wl-copy buffers that hold `text`, wherever wl-copy 2.1 puts them.
int copy_buffers_holding(const std::string& text) {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        if (entry.path().filename().string().rfind("wl-copy-buffer-", 0) != 0) continue;
        if (file_text(entry.path() / "stdin") == text) ++found;
    }
    return found;
}

// The wl-copy processes running now.
std::vector<pid_t> copy_servers() {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (file_text(entry.path() / "comm") == "wl-copy\n") pids.push_back(std::stoi(name));
    }
    return pids;
}

// A key stroke after which a window reads the clipboard, as a paste would:
// the restore is what is under test.
struct NoStroke {
    tl::expected<void, error::PasteError> paste_shortcut() {
        gchar* argv[] = {const_cast<gchar*>("wl-paste"), const_cast<gchar*>("--no-newline"), nullptr};
        g_spawn_async(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr);
        return {};
    }
};

void clear_clipboard() {
    auto cleared = run_tool({{"wl-copy", "--clear"}, std::nullopt, 5000ms});
    ASSERT_TRUE(cleared && cleared->status == 0);
}

// A key stroke that pastes nothing, after which another application copies
// at once: it is done before the paste looks at the clipboard again.
class StrokeThenOtherCopies {
public:
    tl::expected<void, error::PasteError> paste_shortcut() {
        copy_by_other("theirs");
        return {};
    }
};

// A typing that fails, as wtype does when the compositor drops it.
struct FailingTyper {
    tl::expected<void, error::PasteError> type(std::string_view) {
        return tl::unexpected(error::PasteError::keystroke("wtype: the compositor went away"));
    }
};

// Text with umlauts, an emoji and symbols no keymap has a key for: long
// enough to be pasted, and short enough to be typed.
constexpr const char* kDictated = "Grüße aus Wayland 😀 – ½ “ok”";
constexpr const char* kShortDictated = "Grüße 😀 ½";
static_assert(std::string_view(kShortDictated).size() <= kTypedAtMost);
static_assert(std::string_view(kDictated).size() > kTypedAtMost);

// Shift+Insert that reaches the window `late` after the paste sent it, as
// from a desktop portal that is slow to pass it on.
struct LateShiftInsert {
    std::chrono::milliseconds late;
    tl::expected<void, error::PasteError> paste_shortcut() {
        g_timeout_add(static_cast<guint>(late.count()), [](gpointer) -> gboolean {
            gchar* argv[] = {const_cast<gchar*>("wtype"), const_cast<gchar*>("-M"), const_cast<gchar*>("shift"),
                             const_cast<gchar*>("-k"), const_cast<gchar*>("Insert"), const_cast<gchar*>("-m"),
                             const_cast<gchar*>("shift"), nullptr};
            g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        }, nullptr);
        return {};
    }
};

using voxlane_paste::testing::FootTerminal;

class SwayPaste : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* socket = std::getenv("VOXLANE_TEST_WAYLAND_DISPLAY");
        if (socket == nullptr || *socket == '\0') return;
        setenv("WAYLAND_DISPLAY", socket, 1);
        // GTK wants a runtime folder; the compositor's own will do.
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
            setenv("XDG_RUNTIME_DIR", std::filesystem::path(socket).parent_path().c_str(), 1);
        }
        setenv("GDK_BACKEND", "wayland", 1);
        unsetenv("DISPLAY");
        // The accessibility bridge is not under test (and keeps a few strings to the end).
        setenv("NO_AT_BRIDGE", "1", 1);
        gtk_ready_ = gtk_init_check(nullptr, nullptr);
    }

    void SetUp() override {
        if (!gtk_ready_) GTEST_SKIP() << "no Wayland compositor (scripts/test starts a headless sway)";
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        entry_ = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(window_), entry_);
        gtk_widget_show_all(window_);
        ASSERT_TRUE(pump_until([this] {
            return gtk_window_is_active(GTK_WINDOW(window_)) && gtk_widget_has_focus(entry_);
        })) << "the text field never got the keyboard focus";
    }

    void TearDown() override {
        if (window_ != nullptr) gtk_widget_destroy(window_);
        pump_until([] { return !g_main_context_pending(nullptr); }, 2s);
    }

    std::string field_text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

    template <typename Paster>
    PasteReport paste_with(Paster& paster, const std::string& text) {
        std::optional<paster::PasteResult> result;
        paster.paste(text, [&result](paster::PasteResult r) { result = std::move(r); });
        EXPECT_TRUE(pump_until([&] { return result.has_value(); }));
        if (!result) return {};
        EXPECT_TRUE(*result) << (*result ? std::string() : to_string(result->error()));
        return result->value_or(PasteReport{});
    }

    // As the program does, the paste on a thread and loop of its own: the
    // field's loop goes on while the text is typed.
    PasteReport paste_on_worker(paster::Paster& paster, const std::string& text) {
        std::optional<paster::PasteResult> result;
        std::atomic<bool> ended{false};
        std::thread worker([&] {
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            std::optional<paster::PasteResult> got;
            paster.paste(text, [&got](paster::PasteResult r) { got = std::move(r); });
            while (!got) g_main_context_iteration(context, TRUE);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            result = std::move(got);
            ended = true;
        });
        const bool done = pump_until([&] { return ended.load(); }, 60s);
        worker.join();
        EXPECT_TRUE(done);
        if (!result) return {};
        EXPECT_TRUE(*result) << (*result ? std::string() : to_string(result->error()));
        return result->value_or(PasteReport{});
    }

    // The field reads the clipboard while the paste waits before its restore.
    static constexpr PasteOptions kOptions{50ms, 1000ms, true};

    static inline bool gtk_ready_ = false;
    GtkWidget* window_ = nullptr;
    GtkWidget* entry_ = nullptr;
};

TEST_F(SwayPaste, SwayOffersEverythingThePasteNeeds) {
    const Capabilities found = probe();
    EXPECT_TRUE(found.compositor);
    EXPECT_TRUE(found.data_control);
    EXPECT_TRUE(found.virtual_keyboard);
    EXPECT_TRUE(found.can_paste());
}

TEST_F(SwayPaste, TheFocusedFieldGetsTheTextTypedAndTheUsersClipboardIsUntouched) {
    copy_by_other("the user's clipboard");
    auto paster = paster_with(kOptions, [] { ADD_FAILURE() << "a paste that can type must not ask the user to"; });
    ASSERT_TRUE(paster) << to_string(paster.error());
    const PasteReport report = paste_with(**paster, kShortDictated);
    EXPECT_EQ(report.why_not, NotRestored::NeverTaken);
    EXPECT_TRUE(pump_until([this] { return field_text() == kShortDictated; })) << field_text();
    EXPECT_EQ(clipboard_text(), "the user's clipboard");
}

// A longer text goes through both selections and Shift+Insert, at once at
// any length, and every byte arrives; the user's clipboard comes back. A
// GTK field does not paste on wtype's keys: it gets the text typed.
TEST_F(SwayPaste, ALongTextIsPastedIntoATerminalTypedIntoAFieldAndTheUsersClipboardComesBack) {
    const auto long_text = [](std::size_t length) {
        std::string text;
        while (text.size() < length) text += std::string(kDictated) + " ";
        return text;
    };
    copy_by_other("the user's clipboard");
    auto paster = paster_with(kOptions, [] { ADD_FAILURE() << "nobody need be told"; });
    ASSERT_TRUE(paster) << to_string(paster.error());
    const std::string for_field = long_text(300);
    EXPECT_TRUE(paste_on_worker(**paster, for_field).restored);
    EXPECT_TRUE(pump_until([&] { return field_text() == for_field; }, 20s)) << field_text().size() << " bytes";
    EXPECT_EQ(clipboard_text(), "the user's clipboard");

    {
        FootTerminal foot;
        ASSERT_TRUE(pump_until([&] { return foot.ready() && !gtk_window_is_active(GTK_WINDOW(window_)); }))
            << "foot never started or never took the focus";
        const std::string for_foot = long_text(2000);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(paste_on_worker(**paster, for_foot).restored);
        EXPECT_TRUE(pump_until([&] { return foot.typed() == for_foot; }, 10s)) << foot.typed().size() << " bytes";
        // Typed, it would take about ten seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    }
    EXPECT_EQ(clipboard_text(), "the user's clipboard");
}

// The paste key comes late (a slow portal): the user's clipboard comes back
// only after the terminal read the text; later than the bound, the text
// stays on the clipboard, the user is told, and the late key still pastes
// it, never the user's clipboard.
TEST_F(SwayPaste, ALateKeyPastesTheTextNeverTheUsersClipboard) {
    FootTerminal foot;
    ASSERT_TRUE(pump_until([&] { return foot.ready() && !gtk_window_is_active(GTK_WINDOW(window_)); }))
        << "foot never started or never took the focus";
    struct Case {
        std::chrono::milliseconds late;
        bool pasted;
    };
    std::string typed;
    for (const Case c : {Case{1000ms, true}, Case{5000ms, false}}) {
        SCOPED_TRACE(c.late.count());
        copy_by_other("the user's clipboard");
        int told = 0;
        const WlClipboard primary(kToolLimit, WlClipboard::kMaxBytes, WlClipboard::Route::Detect, Selection::Primary);
        paster::ClipboardPaster<BothSelections, LateShiftInsert> paster(
            PasteOptions{50ms, 250ms, true}, BothSelections(WlClipboard(kToolLimit), primary), LateShiftInsert{c.late},
            [] { return true; }, x11::main_loop(), paster::Unread{paster::Unread::kLimit, [&told] { ++told; }, {}});
        std::optional<paster::PasteResult> result;
        paster.paste(kDictated, [&result](paster::PasteResult r) { result = std::move(r); });
        ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
        EXPECT_EQ(result->has_value(), c.pasted) << (*result ? "" : to_string(result->error()));
        EXPECT_EQ(told, c.pasted ? 0 : 1);
        EXPECT_EQ(clipboard_text(), c.pasted ? "the user's clipboard" : kDictated);
        typed += kDictated;
        EXPECT_TRUE(pump_until([&] { return foot.typed() == typed; }, 10s)) << foot.typed();
    }
}

TEST_F(SwayPaste, ATerminalGetsTheTextItselfNotAPasteKey) {
    copy_by_other("the user's clipboard");
    {
        FootTerminal foot;
        ASSERT_TRUE(pump_until([&] { return foot.ready() && !gtk_window_is_active(GTK_WINDOW(window_)); }))
            << "foot never started or never took the focus";
        auto paster = paster_with(kOptions, {});
        ASSERT_TRUE(paster) << to_string(paster.error());
        paste_with(**paster, kShortDictated);
        EXPECT_TRUE(pump_until([&] { return foot.typed() == kShortDictated; }, 10s)) << foot.typed();
    }
    EXPECT_EQ(clipboard_text(), "the user's clipboard");
}

TEST_F(SwayPaste, AFailedTypingLeavesTheTextOnTheClipboardTellsTheUserAndIsNoPaste) {
    copy_by_other("the user's clipboard");
    int notices = 0;
    TypingPaster<FailingTyper, WlClipboard> paster(FailingTyper{}, WlClipboard(kToolLimit), [&notices] { ++notices; },
                                                   x11::main_loop());
    std::optional<paster::PasteResult> result;
    paster.paste(kDictated, [&result](paster::PasteResult r) { result = std::move(r); });
    ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().is_keystroke()) << to_string(result->error());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(clipboard_text(), kDictated);
}

TEST_F(SwayPaste, AnEmptyClipboardStaysEmpty) {
    clear_clipboard();
    auto paster = paster_with(kOptions, {});
    ASSERT_TRUE(paster) << to_string(paster.error());
    paste_with(**paster, "nothing was copied before");
    EXPECT_TRUE(pump_until([this] { return field_text() == "nothing was copied before"; })) << field_text();
    EXPECT_EQ(clipboard_text(), std::nullopt);
}

TEST_F(SwayPaste, EveryTypeTheUsersClipboardOfferedComesBackUpToTheBound) {
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 20);
    struct Case {
        const char* what;
        Offered offered;
        std::size_t bound;
        Offered back;
    };
    const Offered image{{"image/png", png}, {"text/html", "<img src=\"a.png\">"}};
    const Offered files{{"text/plain", "/home/u/a b.txt"}, {"text/uri-list", "file:///home/u/a%20b.txt\r\n"}};
    const Offered rich{{"text/html", "<b>fett</b> grüß"}, {"text/plain;charset=utf-8", "fett grüß"}};
    const Case cases[] = {
        {"an image copied from a browser", image, 1 << 20, image},
        {"copied files", files, 1 << 20, files},
        {"rich text", rich, 1 << 20, rich},
        {"a type over the bound is left out", image, 19, {{"text/html", "<img src=\"a.png\">"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        offer_by_other(c.offered);
        paster::ClipboardPaster<WlClipboard, NoStroke> paster(kOptions, WlClipboard(kToolLimit, c.bound), NoStroke(),
                                                              [] { return true; }, x11::main_loop());
        const PasteReport report = paste_with(paster, "dictated");
        EXPECT_TRUE(report.restored);
        EXPECT_EQ(clipboard_types(), c.back);
    }
}

TEST_F(SwayPaste, NoCopyOfTheTextIsLeftInAFileAfterAServedAKilledOrAFailedCopy) {
    // Our own protocol: served from memory, nothing written at all.
    WlClipboard own(kToolLimit);
    ASSERT_TRUE(own.write_text("served from memory"));
    EXPECT_EQ(clipboard_text(), "served from memory");
    EXPECT_EQ(copy_buffers_holding("served from memory"), 0);

    // wl-copy, where the protocol is missing: its server killed.
    const auto before = copy_servers();
    WlClipboard tools(kToolLimit, std::size_t{1} << 20, WlClipboard::Route::Tools);
    auto written = tools.write_text("served by wl-copy");
    ASSERT_TRUE(written) << to_string(written.error());
    EXPECT_EQ(clipboard_text(), "served by wl-copy");
    for (const pid_t pid : copy_servers()) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(pump_until([&] { return tools.token() && !tools.token()->served; }, 5s));
    EXPECT_EQ(copy_buffers_holding("served by wl-copy"), 0);

    // A wl-copy that fails once it has buffered the text, as on a desktop
    // that refuses it the clipboard: a buffer as it leaves one is swept.
    const std::filesystem::path left("/tmp/wl-copy-buffer-voxlanetest");
    std::filesystem::create_directory(left);
    std::ofstream(left / "stdin", std::ios::binary) << "refused";
    ::chmod(left.c_str(), 0700);
    remove_copy_buffers("/tmp", "refused");
    EXPECT_FALSE(std::filesystem::exists(left));
}

TEST_F(SwayPaste, WhatAnotherApplicationCopiedMeanwhileStays) {
    copy_by_other("the user's clipboard");
    paster::ClipboardPaster<WlClipboard, StrokeThenOtherCopies> paster(
        kOptions, WlClipboard(kToolLimit), StrokeThenOtherCopies(), [] { return true; }, x11::main_loop());
    const PasteReport report = paste_with(paster, "dictated");
    EXPECT_FALSE(report.restored);
    EXPECT_EQ(clipboard_text(), "theirs");
}

TEST_F(SwayPaste, WithoutAWayToTypeTheTextWaitsOnTheClipboardAndTheUserIsTold) {
    copy_by_other("the user's clipboard");
    int notices = 0;
    CopyOnlyPaster<WlClipboard> paster(WlClipboard(kToolLimit), [&notices] { ++notices; }, x11::main_loop());
    std::optional<paster::PasteResult> result;
    paster.paste("dictated, not typed", [&result](paster::PasteResult r) { result = std::move(r); });
    ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().is_unsupported()) << to_string(result->error());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(clipboard_text(), "dictated, not typed");
    EXPECT_EQ(field_text(), "");
}

// The types on the clipboard, by name only.
std::vector<std::string> clipboard_type_names() {
    std::vector<std::string> names;
    auto listed = run_tool({{"wl-paste", "--list-types"}, std::nullopt, 5000ms});
    if (!listed || listed->status != 0) return names;
    std::string_view types(reinterpret_cast<const char*>(listed->output.data()), listed->output.size());
    while (!types.empty()) {
        const auto end = types.find('\n');
        names.emplace_back(types.substr(0, end));
        types.remove_prefix(end == std::string_view::npos ? types.size() : end + 1);
    }
    return names;
}

// The user's clipboard held by an owner that answers slowly, endlessly or
// with a lot: the snapshot keeps what fits in about a second and 64 MiB,
// text first, and the paste goes on. How much fits in the second depends on
// the machine; the text always does.
TEST_F(SwayPaste, AHostileOwnerHoldsThePasteNoLongerThanTheSnapshotsBound) {
    using Type = voxlane_paste::testing::HostileOwner::Type;
    const Type text{"text/plain", "the user's text"};
    std::vector<Type> many;
    for (int i = 0; i < 200; ++i) many.push_back({"application/x-kind-" + std::to_string(i), std::to_string(i)});
    many.push_back(text);
    std::vector<Type> slow;
    for (int i = 0; i < 30; ++i) slow.push_back({"application/x-slow-" + std::to_string(i), "s", 1500ms});
    slow.push_back(text);
    const std::string chunk(1 << 16, 'x');
    std::vector<Type> large;
    for (int i = 0; i < 20; ++i) large.push_back({"application/x-big-" + std::to_string(i), chunk, 0ms, false, 33'000'000});
    large.push_back(text);
    struct Case {
        const char* what;
        std::vector<Type> types;
        std::size_t most_kept;  // types back on the clipboard, the text among them
    };
    const Case cases[] = {
        {"200 types", many, 201},
        {"a type that never ends", {{"application/x-endless", "xxxxxxxx", 0ms, true}, text}, 1},
        {"30 slow types", slow, 1},
        {"20 types of 33 MB (two fit in 64 MiB)", large, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<voxlane_paste::testing::HostileOwner> owner(std::in_place, c.types);
        ASSERT_TRUE(owner->ok());
        const auto began = std::chrono::steady_clock::now();
        auto kept = WlClipboard(kToolLimit).snapshot();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms) << "the snapshot waited for the owner";
        ASSERT_TRUE(kept && *kept);
        EXPECT_LE((*kept)->size(), c.most_kept);
        paster::ClipboardPaster<WlClipboard, NoStroke> paster(PasteOptions{0ms, 0ms, true}, WlClipboard(kToolLimit),
                                                              NoStroke(), [] { return true; }, x11::main_loop());
        EXPECT_TRUE(paste_with(paster, "dictated").restored);
        owner.reset();
        const auto back = clipboard_type_names();
        EXPECT_GE(back.size(), 1u);
        EXPECT_LE(back.size(), c.most_kept);
        EXPECT_EQ(clipboard_text(), "the user's text");
    }
}

// As the program quits, what it serves goes to wl-copy, which outlives it.
TEST_F(SwayPaste, AfterTheProgramQuitsTheRestoredClipboardIsStillThere) {
    offer_by_other({{"text/plain;charset=utf-8", "the user's clipboard"}});
    paster::ClipboardPaster<WlClipboard, NoStroke> paster(kOptions, WlClipboard(kToolLimit), NoStroke(),
                                                          [] { return true; }, x11::main_loop());
    EXPECT_TRUE(paste_with(paster, "dictated").restored);
    const auto before = copy_servers();
    hand_clipboard_to_manager();
    const auto after = copy_servers();
    EXPECT_GT(after.size(), before.size()) << "no wl-copy took the clipboard";
    EXPECT_TRUE(pump_until([] { return !data_control::still_served(Selection::Clipboard); }, 5s))
        << "the clipboard is still ours";
    EXPECT_EQ(clipboard_text(), "the user's clipboard");
    for (const pid_t pid : after) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) ::kill(pid, SIGTERM);
    }
}

}  // namespace
}  // namespace voxlane_paste::wayland
