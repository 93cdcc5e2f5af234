#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace desktop::log {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct LogFileOptions {
    std::filesystem::path folder;
    std::string name = "voxlane";             // the current file is <name>.log
    std::uint64_t max_bytes = 1'000'000;      // a file's limit (not 1 MiB)
    std::size_t keep_dated = 3;               // rotated files kept
    WallClock clock = [] { return std::chrono::system_clock::now(); };
    // A record repeated within this time is written once, then counted.
    std::chrono::milliseconds repeat_window{30'000};
};

// "voxlane.log" in $XDG_STATE_HOME/com.velkorin.voxlane with the limits above.
LogFileOptions program_log_options();

// "voxlane_2026-03-01_08-15-02.log" for a rotation at that UTC time.
std::string dated_name(std::string_view name, std::chrono::system_clock::time_point when);

// The log file with its size limit and dated rotation. Not thread-safe: the
// sink that owns it serialises the records. The folder is made 0700 and the
// files 0600: they hold private text.
class LogFile {
public:
    explicit LogFile(LogFileOptions options);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens (or creates) the current file, rotates it when it is already at
    // the limit and keeps at most keep_dated rotated files.
    tl::expected<void, Error> open();
    // Appends one whole line, rotating first when the line would take a
    // non-empty file past the limit. Opens the file when it is not open.
    tl::expected<void, Error> write(std::string_view line);

    std::filesystem::path current_path() const;

private:
    tl::expected<void, Error> open_current();
    tl::expected<void, Error> rotate();
    tl::expected<void, Error> prune(std::size_t keep);
    void close();

    LogFileOptions options_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace desktop::log
