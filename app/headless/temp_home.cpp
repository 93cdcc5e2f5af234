/*
 * Makes a fresh private folder and points the process's home and XDG variables into it. make()
 * creates the folder, then the runtime folder, then sets the variables; a failure after the first
 * step removes the folder again. An empty path marks an object with nothing left to remove.
 * remove() does not put the variables back.
 */
#include "temp_home.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace voxlane::headless {

namespace {

std::filesystem::path temporary_root() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over, so the home does not depend on the working
    // directory.
    if (tmp != nullptr && tmp[0] == '/') return tmp;
    return "/tmp";
}

tl::expected<void, std::string> set(const char* name, const std::filesystem::path& value) {
    // The 1 replaces an inherited value, such as the user's own HOME.
    if (setenv(name, value.c_str(), 1) != 0) {
        return tl::make_unexpected(fmt::format("cannot set {}: {}", name, std::strerror(errno)));
    }
    return {};
}

}  // namespace

tl::expected<TempHome, std::string> TempHome::make() {
    std::string pattern = (temporary_root() / "voxlane-headless.XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it gets a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700: only this user reads it.
    if (mkdtemp(buffer.data()) == nullptr) {
        return tl::make_unexpected(fmt::format("cannot make a temporary home in {}: {}", pattern, std::strerror(errno)));
    }
    TempHome home{std::filesystem::path(buffer.data())};
    const std::filesystem::path& root = home.path();

    // The runtime folder must exist and be private; the others are made when
    // the program first writes into them.
    const std::filesystem::path runtime = root / "run";
    if (mkdir(runtime.c_str(), 0700) != 0) {
        // Taken before remove(), whose own system calls may overwrite errno.
        const std::string reason = std::strerror(errno);
        (void)home.remove();
        return tl::make_unexpected(fmt::format("cannot make {}: {}", runtime.string(), reason));
    }
    const std::pair<const char*, std::filesystem::path> variables[] = {
        {"HOME", root},
        {"XDG_CONFIG_HOME", root / ".config"},
        {"XDG_DATA_HOME", root / ".local" / "share"},
        {"XDG_STATE_HOME", root / ".local" / "state"},
        {"XDG_CACHE_HOME", root / ".cache"},
        {"XDG_RUNTIME_DIR", runtime},
    };
    for (const auto& [name, value] : variables) {
        if (auto done = set(name, value); !done) {
            (void)home.remove();
            return tl::make_unexpected(done.error());
        }
    }
    return home;
}

// A moved-from path is left unspecified, so it is cleared by hand: remove() on the source then
// does nothing.
TempHome::TempHome(TempHome&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

tl::expected<void, std::string> TempHome::remove() {
    if (path_.empty()) return {};
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) return tl::make_unexpected(fmt::format("cannot remove {}: {}", path_.string(), error.message()));
    // Cleared only on success, so a failed removal can be tried again.
    path_.clear();
    return {};
}

}  // namespace voxlane::headless
