/*
 * Applies new settings in an order that can be undone: validate, rebind the shortcuts, then store.
 * A failure in the first two steps returns before anything is stored.
 */
#include "dictation/update.hpp"

#include "logging/log.hpp"

namespace voxlane::dictation::update {

tl::expected<settings::Changes, settings::UpdateError> update_settings(settings::Settings& settings,
                                                                       shortcut::shortcuts::Shortcuts* shortcuts,
                                                                       voxlane_core::config::Config next) {
    if (auto valid = next.validate(); !valid) return tl::unexpected(settings::UpdateError::invalid(valid.error()));
    const auto before = shortcut::shortcuts::Bindings::of(settings.config());
    const auto after = shortcut::shortcuts::Bindings::of(next);
    // Without shortcuts, or with the same bindings before and after, there is nothing to rebind or
    // roll back.
    if (shortcuts == nullptr || before == after) return settings.update(std::move(next));

    if (auto changed = shortcuts->change(after); !changed) {
        return tl::unexpected(settings::UpdateError::shortcut(changed.error()));
    }
    auto stored = settings.update(std::move(next));
    if (!stored) {
        // A failed rollback is only logged; the caller still gets the error from storing.
        if (auto back = shortcuts->change(before); !back) {
            logging::module_logger("voxlane::hotkey")
                ->warn("hotkey: cannot put the old shortcuts back: {}", back.error());
        }
    }
    return stored;
}

}  // namespace voxlane::dictation::update
