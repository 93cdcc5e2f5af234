#pragma once

#include "desktop/color_scheme.hpp"
#include "desktop/error.hpp"
#include "desktop/file_dialog.hpp"
#include "desktop/global_shortcuts.hpp"
#include "desktop/tray.hpp"
#include "desktop/window.hpp"

#include <tl/expected.hpp>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

namespace desktop {

// Run events reach the run-event hook on the main thread.
struct RunEvent {
    enum class Kind { Ready, ExitRequested, Exit };
    Kind kind = Kind::Ready;
    std::optional<int> exit_code;  // ExitRequested: the code asked for, none for a plain request
    bool prevent_exit = false;     // set by the hook to keep running (ExitRequested only)
};

struct WindowEvent {
    enum class Kind { CloseRequested, Focused, Unfocused };
    Kind kind = Kind::CloseRequested;
    bool prevent_close = false;  // set by the hook to keep the window (CloseRequested only)
};

// The running desktop application: main loop, windows, tray, shortcuts,
// dialogs, page events, managed state and a small task pool. The real one runs
// GTK; the fake (desktop_testing) runs everything in memory for tests.
class App {
public:
    using Task = std::function<void()>;
    using RunEventHook = std::function<void(App&, RunEvent&)>;
    using WindowEventHook = std::function<void(App&, Window&, WindowEvent&)>;

    virtual ~App() = default;

    // Queues work for the main thread; never runs it inline, even when called
    // there. Safe from any thread and never waits for the main thread.
    virtual void post_main(Task task) = 0;
    // As post_main, but tells the caller when the main loop has ended and the
    // task was dropped. Shells that can tell should override it.
    virtual tl::expected<void, Error> try_post_main(Task task) {
        post_main(std::move(task));
        return {};
    }
    // Runs work on the task pool (commands that must not block the main thread).
    virtual tl::expected<void, Error> spawn_task(Task task) = 0;

    // Sends an event with a JSON payload to every listener of the page.
    // Safe from any thread; never waits for the main thread.
    virtual tl::expected<void, Error> emit(std::string_view event, std::string json_payload) = 0;

    // Asks to end the loop: with a code the program ends with it; without one
    // the run-event hook may cancel the request.
    virtual void request_exit(std::optional<int> code) = 0;

    // Main thread only.
    virtual Window* window(std::string_view label) = 0;
    virtual void hide_application() = 0;
    // A message box of its own, for what the user must hear when the
    // program's window cannot say it. One at a time: while one is open a
    // new message replaces its text.
    virtual void show_message(const std::string& text) = 0;
    virtual tl::expected<Tray*, Error> tray(std::string_view id) = 0;
    virtual GlobalShortcuts& global_shortcuts() = 0;
    // The desktop's light or dark style now, and a handler called on the
    // main thread with each change. Windows whose theme is System follow it
    // by themselves; the page sees it as its preferred colour scheme.
    virtual ColorScheme color_scheme() const = 0;
    virtual void set_color_scheme_handler(std::function<void(ColorScheme)> handler) = 0;
    // Any thread but the main thread.
    virtual FileDialog& file_dialog() = 0;

    virtual void set_run_event_hook(RunEventHook hook) = 0;
    virtual void set_window_event_hook(WindowEventHook hook) = 0;

    // Managed state: one shared value per type, registered once.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        return manage_any(typeid(T), std::move(value));
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        const std::any* stored = find_any(typeid(T));
        if (stored == nullptr) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(*stored);
    }

protected:
    // Thread-safe registry underneath manage/state; false when already registered.
    virtual bool manage_any(std::type_index type, std::any value) = 0;
    virtual const std::any* find_any(std::type_index type) const = 0;
};

}  // namespace desktop
