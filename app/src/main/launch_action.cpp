/*
 * Turns a launch option into a tap of the dictation shortcut. The parsed action is checked against
 * the live dictation state and, where it applies, a press and a release go into the hotkey's feed,
 * so an option takes the same way in as the key. Arguments handed over by a later launch pass
 * through the same parser.
 */
#include "main/launch_action.hpp"

#include "dictation/state.hpp"
#include "logging/log.hpp"
#include "main/setup.hpp"
#include "status/hub.hpp"

#include <array>
#include <utility>

namespace voxlane::main {

namespace {

std::shared_ptr<spdlog::logger> logger() { return logging::module_logger("voxlane"); }

constexpr std::array<std::pair<std::string_view, LaunchAction>, 3> kOptions{{
    {"--toggle", LaunchAction::Toggle},
    {"--start", LaunchAction::Start},
    {"--stop", LaunchAction::Stop},
}};

std::string_view option_of(LaunchAction action) {
    for (const auto& [text, known] : kOptions) {
        if (known == action) return text;
    }
    return {};
}

}  // namespace

tl::expected<std::optional<LaunchAction>, std::string> launch_action(const std::vector<std::string>& arguments) {
    const std::string usage = "usage: voxlane [--toggle | --start | --stop]";
    if (arguments.empty()) return std::nullopt;
    // One option at most: "--start --stop" is refused as a whole, not read up to the first match.
    if (arguments.size() > 1) return tl::unexpected(usage);
    for (const auto& [text, action] : kOptions) {
        if (arguments.front() == text) return action;
    }
    return tl::unexpected(usage);
}

bool taps(LaunchAction action, const voxlane_core::dictation::State& state) {
    namespace st = voxlane_core::dictation::state;
    // An error counts as rest, so --start works from there too. In a state that is neither Idle,
    // Error nor Recording, --start and --stop both give false and only --toggle taps.
    const bool at_rest = std::holds_alternative<st::Idle>(state) || std::holds_alternative<st::Error>(state);
    switch (action) {
        case LaunchAction::Toggle: return true;
        case LaunchAction::Start: return at_rest;
        case LaunchAction::Stop: return std::holds_alternative<st::Recording>(state);
    }
    return false;
}

void act(desktop::App& app, LaunchAction action) {
    auto hotkey = app.state<dictation::HotkeyState>();
    auto hub = app.state<status::StatusHub>();
    if (!hotkey || !hub) return;
    const auto state = hub->live().dictation;
    if (!taps(action, state)) {
        logger()->info("shell: {} does nothing now", option_of(action));
        return;
    }
    logger()->info("shell: {}", option_of(action));
    // Press and release in the same instant: a tap of the dictation shortcut.
    hotkey->feed().shortcut(shortcut::error::Role::Hotkey, false);
    hotkey->feed().shortcut(shortcut::error::Role::Hotkey, true);
}

void on_launch(desktop::App& app, const std::vector<std::string>& arguments) {
    const auto action = launch_action(arguments);
    // The outer layer is empty for refused arguments, the inner one for a plain launch; both fall
    // through to showing the window.
    if (action && *action) return act(app, **action);
    on_second_launch(app);
}

}  // namespace voxlane::main
