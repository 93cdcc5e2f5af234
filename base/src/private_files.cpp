#include "voxlane_base/private_files.hpp"

#include "voxlane_base/log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxlane_base::private_files {

namespace fs = std::filesystem;

namespace {

std::string failure(std::string_view what, const fs::path& path, int code) {
    return fmt::format("cannot {} {}: {}", what, path.string(), std::error_code(code, std::generic_category()).message());
}

// Removes every permission bit beyond `allowed`; logs when it did.
tl::expected<void, std::string> narrow(const fs::path& path, mode_t allowed, std::string_view kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return tl::unexpected(failure("inspect", path, errno));
    }
    // Only a real folder or file of that kind: a link's own mode means
    // nothing, and its target is not ours to change.
    if (kind == "folder" ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return {};
    const mode_t mode = st.st_mode & 07777;
    if ((mode & ~allowed) == 0) return {};
    if (::chmod(path.c_str(), mode & allowed) != 0) return tl::unexpected(failure("narrow the mode of", path, errno));
    log::module_logger("voxlane_base::private_files")
        ->info("private files: {} {} narrowed from {:04o} to {:04o}", kind, path.string(), mode, mode & allowed);
    return {};
}

}  // namespace

tl::expected<void, std::string> ensure_folder(const fs::path& folder) {
    if (const auto parent = folder.parent_path(); !parent.empty() && parent != folder) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return tl::unexpected(failure("create", parent, ec.value()));
    }
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken more than the group and other bits.
        if (::chmod(folder.c_str(), 0700) != 0) return tl::unexpected(failure("set the mode of", folder, errno));
        return {};
    }
    if (errno != EEXIST) return tl::unexpected(failure("create", folder, errno));
    return narrow(folder, 0700, "folder");
}

tl::expected<void, std::string> narrow_file(const fs::path& file) { return narrow(file, 0600, "file"); }

tl::expected<void, std::string> ensure_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        const int changed = ::fchmod(fd, 0600);
        const int code = errno;
        ::close(fd);
        if (changed != 0) return tl::unexpected(failure("set the mode of", file, code));
        return {};
    }
    if (errno != EEXIST) return tl::unexpected(failure("create", file, errno));
    return narrow_file(file);
}

}  // namespace voxlane_base::private_files
