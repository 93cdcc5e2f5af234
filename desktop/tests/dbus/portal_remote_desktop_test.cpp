// The RemoteDesktop portal's keyboard against a small portal of the test's
// own on a private bus: Debian 12's desktops need a real session and a person
// to answer the consent dialog.

#include "desktop/linux/portal_remote_desktop.hpp"
#include "private_bus.hpp"
#include "remote_desktop_portal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktop {
namespace {

using Portal = testing::FakeRemoteDesktopPortal;
using Key = Portal::Key;

// The modifiers a shortcut may still hold (Control, Alt, Super) are let go
// first; then Shift+Insert.
const std::vector<Key> kShiftInsert{{0xffe3, 0}, {0xffe4, 0}, {0xffe9, 0}, {0xffea, 0}, {0xffeb, 0}, {0xffec, 0},
                                   {0xffe1, 1}, {0xff63, 1}, {0xff63, 0}, {0xffe1, 0}};

// The program's kept grant, in memory.
struct Kept {
    std::optional<std::string> grant;
    ConsentStore store() {
        return {[this] { return grant; }, [this](const std::string& newer) { grant = newer; }};
    }
};

class RemoteDesktop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus_.up()) << "no private D-Bus (dbus-daemon missing?)"; }

    void start_portal() {
        portal_ = std::make_unique<Portal>(bus_.service());
        ASSERT_TRUE(bus_.own_name("org.freedesktop.portal.Desktop"));
    }

    testing::PrivateBus bus_;
    std::unique_ptr<Portal> portal_;
};

TEST_F(RemoteDesktop, OnlyAPortalWithAKeyboardDeviceIsOffered) {
    EXPECT_FALSE(remote_desktop_keyboard_offered()) << "no portal on the bus";
    struct Case {
        unsigned types;
        bool offered;
    };
    start_portal();
    for (const Case c : {Case{1, true}, Case{3, true}, Case{2, false}, Case{0, false}}) {
        SCOPED_TRACE(c.types);
        portal_->offer(c.types);
        EXPECT_EQ(remote_desktop_keyboard_offered(), c.offered);
    }
}

TEST_F(RemoteDesktop, AskedOnceTheKeyboardTypesShiftInsertAndTheGrantIsKeptForTheNextSession) {
    start_portal();
    Kept kept;
    {
        RemoteDesktopKeyboard keyboard(kept.store());
        ASSERT_TRUE(keyboard.paste_shortcut());
        ASSERT_TRUE(keyboard.paste_shortcut());
    }
    // One session for both pastes, the keyboard alone, kept until revoked.
    EXPECT_EQ(portal_->selected(), (std::vector<Portal::Selected>{{1, 2, std::nullopt}}));
    std::vector<Key> twice = kShiftInsert;
    twice.insert(twice.end(), kShiftInsert.begin(), kShiftInsert.end());
    EXPECT_EQ(portal_->keys(), twice);
    EXPECT_EQ(portal_->consents_asked(), 1);
    EXPECT_EQ(kept.grant, std::optional<std::string>("grant-1"));

    // The program's next run brings the grant and nobody is asked.
    RemoteDesktopKeyboard next(kept.store());
    ASSERT_TRUE(next.paste_shortcut());
    EXPECT_EQ(portal_->selected().back(), (Portal::Selected{1, 2, "grant-1"}));
    EXPECT_EQ(portal_->consents_asked(), 1);
    // Each grant restores once: the newer one replaces it.
    EXPECT_EQ(kept.grant, std::optional<std::string>("grant-2"));
}

TEST_F(RemoteDesktop, ASessionTheDesktopEndedIsOpenedAgainWithTheKeptGrant) {
    start_portal();
    Kept kept;
    RemoteDesktopKeyboard keyboard(kept.store());
    ASSERT_TRUE(keyboard.paste_shortcut());
    portal_->close_sessions();
    ASSERT_TRUE(keyboard.paste_shortcut());
    EXPECT_EQ(portal_->consents_asked(), 1);
    EXPECT_EQ(portal_->keys().size(), 2 * kShiftInsert.size());
}

TEST_F(RemoteDesktop, AUserWhoDeclinesIsNotAskedAgainAndNothingIsKept) {
    start_portal();
    portal_->answer_with(1);
    Kept kept;
    RemoteDesktopKeyboard keyboard(kept.store());
    const auto first = keyboard.open();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "the desktop's keyboard: the user declined");
    EXPECT_FALSE(keyboard.paste_shortcut());
    EXPECT_EQ(portal_->consents_asked(), 1);
    EXPECT_TRUE(portal_->keys().empty());
    EXPECT_EQ(kept.grant, std::nullopt);
}

TEST_F(RemoteDesktop, WithoutAPortalNothingIsAskedAndTheKeystrokeFails) {
    Kept kept;
    RemoteDesktopKeyboard keyboard(kept.store());
    EXPECT_FALSE(keyboard.paste_shortcut());
    EXPECT_EQ(kept.grant, std::nullopt);
}

}  // namespace
}  // namespace desktop
