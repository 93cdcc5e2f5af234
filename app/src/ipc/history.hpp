#pragma once

// The history as the front end sees it.

#include "error/app_error.hpp"

#include <voxlane_history/history.hpp>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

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

// The listing position the page passes back: {"atMs", "id"}.
struct HistoryCursor {
    std::int64_t at_ms = 0;
    std::int64_t id = 0;
    bool operator==(const HistoryCursor&) const = default;
    voxlane_history::item::Cursor to_history() const { return {at_ms, {id}}; }
};
// Both keys required, each once; other keys are ignored. The error is the reason.
tl::expected<HistoryCursor, std::string> cursor_from_json(const nlohmann::ordered_json& value);
nlohmann::ordered_json to_json(const HistoryCursor& cursor);

// The page's forms of the history's records, key by key in their order:
// HistoryItem, the entries of a HistoryPage ("item" or "unreadable"), HistoryRevision.
nlohmann::ordered_json to_json(const voxlane_history::item::Item& item);
nlohmann::ordered_json to_json(const voxlane_history::item::Unreadable& row);
nlohmann::ordered_json to_json(const voxlane_history::item::Entry& entry);
nlohmann::ordered_json to_json(const voxlane_history::item::Page& page);
nlohmann::ordered_json to_json(const voxlane_history::revision::Revision& revision);

std::string_view encryption_text(voxlane_history::EncryptionState state);  // "off", "on", "keyUnavailable", "locked"
nlohmann::ordered_json to_json(const HistoryState& state);
nlohmann::ordered_json to_json(const RetranscribeOutcome& outcome);
nlohmann::ordered_json to_json(const HistoryChanged& changed);

}  // namespace voxlane::ipc::history
