#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace desktop {

// System-wide shortcuts, given as combination texts such as "Alt+Space".
// Handlers run on the main thread: released is false for the press and true
// for the release; a held key gives one press and one release.
// A combination another client holds fails with a text containing
// "already registered".
class GlobalShortcuts {
public:
    using Handler = std::function<void(bool released)>;
    // Where presses come from: a grab of the keyboard itself, the desktop's
    // shortcuts portal, or nowhere (every registration is refused).
    enum class Origin { Keyboard, Portal, None };
    virtual ~GlobalShortcuts() = default;

    virtual Origin origin() const { return Origin::None; }

    virtual tl::expected<void, Error> register_shortcut(const std::string& combination, Handler handler) = 0;
    virtual tl::expected<void, Error> unregister_shortcut(const std::string& combination) = 0;

    // How long ago the key event a handler is called for happened; asked
    // from inside the handler. A source that reads its events late (its
    // main loop was busy, or the program was stopped) knows it from the event.
    virtual std::chrono::milliseconds event_age() const { return std::chrono::milliseconds(0); }
    // Calls `then` on the main thread once no registered combination is
    // held down: keys sent to a window meanwhile would go to the shortcut's
    // grab, or arrive with its modifiers. At once where nothing is held, or
    // where the desktop holds the keys.
    virtual void when_released(std::function<void()> then) { then(); }

    // Key names in combinations name physical keys by their place on a US
    // keyboard. This is what the current layout prints on the key of a name
    // ("Y" for "Z" on a German layout); the name itself where there is no
    // other label.
    virtual std::string key_label(const std::string& key_name) { return key_name; }
    // Called on the main thread after the keyboard layout changed, when the
    // labels may differ.
    virtual void set_layout_handler(std::function<void()> handler) { static_cast<void>(handler); }
};

}  // namespace desktop
