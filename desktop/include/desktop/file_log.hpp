#pragma once

#include "desktop/log_file.hpp"
#include "desktop/log_repeats.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace desktop::log {

// "[2026-03-01][08:15:02][voxlane][INFO] message\n", date and time in UTC;
// control characters in the target and the message are escaped, so that
// the record is one line.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        spdlog::level::level_enum level, std::string_view message);

// Where a record goes that cannot be written; standard error unless a test
// listens.
using FailureReport = std::function<void(std::string_view text)>;
void report_to_stderr(std::string_view text);

// The program's one log destination: every record, formatted as above, to the
// log file, repeats folded (RepeatFold over the options' repeat window; a
// flush writes the counts that are due, the sink's end all that are left). A
// record that cannot be written is reported and dropped; the program carries
// on.
class FileLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileLogSink(LogFileOptions options, FailureReport report = report_to_stderr);
    ~FileLogSink() override;

    // Opens the file at start; a failure is reported, and the next record
    // tries again.
    void open();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    // Every record is written at once: a flush only writes the counts of
    // repeats whose window has ended.
    void flush_() override;

private:
    void write(const LogRecord& record);

    WallClock clock_;
    LogFile file_;
    FailureReport report_;
    RepeatFold repeats_;
};

// Makes the sink the only destination of the default logger (and of every
// logger cloned from it later), with info as the lowest level written, and
// flushes it every few seconds, so that the count of a repeat that has
// stopped is written without waiting for the next record. Never fails: when
// the file cannot be opened it says so on standard error.
std::shared_ptr<FileLogSink> install_file_log(LogFileOptions options, FailureReport report = report_to_stderr);

}  // namespace desktop::log
