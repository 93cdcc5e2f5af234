#pragma once

#include "voxlane_history/error.hpp"
#include "voxlane_history/secure.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace voxlane_history::kdf {

inline constexpr std::size_t salt_size = 16;
inline constexpr std::size_t wrapped_key_size = 72;

// What a stored wrapping may ask for: a damaged file must not make a check
// run for hours or ask for terabytes. Anything beyond is KdfFailed.
inline constexpr std::uint32_t max_memory_kib = 1024 * 1024;  // 1 GiB
inline constexpr std::uint32_t max_iterations = 16;
inline constexpr std::uint32_t max_parallelism = 16;
inline constexpr std::size_t min_salt_size = 8;  // Argon2's own lower bound
inline constexpr std::size_t max_salt_size = 64;

// Argon2id cost parameters.
struct KdfParams {
    std::uint32_t memory_kib = 65536;
    std::uint32_t iterations = 3;
    std::uint32_t parallelism = 1;
    bool operator==(const KdfParams&) const = default;
};

// Whether the parameters stay inside the bounds above (Argon2's own lower
// bounds are its to check).
bool within_bounds(const KdfParams& params);

// The 32-byte passphrase key (Argon2id, version 0x13).
tl::expected<SecureBytes, error::HistoryError> derive(std::span<const std::uint8_t> passphrase,
                                                      std::span<const std::uint8_t> salt, const KdfParams& params);
// The nonce followed by the data key sealed under the passphrase key.
tl::expected<std::vector<std::uint8_t>, error::HistoryError> wrap(std::span<const std::uint8_t> passphrase_key,
                                                                  std::span<const std::uint8_t> data_key);
tl::expected<SecureBytes, error::HistoryError> unwrap(std::span<const std::uint8_t> passphrase_key,
                                                      std::span<const std::uint8_t> wrapped);

tl::expected<std::string, error::HistoryError> to_text(const KdfParams& params);
tl::expected<KdfParams, error::HistoryError> from_text(std::string_view text);

}  // namespace voxlane_history::kdf
