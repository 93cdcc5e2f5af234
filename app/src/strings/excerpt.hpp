#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voxlane::strings {

// How much of a text from outside a log line or an error text may quote.
inline constexpr std::size_t kExcerptChars = 80;

// The first 80 characters of the text; text that is not UTF-8 is cut by bytes.
std::string excerpt(std::string_view text);

}  // namespace voxlane::strings
