// Shortcut commands, and driving a dictation from the page.

#include "commands/arg_types.hpp"
#include "commands/bodies.hpp"
#include "ipc/shortcut_status.hpp"
#include "shortcut/combo.hpp"
#include "dictation/state.hpp"

namespace voxlane::commands {

namespace {

using shortcut::error::Role;

// The status read after `change`.
template <typename F>
Answer after(desktop::App& app, const Args& args, F&& change) {
    // Without the state the change is not run at all. With it, the status is read after the
    // change, so the answer shows its effect.
    auto state = app.state<dictation::HotkeyState>();
    if (!state) return Answer::refusal(state_missing("HotkeyState", args.command()));
    change(app);
    return Answer::success(ipc::to_json(state->status(app.global_shortcuts())));
}

// The error carries the shortcut in its readable form.
Answer shortcut_failure(shortcut::error::ShortcutError error) {
    return failure_of(error::AppError::from(std::move(error)));
}

}  // namespace

// Suspends and answers with the status after it, in the same shape as shortcut_status, so the page
// needs no second call.
Answer suspend_shortcuts(desktop::App& app, const Args& args) {
    return after(app, args, [](desktop::App& a) { dictation::suspend(a); });
}

Answer resume_shortcuts(desktop::App& app, const Args& args) {
    return after(app, args, [](desktop::App& a) { dictation::resume(a); });
}

Answer shortcut_status(desktop::App& app, const Args& args) {
    auto state = app.state<dictation::HotkeyState>();
    if (!state) return Answer::refusal(state_missing("HotkeyState", args.command()));
    return Answer::success(ipc::to_json(state->status(app.global_shortcuts())));
}

// Tests a shortcut for one role, cheapest check first: it must parse, must not be the one wanted
// for the other role, passes at once if this role already has it bound, and otherwise goes through
// a trial. A null answer means it can be used.
Answer check_shortcut(desktop::App& app, const Args& args) {
    auto state = app.state<dictation::HotkeyState>();
    if (!state) return Answer::refusal(state_missing("HotkeyState", args.command()));
    auto role = args.required<Role>("role");
    if (!role) return Answer::refusal(std::move(role.error()));
    auto text = args.required<std::string>("shortcut");
    if (!text) return Answer::refusal(std::move(text.error()));

    // Done before the lock, so text that does not parse never takes the mutex.
    if (auto parsed = shortcut::combo::Combo::parse(*text); !parsed) return shortcut_failure(parsed.error());

    // Held across the trial so that no rebind interleaves with it.
    std::lock_guard lock(state->mutex());
    // This reference may be used only while the lock above is held.
    auto& shortcuts = state->shortcuts_locked();
    // For the role Hotkey the other is PasteLast, so the text is compared with the wanted
    // paste_last shortcut. The comparison uses wanted and not bound, so a clash is found even if
    // the other shortcut is not bound at the moment.
    const Role other = *role == Role::Hotkey ? Role::PasteLast : Role::Hotkey;
    const auto& wanted = other == Role::Hotkey ? shortcuts.wanted().hotkey : shortcuts.wanted().paste_last;
    if (wanted && shortcut::combo::same(*wanted, *text)) {
        return shortcut_failure(shortcut::error::ShortcutError{shortcut::error::Same{*text}});
    }
    const auto& bound = *role == Role::Hotkey ? shortcuts.bound().hotkey : shortcuts.bound().paste_last;
    // What this role already holds needs no trial.
    if (bound && shortcut::combo::same(*bound, *text)) return Answer::success(nullptr);
    if (auto tried = shortcuts.trial(*role, *text); !tried) return shortcut_failure(tried.error());
    return Answer::success(nullptr);
}

// Without the hotkey state it does nothing and still answers null, so the page cannot tell from
// the answer whether a dictation was toggled.
Answer toggle_dictation(desktop::App& app, const Args&) {
    // Press and release in the same instant: a tap of the dictation shortcut.
    if (auto state = app.state<dictation::HotkeyState>()) {
        // The flag is false for the press and true for the release, so these two lines must stay
        // in this order.
        state->feed().shortcut(Role::Hotkey, false);
        state->feed().shortcut(Role::Hotkey, true);
    }
    return Answer::success(nullptr);
}

Answer paste_last_again(desktop::App& app, const Args&) {
    // The state is looked up just to see that it is registered; otherwise nothing is pasted and
    // the answer is the same null.
    if (app.state<dictation::HotkeyState>()) dictation::paste_last(app);
    return Answer::success(nullptr);
}

}  // namespace voxlane::commands
