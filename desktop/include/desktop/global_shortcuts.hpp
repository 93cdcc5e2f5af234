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
    virtual ~GlobalShortcuts() = default;

    virtual tl::expected<void, Error> register_shortcut(const std::string& combination, Handler handler) = 0;
    virtual tl::expected<void, Error> unregister_shortcut(const std::string& combination) = 0;
};

}  // namespace desktop
