#pragma once

// Runs one of the Wayland clipboard and keyboard tools as a child process
// and waits for it, within a deadline, without a shell and without putting
// any text on its command line (other users can read a command line).

#include "linux/wiped_bytes.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane_paste::wayland {

// A file descriptor we own.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();

    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct ToolRun {
    std::vector<std::string> argv;          // argv[0] is looked up in PATH
    std::optional<std::string_view> input;  // handed over as standard input
    // From the tool's first sign of life (it read its input, wrote or ended).
    std::chrono::milliseconds limit{1000};
    std::size_t max_output = std::size_t{64} << 20;
    // The tool forks a server that keeps its standard error open while it
    // runs: the run ends once standard output is closed and the tool itself
    // has exited, and the error stream is handed back open.
    bool keeps_serving = false;
    // How long the tool may take to show that life: a loaded machine is
    // slow to start a program, which is no failure of the tool.
    std::chrono::milliseconds start_limit{30000};
};

struct ToolOutcome {
    enum class End { Exited, TimedOut, TooLarge };
    End end = End::Exited;
    int status = -1;  // exit status when it exited normally, else -1
    x11::WipedBytes output;
    std::string errors;  // what it wrote to standard error, trimmed
    OwnedFd serving;     // keeps_serving only: open while the server runs
};

// Fails only when the tool cannot be started at all, with the reason.
tl::expected<ToolOutcome, std::string> run_tool(ToolRun run);

// Why a run did not succeed, in a few words: the tool's own message where
// it gave one.
std::string describe_failure(const ToolOutcome& outcome);

// Whether the server behind a handed-back error stream is still running.
bool still_serving(const OwnedFd& serving);

}  // namespace voxlane_paste::wayland
