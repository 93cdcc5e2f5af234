// The program's entry: assembles the desktop shell with the program's page,
// permission list and hooks, then hands the main thread to its loop.
#include "glue/quit.hpp"
#include "commands/groups.hpp"
#include "dictation/worker.hpp"
#include "instance/instance.hpp"
#include "main/launch_action.hpp"
#include "main/program.hpp"
#include "main/setup.hpp"
#include "main/start_line.hpp"
#include "shell/shell.hpp"

#include "desktop/file_log.hpp"
#include "desktop/gtk_app.hpp"
#include "desktop/linux/single_instance.hpp"
#include "desktop/linux/xdg_folders.hpp"
#include "desktop/log_file.hpp"
#include "desktop/session.hpp"

#include <voxlane_paste/platform.hpp>
#include <voxlane_stt/engine.hpp>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace voxlane {
namespace {

constexpr auto worker_end_wait = std::chrono::seconds(10);
// A program ended by a signal that has not ended this long after is ended hard.
constexpr auto signal_end_wait = std::chrono::seconds(5);

// The signals the shell ends the program on.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// The ending signal that came before the shell's handlers took over. Static:
// a signal handler reaches nothing else.
std::atomic<int> early_signal{0};

extern "C" void note_early_signal(int signal) { early_signal.store(signal); }

// From the first instant an ending signal is kept, not acted on: a thread that
// libraries start before main (some start one from their constructors) takes it with
// every signal let through, so a handler notes it, and blocking it here,
// before any thread of ours starts, keeps it off every thread made meanwhile.
// Once the start line is written and the shell's handlers are in place, the
// main thread lets signals through and a noted one is sent again, ending the
// program as it would later.
void hold_ending_signals() {
    struct sigaction action {};
    action.sa_handler = note_early_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// While a launch waits on the running instance the ending signals do what
// they do by default, ending this process at once; one that came before is
// acted on now.
void let_ending_signals_through() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (const int signal = early_signal.exchange(0); signal != 0) kill(getpid(), signal);
}

void release_ending_signals() {
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (const int signal = early_signal.exchange(0); signal != 0) kill(getpid(), signal);
}

// Ended by a signal: whatever the way out holds up (a thread that does not
// end, a destructor that waits, a lock held by a stuck thread), the process
// ends with the signal's code. A thread of its own: it does not depend on any
// thread's signal mask; it takes no lock and runs no destructor, and the log
// has nothing to flush since every record is written at once.
void end_hard_later(int code) {
    std::thread([code] {
        std::this_thread::sleep_for(signal_end_wait);
        _exit(code);
    }).detach();
}

void on_run_event(desktop::App& app, desktop::RunEvent& event) {
    shell::on_run_event(app, event);
    if (event.kind == desktop::RunEvent::Kind::Exit && event.exit_code && *event.exit_code > 128) {
        end_hard_later(*event.exit_code);
    }
}

int run(const std::vector<std::string>& arguments) {
    const auto action = main::launch_action(arguments);
    if (!action) {
        std::fputs((action.error() + "\n").c_str(), stderr);
        return 2;
    }
    // A second launch hands over before anything else is opened: it writes
    // no log line and leaves the running instance's files alone.
    std::shared_ptr<desktop::App*> running = std::make_shared<desktop::App*>(nullptr);
    std::unique_ptr<desktop::SingleInstance> single;
    const bool stopping = *action == main::LaunchAction::Stop;
    std::optional<std::filesystem::path> folder;
    if (instance::guard_on_from_env()) {
        if (auto made = desktop::xdg::runtime_folder()) folder = *made;
    }
    if (folder) {
        desktop::SingleInstance::Options options;
        // A stop has nothing to do in a program of its own.
        options.listen_when_alone = !stopping;
        // Once the running instance is told to go ahead the launch has taken
        // effect: a signal from then on is only noted, and one noted before
        // cancels the launch.
        options.before_go = [] {
            hold_ending_signals();
            return early_signal.load() == 0;
        };
        // Waiting on a running instance that does not answer, Ctrl+C and
        // SIGTERM end this launch at once, and the instance never acts on it.
        let_ending_signals_through();
        auto claim = desktop::SingleInstance::claim(
            desktop::single_instance_socket(*folder), arguments,
            [running](std::vector<std::string> handed, std::string) {
                if (*running != nullptr) main::on_launch(**running, handed);
            },
            getuid(), options);
        hold_ending_signals();
        using Outcome = desktop::SingleInstance::Claim::Outcome;
        // The signal that cancelled the launch ends it as it asked.
        if (claim.outcome == Outcome::Cancelled) let_ending_signals_through();
        switch (claim.outcome) {
            case Outcome::HandedOver: return 0;
            case Outcome::Alone: break;
            case Outcome::Cancelled:
            case Outcome::Unanswered:
                // A running instance that is slow: nothing was done, and a
                // second program beside it would fight it for the shortcut.
                std::fputs(fmt::format("voxlane: {}: {}\n", claim.problem,
                                       *action ? "the launch was not carried out"
                                               : "nothing was done, and no second instance is started")
                               .c_str(),
                           stderr);
                return 1;
            case Outcome::Unreachable:
                // Nor a stop be said done that was not.
                if (stopping) {
                    std::fputs(fmt::format("voxlane: {}\n", claim.problem).c_str(), stderr);
                    return 1;
                }
                std::fputs(fmt::format("voxlane: {}; starting without the single-instance guard\n", claim.problem).c_str(),
                           stderr);
                break;
            case Outcome::First: single = std::move(claim.instance); break;
        }
    }
    // Without a listening instance nothing runs that a stop could reach.
    if (stopping) {
        std::fputs("voxlane: nothing to stop: voxlane is not running\n", stdout);
        return 0;
    }
    desktop::log::install_file_log(desktop::log::program_log_options());
    main::write_start_line();

    const desktop::Session session = desktop::detect_session(desktop::session_environment());
    auto built = desktop::GtkApp::create(main::program_config(voxlane_page()), main::program_platform(session.kind));
    if (!built) {
        std::fputs(fmt::format("Error: {}\n", built.error()).c_str(), stderr);
        return 1;
    }
    std::unique_ptr<desktop::GtkApp> app = std::move(*built);
    *running = app.get();
    desktop::App& shell_app = *app;
    app->set_command_handler([&shell_app](desktop::Invocation call) { return commands::invoke_handler(shell_app, call); });
    app->set_window_event_hook(&shell::on_window_event);
    app->set_run_event_hook(&on_run_event);
    app->end_on_signals();
    const int code = app->run([&session, &action](desktop::App& a) -> tl::expected<void, desktop::Error> {
        auto parts = main::system_parts();
        const auto done = parts ? main::setup(a, std::move(*parts))
                                : tl::expected<void, desktop::Error>(tl::make_unexpected(parts.error()));
        spdlog::info("session: {} ({})", desktop::session_name(session.kind), session.reason);
        // A signal held since the start ends the loop now.
        release_ending_signals();
        if (done && *action) main::act(a, **action);
        return done;
    });
    bool ended = glue::stop_services(*app, &voxlane_paste::hand_clipboard_to_manager);
    *running = nullptr;
    // Dropping the shell drops the dictation worker's last feeds; it ends on
    // its own thread and logs as it does.
    const auto worker = app->state<dictation::worker::Ended>();
    app.reset();
    if (worker && !worker->wait_for(worker_end_wait)) {
        spdlog::warn("shell: the dictation worker did not stop within {} s", worker_end_wait.count());
        ended = false;
    }
    // Held until the process is all but gone: a launch meanwhile hands over
    // to this one instead of starting a second program beside it.
    single.reset();
    if (!ended) {
        // A thread still runs (a key store that does not answer, a model
        // load): exit handlers would free what it uses. The log is written
        // line by line, so nothing is lost.
        std::fflush(nullptr);
        _exit(code);
    }
    spdlog::shutdown();
    return code;
}

}  // namespace
}  // namespace voxlane

int main(int argc, char** argv) {
    voxlane::hold_ending_signals();
    voxlane_stt::engine::prepare_process_environment();
    return voxlane::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
