#pragma once

// The history as the front end sees it.

#include "error/app_error.hpp"

#include <voxlane_history/history.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace voxlane::ipc::history {

struct HistoryState {
    std::optional<error::AppError> error;
    voxlane_history::EncryptionState encryption = voxlane_history::EncryptionState::Off;
    bool passphrase = false;
    bool read_only = false;
    std::uint64_t count = 0;
    std::uint64_t held = 0;
    std::optional<std::int64_t> retranscribing;
    bool operator==(const HistoryState&) const = default;
};

struct RetranscribeOutcome {
    std::int64_t item = 0;
    std::optional<std::int64_t> revision;
    std::optional<error::AppError> error;
    bool operator==(const RetranscribeOutcome&) const = default;
};

struct HistoryChanged {
    HistoryState state;
    std::optional<RetranscribeOutcome> retranscribe;
};

std::string_view encryption_text(voxlane_history::EncryptionState state);  // "off", "on", "keyUnavailable", "locked"
nlohmann::ordered_json to_json(const HistoryState& state);
nlohmann::ordered_json to_json(const RetranscribeOutcome& outcome);
nlohmann::ordered_json to_json(const HistoryChanged& changed);

}  // namespace voxlane::ipc::history
