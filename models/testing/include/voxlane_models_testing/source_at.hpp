#pragma once

// A model source on another host (loopback in tests), under the same rules
// as the public one. Production code has only the public host.

#include "voxlane_models/source.hpp"
