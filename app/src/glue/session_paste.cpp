/*
 * Pastes text in the way the running session allows, and reports what that way is. Outside
 * Wayland, session_paste runs paste_through directly on the calling thread. On Wayland, it posts
 * each paste to one worker, where paste_on_wayland probes the session, opens the portal's keyboard
 * if needed and then calls paste_through; the result is posted back to the main loop. The portal's
 * grant is kept in a private file between runs, and session_status derives its answer from the
 * same probe and that grant without opening the portal.
 */
#include "glue/session_paste.hpp"

#include "glue/paste_worker.hpp"
#include "logging/log.hpp"

#include <desktop/linux/notifications.hpp>
#include <desktop/linux/xdg_folders.hpp>
#include <voxlane_base/private_files.hpp>
#include <voxlane_paste/platform.hpp>

#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace voxlane::glue {

namespace {

auto logger() { return logging::module_logger("voxlane::runtime::glue"); }

using voxlane_core::dictation::PasteFailure;

// Only the two kinds the dictation tells apart keep their meaning; any other becomes a plain
// failure, and the details are left to the log.
PasteFailure failure_of(const voxlane_paste::error::PasteError& error) {
    using Kind = voxlane_paste::error::PasteError::Kind;
    switch (error.kind()) {
        case Kind::NoAccessibility: return PasteFailure::NoAccess;
        case Kind::Unsupported: return PasteFailure::Unsupported;
        default: return PasteFailure::Failed;
    }
}

void tell_copied(locale::Lang lang) {
    logger()->info("paste: the text waits on the clipboard; the user is asked to paste it");
    desktop::send_notification({"voxlane", std::string(copied_notice(lang)), "", "com.velkorin.voxlane"},
                               [](tl::expected<std::uint32_t, desktop::Error> shown) {
                                   if (!shown) logger()->warn("paste: {}", shown.error());
                               });
}

// A grant lets whoever holds it type into the session: only a regular file
// of ours that nobody else may read or write is taken. Any other is refused
// and removed, so the next grant replaces it.
std::optional<std::string> read_grant(const std::filesystem::path& file) {
    // With O_NOFOLLOW a link fails with ELOOP instead of being opened, and O_NONBLOCK keeps a
    // named pipe at this path from blocking the open. The checks below use the descriptor, so they
    // hold for the very file that is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) {
            logger()->warn("paste: the desktop's grant is a link, not taken; it is removed");
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
        // A missing file also ends here, without a warning: it just means no grant has been kept
        // yet.
        return std::nullopt;
    }
    struct stat st {};
    // The mask drops the file type and the owner's read and write bits, and whatever is left must
    // be zero. Mode 0600 leaves 0 and is taken; 0640 leaves 0040 and is refused, as is 0700, which
    // leaves 0100.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & static_cast<mode_t>(~S_IFMT & ~(S_IRUSR | S_IWUSR))) == 0;
    if (!ours) {
        ::close(fd);
        logger()->warn("paste: the desktop's grant is not the user's alone (owner or mode), not taken; it is removed");
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return std::nullopt;
    }
    std::string grant;
    // A grant is a short token; anything longer is not one of ours.
    constexpr std::size_t kMost = 4096;
    // One byte more than the limit, so a longer file shows itself: 4097 bytes without a trailing
    // newline or space are refused below, while 4096 bytes and a newline pass once trimmed.
    grant.resize(kMost + 1);
    std::size_t got = 0;
    while (got < grant.size()) {
        const ssize_t n = ::read(fd, grant.data() + got, grant.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    grant.resize(got);
    while (!grant.empty() && (grant.back() == '\n' || grant.back() == ' ')) grant.pop_back();
    if (grant.empty() || grant.size() > kMost) return std::nullopt;
    return grant;
}

// Failures are only logged, as the caller gets no result; a grant that is not kept does not stop
// the paste under way.
void write_grant(const std::filesystem::path& file, const std::string& grant) {
    if (auto folder = voxlane_base::private_files::ensure_folder(file.parent_path()); !folder) {
        logger()->warn("paste: the desktop's grant is not kept: {}", folder.error());
        return;
    }
    // Written beside and renamed over, so a crash leaves the old grant whole;
    // made afresh, so no file someone left there is written into.
    std::filesystem::path fresh = file;
    // The new file stays in the same folder, because a rename replaces its target in one step only
    // within one filesystem.
    fresh += ".new";
    std::error_code ec;
    std::filesystem::remove(fresh, ec);
    // O_EXCL fails if something reappeared at this name after the removal. The mode is owner read
    // and write, which is what read_grant accepts.
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        logger()->warn("paste: the desktop's grant is not kept: {}", std::error_code(errno, std::generic_category()).message());
        return;
    }
    std::size_t put = 0;
    while (put < grant.size()) {
        const ssize_t n = ::write(fd, grant.data() + put, grant.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    // The data is synced before the rename, so the final name is not given to contents that have
    // yet to reach the disk.
    const bool whole = put == grant.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (whole) std::filesystem::rename(fresh, file, ec);
    if (!whole || ec) {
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

// `done` is called at once if no paster can be made, otherwise from the paster's callback, which
// may come after this function has returned. The application name is left empty on each path, as
// nothing here knows it.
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
        // The paste itself succeeded, so a clipboard that was not restored is only logged and
        // `done` still gets the time.
        if (restore && !result->restored) {
            switch (result->why_not) {
                case voxlane_paste::NotRestored::ChangedMeanwhile:
                    logger()->info("paste: the clipboard changed meanwhile, not restored");
                    break;
                case voxlane_paste::NotRestored::NotKept:
                    logger()->info("paste: the clipboard could not be kept; the text stays on it");
                    break;
                case voxlane_paste::NotRestored::NeverTaken: break;
            }
        }
        done(result->ms, std::nullopt);
    });
}

namespace {

// One Wayland paste, on the paste worker.
void paste_on_wayland(const std::shared_ptr<desktop::RemoteDesktopKeyboard>& keyboard,
                      std::shared_ptr<PortalTyped> typed, const std::function<locale::Lang()>& lang,
                      const Probe& probe, std::string text, voxlane_paste::PasteOptions options,
                      dictation::ports::PasteDone done) {
    // Probed again for each paste, so the choice below rests on what the session offers now.
    const auto found = probe();
    bool portal = false;
    if (found.can_paste_through_portal()) {
        auto opened = keyboard->open();
        // The program is ending: the text is not left behind on the clipboard.
        if (keyboard->stopped()) return done(tl::unexpected(PasteFailure::Failed), std::nullopt);
        // A refused or failed portal does not end the paste: `portal` stays false, and the text
        // still goes through a paster, with the outcome changed below.
        if (!opened) logger()->warn("paste: {}", opened.error());
        portal = opened.has_value();
    }
    if (!found.can_paste() && !portal) {
        // Nothing here types (whether or not the clipboard took the text):
        // the paste is not supported here, and the take is kept.
        done = [done = std::move(done)](dictation::ports::PasteResult result, std::optional<std::string> app) {
            // A success turns into Unsupported, since at best the text reached the clipboard; a
            // failure keeps its own reason.
            done(result ? result : tl::unexpected(PasteFailure::Unsupported), std::move(app));
        };
    }
    std::function<tl::expected<void, voxlane_paste::error::PasteError>()> portal_keystroke;
    if (portal) {
        // The status shows the keyboard ready once a paste went through it.
        done = [done = std::move(done), typed](dictation::ports::PasteResult result, std::optional<std::string> app) {
            // Set before the result is handed on, so a status asked for in response already counts
            // the portal as ready. It is atomic because the status may read it on another thread.
            if (result) typed->yes = true;
            done(std::move(result), std::move(app));
        };
        portal_keystroke = [keyboard]() -> tl::expected<void, voxlane_paste::error::PasteError> {
            auto pressed = keyboard->paste_shortcut();
            if (!pressed) return tl::unexpected(voxlane_paste::error::PasteError::keystroke(pressed.error().message));
            return {};
        };
    }
    // Capturing locals by reference works because paste_through calls `make` before it returns.
    // The notice callback copies `lang` instead, as the paster may keep it longer.
    const MakePaster make = [&found, &lang, &portal_keystroke](voxlane_paste::PasteOptions chosen) {
        return voxlane_paste::wayland::paster_for(found, chosen, [lang] { tell_copied(lang()); }, portal_keystroke);
    };
    paste_through(make, std::move(text), options, std::move(done));
}

}  // namespace

desktop::SessionKind program_session() { return desktop::detect_session(desktop::session_environment()).kind; }

ipc::SessionStatus session_status(desktop::SessionKind session, const Probe& probe,
                                  const desktop::ConsentStore& consent, bool typed) {
    if (session != desktop::SessionKind::Wayland) return ipc::SessionStatus{};
    const auto found = probe();
    if (found.can_paste()) return ipc::SessionStatus{session, ipc::PasteMethod::Wlroots, true};
    if (found.can_paste_through_portal()) {
        // An earlier paste in this run is enough, and the grant is then not read. Otherwise a
        // readable grant decides; with consent_file's store, this check also removes a grant file
        // that read_grant refuses.
        const bool granted = typed || (consent.load && consent.load().has_value());
        return ipc::SessionStatus{session, ipc::PasteMethod::RemoteDesktop, granted};
    }
    // The compositor's own protocols come first, then the portal: a session that offers both
    // reports Wlroots, and one that offers neither reports None, not ready.
    return ipc::SessionStatus{session, ipc::PasteMethod::None, false};
}

PasteNow session_paste(desktop::SessionKind session, std::function<locale::Lang()> lang, Probe probe,
                       desktop::ConsentStore consent, std::shared_ptr<PortalTyped> typed) {
    if (session != desktop::SessionKind::Wayland) {
        return [](std::string text, voxlane_paste::PasteOptions options, dictation::ports::PasteDone done) {
            paste_through(voxlane_paste::platform_paster_with, std::move(text), options, std::move(done));
        };
    }
    // One portal session for the program's pastes, opened at the first. The
    // Wayland paste waits on tools and on the desktop (the consent may take
    // the user minutes), so it runs on a worker and hands its result back to
    // the main loop.
    struct Wayland {
        std::shared_ptr<desktop::RemoteDesktopKeyboard> keyboard;
        PasteWorker worker;  // last: joined while the keyboard is still there
        explicit Wayland(desktop::ConsentStore consent)
            : keyboard(std::make_shared<desktop::RemoteDesktopKeyboard>(std::move(consent))) {}
        // Stopping comes before the members go: the worker is destroyed first and joins its
        // thread, which could otherwise wait on a consent the user has not answered.
        ~Wayland() { keyboard->stop(); }
        Wayland(const Wayland&) = delete;
        Wayland& operator=(const Wayland&) = delete;
    };
    // Shared because a std::function can be copied: the copies use one keyboard and one worker,
    // which end with the last copy.
    auto wayland = std::make_shared<Wayland>(std::move(consent));
    if (!typed) typed = std::make_shared<PortalTyped>();
    return [lang = std::move(lang), probe = std::move(probe), wayland, typed](
               std::string text, voxlane_paste::PasteOptions options, dictation::ports::PasteDone done) {
        // Wraps `done` so that it runs on the main loop, whichever path of the worker's paste
        // calls it.
        auto back = [done = std::move(done)](dictation::ports::PasteResult result, std::optional<std::string> app) {
            post_to_main([done, result = std::move(result), app = std::move(app)] { done(result, app); });
        };
        // The job holds the keyboard but not `wayland`. If it held the last reference to that, the
        // worker would be destroyed on its own thread and try to join itself.
        wayland->worker.post([lang, probe, keyboard = wayland->keyboard, typed, text = std::move(text), options,
                              done = std::move(back)]() mutable {
            // Moving the captures out needs the mutable lambda and is fine because the worker runs
            // a job once.
            paste_on_wayland(keyboard, typed, lang, probe, std::move(text), options, std::move(done));
        });
    };
}

}  // namespace voxlane::glue
