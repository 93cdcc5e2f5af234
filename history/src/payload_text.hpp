#pragma once

// The compact JSON of the stored payloads, written and read without a JSON
// document in between: transcript text goes only into buffers that are
// reserved once to their final size, so no outgrown copy of it is freed
// unwiped, and a search reads just the fields it looks at.

#include "voxlane_history/secure.hpp"

#include "voxlane_base/json.hpp"
#include "voxlane_base/utf8.hpp"

#include <tl/expected.hpp>

#include <array>
#include <charconv>
#include <list>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane_history::payload_text {

using voxlane_base::json::Error;
using voxlane_base::json::Json;

// Text of a record that is wiped when released; short texts stay inside the
// object, longer ones on the heap are overwritten before they are freed.
using WipedText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Counts the bytes a payload needs; the second pass writes them.
struct Measure {
    std::size_t size = 0;
    void put(std::string_view text) { size += text.size(); }
};

struct Fill {
    SecureBytes& out;
    void put(std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
};

// A JSON string of the text; ill-formed UTF-8 is written as U+FFFD, so any
// text can be stored.
template <typename Sink>
void put_string(Sink& sink, std::string_view text) {
    sink.put("\"");
    voxlane_base::utf8::for_each_repaired(text, [&](std::string_view piece) {
        std::size_t run = 0;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const auto c = static_cast<unsigned char>(piece[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            sink.put(piece.substr(run, i - run));
            run = i + 1;
            switch (c) {
                case '"': sink.put("\\\""); break;
                case '\\': sink.put("\\\\"); break;
                case '\b': sink.put("\\b"); break;
                case '\f': sink.put("\\f"); break;
                case '\n': sink.put("\\n"); break;
                case '\r': sink.put("\\r"); break;
                case '\t': sink.put("\\t"); break;
                default: {
                    static constexpr char hex[] = "0123456789abcdef";
                    const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    sink.put(std::string_view(escaped, sizeof escaped));
                }
            }
        }
        sink.put(piece.substr(run));
    });
    sink.put("\"");
}

template <typename Sink, typename Int>
void put_integer(Sink& sink, Int value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    sink.put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

template <typename Sink>
void put_key(Sink& sink, std::string_view key, bool first) {
    sink.put(first ? "{\"" : ",\"");
    sink.put(key);
    sink.put("\":");
}

// Writes with `write(sink)` twice: once to measure, once into a wiped
// buffer reserved to that size (at least 128 bytes).
template <typename Write>
SecureBytes build(Write&& write) {
    Measure measure;
    write(measure);
    SecureBytes out;
    out.reserve(std::max<std::size_t>(128, measure.size));
    Fill fill{out};
    write(fill);
    return out;
}

// A strict reader of one flat JSON object: a key given twice, a malformed
// value or anything but white space after the object is an error. Errors
// name the byte offset, never the text.
class ObjectReader {
public:
    explicit ObjectReader(std::span<const std::uint8_t> bytes)
        : text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

    // Calls `member(key)` for each member; it must read the value with
    // `value` exactly once.
    template <typename Member>
    tl::expected<void, Error> each(Member&& member) {
        skip_space();
        if (!take('{')) return fail();
        skip_space();
        if (take('}')) return finish();
        while (true) {
            skip_space();
            std::string_view key;
            if (auto raw = raw_string()) {
                key = *raw;
            } else {
                owned_keys_.emplace_back();
                if (!string_token(&owned_keys_.back())) return fail();
                key = owned_keys_.back();
            }
            if (!remember(key)) return tl::unexpected(Error{"invalid JSON: an object repeats a key"});
            skip_space();
            if (!take(':')) return fail();
            skip_space();
            if (auto done = member(key); !done) return done;
            skip_space();
            if (take(',')) continue;
            if (take('}')) return finish();
            return fail();
        }
    }

    // The next value. A string is decoded into `*text` when it is given (the
    // text is reserved once to the raw length, which it never exceeds) and
    // stands as an empty JSON string; objects and arrays are checked and
    // stand as empty ones.
    tl::expected<Json, Error> value(std::string* text);
    tl::expected<Json, Error> value(WipedText* text);
    // The next value checked and passed over, without a JSON value built;
    // false when it is not valid.
    bool skip();
    // Takes a null value; false (and nothing taken) for any other.
    bool null();

    // The next value, checked but not decoded.
    tl::expected<Json, Error> skip_value() { return value(static_cast<std::string*>(nullptr)); }

    // A string value left as its raw bytes when it has no escapes; nullopt
    // when it has some (then nothing is read) or is not a string.
    std::optional<std::string_view> raw_string();

private:
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    tl::unexpected<Error> fail() const;
    tl::expected<void, Error> finish() {
        skip_space();
        if (at_ != text_.size()) return fail();
        return {};
    }
    template <typename String>
    bool string_token(String* out);
    template <typename String>
    tl::expected<Json, Error> read_value(String* text);
    // False when the key was seen before.
    bool remember(std::string_view key) {
        for (std::size_t i = 0; i < key_count_; ++i) {
            if (seen(i) == key) return false;
        }
        if (key_count_ < inline_keys_.size()) inline_keys_[key_count_] = key;
        else more_keys_.push_back(key);
        ++key_count_;
        return true;
    }
    std::string_view seen(std::size_t i) const {
        return i < inline_keys_.size() ? inline_keys_[i] : more_keys_[i - inline_keys_.size()];
    }
    bool literal(std::string_view word);
    bool number_token(Json& out, bool& out_of_range);
    bool skip_nested();

    std::string_view text_;
    std::size_t at_ = 0;
    // The keys seen so far, as views of the text or of their decoded copies.
    std::array<std::string_view, 16> inline_keys_{};
    std::vector<std::string_view> more_keys_;
    std::size_t key_count_ = 0;
    std::list<std::string> owned_keys_;
};

}  // namespace voxlane_history::payload_text
