#pragma once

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
// lower-cased; nothing when blank.
std::optional<std::string> search_key(std::optional<std::string_view> text);

// Whether the text, lower-cased, contains the (lower-case) key.
bool contains(std::string_view text, const std::string& key);

// Whether the item's text, shown text or target application contains the key.
bool matches(const item::Item& item, const std::string& key);

// A first look at an opened item payload during a search, reading only the
// text, the target application and the shown revision: false when the item
// cannot match (or its payload is not valid, so a search skips it anyway);
// true when its text or application matches or its shown revision decides.
bool may_match(std::span<const std::uint8_t> payload, const std::string& key);

}  // namespace voxlane_history::list
