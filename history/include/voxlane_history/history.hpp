#pragma once

#include "voxlane_history/clock.hpp"
#include "voxlane_history/codec.hpp"
#include "voxlane_history/db.hpp"
#include "voxlane_history/error.hpp"
#include "voxlane_history/item.hpp"
#include "voxlane_history/kdf.hpp"
#include "voxlane_history/key.hpp"
#include "voxlane_history/lock.hpp"
#include "voxlane_history/retranscribe.hpp"
#include "voxlane_history/revision.hpp"
#include "voxlane_history/speech.hpp"

#include "voxlane_core/config.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace voxlane_history {

template <typename T>
using Result = tl::expected<T, error::HistoryError>;

// The result of storing a final transcript.
struct StoreOutcome {
    struct Saved {
        item::ItemId id;
        bool operator==(const Saved&) const = default;
    };
    struct Skipped {
        bool operator==(const Skipped&) const = default;
    };
    struct Queued {
        bool operator==(const Queued&) const = default;
    };
    std::variant<Saved, Skipped, Queued> value;
    bool operator==(const StoreOutcome&) const = default;
};

enum class EncryptionState { Off, On, NoKey, Locked };

class History;

namespace testing {
// Lowers the Argon2id cost of new wrappings, where a 64 MiB derivation per
// check would make tests slow; defined in the library's test support only
// (history_testing), so production code cannot weaken a wrapping.
void set_kdf_params(History& history, const kdf::KdfParams& params);
}  // namespace testing

// The open history file and its in-memory state. One caller at a time: the
// owner serialises every operation.
class History {
public:
    static Result<History> open(const std::filesystem::path& path, std::shared_ptr<clock::Clock> clock,
                                std::shared_ptr<key::KeyStore> keys);

    History(History&&) = default;
    History& operator=(History&&) = default;

    // Storing, listing and pruning.
    Result<StoreOutcome> store(item::NewItem item);
    Result<std::uint64_t> count();
    Result<void> set_limit(std::optional<std::uint32_t> limit);
    Result<void> apply(const voxlane_core::config::HistoryConfig& settings);
    Result<item::Page> list(std::optional<std::string_view> search, std::optional<item::Cursor> cursor);
    Result<item::Item> item(item::ItemId id);
    Result<bool> remove(item::ItemId id);
    Result<std::uint64_t> delete_all();
    Result<std::uint64_t> reset();

    // Revisions and kept audio.
    Result<std::vector<revision::Revision>> revisions(item::ItemId id);
    Result<item::Item> use_revision(item::ItemId id, std::optional<revision::RevisionId> revision);
    struct KeptAudio {
        std::int64_t at = 0;
        std::vector<float> samples;
    };
    Result<KeptAudio> kept_audio(item::ItemId id);

    // Passphrase and idle lock.
    Result<void> set_passphrase(std::string_view passphrase);
    Result<void> change_passphrase(std::string_view old_passphrase, std::string_view new_passphrase);
    Result<void> remove_passphrase(std::string_view passphrase);
    void lock();
    Result<std::uint64_t> unlock(std::string_view passphrase);
    bool lock_if_idle();

    // The encryption switch.
    EncryptionState encryption();
    Result<std::uint64_t> set_encryption(bool on);

    // Re-transcription: begin under the owner's lock, wait without it,
    // finish under it again.
    Result<retranscribe::Retranscription> begin_retranscribe(item::ItemId id,
                                                             const retranscribe::RetranscribeRequest& request,
                                                             bool dictation_running, speech::SpeechEngine& engine);
    Result<revision::Revision> finish_retranscribe(retranscribe::Transcribed done);

    // State.
    codec::Codec::State key_state() const { return codec_.state(); }
    bool passphrase_set() const { return passphrase_set_; }
    bool read_only() const { return read_only_; }
    std::int64_t found_version() const { return found_version_; }
    std::optional<std::uint32_t> limit() const { return limit_; }
    bool enabled() const { return enabled_; }
    bool keep_audio() const { return keep_audio_; }
    const lock::LockState& lock_state() const { return lock_; }
    std::chrono::nanoseconds last_activity() const { return last_activity_; }
    // Argon2id cost of new wrappings.
    const kdf::KdfParams& kdf_params() const { return kdf_; }

private:
    friend void testing::set_kdf_params(History& history, const kdf::KdfParams& params);

    History(db::Connection conn, std::shared_ptr<clock::Clock> clock, std::shared_ptr<key::KeyStore> keys,
            codec::Codec codec, bool passphrase_set, std::int64_t found_version, bool read_only);

    // Shared access rules.
    Result<void> refuse_read_only() const;
    bool is_idle();
    Result<void> check_readable();  // Locked when locked or idle
    void touch();

    // Passphrase steps.
    Result<SecureBytes> check_passphrase(std::string_view passphrase);
    Result<void> write_wrapped(std::string_view passphrase, std::span<const std::uint8_t> data_key);
    Result<void> clear_passphrase_meta();
    Result<std::uint64_t> unlocked_with(std::span<const std::uint8_t> data_key);
    Result<std::uint64_t> store_held();

    Result<item::ItemId> insert_item(const item::NewItem& item, const SecureBytes* wav, std::int64_t at);
    Result<void> prune(std::optional<std::uint32_t> limit);
    Result<std::int64_t> item_count();    // kept in memory between calls
    void counted(std::int64_t change);  // our own inserts and deletes
    Result<std::int64_t> item_at(item::ItemId id);
    Result<item::Item> read_item(item::ItemId id, std::int64_t at, bool has_audio, const codec::Encoded& blob);
    Result<std::optional<revision::Revision>> read_revision(item::ItemId id, std::int64_t item_at,
                                                            revision::RevisionId revision);
    Result<revision::RevisionId> insert_revision(item::ItemId id, std::int64_t item_at, std::int64_t at,
                                                 const revision::RevisionPayload& payload);
    Result<std::uint64_t> rewrite(const codec::Codec& from, const codec::Codec& to,
                                  const std::optional<std::vector<std::uint8_t>>& key_check);
    Result<void> vacuum();

    codec::Codec codec_;
    lock::LockState lock_;
    std::chrono::nanoseconds last_activity_{0};
    bool passphrase_set_ = false;
    std::optional<std::uint32_t> limit_ = 100;
    db::Connection conn_;
    std::shared_ptr<clock::Clock> clock_;
    std::shared_ptr<key::KeyStore> keys_;
    std::int64_t found_version_ = 0;
    kdf::KdfParams kdf_;
    bool read_only_ = false;
    bool enabled_ = true;
    bool keep_audio_ = false;
    // The number of item rows while no other connection changed the file.
    struct ItemCount {
        std::int64_t items = 0;
        std::int64_t data_version = 0;
    };
    std::optional<ItemCount> counted_;
};

namespace encryption {

// The key state and passphrase flag of a newly opened file.
struct AtOpen {
    codec::Codec codec;
    bool passphrase_set = false;
};
Result<AtOpen> codec_at_open(const db::Connection& conn, key::KeyStore& keys);

}  // namespace encryption

}  // namespace voxlane_history
