#include "voxlane_permissions/sound_settings.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace voxlane_permissions::sound_settings {

namespace {

struct Opener {
    std::string_view program;
    std::vector<std::string> arguments;
};

// Splits a list such as PATH or XDG_CURRENT_DESKTOP at its colons.
std::vector<std::string_view> parts(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = list.find(':', start);
        out.push_back(list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) return out;
        start = colon + 1;
    }
}

bool names_desktop(std::string_view current_desktop, std::string_view name) {
    const auto all = parts(current_desktop);
    return std::any_of(all.begin(), all.end(), [&](std::string_view part) {
        return part.size() == name.size() && g_ascii_strncasecmp(part.data(), name.data(), name.size()) == 0;
    });
}

// An executable file of that name in one of the folders. Empty entries
// (the working folder) and relative ones are skipped: what runs must not
// depend on where the program was started.
std::optional<std::string> on_path(std::string_view path, std::string_view program) {
    for (std::string_view folder : parts(path)) {
        if (folder.empty() || folder.front() != '/') continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> find(std::string_view path, std::string_view current_desktop) {
    const Opener gnome{"gnome-control-center", {"sound"}};
    const Opener kde{"systemsettings", {"kcm_pulseaudio"}};
    // The input devices' tab: the microphone is what the user came for.
    const Opener pulse{"pavucontrol", {"--tab=4"}};

    std::vector<const Opener*> order;
    if (names_desktop(current_desktop, "GNOME") || names_desktop(current_desktop, "Unity")) order.push_back(&gnome);
    order.push_back(&kde);
    order.push_back(&pulse);

    for (const Opener* opener : order) {
        auto program = on_path(path, opener->program);
        if (!program) continue;
        std::vector<std::string> command{std::move(*program)};
        command.insert(command.end(), opener->arguments.begin(), opener->arguments.end());
        return command;
    }
    return std::nullopt;
}

tl::expected<void, std::string> start(const std::vector<std::string>& command) {
    if (command.empty()) return tl::unexpected(std::string("no program to start"));
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib lets an intermediate process
    // that ends at once parent the program: nothing is left to wait for.
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) {
        std::string message = error->message;
        g_error_free(error);
        return tl::unexpected(std::move(message));
    }
    return {};
}

}  // namespace voxlane_permissions::sound_settings
