#pragma once

// Child processes for the end-to-end test: started with an environment of
// their own, output to a file, ended when their owner goes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voxlane::e2e {

// The program's folder name under each XDG folder.
inline constexpr const char* kAppFolder = "com.velkorin.voxlane";
// What the speech the tests play into the virtual microphone says.
inline constexpr const char* kSpeech = "Dictation turns speech into text on this computer.";

// Runs the GLib main loop of this process (our own test window) until
// `done` holds or `limit` has passed; true when it holds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

class Process {
public:
    // Starts `args[0]` (looked up on PATH) with `env`; its standard output
    // and error go to `output`. An unstarted process is empty.
    static Process start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::filesystem::path& output);

    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Still running: SIGTERM, then SIGKILL after a few seconds.
    ~Process();

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit code once it has ended (128 + signal when a signal ended it),
    // while the main loop keeps running; nullopt when `limit` passed first.
    std::optional<int> wait(std::chrono::milliseconds limit);
    bool running();

private:
    void stop();

    pid_t pid_ = -1;
    std::optional<int> code_;
};

// The whole text of a file, empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// How often `part` occurs in `text`, say a line in a log.
std::size_t count_of(const std::string& text, const std::string& part);

// The program's environment in a test: its folders under `home` (config,
// data, state, run, cache), the test's own D-Bus, no accessibility bus, the
// guard and the stamp as a user has them; `extra` set or removed on top.
std::vector<std::string> program_environment(const std::filesystem::path& home, const std::string& bus_address,
                                             const std::map<std::string, std::optional<std::string>>& extra = {});

}  // namespace voxlane::e2e
