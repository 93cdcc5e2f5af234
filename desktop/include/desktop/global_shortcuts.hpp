#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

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
