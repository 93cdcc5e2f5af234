// Storing finals, counting, the limit and the settings.

#include "voxlane_history/audio.hpp"
#include "voxlane_history/history.hpp"
#include "sql.hpp"

namespace voxlane_history {

using error::HistoryError;
using State = codec::Codec::State;

Result<item::ItemId> History::insert_item(const item::NewItem& item, const SecureBytes* wav, std::int64_t at) {
    sqlite3* db = conn_.get();
    auto inserted = sql::change(db, "INSERT INTO history_item (at, sealed, payload, has_audio) VALUES (?1, 0, x'', 0)", at);
    if (!inserted) return tl::unexpected(inserted.error());
    // The id is part of the seal's binding, so the row is written in two steps.
    const item::ItemId id{sqlite3_last_insert_rowid(db)};
    counted(1);
    auto blob = codec_.encode(id, at, codec::Payload::from(item));
    if (!blob) return tl::unexpected(blob.error());
    auto updated = sql::change(db, "UPDATE history_item SET sealed = ?1, nonce = ?2, payload = ?3 WHERE id = ?4",
                               std::int64_t{blob->sealed}, blob->nonce, blob->payload, id.value);
    if (!updated) return tl::unexpected(updated.error());
    if (wav != nullptr) {
        auto sealed = codec_.seal_blob(seal::Bound::audio(id.value, at), *wav);
        if (!sealed) return tl::unexpected(sealed.error());
        auto audio = sql::change(db, "INSERT INTO history_audio (item_id, nonce, audio) VALUES (?1, ?2, ?3)", id.value,
                                 sealed->nonce, sealed->payload);
        wipe(sealed->payload.data(), sealed->payload.size());
        if (!audio) return tl::unexpected(audio.error());
        auto flagged = sql::change(db, "UPDATE history_item SET has_audio = 1 WHERE id = ?1", id.value);
        if (!flagged) return tl::unexpected(flagged.error());
    }
    return id;
}

Result<std::int64_t> History::item_count() {
    // Another connection's commit changes the data version; ours do not.
    auto version = sql::Statement::prepare(conn_.get(), "PRAGMA data_version");
    if (!version) return tl::unexpected(version.error());
    auto row = version->step();
    if (!row) return tl::unexpected(row.error());
    auto current = *row ? version->int64(0) : Result<std::int64_t>(0);
    if (!current) return tl::unexpected(current.error());
    if (counted_ && counted_->data_version == *current) return counted_->items;

    auto total = sql::Statement::prepare(conn_.get(), "SELECT COUNT(*) FROM history_item");
    if (!total) return tl::unexpected(total.error());
    auto counted = total->step();
    if (!counted) return tl::unexpected(counted.error());
    auto n = *counted ? total->int64(0) : Result<std::int64_t>(0);
    if (!n) return tl::unexpected(n.error());
    counted_ = ItemCount{*n, *current};
    return *n;
}

void History::counted(std::int64_t change) {
    if (counted_) counted_->items += change;
}

Result<void> History::prune(std::optional<std::uint32_t> limit) {
    if (!limit) return {};
    // Only what is over the limit is looked at: the count is kept in memory,
    // and the oldest ids to go are found from the low end of the id order.
    auto count = item_count();
    if (!count) return tl::unexpected(count.error());
    const std::int64_t excess = *count - static_cast<std::int64_t>(*limit);
    if (excess <= 0) return {};
    auto last = sql::Statement::prepare(conn_.get(), "SELECT id FROM history_item ORDER BY id LIMIT 1 OFFSET ?1");
    if (!last) return tl::unexpected(last.error());
    if (auto b = last->bind(1, excess - 1); !b) return tl::unexpected(b.error());
    auto row = last->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) {
        counted_.reset();  // fewer rows than counted: count again next time
        return {};
    }
    auto up_to = last->int64(0);
    if (!up_to) return tl::unexpected(up_to.error());
    for (const char* text : {"DELETE FROM history_audio WHERE item_id <= ?1",
                             "DELETE FROM history_revision WHERE item_id <= ?1"}) {
        if (auto done = sql::change(conn_.get(), text, *up_to); !done) return tl::unexpected(done.error());
    }
    auto removed = sql::change(conn_.get(), "DELETE FROM history_item WHERE id <= ?1", *up_to);
    if (!removed) return tl::unexpected(removed.error());
    counted(-*removed);
    return {};
}

Result<StoreOutcome> History::store(item::NewItem item) {
    // The transcript was handed over: its texts are wiped when this returns.
    struct WipeTexts {
        item::NewItem& item;
        ~WipeTexts() {
            wipe(item.text);
            if (item.target_app) wipe(*item.target_app);
        }
    } wipe_texts{item};
    if (!enabled_) return StoreOutcome{StoreOutcome::Skipped{}};
    if (auto ro = refuse_read_only(); !ro) return tl::unexpected(ro.error());
    lock_if_idle();

    std::optional<SecureBytes> wav;
    auto encode_audio = [&]() -> Result<void> {
        if (keep_audio_ && item.audio && !item.audio->empty()) {
            auto bytes = audio::encode(*item.audio);
            if (!bytes) return tl::unexpected(bytes.error());
            wav = std::move(*bytes);
        }
        return {};
    };

    switch (codec_.state()) {
        case State::Plain:
        case State::Sealed: {
            if (auto held = store_held(); !held) return tl::unexpected(held.error());
            if (auto encoded = encode_audio(); !encoded) return tl::unexpected(encoded.error());
            const std::int64_t at = clock_->unix_ms();
            auto id = sql::transaction(conn_.get(), [&]() -> Result<item::ItemId> {
                auto inserted = insert_item(item, wav ? &*wav : nullptr, at);
                if (!inserted) return inserted;
                if (auto pruned = prune(limit_); !pruned) return tl::unexpected(pruned.error());
                return inserted;
            });
            if (!id) {
                counted_.reset();  // rolled back
                return tl::unexpected(id.error());
            }
            return StoreOutcome{StoreOutcome::Saved{*id}};
        }
        case State::NoKey: return tl::unexpected(HistoryError::key_unavailable());
        case State::Locked: {
            if (auto encoded = encode_audio(); !encoded) return tl::unexpected(encoded.error());
            lock_.held.emplace_back(item.without_audio(), std::move(wav), clock_->unix_ms());
            while (lock_.held.size() > lock::max_held) lock_.held.pop_front();
            return StoreOutcome{StoreOutcome::Queued{}};
        }
    }
    return tl::unexpected(HistoryError::key_unavailable());
}

Result<std::uint64_t> History::count() {
    auto stmt = sql::Statement::prepare(conn_.get(), "SELECT COUNT(*) FROM history_item");
    if (!stmt) return tl::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return 0;
    auto n = stmt->int64(0);
    if (!n) return tl::unexpected(n.error());
    return *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
}

Result<void> History::set_limit(std::optional<std::uint32_t> limit) {
    if (limit && (*limit < 1 || *limit > error::max_limit)) {
        return tl::unexpected(HistoryError::limit_out_of_range(*limit));
    }
    limit_ = limit;
    if (read_only_) return {};
    auto pruned = sql::transaction(conn_.get(), [&] { return prune(limit_); });
    if (!pruned) counted_.reset();
    return pruned;
}

Result<void> History::apply(const voxlane_core::config::HistoryConfig& settings) {
    enabled_ = settings.enabled;
    if (!enabled_) lock_.held.clear();
    keep_audio_ = settings.keep_audio;
    if (!keep_audio_) {
        for (auto& held : lock_.held) held.wav.reset();
    }
    return set_limit(settings.limit);
}

}  // namespace voxlane_history
