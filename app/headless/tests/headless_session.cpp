/*
 * Runs the program as a child, with pipes on its standard input and output and a log file for its
 * standard error. next() is the one place that reads output: it cuts the buffered bytes into lines
 * and records them, and reply() and finish() go through it. A descriptor of -1 means closed, which
 * is how finish() tells a child that ended its output from one that hangs. The destructor kills a
 * child whose exit was not collected and removes the scratch folder.
 */
#include "headless_session.hpp"

#include <voxlane_base/testing/environment.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>


namespace voxlane::headless::testing {

namespace {

// Longer than the 30 s for replies and 10 s for the dictation worker that the program allows
// itself at its end.
constexpr auto line_wait = std::chrono::seconds(60);

std::vector<std::string> child_environment(std::map<std::string, std::optional<std::string>> changes,
                                           const std::filesystem::path& scratch) {
    std::map<std::string, std::optional<std::string>> all;
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "DISPLAY", "VOXLANE_HEADLESS_KEEP_HOME"}) {
        all[name] = std::nullopt;
    }
    // No secret service: the history warns and goes on at once.
    all["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (scratch / "no-bus").string();
    // merge() takes only the keys `changes` lacks: a test's LANG=C stays, and the none for LANG is
    // left behind in `all`.
    changes.merge(all);  // the test's own changes win
    return voxlane_base::testing::environment_with(changes);
}

}  // namespace

Session::Session(Env env) {
    // A program that ended early makes a write fail instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "headless-test.XXXXXX").string();
    // The X's are filled in inside the string itself, so `pattern` then names the new folder.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path scratch = pattern;
    log_path_ = scratch / "stderr.log";

    int in_pipe[2];
    int out_pipe[2];
    // O_CLOEXEC keeps the parent's ends out of the child, which would never see end of input while
    // holding a write end of it. The copies made by dup2 stay open.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const std::vector<std::string> env_text = child_environment(env, scratch);
    std::vector<char*> envp;
    // These pointers lead into env_text, which must stay unchanged until the spawn.
    for (const auto& entry : env_text) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string program = VOXLANE_HEADLESS_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    // With this write end still open here, read() would never report the end of the output.
    close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }
}

Session::~Session() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    // Once finish() has collected the exit, the pid may belong to another process, so it is not
    // signalled.
    if (pid_ > 0 && !exit_code_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(log_path_.parent_path(), ignored);
}

void Session::send(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        // A pipe may take only part of a long line; the loop goes on from `written`.
        const ssize_t n = write(in_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A failed ASSERT returns from send(), which also ends the loop.
        ASSERT_GT(n, 0) << "the program stopped reading";
        written += static_cast<std::size_t>(n);
    }
}

std::optional<Json> Session::next() {
    for (;;) {
        // One read can bring several lines or part of one: of {"a":1}, a newline and {"b", the
        // first line is returned and {"b" waits for more bytes.
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            const std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            Json parsed = Json::parse(line, nullptr, false);
            EXPECT_FALSE(parsed.is_discarded()) << "not a JSON line: " << line;
            // A line that is not JSON fails the test but is recorded all the same, as a discarded
            // value.
            lines_.push_back(parsed);
            return parsed;
        }
        if (out_ < 0) return std::nullopt;
        pollfd ready{out_, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(line_wait).count()));
        if (polled < 0 && errno == EINTR) continue;
        // On a timeout out_ stays open, which finish() takes as the sign of a hang.
        if (polled <= 0) {
            ADD_FAILURE() << "no output line within " << line_wait.count() << " s";
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(out_);
            out_ = -1;
            EXPECT_TRUE(buffer_.empty()) << "unfinished last line: " << buffer_;
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<Json> Session::reply(const Json& id) {
    auto is_reply = [&](const Json& line) {
        // The contains() tests come first because [] on a const object requires the key to exist.
        return line.is_object() && line.contains("ok") && line.contains("id") && line["id"] == id;
    };
    // The reply may have been read already, while another id was looked for.
    for (const auto& line : lines_) {
        if (is_reply(line)) return line;
    }
    while (auto line = next()) {
        if (is_reply(*line)) return line;
    }
    return std::nullopt;
}

int Session::finish() {
    if (in_ >= 0) {
        // End of input is what tells the program to end.
        close(in_);
        in_ = -1;
    }
    // Reading to the end also keeps the child from blocking on a full pipe before it can exit.
    while (next()) {
    }
    // Output still open: the program hangs, and is ended.
    if (out_ >= 0) kill(pid_, SIGKILL);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    // As a shell reports it: exit code 1 gives 1, an end by SIGKILL (9) gives 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *exit_code_;
}

std::string Session::log() const {
    // Opened anew on each call, so it shows what has been written so far.
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace voxlane::headless::testing
