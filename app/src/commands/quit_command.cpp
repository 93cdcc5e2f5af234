#include "commands/bodies.hpp"

#include "logging/log.hpp"
#include "tray/tray.hpp"

namespace voxlane::commands {

// Where no panel shows the tray, the page is the only way out.
Answer quit_app(desktop::App& app, const Args&) {
    logging::module_logger("voxlane::commands")->info("shell: quit from the window");
    tray::quit(app);
    return Answer::success(nullptr);
}

}  // namespace voxlane::commands
