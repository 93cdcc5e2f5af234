// From the paste call to the text arriving in a terminal on a wlroots
// compositor, typed by the paster, beside plain wtype typing the same text.
// The window is foot running dd, which writes each byte it gets to a file:
// both count until the file has grown by the whole text. Needs a compositor:
// $VOXLANE_TEST_WAYLAND_DISPLAY (as scripts/test starts one, with a seat
// keyboard) or $WAYLAND_DISPLAY, with wtype and foot.

#include "foot_terminal.hpp"
#include "voxlane_paste/wayland.hpp"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// A foot window in front whose program writes every byte it gets to a file.
class Terminal {
public:
    Terminal() {
        char folder[] = "/tmp/voxlane-bench-foot-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        foot_ = std::make_unique<voxlane_paste::testing::FootTerminal>(folder_);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!foot_->ready() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!foot_->ready()) return;
        // A new window may miss the first keys before it has the keyboard:
        // keys go in until some arrive.
        for (int tries = 0; tries < 20 && size() == 0; ++tries) {
            std::vector<gchar*> argv{const_cast<gchar*>("wtype"), const_cast<gchar*>("warm"), nullptr};
            g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ready_ = size() > 0;
    }
    ~Terminal() {
        foot_.reset();
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ready() const { return ready_; }
    std::uintmax_t size() const {
        struct stat info {};
        return ::stat((folder_ / "typed").c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
    }
    // Waits until `bytes` more have arrived; false after ten seconds.
    bool wait_for(std::uintmax_t from, std::size_t bytes) const {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (size() < from + bytes) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

private:
    fs::path folder_;
    std::unique_ptr<voxlane_paste::testing::FootTerminal> foot_;
    bool ready_ = false;
};

// One terminal for the whole run: the two benchmarks type into the same window.
Terminal* terminal() {
    const char* socket = std::getenv("VOXLANE_TEST_WAYLAND_DISPLAY");
    if (socket != nullptr && *socket != '\0') setenv("WAYLAND_DISPLAY", socket, 1);
    if (!voxlane_paste::wayland::probe().can_paste()) return nullptr;
    static Terminal shared;
    return shared.ready() ? &shared : nullptr;
}

void BM_WaylandTypedByPaster(benchmark::State& state) {
    Terminal* window = terminal();
    if (window == nullptr) {
        state.SkipWithError("no wlroots compositor with wtype and foot");
        return;
    }
    const std::string text = text_of_length(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto from = window->size();
        const auto start = Clock::now();
        // The choice of paster (it asks the compositor) is part of each paste.
        auto paster = voxlane_paste::wayland::paster_with(voxlane_paste::PasteOptions{}, {});
        if (!paster) {
            state.SkipWithError("no paster");
            return;
        }
        std::optional<bool> pasted;
        (*paster)->paste(text, [&pasted](voxlane_paste::paster::PasteResult result) { pasted = result.has_value(); });
        while (!pasted) g_main_context_iteration(nullptr, TRUE);
        if (!*pasted || !window->wait_for(from, text.size())) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_WaylandTypedByWtypeAlone(benchmark::State& state) {
    Terminal* window = terminal();
    if (window == nullptr) {
        state.SkipWithError("no wlroots compositor with wtype and foot");
        return;
    }
    std::string text = text_of_length(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto from = window->size();
        const auto start = Clock::now();
        std::vector<gchar*> argv{const_cast<gchar*>("wtype"), text.data(), nullptr};
        gint status = 0;
        GError* error = nullptr;
        const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                      nullptr, &status, &error);
        if (error != nullptr) g_error_free(error);
        if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
            state.SkipWithError("wtype failed");
            return;
        }
        if (!window->wait_for(from, text.size())) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// Text lengths in bytes: a short dictation and a long one.
BENCHMARK(BM_WaylandTypedByPaster)->Arg(30)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WaylandTypedByWtypeAlone)->Arg(30)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
