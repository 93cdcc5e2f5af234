#pragma once

// The one entry for every command call of the page: selects the command by
// its exact name, reads its inputs, runs it on the main thread or as a task,
// and answers exactly once.

#include "commands/args.hpp"

#include <desktop/app.hpp>
#include <desktop/invocation.hpp>

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

namespace voxlane::commands {

// How a body ends: its answer, or a failure value (an AppError object or,
// for a refusal before the body's work, a plain string).
struct Answer {
    bool ok = true;
    Json value;

    static Answer success(Json value) { return {true, std::move(value)}; }
    static Answer failure(Json value) { return {false, std::move(value)}; }
    static Answer refusal(std::string text) { return {false, Json(std::move(text))}; }
};

enum class RunMode { Sync, Task };

// A body reads its own inputs through Args, in its order, and stops at the
// first refusal.
using Body = Answer (*)(desktop::App& app, const Args& args);

struct Command {
    std::string_view name;
    RunMode mode;
    Body body;
};

// The command of that exact name (case-sensitive, whole); allocates nothing.
const Command* find(std::span<const Command> table, std::string_view name);

// Runs a call against a table; false only when no command has its name.
// Sync commands answer before this returns; tasks run on the app's pool.
bool dispatch(desktop::App& app, std::span<const Command> table, const desktop::Invocation& call);

// The refusal for a state a body needs that start-up has not registered.
std::string state_missing(std::string_view state, std::string_view command);

}  // namespace voxlane::commands
