/*
 * Ties each history command name to the body that runs it, in one constant table handed out as a
 * span. The name is a plain string beside the function, so nothing checks that the two belong
 * together.
 */
#include "commands/groups.hpp"
#include "commands/history_common.hpp"

#include <array>

namespace voxlane::commands {

namespace {

namespace hc = voxlane::history::commands;

// The size is written by hand: a seventeenth entry does not compile until it is raised, and a size
// larger than the list does not mean more commands but empty entries at the end.
constexpr std::array<Command, 16> history_table{{
    {"history_state", RunMode::Task, hc::history_state},
    {"history_list", RunMode::Task, hc::history_list},
    {"history_delete", RunMode::Task, hc::history_delete},
    {"history_delete_all", RunMode::Task, hc::history_delete_all},
    {"history_paste", RunMode::Task, hc::history_paste},
    {"history_revisions", RunMode::Task, hc::history_revisions},
    {"use_revision", RunMode::Task, hc::use_revision},
    {"history_reset", RunMode::Task, hc::history_reset},
    {"set_history_encryption", RunMode::Task, hc::set_history_encryption},
    {"set_history_passphrase", RunMode::Task, hc::set_history_passphrase},
    {"change_history_passphrase", RunMode::Task, hc::change_history_passphrase},
    {"remove_history_passphrase", RunMode::Task, hc::remove_history_passphrase},
    {"unlock_history", RunMode::Task, hc::unlock_history},
    {"lock_history", RunMode::Task, hc::lock_history},
    {"begin_retranscribe", RunMode::Task, hc::begin_retranscribe},
    {"cancel_retranscribe", RunMode::Task, hc::cancel_retranscribe},
}};

}  // namespace

// The span points into static storage, so it stays valid for the whole run.
std::span<const Command> history_commands() { return history_table; }

}  // namespace voxlane::commands
