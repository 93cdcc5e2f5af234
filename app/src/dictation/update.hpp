#pragma once

// A settings update that rebinds the shortcuts first and puts them back when
// the record cannot be stored.

#include "shortcut/shortcuts.hpp"
#include "settings/settings.hpp"

namespace voxlane::dictation::update {

// Both locks are the caller's: the settings lock, then the shortcut lock.
tl::expected<settings::Changes, settings::UpdateError> update_settings(settings::Settings& settings,
                                                                       shortcut::shortcuts::Shortcuts* shortcuts,
                                                                       voxlane_core::config::Config next);

}  // namespace voxlane::dictation::update
