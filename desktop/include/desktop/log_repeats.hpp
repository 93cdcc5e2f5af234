#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace desktop::log {

// One line of the log before it is formatted.
struct LogRecord {
    std::string target;
    spdlog::level::level_enum level = spdlog::level::info;
    std::string message;

    bool operator==(const LogRecord&) const = default;
};

// Folds repeated records, so that something outside (a local client that
// connects again and again) cannot fill the log with one line: a record
// identical in target, level and text to one written less than `window` ago
// is held back and counted. When that window has ended, one line says how
// many were held back, and the next copy is written again. Warnings and
// errors are compared with every recent record, so that two failures taking
// turns fold as well; informational records only with the one before, so
// that what happens in turn (the tray's states at every take) keeps its
// times. Not thread-safe: the sink serialises.
class RepeatFold {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    explicit RepeatFold(std::chrono::milliseconds window, std::size_t max_keys = 64);

    // What to write for a record arriving at `now`, in order: the counts of
    // windows that have ended, then the record unless it is held back.
    std::vector<LogRecord> add(LogRecord record, TimePoint now);
    // The counts of the windows that have ended by `now` (the periodic flush).
    std::vector<LogRecord> due(TimePoint now);
    // The counts of every window still open (the end of the log).
    std::vector<LogRecord> rest();

    // "<text> (repeated N more times)": the line that stands for N held-back copies.
    static LogRecord count_line(const LogRecord& record, std::size_t held);

private:
    using Key = std::tuple<std::string, int, std::string>;
    struct Window {
        TimePoint opened;
        std::size_t held = 0;
    };

    static LogRecord record_of(const Key& key);
    // Ends the windows `ended` picks, oldest first, with a count for those
    // that held something back.
    template <typename Ended>
    std::vector<LogRecord> close(Ended ended);

    std::chrono::milliseconds window_;
    std::size_t max_keys_;
    std::map<Key, Window> open_;
    std::optional<Key> last_;
};

}  // namespace desktop::log
