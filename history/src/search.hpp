#pragma once

#include "payload_text.hpp"
#include "voxlane_history/item.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace voxlane_history::list {

// Full Unicode lower-casing of UTF-8 text.
std::string lower(std::string_view text);

// The search text to look for: trimmed of Unicode white space and
// lower-cased; nothing when blank. It is wiped when it goes, like the
// text it came from.
std::optional<payload_text::WipedText> search_key(std::optional<std::string_view> text);

// Whether the text, lower-cased, contains the (lower-case) key.
bool contains(std::string_view text, std::string_view key);

// Whether the item's text, shown text or target application contains the key.
bool matches(const item::Item& item, std::string_view key);

// A first look at an opened item payload during a search, reading only the
// text, the target application and the shown revision: false when the item
// cannot match (or its payload is not valid, so a search skips it anyway);
// true when its text or application matches or its shown revision decides.
bool may_match(std::span<const std::uint8_t> payload, std::string_view key);

}  // namespace voxlane_history::list
