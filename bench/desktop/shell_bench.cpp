// The desktop shell's speed and footprint on the test page:
//   build/bench/bench_desktop                      start-up and command round trip
//   DESKTOP_BENCH_IDLE=1 build/bench/bench_desktop idle CPU over 60 s and memory,
//                                                  hidden and shown
// Needs an X display.
#include "desktop/gtk_app.hpp"
#include "proc_stat.hpp"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

const desktop::Page& desktop_test_page();

namespace {

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

desktop::AppConfig bench_config() {
    desktop::AppConfig config;
    config.identifier = "com.velkorin.voxlane.bench";
    config.windows.push_back(desktop::WindowConfig{
        .label = "main", .title = "voxlane", .background = {.light = "#f6f7f9", .dark = "#15191e"}});
    config.page = &desktop_test_page();
    config.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    config.commands = {"echo", "app_stamp"};
    return config;
}

bool spin_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// The child side: started through exec by the benchmarks below, it builds the
// shell and reports to the pipe when its page has loaded. It runs before
// main so that nothing of the benchmark library is in its way.
[[maybe_unused]] const bool child_ran = [] {
    const char* fd_text = std::getenv("DESKTOP_BENCH_CHILD_FD");
    if (fd_text == nullptr) return false;
    const int fd = std::atoi(fd_text);
    const bool show = std::getenv("DESKTOP_BENCH_SHOW") != nullptr;
    const std::int64_t entered = monotonic_ns();
    if (!gtk_init_check(nullptr, nullptr)) _exit(89);
    const std::int64_t gtk_ready = monotonic_ns();
    auto made = desktop::GtkApp::create(bench_config(), desktop::Platform{});
    if (!made) _exit(90);
    const std::int64_t created = monotonic_ns();
    auto& app = **made;
    app.set_command_handler([](desktop::Invocation invocation) {
        invocation.resolve(invocation.args_json());
        return true;
    });
    app.set_run_event_hook([](desktop::App&, desktop::RunEvent& event) {
        if (event.kind == desktop::RunEvent::Kind::ExitRequested && !event.exit_code) event.prevent_exit = true;
    });
    app.end_on_signals();
    app.set_page_loaded_hook([&](std::string_view) {
        if (show) app.window("main")->show();
        const std::string line = std::to_string(entered) + " " + std::to_string(gtk_ready) + " " +
                                 std::to_string(created) + " " + std::to_string(monotonic_ns()) + "\n";
        [[maybe_unused]] const auto written = write(fd, line.data(), line.size());
    });
    _exit(app.run({}));
}();

struct Child {
    pid_t pid = -1;
    std::int64_t started = 0;
    std::int64_t entered = 0;
    std::int64_t gtk_ready = 0;
    std::int64_t created = 0;
    std::int64_t loaded = 0;
};

std::optional<Child> start_child(bool show) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::nullopt;
    Child child;
    child.started = monotonic_ns();
    child.pid = fork();
    if (child.pid == 0) {
        close(pipe_fds[0]);
        setenv("DESKTOP_BENCH_CHILD_FD", std::to_string(pipe_fds[1]).c_str(), 1);
        if (show) setenv("DESKTOP_BENCH_SHOW", "1", 1);
        execl("/proc/self/exe", "bench_desktop", static_cast<char*>(nullptr));
        _exit(91);
    }
    close(pipe_fds[1]);
    pollfd ready{pipe_fds[0], POLLIN, 0};
    std::string line;
    if (poll(&ready, 1, 30000) == 1) {
        char buffer[256];
        const auto got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got > 0) line.assign(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    std::istringstream fields(line);
    if (!(fields >> child.entered >> child.gtk_ready >> child.created >> child.loaded)) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
        return std::nullopt;
    }
    return child;
}

void stop_child(const Child& child) {
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
}

// From exec to the page loaded, window hidden, in a fresh process each time.
void BM_ExecToPageLoadedHidden(benchmark::State& state) {
    double exec_ms = 0, gtk_ms = 0, build_ms = 0, load_ms = 0;
    for (auto _ : state) {
        const auto child = start_child(false);
        if (!child) {
            state.SkipWithError("the shell did not load its page");
            return;
        }
        state.SetIterationTime(static_cast<double>(child->loaded - child->started) / 1e9);
        exec_ms += static_cast<double>(child->entered - child->started) / 1e6;
        gtk_ms += static_cast<double>(child->gtk_ready - child->entered) / 1e6;
        build_ms += static_cast<double>(child->created - child->gtk_ready) / 1e6;
        load_ms += static_cast<double>(child->loaded - child->created) / 1e6;
        stop_child(*child);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["exec_and_linking_ms"] = exec_ms / runs;
    state.counters["gtk_init_ms"] = gtk_ms / runs;
    state.counters["context_and_window_ms"] = build_ms / runs;
    state.counters["web_process_and_load_ms"] = load_ms / runs;
}
BENCHMARK(BM_ExecToPageLoadedHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One command page -> C++ -> page, timed by the page. The page's clock ticks
// in whole milliseconds, so it times batches of 50 sequential calls: the
// median, 95th and 99th percentile over 100 batches, per call.
void BM_CommandRoundTrip(benchmark::State& state) {
    auto made = desktop::GtkApp::create(bench_config(), desktop::Platform{});
    if (!made) {
        state.SkipWithError("no display");
        return;
    }
    auto& app = **made;
    bool loaded = false;
    app.set_page_loaded_hook([&](std::string_view) { loaded = true; });
    app.set_command_handler([](desktop::Invocation invocation) {
        invocation.resolve(invocation.args_json());
        return true;
    });
    app.start({});
    spin_until([&] { return loaded; });
    for (auto _ : state) {
        std::optional<std::string> result;
        app.evaluate_script("main", R"js(
            const times = [];
            for (let batch = 0; batch < 100; ++batch) {
                const start = performance.now();
                for (let i = 0; i < 50; ++i) await window.__VOXLANE__.invoke('echo', { i, text: 'round trip' });
                times.push((performance.now() - start) / 50);
            }
            times.sort((a, b) => a - b);
            return [times[50], times[95], times[99]];
        )js",
                            [&](tl::expected<std::string, desktop::Error> value) {
                                result = value ? *value : std::string("[0,0,0]");
                            });
        spin_until([&] { return result.has_value(); });
        double median = 0, p95 = 0, p99 = 0;
        std::sscanf(result->c_str(), "[%lf,%lf,%lf]", &median, &p95, &p99);
        state.SetIterationTime(median / 1000.0);
        state.counters["median_us"] = median * 1000.0;
        state.counters["p95_us"] = p95 * 1000.0;
        state.counters["p99_us"] = p99 * 1000.0;
    }
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

// CPU time (user + system, in clock ticks) and resident memory of a process.
struct Usage {
    long ticks = 0;
    long rss_kb = 0;
};

Usage usage_of(pid_t pid) {
    Usage usage;
    if (const auto stat = desktop::bench::proc_stat(pid)) usage.ticks = stat->cpu_ticks;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) usage.rss_kb = std::stol(line.substr(6));
    }
    return usage;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t pid; list >> pid;) children.push_back(pid);
    return children;
}

// Idle after start-up: our process's CPU time over 60 s, from 10 s after the
// page loaded, and the memory of our
// process and of WebKit's processes (its web and network processes).
void idle(benchmark::State& state, bool show) {
    if (std::getenv("DESKTOP_BENCH_IDLE") == nullptr) {
        state.SkipWithError("set DESKTOP_BENCH_IDLE=1 to measure 60 s of idling");
        return;
    }
    for (auto _ : state) {
        const auto child = start_child(show);
        if (!child) {
            state.SkipWithError("the shell did not load its page");
            return;
        }
        sleep(10);  // start-up work (first paint, garbage collection) settles
        const Usage before = usage_of(child->pid);
        sleep(60);
        const Usage after = usage_of(child->pid);
        long webkit_rss = 0;
        for (const pid_t helper : children_of(child->pid)) webkit_rss += usage_of(helper).rss_kb;
        state.SetIterationTime(60);
        state.counters["own_cpu_s_per_60s"] = static_cast<double>(after.ticks - before.ticks) /
                                              static_cast<double>(sysconf(_SC_CLK_TCK));
        state.counters["own_rss_mb"] = static_cast<double>(after.rss_kb) / 1024.0;
        state.counters["webkit_rss_mb"] = static_cast<double>(webkit_rss) / 1024.0;
        stop_child(*child);
    }
}
void BM_IdleHidden(benchmark::State& state) { idle(state, false); }
void BM_IdleShown(benchmark::State& state) { idle(state, true); }
BENCHMARK(BM_IdleHidden)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleShown)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
