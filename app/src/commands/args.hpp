#pragma once

// Reading a call's arguments. Every refusal is the plain text the page turns
// into its "internal" error; nothing is read past the first refusal.

#include <desktop/channel.hpp>
#include <desktop/invocation.hpp>

#include <nlohmann/json.hpp>

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlane::commands {

using Json = nlohmann::ordered_json;

// Reads one JSON value as T; the message is the reason of a refusal.
template <typename T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
    static tl::expected<std::string, std::string> read(const Json& value);
};
template <>
struct ArgReader<bool> {
    static tl::expected<bool, std::string> read(const Json& value);
};
template <>
struct ArgReader<std::int64_t> {
    static tl::expected<std::int64_t, std::string> read(const Json& value);
};

class Args {
public:
    // args: the call's argument object; none when the page sent something else.
    Args(std::string_view command, std::optional<Json> args, const desktop::Invocation& invocation)
        : command_(command), args_(std::move(args)), invocation_(invocation) {}
    // The parsed strings are overwritten: any of them may be a secret.
    ~Args();
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    // A required argument: absent, null or unreadable is refused.
    template <typename T>
    tl::expected<T, std::string> required(std::string_view key) const {
        auto value = lookup(key, false);
        if (!value) return tl::make_unexpected(std::move(value.error()));
        auto read = ArgReader<T>::read(**value);
        if (!read) return tl::make_unexpected(refusal(key, read.error()));
        return std::move(*read);
    }

    // An optional argument: absent and null both read as none.
    template <typename T>
    tl::expected<std::optional<T>, std::string> optional(std::string_view key) const {
        auto value = lookup(key, true);
        if (!value) return tl::make_unexpected(std::move(value.error()));
        if (*value == nullptr || (*value)->is_null()) return std::optional<T>{};
        auto read = ArgReader<T>::read(**value);
        if (!read) return tl::make_unexpected(refusal(key, read.error()));
        return std::optional<T>(std::move(*read));
    }

    // The data channel a required argument refers to.
    tl::expected<std::shared_ptr<desktop::Channel>, std::string> channel(std::string_view key) const;

    std::string_view command() const { return command_; }
    // The raw value under a key, or null when absent; for readers of records.
    const Json* raw(std::string_view key) const;
    std::string refusal(std::string_view key, std::string_view reason) const;

private:
    // The value under the key; nullptr for an absent optional key.
    tl::expected<const Json*, std::string> lookup(std::string_view key, bool optional) const;

    std::string_view command_;
    std::optional<Json> args_;
    const desktop::Invocation& invocation_;
};

}  // namespace voxlane::commands
