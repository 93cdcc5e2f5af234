#include "payload_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace voxlane_history::payload_text {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <typename String>
void put_utf8(String& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

constexpr int max_depth = 512;

}  // namespace

tl::unexpected<Error> ObjectReader::fail() const {
    return tl::unexpected(Error{fmt::format("invalid JSON at byte {}", at_ + 1)});
}

bool ObjectReader::literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
}

template <typename String>
bool ObjectReader::string_token(String* out) {
    if (!take('"')) return false;
    if (out != nullptr) {
        // The decoded text is never longer than its raw form, so it never grows.
        std::size_t end = at_;
        while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
        out->clear();
        out->reserve(std::min(end, text_.size()) - at_);
    }
    while (at_ < text_.size()) {
        // Plain ASCII runs in one piece.
        std::size_t run = at_;
        while (run < text_.size()) {
            const auto r = static_cast<unsigned char>(text_[run]);
            if (r < 0x20 || r == '"' || r == '\\' || r >= 0x80) break;
            ++run;
        }
        if (out != nullptr && run > at_) out->append(text_.data() + at_, run - at_);
        at_ = run;
        if (at_ >= text_.size()) break;
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c < 0x20) return false;
        if (c == '\\') {
            if (at_ + 1 >= text_.size()) return false;
            const char e = text_[at_ + 1];
            at_ += 2;
            char simple = 0;
            switch (e) {
                case '"': simple = '"'; break;
                case '\\': simple = '\\'; break;
                case '/': simple = '/'; break;
                case 'b': simple = '\b'; break;
                case 'f': simple = '\f'; break;
                case 'n': simple = '\n'; break;
                case 'r': simple = '\r'; break;
                case 't': simple = '\t'; break;
                case 'u': break;
                default: return false;
            }
            if (simple != 0) {
                if (out != nullptr) *out += simple;
                continue;
            }
            auto hex4 = [&](std::uint32_t& code) {
                if (at_ + 4 > text_.size()) return false;
                code = 0;
                for (int k = 0; k < 4; ++k) {
                    const int d = hex_digit(text_[at_ + static_cast<std::size_t>(k)]);
                    if (d < 0) return false;
                    code = code * 16 + static_cast<std::uint32_t>(d);
                }
                at_ += 4;
                return true;
            };
            std::uint32_t code = 0;
            if (!hex4(code)) return false;
            if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
            if (code >= 0xD800 && code <= 0xDBFF) {
                std::uint32_t low = 0;
                if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out != nullptr) put_utf8(*out, code);
            continue;
        }
        std::size_t skip = 0;
        const std::size_t length = voxlane_base::utf8::sequence_at(text_.substr(at_), skip);
        if (length == 0) return false;
        if (out != nullptr) out->append(text_.substr(at_, length));
        at_ += length;
    }
    return false;
}

std::optional<std::string_view> ObjectReader::raw_string() {
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    const std::size_t start = at_ + 1;
    std::size_t i = start;
    while (i < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[i]);
        if (c == '"') break;
        if (c == '\\' || c < 0x20) return std::nullopt;
        ++i;
    }
    if (i >= text_.size()) return std::nullopt;
    const std::string_view raw = text_.substr(start, i - start);
    if (!voxlane_base::utf8::is_valid(raw)) return std::nullopt;
    at_ = i + 1;
    return raw;
}

bool ObjectReader::number_token(Json& out, bool& out_of_range) {
    const std::size_t start = at_;
    take('-');
    if (take('0')) {
    } else if (at_ < text_.size() && text_[at_] >= '1' && text_[at_] <= '9') {
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    } else {
        return false;
    }
    bool integral = true;
    if (take('.')) {
        integral = false;
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        if (at_ == digits) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
        integral = false;
        ++at_;
        if (!take('+')) take('-');
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        if (at_ == digits) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    if (integral) {
        // As the JSON reader does: unsigned when it fits, then signed, else a double.
        if (*first != '-') {
            std::uint64_t u = 0;
            if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
                out = Json(u);
                return true;
            }
        } else {
            std::int64_t i = 0;
            if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
                out = Json(i);
                return true;
            }
        }
    }
    double d = 0.0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range && std::isinf(std::strtod(std::string(first, last).c_str(), nullptr))) {
        out_of_range = true;  // beyond a double, as 1e400
        return false;
    }
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return false;
    out = Json(r.ec == std::errc() ? d : 0.0);  // underflow reads as zero
    return true;
}

bool ObjectReader::skip_nested() {
    std::vector<char> open;  // the closing bracket of each open container
    auto key_and_colon = [&] {
        if (!string_token<std::string>(nullptr)) return false;
        skip_space();
        return take(':');
    };
    bool expect_value = true;
    while (true) {
        skip_space();
        if (expect_value) {
            if (at_ >= text_.size()) return false;
            const char c = text_[at_];
            if (c == '{' || c == '[') {
                if (open.size() >= static_cast<std::size_t>(max_depth)) return false;
                open.push_back(c == '{' ? '}' : ']');
                ++at_;
                skip_space();
                if (take(open.back())) {
                    open.pop_back();
                    expect_value = false;
                } else if (open.back() == '}' && !key_and_colon()) {
                    return false;
                }
                continue;
            }
            if (c == '"') {
                if (!string_token<std::string>(nullptr)) return false;
            } else if (!literal("true") && !literal("false") && !literal("null")) {
                Json ignored;
                bool out_of_range = false;
                if (!number_token(ignored, out_of_range)) return false;
            }
            expect_value = false;
            continue;
        }
        if (open.empty()) return true;
        if (take(',')) {
            skip_space();
            if (open.back() == '}' && !key_and_colon()) return false;
            expect_value = true;
            continue;
        }
        if (!take(open.back())) return false;
        open.pop_back();
    }
}

tl::expected<Json, Error> ObjectReader::value(std::string* text) { return read_value(text); }

bool ObjectReader::skip() {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') return string_token<std::string>(nullptr);
    if (c == '{' || c == '[') return skip_nested();
    if (literal("true") || literal("false") || literal("null")) return true;
    Json ignored;
    bool out_of_range = false;
    return number_token(ignored, out_of_range);
}

bool ObjectReader::null() { return literal("null"); }

tl::expected<Json, Error> ObjectReader::value(WipedText* text) { return read_value(text); }

template <typename String>
tl::expected<Json, Error> ObjectReader::read_value(String* text) {
    if (at_ >= text_.size()) return fail();
    const char c = text_[at_];
    if (c == '"') {
        if (!string_token(text)) return fail();
        return Json(std::string());
    }
    if (c == '{' || c == '[') {
        if (!skip_nested()) return fail();
        return c == '{' ? Json::object() : Json::array();
    }
    if (literal("true")) return Json(true);
    if (literal("false")) return Json(false);
    if (literal("null")) return Json(nullptr);
    Json number;
    bool out_of_range = false;
    if (!number_token(number, out_of_range)) {
        if (out_of_range) return tl::unexpected(Error{"invalid JSON: a number is out of range"});
        return fail();
    }
    return number;
}

}  // namespace voxlane_history::payload_text

namespace voxlane_history::payload_text {
template bool ObjectReader::string_token<std::string>(std::string*);
}  // namespace voxlane_history::payload_text
