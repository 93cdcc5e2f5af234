#include "wayland/copy_reads.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace voxlane_paste::wayland {

namespace {

bool holds(const std::filesystem::path& file, std::string_view data) {
    std::error_code error;
    if (std::filesystem::file_size(file, error) != data.size() || error) return false;
    std::ifstream in(file, std::ios::binary);
    return std::equal(data.begin(), data.end(), std::istreambuf_iterator<char>(in));
}

}  // namespace

std::vector<std::filesystem::path> CopyReads::buffers(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind("wl-copy-buffer-", 0) != 0) continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        found.push_back(entry.path());
    }
    return found;
}

CopyReads CopyReads::watch(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& before,
                           std::string_view data) {
    CopyReads reads;
    for (const auto& buffer : buffers(folder)) {
        if (std::find(before.begin(), before.end(), buffer) != before.end()) continue;
        const auto file = buffer / "stdin";
        if (!holds(file, data)) continue;
        OwnedFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!inotify || ::inotify_add_watch(inotify.get(), file.c_str(), IN_CLOSE_NOWRITE) < 0) return reads;
        reads.inotify_ = std::move(inotify);
        return reads;
    }
    return reads;
}

std::optional<std::uint64_t> CopyReads::count() {
    if (!inotify_) return std::nullopt;
    alignas(inotify_event) std::array<char, 4096> events{};
    for (;;) {
        const ssize_t n = ::read(inotify_.get(), events.data(), events.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
            if ((event->mask & IN_CLOSE_NOWRITE) != 0) ++reads_;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return reads_;
}

}  // namespace voxlane_paste::wayland
