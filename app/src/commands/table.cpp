/*
 * Offers the call to the general commands first and asks the history commands only when dispatch()
 * returned false for those.
 */
#include "commands/groups.hpp"

namespace voxlane::commands {

bool invoke_handler(desktop::App& app, const desktop::Invocation& call) {
    return dispatch(app, general_commands(), call) || dispatch(app, history_commands(), call);
}

}  // namespace voxlane::commands
