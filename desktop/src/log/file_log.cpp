/*
 * Connects spdlog to the size-limited log file. A record enters through sink_it_(), passes the
 * repeat folding, which may hold it back or release earlier counts, and each resulting line is
 * formatted and written. A flush brings out counts whose window has ended. spdlog holds the sink's
 * mutex around both hooks, so the folding and the file need no lock of their own; the
 * constructor's caller should open() the sink before logging, as install_file_log() does, so that
 * problems show early.
 */
#include "desktop/file_log.hpp"

#include "desktop/log_escape.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <ctime>

namespace desktop::log {

namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARN";
        // Critical records share the ERROR name, so the two cannot be told apart in the file.
        case spdlog::level::err:
        case spdlog::level::critical: return "ERROR";
        default: return "INFO";
    }
}

}  // namespace

// Times are in UTC. Target and message are escaped, so the newline at the end is the only one and
// each record takes exactly one line.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        spdlog::level::level_enum level, std::string_view message) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm t{};
    gmtime_r(&seconds, &t);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec, escape_controls(target), level_name(level),
                       escape_controls(message));
}

// Writes straight to the descriptor and not through a logger, so reporting a log failure cannot
// create another log record.
void report_to_stderr(std::string_view text) {
    const std::string line = fmt::format("{}\n", text);
    // Nothing more can be done when standard error fails too.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// options is copied into file_ and not moved, so the other initializers can read it whatever order
// the members are declared in.
FileLogSink::FileLogSink(LogFileOptions options, FailureReport report)
    : clock_(options.clock), file_(options), report_(std::move(report)), repeats_(options.repeat_window) {
    set_level(spdlog::level::info);
}

// Counts still held would be lost at shutdown, so they are written whether or not their window has
// ended.
FileLogSink::~FileLogSink() {
    std::lock_guard lock(mutex_);
    for (const LogRecord& count : repeats_.rest()) write(count);
}

// A failure is reported but leaves the sink usable, because LogFile::write() tries to open the
// file again.
void FileLogSink::open() {
    std::lock_guard lock(mutex_);
    if (auto opened = file_.open(); !opened) report_(opened.error().message);
}

void FileLogSink::sink_it_(const spdlog::details::log_msg& msg) {
    // The message only views its text for the length of this call, so name and payload are copied
    // into strings that the folding can keep.
    LogRecord record{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                     std::string(msg.payload.data(), msg.payload.size())};
    for (const LogRecord& line : repeats_.add(std::move(record), clock_())) write(line);
}

// Writes ended counts even when no new record arrives; the periodic flush set up in
// install_file_log() relies on this.
void FileLogSink::flush_() {
    for (const LogRecord& count : repeats_.due(clock_())) write(count);
}

void FileLogSink::write(const LogRecord& record) {
    const std::string line = format_line(clock_(), record.target, record.level, record.message);
    if (auto written = file_.write(line); !written) {
        // format_line() always ends with a newline, so there is at least one character to cut off
        // here.
        report_(fmt::format("{} (record lost: {})", written.error().message, std::string_view(line).substr(0, line.size() - 1)));
    }
}

std::shared_ptr<FileLogSink> install_file_log(LogFileOptions options, FailureReport report) {
    auto sink = std::make_shared<FileLogSink>(std::move(options), std::move(report));
    sink->open();
    auto logger = std::make_shared<spdlog::logger>("voxlane", sink);
    // Debug and trace are dropped before anything is formatted.
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
    // Loggers made before this point write here too, and only here.
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& existing) {
        existing->sinks().assign(1, sink);
        existing->set_level(spdlog::level::info);
    });
    spdlog::flush_every(std::chrono::seconds(5));
    return sink;
}

}  // namespace desktop::log
