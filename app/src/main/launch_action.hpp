#pragma once

// `voxlane --toggle | --start | --stop`: a trigger any desktop can bind to a
// key in its own keyboard settings. A launch with one hands it to the running
// program over the single-instance socket, or starts the program and then
// carries it out.

#include <desktop/app.hpp>
#include <voxlane_core/dictation.hpp>

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane::main {

enum class LaunchAction { Toggle, Start, Stop };

// The action the command line asks for (the program's name left out); none
// for a plain launch. Anything else is refused with the usage text.
tl::expected<std::optional<LaunchAction>, std::string> launch_action(const std::vector<std::string>& arguments);

// Whether the action taps the dictation shortcut in this state: --start only
// from rest, --stop only while a recording runs, --toggle always.
bool taps(LaunchAction action, const voxlane_core::dictation::State& state);

// Carries the action out in the running program, on the main thread.
void act(desktop::App& app, LaunchAction action);

// A later launch handed over: its action, or else the window is shown.
void on_launch(desktop::App& app, const std::vector<std::string>& arguments);

}  // namespace voxlane::main
