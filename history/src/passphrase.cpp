// The passphrase that can stand in for the key store, locking and unlocking,
// and the finals held while locked.

#include "voxlane_history/history.hpp"
#include "voxlane_base/utf8.hpp"
#include "sql.hpp"

namespace voxlane_history {

using error::HistoryError;
using State = codec::Codec::State;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool long_enough(std::string_view passphrase) {
    return voxlane_base::utf8::code_points(passphrase) >= error::min_passphrase_chars;
}

}  // namespace

Result<SecureBytes> History::check_passphrase(std::string_view passphrase) {
    const auto now = clock_->monotonic();
    if (lock_.throttle_until) {
        if (now < *lock_.throttle_until) return tl::unexpected(HistoryError::throttled(*lock_.throttle_until - now));
        lock_.throttle_until.reset();
    }
    auto meta = lock::passphrase_meta(conn_);
    if (!meta) return tl::unexpected(meta.error());
    auto passphrase_key = kdf::derive(bytes_of(passphrase), meta->salt, meta->params);
    if (!passphrase_key) return tl::unexpected(passphrase_key.error());
    auto key = kdf::unwrap(*passphrase_key, meta->wrapped_key);
    if (!key) {
        if (++lock_.failed_attempts >= lock::attempts_before_throttle) {
            lock_.failed_attempts = 0;
            lock_.throttle_until = now + lock::throttle_time;
        }
        return tl::unexpected(key.error());
    }
    lock_.failed_attempts = 0;
    if (!seal::Sealer(*key).verifies(meta->key_check)) return tl::unexpected(HistoryError::key_unavailable());
    return std::move(*key);
}

Result<void> History::write_wrapped(std::string_view passphrase, std::span<const std::uint8_t> data_key) {
    std::vector<std::uint8_t> salt(kdf::salt_size);
    if (!key::fill_random(salt)) return tl::unexpected(HistoryError::random_failed());
    auto passphrase_key = kdf::derive(bytes_of(passphrase), salt, kdf_);
    if (!passphrase_key) return tl::unexpected(passphrase_key.error());
    auto wrapped = kdf::wrap(*passphrase_key, data_key);
    if (!wrapped) return tl::unexpected(wrapped.error());
    auto text = kdf::to_text(kdf_);
    if (!text) return tl::unexpected(text.error());
    auto written = sql::change(conn_.get(),
                               "UPDATE history_meta SET passphrase_set = 1, kdf_salt = ?1, kdf_params = ?2, wrapped_key = ?3\n"
                               "WHERE id = 1",
                               salt, std::string_view(*text), *wrapped);
    if (!written) return tl::unexpected(written.error());
    return {};
}

Result<void> History::clear_passphrase_meta() {
    auto cleared = sql::change(conn_.get(),
                               "UPDATE history_meta SET passphrase_set = 0, kdf_salt = NULL, kdf_params = NULL, wrapped_key = NULL\n"
                               "WHERE id = 1");
    if (!cleared) return tl::unexpected(cleared.error());
    return {};
}

Result<std::uint64_t> History::unlocked_with(std::span<const std::uint8_t> data_key) {
    codec_ = codec::Codec::sealed(data_key);
    touch();
    return store_held();
}

Result<std::uint64_t> History::store_held() {
    if (lock_.held.empty() || read_only_) return 0;
    auto written = sql::transaction(conn_.get(), [&]() -> Result<std::uint64_t> {
        for (const auto& held : lock_.held) {
            auto id = insert_item(held.item, held.wav ? &*held.wav : nullptr, held.at);
            if (!id) return tl::unexpected(id.error());
        }
        if (auto pruned = prune(limit_); !pruned) return tl::unexpected(pruned.error());
        return lock_.held.size();
    });
    if (written) lock_.held.clear();
    else counted_.reset();
    return written;
}

Result<void> History::set_passphrase(std::string_view passphrase) {
    if (auto ro = refuse_read_only(); !ro) return tl::unexpected(ro.error());
    lock_if_idle();
    touch();
    if (!long_enough(passphrase)) return tl::unexpected(HistoryError::passphrase_too_short());
    if (passphrase_set_) return tl::unexpected(HistoryError::passphrase_already_set());
    switch (codec_.state()) {
        case State::NoKey:
        case State::Locked: return tl::unexpected(HistoryError::key_unavailable());
        case State::Plain: return tl::unexpected(HistoryError::not_encrypted());
        case State::Sealed: break;
    }
    auto key = key::load_data_key(*keys_);
    if (!key) return tl::unexpected(HistoryError::key_store(key.error()));
    {
        auto stmt = sql::Statement::prepare(conn_.get(), "SELECT key_check FROM history_meta WHERE id = 1");
        if (!stmt) return tl::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return tl::unexpected(row.error());
        const auto check = *row ? stmt->optional_blob(0) : std::nullopt;
        if (!check || !seal::Sealer(*key).verifies(*check)) return tl::unexpected(HistoryError::key_unavailable());
    }
    if (auto wrapped = write_wrapped(passphrase, *key); !wrapped) return wrapped;
    auto removed = keys_->remove(key::data_key_name);
    if (removed || removed.error().is_not_found()) {
        passphrase_set_ = true;
        return {};
    }
    // The key must not stay both wrapped and in the key store.
    if (auto cleared = clear_passphrase_meta(); !cleared) return cleared;
    return tl::unexpected(HistoryError::key_store(removed.error()));
}

Result<void> History::change_passphrase(std::string_view old_passphrase, std::string_view new_passphrase) {
    if (auto ro = refuse_read_only(); !ro) return tl::unexpected(ro.error());
    lock_if_idle();
    touch();
    if (!long_enough(new_passphrase)) return tl::unexpected(HistoryError::passphrase_too_short());
    if (!passphrase_set_) return tl::unexpected(HistoryError::no_passphrase());
    auto key = check_passphrase(old_passphrase);
    if (!key) return tl::unexpected(key.error());
    if (auto wrapped = write_wrapped(new_passphrase, *key); !wrapped) return wrapped;
    auto unlocked = unlocked_with(*key);
    if (!unlocked) return tl::unexpected(unlocked.error());
    return {};
}

Result<void> History::remove_passphrase(std::string_view passphrase) {
    if (auto ro = refuse_read_only(); !ro) return tl::unexpected(ro.error());
    lock_if_idle();
    touch();
    if (!passphrase_set_) return tl::unexpected(HistoryError::no_passphrase());
    auto key = check_passphrase(passphrase);
    if (!key) return tl::unexpected(key.error());
    // The key goes into the key store before the wrapping is cleared, so it is never lost.
    if (auto stored = keys_->set(key::data_key_name, *key); !stored) {
        return tl::unexpected(HistoryError::key_store(stored.error()));
    }
    if (auto cleared = clear_passphrase_meta(); !cleared) {
        (void)keys_->remove(key::data_key_name);
        return cleared;
    }
    passphrase_set_ = false;
    auto unlocked = unlocked_with(*key);
    if (!unlocked) return tl::unexpected(unlocked.error());
    return {};
}

Result<std::uint64_t> History::unlock(std::string_view passphrase) {
    if (!passphrase_set_) return tl::unexpected(HistoryError::no_passphrase());
    auto key = check_passphrase(passphrase);
    if (!key) return tl::unexpected(key.error());
    return unlocked_with(*key);
}

}  // namespace voxlane_history
