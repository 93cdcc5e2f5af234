// The application services' own time: from the dictation shortcut's release
// to the paste step with a transcriber that answers at once (and, on a
// wlroots compositor, on to the sent Ctrl+V), and the level meter's path
// from the recording thread to the page's channel.

#include "voxlane_app_testing/services.hpp"

#include "glue/glue.hpp"
#include "glue/session_paste.hpp"
#include "dictation/driver.hpp"
#include "dictation/shell_source.hpp"
#include "shell/shell.hpp"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <glib.h>

#include <condition_variable>
#include <cstdlib>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
using Clock = std::chrono::steady_clock;

// Discards what it is sent, as a page that keeps up would.
class NullChannel final : public desktop::Channel {
public:
    tl::expected<void, desktop::Error> send(std::string json) override {
        benchmark::DoNotOptimize(json.data());
        return {};
    }
};

// The services with a running worker on the real clock; pastes are noted
// with the time they reached the paste step.
class Bench {
public:
    // The paste itself; none: the take ends at the paste step.
    explicit Bench(glue::PasteNow paste = {}) : svc(options()) {
        svc.app.start_main_thread();
        auto [feed, receiver] = dictation::worker::channel(threads::clock::steady());
        shortcut::shortcuts::Shortcuts shortcuts(std::make_unique<dictation::shell_source::ShellSource>(svc.app, feed.weak()));
        auto hotkeys = std::make_shared<dictation::HotkeyState>(feed.weak(), std::move(shortcuts), shell::hide_app);
        {
            std::lock_guard lock(hotkeys->mutex());
            hotkeys->shortcuts_locked().start(shortcut::shortcuts::Bindings::of(svc.config()));
        }
        svc.app.manage(hotkeys);
        dictation::Deps deps;
        deps.models_dir = svc.models_dir();
        deps.shell = std::make_shared<glue::AppShell>(svc.app);
        deps.input = input;
        deps.paste = std::make_unique<glue::MainThreadPaste>(
            svc.app,
            [this, paste](std::string text, voxlane_paste::PasteOptions options, dictation::ports::PasteDone done) {
                if (!paste) {
                    note_paste();
                    done(std::uint64_t{1}, std::nullopt);
                    return;
                }
                // The settle and restore waits are plain waits the settings add.
                options.settle = std::chrono::milliseconds(0);
                options.restore = false;
                paste(std::move(text), options,
                      [this, done](dictation::ports::PasteResult result, std::optional<std::string> app) {
                          note_paste();
                          done(result, std::move(app));
                      });
            },
            [] { return std::optional<std::string>("Editor"); });
        deps.engine = engine;
        deps.history = std::make_shared<vt::FakeHistory>();
        const auto config = svc.config();
        dictation::Runtime rt(std::move(deps), config, feed);
        dictation::driver::Driver driver(config, true, std::move(rt));
        feed_.emplace(std::move(feed));
        worker = std::thread([driver = std::move(driver), receiver = std::move(receiver)]() mutable {
            dictation::worker::run(std::move(driver), std::move(receiver));
        });
    }
    ~Bench() {
        feed_.reset();
        worker.join();
    }

    vt::Services::Options options() {
        vt::Services::Options o;
        o.config = vt::ready_config(files);
        o.config.dictation.hold_ms = 100;
        o.shortcuts = false;
        return o;
    }

    void note_paste() {
        {
            std::lock_guard lock(mutex);
            pasted_at = Clock::now();
        }
        changed.notify_all();
    }

    // One held take; the time from the release to the paste step.
    std::chrono::nanoseconds take() {
        voxlane_stt::transcript::Text text;
        text.text = "hello world";
        text.language = "en";
        engine->script->push_result(voxlane_stt::transcript::Decoded{text});
        {
            std::lock_guard lock(mutex);
            pasted_at.reset();
        }
        input->script->push(vt::join({vt::quiet(300), vt::loud(600), vt::quiet(200)}));
        svc.app.shortcuts().press("Ctrl+Alt+Space");
        input->script->wait_drained();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // held past the hold time
        const auto released = Clock::now();
        svc.app.shortcuts().release("Ctrl+Alt+Space");
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return pasted_at.has_value(); });
        return pasted_at ? *pasted_at - released : std::chrono::seconds(10);
    }

    vt::TempDir files;
    vt::Services svc;
    std::shared_ptr<vt::FakeAudioInput> input = std::make_shared<vt::FakeAudioInput>();
    std::shared_ptr<vt::FakeEngine> engine = std::make_shared<vt::FakeEngine>();
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> pasted_at;
    std::optional<dictation::worker::Feed> feed_;
    std::thread worker;
};

void BM_ReleaseToPaste(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    Bench bench;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the transcriber loads
    for (auto _ : state) {
        const auto took = bench.take();
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        // Back to idle before the next take.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
BENCHMARK(BM_ReleaseToPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same take on a wlroots compositor ($VOXLANE_TEST_WAYLAND_DISPLAY as
// scripts/test starts one, or $WAYLAND_DISPLAY) with wl-clipboard and wtype:
// from the release to the sent Ctrl+V. The paste's steps run on the GLib
// main loop, turned here by a thread of its own.
void BM_ReleaseToWaylandKeystroke(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    const char* socket = std::getenv("VOXLANE_TEST_WAYLAND_DISPLAY");
    if (socket != nullptr && *socket != '\0') setenv("WAYLAND_DISPLAY", socket, 1);
    if (!voxlane_paste::wayland::probe().can_paste()) {
        state.SkipWithError("no wlroots compositor with wl-clipboard and wtype");
        return;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread turning([loop] { g_main_loop_run(loop); });
    {
        Bench bench(glue::session_paste(desktop::SessionKind::Wayland, [] { return locale::Lang::En; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the transcriber loads
        for (auto _ : state) {
            const auto took = bench.take();
            state.SetIterationTime(std::chrono::duration<double>(took).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    g_main_loop_quit(loop);
    turning.join();
    g_main_loop_unref(loop);
}
BENCHMARK(BM_ReleaseToWaylandKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// One level message, as the recording thread sends it every 50 ms: twenty a
// second while recording, so the share of one core is 20 times this time.
void BM_LevelMessage(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    vt::Services::Options o;
    o.shortcuts = false;
    o.tray = false;
    vt::Services svc(o);
    svc.app.state<status::StatusHub>()->subscribe_level(std::make_shared<NullChannel>());
    glue::AppShell shell(svc.app);
    float level = -40.0f;
    for (auto _ : state) {
        shell.level(level);
        level = level < -1.0f ? level + 0.5f : -40.0f;
    }
}
BENCHMARK(BM_LevelMessage);

}  // namespace
