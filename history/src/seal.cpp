#include "voxlane_history/seal.hpp"

#include "voxlane_history/key.hpp"

#include <sodium.h>

#include <algorithm>
#include <string_view>

namespace voxlane_history::seal {

namespace {

// One prefix names the format and its version; no label is a prefix of another.
constexpr std::string_view item_label = "voxlane-history-v1/item";
constexpr std::string_view audio_label = "voxlane-history-v1/audio";
constexpr std::string_view revision_label = "voxlane-history-v1/revision";
constexpr std::string_view key_check_label = "voxlane-history-v1/key-check";
constexpr std::string_view wrapped_key_label = "voxlane-history-v1/wrapped-key";
constexpr std::string_view check_text = "voxlane-history key check v1";

static_assert(item_label.size() == 23 && audio_label.size() == 24 && revision_label.size() == 27);
static_assert(key_check_label.size() == 28 && wrapped_key_label.size() == 30 && check_text.size() == 28);

void put_label(std::vector<std::uint8_t>& out, std::string_view label) { out.insert(out.end(), label.begin(), label.end()); }

void put_i64(std::vector<std::uint8_t>& out, std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> Bound::associated_data() const {
    std::vector<std::uint8_t> out;
    out.reserve(revision_label.size() + 4 * 8);  // the longest: a revision's label and four numbers
    std::visit(
        [&](const auto& b) {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, Item>) {
                put_label(out, item_label);
                put_i64(out, b.id);
                put_i64(out, b.at);
            } else if constexpr (std::is_same_v<B, Audio>) {
                put_label(out, audio_label);
                put_i64(out, b.id);
                put_i64(out, b.at);
            } else if constexpr (std::is_same_v<B, Revision>) {
                put_label(out, revision_label);
                put_i64(out, b.item_id);
                put_i64(out, b.item_at);
                put_i64(out, b.revision_id);
                put_i64(out, b.revision_at);
            } else if constexpr (std::is_same_v<B, KeyCheck>) {
                put_label(out, key_check_label);
            } else {
                put_label(out, wrapped_key_label);
            }
        },
        value);
    return out;
}

std::int64_t Bound::item_id() const {
    return std::visit(
        [](const auto& b) -> std::int64_t {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, Item> || std::is_same_v<B, Audio>) return b.id;
            else if constexpr (std::is_same_v<B, Revision>) return b.item_id;
            else return 0;
        },
        value);
}

Sealer::Sealer(std::span<const std::uint8_t> key) : key_(key.begin(), key.end()) {
    if (sodium_init() < 0) key_.clear();  // every later seal and open then fails
}

tl::expected<Sealed, error::HistoryError> Sealer::seal(const Bound& bound, std::span<const std::uint8_t> plain) const {
    Sealed out;
    out.nonce.resize(nonce_size);
    if (!key::fill_random(out.nonce)) return tl::unexpected(error::HistoryError::random_failed());
    const auto ad = bound.associated_data();
    out.bytes.resize(plain.size() + tag_size);
    unsigned long long written = 0;
    if (key_.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES ||
        crypto_aead_xchacha20poly1305_ietf_encrypt(out.bytes.data(), &written, plain.data(), plain.size(), ad.data(),
                                                   ad.size(), nullptr, out.nonce.data(), key_.data()) != 0) {
        return tl::unexpected(error::HistoryError::item_unreadable({bound.item_id()}));
    }
    out.bytes.resize(written);
    return out;
}

tl::expected<SecureBytes, error::HistoryError> Sealer::open(const Bound& bound, std::span<const std::uint8_t> nonce,
                                                            std::span<const std::uint8_t> sealed) const {
    const auto unreadable = error::HistoryError::item_unreadable({bound.item_id()});
    if (nonce.size() != nonce_size || sealed.size() < tag_size ||
        key_.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
        return tl::unexpected(unreadable);
    }
    const auto ad = bound.associated_data();
    SecureBytes plain(sealed.size() - tag_size);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, sealed.data(), sealed.size(),
                                                   ad.data(), ad.size(), nonce.data(), key_.data()) != 0) {
        return tl::unexpected(unreadable);
    }
    plain.resize(written);
    return plain;
}

bool Sealer::open_into(const Bound& bound, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed,
                       SecureBytes& out) const {
    if (nonce.size() != nonce_size || sealed.size() < tag_size ||
        key_.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
        return false;
    }
    const auto ad = bound.associated_data();
    out.resize(sealed.size() - tag_size);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(), ad.data(),
                                                   ad.size(), nonce.data(), key_.data()) != 0) {
        return false;
    }
    out.resize(written);
    return true;
}

tl::expected<std::vector<std::uint8_t>, error::HistoryError> Sealer::key_check() const {
    auto sealed = seal(Bound::key_check(), std::span(reinterpret_cast<const std::uint8_t*>(check_text.data()),
                                                     check_text.size()));
    if (!sealed) return tl::unexpected(sealed.error());
    std::vector<std::uint8_t> out = std::move(sealed->nonce);
    out.insert(out.end(), sealed->bytes.begin(), sealed->bytes.end());
    return out;
}

bool Sealer::verifies(std::span<const std::uint8_t> check) const {
    if (check.size() <= nonce_size) return false;
    auto plain = open(Bound::key_check(), check.first(nonce_size), check.subspan(nonce_size));
    if (!plain) return false;
    return plain->size() == check_text.size() && std::equal(plain->begin(), plain->end(), check_text.begin());
}

}  // namespace voxlane_history::seal
