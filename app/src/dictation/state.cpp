/*
 * Connects the rest of the application to the dictation worker through the managed HotkeyState.
 * Settings, lost keys and pastes become messages on its feed, while suspending and resuming act on
 * the shortcuts directly under their mutex. A paste first hides the application, then waits on a
 * thread of its own before it sends. Without a HotkeyState these functions do nothing, or return
 * an empty status.
 */
#include "dictation/state.hpp"

#include "app/app_state.hpp"
#include "model_file/model_file.hpp"
#include "logging/log.hpp"
#include "threads/spawn.hpp"

namespace voxlane::dictation {

namespace {

auto logger() { return logging::module_logger("voxlane::hotkey"); }

constexpr std::chrono::milliseconds kPasteAgainDelay{300};

}  // namespace

HotkeyState::~HotkeyState() {
    // The threads are moved out under the lock but joined outside it: a waiting thread must take
    // again_mutex_ again to leave its wait, so joining with the lock held would hang.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(again_mutex_);
        closing_ = true;
        threads.swap(again_);
    }
    again_wake_.notify_all();
    for (auto& thread : threads) thread.join();
}

bool HotkeyState::paste_again_after(std::chrono::milliseconds delay, std::function<void(const worker::Feed&)> send) {
    std::lock_guard lock(again_mutex_);
    // Once closing_ is set the destructor has taken the list, and a thread added now would be
    // joined by nobody.
    if (closing_) return false;
    try {
        again_.emplace_back([this, delay, send = std::move(send), feed = feed_] {
            threads::spawn::name_current_thread("voxlane-paste-again");
            {
                // The new thread gets this lock only after the caller has stored it in again_. The
                // predicate also catches a closing_ set before the wait began.
                std::unique_lock wait(again_mutex_);
                // Quitting cuts the wait short; nothing is sent then.
                if (again_wake_.wait_for(wait, delay, [&] { return closing_; })) return;
            }
            send(feed);
        });
    } catch (const std::system_error& error) {
        logger()->warn("hotkey: cannot start the paste-again thread: {}", error.code().message());
        return false;
    }
    return true;
}

ipc::ShortcutStatus HotkeyState::status(const desktop::GlobalShortcuts& desktop) {
    std::lock_guard lock(mutex_);
    return ipc::ShortcutStatus::of(shortcuts_.suspended(), shortcuts_.failures(), desktop, shortcuts_.bound());
}

ipc::ShortcutStatus shortcut_status(desktop::App& app) {
    auto state = app.state<HotkeyState>();
    return state ? state->status(app.global_shortcuts()) : ipc::ShortcutStatus{};
}

void apply(desktop::App& app, const voxlane_core::config::Config& config, bool keys_lost) {
    auto state = app.state<HotkeyState>();
    if (!state) return;
    // Sent ahead of the settings, so a hotkey still held is released under the old ones.
    if (keys_lost) state->feed().keys_lost();
    std::filesystem::path models_dir;
    if (auto app_state = app.state<app::AppState>()) models_dir = app_state->models_dir();
    state->feed().apply(config, model_file::ModelFiles::of(config.dictation, models_dir).has_value());
}

void suspend(desktop::App& app) {
    auto state = app.state<HotkeyState>();
    if (!state) return;
    {
        std::lock_guard lock(state->mutex());
        state->shortcuts_locked().suspend();
    }
    state->feed().keys_lost();
}

void resume(desktop::App& app) {
    auto state = app.state<HotkeyState>();
    if (!state) return;
    std::lock_guard lock(state->mutex());
    state->shortcuts_locked().resume();
}

void paste_last(desktop::App& app) {
    auto state = app.state<HotkeyState>();
    if (!state) return;
    state->hide_app(app);
    state->paste_again_after(kPasteAgainDelay, [](const worker::Feed& feed) {
        // The worker pastes on a release that follows a noted press, so both halves are sent, in
        // this order.
        feed.shortcut(shortcut::error::Role::PasteLast, false);
        feed.shortcut(shortcut::error::Role::PasteLast, true);
    });
}

void paste_text(desktop::App& app, std::string text) {
    auto state = app.state<HotkeyState>();
    if (!state) return;
    state->hide_app(app);
    state->paste_again_after(kPasteAgainDelay, [text = std::move(text)](const worker::Feed& feed) {
        feed.input(voxlane_core::dictation::input::PasteText{text});
    });
}

}  // namespace voxlane::dictation
