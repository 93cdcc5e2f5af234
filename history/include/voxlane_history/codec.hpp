#pragma once

#include "voxlane_history/error.hpp"
#include "voxlane_history/item.hpp"
#include "voxlane_history/revision.hpp"
#include "voxlane_history/seal.hpp"
#include "voxlane_history/secure.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <span>

namespace voxlane_history::codec {

// One stored blob as it goes to or comes from a row.
struct Encoded {
    SecureBytes payload;  // plain text when not sealed
    std::optional<std::vector<std::uint8_t>> nonce;
    bool sealed = false;
};

// The content of an item row.
struct Payload {
    std::string text;
    std::optional<std::string> target_app;
    std::string language;
    std::string model;
    std::uint64_t audio_ms = 0;
    std::uint64_t speech_ms = 0;
    std::uint64_t decode_ms = 0;
    std::uint64_t paste_ms = 0;
    std::optional<float> rtf;  // null when the factor was not finite
    std::optional<std::int64_t> shown_revision;
    std::optional<std::int64_t> retranscribed_from;

    Payload() = default;
    Payload(const Payload&) = default;
    Payload(Payload&&) = default;
    Payload& operator=(const Payload&) = default;
    Payload& operator=(Payload&&) = default;
    ~Payload();  // wipes the texts

    static Payload from(const item::NewItem& item);
    bool operator==(const Payload&) const = default;
};

// The history's key state: how records are written and read.
class Codec {
public:
    enum class State { Plain, Sealed, NoKey, Locked };

    static Codec plain() { return Codec(State::Plain); }
    static Codec no_key() { return Codec(State::NoKey); }
    static Codec locked() { return Codec(State::Locked); }
    static Codec sealed(std::span<const std::uint8_t> key);

    State state() const { return state_; }
    const seal::Sealer* sealer() const { return sealer_.get(); }

    tl::expected<Encoded, error::HistoryError> seal_blob(const seal::Bound& bound, std::span<const std::uint8_t> plain) const;
    tl::expected<SecureBytes, error::HistoryError> open_blob(const seal::Bound& bound, const Encoded& blob) const;
    // As open_blob for a blob seen in place: a plain blob is its own bytes,
    // a sealed one is opened into `scratch` (its room reused). Nothing when
    // it does not open.
    std::optional<std::span<const std::uint8_t>> open_view(const seal::Bound& bound, bool sealed,
                                                           std::optional<std::span<const std::uint8_t>> nonce,
                                                           std::span<const std::uint8_t> payload,
                                                           SecureBytes& scratch) const;
    tl::expected<Encoded, error::HistoryError> encode(item::ItemId id, std::int64_t at, const Payload& payload) const;
    tl::expected<Payload, error::HistoryError> decode(item::ItemId id, std::int64_t at, const Encoded& blob) const;

private:
    explicit Codec(State state) : state_(state) {}
    State state_;
    std::unique_ptr<seal::Sealer> sealer_;
};

// Compact JSON of the payloads, and strict reading of them.
tl::expected<SecureBytes, error::HistoryError> write_payload(const Payload& payload);
tl::expected<Payload, error::HistoryError> read_payload(std::span<const std::uint8_t> bytes);
tl::expected<SecureBytes, error::HistoryError> write_revision_payload(const revision::RevisionPayload& payload);
tl::expected<revision::RevisionPayload, error::HistoryError> read_revision_payload(std::span<const std::uint8_t> bytes);

}  // namespace voxlane_history::codec
