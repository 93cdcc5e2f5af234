// Revisions of an item, the shown revision and kept audio.

#include "voxlane_history/audio.hpp"
#include "voxlane_history/history.hpp"
#include "item_from_payload.hpp"
#include "sql.hpp"

namespace voxlane_history {

using error::HistoryError;
using State = codec::Codec::State;

Result<revision::RevisionId> History::insert_revision(item::ItemId id, std::int64_t item_at, std::int64_t at,
                                                      const revision::RevisionPayload& payload) {
    sqlite3* db = conn_.get();
    auto inserted = sql::change(db, "INSERT INTO history_revision (item_id, at, payload) VALUES (?1, ?2, x'')", id.value, at);
    if (!inserted) return tl::unexpected(inserted.error());
    const revision::RevisionId revision{sqlite3_last_insert_rowid(db)};
    auto json = codec::write_revision_payload(payload);
    if (!json) return tl::unexpected(json.error());
    auto blob = codec_.seal_blob(seal::Bound::revision(id.value, item_at, revision.value, at), *json);
    if (!blob) return tl::unexpected(blob.error());
    auto updated = sql::change(db, "UPDATE history_revision SET nonce = ?1, payload = ?2 WHERE id = ?3", blob->nonce,
                               blob->payload, revision.value);
    if (!updated) return tl::unexpected(updated.error());
    return revision;
}

Result<std::optional<revision::Revision>> History::read_revision(item::ItemId id, std::int64_t item_at,
                                                                 revision::RevisionId revision) {
    auto stmt = sql::Statement::prepare(conn_.get(),
                                        "SELECT at, nonce, payload FROM history_revision WHERE id = ?1 AND item_id = ?2");
    if (!stmt) return tl::unexpected(stmt.error());
    if (auto b = stmt->bind(1, revision.value); !b) return tl::unexpected(b.error());
    if (auto b = stmt->bind(2, id.value); !b) return tl::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return std::optional<revision::Revision>{};
    auto at = stmt->int64(0);
    if (!at) return tl::unexpected(at.error());
    auto payload = stmt->secure_blob(2);
    if (!payload) return tl::unexpected(payload.error());
    codec::Encoded blob{std::move(*payload), stmt->optional_blob(1), false};
    blob.sealed = blob.nonce.has_value();
    auto plain = codec_.open_blob(seal::Bound::revision(id.value, item_at, revision.value, *at), blob);
    if (!plain) return tl::unexpected(plain.error());
    auto read = codec::read_revision_payload(*plain);
    if (!read) return tl::unexpected(read.error());
    return revision::Revision{revision, id, *at, std::move(read->text), read->model, read->language, read->decode_ms};
}

Result<std::vector<revision::Revision>> History::revisions(item::ItemId id) {
    if (auto readable = check_readable(); !readable) return tl::unexpected(readable.error());
    touch();
    if (codec_.state() == State::NoKey) return tl::unexpected(HistoryError::key_unavailable());
    auto at = item_at(id);
    if (!at) return tl::unexpected(at.error());
    std::vector<std::int64_t> ids;
    {
        auto stmt = sql::Statement::prepare(conn_.get(), "SELECT id FROM history_revision WHERE item_id = ?1 ORDER BY id");
        if (!stmt) return tl::unexpected(stmt.error());
        if (auto b = stmt->bind(1, id.value); !b) return tl::unexpected(b.error());
        while (true) {
            auto row = stmt->step();
            if (!row) return tl::unexpected(row.error());
            if (!*row) break;
            auto rid = stmt->int64(0);
            if (!rid) return tl::unexpected(rid.error());
            ids.push_back(*rid);
        }
    }
    std::vector<revision::Revision> out;
    for (std::int64_t rid : ids) {
        auto found = read_revision(id, *at, {rid});
        if (!found) return tl::unexpected(found.error());
        if (!*found) return tl::unexpected(HistoryError::item_unreadable(id));
        out.push_back(std::move(**found));
    }
    return out;
}

Result<item::Item> History::use_revision(item::ItemId id, std::optional<revision::RevisionId> revision) {
    if (auto ro = refuse_read_only(); !ro) return tl::unexpected(ro.error());
    lock_if_idle();
    touch();
    if (codec_.state() == State::NoKey) return tl::unexpected(HistoryError::key_unavailable());
    if (codec_.state() == State::Locked) return tl::unexpected(HistoryError::locked());

    std::int64_t at = 0;
    bool has_audio = false;
    codec::Encoded blob;
    {
        auto stmt = sql::Statement::prepare(conn_.get(),
                                            "SELECT at, has_audio, sealed, nonce, payload FROM history_item WHERE id = ?1");
        if (!stmt) return tl::unexpected(stmt.error());
        if (auto b = stmt->bind(1, id.value); !b) return tl::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return tl::unexpected(row.error());
        if (!*row) return tl::unexpected(HistoryError::no_item(id));
        auto at_col = stmt->int64(0);
        auto audio_col = stmt->int64(1);
        auto sealed_col = stmt->int64(2);
        auto payload_col = stmt->secure_blob(4);
        if (!at_col) return tl::unexpected(at_col.error());
        if (!audio_col) return tl::unexpected(audio_col.error());
        if (!sealed_col) return tl::unexpected(sealed_col.error());
        if (!payload_col) return tl::unexpected(payload_col.error());
        at = *at_col;
        has_audio = *audio_col != 0;
        blob = codec::Encoded{std::move(*payload_col), stmt->optional_blob(3), *sealed_col != 0};
    }
    auto payload = codec_.decode(id, at, blob);
    if (!payload) return tl::unexpected(payload.error());

    std::optional<std::string> shown_text;
    if (revision) {
        auto found = read_revision(id, at, *revision);
        if (!found) return tl::unexpected(found.error());
        if (!*found) return tl::unexpected(HistoryError::no_revision(id, *revision));
        shown_text = (*found)->text;
        payload->shown_revision = revision->value;
    } else {
        payload->shown_revision.reset();
    }
    auto encoded = codec_.encode(id, at, *payload);
    if (!encoded) return tl::unexpected(encoded.error());
    auto updated = sql::change(conn_.get(), "UPDATE history_item SET sealed = ?1, nonce = ?2, payload = ?3 WHERE id = ?4",
                               std::int64_t{encoded->sealed}, encoded->nonce, encoded->payload, id.value);
    if (!updated) return tl::unexpected(updated.error());

    item::Item out = item_from_payload(id, at, has_audio, std::move(*payload));
    out.shown_revision = revision;
    out.shown_text = std::move(shown_text);
    return out;
}

Result<History::KeptAudio> History::kept_audio(item::ItemId id) {
    auto at = item_at(id);
    if (!at) return tl::unexpected(at.error());
    auto stmt = sql::Statement::prepare(conn_.get(), "SELECT nonce, audio FROM history_audio WHERE item_id = ?1");
    if (!stmt) return tl::unexpected(stmt.error());
    if (auto b = stmt->bind(1, id.value); !b) return tl::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return tl::unexpected(HistoryError::no_audio(id));
    auto bytes = stmt->secure_blob(1);
    if (!bytes) return tl::unexpected(bytes.error());
    codec::Encoded blob{std::move(*bytes), stmt->optional_blob(0), false};
    blob.sealed = blob.nonce.has_value();
    auto plain = codec_.open_blob(seal::Bound::audio(id.value, *at), blob);
    if (!blob.sealed) wipe(blob.payload.data(), blob.payload.size());
    if (!plain) return tl::unexpected(plain.error());
    auto samples = audio::decode(*plain);
    if (!samples) return tl::unexpected(samples.error());
    return KeptAudio{*at, std::move(*samples)};
}

}  // namespace voxlane_history
