/*
 * Supplies what the desktop shell is built from: the configuration with its window, page policy
 * and command list, and a set of factories for the tray, the global shortcuts and the file dialog.
 * The configuration is plain data, while the factories do their work only when the shell calls
 * them. The shortcut factory first picks one source from the session kind and the desktop's name,
 * then connects to that source alone. If that fails it logs a warning and returns null, and the
 * program runs without global shortcuts.
 */
#include "main/program.hpp"

#include <desktop/gtk_app.hpp>
#include <desktop/linux/indicator_tray.hpp>
#include <desktop/linux/kglobalaccel_shortcuts.hpp>
#include <desktop/linux/native_file_dialog.hpp>
#include <desktop/linux/portal_global_shortcuts.hpp>
#include <desktop/linux/x11_global_shortcuts.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace voxlane::main {
namespace {

constexpr const char* main_window = "main";
// Serves twice: as the shell's identifier and as the component under which KDE's service registers
// the shortcuts.
constexpr const char* app_id = "com.velkorin.voxlane";

// XDG_CURRENT_DESKTOP is a list such as "KDE" or "ubuntu:GNOME".
bool names_kde(std::string_view desktops) {
    // Compares whole entries and ignores case. "ubuntu:GNOME" yields "ubuntu", which differs in
    // length, then "GNOME", then ends with false; "KDE" matches at once, while a longer name that
    // merely contains it does not. An empty list gives false.
    while (!desktops.empty()) {
        const auto colon = desktops.find(':');
        const std::string_view name = desktops.substr(0, colon);
        if (name.size() == 3 && std::equal(name.begin(), name.end(), "kde", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            return true;
        }
        // The last entry has no colon after it; without this exit, adding 1 to npos would wrap to
        // 0 and the loop would look at the same entry forever.
        if (colon == std::string_view::npos) break;
        desktops.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

const std::vector<std::string>& program_commands() {
    static const std::vector<std::string> commands = {
        "app_stamp", "begin_retranscribe", "begin_trial", "cancel_download", "cancel_retranscribe",
        "change_history_passphrase", "check_shortcut", "choose_model_file", "close_window", "delete_model",
        "download_model", "get_settings", "get_status", "history_delete", "history_delete_all", "history_list",
        "history_paste", "history_reset", "history_revisions", "history_state", "list_input_devices", "list_models",
        "lock_history", "onboarding_models", "open_link", "open_permission_settings", "paste_last_again",
        "quit_app", "remove_history_passphrase", "request_permission", "resume_shortcuts", "set_history_encryption",
        "set_history_passphrase", "set_settings", "shortcut_status", "subscribe_level", "suspend_shortcuts",
        "system_language", "toggle_dictation", "unlock_history", "use_model", "use_revision",
    };
    // Built once, on the first call, and returned by reference; program_config copies the list
    // into the configuration. A command missing here is not among those handed to the shell for
    // the page.
    return commands;
}

desktop::AppConfig program_config(const desktop::Page& page) {
    desktop::AppConfig config;
    config.identifier = app_id;
    // The window starts hidden; setup decides later whether it is shown, by the onboarding state
    // and by whether a panel shows the tray.
    config.windows.push_back(desktop::WindowConfig{.label = main_window,
                                                   .title = "voxlane",
                                                   .width = 720,
                                                   .height = 520,
                                                   .min_width = 600,
                                                   .min_height = 420,
                                                   .visible = false,
                                                   // The page's own background, light and dark.
                                                   .background = {.light = "#f6f6f7", .dark = "#1f1f22"}});
    // Only the address is kept, so the page has to outlive the configuration and whatever is built
    // from it.
    config.page = &page;
    // Scripts fall under default-src and so load from the page's own origin only, inline ones
    // excluded. Styles may be inline, and images may also be data URLs.
    config.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    config.commands = program_commands();
#ifdef NDEBUG
    config.developer_tools = false;
#else
    config.developer_tools = true;
#endif
    return config;
}

// The order of the tests matters: kde_service is called only on Wayland and only when the desktop
// names KDE, so other sessions never ask for it. An empty kde_service counts as no service, which
// leads to the portal.
ShortcutSource shortcut_source(desktop::SessionKind session, std::string_view current_desktop,
                               const std::function<bool()>& kde_service) {
    // An X11 grab on a Wayland session lands on XWayland and fires only while
    // one of its windows has focus: the portal or nothing.
    if (session != desktop::SessionKind::Wayland) return ShortcutSource::X11Grab;
    // Plasma 5.27's portal binds nothing for a program outside a sandbox;
    // its own shortcut service does.
    if (names_kde(current_desktop) && kde_service && kde_service()) return ShortcutSource::KGlobalAccel;
    return ShortcutSource::Portal;
}

desktop::Platform program_platform(desktop::SessionKind session) {
    desktop::Platform platform;
    // The indicator's pointer is converted to the Tray interface by hand, since the factory's
    // result holds the base type.
    platform.make_tray = [](std::string_view id) -> tl::expected<std::unique_ptr<desktop::Tray>, desktop::Error> {
        auto made = desktop::make_indicator_tray(std::string(id));
        if (!made) return tl::make_unexpected(made.error());
        return std::unique_ptr<desktop::Tray>(std::move(*made));
    };
    // The session is captured by value because the factory runs after this function has returned.
    // The desktop's name is read from the environment at that time, and an unset variable counts
    // as an empty list.
    platform.make_global_shortcuts = [session]() -> std::unique_ptr<desktop::GlobalShortcuts> {
        const char* current_desktop = std::getenv("XDG_CURRENT_DESKTOP");
        const auto source = shortcut_source(session, current_desktop != nullptr ? current_desktop : "",
                                            [] { return desktop::kglobalaccel_available(); });
        if (source == ShortcutSource::KGlobalAccel) {
            desktop::KGlobalAccelShortcuts::Options options;
            options.component = app_id;
            options.component_name = "voxlane";
            options.describe = [](const std::string& combination) { return "voxlane: " + combination; };
            auto kde = desktop::KGlobalAccelShortcuts::connect(std::move(options));
            if (!kde) {
                spdlog::warn("shell: no global shortcuts: {}", kde.error());
                // Null means no global shortcuts. No other source is tried, since the choice above
                // already ruled the others out for this session.
                return nullptr;
            }
            spdlog::info("shell: global shortcuts through KDE's shortcut service");
            return std::move(*kde);
        }
        if (source == ShortcutSource::Portal) {
            desktop::PortalGlobalShortcuts::Options options;
            options.describe = [](const std::string& combination) { return "voxlane: " + combination; };
            auto portal = desktop::PortalGlobalShortcuts::connect(std::move(options));
            if (!portal) {
                spdlog::warn("shell: no global shortcuts: {}", portal.error());
                return nullptr;
            }
            return std::move(*portal);
        }
        auto made = desktop::make_x11_global_shortcuts();
        if (!made) {
            spdlog::warn("shell: no global shortcuts: {}", made.error());
            return nullptr;
        }
        return std::move(*made);
    };
    // The dialog's parent is the window it was asked from, looked up when it opens.
    platform.make_file_dialog = [](desktop::App& app) {
        // With an app that is not a GtkApp the cast gives null, and the dialog then opens without
        // a parent window.
        auto* gtk = dynamic_cast<desktop::GtkApp*>(&app);
        return desktop::make_native_file_dialog(
            [gtk](const std::string& label) { return gtk != nullptr ? gtk->gtk_window(label) : nullptr; });
    };
    return platform;
}

}  // namespace voxlane::main
