#pragma once

// The paste of the session the program runs on. X11: the XTEST paster. A
// Wayland session: the compositor's own protocols where it has them, else
// the desktop portal's keyboard once the user consents (asked once, the grant
// kept for later runs); otherwise the text is left on the clipboard and one
// desktop notification asks the user to press Ctrl+V, and the paste counts
// as not done.

#include "dictation/ports.hpp"
#include "ipc/session_status.hpp"
#include "locale/locale.hpp"

#include <desktop/linux/portal_remote_desktop.hpp>
#include <desktop/session.hpp>
#include <voxlane_paste/paster.hpp>
#include <voxlane_paste/wayland.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace voxlane::glue {

// The notification's text in the page's language.
std::string_view copied_notice(locale::Lang lang);

// Makes the paster of one paste.
using MakePaster = std::function<
    tl::expected<std::unique_ptr<voxlane_paste::paster::Paster>, voxlane_paste::error::PasteError>(
        voxlane_paste::PasteOptions)>;

// Pastes through a paster `make` gives, on the loop of the calling thread;
// `done` gets the time or the failure.
void paste_through(const MakePaster& make, std::string text, voxlane_paste::PasteOptions options,
                   dictation::ports::PasteDone done);

using PasteNow = std::function<void(std::string, voxlane_paste::PasteOptions, dictation::ports::PasteDone)>;
using Probe = std::function<voxlane_paste::wayland::Capabilities()>;

// What the compositor offers, and the desktop portal's keyboard where the
// compositor's own protocols are missing.
voxlane_paste::wayland::Capabilities probe_session();

// The portal's grant in `file`, private to the user. The grant lets anyone
// who holds it type into the session, so it is never logged.
desktop::ConsentStore consent_file(std::filesystem::path file);
// The program's grant, in its state folder.
desktop::ConsentStore kept_consent();

// Whether the portal's keyboard has typed a paste in this run. A portal that
// keeps no grant (xdg-desktop-portal 1.16 hands out no restore token) is
// ready all the same once it has.
struct PortalTyped {
    std::atomic<bool> yes{false};
};

// The paste of `session`. The compositor is asked what it offers as each
// paste begins (`probe`); `lang` is read when the user has to be told. On
// Wayland the paste runs on a worker thread of its own (the tools and the
// portal make it wait) and `done` is called on the main loop.
PasteNow session_paste(desktop::SessionKind session, std::function<locale::Lang()> lang,
                       Probe probe = probe_session,
                       desktop::ConsentStore consent = kept_consent(),
                       std::shared_ptr<PortalTyped> typed = nullptr);

// The session decided once, from this process's variables.
desktop::SessionKind program_session();

// The paste method of `session` and whether it can type, as session_paste
// would find it now; the portal's keyboard is ready once a grant is kept or
// it has `typed` a paste.
ipc::SessionStatus session_status(desktop::SessionKind session, const Probe& probe = probe_session,
                                  const desktop::ConsentStore& consent = kept_consent(), bool typed = false);

}  // namespace voxlane::glue
