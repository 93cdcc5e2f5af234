/*
 * Runs a real GtkApp on a small test page, with the test's own thread turning the main loop. SetUp
 * creates the application and hooks a load counter and a command handler into it; start() then
 * shows the window and waits for the first load, after which page() can run scripts. A test that
 * waits for the application has to go through spin_until or spin_for, since its events are
 * delivered while the main context is iterated.
 */
#pragma once

#include "desktop/gtk_app.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

const desktop::Page& desktop_test_page();

namespace desktop::testing {

inline const std::vector<std::string> test_commands = {"echo", "emit_then_reply", "emit_from_task", "subscribe",
                                                       "unhandled", "app_stamp", "fail"};

inline AppConfig test_config() {
    AppConfig config;
    config.identifier = "com.velkorin.voxlane.test";
    config.windows.push_back(WindowConfig{
        .label = "main", .title = "voxlane", .background = {.light = "#f6f7f9", .dark = "#15191e"}});
    // Handed over by address, so the page must outlive the application.
    config.page = &desktop_test_page();
    config.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    config.commands = test_commands;
    config.task_threads = 2;
    return config;
}

// Iterates the main context until the condition holds or the time is up.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // One non-blocking step at a time: the condition is checked again after each, and the
        // deadline still works when no event comes.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(200);
    }
    return true;
}

inline void spin_for(std::chrono::milliseconds time) {
    spin_until([] { return false; }, time);
}

// An application on the test page, loop driven by the test.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves app null; a derived SetUp has to check it before going on.
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
        auto made = GtkApp::create(test_config(), Platform{});
        if (!made) GTEST_SKIP() << "cannot start GTK: " << made.error().message;
        app = std::move(*made);
        app->set_page_loaded_hook([this](std::string_view) { ++loads; });
        app->set_command_handler([this](Invocation invocation) { return handle(std::move(invocation)); });
    }

    // Starts the application, shows the window (which makes its page) and
    // waits for the page.
    void start() {
        app->start({});
        ASSERT_TRUE(app->window("main")->show());
        ASSERT_TRUE(spin_until([this] { return loads > 0; })) << "the page did not load";
    }

    // True means the invocation was taken; echo sends its arguments straight back.
    virtual bool handle(Invocation invocation) {
        if (invocation.command() == "echo") {
            invocation.resolve(invocation.args_json());
            return true;
        }
        return false;
    }

    // Runs a function body in the page and answers its result as JSON text.
    std::string page(const std::string& body) {
        std::optional<tl::expected<std::string, Error>> result;
        app->evaluate_script("main", body, [&](tl::expected<std::string, Error> value) { result = std::move(value); });
        // A timeout or error becomes text in angle brackets, which fails the test's comparison and
        // shows the reason in its message.
        if (!spin_until([&] { return result.has_value(); })) return "<timeout>";
        if (!*result) return "<error: " + result->error().message + ">";
        return **result;
    }

    std::unique_ptr<GtkApp> app;
    int loads = 0;
};

}  // namespace desktop::testing
