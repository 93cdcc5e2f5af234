#include "glue/session_paste.hpp"

#include "logging/log.hpp"

#include <desktop/linux/notifications.hpp>
#include <desktop/linux/xdg_folders.hpp>
#include <voxlane_base/private_files.hpp>
#include <voxlane_paste/platform.hpp>

#include <fstream>
#include <system_error>

namespace voxlane::glue {

namespace {

auto logger() { return logging::module_logger("voxlane::runtime::glue"); }

using voxlane_core::dictation::PasteFailure;

PasteFailure failure_of(const voxlane_paste::error::PasteError& error) {
    using Kind = voxlane_paste::error::PasteError::Kind;
    switch (error.kind()) {
        case Kind::NoAccessibility: return PasteFailure::NoAccess;
        case Kind::Unsupported: return PasteFailure::Unsupported;
        default: return PasteFailure::Failed;
    }
}

void tell_copied(locale::Lang lang) {
    logger()->info("paste: nothing here can type the text; it waits on the clipboard");
    desktop::send_notification({"voxlane", std::string(copied_notice(lang)), "", "com.velkorin.voxlane"},
                               [](tl::expected<std::uint32_t, desktop::Error> shown) {
                                   if (!shown) logger()->warn("paste: {}", shown.error());
                               });
}

std::optional<std::string> read_grant(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string grant;
    // A grant is a short token; anything longer is not one of ours.
    constexpr std::size_t kMost = 4096;
    grant.resize(kMost + 1);
    in.read(grant.data(), static_cast<std::streamsize>(grant.size()));
    grant.resize(static_cast<std::size_t>(in.gcount()));
    while (!grant.empty() && (grant.back() == '\n' || grant.back() == ' ')) grant.pop_back();
    if (grant.empty() || grant.size() > kMost) return std::nullopt;
    return grant;
}

void write_grant(const std::filesystem::path& file, const std::string& grant) {
    namespace private_files = voxlane_base::private_files;
    if (auto folder = private_files::ensure_folder(file.parent_path()); !folder) {
        logger()->warn("paste: the desktop's grant is not kept: {}", folder.error());
        return;
    }
    // Written beside and renamed over, so a crash leaves the old grant whole.
    std::filesystem::path fresh = file;
    fresh += ".new";
    if (auto made = private_files::ensure_file(fresh); !made) {
        logger()->warn("paste: the desktop's grant is not kept: {}", made.error());
        return;
    }
    std::error_code ec;
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << grant;
        out.close();
        if (!out) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) std::filesystem::rename(fresh, file, ec);
    if (ec) {
        std::filesystem::remove(fresh, ec);
        logger()->warn("paste: the desktop's grant could not be written");
    }
}

}  // namespace

desktop::ConsentStore consent_file(std::filesystem::path file) {
    return {[file] { return read_grant(file); }, [file](const std::string& grant) { write_grant(file, grant); }};
}

voxlane_paste::wayland::Capabilities probe_session() {
    auto found = voxlane_paste::wayland::probe();
    // The portal is asked only where it would be used.
    if (found.compositor && !found.can_paste()) found.portal_keyboard = desktop::remote_desktop_keyboard_offered();
    return found;
}

desktop::ConsentStore kept_consent() {
    return consent_file(desktop::xdg::state_folder_path() / "remote-desktop-grant");
}

std::string_view copied_notice(locale::Lang lang) {
    return lang == locale::Lang::De ? "Kopiert: Strg+V drücken" : "Copied: press Ctrl+V";
}

void paste_through(const MakePaster& make, std::string text, voxlane_paste::PasteOptions options,
                   dictation::ports::PasteDone done) {
    auto paster = make(options);
    if (!paster) {
        logger()->warn("paste: {}", paster.error());
        done(tl::unexpected(failure_of(paster.error())), std::nullopt);
        return;
    }
    const bool restore = options.restore;
    (*paster)->paste(std::move(text), [restore, done = std::move(done)](voxlane_paste::paster::PasteResult result) {
        if (!result) {
            logger()->warn("paste: {}", result.error());
            done(tl::unexpected(failure_of(result.error())), std::nullopt);
            return;
        }
        if (restore && !result->restored) logger()->info("paste: the clipboard changed meanwhile, not restored");
        done(result->ms, std::nullopt);
    });
}

desktop::SessionKind program_session() { return desktop::detect_session(desktop::session_environment()).kind; }

ipc::SessionStatus session_status(desktop::SessionKind session, const Probe& probe,
                                  const desktop::ConsentStore& consent) {
    if (session != desktop::SessionKind::Wayland) return ipc::SessionStatus{};
    const auto found = probe();
    if (found.can_paste()) return ipc::SessionStatus{session, ipc::PasteMethod::Wlroots, true};
    if (found.can_paste_through_portal()) {
        const bool granted = consent.load && consent.load().has_value();
        return ipc::SessionStatus{session, ipc::PasteMethod::RemoteDesktop, granted};
    }
    return ipc::SessionStatus{session, ipc::PasteMethod::None, false};
}

PasteNow session_paste(desktop::SessionKind session, std::function<locale::Lang()> lang, Probe probe,
                       desktop::ConsentStore consent) {
    if (session != desktop::SessionKind::Wayland) {
        return [](std::string text, voxlane_paste::PasteOptions options, dictation::ports::PasteDone done) {
            paste_through(voxlane_paste::platform_paster_with, std::move(text), options, std::move(done));
        };
    }
    // One portal session for the program's pastes, opened at the first.
    auto keyboard = std::make_shared<desktop::RemoteDesktopKeyboard>(std::move(consent));
    return [lang = std::move(lang), probe = std::move(probe), keyboard](
               std::string text, voxlane_paste::PasteOptions options, dictation::ports::PasteDone done) {
        const auto found = probe();
        bool portal = false;
        if (found.can_paste_through_portal()) {
            auto opened = keyboard->open();
            if (!opened) logger()->warn("paste: {}", opened.error());
            portal = opened.has_value();
        }
        if (!found.can_paste() && !portal) {
            // Nothing here types (whether or not the clipboard took the text):
            // the paste is not supported here, and the take is kept.
            done = [done = std::move(done)](dictation::ports::PasteResult result, std::optional<std::string> app) {
                done(result ? result : tl::unexpected(PasteFailure::Unsupported), std::move(app));
            };
        }
        std::function<tl::expected<void, voxlane_paste::error::PasteError>()> portal_keystroke;
        if (portal) {
            portal_keystroke = [keyboard]() -> tl::expected<void, voxlane_paste::error::PasteError> {
                auto pressed = keyboard->paste_shortcut();
                if (!pressed) return tl::unexpected(voxlane_paste::error::PasteError::keystroke(pressed.error().message));
                return {};
            };
        }
        const MakePaster make = [&found, &lang, &portal_keystroke](voxlane_paste::PasteOptions chosen) {
            return voxlane_paste::wayland::paster_for(found, chosen, [lang] { tell_copied(lang()); }, portal_keystroke);
        };
        paste_through(make, std::move(text), options, std::move(done));
    };
}

}  // namespace voxlane::glue
