#pragma once

// Overwriting memory that held a secret (a passphrase, a search text, a
// transcript) before it is freed, and the JSON texts and values that carry one.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace voxlane_base {

// Overwrites memory in a way the compiler keeps.
void wipe(void* data, std::size_t size);

// Overwrites the string's whole buffer, past its length too, and empties it.
void wipe(std::string& text);

// Overwrites every string value inside a JSON value (member names are ours,
// not the caller's secrets, and stay).
void wipe(nlohmann::ordered_json& value);

// A text that is overwritten when it goes.
class WipedString {
public:
    WipedString() = default;
    explicit WipedString(std::string text) : text_(std::move(text)) { wipe(text); }
    WipedString(WipedString&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
    WipedString& operator=(WipedString&& other) noexcept;
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { wipe(text_); }

    const std::string& text() const { return text_; }
    std::string_view view() const { return text_; }

private:
    std::string text_;
};

namespace json {

// Parses a text that may carry a secret; nothing on error (the value is
// then discarded, as nlohmann's non-throwing parse does), also when it nests
// deeper than json::max_nesting (json::check_nesting tells that case apart).
// The parser's own buffers are freed without a piece of the text in them.
std::optional<nlohmann::ordered_json> parse_private(std::string_view text);

}  // namespace json

}  // namespace voxlane_base
