// Ending the loop: codes, a failed setup, and the signals that end the program.
#include "shell_fixture.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace desktop::testing {
namespace {

class ExitTest : public ShellTest {};

TEST_F(ExitTest, RunAnswersTheRequestedCode) {
    EXPECT_EQ(app->run([](App& app) -> tl::expected<void, Error> {
        app.request_exit(7);
        return {};
    }),
              7);
}

TEST_F(ExitTest, FailedSetupEndsTheLoopWithOne) {
    ::testing::internal::CaptureStderr();
    const int code = app->run([](App&) -> tl::expected<void, Error> { return tl::make_unexpected(Error{"no tray"}); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to setup app: no tray\n");
    EXPECT_EQ(code, 1);
}

// The child: runs the shell until a signal ends it; tells the parent through
// the pipe named in the environment once its page has loaded.
TEST(ExitSignalsChild, DISABLED_RunsUntilSignalled) {
    const char* fd = std::getenv("DESKTOP_SIGNAL_CHILD_FD");
    if (fd == nullptr) GTEST_SKIP() << "runs only as the child of ExitSignals";
    const int ready = std::atoi(fd);
    auto made = GtkApp::create(test_config(), Platform{});
    if (!made) _exit(90);
    std::unique_ptr<GtkApp> app = std::move(*made);
    app->end_on_signals();
    app->set_run_event_hook([](App&, RunEvent& event) {
        if (event.kind == RunEvent::Kind::ExitRequested && !event.exit_code) event.prevent_exit = true;
    });
    app->set_page_loaded_hook([&](std::string_view) {
        const char byte = 1;
        [[maybe_unused]] const auto written = write(ready, &byte, 1);
    });
    const int code = app->run([](App& shell) -> tl::expected<void, Error> { return shell.window("main")->show(); });
    app.reset();
    _exit(code);
}

// Starts this test program as the child in a process of its own, signals it
// once its page has loaded and answers its exit code.
int run_until_signalled(int signal_number) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        setenv("DESKTOP_SIGNAL_CHILD_FD", std::to_string(ready[1]).c_str(), 1);
        execl("/proc/self/exe", "desktop_x11_tests", "--gtest_filter=ExitSignalsChild.DISABLED_RunsUntilSignalled",
              "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        _exit(91);
    }
    close(ready[1]);
    pollfd wait_ready{ready[0], POLLIN, 0};
    const bool loaded = poll(&wait_ready, 1, 30000) == 1;
    close(ready[0]);
    if (!loaded) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -2;
    }
    kill(child, signal_number);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        usleep(50'000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -4;
}

TEST(ExitSignals, TermAndIntEndARunningProgramCleanly) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
    EXPECT_EQ(run_until_signalled(SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(run_until_signalled(SIGINT), 128 + SIGINT);
}

}  // namespace
}  // namespace desktop::testing
