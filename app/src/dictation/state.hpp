#pragma once

// The registered shortcuts and the worker's feed as managed application
// state, and what other services do with them.

#include "ipc/shortcut_status.hpp"
#include "shortcut/shortcuts.hpp"
#include "dictation/worker.hpp"

#include <desktop/app.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace voxlane::dictation {

// Hides the window and the application, so the previous application is in
// front; the shell's, handed in by whoever wires the dictation.
using HideApp = std::function<void(desktop::App&)>;

class HotkeyState {
public:
    HotkeyState(worker::Feed feed, shortcut::shortcuts::Shortcuts shortcuts, HideApp hide_app)
        : feed_(std::move(feed)), shortcuts_(std::move(shortcuts)), hide_app_(std::move(hide_app)) {}
    // Cuts short and joins every paste-again thread.
    ~HotkeyState();

    const worker::Feed& feed() const { return feed_; }
    std::mutex& mutex() { return mutex_; }
    // Only with mutex() held.
    shortcut::shortcuts::Shortcuts& shortcuts_locked() { return shortcuts_; }
    // The shortcuts' state for the page, with the desktop's side; takes mutex().
    ipc::ShortcutStatus status(const desktop::GlobalShortcuts& desktop);

    // Sends `send` to the worker after `delay`, on "voxlane-paste-again";
    // false when the thread could not start.
    bool paste_again_after(std::chrono::milliseconds delay, std::function<void(const worker::Feed&)> send);
    void hide_app(desktop::App& app) const { hide_app_(app); }

private:
    worker::Feed feed_;
    std::mutex mutex_;
    shortcut::shortcuts::Shortcuts shortcuts_;
    HideApp hide_app_;

    std::mutex again_mutex_;
    std::condition_variable again_wake_;
    bool closing_ = false;
    std::vector<std::thread> again_;
};

// The shortcuts' state for the page; the empty one without a HotkeyState.
ipc::ShortcutStatus shortcut_status(desktop::App& app);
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
