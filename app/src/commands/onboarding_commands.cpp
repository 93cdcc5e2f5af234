// The onboarding's own commands.

#include "commands/bodies.hpp"
#include "dictation/state.hpp"
#include "onboarding/choices.hpp"
#include "logging/log.hpp"
#include "shell/shell.hpp"

namespace voxlane::commands {

namespace {

auto logger() { return logging::module_logger("voxlane::onboarding::commands"); }

}  // namespace

Answer onboarding_models(desktop::App&, const Args&) {
    const auto offer = onboarding::choices();
    logger()->info("onboarding: recommends {}", offer.recommended);
    return Answer::success(onboarding::to_json(offer));
}

Answer begin_trial(desktop::App& app, const Args&) {
    logger()->info("onboarding: trial dictation allowed");
    // The settings keep onboarding_done as it is: the page saves it at the end.
    if (auto state = app.state<dictation::HotkeyState>()) {
        state->feed().input(voxlane_core::dictation::input::OnboardingDone{});
    }
    return Answer::success(nullptr);
}

Answer close_window(desktop::App& app, const Args&) {
    shell::hide_main(app);
    return Answer::success(nullptr);
}

}  // namespace voxlane::commands
