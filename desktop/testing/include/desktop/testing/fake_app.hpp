#pragma once

// The desktop shell in memory, for tests: work posted to the main thread
// waits in a queue until the test runs it (or a stand-in main thread does),
// events and channel messages are recorded in order, and every window, tray,
// shortcut and dialog operation is recorded and can be told to fail.

#include "desktop/app.hpp"
#include "desktop/channel.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

namespace desktop::testing {

// Failures scripted per operation name; an operation fails while its entry is set.
class Failures {
public:
    void set(const std::string& op, std::string message);
    void clear(const std::string& op);
    // The scripted error of `op`, if any.
    tl::expected<void, Error> check(const std::string& op) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> errors_;
};

class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    tl::expected<void, Error> show() override;
    tl::expected<void, Error> hide() override;
    tl::expected<void, Error> unminimize() override;
    tl::expected<void, Error> set_focus() override;
    tl::expected<void, Error> set_theme(Theme theme) override;
    tl::expected<void, Error> set_language(const std::string& language) override;
    tl::expected<void, Error> set_title(const std::string& title) override;
    bool is_visible() const override;

    bool focused() const;
    Theme theme() const;
    std::string language() const;
    std::string title() const;
    // "show", "hide", "unminimize", "focus", "theme Dark", "language de", "title x", in order (failed calls too).
    std::vector<std::string> calls() const;

    // Operation names: "show", "hide", "unminimize", "focus", "theme", "language", "title".
    Failures failures;

private:
    tl::expected<void, Error> record(const std::string& op, const std::string& line);

    std::string label_;
    mutable std::mutex mutex_;
    bool visible_ = false;
    bool focused_ = false;
    Theme theme_ = Theme::System;
    std::string language_ = "en";
    std::string title_;
    std::vector<std::string> calls_;
};

class FakeTray final : public Tray {
public:
    tl::expected<void, Error> set_icon(const Image& image) override;
    tl::expected<void, Error> set_icon_name(const std::string& name) override;
    tl::expected<void, Error> set_tooltip(const std::string& text) override;
    tl::expected<void, Error> set_menu(std::vector<MenuItem> items) override;
    void set_handler(Handler handler) override;
    bool host_present() const override;
    void when_host_known(HostHandler then) override;
    void set_host_handler(HostHandler handler) override;

    // A panel's tray comes or goes: the host handler hears of a change on
    // the calling thread. There is a host until told otherwise.
    void set_host_present(bool present);
    // The desktop has not answered yet: no host until the next
    // set_host_present, which is the first answer.
    void set_host_unknown();

    std::optional<Image> icon() const;
    // The named icon shown now; empty while an image is shown.
    std::string icon_name() const;
    std::string tooltip() const;
    // Every tooltip set so far, in order.
    std::vector<std::string> tooltips() const;
    std::vector<MenuItem> menu() const;
    int icon_sets() const;
    int menu_sets() const;
    // Simulates the user choosing a menu item: calls the handler with the id
    // on the calling thread. False when no enabled item has this id.
    bool choose(const std::string& item_id);

    // Operation names: "icon" (both kinds), "tooltip", "menu".
    Failures failures;

private:
    mutable std::mutex mutex_;
    std::optional<Image> icon_;
    std::string icon_name_;
    std::string tooltip_;
    std::vector<std::string> tooltips_;
    std::vector<MenuItem> menu_;
    Handler handler_;
    bool host_present_ = true;
    bool host_known_ = true;
    std::vector<HostHandler> when_host_known_;
    HostHandler host_handler_;
    int icon_sets_ = 0;
    int menu_sets_ = 0;
};

class FakeGlobalShortcuts final : public GlobalShortcuts {
public:
    tl::expected<void, Error> register_shortcut(const std::string& combination, Handler handler) override;
    tl::expected<void, Error> unregister_shortcut(const std::string& combination) override;
    std::string key_label(const std::string& key_name) override;
    void set_layout_handler(std::function<void()> handler) override;

    // The layout changes: keys get these labels (the others keep their
    // names) and the layout handler runs on the calling thread.
    void change_layout(std::map<std::string, std::string> labels);

    std::set<std::string> registered() const;
    // Another client holds this combination: registering it fails with
    // "<combination> is already registered".
    void hold_elsewhere(const std::string& combination);
    void release_elsewhere(const std::string& combination);
    // Calls the registered handler on the calling thread; false when none.
    bool press(const std::string& combination);
    bool release(const std::string& combination);
    // "register x", "unregister x", in order (refused calls too).
    std::vector<std::string> calls() const;

    // Operation names: "register", "unregister".
    Failures failures;

private:
    bool fire(const std::string& combination, bool released);

    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::set<std::string> elsewhere_;
    std::vector<std::string> calls_;
    std::map<std::string, std::string> labels_;
    std::function<void()> layout_handler_;
};

class FakeFileDialog final : public FileDialog {
public:
    std::optional<std::string> pick_file(const std::string& title, const FileFilter& filter,
                                         const std::string& parent_window_label) override;

    // The answer of every later pick; none is a cancelled dialog.
    void answer(std::optional<std::string> uri);

    struct Call {
        std::string title;
        FileFilter filter;
        std::string parent;
    };
    std::vector<Call> calls() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> answer_;
    std::vector<Call> calls_;
};

class FakeChannel final : public Channel {
public:
    tl::expected<void, Error> send(std::string json) override;

    std::vector<std::string> messages() const;
    // Sends fail from now on (the page went away).
    void fail(std::string message = "the page is gone");
    int attempts() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::optional<std::string> failure_;
    int attempts_ = 0;
};

struct EmittedEvent {
    std::string name;
    std::string payload;  // JSON text as sent
    bool operator==(const EmittedEvent&) const = default;
};

class FakeApp final : public App {
public:
    FakeApp();
    ~FakeApp() override;
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    void post_main(Task task) override;
    tl::expected<void, Error> try_post_main(Task task) override;
    tl::expected<void, Error> spawn_task(Task task) override;
    tl::expected<void, Error> emit(std::string_view event, std::string json_payload) override;
    void request_exit(std::optional<int> code) override;
    Window* window(std::string_view label) override;
    void hide_application() override;
    void show_message(const std::string& text) override;
    tl::expected<Tray*, Error> tray(std::string_view id) override;
    GlobalShortcuts& global_shortcuts() override { return shortcuts_; }
    ColorScheme color_scheme() const override;
    void set_color_scheme_handler(std::function<void(ColorScheme)> handler) override;
    FileDialog& file_dialog() override { return dialog_; }
    void set_run_event_hook(RunEventHook hook) override;
    void set_window_event_hook(WindowEventHook hook) override;

    // --- Test controls ---

    // Adds a window (hidden); returns it.
    FakeWindow& add_window(const std::string& label);
    FakeWindow* fake_window(const std::string& label);
    // The desktop switches between light and dark: the handler hears of a
    // change on the calling thread. Light until told otherwise.
    void set_system_color_scheme(ColorScheme scheme);
    FakeTray* fake_tray(const std::string& id);
    FakeGlobalShortcuts& shortcuts() { return shortcuts_; }
    FakeFileDialog& dialog() { return dialog_; }

    // Runs queued main-thread work on the calling thread, which counts as the
    // main thread meanwhile; work queued by that work runs too. Returns how
    // many tasks ran.
    std::size_t drain();
    // Runs only the tasks queued before this call.
    std::size_t run_pending();
    std::size_t pending() const;
    // A stand-in main thread that drains the queue as work arrives, for
    // tests whose code waits for main-thread work; stopped by the destructor.
    void start_main_thread();
    void stop_main_thread();
    // The main loop ended: later posts are dropped (try_post_main fails) and
    // queued work is discarded.
    void end_main_loop();
    bool on_main_thread() const;

    // Tasks handed to spawn_task run when the test asks for them.
    std::size_t run_tasks();
    // From now on spawn_task runs each task on its own thread, joined by
    // join_tasks() and the destructor.
    void run_tasks_on_threads();
    void join_tasks();

    std::vector<EmittedEvent> events() const;
    std::vector<std::string> event_names() const;
    // The events named `name`, their payloads in order.
    std::vector<std::string> payloads(const std::string& name) const;
    void clear_events();
    // Blocks until `pred` holds for the recorded events; false after `timeout`.
    bool wait_events(const std::function<bool(const std::vector<EmittedEvent>&)>& pred,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Exit requests in order (the code asked for), and the code the loop
    // ended with once a request went through the run-event hook.
    std::vector<std::optional<int>> exit_requests() const;
    std::optional<int> exit_code() const;
    int application_hides() const;
    // The texts of show_message, in order.
    std::vector<std::string> messages() const;
    // Simulates the window manager's close button on a window: the window
    // hook runs; unless it prevents the close, the window is hidden.
    void close_window(const std::string& label);
    // Sends a window event through the hook as the shell would.
    void send_window_event(const std::string& label, WindowEvent event);

    // Operation names: "emit", "spawn", "tray", "hide_app".
    Failures failures;

protected:
    bool manage_any(std::type_index type, std::any value) override;
    const std::any* find_any(std::type_index type) const override;

private:
    std::optional<Task> take_task();
    void run_one(Task& task);

    mutable std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<Task> queue_;
    bool loop_ended_ = false;
    bool stopping_main_ = false;
    std::thread main_thread_;
    std::atomic<std::thread::id> main_id_{};

    mutable std::mutex tasks_mutex_;
    std::deque<Task> tasks_;
    bool tasks_on_threads_ = false;
    std::vector<std::thread> task_threads_;

    mutable std::mutex events_mutex_;
    mutable std::condition_variable events_changed_;
    std::vector<EmittedEvent> events_;

    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
    std::map<std::string, std::unique_ptr<FakeTray>, std::less<>> trays_;
    std::vector<std::optional<int>> exit_requests_;
    std::optional<int> exit_code_;
    int application_hides_ = 0;
    std::vector<std::string> messages_;
    ColorScheme color_scheme_ = ColorScheme::Light;
    std::function<void(ColorScheme)> color_scheme_handler_;
    RunEventHook run_hook_;
    WindowEventHook window_hook_;

    mutable std::mutex state_mutex_;
    std::map<std::type_index, std::any> state_;

    FakeGlobalShortcuts shortcuts_;
    FakeFileDialog dialog_;
};

}  // namespace desktop::testing
