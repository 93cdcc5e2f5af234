#include "ipc/history.hpp"

#include <voxlane_base/json.hpp>

namespace voxlane::ipc::history {

namespace {

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

tl::expected<HistoryCursor, std::string> cursor_from_json(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return tl::make_unexpected(std::string("expected a cursor object"));
    HistoryCursor cursor;
    bool seen_at = false;
    bool seen_id = false;
    // Walked item by item so that a repeated key is noticed.
    for (const auto& [key, field] : value.items()) {
        if (key != "atMs" && key != "id") continue;
        bool& seen = key == "atMs" ? seen_at : seen_id;
        if (seen) return tl::make_unexpected("duplicate field `" + key + "`");
        seen = true;
        if (!field.is_number_integer()) return tl::make_unexpected("invalid type for `" + key + "`, expected i64");
        auto read = voxlane_base::json::read_i64(field, key);
        if (!read) return tl::make_unexpected("invalid value for `" + key + "`: integer out of range, expected i64");
        (key == "atMs" ? cursor.at_ms : cursor.id) = *read;
    }
    if (!seen_at) return tl::make_unexpected(std::string("missing field `atMs`"));
    if (!seen_id) return tl::make_unexpected(std::string("missing field `id`"));
    return cursor;
}

nlohmann::ordered_json to_json(const HistoryCursor& cursor) {
    nlohmann::ordered_json out;
    out["atMs"] = cursor.at_ms;
    out["id"] = cursor.id;
    return out;
}

nlohmann::ordered_json to_json(const voxlane_history::item::Item& item) {
    nlohmann::ordered_json out;
    out["id"] = item.id.value;
    out["atMs"] = item.at;
    out["text"] = item.text;
    out["targetApp"] = or_null(item.target_app);
    out["language"] = item.language;
    out["model"] = item.model;
    out["audioMs"] = item.audio_ms;
    out["speechMs"] = item.speech_ms;
    out["decodeMs"] = item.decode_ms;
    out["pasteMs"] = item.paste_ms;
    // A factor that was not a finite number has no JSON form; 0 keeps the key's type.
    out["rtf"] = voxlane_base::json::float_value(item.rtf.value_or(0.0f));
    out["hasAudio"] = item.has_audio;
    out["shownRevision"] =
        item.shown_revision ? nlohmann::ordered_json(item.shown_revision->value) : nlohmann::ordered_json(nullptr);
    out["shownText"] = or_null(item.shown_text);
    return out;
}

nlohmann::ordered_json to_json(const voxlane_history::item::Unreadable& row) {
    nlohmann::ordered_json out;
    out["id"] = row.id.value;
    out["atMs"] = row.at;
    out["hasAudio"] = row.has_audio;
    out["cause"] = row.format ? "format" : "crypto";
    return out;
}

nlohmann::ordered_json to_json(const voxlane_history::item::Entry& entry) {
    nlohmann::ordered_json out;
    if (const auto* item = std::get_if<voxlane_history::item::Item>(&entry)) {
        out["kind"] = "item";
        out["item"] = to_json(*item);
    } else {
        out["kind"] = "unreadable";
        out["item"] = to_json(std::get<voxlane_history::item::Unreadable>(entry));
    }
    return out;
}

nlohmann::ordered_json to_json(const voxlane_history::item::Page& page) {
    nlohmann::ordered_json out;
    out["entries"] = nlohmann::ordered_json::array();
    for (const auto& entry : page.entries) out["entries"].push_back(to_json(entry));
    out["next"] = page.next ? to_json(HistoryCursor{page.next->at, page.next->id.value}) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json to_json(const voxlane_history::revision::Revision& revision) {
    nlohmann::ordered_json out;
    out["id"] = revision.id.value;
    out["item"] = revision.item_id.value;
    out["atMs"] = revision.at;
    out["text"] = revision.text;
    out["model"] = revision.model;
    out["language"] = revision.language;
    out["decodeMs"] = revision.decode_ms;
    return out;
}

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
