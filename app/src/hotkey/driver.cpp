#include "hotkey/driver.hpp"

#include <voxlane_base/overload.hpp>

#include "runtime/log.hpp"

#include <deque>

namespace voxlane::hotkey::driver {

namespace dictation = voxlane_core::dictation;

namespace {

std::shared_ptr<spdlog::logger> logger() { return runtime::log::module_logger("voxlane::runtime"); }

using voxlane_base::Overload;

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
                   [&](dictation::action::StartRecording&) {
                       if (!runtime.start_recording()) {
                           queued.push_back(dictation::input::Signal{dictation::signal::DeadInput{}});
                       }
                   },
                   [&](dictation::action::SetAutoStop& a) { runtime.set_auto_stop(a.on); },
                   [&](dictation::action::Finish&) {
                       if (auto input = runtime.finish()) queued.push_back(std::move(*input));
                   },
                   [&](dictation::action::Discard&) { runtime.discard(); },
                   [&](dictation::action::Paste& a) { runtime.paste(std::move(a.text)); },
                   [&](dictation::action::OpenWindow& a) { runtime.open_window(a.window); },
                   [&](dictation::action::Publish& a) { runtime.publish(a.state); },
                   [&](dictation::action::Notify& a) { logger()->warn("dictation: error {}", a.kind); },
               },
               action);
}

}  // namespace voxlane::hotkey::driver
