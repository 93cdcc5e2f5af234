#pragma once

// Shortcuts registered with the desktop shell; their presses and releases go
// to the dictation worker.

#include "shortcut/source.hpp"
#include "dictation/worker.hpp"

#include <desktop/app.hpp>

namespace voxlane::dictation::shell_source {

class ShellSource final : public shortcut::source::ShortcutSource {
public:
    ShellSource(desktop::App& app, worker::Feed feed) : app_(app), feed_(std::move(feed)) {}

    tl::expected<void, shortcut::error::ShortcutError> register_shortcut(shortcut::error::Role role, const std::string& text) override;
    void unregister_shortcut(const std::string& text) override;

private:
    desktop::App& app_;
    worker::Feed feed_;
};

}  // namespace voxlane::dictation::shell_source
