#include "main/start_line.hpp"

#include "instance/instance.hpp"
#include "logging/log.hpp"
#include "stamp/stamp.hpp"

namespace voxlane::main {

void write_start_line() {
    const auto logger = logging::module_logger("voxlane");
    logger->info("start: voxlane {}", stamp::to_string(stamp::Stamp::current()));
    if (!instance::guard_on_from_env()) {
        logger->info("start: {}=off, the single-instance guard is off", "VOXLANE_SINGLE_INSTANCE");
    }
}

}  // namespace voxlane::main
