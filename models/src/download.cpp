// Downloading one model file: resume from the ".part" file after re-hashing
// it, stream the rest while hashing, check the digest, move it into place.

#include "voxlane_models/store.hpp"

#include "files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace voxlane_models::store {

namespace fs = std::filesystem;

namespace {

// The open ".part" file; closes on every path out.
class PartFile {
public:
    explicit PartFile(int fd) : fd_(fd) {}
    ~PartFile() { close(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    tl::expected<void, Error> write_all(const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t put = ::write(fd_, data, size);
            if (put < 0) {
                if (errno == EINTR) continue;
                return tl::unexpected(files::io_errno(errno));
            }
            data += put;
            size -= static_cast<std::size_t>(put);
        }
        return {};
    }
    // Everything written so far reaches the disk before the file is kept.
    tl::expected<void, Error> sync_and_close() {
        int result = ::fsync(fd_);
        int saved = errno;
        close();
        if (result != 0) return tl::unexpected(files::io_errno(saved));
        return {};
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// One writer per model file, across stores and processes: whoever comes
// second waits here, then finds the file finished (or resumes the ".part").
class FileLock {
public:
    static tl::expected<FileLock, Error> acquire(const fs::path& finished, const std::atomic<bool>& cancel) {
        fs::path path = finished;
        path += ".lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return tl::unexpected(files::io_errno(errno));
        FileLock lock(fd);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return tl::unexpected(files::io_errno(errno));
            if (cancel.load()) return tl::unexpected(Error{error::Cancelled{}});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lock;
    }
    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace

tl::expected<fs::path, Error> Store::download(const catalogue::Model& model, const std::atomic<bool>& cancel,
                                              const ProgressFn& progress) {
    auto report = [&](std::uint64_t done) {
        if (progress) progress({done, model.size});
    };
    if (auto created = files::create_dir(dir_); !created) return tl::unexpected(created.error());

    fs::path finished = path(model);
    fs::path part = files::part_path(finished);
    auto lock = FileLock::acquire(finished, cancel);
    if (!lock) return tl::unexpected(lock.error());

    if (auto size = files::regular_size(finished)) {
        if (*size == model.size && verify(model)) {
            report(model.size);
            return finished;
        }
        if (auto removed = files::remove_file(finished); !removed) return tl::unexpected(removed.error());
    }

    std::uint64_t have = files::regular_size(part).value_or(0);
    if (have > model.size) {
        if (auto removed = files::remove_file(part); !removed) return tl::unexpected(removed.error());
        have = 0;
    }

    if (have != model.size) {
        auto free_bytes = space_->available(dir_);
        if (!free_bytes) return tl::unexpected(files::io(free_bytes.error()));
        std::uint64_t rest = model.size - have;
        std::uint64_t needed =
            rest > std::numeric_limits<std::uint64_t>::max() - HEADROOM ? std::numeric_limits<std::uint64_t>::max()
                                                                        : rest + HEADROOM;
        if (*free_bytes < needed) return tl::unexpected(Error{error::NoSpace{needed, *free_bytes}});
    }

    digest::Sha256 state;
    if (have > 0) {
        if (auto hashed = files::hash_file(part, state, cancel); !hashed) return tl::unexpected(hashed.error());
    }
    report(have);

    if (have < model.size) {
        auto fetched = http::get(*agent_, source_, source_.address_of(model), have);
        if (!fetched) return tl::unexpected(fetched.error());
        if (fetched->start != have) {
            state = digest::Sha256();
            have = 0;
            report(0);
        }

        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (have > 0 ? O_APPEND : O_TRUNC);
        int fd = ::open(part.c_str(), flags, 0666);
        if (fd < 0) return tl::unexpected(files::io_errno(errno));
        PartFile file(fd);

        std::vector<char> buffer(BLOCK);
        tl::expected<void, Error> outcome;
        while (true) {
            if (cancel.load()) {
                outcome = tl::unexpected(Error{error::Cancelled{}});
                break;
            }
            auto got = fetched->body->read(buffer);
            if (!got) {
                outcome = tl::unexpected(Error{error::Network{got.error()}});
                break;
            }
            if (*got == 0) break;
            have += *got;
            if (have > model.size) {
                file.close();
                if (auto removed = files::remove_file(part); !removed) return tl::unexpected(removed.error());
                return tl::unexpected(Error{error::TooLarge{model.size}});
            }
            if (auto written = file.write_all(buffer.data(), *got); !written) {
                file.close();
                return tl::unexpected(written.error());
            }
            state.update(buffer.data(), *got);
            report(have);
        }
        if (auto synced = file.sync_and_close(); !synced) return tl::unexpected(synced.error());
        if (!outcome) return tl::unexpected(outcome.error());
        if (have != model.size) {
            return tl::unexpected(
                Error{error::Network{fmt::format("the file ended after {} of {} bytes", have, model.size)}});
        }
    }

    if (auto checked = files::check_digest(state, model, part); !checked) return tl::unexpected(checked.error());
    std::error_code ec;
    fs::rename(part, finished, ec);
    if (ec) return tl::unexpected(files::io(ec));
    return finished;
}

}  // namespace voxlane_models::store
