#pragma once

// The record of the dictation runtime that other threads update: the details
// of the last decoded transcript, the transcriber generation, the dictation
// state and the model state. Every change is shown through the shell while
// the lock is held, so the shell always sees changes in their order.

#include "ipc/status.hpp"
#include "dictation/ports.hpp"
#include "tray_state/tray_state.hpp"

#include <voxlane_core/dictation.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace voxlane::dictation::shared {

// Details of the last decoded transcript, and the job they belong to.
struct Pending {
    std::string language;
    std::uint64_t audio_ms = 0;
    std::uint64_t speech_ms = 0;
    std::uint64_t decode_ms = 0;
    std::uint64_t generation = 0;  // of the transcriber that decoded it
    std::uint64_t job = 0;         // the id its finalize returned
    std::string model;             // display name of the model it loaded
    bool operator==(const Pending&) const = default;
};

struct Inner {
    std::optional<Pending> pending;
    std::uint64_t generation = 0;
    voxlane_core::dictation::State dictation = voxlane_core::dictation::state::Idle{};
    ipc::status::ModelState model = ipc::status::ModelState::Missing;
};

// The menu-bar state for a dictation state and a model state.
tray_state::TrayState tray_state(const voxlane_core::dictation::State& dictation, ipc::status::ModelState model);

class Shared {
public:
    explicit Shared(std::shared_ptr<ports::Shell> shell);

    const std::shared_ptr<ports::Shell>& shell() const { return shell_; }

    void set_dictation(voxlane_core::dictation::State state);
    void set_model(ipc::status::ModelState model);
    // Changes nothing unless `generation` is the current one.
    void set_model_of(std::uint64_t generation, ipc::status::ModelState model);

    // Runs `f` on the record under the lock. `f` must not call the shell.
    template <typename F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(inner_);
    }

private:
    void show_locked();

    std::shared_ptr<ports::Shell> shell_;
    std::mutex mutex_;
    Inner inner_;
};

}  // namespace voxlane::dictation::shared
