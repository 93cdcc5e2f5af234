/*
 * Turns a JSON value into compact text, keeping the containers still open on a heap-allocated
 * stack, so that deep nesting costs memory and not call stack.
 */
#include "flat_json.hpp"

#include <vector>

namespace voxlane::headless {

namespace {

template <class Json>
std::string scalar_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class Json>
std::string dump_without_recursion(const Json& value) {
    struct Open {
        const Json* node;
        Json::const_iterator next;
        bool first;
    };
    std::string out;
    std::vector<Open> open;
    const auto start = [&](const Json& v) {
        if (v.is_structured()) {
            out += v.is_object() ? '{' : '[';
            open.push_back({&v, v.cbegin(), true});
        } else {
            out += scalar_text(v);
        }
    };
    start(value);
    while (!open.empty()) {
        Open& top = open.back();
        // An empty container lands here at once and gives {} or [].
        if (top.next == top.node->cend()) {
            out += top.node->is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (!top.first) out += ',';
        top.first = false;
        if (top.node->is_object()) {
            // The key is dumped as a JSON string, which gives it quotes, escapes and the
            // replacement of invalid bytes.
            out += scalar_text(Json(top.next.key()));
            out += ':';
        }
        const Json& element = *top.next;
        // Stepping before the descent lets the parent resume at its next element once the child
        // has closed.
        ++top.next;
        start(element);  // may grow `open`: `top` is not used after this
    }
    return out;
}

}  // namespace

std::string flat_dump(const nlohmann::ordered_json& value) { return dump_without_recursion(value); }
std::string flat_dump(const nlohmann::json& value) { return dump_without_recursion(value); }

}  // namespace voxlane::headless
