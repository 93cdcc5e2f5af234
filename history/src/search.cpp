#include "search.hpp"

#include "payload_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace voxlane_history::list {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename String>
void lower_into(std::string_view text, String& out) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
}

}  // namespace

std::string lower(std::string_view text) {
    std::string out;
    lower_into(text, out);
    return out;
}

std::optional<payload_text::WipedText> search_key(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text->data(), static_cast<int32_t>(text->size())));
    int32_t begin = 0;
    int32_t end = u.length();
    while (begin < end && u_hasBinaryProperty(u.char32At(begin), UCHAR_WHITE_SPACE)) begin = u.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t last = u.moveIndex32(end, -1);
        if (!u_hasBinaryProperty(u.char32At(last), UCHAR_WHITE_SPACE)) break;
        end = last;
    }
    if (begin >= end) return std::nullopt;
    icu::UnicodeString trimmed(u, begin, end - begin);
    trimmed.toLower(icu::Locale::getRoot());
    payload_text::WipedText out;
    trimmed.toUTF8String(out);
    return out;
}

bool contains(std::string_view text, std::string_view key) {
    if (is_ascii(text)) {
        // Lower-casing ASCII text gives ASCII text: the same result without ICU.
        if (!is_ascii(key)) return false;
        return std::search(text.begin(), text.end(), key.begin(), key.end(),
                           [](char t, char k) { return ascii_lower(t) == k; }) != text.end();
    }
    payload_text::WipedText lowered;
    lower_into(text, lowered);
    return lowered.find(key) != payload_text::WipedText::npos;
}

bool matches(const item::Item& item, std::string_view key) {
    if (contains(item.text, key)) return true;
    if (item.shown_text && contains(*item.shown_text, key)) return true;
    return item.target_app && contains(*item.target_app, key);
}

bool may_match(std::span<const std::uint8_t> payload, std::string_view key) {
    payload_text::ObjectReader reader(payload);
    bool candidate = false;
    const payload_text::Error stop{""};
    // A text field: matched on its raw bytes when it has no escapes.
    auto look_at = [&](bool nullable) -> tl::expected<void, payload_text::Error> {
        if (auto raw = reader.raw_string()) {
            if (contains(*raw, key)) candidate = true;
            return {};
        }
        if (nullable && reader.null()) return {};
        payload_text::WipedText decoded;
        auto value = reader.value(&decoded);
        if (!value) return tl::unexpected(value.error());
        if (!value->is_string()) return tl::unexpected(stop);  // not valid: the full read would fail
        if (contains(decoded, key)) candidate = true;
        return {};
    };
    auto read = reader.each([&](std::string_view member) -> tl::expected<void, payload_text::Error> {
        tl::expected<void, payload_text::Error> done;
        if (member == "text") {
            done = look_at(false);
        } else if (member == "target_app") {
            done = look_at(true);
        } else if (member == "shown_revision") {
            if (!reader.null()) {
                if (!reader.skip()) return tl::unexpected(stop);
                candidate = true;  // the revision's text may match
            }
        } else if (!reader.skip()) {
            return tl::unexpected(stop);
        }
        if (done && candidate) return tl::unexpected(stop);  // the full read decides from here
        return done;
    });
    (void)read;  // a payload that is not valid cannot match unless it already did above
    return candidate;
}

}  // namespace voxlane_history::list
