// voxlane-headless: the program's start-up and commands on the in-memory
// shell, with the real services in a temporary HOME, driven through standard
// input and output. For tests and scripts only; it is never installed.
//
// Line protocol (one JSON value a line, UTF-8):
//
//   in   {"id": 1, "cmd": "history_list", "args": {"query": "x"}}
//        id is a number or a string and comes back in the reply; args is
//        optional ({} when absent) and is handed to the command as it is.
//        Empty lines are skipped. End of input ends the program.
//
//   out  {"ready": true, "home": "/tmp/voxlane-headless.XXXXXX"}  first, once set up
//        {"ready": false, "error": "..."}                        set-up failed; exit 1
//        {"id": 1, "ok": true, "value": <the command's answer>}
//        {"id": 1, "ok": false, "error": <refusal text or error object>}
//        {"id": 1, "ok": false, "error": "..."}    a malformed line (id only when it had one)
//        {"event": "settings-changed", "payload": ...}   every event, in order; those
//                                                         emitted before a reply come before it
//        {"channel": 3, "message": ...}             a message on a channel argument
//                                                   (a positive integer, as the page passes)
//        {"kept": "/tmp/voxlane-headless.XXXXXX"}   last, when VOXLANE_HEADLESS_KEEP_HOME is set
//
// A command's name that no command has is refused with "Command <name> not
// found", as the shell does. At end of input the program waits for the
// replies still running (up to 30 s), stops the services, removes the
// temporary HOME (unless VOXLANE_HEADLESS_KEEP_HOME is set) and exits 0, or
// 1 when the home cannot be removed or the dictation worker does not end.
// LANG (or LANGUAGE, LC_ALL, LC_MESSAGES) decides the locale of a first start.
// Log lines go to standard error, as does anything a library prints.
#include "event_pump.hpp"
#include "line_output.hpp"
#include "line_responder.hpp"
#include "request_line.hpp"
#include "temp_home.hpp"

#include "app/app_state.hpp"
#include "glue/quit.hpp"
#include "commands/groups.hpp"
#include "dictation/worker.hpp"
#include "main/setup.hpp"
#include "shell/shell.hpp"

#include <desktop/testing/fake_app.hpp>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace voxlane::headless {
namespace {

constexpr auto reply_wait = std::chrono::seconds(30);
constexpr auto worker_wait = std::chrono::seconds(10);

// The protocol keeps standard output for itself: the lines go to a copy of
// it, and whatever else writes to standard output lands on standard error.
std::FILE* protocol_stream() {
    const int protocol = dup(STDOUT_FILENO);
    if (protocol < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
    return fdopen(protocol, "w");
}

// Every module's logger is cloned from the default one.
void log_to_stderr() {
    auto logger = std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(std::move(logger));
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// As the shell does: the call waits on the main thread; a name no command
// has is refused there.
void submit(desktop::testing::FakeApp& app, LineOutput& output, Outstanding& outstanding, Request request) {
    outstanding.add();
    auto responder = std::make_shared<LineResponder>(output, outstanding, std::move(request.id));
    desktop::Invocation call(std::move(request.cmd), std::move(request.args), std::string(shell::kMainWindow),
                             "voxlane://localhost", std::move(responder));
    app.post_main([&app, call] {
        if (!commands::invoke_handler(app, call)) call.refuse(fmt::format("Command {} not found", call.command()));
    });
}

tl::expected<void, desktop::Error> set_up(desktop::testing::FakeApp& app) {
    std::promise<tl::expected<void, desktop::Error>> done;
    app.post_main([&app, &done] {
        auto parts = main::system_parts();
        if (!parts) {
            done.set_value(tl::make_unexpected(parts.error()));
            return;
        }
        done.set_value(main::setup(app, std::move(*parts)));
    });
    auto started = done.get_future().get();
    // Ready once the history has opened (it does so on a thread of its own),
    // so that the first history commands find it open.
    if (auto state = app.state<app::AppState>(); started && state) {
        (void)state->history()->with([](voxlane_history::History& h) { return h.count(); });
    }
    return started;
}

void read_requests(desktop::testing::FakeApp& app, LineOutput& output, Outstanding& outstanding) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (blank(line)) continue;
        auto request = read_request(line);
        if (!request) {
            output.write(malformed_reply(std::move(request.error())));
            continue;
        }
        submit(app, output, outstanding, std::move(*request));
    }
}

int run() {
    std::FILE* out = protocol_stream();
    if (out == nullptr) {
        std::fputs("voxlane-headless: cannot set up standard output\n", stderr);
        return 1;
    }
    log_to_stderr();
    // Before any thread starts: the environment then points into the new home.
    auto home = TempHome::make();
    if (!home) {
        std::fputs((Json{{"ready", false}, {"error", home.error()}}.dump() + "\n").c_str(), out);
        std::fclose(out);
        return 1;
    }

    int code = 0;
    {
        std::optional<desktop::testing::FakeApp> holder{std::in_place};
        desktop::testing::FakeApp& app = *holder;
        LineOutput output(out, app);
        Outstanding outstanding;
        app.add_window(std::string(shell::kMainWindow));
        app.set_window_event_hook(&shell::on_window_event);
        app.set_run_event_hook(&shell::on_run_event);
        app.start_main_thread();
        app.run_tasks_on_threads();

        const auto started = set_up(app);
        if (started) {
            output.write(Json{{"ready", true}, {"home", home->path().string()}});
            EventPump pump(output, app);
            read_requests(app, output, outstanding);
            if (!outstanding.wait_all(reply_wait)) {
                spdlog::warn("headless: replies still running after {} s; ending without them", reply_wait.count());
            }
            pump.stop();
        } else {
            output.write(Json{{"ready", false}, {"error", started.error().message}});
            code = 1;
        }

        // As the program ends: the services stop while the shell is whole.
        glue::stop_services(app);
        app.stop_main_thread();
        app.join_tasks();
        output.events();
        output.forget_app();
        // Dropping the shell drops the last feeds of the dictation worker,
        // which then ends on its own thread.
        const auto worker = app.state<dictation::worker::Ended>();
        holder.reset();
        if (worker && !worker->wait_for(worker_wait)) {
            spdlog::error("headless: the dictation worker did not stop within {} s", worker_wait.count());
            code = 1;
        }

        if (std::getenv("VOXLANE_HEADLESS_KEEP_HOME") != nullptr) {
            output.write(Json{{"kept", home->path().string()}});
        } else if (auto removed = home->remove(); !removed) {
            spdlog::error("headless: {}", removed.error());
            code = 1;
        }
    }
    spdlog::shutdown();
    std::fclose(out);
    return code;
}

}  // namespace
}  // namespace voxlane::headless

int main() { return voxlane::headless::run(); }
