#pragma once

// The callbacks through which the services below the shell reach the modules
// above them; the composition hands them in.

#include "models/manager.hpp"
#include "status/hub.hpp"

namespace voxlane::glue {

// The shortcuts' state from the dictation; the model list after each status;
// the session's paste method.
status::Hooks status_hooks();
// Settings through put_settings; the dictation and the menu bar follow a model.
models::Reactions model_reactions();

}  // namespace voxlane::glue
