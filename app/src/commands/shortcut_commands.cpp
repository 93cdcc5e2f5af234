// Shortcut commands, and driving a dictation from the page.

#include "commands/arg_types.hpp"
#include "commands/bodies.hpp"
#include "commands/shortcut_status.hpp"
#include "hotkey/combo.hpp"
#include "hotkey/state.hpp"

namespace voxlane::commands {

namespace {

using hotkey::error::Role;

ShortcutStatus status_of(hotkey::HotkeyState& state) {
    std::lock_guard lock(state.mutex());
    const auto& shortcuts = state.shortcuts_locked();
    return ShortcutStatus::of(shortcuts.suspended(), shortcuts.failures());
}

// The status read after `change`.
template <typename F>
Answer after(desktop::App& app, const Args& args, F&& change) {
    auto state = app.state<hotkey::HotkeyState>();
    if (!state) return Answer::refusal(state_missing("HotkeyState", args.command()));
    change(app);
    return Answer::success(to_json(status_of(*state)));
}

// The error carries the shortcut in its readable form.
Answer shortcut_failure(hotkey::error::ShortcutError error) {
    return failure_of(error::AppError::from(std::move(error)));
}

}  // namespace

Answer suspend_shortcuts(desktop::App& app, const Args& args) {
    return after(app, args, [](desktop::App& a) { hotkey::suspend(a); });
}

Answer resume_shortcuts(desktop::App& app, const Args& args) {
    return after(app, args, [](desktop::App& a) { hotkey::resume(a); });
}

Answer shortcut_status(desktop::App& app, const Args& args) {
    auto state = app.state<hotkey::HotkeyState>();
    if (!state) return Answer::refusal(state_missing("HotkeyState", args.command()));
    return Answer::success(to_json(status_of(*state)));
}

Answer check_shortcut(desktop::App& app, const Args& args) {
    auto state = app.state<hotkey::HotkeyState>();
    if (!state) return Answer::refusal(state_missing("HotkeyState", args.command()));
    auto role = args.required<Role>("role");
    if (!role) return Answer::refusal(std::move(role.error()));
    auto text = args.required<std::string>("shortcut");
    if (!text) return Answer::refusal(std::move(text.error()));

    if (auto parsed = hotkey::combo::Combo::parse(*text); !parsed) return shortcut_failure(parsed.error());

    // Held across the trial so that no rebind interleaves with it.
    std::lock_guard lock(state->mutex());
    auto& shortcuts = state->shortcuts_locked();
    const Role other = *role == Role::Hotkey ? Role::PasteLast : Role::Hotkey;
    const auto& wanted = other == Role::Hotkey ? shortcuts.wanted().hotkey : shortcuts.wanted().paste_last;
    if (wanted && hotkey::combo::same(*wanted, *text)) {
        return shortcut_failure(hotkey::error::ShortcutError{hotkey::error::Same{*text}});
    }
    const auto& bound = *role == Role::Hotkey ? shortcuts.bound().hotkey : shortcuts.bound().paste_last;
    if (bound && hotkey::combo::same(*bound, *text)) return Answer::success(nullptr);
    if (auto tried = shortcuts.trial(*role, *text); !tried) return shortcut_failure(tried.error());
    return Answer::success(nullptr);
}

Answer toggle_dictation(desktop::App& app, const Args&) {
    // Press and release in the same instant: a tap of the dictation shortcut.
    if (auto state = app.state<hotkey::HotkeyState>()) {
        state->feed().shortcut(Role::Hotkey, false);
        state->feed().shortcut(Role::Hotkey, true);
    }
    return Answer::success(nullptr);
}

Answer paste_last_again(desktop::App& app, const Args&) {
    if (app.state<hotkey::HotkeyState>()) hotkey::paste_last(app);
    return Answer::success(nullptr);
}

}  // namespace voxlane::commands
