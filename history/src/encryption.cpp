// Switching the record encryption on and off, and reporting it.

#include "voxlane_history/history.hpp"
#include "sql.hpp"

namespace voxlane_history {

using error::HistoryError;
using State = codec::Codec::State;

namespace encryption {

// Every row of a query yielding two integers, read before anything changes.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> pairs(const db::Connection& conn, const char* query) {
    auto stmt = sql::Statement::prepare(conn.get(), query);
    if (!stmt) return tl::unexpected(stmt.error());
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return tl::unexpected(row.error());
        if (!*row) return out;
        auto a = stmt->int64(0);
        if (!a) return tl::unexpected(a.error());
        auto b = stmt->int64(1);
        if (!b) return tl::unexpected(b.error());
        out.emplace_back(*a, *b);
    }
}

}  // namespace encryption

namespace {

// Opens a stored blob with one key state and seals it with another.
Result<codec::Encoded> reseal(const codec::Codec& from, const codec::Codec& to, const seal::Bound& bound,
                              const codec::Encoded& stored) {
    auto plain = from.open_blob(bound, stored);  // wiped when it goes
    if (!plain) return tl::unexpected(plain.error());
    return to.seal_blob(bound, *plain);
}

Result<std::uint64_t> rewrite_items(sqlite3* db, const db::Connection& conn, const codec::Codec& from,
                                    const codec::Codec& to) {
    auto rows = encryption::pairs(conn, "SELECT id, at FROM history_item ORDER BY id");
    if (!rows) return tl::unexpected(rows.error());
    for (const auto& [id, at] : *rows) {
        codec::Encoded stored;
        {
            auto stmt = sql::Statement::prepare(db, "SELECT sealed, nonce, payload FROM history_item WHERE id = ?1");
            if (!stmt) return tl::unexpected(stmt.error());
            if (auto b = stmt->bind(1, id); !b) return tl::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return tl::unexpected(row.error());
            if (!*row) continue;
            auto sealed = stmt->int64(0);
            if (!sealed) return tl::unexpected(sealed.error());
            auto payload = stmt->secure_blob(2);
            if (!payload) return tl::unexpected(payload.error());
            stored = codec::Encoded{std::move(*payload), stmt->optional_blob(1), *sealed != 0};
        }
        auto blob = reseal(from, to, seal::Bound::item(id, at), stored);
        if (!stored.sealed) wipe(stored.payload.data(), stored.payload.size());
        if (!blob) return tl::unexpected(blob.error());
        auto updated = sql::change(db, "UPDATE history_item SET sealed = ?1, nonce = ?2, payload = ?3 WHERE id = ?4",
                                   std::int64_t{blob->sealed}, blob->nonce, blob->payload, id);
        if (!blob->sealed) wipe(blob->payload.data(), blob->payload.size());
        if (!updated) return tl::unexpected(updated.error());
    }
    return rows->size();
}

// Kept-audio and revision rows: sealed exactly when their nonce is not NULL.
Result<void> rewrite_audio(sqlite3* db, const db::Connection& conn, const codec::Codec& from, const codec::Codec& to) {
    auto rows = encryption::pairs(
        conn, "SELECT a.item_id, i.at FROM history_audio a JOIN history_item i ON i.id = a.item_id ORDER BY a.item_id");
    if (!rows) return tl::unexpected(rows.error());
    for (const auto& [item_id, item_at] : *rows) {
        codec::Encoded stored;
        {
            auto stmt = sql::Statement::prepare(db, "SELECT nonce, audio FROM history_audio WHERE item_id = ?1");
            if (!stmt) return tl::unexpected(stmt.error());
            if (auto b = stmt->bind(1, item_id); !b) return tl::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return tl::unexpected(row.error());
            if (!*row) continue;
            auto audio = stmt->secure_blob(1);
            if (!audio) return tl::unexpected(audio.error());
            stored = codec::Encoded{std::move(*audio), stmt->optional_blob(0), false};
            stored.sealed = stored.nonce.has_value();
        }
        auto blob = reseal(from, to, seal::Bound::audio(item_id, item_at), stored);
        if (!stored.sealed) wipe(stored.payload.data(), stored.payload.size());
        if (!blob) return tl::unexpected(blob.error());
        auto updated = sql::change(db, "UPDATE history_audio SET nonce = ?1, audio = ?2 WHERE item_id = ?3", blob->nonce,
                                   blob->payload, item_id);
        if (!blob->sealed) wipe(blob->payload.data(), blob->payload.size());
        if (!updated) return tl::unexpected(updated.error());
    }
    return {};
}

Result<void> rewrite_revisions(sqlite3* db, const db::Connection& conn, const codec::Codec& from,
                               const codec::Codec& to) {
    auto rows = encryption::pairs(conn, "SELECT id, item_id FROM history_revision ORDER BY id");
    if (!rows) return tl::unexpected(rows.error());
    for (const auto& [revision_id, unused] : *rows) {
        (void)unused;
        std::int64_t item_id = 0, item_at = 0, at = 0;
        codec::Encoded stored;
        {
            auto stmt = sql::Statement::prepare(db,
                                                "SELECT r.item_id, i.at, r.at, r.nonce, r.payload\n"
                                                "FROM history_revision r JOIN history_item i ON i.id = r.item_id WHERE r.id = ?1");
            if (!stmt) return tl::unexpected(stmt.error());
            if (auto b = stmt->bind(1, revision_id); !b) return tl::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return tl::unexpected(row.error());
            if (!*row) continue;
            auto a = stmt->int64(0);
            auto b = stmt->int64(1);
            auto c = stmt->int64(2);
            auto payload = stmt->secure_blob(4);
            if (!a) return tl::unexpected(a.error());
            if (!b) return tl::unexpected(b.error());
            if (!c) return tl::unexpected(c.error());
            if (!payload) return tl::unexpected(payload.error());
            item_id = *a;
            item_at = *b;
            at = *c;
            stored = codec::Encoded{std::move(*payload), stmt->optional_blob(3), false};
            stored.sealed = stored.nonce.has_value();
        }
        auto blob = reseal(from, to, seal::Bound::revision(item_id, item_at, revision_id, at), stored);
        if (!stored.sealed) wipe(stored.payload.data(), stored.payload.size());
        if (!blob) return tl::unexpected(blob.error());
        auto updated = sql::change(db, "UPDATE history_revision SET nonce = ?1, payload = ?2 WHERE id = ?3", blob->nonce,
                                   blob->payload, revision_id);
        if (!blob->sealed) wipe(blob->payload.data(), blob->payload.size());
        if (!updated) return tl::unexpected(updated.error());
    }
    return {};
}

}  // namespace

Result<std::uint64_t> History::rewrite(const codec::Codec& from, const codec::Codec& to,
                                       const std::optional<std::vector<std::uint8_t>>& key_check) {
    sqlite3* db = conn_.get();
    return sql::transaction(db, [&]() -> Result<std::uint64_t> {
        if (auto orphans = sql::exec(db,
                                     "DELETE FROM history_audio WHERE item_id NOT IN (SELECT id FROM history_item);"
                                     "DELETE FROM history_revision WHERE item_id NOT IN (SELECT id FROM history_item);");
            !orphans) {
            return tl::unexpected(orphans.error());
        }
        auto items = rewrite_items(db, conn_, from, to);
        if (!items) return items;
        if (auto audio = rewrite_audio(db, conn_, from, to); !audio) return tl::unexpected(audio.error());
        if (auto revisions = rewrite_revisions(db, conn_, from, to); !revisions) return tl::unexpected(revisions.error());
        sql::Result<std::int64_t> meta = key_check
            ? sql::change(db, "UPDATE history_meta SET encrypted = 1, key_id = ?1, key_check = ?2 WHERE id = 1",
                          key::data_key_name, *key_check)
            : sql::change(db,
                          "UPDATE history_meta SET encrypted = 0, key_id = NULL, key_check = NULL, passphrase_set = 0,\n"
                          "kdf_salt = NULL, kdf_params = NULL, wrapped_key = NULL WHERE id = 1");
        if (!meta) return tl::unexpected(meta.error());
        return items;
    });
}

EncryptionState History::encryption() {
    switch (codec_.state()) {
        case State::Plain: return EncryptionState::Off;
        case State::NoKey: return EncryptionState::NoKey;
        case State::Locked: return EncryptionState::Locked;
        case State::Sealed: return is_idle() ? EncryptionState::Locked : EncryptionState::On;
    }
    return EncryptionState::Off;
}

Result<std::uint64_t> History::set_encryption(bool on) {
    if (auto ro = refuse_read_only(); !ro) return tl::unexpected(ro.error());
    lock_if_idle();
    touch();
    if (!on) {
        switch (codec_.state()) {
            case State::Plain: return 0;
            case State::NoKey: return tl::unexpected(HistoryError::key_unavailable());
            case State::Locked: return tl::unexpected(HistoryError::locked());
            case State::Sealed: break;
        }
        auto rewritten = rewrite(codec_, codec::Codec::plain(), std::nullopt);
        if (!rewritten) return rewritten;
        codec_ = codec::Codec::plain();
        passphrase_set_ = false;
        auto vacuumed = vacuum();
        auto removed = keys_->remove(key::data_key_name);
        if (!vacuumed) return tl::unexpected(vacuumed.error());
        if (!removed && !removed.error().is_not_found()) return tl::unexpected(HistoryError::key_store(removed.error()));
        return rewritten;
    }
    if (codec_.state() != State::Plain) return 0;
    auto key = key::new_data_key();
    if (!key) return tl::unexpected(key.error());
    auto sealed = codec::Codec::sealed(*key);
    auto check = sealed.sealer()->key_check();
    if (!check) return tl::unexpected(HistoryError::random_failed());
    if (auto stored = keys_->set(key::data_key_name, *key); !stored) {
        return tl::unexpected(HistoryError::key_store(stored.error()));
    }
    auto rewritten = rewrite(codec_, sealed, *check);
    if (!rewritten) {
        (void)keys_->remove(key::data_key_name);
        return rewritten;
    }
    codec_ = std::move(sealed);
    if (auto vacuumed = vacuum(); !vacuumed) return tl::unexpected(vacuumed.error());
    return rewritten;
}

}  // namespace voxlane_history
