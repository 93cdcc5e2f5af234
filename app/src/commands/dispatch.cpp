/*
 * Carries a call from its name to its answer. dispatch finds the command and either calls run at
 * once or spawns a task for it; run checks the nesting, parses the arguments, calls the body and
 * passes on its Answer.
 */
#include "commands/dispatch.hpp"


#include <voxlane_base/json.hpp>
#include <voxlane_base/wipe.hpp>

#include <fmt/format.h>

namespace voxlane::commands {

namespace {

// The arguments may carry a passphrase or a search text: they are parsed so
// that no parser buffer keeps a piece of them, and Args wipes what it holds.
std::optional<Json> argument_object(const std::string& text) {
    std::optional<Json> parsed = voxlane_base::json::parse_private(text);
    if (parsed && !parsed->is_object()) {
        // No Args will own this value, so it has to be wiped here before it is dropped.
        voxlane_base::wipe(*parsed);
        parsed.reset();
    }
    return parsed;
}

void run(desktop::App& app, const Command& command, const desktop::Invocation& call) {
    // Refused before anything parses or walks it.
    if (!voxlane_base::json::check_nesting(call.args_json())) {
        call.refuse(fmt::format("invalid args for command `{}`: nested deeper than {} levels", command.name,
                                voxlane_base::json::max_nesting));
        return;
    }
    Args args(command.name, argument_object(call.args_json()), call);
    Answer answer = command.body(app, args);
    if (answer.ok) {
        // A successful value is sent as JSON text, so a string keeps its quotes. A failure that is
        // a string goes out as plain text through refuse, and other failures as JSON through
        // reject.
        call.resolve(answer.value.dump());
    } else if (answer.value.is_string()) {
        call.refuse(answer.value.get_ref<const std::string&>());
    } else {
        call.reject(answer.value.dump());
    }
}

}  // namespace

const Command* find(std::span<const Command> table, std::string_view name) {
    for (const Command& command : table) {
        if (command.name.size() == name.size() && command.name == name) return &command;
    }
    return nullptr;
}

bool dispatch(desktop::App& app, std::span<const Command> table, const desktop::Invocation& call) {
    const Command* command = find(table, call.command());
    // The call has not been answered at this point; that is left to the caller.
    if (command == nullptr) return false;
    if (command->mode == RunMode::Sync) {
        run(app, *command, call);
        return true;
    }
    // The call is copied because the caller's reference may be gone when the task runs. The app
    // and the table entry are not copied and must outlive it.
    auto spawned = app.spawn_task([&app, command, call] { run(app, *command, call); });
    // A task that was not spawned never reaches run, so the call is answered here instead.
    if (!spawned) call.refuse(fmt::format("command {} could not start: {}", command->name, spawned.error()));
    return true;
}

std::string state_missing(std::string_view state, std::string_view command) {
    return fmt::format("the state {} that command {} needs is not registered", state, command);
}

}  // namespace voxlane::commands
