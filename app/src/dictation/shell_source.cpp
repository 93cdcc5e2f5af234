/*
 * Binds key combinations through the desktop's global shortcuts and turns each press or release
 * into a timed message on the worker's feed. Registration failures are sorted into two kinds of
 * error.
 */
#include "dictation/shell_source.hpp"

#include "logging/log.hpp"

#include <algorithm>
#include <cctype>

namespace voxlane::dictation::shell_source {

namespace {

auto logger() { return logging::module_logger("voxlane::hotkey::shell_source"); }

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

tl::expected<void, shortcut::error::ShortcutError> ShellSource::register_shortcut(shortcut::error::Role role, const std::string& text) {
    auto& shortcuts = app_.global_shortcuts();
    // The handler lives inside the shortcuts, which it asks when the key event happened.
    auto done = shortcuts.register_shortcut(text, [feed = feed_, role, &shortcuts](bool released) {
        // The feed subtracts this age from its own clock, so the message carries the time the key
        // moved and not the time it was read.
        feed.shortcut(role, released, shortcuts.event_age());
    });
    if (done) {
        logger()->info("hotkey: {} registered", shortcut::error::log_text(role));
        return {};
    }
    const std::string message = done.error().message;
    const std::string folded = lower(message);
    // The cause can be told only from the message text, compared in lower case. Any other wording
    // becomes Refused, which carries the original message along.
    if (folded.find("already registered") != std::string::npos ||
        folded.find("registereventhotkey failed") != std::string::npos) {
        return tl::unexpected(shortcut::error::ShortcutError{shortcut::error::InUse{text}});
    }
    return tl::unexpected(shortcut::error::ShortcutError{shortcut::error::Refused{text, message}});
}

void ShellSource::unregister_shortcut(const std::string& text) {
    if (auto done = app_.global_shortcuts().unregister_shortcut(text); !done) {
        logger()->warn("hotkey: cannot unregister {}: {}", text, done.error());
    }
}

}  // namespace voxlane::dictation::shell_source
