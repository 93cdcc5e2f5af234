#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <variant>

namespace voxlane_stt::error {

struct ModelNotFound {
    std::filesystem::path path;
    bool operator==(const ModelNotFound&) const = default;
};
struct Load {
    std::string message;
    bool operator==(const Load&) const = default;
};
struct Decode {
    std::string message;
    bool operator==(const Decode&) const = default;
};
struct Io {
    std::string message;
    bool operator==(const Io&) const = default;
};
// The engine itself cannot run (none of its compute modules loads): no model
// would load, and reinstalling the program mends it.
struct EngineDamaged {
    std::filesystem::path folder;  // where the engine's libraries are
    std::string message;
    bool operator==(const EngineDamaged&) const = default;
};
// For callers that find the thread's event channel closed; the thread never sends it.
struct ThreadGone {
    bool operator==(const ThreadGone&) const = default;
};

// The speech library's error.
class SttError {
public:
    using Kind = std::variant<ModelNotFound, Load, Decode, Io, ThreadGone, EngineDamaged>;

    static SttError model_not_found(std::filesystem::path path) { return SttError(ModelNotFound{std::move(path)}); }
    static SttError load(std::string message) { return SttError(Load{std::move(message)}); }
    static SttError decode(std::string message) { return SttError(Decode{std::move(message)}); }
    static SttError io(std::string message) { return SttError(Io{std::move(message)}); }
    static SttError thread_gone() { return SttError(ThreadGone{}); }
    static SttError engine_damaged(std::filesystem::path folder, std::string message) {
        return SttError(EngineDamaged{std::move(folder), std::move(message)});
    }

    explicit SttError(Kind kind) : kind_(std::move(kind)) {}

    const Kind& kind() const { return kind_; }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(kind_);
    }

    bool operator==(const SttError&) const = default;

private:
    Kind kind_;
};

// The display text, e.g. "voxlane-stt: model not found: /models/x.bin".
std::string to_string(const SttError& error);

}  // namespace voxlane_stt::error

template <>
struct fmt::formatter<voxlane_stt::error::SttError> : fmt::formatter<std::string> {
    auto format(const voxlane_stt::error::SttError& e, format_context& ctx) const {
        return fmt::formatter<std::string>::format(voxlane_stt::error::to_string(e), ctx);
    }
};
