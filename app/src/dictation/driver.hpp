#pragma once

// Couples the dictation state machine to the runtime: feeds it inputs,
// carries out the actions it answers with, and feeds the inputs those
// actions produce back before returning.

#include "dictation/runtime.hpp"

#include <voxlane_core/config.hpp>
#include <voxlane_core/dictation.hpp>

#include <cstdint>

namespace voxlane::dictation::driver {

class Driver {
public:
    Driver(const voxlane_core::config::Config& config, bool has_model, dictation::Runtime runtime);
    Driver(Driver&&) noexcept = default;

    // Handles `input` and everything its actions produce, all at `now`.
    void input(std::uint64_t now, voxlane_core::dictation::Input input);

    bool held = false;
    std::uint64_t press_ms = 0;
    dictation::Runtime runtime;
    voxlane_core::dictation::Dictation dictation;
    std::uint64_t hold_ms = 0;
    bool has_model = false;
    bool paste_last_held = false;

private:
    void execute(voxlane_core::dictation::Action action, std::vector<voxlane_core::dictation::Input>& queued);
};

}  // namespace voxlane::dictation::driver
