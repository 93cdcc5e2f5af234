// Our own time of a paste on a wlroots compositor: from the paste step to
// the typed text's end (settle and restore delay at zero, which the settings
// add as plain waits). Needs a compositor: $VOXLANE_TEST_WAYLAND_DISPLAY (as
// scripts/test starts one) or $WAYLAND_DISPLAY, with wtype.

#include "voxlane_paste/wayland.hpp"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

bool use_test_compositor() {
    const char* socket = std::getenv("VOXLANE_TEST_WAYLAND_DISPLAY");
    if (socket != nullptr && *socket != '\0') setenv("WAYLAND_DISPLAY", socket, 1);
    return voxlane_paste::wayland::probe().can_paste();
}

void paste_once(benchmark::State& state, bool restore) {
    if (!use_test_compositor()) {
        state.SkipWithError("no wlroots compositor with wtype");
        return;
    }
    const voxlane_paste::PasteOptions options{std::chrono::milliseconds(0), std::chrono::milliseconds(0), restore};
    for (auto _ : state) {
        // The choice of paster (it asks the compositor) is part of each paste.
        const auto start = Clock::now();
        auto paster = voxlane_paste::wayland::paster_with(options, {});
        if (!paster) {
            state.SkipWithError("no paster");
            return;
        }
        std::optional<bool> pasted;
        (*paster)->paste("benchmark text", [&pasted](voxlane_paste::paster::PasteResult result) {
            pasted = result.has_value();
        });
        while (!pasted) g_main_context_iteration(nullptr, TRUE);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!*pasted) {
            state.SkipWithError("the paste failed");
            return;
        }
    }
}

void BM_WaylandPasteToKeystroke(benchmark::State& state) { paste_once(state, false); }
void BM_WaylandPasteWithRestore(benchmark::State& state) { paste_once(state, true); }

BENCHMARK(BM_WaylandPasteToKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_WaylandPasteWithRestore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
