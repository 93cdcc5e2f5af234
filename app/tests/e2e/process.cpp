/*
 * Starts child processes with posix_spawnp and follows each through one pid and one stored exit
 * code. Waiting polls the child without blocking and runs the GLib main loop in between, so a test
 * window stays responsive. Once the exit code is stored the child has been reaped, and its pid is
 * not waited for or signalled again. Destruction and move assignment both end a child that is
 * still running.
 */
#include "process.hpp"

#include <voxlane_base/testing/environment.hpp>

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>


namespace voxlane::e2e {

using namespace std::chrono_literals;

// Pending events are drained before `done` is asked, so it sees their effects. The deadline comes
// last: with a limit of 0 `done` is still asked once. A long callback or the 20 ms sleep can carry
// the call past `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

Process Process::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::filesystem::path& output) {
    // The spawn call wants writable char pointers, hence the copies. They must outlive the call
    // and stay unchanged once their pointers are taken.
    std::vector<std::string> arg_copy = args;
    std::vector<char*> argv;
    for (auto& a : arg_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Actions run in the order added, so standard output must already be the file here. Both
    // streams then share one open file and append to it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    Process process;
    pid_t pid = 0;
    // On failure pid_ stays -1, which makes started() and running() false and stop() a no-op.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) process.pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    return process;
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), code_(std::exchange(other.code_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The old child must end before its pid is overwritten, or nothing could reap it. This can
        // block for the whole SIGTERM grace period.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        code_ = std::exchange(other.code_, std::nullopt);
    }
    return *this;
}

Process::~Process() { stop(); }

// Asking also reaps: the first call after the child's end stores its code. Exit status 3 gives 3,
// an end by SIGTERM (15) gives 128 + 15 = 143, and a failed waitpid gives -1.
bool Process::running() {
    if (pid_ <= 0 || code_) return false;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return true;
    if (got == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        code_ = -1;
    }
    return false;
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    if (!pump_until([this] { return !running(); }, limit)) return std::nullopt;
    return code_;
}

void Process::stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    // This tests whether a code exists, not its value, so an exit code of 0 also returns here.
    if (wait(10s)) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so a blocking wait is enough; it is repeated only when a signal
    // interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    code_ = 128 + SIGKILL;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes after each match, so overlaps are not counted: "aa" occurs twice in
    // "aaaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::vector<std::string> program_environment(const std::filesystem::path& home, const std::string& bus_address,
                                             const std::map<std::string, std::optional<std::string>>& extra) {
    std::map<std::string, std::optional<std::string>> changes{{"HOME", home.string()},
                                                              {"XDG_CONFIG_HOME", (home / "config").string()},
                                                              {"XDG_DATA_HOME", (home / "data").string()},
                                                              {"XDG_STATE_HOME", (home / "state").string()},
                                                              {"XDG_RUNTIME_DIR", (home / "run").string()},
                                                              {"XDG_CACHE_HOME", (home / "cache").string()},
                                                              {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                                                              {"LANG", "C.UTF-8"},
                                                              {"LC_ALL", std::nullopt},
                                                              {"NO_AT_BRIDGE", "1"},
                                                              {"VOXLANE_SINGLE_INSTANCE", ""},
                                                              {"VOXLANE_STAMP_FILE", ""}};
    // Assignment lets `extra` replace a default of the same name, where insert would keep the
    // default.
    for (const auto& [name, value] : extra) changes[name] = value;
    return voxlane_base::testing::environment_with(changes);
}

}  // namespace voxlane::e2e
