#pragma once

#include "voxlane_history/error.hpp"
#include "voxlane_history/secure.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace voxlane_history::seal {

inline constexpr std::size_t nonce_size = 24;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t key_check_size = 68;

// What a sealed blob belongs to; a blob opens only under the binding it was
// sealed with.
struct Bound {
    struct Item {
        std::int64_t id;
        std::int64_t at;
    };
    struct Audio {
        std::int64_t id;
        std::int64_t at;
    };
    struct Revision {
        std::int64_t item_id;
        std::int64_t item_at;
        std::int64_t revision_id;
        std::int64_t revision_at;
    };
    struct KeyCheck {};
    struct WrappedKey {};

    std::variant<Item, Audio, Revision, KeyCheck, WrappedKey> value;

    static Bound item(std::int64_t id, std::int64_t at) { return {Item{id, at}}; }
    static Bound audio(std::int64_t id, std::int64_t at) { return {Audio{id, at}}; }
    static Bound revision(std::int64_t item_id, std::int64_t item_at, std::int64_t id, std::int64_t at) {
        return {Revision{item_id, item_at, id, at}};
    }
    static Bound key_check() { return {KeyCheck{}}; }
    static Bound wrapped_key() { return {WrappedKey{}}; }

    // The label followed by the fields, 8 bytes little-endian each.
    std::vector<std::uint8_t> associated_data() const;
    // The item the blob belongs to; 0 for the key check and the wrapped key.
    std::int64_t item_id() const;
};

struct Sealed {
    std::vector<std::uint8_t> nonce;
    std::vector<std::uint8_t> bytes;  // ciphertext, then the tag
};

// The data key in memory; wiped when dropped.
class Sealer {
public:
    // Takes a copy of a 32-byte key.
    explicit Sealer(std::span<const std::uint8_t> key);

    tl::expected<Sealed, error::HistoryError> seal(const Bound& bound, std::span<const std::uint8_t> plain) const;
    tl::expected<SecureBytes, error::HistoryError> open(const Bound& bound, std::span<const std::uint8_t> nonce,
                                                        std::span<const std::uint8_t> sealed) const;
    // The same into `out`, reusing its room (searches open every row);
    // false when it does not open.
    bool open_into(const Bound& bound, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed,
                   SecureBytes& out) const;
    // The nonce followed by the sealed check text: 68 bytes.
    tl::expected<std::vector<std::uint8_t>, error::HistoryError> key_check() const;
    // Whether this key opens the blob as the check text.
    bool verifies(std::span<const std::uint8_t> check) const;

private:
    SecureBytes key_;
};

}  // namespace voxlane_history::seal
