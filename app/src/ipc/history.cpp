#include "ipc/history.hpp"

namespace voxlane::ipc::history {

namespace {

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view encryption_text(voxlane_history::EncryptionState state) {
    using voxlane_history::EncryptionState;
    switch (state) {
        case EncryptionState::Off: return "off";
        case EncryptionState::On: return "on";
        case EncryptionState::NoKey: return "keyUnavailable";
        case EncryptionState::Locked: return "locked";
    }
    return "off";
}

nlohmann::ordered_json to_json(const HistoryState& s) {
    nlohmann::ordered_json out;
    out["error"] = s.error ? error::to_json(*s.error) : nlohmann::ordered_json(nullptr);
    out["encryption"] = std::string(encryption_text(s.encryption));
    out["passphrase"] = s.passphrase;
    out["readOnly"] = s.read_only;
    out["count"] = s.count;
    out["held"] = s.held;
    out["retranscribing"] = or_null(s.retranscribing);
    return out;
}

nlohmann::ordered_json to_json(const RetranscribeOutcome& o) {
    nlohmann::ordered_json out;
    out["item"] = o.item;
    out["revision"] = or_null(o.revision);
    out["error"] = o.error ? error::to_json(*o.error) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json to_json(const HistoryChanged& c) {
    nlohmann::ordered_json out;
    out["state"] = to_json(c.state);
    out["retranscribe"] = c.retranscribe ? to_json(*c.retranscribe) : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace voxlane::ipc::history
