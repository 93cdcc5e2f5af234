/*
 * Folds the dictation state and the model state into one tray state and keeps the record both live
 * in. Each setter stores its value under the lock and ends in show_locked(), which works out the
 * tray state afresh from both parts.
 */
#include "dictation/shared.hpp"

namespace voxlane::dictation::shared {

using ipc::status::ModelState;
namespace ts = tray_state::tray_state;

tray_state::TrayState tray_state(const voxlane_core::dictation::State& state, ModelState model) {
    // The order of the tests is the priority: an error covers everything and a take covers the
    // model, so a model that goes Missing during a recording still shows Recording.
    if (const auto* error = std::get_if<voxlane_core::dictation::state::Error>(&state)) return ts::Error{error->kind};
    if (std::holds_alternative<voxlane_core::dictation::state::Finalizing>(state) ||
        std::holds_alternative<voxlane_core::dictation::state::Pasting>(state)) {
        return ts::Transcribing{};
    }
    if (std::holds_alternative<voxlane_core::dictation::state::Arming>(state) ||
        std::holds_alternative<voxlane_core::dictation::state::Recording>(state)) {
        return ts::Recording{};
    }
    switch (model) {
        case ModelState::Ready: return ts::Idle{};
        case ModelState::Loading: return ts::ModelLoading{};
        case ModelState::Missing: break;
    }
    return ts::ModelMissing{};
}

Shared::Shared(std::shared_ptr<ports::Shell> shell) : shell_(std::move(shell)) {}

void Shared::show_locked() { shell_->show(tray_state(inner_.dictation, inner_.model), inner_.dictation, inner_.model); }

void Shared::set_dictation(voxlane_core::dictation::State state) {
    std::lock_guard lock(mutex_);
    inner_.dictation = std::move(state);
    show_locked();
}

void Shared::set_model(ModelState model) {
    std::lock_guard lock(mutex_);
    inner_.model = model;
    show_locked();
}

void Shared::set_model_of(std::uint64_t generation, ModelState model) {
    std::lock_guard lock(mutex_);
    // Compared under the same lock as the store: with generation 3 current, a report from 2
    // changes nothing and shows nothing.
    if (generation != inner_.generation) return;
    inner_.model = model;
    show_locked();
}

}  // namespace voxlane::dictation::shared
