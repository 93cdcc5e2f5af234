/*
 * Appends lines to the current log file and moves it aside under a dated name before a line would
 * take it past max_bytes. write() opens the file when needed and calls rotate(), which uses
 * prune() to limit the dated files and then opens a fresh one. size_ follows the file's length
 * without asking the system each time, and fd_ is -1 while nothing is open. There is no locking
 * here, so calls must come one at a time.
 */
#include "desktop/log_file.hpp"

#include "desktop/linux/xdg_folders.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

namespace desktop::log {

namespace {

std::tm utc(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

Error system_error(std::string_view what, const std::filesystem::path& path, int error_number) {
    return Error{fmt::format("log: cannot {} {}: {}", what, path.string(), std::strerror(error_number))};
}

// The date part of a rotated file's name, or none for any other file.
std::optional<std::string> date_part(std::string_view file_name, std::string_view name) {
    constexpr std::string_view extension = ".log";
    // This also keeps the current file out of pruning: with the name "app", "app.log" has 7
    // characters and at least 8 are needed. It makes the index in the next line valid too.
    if (file_name.size() < name.size() + 1 + extension.size()) return std::nullopt;
    if (file_name.substr(0, name.size()) != name || file_name[name.size()] != '_') return std::nullopt;
    if (file_name.substr(file_name.size() - extension.size()) != extension) return std::nullopt;
    return std::string(file_name.substr(name.size() + 1, file_name.size() - name.size() - 1 - extension.size()));
}

}  // namespace

// Fields run from year to second with leading zeros, so sorting the names as text sorts them by
// time. UTC avoids a step back when summer time ends.
std::string dated_name(std::string_view name, std::chrono::system_clock::time_point when) {
    const std::tm t = utc(when);
    return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", name, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec);
}

LogFileOptions program_log_options() {
    LogFileOptions options;
    options.folder = xdg::state_folder_path();
    return options;
}

LogFile::LogFile(LogFileOptions options) : options_(std::move(options)) {}

LogFile::~LogFile() { close(); }

std::filesystem::path LogFile::current_path() const { return options_.folder / (options_.name + ".log"); }

// May be called again on a closed file. The size is reset with the descriptor so that the two
// never disagree.
void LogFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

tl::expected<void, Error> LogFile::open_current() {
    close();
    if (auto folder = xdg::ensure_private_folder(options_.folder); !folder) {
        return tl::unexpected(Error{"log: " + folder.error().message});
    }
    const auto path = current_path();
    // O_APPEND puts each write at the end of the file, and O_CLOEXEC keeps programs started from
    // here from inheriting it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return tl::unexpected(system_error("open", path, errno));
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // Saved first, since closing may change errno.
        const int error_number = errno;
        ::close(fd);
        return tl::unexpected(system_error("read the size of", path, error_number));
    }
    fd_ = fd;
    // Content from an earlier run counts towards the limit.
    size_ = static_cast<std::uint64_t>(info.st_size);
    return {};
}

// A file already full from an earlier run is rotated before the first line. Pruning follows in any
// case, so a lowered keep_dated takes effect at start.
tl::expected<void, Error> LogFile::open() {
    if (auto opened = open_current(); !opened) return opened;
    if (size_ >= options_.max_bytes) {
        if (auto rotated = rotate(); !rotated) return rotated;
    }
    return prune(options_.keep_dated);
}

// Deletes the oldest dated files until keep remain: with five files and keep at 3, the loop
// removes the first two after sorting. A file that has vanished meanwhile is no error, as the aim
// is reached.
tl::expected<void, Error> LogFile::prune(std::size_t keep) {
    std::error_code ec;
    std::vector<std::pair<std::string, std::filesystem::path>> dated;
    // The error_code forms do not throw; a failure ends the loop and is reported below, before
    // anything is deleted.
    for (std::filesystem::directory_iterator it(options_.folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file_name = it->path().filename().string();
        if (auto date = date_part(file_name, options_.name)) dated.emplace_back(std::move(*date), it->path());
    }
    if (ec) return tl::unexpected(Error{fmt::format("log: cannot list {}: {}", options_.folder.string(), ec.message())});
    if (dated.size() <= keep) return {};
    std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < dated.size() - keep; ++i) {
        if (unlink(dated[i].second.c_str()) != 0 && errno != ENOENT) {
            return tl::unexpected(system_error("delete", dated[i].second, errno));
        }
    }
    return {};
}

// If a step fails, the file stays closed and the next write() starts again with open().
tl::expected<void, Error> LogFile::rotate() {
    close();
    const auto current = current_path();
    struct stat info {};
    if (lstat(current.c_str(), &info) == 0) {
        // Makes room for the file about to be dated: with keep_dated at 3, two stay and the rename
        // makes three. The test also keeps 0 - 1 from wrapping to a huge number.
        if (options_.keep_dated > 0) {
            if (auto pruned = prune(options_.keep_dated - 1); !pruned) return pruned;
        }
        const auto target = options_.folder / dated_name(options_.name, options_.clock());
        if (lstat(target.c_str(), &info) == 0) {
            // Two rotations within one second: keep the earlier file too.
            const auto kept = target.string() + ".bak";
            if (std::rename(target.c_str(), kept.c_str()) != 0) return tl::unexpected(system_error("move", target, errno));
        }
        if (std::rename(current.c_str(), target.c_str()) != 0) return tl::unexpected(system_error("move", current, errno));
        // With no dated files wanted, the old content is deleted right after the rename.
        if (options_.keep_dated == 0 && unlink(target.c_str()) != 0) {
            return tl::unexpected(system_error("delete", target, errno));
        }
    }
    return open_current();
}

tl::expected<void, Error> LogFile::write(std::string_view line) {
    if (fd_ < 0) {
        if (auto opened = open(); !opened) return opened;
    }
    // With a limit of 100 and 90 bytes present, a line of 10 still fits and one of 11 rotates. The
    // test for an empty file lets a line longer than the limit be written whole instead of
    // rotating an empty file.
    if (size_ > 0 && size_ + line.size() > options_.max_bytes) {
        if (auto rotated = rotate(); !rotated) return rotated;
    }
    std::size_t done = 0;
    // One call may write only part of the line, so the loop goes on from where it stopped.
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error_number = errno;
            // Reopened (and its size read again) with the next record.
            close();
            return tl::unexpected(system_error("write to", current_path(), error_number));
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += line.size();
    return {};
}

}  // namespace desktop::log
