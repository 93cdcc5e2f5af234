#include "status/key_labels.hpp"

#include <array>
#include <cctype>

namespace voxlane::status {

namespace {

// The keys a layout may print something else on: the letters and the
// punctuation keys, by the names the settings page records. Digits,
// function and named keys keep their names.
constexpr std::array<std::string_view, 11> punctuation = {
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal",
    "Minus",     "Period",    "Quote",       "Semicolon",    "Slash",
};

std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

void KeyLabels::read(desktop::GlobalShortcuts& shortcuts) {
    std::map<std::string, std::string, std::less<>> labels;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string name(1, letter);
        labels.emplace(folded(name), shortcuts.key_label(name));
    }
    for (std::string_view name : punctuation) labels.emplace(folded(name), shortcuts.key_label(std::string(name)));
    std::lock_guard lock(mutex_);
    labels_ = std::move(labels);
}

std::string KeyLabels::label(std::string_view key_name) const {
    std::lock_guard lock(mutex_);
    const auto found = labels_.find(folded(key_name));
    return found != labels_.end() ? found->second : std::string(key_name);
}

}  // namespace voxlane::status
