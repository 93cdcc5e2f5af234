/*
 * Walks the text once with a depth counter and two string flags, and stops at the first bracket
 * that goes too deep.
 */
#include "commands/nesting.hpp"

namespace voxlane::commands {

bool nests_deeper_than(std::string_view json_text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : json_text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                // With a limit of 2, [[]] peaks at 2 and passes, while [[[ reaches 3 and returns
                // true.
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                // The counter is unsigned, so a stray closing bracket at depth 0 must not lower
                // it.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

}  // namespace voxlane::commands
