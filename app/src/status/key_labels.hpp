#pragma once

// What the keyboard layout prints on the keys a shortcut names. Shortcuts
// name physical keys by their place on a US keyboard; the labels are read
// on the main thread (the shell's keyboard is there) and kept for any thread.

#include <desktop/global_shortcuts.hpp>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace voxlane::status {

class KeyLabels {
public:
    // Main thread: reads the labels of every key whose cap the layout decides.
    void read(desktop::GlobalShortcuts& shortcuts);
    // Any thread: the label last read for a key name; the name itself for
    // keys whose label is their name.
    std::string label(std::string_view key_name) const;

private:
    mutable std::mutex mutex_;
    // By the key name in lower case.
    std::map<std::string, std::string, std::less<>> labels_;
};

}  // namespace voxlane::status
