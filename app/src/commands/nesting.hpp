#pragma once

#include <cstddef>
#include <string_view>

namespace voxlane::commands {

// The page never nests its arguments more than a few levels; anything much
// deeper is refused before it is parsed, so that no walk over it can run out
// of stack.
inline constexpr std::size_t kMaxArgsDepth = 256;

// Whether the JSON text opens more than `limit` arrays or objects inside one
// another. Reads the text once, without parsing it; brackets inside strings
// do not count.
bool nests_deeper_than(std::string_view json_text, std::size_t limit);

}  // namespace voxlane::commands
