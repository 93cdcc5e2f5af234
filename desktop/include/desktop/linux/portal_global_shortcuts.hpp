#pragma once

#include "desktop/error.hpp"
#include "desktop/global_shortcuts.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace desktop {

// Global shortcuts through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts), the way a Wayland session offers
// them: the program asks for a combination, the desktop binds it (and may
// let the user pick another trigger) and reports presses and releases.
class PortalGlobalShortcuts final : public GlobalShortcuts {
public:
    struct Options {
        // The text the desktop shows for a shortcut in its settings.
        std::function<std::string(const std::string& combination)> describe;
        // How long one portal request may take: the desktop may ask the user.
        std::chrono::milliseconds answer_limit{std::chrono::seconds(120)};
    };

    // Opens a shortcut session with the portal on the session bus; fails
    // only without a session bus. Nothing waits for the bus or the portal:
    // the session opens once they answered (a portal the bus is still
    // starting is waited for), registrations fail until then, then on_ready
    // is called. A desktop without a GlobalShortcuts portal is found out the
    // same way: on_ready is called, origin() is None from then on, and
    // registrations fail with the reason. Main thread: handlers and answers
    // come there.
    static tl::expected<std::unique_ptr<PortalGlobalShortcuts>, Error> connect(Options options);

    ~PortalGlobalShortcuts() override;

    // The portal, or None once it is known that the desktop has none.
    Origin origin() const override { return gave_up() ? Origin::None : Origin::Portal; }

    // Each change asks the desktop to bind the whole set again, as the
    // portal expects; it may ask the user first. They fail at once only for
    // what is known here (not parsed, registered twice, not registered);
    // the desktop's answer comes later to on_answered, and a combination it
    // refused or left out is dropped.
    tl::expected<void, Error> register_shortcut(const std::string& combination, Handler handler) override;
    tl::expected<void, Error> unregister_shortcut(const std::string& combination) override;

    // The trigger the desktop reports for a registered combination, in its
    // own words (for example "Ctrl+Alt+D"); none when it reported none.
    std::optional<std::string> trigger_description(const std::string& combination) const;
    // Called on the main thread when the user changed a trigger in the desktop.
    void on_triggers_changed(std::function<void()> changed);
    // Whether the session is open: the portal is up.
    bool ready() const;
    // Called on the main thread when the portal is up, or known to be of no
    // use: the shortcuts can be registered now, or their failure is final.
    void on_ready(std::function<void()> ready);
    // Called on the main thread with the desktop's answer to each change,
    // after which the triggers are as it answered (on_triggers_changed is
    // called too).
    void on_answered(std::function<void(const tl::expected<void, Error>&)> answered);
    // The session is open and no change waits for the desktop's answer.
    bool settled() const;

    class Session;

private:
    explicit PortalGlobalShortcuts(std::unique_ptr<Session> session);
    bool gave_up() const;
    std::unique_ptr<Session> session_;
};

// The combination in the portal's trigger notation ("CTRL+ALT+d"), or why it
// cannot be read.
tl::expected<std::string, Error> portal_trigger(const std::string& combination);

}  // namespace desktop
