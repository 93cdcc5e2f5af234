/*
 * Folds repeated log records. The first of its kind passes at once, equal ones inside its window
 * are only counted, and the count comes out as one line when the window ends. open_ holds a window
 * for each combination of target, level and message. add() closes ended windows before it looks at
 * the new record, while due() and rest() release counts without one.
 */
#include "desktop/log_repeats.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace desktop::log {

// At least one key is needed: with zero, add() would look for the oldest window in an empty
// container.
RepeatFold::RepeatFold(std::chrono::milliseconds window, std::size_t max_keys)
    : window_(window), max_keys_(std::max<std::size_t>(max_keys, 1)) {}

// held leaves out the first record, which was already shown: four equal records give "repeated 3
// more times".
LogRecord RepeatFold::count_line(const LogRecord& record, std::size_t held) {
    return {record.target, record.level,
            fmt::format("{} (repeated {} more time{})", record.message, held, held == 1 ? "" : "s")};
}

LogRecord RepeatFold::record_of(const Key& key) {
    const auto& [target, level, message] = key;
    return {target, static_cast<spdlog::level::level_enum>(level), message};
}

template <typename Ended>
std::vector<LogRecord> RepeatFold::close(Ended ended) {
    std::vector<std::pair<TimePoint, LogRecord>> counts;
    for (auto it = open_.begin(); it != open_.end();) {
        if (!ended(it->second)) {
            ++it;
            continue;
        }
        // A window that held nothing back ends silently, since its only record is already out.
        if (it->second.held > 0) counts.emplace_back(it->second.opened, count_line(record_of(it->first), it->second.held));
        it = open_.erase(it);
    }
    // The container is not ordered by time, so the counts are sorted by when their windows opened.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LogRecord> lines;
    lines.reserve(counts.size());
    for (auto& [opened, line] : counts) lines.push_back(std::move(line));
    return lines;
}

std::vector<LogRecord> RepeatFold::due(TimePoint now) {
    // A clock set back ends the window too, rather than stretching it.
    return close([&](const Window& w) { return now - w.opened >= window_ || now < w.opened; });
}

std::vector<LogRecord> RepeatFold::rest() {
    return close([](const Window&) { return true; });
}

std::vector<LogRecord> RepeatFold::add(LogRecord record, TimePoint now) {
    // Ending windows first lets a record pass again once its time is up. With a window of 10
    // seconds and equal records at 0, 3 and 10, the third releases "repeated 1 more time" and then
    // appears itself.
    std::vector<LogRecord> lines = due(now);
    Key key{record.target, static_cast<int>(record.level), record.message};
    // A run of one informational record ends with any other record.
    if (last_ && *last_ != key && std::get<1>(*last_) < static_cast<int>(spdlog::level::warn)) {
        if (auto run = open_.find(*last_); run != open_.end()) {
            if (run->second.held > 0) lines.push_back(count_line(record_of(run->first), run->second.held));
            open_.erase(run);
        }
    }
    last_ = key;
    if (auto open = open_.find(key); open != open_.end()) {
        ++open->second.held;
        return lines;
    }
    if (open_.size() >= max_keys_) {
        // Full: the oldest window ends early, so that memory stays bounded.
        const auto oldest = std::min_element(open_.begin(), open_.end(), [](const auto& a, const auto& b) {
            return a.second.opened < b.second.opened;
        });
        if (oldest->second.held > 0) lines.push_back(count_line(record_of(oldest->first), oldest->second.held));
        open_.erase(oldest);
    }
    // The window starts with nothing held, as this record itself goes out below, after any counts.
    open_.emplace(std::move(key), Window{now, 0});
    lines.push_back(std::move(record));
    return lines;
}

}  // namespace desktop::log
