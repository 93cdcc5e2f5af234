/*
 * Works out the user's folders for configuration, data, state and runtime files, and creates them
 * with access for the owner only. The functions ending in _path only compute a path from
 * environment values and touch no folder; their counterparts pass that path to
 * ensure_private_folder(), which creates and checks it. An empty variable counts as unset
 * throughout.
 */
#include "desktop/linux/xdg_folders.hpp"

#include <fmt/format.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace desktop::xdg {

namespace {

std::filesystem::path home_folder(const Environment& env) {
    if (auto home = env("HOME"); home && !home->empty()) return *home;
    // No HOME: the password database still knows.
    std::vector<char> buffer(16384);
    // The strings that entry points to live in buffer, so pw_dir has to be copied into the
    // returned path before this function ends.
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

std::filesystem::path base_folder(const Environment& env, const char* variable, const char* fallback_under_home) {
    if (auto value = env(variable); value && !value->empty()) {
        std::filesystem::path path(*value);
        // A relative value is ignored, as the base-directory rules ask: XDG_CONFIG_HOME set to
        // "conf" still gives .config under the home folder.
        if (path.is_absolute()) return path;
    }
    return home_folder(env) / fallback_under_home;
}

Error folder_error(const std::filesystem::path& folder, std::string_view what) {
    return Error{fmt::format("folder {}: {}", folder.string(), what)};
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path config_folder_path(const Environment& env) {
    return base_folder(env, "XDG_CONFIG_HOME", ".config") / app_folder_name;
}

std::filesystem::path data_folder_path(const Environment& env) {
    return base_folder(env, "XDG_DATA_HOME", ".local/share") / app_folder_name;
}

std::filesystem::path state_folder_path(const Environment& env) {
    return base_folder(env, "XDG_STATE_HOME", ".local/state") / app_folder_name;
}

std::filesystem::path runtime_folder_path(const Environment& env) {
    if (auto value = env("XDG_RUNTIME_DIR"); value && !value->empty()) {
        std::filesystem::path path(*value);
        if (path.is_absolute()) return path / app_folder_name;
    }
    // Never a guessable name in a shared folder such as /tmp, where another
    // user could plant a folder or link first: a folder in the user's own cache.
    return base_folder(env, "XDG_CACHE_HOME", ".cache") / app_folder_name / "runtime";
}

// Creates first and checks afterwards, so a folder that already exists goes through the same
// checks as a new one. On success the folder is a real directory, owned by this user, with mode
// 0700.
tl::expected<std::filesystem::path, Error> ensure_private_folder(const std::filesystem::path& folder) {
    // Parents made here are private too (the base-directory rules).
    std::filesystem::path parent;
    // Starts from the root for an absolute path and adds one part at a time, since mkdir makes one
    // level only. Parents that already exist report EEXIST and keep their mode.
    for (const auto& part : folder.parent_path()) {
        parent /= part;
        if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
            return tl::unexpected(folder_error(parent, std::strerror(errno)));
        }
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return tl::unexpected(folder_error(folder, std::strerror(errno)));
    }
    struct stat info {};
    // lstat does not follow a link in the last part, so a link in the folder's place fails the
    // directory test below even when it points to a directory.
    if (lstat(folder.c_str(), &info) != 0) return tl::unexpected(folder_error(folder, std::strerror(errno)));
    if (!S_ISDIR(info.st_mode)) return tl::unexpected(folder_error(folder, "not a folder"));
    if (info.st_uid != getuid()) return tl::unexpected(folder_error(folder, "belongs to another user"));
    // Narrows an existing folder, for example from 0755 to 0700. The owner test comes first
    // because only the owner can normally change the mode.
    if ((info.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
        return tl::unexpected(folder_error(folder, std::strerror(errno)));
    }
    return folder;
}

tl::expected<std::filesystem::path, Error> config_folder() { return ensure_private_folder(config_folder_path()); }
tl::expected<std::filesystem::path, Error> data_folder() { return ensure_private_folder(data_folder_path()); }
tl::expected<std::filesystem::path, Error> state_folder() { return ensure_private_folder(state_folder_path()); }
tl::expected<std::filesystem::path, Error> runtime_folder() { return ensure_private_folder(runtime_folder_path()); }

}  // namespace desktop::xdg
