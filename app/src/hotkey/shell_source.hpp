#pragma once

// Shortcuts registered with the desktop shell; their presses and releases go
// to the dictation worker.

#include "hotkey/source.hpp"
#include "hotkey/worker.hpp"

#include <desktop/app.hpp>

namespace voxlane::hotkey::shell_source {

class ShellSource final : public source::ShortcutSource {
public:
    ShellSource(desktop::App& app, worker::Feed feed) : app_(app), feed_(std::move(feed)) {}

    tl::expected<void, error::ShortcutError> register_shortcut(error::Role role, const std::string& text) override;
    void unregister_shortcut(const std::string& text) override;

private:
    desktop::App& app_;
    worker::Feed feed_;
};

}  // namespace voxlane::hotkey::shell_source
