#pragma once

// The JSON text rules every file and payload of ours shares: member order is
// kept, 32-bit floats are written as the shortest decimal that reads back to
// the same float, and error texts never quote the input.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace voxlane_base::json {

using Json = nlohmann::ordered_json;

// Shortest decimal that reads back as the same float, in plain positional
// notation: 2.5 -> "2.5", 31 -> "31", -120 -> "-120", inf -> "inf".
std::string plain_float_text(float value);

// A JSON number for a 32-bit float: the shortest decimal (0.1f -> 0.1), whole
// numbers keep their fraction (9.0f -> 9.0), non-finite values become null.
Json float_value(float value);

struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

enum class DuplicateKeys {
    KeepLast,  // the later member wins, as most parsers do
    Reject,    // stored files of ours never repeat a key: treat it as damage
};

// Deepest nesting of arrays and objects a text of ours or the page's may
// have ("{}" is one level). Deeper texts are refused before they are parsed:
// copying, comparing or writing a value walks it recursively, and a few
// hundred thousand levels overflow a thread's stack.
inline constexpr std::size_t max_nesting = 256;

// Refuses a text whose arrays and objects nest deeper than max_nesting, by
// counting brackets outside strings; any text, valid JSON or not, is scanned
// without a parse. Call it before parsing with a parser of your own.
tl::expected<void, Error> check_nesting(std::string_view text);

// Parses a whole text. Errors name the byte offset, never the text; a text
// nested deeper than max_nesting is refused.
tl::expected<Json, Error> parse(std::string_view text, DuplicateKeys duplicates);

// Strict reading of one value; `what` names the field in the error text.
// Integers must be JSON integers inside the type's range; floats take any
// JSON number; nothing is converted from text.
tl::expected<std::uint32_t, Error> read_u32(const Json& value, std::string_view what);
tl::expected<std::uint64_t, Error> read_u64(const Json& value, std::string_view what);
tl::expected<std::int64_t, Error> read_i64(const Json& value, std::string_view what);
tl::expected<float, Error> read_f32(const Json& value, std::string_view what);
tl::expected<double, Error> read_f64(const Json& value, std::string_view what);
tl::expected<bool, Error> read_bool(const Json& value, std::string_view what);
tl::expected<std::string, Error> read_string(const Json& value, std::string_view what);

// The member `key` of an object, or nullptr when it is missing (a member that
// is JSON null is returned: missing and null are different things).
const Json* find_member(const Json& object, std::string_view key);

// A short name of the value's JSON type for error texts ("a string", ...).
std::string_view type_name(const Json& value);

}  // namespace voxlane_base::json
