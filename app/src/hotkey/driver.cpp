#include "hotkey/driver.hpp"

#include "runtime/log.hpp"

#include <deque>

namespace voxlane::hotkey::driver {

namespace dictation = voxlane_core::dictation;
namespace recording = runtime::recording;

namespace {

std::shared_ptr<spdlog::logger> logger() { return runtime::log::module_logger("voxlane::runtime"); }

bool busy(const dictation::State& state) {
    return std::holds_alternative<dictation::state::Arming>(state) ||
           std::holds_alternative<dictation::state::Recording>(state) ||
           std::holds_alternative<dictation::state::Finalizing>(state) ||
           std::holds_alternative<dictation::state::Pasting>(state);
}

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

Driver::Driver(const voxlane_core::config::Config& config, bool has_model, runtime::Runtime rt)
    : runtime(std::move(rt)), hold_ms(config.dictation.hold_ms), has_model(has_model) {
    dictation.hold_ms = config.dictation.hold_ms;
    dictation.auto_stop = config.dictation.auto_stop;
    dictation.onboarding_done = config.ui.onboarding_done;
    // The model is there from the start: nothing to carry out or show.
    if (has_model) (void)dictation.handle(0, dictation::input::ModelReady{});
    runtime.model(has_model);
}

void Driver::input(std::uint64_t now, dictation::Input first) {
    std::deque<dictation::Input> queue;
    queue.push_back(std::move(first));
    std::vector<dictation::Input> produced;
    while (!queue.empty()) {
        auto next = std::move(queue.front());
        queue.pop_front();
        for (auto& action : dictation.handle(now, std::move(next))) {
            produced.clear();
            execute(std::move(action), produced);
            for (auto& input : produced) queue.push_back(std::move(input));
        }
    }
}

void Driver::execute(dictation::Action action, std::vector<dictation::Input>& queued) {
    std::visit(Overload{
                   [&](dictation::action::StartRecording&) { start_recording(queued); },
                   [&](dictation::action::SetAutoStop& a) {
                       if (runtime.recording) runtime.recording->send(recording::cmd::AutoStop{a.on});
                   },
                   [&](dictation::action::Finish&) { finish(queued); },
                   [&](dictation::action::Discard&) { discard(); },
                   [&](dictation::action::Paste& a) { runtime.paste(std::move(a.text)); },
                   [&](dictation::action::OpenWindow& a) {
                       logger()->info("dictation: the hotkey opens the window ({})", a.window);
                       runtime.shared->shell()->open_window(a.window);
                   },
                   [&](dictation::action::Publish& a) {
                       logger()->info("dictation: {}", a.state);
                       const bool is_busy = busy(a.state);
                       runtime.history->dictation(is_busy);
                       runtime.shared->set_dictation(a.state);
                       if (!is_busy) runtime.sync_model();
                   },
                   [&](dictation::action::Notify& a) { logger()->warn("dictation: error {}", a.kind); },
               },
               action);
}

void Driver::start_recording(std::vector<dictation::Input>& queued) {
    discard();
    auto [sender, receiver] = runtime::channel::unbounded<recording::Cmd>();
    recording::Start start{runtime.input,       runtime.config.audio.input_device, runtime.config, runtime.feed,
                           runtime.shared->shell(), runtime.poll, runtime.dead_after};
    auto started = recording::Recording::start(std::move(start), std::move(sender), std::move(receiver));
    if (!started) {
        logger()->warn("recording: cannot start its thread: {}", started.error());
        queued.push_back(dictation::input::Signal{dictation::signal::DeadInput{}});
        return;
    }
    runtime.recording.emplace(std::move(*started));
}

void Driver::finish(std::vector<dictation::Input>& queued) {
    runtime.shared->with([](runtime::shared::Inner& inner) { inner.pending.reset(); });
    recording::Audio audio;
    if (runtime.recording) {
        auto take = std::move(runtime.recording);
        runtime.recording.reset();
        audio = take->stop(recording::cmd::Finish{});
    }
    runtime.kept_audio.reset();
    if (audio && runtime.config.history.enabled && runtime.config.history.keep_audio) runtime.kept_audio = *audio;
    if (!audio) {
        queued.push_back(dictation::input::Transcript{std::nullopt});
        return;
    }
    if (!runtime.stt) {
        logger()->warn("dictation: no transcriber runs");
        queued.push_back(dictation::input::TranscriptionFailed{});
        return;
    }
    (void)runtime.stt->handle.finalize(std::move(*audio));
}

void Driver::discard() {
    if (!runtime.recording) return;
    auto take = std::move(runtime.recording);
    runtime.recording.reset();
    (void)take->stop(recording::cmd::Discard{});
}

}  // namespace voxlane::hotkey::driver
