#pragma once

// The built voxlane-headless program as a child process: lines go to its
// standard input, its output lines come back parsed.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voxlane::headless::testing {

using Json = nlohmann::ordered_json;

class Session {
public:
    using Env = std::map<std::string, std::optional<std::string>>;

    // Starts the program with this process's environment, changed by
    // `env` (a value of none removes the variable). Locale variables and the
    // display are removed first, and the session bus points nowhere, so that
    // every run starts alike.
    explicit Session(Env env = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void send(const std::string& line);
    void send_json(const Json& line) { send(line.dump()); }
    // The next output line; none at end of output or after a long wait.
    std::optional<Json> next();
    // The reply with this id, among the lines read so far or read on until
    // it comes; every line read is kept.
    std::optional<Json> reply(const Json& id);
    // Closes the input, reads the rest of the output and waits for the exit.
    int finish();

    // Every output line read so far, in order.
    const std::vector<Json>& lines() const { return lines_; }
    // The program's standard error, for failure messages.
    std::string log() const;

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::vector<Json> lines_;
    std::filesystem::path log_path_;
    std::optional<int> exit_code_;
};

}  // namespace voxlane::headless::testing
