#pragma once

// The registered shortcuts and the worker's feed as managed application
// state, and what other services do with them.

#include "shortcut/shortcuts.hpp"
#include "dictation/worker.hpp"

#include <desktop/app.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace voxlane::dictation {

class HotkeyState {
public:
    HotkeyState(worker::Feed feed, shortcut::shortcuts::Shortcuts shortcuts)
        : feed_(std::move(feed)), shortcuts_(std::move(shortcuts)) {}
    // Cuts short and joins every paste-again thread.
    ~HotkeyState();

    const worker::Feed& feed() const { return feed_; }
    std::mutex& mutex() { return mutex_; }
    // Only with mutex() held.
    shortcut::shortcuts::Shortcuts& shortcuts_locked() { return shortcuts_; }

    // Sends `send` to the worker after `delay`, on "voxlane-paste-again";
    // false when the thread could not start.
    bool paste_again_after(std::chrono::milliseconds delay, std::function<void(const worker::Feed&)> send);

private:
    worker::Feed feed_;
    std::mutex mutex_;
    shortcut::shortcuts::Shortcuts shortcuts_;

    std::mutex again_mutex_;
    std::condition_variable again_wake_;
    bool closing_ = false;
    std::vector<std::thread> again_;
};

// Sends the settings to the worker (after a keys-lost message when asked),
// with whether their model file is there. Nothing without a HotkeyState.
void apply(desktop::App& app, const voxlane_core::config::Config& config, bool keys_lost);
void suspend(desktop::App& app);
void resume(desktop::App& app);
// Hides the application, then asks the worker to paste the last text again
// (or `text`) once the previous application is in front.
void paste_last(desktop::App& app);
void paste_text(desktop::App& app, std::string text);

}  // namespace voxlane::dictation
