/*
 * Checks a call's arguments and gives back either a value or the text of a refusal. The typed
 * reads and channel go through lookup first, then let a reader or the invocation judge the value,
 * and refusal adds the key and command. The pointers handed out point into args_ and are good only
 * while the Args lives.
 */
#include "commands/args.hpp"

#include <voxlane_base/json.hpp>
#include <voxlane_base/wipe.hpp>

#include <fmt/format.h>

namespace voxlane::commands {

namespace {

std::string_view type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "map";
        case Json::value_t::array: return "sequence";
        case Json::value_t::string: return "string";
        case Json::value_t::boolean: return "boolean";
        // The parser stores 5 as unsigned and -5 as signed; both are named integer.
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "floating point number";
        default: return "value";
    }
}

// The number 42 given for a string reads "invalid type: integer, expected a string".
std::string wrong_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", type_name(value), expected);
}

}  // namespace

tl::expected<std::string, std::string> ArgReader<std::string>::read(const Json& value) {
    if (!value.is_string()) return tl::make_unexpected(wrong_type(value, "a string"));
    return value.get<std::string>();
}

tl::expected<bool, std::string> ArgReader<bool>::read(const Json& value) {
    if (!value.is_boolean()) return tl::make_unexpected(wrong_type(value, "a boolean"));
    return value.get<bool>();
}

tl::expected<std::int64_t, std::string> ArgReader<std::int64_t>::read(const Json& value) {
    // A value written as 1.0 is a float and is refused here, even though it is whole.
    if (!value.is_number_integer()) return tl::make_unexpected(wrong_type(value, "i64"));
    // Unsigned JSON integers count as integers too: the strict reader refuses
    // those past the signed range instead of wrapping them.
    auto read = voxlane_base::json::read_i64(value, "value");
    // 9223372036854775808, one past the signed maximum, passes the type test and ends here.
    if (!read) return tl::make_unexpected("invalid value: integer out of range, expected i64");
    return *read;
}

Args::~Args() {
    if (args_) voxlane_base::wipe(*args_);
}

tl::expected<std::shared_ptr<desktop::Channel>, std::string> Args::channel(std::string_view key) const {
    auto value = lookup(key, false);
    if (!value) return tl::make_unexpected(std::move(value.error()));
    // The first star opens the result, the second follows the pointer. It cannot be null, as
    // lookup was told the key is required.
    auto found = invocation_.channel(**value);
    if (!found) return tl::make_unexpected(refusal(key, found.error().message));
    return std::move(*found);
}

const Json* Args::raw(std::string_view key) const {
    // Null stands for a missing object as well as a missing key, so lookup tests args_ itself
    // before calling this.
    if (!args_ || !args_->is_object()) return nullptr;
    auto found = args_->find(key);
    return found == args_->end() ? nullptr : &*found;
}

std::string Args::refusal(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

tl::expected<const Json*, std::string> Args::lookup(std::string_view key, bool optional) const {
    // Comes before the optional test: without an argument object even an optional key is refused,
    // while an empty object reads as none.
    if (!args_) {
        return tl::make_unexpected(refusal(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             command_, key)));
    }
    const Json* value = raw(key);
    if (value == nullptr) {
        // A null pointer is a success here and means absent; a JSON null is returned as a value
        // for the caller to judge.
        if (optional) return nullptr;
        return tl::make_unexpected(refusal(key, fmt::format("command {} missing required key {}", command_, key)));
    }
    return value;
}

}  // namespace voxlane::commands
