// The whole program as it lives in the tray, beside anchors measured in the
// same run: a bare Ayatana indicator program (hidden start, idle) and WebKit's
// MiniBrowser on a static page (first paint, idle while shown).
//   build/bench/bench_desktop --benchmark_filter=Program
//   VOXLANE_BENCH_IDLE=1 ... adds 90 s (the shown program 150 s) of idling per case
// Needs an X display and dbus-daemon; the program gets a session bus of its
// own with a tray watcher whose host is present.
#include "private_bus.hpp"
#include "proc_stat.hpp"
#include "status_notifier_watcher.hpp"
#include "voxlane_base/testing/test_data.hpp"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef VOXLANE_PROGRAM
#define VOXLANE_PROGRAM ""
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr const char* kAppFolder = "com.velkorin.voxlane";
// The static page of the MiniBrowser anchor fills itself with this colour.
constexpr unsigned long kMarker = 0x2e7d5a;

// The anchor's child side: an idle GTK program with one indicator, nothing else.
[[maybe_unused]] const bool indicator_ran = [] {
    if (std::getenv("PROGRAM_BENCH_INDICATOR") == nullptr) return false;
    if (!gtk_init_check(nullptr, nullptr)) _exit(89);
    AppIndicator* indicator =
        app_indicator_new("voxlane-bench-indicator", "audio-input-microphone", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label("Quit");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    gtk_main();
    _exit(0);
}();

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::microseconds step) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
            const fs::path& output) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::FILE* out = std::fopen(output.c_str(), "w");
    if (out != nullptr) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
    }
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Every process of the tree under `root`, itself included.
std::vector<pid_t> tree_of(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = std::stoi(name);
        if (const auto stat = desktop::bench::proc_stat(pid)) parents.emplace_back(pid, stat->parent);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

std::string comm_of(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// CPU ticks, context switches (wake-ups) of every thread, and PSS, per
// process of a tree.
struct Usage {
    std::map<pid_t, long> ticks;     // CPU time per process
    std::map<pid_t, long> switches;  // context switches per thread
    long pss_kb = 0;
    long anon_kb = 0;  // the part no other process shares
    int webkit_processes = 0;
};

long field_after(const fs::path& file, std::string_view key) {
    std::ifstream in(file);
    long sum = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) sum += std::stol(line.substr(key.size()));
    }
    return sum;
}

Usage usage_of(pid_t root) {
    Usage usage;
    for (const pid_t pid : tree_of(root)) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        if (const auto stat = desktop::bench::proc_stat(pid)) usage.ticks[pid] = stat->cpu_ticks;
        std::error_code error;
        for (const auto& task : fs::directory_iterator(proc / "task", error)) {
            const pid_t tid = std::stoi(task.path().filename());
            usage.switches[tid] = field_after(task.path() / "status", "voluntary_ctxt_switches:") +
                                 field_after(task.path() / "status", "nonvoluntary_ctxt_switches:");
        }
        usage.pss_kb += field_after(proc / "smaps_rollup", "Pss:");
        usage.anon_kb += field_after(proc / "smaps_rollup", "Pss_Anon:");
        if (comm_of(pid).rfind("WebKit", 0) == 0) ++usage.webkit_processes;
    }
    return usage;
}

// What the processes and threads alive at the end spent in between; one
// that started in between counts whole. A thread that ended takes its
// switches with it (and the kernel keeps the CPU time of ended threads but
// not their switches), so the wake-ups are a lower bound.
struct Spent {
    long ticks = 0;
    long switches = 0;
};

long growth(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after) {
    long total = 0;
    for (const auto& [id, now] : after) {
        const auto then = before.find(id);
        total += now - (then != before.end() ? then->second : 0);
    }
    return total;
}

Spent spent(const Usage& before, const Usage& after) {
    return {growth(before.ticks, after.ticks), growth(before.switches, after.switches)};
}

// The X display of the benchmark, to find and look at the windows.
class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr), XCloseDisplay) {
        // Windows come and go between a listing and a look at them.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    bool open() const { return display_ != nullptr; }

    // A mapped top-level window whose class contains `name`.
    std::optional<Window> window_of_class(std::string_view name) const {
        Window root_back = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Display* d = display_.get();
        if (XQueryTree(d, DefaultRootWindow(d), &root_back, &parent, &children, &count) == 0) return std::nullopt;
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(d, children[i], &hint) == 0) continue;
            const bool match = (hint.res_class != nullptr && std::string_view(hint.res_class).find(name) != std::string_view::npos) ||
                               (hint.res_name != nullptr && std::string_view(hint.res_name).find(name) != std::string_view::npos);
            if (hint.res_class != nullptr) XFree(hint.res_class);
            if (hint.res_name != nullptr) XFree(hint.res_name);
            XWindowAttributes attributes{};
            if (match && XGetWindowAttributes(d, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
                found = children[i];
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // True when a pixel of the window passes `test`.
    bool any_pixel(Window window, const std::function<bool(unsigned long)>& test) const {
        Display* d = display_.get();
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
        XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        bool seen = false;
        for (int y = 0; y < attributes.height && !seen; y += 2) {
            for (int x = 0; x < attributes.width && !seen; x += 2) seen = test(XGetPixel(image, x, y) & 0xffffff);
        }
        XDestroyImage(image);
        return seen;
    }

    // Asks the window to close, as its close button would.
    void close(Window window) const {
        Display* d = display_.get();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, window, False, NoEventMask, &event);
        XFlush(d);
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
};

// Page text drawn: a dark pixel on the light page.
bool is_text(unsigned long pixel) {
    const unsigned long r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return r + g + b < 3 * 96;
}

// One program with folders of its own: onboarding done, the test models in
// place (from $VOXLANE_TESTDATA_DIR, as the tests find them). problem() says
// why it cannot run with them.
class Program {
public:
    explicit Program(const desktop::testing::PrivateBus& bus) : bus_(bus) {
        char pattern[] = "/tmp/voxlane-footprint-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            problem_ = "cannot make a temporary home";
            return;
        }
        home_ = pattern;
        for (const char* name : {"config", "data", "state", "run", "cache"}) fs::create_directories(home_ / name);
        fs::permissions(home_ / "run", fs::perms::owner_all);
        const fs::path data = voxlane_base::testing::data_dir();
        const fs::path model = data / "for-tests-ggml-tiny.en.bin";
        const fs::path silero = data / "for-tests-silero-v6.2.0-ggml.bin";
        for (const auto& file : {model, silero}) {
            if (!fs::is_regular_file(file)) {
                problem_ = "test model missing: " + file.string() + " (set VOXLANE_TESTDATA_DIR to the test data folder)";
                return;
            }
        }
        fs::create_directories(home_ / "data" / kAppFolder / "models");
        std::error_code error;
        fs::copy_file(silero, home_ / "data" / kAppFolder / "models" / "ggml-silero-v6.2.0.bin", error);
        if (error) {
            problem_ = "cannot copy " + silero.string() + ": " + error.message();
            return;
        }
        fs::create_directories(home_ / "config" / kAppFolder);
        std::ofstream(home_ / "config" / kAppFolder / "settings.json")
            << R"({"dictation":{"model_path":")" << model.string()
            << R"(","language":"en"},"ui":{"language":"en","onboarding_done":true}})";
    }
    ~Program() {
        end(pid_);
        std::error_code error;
        if (!home_.empty()) fs::remove_all(home_, error);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t start(const char* output = "program.out") {
        pid_ = spawn({VOXLANE_PROGRAM}, env(), home_ / output);
        return pid_;
    }
    // A second launch, which shows the window of the running one; the
    // milliseconds it took to hand over and end.
    double launch_again() {
        const auto started = Clock::now();
        const pid_t second = spawn({VOXLANE_PROGRAM}, env(), home_ / "second.out");
        waitpid(second, nullptr, 0);
        return ms_since(started);
    }
    pid_t pid() const { return pid_; }
    const std::string& problem() const { return problem_; }
    std::string log() const {
        std::ifstream in(home_ / "state" / kAppFolder / "voxlane.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"HOME", home_.string()},
                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                {"XDG_DATA_HOME", (home_ / "data").string()},
                {"XDG_STATE_HOME", (home_ / "state").string()},
                {"XDG_RUNTIME_DIR", (home_ / "run").string()},
                {"XDG_CACHE_HOME", (home_ / "cache").string()},
                {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                {"NO_AT_BRIDGE", "1"},
                {"LANG", "C.UTF-8"}};
    }

    const desktop::testing::PrivateBus& bus_;
    fs::path home_;
    std::string problem_;
    pid_t pid_ = -1;
};

bool preconditions(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs an X display");
        return false;
    }
    if (std::string_view(VOXLANE_PROGRAM).empty()) {
        state.SkipWithError("built without the program");
        return false;
    }
    return true;
}

// A session bus of the benchmark's own with a panel that shows tray icons.
struct Panel {
    desktop::testing::PrivateBus bus;
    std::unique_ptr<desktop::testing::StatusNotifierWatcher> watcher;
};

std::unique_ptr<Panel> panel_for(benchmark::State& state) {
    if (!preconditions(state)) return nullptr;
    auto panel = std::make_unique<Panel>();
    if (!panel->bus.problem().empty()) {
        state.SkipWithError(panel->bus.problem().c_str());
        return nullptr;
    }
    panel->watcher = std::make_unique<desktop::testing::StatusNotifierWatcher>(panel->bus, true);
    return panel;
}

bool idling_wanted() { return std::getenv("VOXLANE_BENCH_IDLE") != nullptr; }

// Owns the Secret Service's name on the bus and never answers a call: a key
// store that hangs, as a locked or stuck keyring does.
class SilentSecretService {
public:
    explicit SilentSecretService(const desktop::testing::PrivateBus& bus) : bus_(bus.connect()) {
        if (bus_ == nullptr) return;
        // Runs on GDBus's worker thread, so no loop of ours is needed.
        g_dbus_connection_add_filter(
            bus_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
                if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    g_object_unref(message);
                    return nullptr;
                }
                return message;
            },
            nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (reply == nullptr) return;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        owned_ = result == 1;
    }
    ~SilentSecretService() {
        if (bus_ == nullptr) return;
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;
    bool owned() const { return owned_; }

private:
    GDBusConnection* bus_ = nullptr;
    bool owned_ = false;
};

enum class Starter { Ours, OursKeyStoreHangs, BareIndicator };

// CPU seconds and wake-ups of a process tree over 60 s, after settling (a
// page's scripts collect their start-up garbage for a while; our page polls
// the status for a minute after its window was shown, and its collector
// tidies up for half a minute after that).
void measure_idle(benchmark::State& state, pid_t root, const char* prefix,
                  std::chrono::seconds settle = std::chrono::seconds(30)) {
    std::this_thread::sleep_for(settle);
    const Usage before = usage_of(root);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    const Spent used = spent(before, usage_of(root));
    const std::string p = prefix;
    state.counters[p + "_idle_cpu_s_per_min"] =
        static_cast<double>(used.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    state.counters[p + "_idle_wakeups_per_min"] = static_cast<double>(used.switches);
}

// From exec to the tray icon registered with the watcher, the window hidden.
void BM_ProgramHiddenStartToTray(benchmark::State& state, Starter starter) {
    const auto panel = panel_for(state);
    if (!panel) return;
    const desktop::testing::PrivateBus& bus = panel->bus;
    const bool ours = starter != Starter::BareIndicator;
    std::optional<SilentSecretService> secrets;
    if (starter == Starter::OursKeyStoreHangs) {
        secrets.emplace(bus);
        if (!secrets->owned()) {
            state.SkipWithError("cannot own the Secret Service's name");
            return;
        }
    }
    const desktop::testing::StatusNotifierWatcher& watcher = *panel->watcher;
    Usage settled;
    bool idled = false;  // once per case: a minute each
    for (auto _ : state) {
        const std::size_t before = watcher.items().size();
        Program program(bus);
        if (ours && !program.problem().empty()) {
            state.SkipWithError(program.problem().c_str());
            return;
        }
        const auto started = Clock::now();
        pid_t pid = -1;
        if (ours) {
            pid = program.start();
        } else {
            pid = spawn({"/proc/self/exe"},
                        {{"PROGRAM_BENCH_INDICATOR", "1"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                         {"NO_AT_BRIDGE", "1"}},
                        "/dev/null");
        }
        if (!wait_for([&] { return watcher.items().size() > before; }, std::chrono::seconds(30),
                      std::chrono::microseconds(200))) {
            end(pid);
            state.SkipWithError("no tray icon was registered");
            return;
        }
        state.SetIterationTime(ms_since(started) / 1000.0);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // The figure is the program's with its model loaded, or none.
        if (ours && program.log().find("model: loaded on") == std::string::npos) {
            end(pid);
            state.SkipWithError("the program did not load the test model within 5 s (its log has no \"model: loaded on\")");
            return;
        }
        settled = usage_of(pid);
        if (idling_wanted() && !idled) measure_idle(state, pid, ours ? "ours" : "anchor");
        idled = true;
        end(pid);
    }
    state.counters["pss_mb_5s_after"] = static_cast<double>(settled.pss_kb) / 1024.0;
    state.counters["pss_anon_mb_5s_after"] = static_cast<double>(settled.anon_kb) / 1024.0;
    state.counters["webkit_processes"] = settled.webkit_processes;
}
BENCHMARK_CAPTURE(BM_ProgramHiddenStartToTray, ours, Starter::Ours)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ProgramHiddenStartToTray, ours_key_store_hangs, Starter::OursKeyStoreHangs)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ProgramHiddenStartToTray, bare_indicator, Starter::BareIndicator)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Showing the window of a program started hidden: the first show makes the
// view, a later one finds it alive. Timed from the second launch that asks
// for the window to the page's text on the screen.
void BM_ProgramShowToPage(benchmark::State& state) {
    const auto panel = panel_for(state);
    if (!panel) return;
    const desktop::testing::PrivateBus& bus = panel->bus;
    const desktop::testing::StatusNotifierWatcher& watcher = *panel->watcher;
    Screen screen;
    if (!screen.open()) {
        state.SkipWithError("cannot open the display");
        return;
    }
    double first_ms = 0, later_ms = 0, again_ms = 0;
    Usage shown;
    bool idled = false;
    for (auto _ : state) {
        Program program(bus);
        if (!program.problem().empty()) {
            state.SkipWithError(program.problem().c_str());
            return;
        }
        const pid_t pid = program.start();
        if (!wait_for([&] { return !watcher.items().empty() && program.log().find("tray: ") != std::string::npos; },
                      std::chrono::seconds(30), std::chrono::milliseconds(5))) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto painted = [&] {
            const auto window = screen.window_of_class("oxlane");
            return window && screen.any_pixel(*window, is_text);
        };
        auto started = Clock::now();
        program.launch_again();
        if (!wait_for(painted, std::chrono::seconds(30), std::chrono::milliseconds(1))) {
            state.SkipWithError("the page never showed");
            return;
        }
        const double first = ms_since(started);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        screen.close(*screen.window_of_class("oxlane"));
        wait_for([&] { return !screen.window_of_class("oxlane"); }, std::chrono::seconds(5),
                 std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        started = Clock::now();
        again_ms += program.launch_again();
        if (!wait_for(painted, std::chrono::seconds(30), std::chrono::milliseconds(1))) {
            state.SkipWithError("the page never showed again");
            return;
        }
        const double later = ms_since(started);
        state.SetIterationTime(first / 1000.0);
        first_ms += first;
        later_ms += later;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        shown = usage_of(pid);
        if (idling_wanted() && !idled) measure_idle(state, pid, "ours_shown", std::chrono::seconds(90));
        idled = true;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["first_show_ms"] = first_ms / runs;
    state.counters["later_show_ms"] = later_ms / runs;
    // The second launch's own start and hand-over is inside both figures;
    // what is left after it is the show itself.
    state.counters["second_launch_ms"] = again_ms / runs;
    state.counters["later_show_after_handover_ms"] = (later_ms - again_ms) / runs;
    state.counters["pss_mb_shown"] = static_cast<double>(shown.pss_kb) / 1024.0;
    state.counters["pss_anon_mb_shown"] = static_cast<double>(shown.anon_kb) / 1024.0;
}
BENCHMARK(BM_ProgramShowToPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor: MiniBrowser from exec to its static page on the screen.
void BM_MiniBrowserStartToPage(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr || !fs::exists(kMiniBrowser)) {
        state.SkipWithError("needs an X display and WebKit's MiniBrowser");
        return;
    }
    Screen screen;
    if (!screen.open()) {
        state.SkipWithError("cannot open the display");
        return;
    }
    const fs::path page = fs::temp_directory_path() / "voxlane-bench-static.html";
    std::ofstream(page) << "<!doctype html><html><body style=\"margin:0;background:#2e7d5a\">"
                           "<h1>Dictation</h1><p>A static page.</p></body></html>";
    Usage shown;
    bool idled = false;
    for (auto _ : state) {
        const auto started = Clock::now();
        const pid_t pid = spawn({kMiniBrowser, "file://" + page.string()}, {{"NO_AT_BRIDGE", "1"}}, "/dev/null");
        const bool seen = wait_for(
            [&] {
                const auto window = screen.window_of_class("MiniBrowser");
                return window && screen.any_pixel(*window, [](unsigned long p) { return p == kMarker; });
            },
            std::chrono::seconds(30), std::chrono::milliseconds(1));
        if (!seen) {
            end(pid);
            state.SkipWithError("MiniBrowser never showed its page");
            return;
        }
        state.SetIterationTime(ms_since(started) / 1000.0);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        shown = usage_of(pid);
        if (idling_wanted() && !idled) measure_idle(state, pid, "minibrowser_shown");
        idled = true;
        end(pid);
    }
    state.counters["pss_mb_shown"] = static_cast<double>(shown.pss_kb) / 1024.0;
    state.counters["pss_anon_mb_shown"] = static_cast<double>(shown.anon_kb) / 1024.0;
}
BENCHMARK(BM_MiniBrowserStartToPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
