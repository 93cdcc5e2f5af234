// What the status says about the session and its paste: on Wayland the
// accessibility check is the paste method's, never an X11 check.
#include "glue/session_paste.hpp"
#include "status/hub.hpp"

#include <desktop/testing/fake_app.hpp>
#include <voxlane_permissions/testing/fakes.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlane {
namespace {

using nlohmann::json;
using voxlane_paste::wayland::Capabilities;

// Builds a status hub for each session, takes a snapshot through the app and compares the JSON.
// The Wayland rows show the rule: accessibility is "granted" when the paste method is ready and
// "denied" when it is not, while X11 says "notNeeded".
TEST(SessionStatus, ThePayloadPerSession) {
    struct Case {
        const char* name;
        // An empty value and a default SessionStatus must give the same payload, as the first two
        // rows show: X11, ready.
        std::optional<ipc::SessionStatus> session;  // none: no hook
        const char* session_text;
        const char* paste;
        const char* accessibility;
    };
    const Case cases[] = {
        {"no hook", std::nullopt, "x11", R"({"method":"x11","ready":true})", "notNeeded"},
        {"x11", ipc::SessionStatus{}, "x11", R"({"method":"x11","ready":true})", "notNeeded"},
        {"wlroots", ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::Wlroots, true}, "wayland",
         R"({"method":"wlroots","ready":true})", "granted"},
        {"portal without consent",
         ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::RemoteDesktop, false}, "wayland",
         R"({"method":"remoteDesktop","ready":false})", "denied"},
        {"nothing types", ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::None, false}, "wayland",
         R"({"method":"none","ready":false})", "denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::testing::FakeApp app;
        status::Hooks hooks;
        // The hook stays unset when the case has no session, which tests the hub's own default.
        // The status is copied into the lambda, so the hook does not depend on the case table.
        if (c.session) hooks.session = [s = *c.session](desktop::App&) { return s; };
        app.manage(std::make_shared<status::StatusHub>(std::make_unique<voxlane_permissions::testing::FakePermissions>(),
                                                       status::model::Live{}, std::move(hooks)));
        const json s = json::parse(status::to_json(*status::snapshot(app)).dump());
        EXPECT_EQ(s["session"], c.session_text);
        // Both sides are parsed before the comparison, so key order and spacing in the expected
        // text do not matter.
        EXPECT_EQ(s["paste"], json::parse(c.paste));
        EXPECT_EQ(s["checks"]["accessibility"], c.accessibility);
    }
}

// Checks how the session kind, the compositor's capabilities and the kept grant together decide
// the paste method and whether it is ready, and how often the compositor is asked.
TEST(SessionStatus, TheMethodIsWhatTheCompositorOffers) {
    Capabilities all{true, true, true, true, true};
    Capabilities no_keyboard = all;
    no_keyboard.virtual_keyboard = false;
    Capabilities no_wtype = all;
    no_wtype.keyboard_tool = false;
    // Taken from no_keyboard with portal_keyboard switched on, which turns the expected method
    // from None into RemoteDesktop. The next set takes the clipboard tool and data control away
    // again, and the method falls back to None even with a grant.
    Capabilities portal = no_keyboard;
    portal.portal_keyboard = true;
    Capabilities portal_no_clipboard = portal;
    portal_no_clipboard.clipboard_tool = false;
    portal_no_clipboard.data_control = false;
    struct Case {
        const char* name;
        desktop::SessionKind session;
        Capabilities found;
        ipc::SessionStatus want;
        // How many times the probe may run: once on Wayland, and not at all on X11.
        int probes;
        // The default lets rows without a grant leave the field out.
        std::optional<std::string> grant = std::nullopt;  // the kept grant
    };
    const Case cases[] = {
        {"x11 asks no compositor", desktop::SessionKind::X11, all, ipc::SessionStatus{}, 0},
        {"sway", desktop::SessionKind::Wayland, all,
         ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::Wlroots, true}, 1},
        {"GNOME or KDE", desktop::SessionKind::Wayland, no_keyboard,
         ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::None, false}, 1},
        {"wtype not installed", desktop::SessionKind::Wayland, no_wtype,
         ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::None, false}, 1},
        {"GNOME's portal before the user consents", desktop::SessionKind::Wayland, portal,
         ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::RemoteDesktop, false}, 1},
        {"GNOME's portal with the grant kept", desktop::SessionKind::Wayland, portal,
         ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::RemoteDesktop, true}, 1, "grant"},
        {"a portal but no clipboard to paste from", desktop::SessionKind::Wayland, portal_no_clipboard,
         ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::None, false}, 1, "grant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int probes = 0;
        // Only the loading half of the store is filled in, since working out the status reads the
        // grant and has none to keep.
        const desktop::ConsentStore kept{[&c] { return c.grant; }, {}};
        EXPECT_EQ(glue::session_status(c.session, [&] { ++probes; return c.found; }, kept), c.want);
        EXPECT_EQ(probes, c.probes);
    }
}

// The grant lets whoever holds it type into the session: only a file of the
// user's alone is taken; any other is refused and removed for the next grant.
TEST(SessionStatus, TheKeptGrantIsTakenOnlyFromAFileOfTheUsersAlone) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "voxlane-grant-file";
    // Clears what an aborted run may have left, such as the link target, before the directory is
    // made anew.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "remote-desktop-grant";
    // One store serves all the cases. It is made from the path alone, before the file exists, and
    // has to look at the file afresh on each load.
    const auto store = glue::consent_file(file);
    struct Case {
        const char* name;
        std::function<void()> make;
        bool taken;
    };
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // mode is set. Setting the mode outright makes the result independent of the umask. The file
    // ends in a newline that load() must not return.
    const auto write = [&file](fs::perms mode) {
        std::ofstream(file) << "grant-1\n";
        fs::permissions(file, mode);
    };
    const Case cases[] = {
        {"0600", [&] { write(fs::perms::owner_read | fs::perms::owner_write); }, true},
        {"0400", [&] { write(fs::perms::owner_read); }, true},
        {"0644", [&] { write(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read); }, false},
        {"0620", [&] { write(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write); }, false},
        {"a link to a private file",
         [&] {
             // The target is private and belongs to the user, so the link itself is the one reason
             // left for the refusal.
             std::ofstream(dir / "elsewhere") << "grant-1";
             fs::permissions(dir / "elsewhere", fs::perms::owner_read | fs::perms::owner_write);
             fs::create_symlink(dir / "elsewhere", file);
         },
         false},
        {"another user's",
         [&] {
             // As root the file goes to user 65534 and must be refused. Otherwise chown names the
             // present owner, nothing changes, and the file is expected to be taken. The group
             // argument of -1 leaves the group as it is. If chown fails, the file is removed and
             // the case expects no grant.
             write(fs::perms::owner_read | fs::perms::owner_write);
             // Only root can give a file away: elsewhere this case says nothing.
             if (::chown(file.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), static_cast<gid_t>(-1)) != 0) {
                 fs::remove(file);
             }
         },
         ::geteuid() != 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the grant kept by the previous round. On a link this takes the link and not its
        // target, and a missing file is no error.
        fs::remove(file);
        c.make();
        // Looked up before load(), which may remove the file. symlink_status does not follow a
        // link, so the link itself is counted.
        const bool there = fs::exists(fs::symlink_status(file));
        EXPECT_EQ(store.load(), c.taken && there ? std::optional<std::string>("grant-1") : std::nullopt);
        // A refused file must be gone after the load, and an accepted one must still be there.
        EXPECT_EQ(fs::exists(fs::symlink_status(file)), c.taken && there);
        // A new grant takes the place of a refused file, for the user alone.
        store.keep("grant-2");
        EXPECT_EQ(store.load(), std::optional<std::string>("grant-2"));
        // The mode is compared exactly, so a bit too many for the group or others fails as well as
        // a missing owner bit.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // The link went, what it pointed at stayed as it was.
    std::string target;
    // Had keep() written through the link, this would read "grant-2".
    std::getline(std::ifstream(dir / "elsewhere"), target);
    EXPECT_EQ(target, "grant-1");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace voxlane
