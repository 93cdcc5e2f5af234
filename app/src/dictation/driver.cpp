/*
 * Runs the dictation state machine as a loop around one queue: an input goes in, its actions are
 * carried out through the Runtime, and inputs these produce join the back of the queue until it is
 * empty. Work that ends later, such as a decode, does not wait here; its result comes in as a new
 * call of input().
 */
#include "dictation/driver.hpp"

#include <voxlane_base/overload.hpp>

#include "logging/log.hpp"

#include <deque>

namespace voxlane::dictation::driver {


namespace {

std::shared_ptr<spdlog::logger> logger() { return logging::module_logger("voxlane::runtime"); }

using voxlane_base::Overload;

}  // namespace

Driver::Driver(const voxlane_core::config::Config& config, bool has_model, dictation::Runtime rt)
    : runtime(std::move(rt)), hold_ms(config.dictation.hold_ms), has_model(has_model) {
    // These settings go in before the first handle() call, so the state machine never answers with
    // others.
    dictation.hold_ms = config.dictation.hold_ms;
    dictation.auto_stop = config.dictation.auto_stop;
    dictation.onboarding_done = config.ui.onboarding_done;
    // The model is there from the start: nothing to carry out or show.
    if (has_model) (void)dictation.handle(0, voxlane_core::dictation::input::ModelReady{});
    // Comes last and starts the first transcriber, if the configuration names a model.
    runtime.model(has_model);
}

void Driver::input(std::uint64_t now, voxlane_core::dictation::Input first) {
    std::deque<voxlane_core::dictation::Input> queue;
    queue.push_back(std::move(first));
    std::vector<voxlane_core::dictation::Input> produced;
    while (!queue.empty()) {
        auto next = std::move(queue.front());
        queue.pop_front();
        // All actions of one input are carried out before the next input is handled, so the state
        // machine is never entered again halfway through its own answer.
        for (auto& action : dictation.handle(now, std::move(next))) {
            produced.clear();
            execute(std::move(action), produced);
            for (auto& input : produced) queue.push_back(std::move(input));
        }
    }
}

void Driver::execute(voxlane_core::dictation::Action action, std::vector<voxlane_core::dictation::Input>& queued) {
    std::visit(Overload{
                   [&](voxlane_core::dictation::action::StartRecording&) {
                       // A thread that did not start is reported like a microphone that delivers
                       // nothing, so one path ends both.
                       if (!runtime.start_recording()) {
                           queued.push_back(voxlane_core::dictation::input::Signal{voxlane_core::dictation::signal::DeadInput{}});
                       }
                   },
                   [&](voxlane_core::dictation::action::SetAutoStop& a) { runtime.set_auto_stop(a.on); },
                   [&](voxlane_core::dictation::action::Finish&) {
                       // An input comes back only when the outcome is already known: no audio, or
                       // no transcriber. Otherwise the listener delivers the transcript later.
                       if (auto input = runtime.finish()) queued.push_back(std::move(*input));
                   },
                   [&](voxlane_core::dictation::action::Discard&) { runtime.discard(); },
                   [&](voxlane_core::dictation::action::Paste& a) { runtime.paste(std::move(a.text)); },
                   [&](voxlane_core::dictation::action::OpenWindow& a) { runtime.open_window(a.window); },
                   [&](voxlane_core::dictation::action::Publish& a) { runtime.publish(a.state); },
                   [&](voxlane_core::dictation::action::Notify& a) { logger()->warn("dictation: error {}", a.kind); },
               },
               action);
}

}  // namespace voxlane::dictation::driver
