#pragma once

#include "voxlane_history/ids.hpp"
#include "voxlane_history/key_error.hpp"
#include "voxlane_history/speech_error.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace voxlane_history::error {

inline constexpr std::int64_t schema_version = 1;
inline constexpr std::uint32_t max_limit = 100000;
inline constexpr std::size_t min_passphrase_chars = 8;

// The history library's one error.
class HistoryError {
public:
    enum class Kind {
        Database,
        PayloadError,
        SchemaTooNew,
        JournalMode,
        LimitOutOfRange,
        ItemUnreadable,
        KeyUnavailable,
        RandomFailed,
        Locked,
        WrongPassphrase,
        Throttled,
        PassphraseTooShort,
        NoPassphrase,
        PassphraseAlreadySet,
        NotEncrypted,
        KdfFailed,
        NoItem,
        NoAudio,
        ModelMissing,
        DictationRunning,
        Cancelled,
        NoSpeech,
        NoRevision,
        KeptAudio,
        Stt,
        KeyStoreFailed,
    };

    static HistoryError database(std::string text) { return with_text(Kind::Database, std::move(text)); }
    // A database failure because the disk (or the user's quota) is full.
    static HistoryError full_disk() {
        HistoryError e = with_text(Kind::Database, "the disk is full");
        e.disk_full_ = true;
        return e;
    }
    static HistoryError payload(std::string text) { return with_text(Kind::PayloadError, std::move(text)); }
    static HistoryError schema_too_new(std::int64_t found) {
        HistoryError e(Kind::SchemaTooNew);
        e.a_ = found;
        e.b_ = schema_version;
        return e;
    }
    static HistoryError journal_mode(std::string mode) { return with_text(Kind::JournalMode, std::move(mode)); }
    static HistoryError limit_out_of_range(std::uint32_t limit) {
        HistoryError e(Kind::LimitOutOfRange);
        e.a_ = limit;
        return e;
    }
    static HistoryError item_unreadable(item::ItemId id) { return with_item(Kind::ItemUnreadable, id); }
    static HistoryError key_unavailable() { return HistoryError(Kind::KeyUnavailable); }
    static HistoryError random_failed() { return HistoryError(Kind::RandomFailed); }
    static HistoryError locked() { return HistoryError(Kind::Locked); }
    static HistoryError wrong_passphrase() { return HistoryError(Kind::WrongPassphrase); }
    static HistoryError throttled(std::chrono::nanoseconds remaining) {
        HistoryError e(Kind::Throttled);
        e.wait_ = remaining;
        return e;
    }
    static HistoryError passphrase_too_short() { return HistoryError(Kind::PassphraseTooShort); }
    static HistoryError no_passphrase() { return HistoryError(Kind::NoPassphrase); }
    static HistoryError passphrase_already_set() { return HistoryError(Kind::PassphraseAlreadySet); }
    static HistoryError not_encrypted() { return HistoryError(Kind::NotEncrypted); }
    static HistoryError kdf_failed() { return HistoryError(Kind::KdfFailed); }
    static HistoryError no_item(item::ItemId id) { return with_item(Kind::NoItem, id); }
    static HistoryError no_audio(item::ItemId id) { return with_item(Kind::NoAudio, id); }
    static HistoryError model_missing(std::string model) { return with_text(Kind::ModelMissing, std::move(model)); }
    static HistoryError dictation_running() { return HistoryError(Kind::DictationRunning); }
    static HistoryError cancelled() { return HistoryError(Kind::Cancelled); }
    static HistoryError no_speech() { return HistoryError(Kind::NoSpeech); }
    static HistoryError no_revision(item::ItemId item, revision::RevisionId revision) {
        HistoryError e(Kind::NoRevision);
        e.a_ = item.value;
        e.b_ = revision.value;
        return e;
    }
    static HistoryError kept_audio(std::string text) { return with_text(Kind::KeptAudio, std::move(text)); }
    static HistoryError stt(speech::SpeechError error) {
        HistoryError e(Kind::Stt);
        e.stt_ = std::move(error);
        return e;
    }
    static HistoryError key_store(key::KeyStoreError error) {
        HistoryError e(Kind::KeyStoreFailed);
        e.key_store_ = std::move(error);
        return e;
    }

    Kind kind() const { return kind_; }
    // Database, PayloadError, JournalMode, ModelMissing, KeptAudio: the carried text.
    const std::string& text() const { return text_; }
    // ItemUnreadable, NoItem, NoAudio, NoRevision.
    item::ItemId item() const { return {a_}; }
    revision::RevisionId revision() const { return {b_}; }  // NoRevision
    std::int64_t found() const { return a_; }                // SchemaTooNew
    std::int64_t writes() const { return b_; }               // SchemaTooNew
    std::uint32_t limit() const { return static_cast<std::uint32_t>(a_); }  // LimitOutOfRange
    std::chrono::nanoseconds remaining() const { return wait_; }           // Throttled
    const std::optional<key::KeyStoreError>& key_store_error() const { return key_store_; }
    const std::optional<speech::SpeechError>& stt_error() const { return stt_; }
    // Database: the disk was full, so freeing space may mend it.
    bool is_disk_full() const { return disk_full_; }

    bool operator==(const HistoryError&) const = default;

private:
    explicit HistoryError(Kind kind) : kind_(kind) {}
    static HistoryError with_text(Kind kind, std::string text) {
        HistoryError e(kind);
        e.text_ = std::move(text);
        return e;
    }
    static HistoryError with_item(Kind kind, item::ItemId id) {
        HistoryError e(kind);
        e.a_ = id.value;
        return e;
    }

    Kind kind_;
    std::string text_;
    std::int64_t a_ = 0;
    std::int64_t b_ = 0;
    std::chrono::nanoseconds wait_{0};
    std::optional<key::KeyStoreError> key_store_;
    std::optional<speech::SpeechError> stt_;
    bool disk_full_ = false;
};

// The display text.
std::string to_string(const HistoryError& error);

// Whole seconds shown for a throttle wait: whole milliseconds, divided by
// 1000 and rounded up.
std::int64_t throttle_seconds(std::chrono::nanoseconds remaining);

}  // namespace voxlane_history::error

template <>
struct fmt::formatter<voxlane_history::error::HistoryError> : fmt::formatter<std::string> {
    auto format(const voxlane_history::error::HistoryError& e, format_context& ctx) const {
        return fmt::formatter<std::string>::format(voxlane_history::error::to_string(e), ctx);
    }
};
