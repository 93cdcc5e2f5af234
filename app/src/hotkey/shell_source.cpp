#include "hotkey/shell_source.hpp"

#include "runtime/log.hpp"

#include <algorithm>
#include <cctype>

namespace voxlane::hotkey::shell_source {

namespace {

auto logger() { return runtime::log::module_logger("voxlane::hotkey::shell_source"); }

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

tl::expected<void, error::ShortcutError> ShellSource::register_shortcut(error::Role role, const std::string& text) {
    auto done = app_.global_shortcuts().register_shortcut(
        text, [feed = feed_, role](bool released) { feed.shortcut(role, released); });
    if (done) {
        logger()->info("hotkey: {} registered", error::log_text(role));
        return {};
    }
    const std::string message = done.error().message;
    const std::string folded = lower(message);
    if (folded.find("already registered") != std::string::npos ||
        folded.find("registereventhotkey failed") != std::string::npos) {
        return tl::unexpected(error::ShortcutError{error::InUse{text}});
    }
    return tl::unexpected(error::ShortcutError{error::Refused{text, message}});
}

void ShellSource::unregister_shortcut(const std::string& text) {
    if (auto done = app_.global_shortcuts().unregister_shortcut(text); !done) {
        logger()->warn("hotkey: cannot unregister {}: {}", text, done.error());
    }
}

}  // namespace voxlane::hotkey::shell_source
