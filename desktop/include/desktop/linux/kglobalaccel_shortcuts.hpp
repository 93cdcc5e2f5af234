#pragma once

#include "desktop/error.hpp"
#include "desktop/global_shortcuts.hpp"

#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// Global shortcuts through KDE's own shortcut service, kglobalaccel, on the
// session bus: Plasma binds them itself (on Wayland inside KWin) and lists
// them in its shortcut settings under the program's name. Each combination
// is one action of the program's component, named by the combination text.
// Keys the user gives an action there stay, also at the next start; a new
// action (or one stored without keys) gets the combination.
//
// Main thread only. Nothing waits for the service: a registration is sent
// and answered later on the main loop; until the service has confirmed a
// combination, trigger_description() has none for it. A combination that
// another program holds is dropped when the answer says so, with an error
// "… is already registered by another program" to on_answered and refusal().
class KGlobalAccelShortcuts final : public GlobalShortcuts {
public:
    struct Options {
        // The component's id (the program's application id) and the name
        // the desktop's settings show for it.
        std::string component = "com.velkorin.voxlane";
        std::string component_name = "voxlane";
        // The text the desktop's settings show for one shortcut.
        std::function<std::string(const std::string& combination)> describe;
    };

    // Fails only without a session bus; a service that is not up yet is
    // started by the bus with the first registration.
    static tl::expected<std::unique_ptr<KGlobalAccelShortcuts>, Error> connect(Options options);

    ~KGlobalAccelShortcuts() override;

    // The desktop holds the binding, as with its shortcuts portal.
    Origin origin() const override { return Origin::Portal; }

    // Fails at once for what is known here: not readable as keys, or
    // registered twice. Otherwise the service's answer comes later.
    tl::expected<void, Error> register_shortcut(const std::string& combination, Handler handler) override;
    tl::expected<void, Error> unregister_shortcut(const std::string& combination) override;

    // The keys the service confirmed for a combination, in KDE's words
    // ("Ctrl+Alt+Space"); none before the answer, after a refusal, or when
    // the user cleared it in the desktop's settings.
    std::optional<std::string> trigger_description(const std::string& combination) const;
    // Why the service refused a registered combination, until it is
    // registered or unregistered again.
    std::optional<Error> refusal(const std::string& combination) const;
    // Called on the main thread when a trigger changed: confirmed, refused,
    // or changed by the user in the desktop's settings.
    void on_triggers_changed(std::function<void()> changed);
    // Called on the main thread with the service's answer to each registration.
    void on_answered(std::function<void(const tl::expected<void, Error>&)> answered);
    // No registration waits for the service's answer.
    bool settled() const;

    class Session;

private:
    explicit KGlobalAccelShortcuts(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};

// The combination as the Qt key code kglobalaccel takes: the Qt modifier
// bits or'ed with the key's Qt code, or why it cannot be read.
tl::expected<int, Error> qt_key_code(const std::string& combination);

// A Qt key code in KDE's words ("Ctrl+Alt+Space"); none for a key this
// program cannot name.
std::optional<std::string> qt_key_text(int code);

// Whether the session bus has kglobalaccel running or can start it. Asks
// the bus alone, which answers at once.
bool kglobalaccel_available();

}  // namespace desktop
