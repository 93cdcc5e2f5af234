#include "login/login.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace voxlane::login {

namespace {

constexpr std::string_view kEntryName = "com.velkorin.voxlane.desktop";

// The program as a plain string value: only the string escapes.
std::string string_value(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            if (c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

// The program as one quoted Exec argument, then escaped as a desktop-file string.
std::string exec_value(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return string_value(quoted);
}

// GLib's launcher looks for the Exec line's program as it is written, before
// "%%" becomes "%": such a path is handed to sh as its $0 instead. (env would
// take a path holding "=" for an assignment.)
bool needs_shell(const std::string& program) { return program.find('%') != std::string::npos; }

// A desktop entry's values are UTF-8 text.
bool is_utf8(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

constexpr std::string_view kNoFolder =
    "the autostart folder is unknown: neither XDG_CONFIG_HOME nor HOME names an absolute folder";

bool is_absolute_dir(const char* value) { return value != nullptr && value[0] == '/'; }

// Whether the desktop starts the entry: it skips one marked hidden, one that
// GNOME's startup settings switched off, and one it cannot read as an entry.
tl::expected<bool, std::string> entry_switched_on(const std::filesystem::path& entry) {
    constexpr const char* group = "Desktop Entry";
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, &error)) {
        const bool unreadable = error->domain == G_FILE_ERROR;
        std::string message = error->message;
        g_error_free(error);
        if (unreadable) return tl::unexpected(std::move(message));
        return false;
    }
    // A missing key (or one that is no boolean) reads as its default.
    auto flag = [&](const char* key, bool fallback) {
        GError* missing = nullptr;
        const bool value = g_key_file_get_boolean(file.get(), group, key, &missing) != FALSE;
        if (missing == nullptr) return value;
        g_error_free(missing);
        return fallback;
    };
    if (!g_key_file_has_group(file.get(), group)) return false;
    return !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
}

}  // namespace

std::optional<std::string> entry_refusal(const std::filesystem::path& program) {
    const std::string& text = program.native();
    if (!is_utf8(text)) {
        return fmt::format("the program's path {} is not UTF-8 text, which an autostart entry cannot hold",
                           program.string());
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::string("the program's path holds a control character, which an autostart entry cannot hold");
        }
    }
    return std::nullopt;
}

std::string autostart_entry(const std::filesystem::path& program) {
    const std::string& text = program.native();
    const std::string exec = needs_shell(text) ? "sh -c " + exec_value("exec \"$0\"") + " " + exec_value(text)
                                               : exec_value(text);
    // TryExec (where "%" is plain) ties the entry to the file: once the
    // program is removed, the desktop skips the entry instead of failing.
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Voxlane\n"
        "TryExec={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        string_value(text), exec);
}

std::filesystem::path program_file(const std::filesystem::path& link) {
    constexpr std::string_view replaced = " (deleted)";
    const std::string& text = link.native();
    std::error_code ec;
    if (!text.ends_with(replaced) || std::filesystem::exists(link, ec)) return link;
    std::filesystem::path current = text.substr(0, text.size() - replaced.size());
    if (!std::filesystem::is_regular_file(current, ec)) return link;
    return current;
}

Autostart::Autostart(std::filesystem::path autostart_dir, std::filesystem::path program)
    : dir_(std::move(autostart_dir)), entry_(dir_ / kEntryName), program_(std::move(program)) {}

Autostart Autostart::for_user() {
    // Without an absolute folder the entry has no place: it is never written
    // into the working folder.
    std::filesystem::path dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); is_absolute_dir(xdg)) {
        dir = std::filesystem::path(xdg) / "autostart";
    } else if (const char* home = std::getenv("HOME"); is_absolute_dir(home)) {
        dir = std::filesystem::path(home) / ".config" / "autostart";
    }
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!program.empty()) program = program_file(program);
    return Autostart(std::move(dir), std::move(program));
}

tl::expected<bool, std::string> Autostart::is_enabled() {
    if (dir_.is_relative()) return false;
    std::error_code ec;
    const bool present = std::filesystem::is_regular_file(entry_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return tl::unexpected(ec.message());
    if (!present) return false;
    return entry_switched_on(entry_);
}

tl::expected<void, std::string> Autostart::set_enabled(bool enabled) {
    std::error_code ec;
    if (dir_.is_relative()) {
        if (!enabled) return {};  // no folder, so no entry to remove
        return tl::unexpected(std::string(kNoFolder));
    }
    if (!enabled) {
        std::filesystem::remove(entry_, ec);
        if (ec) return tl::unexpected(ec.message());
        return {};
    }
    if (program_.empty()) return tl::unexpected(std::string("the program's own path is unknown"));
    // Written anyway, such an entry would read as on and never start.
    if (auto refusal = entry_refusal(program_)) return tl::unexpected(std::move(*refusal));
    std::filesystem::create_directories(dir_, ec);
    if (ec) return tl::unexpected(ec.message());
    std::filesystem::path temp = entry_;
    temp += fmt::format(".{}.tmp", static_cast<long>(::getpid()));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << autostart_entry(program_);
        out.close();
        if (!out) {
            const std::string message = errno_text(errno);
            std::filesystem::remove(temp, ec);
            return tl::unexpected(message);
        }
    }
    std::filesystem::rename(temp, entry_, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return tl::unexpected(ec.message());
    }
    return {};
}

}  // namespace voxlane::login
