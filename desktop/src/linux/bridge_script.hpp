#pragma once

namespace desktop {

// The page-side script of the bridge (bridge.js), compiled in.
extern const char* const bridge_script;

}  // namespace desktop
