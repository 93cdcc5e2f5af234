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

    // Opens a shortcut session with the portal on the session bus. Fails
    // when the desktop has no GlobalShortcuts portal. A portal the bus is
    // still starting is waited for: registrations fail until it is up, then
    // on_ready is called. Main thread: handlers then run there.
    static tl::expected<std::unique_ptr<PortalGlobalShortcuts>, Error> connect(Options options);

    ~PortalGlobalShortcuts() override;

    Origin origin() const override { return Origin::Portal; }

    // Each change binds the whole set again, as the portal expects.
    tl::expected<void, Error> register_shortcut(const std::string& combination, Handler handler) override;
    tl::expected<void, Error> unregister_shortcut(const std::string& combination) override;

    // The trigger the desktop reports for a registered combination, in its
    // own words (for example "Ctrl+Alt+D"); none when it reported none.
    std::optional<std::string> trigger_description(const std::string& combination) const;
    // Called on the main thread when the user changed a trigger in the desktop.
    void on_triggers_changed(std::function<void()> changed);
    // Whether the session is open: the portal is up.
    bool ready() const;
    // Called on the main thread when a portal that was starting is up: the
    // shortcuts can be registered now.
    void on_ready(std::function<void()> ready);

    class Session;

private:
    explicit PortalGlobalShortcuts(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};

// The combination in the portal's trigger notation ("CTRL+ALT+d"), or why it
// cannot be read.
tl::expected<std::string, Error> portal_trigger(const std::string& combination);

}  // namespace desktop
