#pragma once

// What the history commands share: the hub they work through, the answer of
// a hub result, and the announcement after a change.

#include "commands/dispatch.hpp"
#include "history/hub.hpp"

#include <voxlane_history/secure.hpp>

#include <memory>
#include <string>

namespace voxlane::history::commands {

using voxlane::commands::Answer;
using voxlane::commands::Args;
using voxlane::commands::Json;

// The hub of the registered AppState, or the refusal naming the command.
tl::expected<std::shared_ptr<HistoryHub>, std::string> hub_of(desktop::App& app, std::string_view command);

// Emits "history-changed" with the hub's state read now.
void announce(HistoryHub& hub);

Answer failure(const error::AppError& error);

template <typename T>
Answer answer(const tl::expected<T, error::AppError>& result) {
    if (!result) return failure(result.error());
    if constexpr (std::is_void_v<T>) {
        return Answer::success(nullptr);
    } else {
        return Answer::success(Json(*result));
    }
}

// A text argument moved into a wiped buffer; the argument's own string is wiped.
voxlane_history::SecretString take_secret(std::string&& text);

// The bodies, named like their commands.
Answer history_state(desktop::App& app, const Args& args);
Answer history_reset(desktop::App& app, const Args& args);
Answer set_history_encryption(desktop::App& app, const Args& args);
Answer set_history_passphrase(desktop::App& app, const Args& args);
Answer change_history_passphrase(desktop::App& app, const Args& args);
Answer remove_history_passphrase(desktop::App& app, const Args& args);
Answer unlock_history(desktop::App& app, const Args& args);
Answer lock_history(desktop::App& app, const Args& args);

Answer history_list(desktop::App& app, const Args& args);
Answer history_delete(desktop::App& app, const Args& args);
Answer history_delete_all(desktop::App& app, const Args& args);
Answer history_paste(desktop::App& app, const Args& args);
Answer history_revisions(desktop::App& app, const Args& args);
Answer use_revision(desktop::App& app, const Args& args);

Answer begin_retranscribe(desktop::App& app, const Args& args);
Answer cancel_retranscribe(desktop::App& app, const Args& args);

}  // namespace voxlane::history::commands
