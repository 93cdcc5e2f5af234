#pragma once

// Where shortcuts are registered: the desktop shell, or a fake in tests.

#include "shortcut/error.hpp"

#include <tl/expected.hpp>

#include <string>

namespace voxlane::shortcut::source {

class ShortcutSource {
public:
    virtual ~ShortcutSource() = default;
    virtual tl::expected<void, error::ShortcutError> register_shortcut(error::Role role, const std::string& text) = 0;
    virtual void unregister_shortcut(const std::string& text) = 0;
};

}  // namespace voxlane::shortcut::source
