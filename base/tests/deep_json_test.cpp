/*
 * Checks that JSON nesting is limited to exactly max_nesting levels and that neither refusing a
 * deep text nor wiping a deep value uses up a thread's stack. Texts and values are built in loops
 * to a chosen depth, and the very deep ones are handled on a thread with a fixed stack size. The
 * helper joins that thread before it returns, so the bodies may borrow the test's locals.
 */
#include "voxlane_base/json.hpp"
#include "voxlane_base/wipe.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

namespace {

using voxlane_base::json::Json;

// The task pool's workers are plain std::threads: glibc gives them the
// process's stack limit, 8 MiB on a usual system. Run on exactly that much.
void on_task_sized_stack(const std::function<void()>& body) {
    // Shared among 1,000,000 levels this is about 8 bytes each, so recursion with one call per
    // level would overflow and crash the test.
    constexpr std::size_t stack_size = std::size_t{8} << 20;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
    pthread_t thread;
    // pthread_create wants a plain function pointer; a lambda without captures converts to one and
    // gets the body through `arg`.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The const cast only serves the void* parameter; `run` reads the body as const again.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

// nested_arrays(2) gives [["secret"]]: the depth counts the brackets around the string.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + "\"secret\"" + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "\"secret\"" + std::string(depth, '}');
}

// Brackets inside strings are text, not nesting.
std::string bracketed_string(std::size_t count) {
    // bracketed_string(2) gives {"a": "[[\"{{"}. The escaped quote must not end the string, or the
    // braces after it would count as nesting.
    return "{\"a\": \"" + std::string(count, '[') + "\\\"" + std::string(count, '{') + "\"}";
}

TEST(Nesting, BoundIsExactAndStringsDoNotCount) {
    using voxlane_base::json::max_nesting;
    struct Case {
        std::string text;
        bool accepted;
    };
    // The limit itself passes and one level more fails, for arrays and objects alike; the last two
    // texts hold many brackets but nest only one and two levels deep.
    const Case cases[] = {
        {nested_arrays(max_nesting), true},
        {nested_objects(max_nesting), true},
        {nested_arrays(max_nesting + 1), false},
        {nested_objects(max_nesting + 1), false},
        {bracketed_string(100'000), true},
        {"[" + bracketed_string(1'000) + "]", true},
    };
    for (const Case& c : cases) {
        const auto checked = voxlane_base::json::check_nesting(c.text);
        EXPECT_EQ(bool(checked), c.accepted) << c.text.substr(0, 40);
        if (!checked) {
            EXPECT_EQ(checked.error().message, "invalid JSON: nested deeper than 256 levels");
        }
        // check_nesting, parse and parse_private must all draw the line at the same depth.
        EXPECT_EQ(bool(voxlane_base::json::parse(c.text, voxlane_base::json::DuplicateKeys::Reject)), c.accepted);
        auto parsed = voxlane_base::json::parse_private(c.text);
        EXPECT_EQ(bool(parsed), c.accepted);
        if (parsed) voxlane_base::wipe(*parsed);
    }
}

// Texts far deeper than any stack allows are refused on a worker's stack,
// and nothing walks them recursively on the way.
TEST(Nesting, VeryDeepTextsAreRefusedOnATaskThread) {
    for (std::size_t depth : {std::size_t{100'000}, std::size_t{1'000'000}}) {
        for (const std::string& text : {nested_arrays(depth), nested_objects(depth)}) {
            on_task_sized_stack([&] {
                const auto checked = voxlane_base::json::check_nesting(text);
                ASSERT_FALSE(checked);
                EXPECT_EQ(checked.error().message, "invalid JSON: nested deeper than 256 levels");
                EXPECT_FALSE(voxlane_base::json::parse(text, voxlane_base::json::DuplicateKeys::KeepLast));
                EXPECT_FALSE(voxlane_base::json::parse_private(text));
            });
        }
    }
}

// A value built in code has no bound: wiping it must not recurse.
TEST(Nesting, VeryDeepValuesAreWipedOnATaskThread) {
    for (std::size_t depth : {std::size_t{100'000}, std::size_t{1'000'000}}) {
        on_task_sized_stack([&] {
            Json value = "inner secret";
            for (std::size_t i = 0; i < depth; ++i) {
                // Even levels are arrays and odd ones objects, and each holds a second string, so
                // wiping has to reach the siblings as well as the chain.
                Json outer = i % 2 == 0 ? Json::array() : Json::object();
                if (i % 2 == 0) {
                    outer.push_back(std::move(value));
                    outer.push_back("secret");
                } else {
                    // Room first: a growing object copies its members.
                    outer.get_ref<Json::object_t&>().reserve(2);
                    outer["a"] = std::move(value);
                    outer["s"] = "secret";
                }
                value = std::move(outer);
            }
            voxlane_base::wipe(value);
            // Goes down from the outermost level in a loop, since recursion here would itself
            // overflow the stack.
            const Json* walk = &value;
            std::size_t levels = 0;
            while (walk->is_structured()) {
                const bool array = walk->is_array();
                EXPECT_EQ(array ? walk->at(1) : walk->at("s"), "") << "level " << levels;
                walk = array ? &walk->at(0) : &walk->at("a");
                ++levels;
                // One failure ends the walk; otherwise up to a million levels could each print
                // one.
                if (::testing::Test::HasFailure()) return;
            }
            EXPECT_EQ(levels, depth);
            EXPECT_EQ(*walk, "");
        });
    }
}

}  // namespace
