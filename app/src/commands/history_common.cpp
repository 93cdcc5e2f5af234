/*
 * Gives the history command bodies their way to the hub, to an error answer and to a wiped copy of
 * sensitive text.
 */
#include "commands/history_common.hpp"

#include "app/app_state.hpp"

#include <voxlane_base/wipe.hpp>

namespace voxlane::history::commands {

tl::expected<std::shared_ptr<HistoryHub>, std::string> hub_of(desktop::App& app, std::string_view command) {
    auto state = app.state<app::AppState>();
    // A state without a hub gets the same refusal as no state, so on success callers can
    // dereference the pointer.
    if (!state || !state->history()) return tl::make_unexpected(voxlane::commands::state_missing("AppState", command));
    return state->history();
}

void announce(HistoryHub& hub) { hub.notify_state(); }

Answer failure(const error::AppError& error) { return Answer::failure(error::to_json(error)); }

voxlane_history::SecretString take_secret(std::string&& text) {
    // Must come before the wipe, which clears the string it reads.
    voxlane_history::SecretString secret(text);
    voxlane_base::wipe(text);
    return secret;
}

}  // namespace voxlane::history::commands
