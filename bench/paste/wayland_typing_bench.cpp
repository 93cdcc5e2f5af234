// From the end of a dictation (the paste call) to the text arriving in a
// terminal and in a text field on a wlroots compositor, by the program's
// own route (typed when short, else both selections and Shift+Insert),
// beside bare `wl-copy` of both selections plus one Shift+Insert, and beside
// wtype typing the text from its standard input as the program does. The
// terminal is foot running dd, which writes each byte it gets to a file;
// the field is a GTK entry of this process. Needs a compositor:
// $VOXLANE_TEST_WAYLAND_DISPLAY (as scripts/test starts one, with a seat
// keyboard) or $WAYLAND_DISPLAY, with wtype, wl-clipboard and foot.

#include "foot_terminal.hpp"
#include "voxlane_paste/wayland.hpp"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string text_of_length(std::size_t length) {
    const std::string words = "Hallo Wayland, grüß dich 😀 ";
    std::string text;
    while (text.size() < length) text += words;
    return text;
}

// Runs the loop (the paste's steps and the field live on it) until `done`;
// false after `limit`.
bool loop_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool run(std::vector<std::string> args, const std::string* input = nullptr) {
    std::vector<gchar*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    gint in = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  nullptr, nullptr, &pid, input ? &in : nullptr, nullptr, nullptr, nullptr)) {
        return false;
    }
    if (input != nullptr) {
        std::size_t put = 0;
        while (put < input->size()) {
            const ssize_t n = ::write(in, input->data() + put, input->size() - put);
            if (n <= 0) break;
            put += static_cast<std::size_t>(n);
        }
        ::close(in);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where the text goes: how much it holds, and how to empty it.
struct Window {
    virtual ~Window() = default;
    virtual bool ready() const = 0;
    virtual std::size_t size() const = 0;
    virtual void clear() {}
};

// A foot window in front whose program writes every byte it gets to a file.
class Terminal final : public Window {
public:
    Terminal() {
        char folder[] = "/tmp/voxlane-bench-foot-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        foot_ = std::make_unique<voxlane_paste::testing::FootTerminal>(folder_);
        if (!loop_until([this] { return foot_->ready(); }, std::chrono::seconds(20))) return;
        // A new window may miss the first keys before it has the keyboard:
        // keys go in until some arrive.
        for (int tries = 0; tries < 20 && size() == 0; ++tries) {
            run({"wtype", "warm"});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ready_ = size() > 0;
    }
    ~Terminal() override {
        foot_.reset();
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ready() const override { return ready_; }
    std::size_t size() const override {
        struct stat info {};
        return ::stat((folder_ / "typed").c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    }

private:
    fs::path folder_;
    std::unique_ptr<voxlane_paste::testing::FootTerminal> foot_;
    bool ready_ = false;
};

// A GTK text field in front, in this process.
class Field final : public Window {
public:
    Field() {
        setenv("GDK_BACKEND", "wayland", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!gtk_init_check(nullptr, nullptr)) return;
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        entry_ = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(window_), entry_);
        gtk_widget_show_all(window_);
        ready_ = loop_until([this] { return gtk_window_is_active(GTK_WINDOW(window_)) && gtk_widget_has_focus(entry_); },
                            std::chrono::seconds(20));
    }
    bool ready() const override { return ready_; }
    std::size_t size() const override { return std::strlen(gtk_entry_get_text(GTK_ENTRY(entry_))); }
    void clear() override { gtk_entry_set_text(GTK_ENTRY(entry_), ""); }

private:
    GtkWidget* window_ = nullptr;
    GtkWidget* entry_ = nullptr;
    bool ready_ = false;
};

bool on_compositor() {
    const char* socket = std::getenv("VOXLANE_TEST_WAYLAND_DISPLAY");
    if (socket != nullptr && *socket != '\0') {
        setenv("WAYLAND_DISPLAY", socket, 1);
        // GTK wants a runtime folder; the compositor's own will do.
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) setenv("XDG_RUNTIME_DIR", fs::path(socket).parent_path().c_str(), 1);
    }
    return voxlane_paste::wayland::probe().can_paste();
}

// Each window is made once, as its first benchmark runs: foot's first, then
// the field's, which takes the focus from foot.
Window* terminal() {
    if (!on_compositor()) return nullptr;
    static Terminal shared;
    return shared.ready() ? &shared : nullptr;
}

Window* field() {
    if (!on_compositor()) return nullptr;
    static Field shared;
    return shared.ready() ? &shared : nullptr;
}

using Deliver = std::function<bool(const std::string&)>;

// The thread of the program's paste, while one runs.
std::thread& paste_thread();

// Times `deliver` until the window holds the whole text more, then runs the
// loop until the delivery has ended (the restore comes after the text).
void measure(benchmark::State& state, Window* window, const std::function<Deliver()>& make) {
    if (window == nullptr) {
        state.SkipWithError("no wlroots compositor with wtype, wl-clipboard and foot");
        return;
    }
    const std::string text = text_of_length(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        window->clear();
        loop_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(1));
        const auto from = window->size();
        const auto start = Clock::now();
        const Deliver deliver = make();
        if (!deliver(text)) {
            state.SkipWithError("the delivery failed");
            return;
        }
        if (!loop_until([&] { return window->size() >= from + text.size(); }, std::chrono::seconds(20))) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (paste_thread().joinable()) paste_thread().join();
    }
}

// The program's paste, with the options a dictation uses, on a thread and
// loop of its own as in the program: the window's loop goes on meanwhile.
// The timing stops at the text; the paste's restore ends before the next.
std::thread& paste_thread() {
    static std::thread running;
    return running;
}

Deliver by_the_program() {
    return [](const std::string& text) {
        if (paste_thread().joinable()) paste_thread().join();
        paste_thread() = std::thread([text] {
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            auto paster = voxlane_paste::wayland::paster_with(
                voxlane_paste::PasteOptions{std::chrono::milliseconds(50), std::chrono::milliseconds(250), true}, {});
            if (paster) {
                bool ended = false;
                (*paster)->paste(text, [&ended](voxlane_paste::paster::PasteResult) { ended = true; });
                while (!ended) g_main_context_iteration(context, TRUE);
            }
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        return true;
    };
}

// Both selections by wl-copy, then one Shift+Insert.
Deliver by_bare_copy_and_key() {
    return [](const std::string& text) {
        return run({"wl-copy"}, &text) && run({"wl-copy", "--primary"}, &text) &&
               run({"wtype", "-M", "shift", "-k", "Insert", "-m", "shift"});
    };
}

// wtype alone, fed its standard input as the program feeds it.
Deliver by_wtype_alone() {
    return [](const std::string& text) { return run({"wtype", "-"}, &text); };
}

void BM_WaylandTerminalByProgram(benchmark::State& state) { measure(state, terminal(), by_the_program); }
void BM_WaylandTerminalByBareCopyAndKey(benchmark::State& state) { measure(state, terminal(), by_bare_copy_and_key); }
void BM_WaylandTerminalTypedByWtypeAlone(benchmark::State& state) { measure(state, terminal(), by_wtype_alone); }
void BM_WaylandFieldByProgram(benchmark::State& state) {
    measure(state, field(), by_the_program);
    // The restores of the last pastes end before the next benchmark.
    loop_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(2));
}
void BM_WaylandFieldByBareCopyAndKey(benchmark::State& state) { measure(state, field(), by_bare_copy_and_key); }

// Text lengths in bytes: a short dictation, a long one and a very long one.
// Each pair runs side by side, in the same windows.
// GTK 3 pastes nothing on wtype's keys: its bare copy-and-key case reports
// that the text did not arrive, and the program types into it.
BENCHMARK(BM_WaylandTerminalByProgram)->Arg(30)->Arg(300)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_WaylandTerminalByBareCopyAndKey)->Arg(30)->Arg(300)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_WaylandTerminalTypedByWtypeAlone)->Arg(30)->Arg(300)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WaylandFieldByProgram)->Arg(30)->Arg(300)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WaylandFieldByBareCopyAndKey)->Arg(30)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
