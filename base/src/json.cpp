#include "voxlane_base/json.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace voxlane_base::json {

std::string plain_float_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Shortest digits first (scientific form), then laid out positionally, so
    // that 1e20f reads "100000000000000000000" rather than its exact binary value.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    (void)ec;  // the buffer holds any float's shortest scientific form
    const std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    int exponent = 0;
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exponent);

    std::string out = std::signbit(value) ? "-" : "";
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
        out += digits + std::string(static_cast<std::size_t>(point - count), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

Json float_value(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The float's shortest decimal, read as a double, is written back by the
    // JSON writer as that same decimal.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)ec;
    double widened = 0.0;
    std::from_chars(buffer.data(), end, widened);
    return Json(widened);
}

tl::expected<void, Error> check_nesting(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_nesting) {
                return tl::unexpected(Error{fmt::format("invalid JSON: nested deeper than {} levels", max_nesting)});
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

tl::expected<Json, Error> parse(std::string_view text, DuplicateKeys duplicates) {
    if (auto nesting = check_nesting(text); !nesting) return tl::unexpected(std::move(nesting.error()));
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        if (duplicates == DuplicateKeys::KeepLast) return true;
        switch (event) {
            case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
                    repeated = true;
                }
                break;
            default: break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), callback, true, false);
        if (repeated) return tl::unexpected(Error{"invalid JSON: an object repeats a key"});
        return value;
    } catch (const nlohmann::json::parse_error& e) {
        return tl::unexpected(Error{fmt::format("invalid JSON at byte {}", e.byte)});
    } catch (const nlohmann::json::out_of_range&) {
        // A number beyond a double (1e400): the reader's text would quote it.
        return tl::unexpected(Error{"invalid JSON: a number is out of range"});
    } catch (const nlohmann::json::exception&) {
        return tl::unexpected(Error{"invalid JSON"});
    }
}

std::string_view type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::number_float: return "a fractional number";
        default: return "an unsupported value";
    }
}

namespace {

Error wrong_type(const Json& value, std::string_view what, std::string_view expected) {
    return Error{fmt::format("{}: expected {}, found {}", what, expected, type_name(value))};
}

template <typename T>
tl::expected<T, Error> read_integer(const Json& value, std::string_view what, std::string_view expected) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return tl::unexpected(Error{fmt::format("{}: the number is out of range for {}", what, expected)});
        }
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0) return tl::unexpected(Error{fmt::format("{}: the number is out of range for {}", what, expected)});
        }
        return static_cast<T>(v);
    }
    return tl::unexpected(wrong_type(value, what, expected));
}

}  // namespace

tl::expected<std::uint32_t, Error> read_u32(const Json& value, std::string_view what) {
    return read_integer<std::uint32_t>(value, what, "an unsigned 32-bit integer");
}

tl::expected<std::uint64_t, Error> read_u64(const Json& value, std::string_view what) {
    return read_integer<std::uint64_t>(value, what, "an unsigned 64-bit integer");
}

tl::expected<std::int64_t, Error> read_i64(const Json& value, std::string_view what) {
    return read_integer<std::int64_t>(value, what, "a signed 64-bit integer");
}

tl::expected<double, Error> read_f64(const Json& value, std::string_view what) {
    if (!value.is_number()) return tl::unexpected(wrong_type(value, what, "a number"));
    return value.get<double>();
}

tl::expected<float, Error> read_f32(const Json& value, std::string_view what) {
    // Out-of-range numbers become infinite here; validation decides on them.
    return read_f64(value, what).map([](double v) { return static_cast<float>(v); });
}

tl::expected<bool, Error> read_bool(const Json& value, std::string_view what) {
    if (!value.is_boolean()) return tl::unexpected(wrong_type(value, what, "a boolean"));
    return value.get<bool>();
}

tl::expected<std::string, Error> read_string(const Json& value, std::string_view what) {
    if (!value.is_string()) return tl::unexpected(wrong_type(value, what, "a string"));
    return value.get<std::string>();
}

const Json* find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace voxlane_base::json
