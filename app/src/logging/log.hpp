#pragma once

#include "voxlane_base/log.hpp"

namespace voxlane::logging {

using voxlane_base::log::module_logger;

}  // namespace voxlane::logging
