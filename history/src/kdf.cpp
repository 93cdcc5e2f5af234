#include "voxlane_history/kdf.hpp"

#include "voxlane_history/seal.hpp"
#include "voxlane_base/json.hpp"

#include <argon2.h>

namespace voxlane_history::kdf {

namespace json = voxlane_base::json;
using error::HistoryError;

bool within_bounds(const KdfParams& params) {
    return params.memory_kib <= max_memory_kib && params.iterations <= max_iterations &&
           params.parallelism <= max_parallelism;
}

tl::expected<SecureBytes, HistoryError> derive(std::span<const std::uint8_t> passphrase,
                                               std::span<const std::uint8_t> salt, const KdfParams& params) {
    if (!within_bounds(params) || salt.size() < min_salt_size || salt.size() > max_salt_size) {
        return tl::unexpected(HistoryError::kdf_failed());
    }
    SecureBytes key(32);
    static const std::uint8_t empty = 0;
    const int rc = argon2id_hash_raw(params.iterations, params.memory_kib, params.parallelism,
                                     passphrase.empty() ? &empty : passphrase.data(), passphrase.size(),
                                     salt.empty() ? &empty : salt.data(), salt.size(), key.data(), key.size());
    if (rc != ARGON2_OK) {
        wipe(key.data(), key.size());
        return tl::unexpected(HistoryError::kdf_failed());
    }
    return key;
}

tl::expected<std::vector<std::uint8_t>, HistoryError> wrap(std::span<const std::uint8_t> passphrase_key,
                                                           std::span<const std::uint8_t> data_key) {
    const seal::Sealer sealer(passphrase_key);
    auto sealed = sealer.seal(seal::Bound::wrapped_key(), data_key);
    if (!sealed) return tl::unexpected(sealed.error());
    std::vector<std::uint8_t> out = std::move(sealed->nonce);
    out.insert(out.end(), sealed->bytes.begin(), sealed->bytes.end());
    return out;
}

tl::expected<SecureBytes, HistoryError> unwrap(std::span<const std::uint8_t> passphrase_key,
                                               std::span<const std::uint8_t> wrapped) {
    if (wrapped.size() <= seal::nonce_size) return tl::unexpected(HistoryError::wrong_passphrase());
    const seal::Sealer sealer(passphrase_key);
    auto opened = sealer.open(seal::Bound::wrapped_key(), wrapped.first(seal::nonce_size), wrapped.subspan(seal::nonce_size));
    if (!opened || opened->size() != 32) return tl::unexpected(HistoryError::wrong_passphrase());
    return std::move(*opened);
}

tl::expected<std::string, HistoryError> to_text(const KdfParams& params) {
    json::Json out = json::Json::object();
    out["algorithm"] = "argon2id";
    out["version"] = 19;
    out["memory_kib"] = params.memory_kib;
    out["iterations"] = params.iterations;
    out["parallelism"] = params.parallelism;
    return out.dump();
}

tl::expected<KdfParams, HistoryError> from_text(std::string_view text) {
    auto parsed = json::parse(text, json::DuplicateKeys::Reject);
    if (!parsed) return tl::unexpected(HistoryError::payload(parsed.error().message));
    if (!parsed->is_object()) return tl::unexpected(HistoryError::payload("expected a JSON object"));
    auto member = [&](std::string_view key) -> tl::expected<const json::Json*, HistoryError> {
        const json::Json* m = json::find_member(*parsed, key);
        if (m == nullptr) return tl::unexpected(HistoryError::payload(fmt::format("missing field \"{}\"", key)));
        return m;
    };
    auto algorithm = member("algorithm").and_then([](const json::Json* m) {
        return json::read_string(*m, "algorithm").map_error([](const json::Error& e) { return HistoryError::payload(e.message); });
    });
    if (!algorithm) return tl::unexpected(algorithm.error());
    std::uint32_t values[4] = {};
    const char* keys[4] = {"version", "memory_kib", "iterations", "parallelism"};
    for (int i = 0; i < 4; ++i) {
        auto m = member(keys[i]);
        if (!m) return tl::unexpected(m.error());
        auto v = json::read_u32(**m, keys[i]);
        if (!v) return tl::unexpected(HistoryError::payload(v.error().message));
        values[i] = *v;
    }
    if (*algorithm != "argon2id" || values[0] != 19) return tl::unexpected(HistoryError::kdf_failed());
    const KdfParams params{values[1], values[2], values[3]};
    if (!within_bounds(params)) return tl::unexpected(HistoryError::kdf_failed());
    return params;
}

}  // namespace voxlane_history::kdf
