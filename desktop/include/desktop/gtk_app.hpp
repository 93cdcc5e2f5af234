#pragma once

#include "desktop/app.hpp"
#include "desktop/invocation.hpp"
#include "desktop/page.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace desktop {

// What a window shows before its page has painted: the page's own
// background for the light and the dark scheme, as CSS colours ("#f6f6f7").
// Empty leaves GTK's and WebKit's own.
struct PageBackground {
    std::string light;
    std::string dark;
};

// A window the application creates at start; it shows the page.
struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 720;
    int height = 520;
    int min_width = 600;
    int min_height = 420;
    bool visible = false;
    PageBackground background;
};

// What the application is built from; fixed when the program is built.
struct AppConfig {
    std::string identifier;  // "com.velkorin.voxlane"
    std::vector<WindowConfig> windows;
    const Page* page = nullptr;
    // The declared policy; the scripts' hash sources are added to it.
    std::string content_security_policy;
    // The commands the window "main" may call, besides listening to events.
    std::vector<std::string> commands;
    bool developer_tools = false;
    std::size_t task_threads = 4;
    // A window hidden this long lets its web view and WebKit's processes go;
    // its next showing makes them again.
    std::chrono::milliseconds release_hidden_view_after = std::chrono::minutes(10);
};

// The platform services that live beside the shell. Each is optional: a
// missing tray factory makes tray() fail, missing shortcuts refuse every
// combination, a missing dialog answers "nothing chosen".
struct Platform {
    std::function<tl::expected<std::unique_ptr<Tray>, Error>(std::string_view id)> make_tray;
    std::function<std::unique_ptr<GlobalShortcuts>()> make_global_shortcuts;
    std::function<std::unique_ptr<FileDialog>(App&)> make_file_dialog;
};

// The application on GTK 3 and WebKitGTK. Created and run on the main thread.
class GtkApp final : public App {
public:
    // Called for every granted call (on the main thread); false means the
    // command is unknown, which the page receives as "Command {} not found".
    using CommandHandler = std::function<bool(Invocation)>;
    using Setup = std::function<tl::expected<void, Error>(App&)>;

    // Opens the display and builds the windows (hidden unless configured
    // otherwise). A window's web view and page are made when it is first
    // shown; until then no WebKit process runs.
    static tl::expected<std::unique_ptr<GtkApp>, Error> create(AppConfig config, Platform platform);
    ~GtkApp() override;

    void set_command_handler(CommandHandler handler);
    // SIGTERM and SIGINT end the loop with 128 + the signal's number.
    void end_on_signals();
    // Runs the loop: setup once when it is ready, then the ready event; calls
    // of the page wait until setup has returned. Answers the exit code.
    int run(Setup setup);
    // What run() does before it runs the loop: queues setup and the ready
    // event. For callers that drive the GLib main context themselves (tests).
    void start(Setup setup);

    // Runs a function body (it may await and return) in a window's page, once
    // it has loaded, and answers its result as JSON text (tests and
    // benchmarks). A window without a view answers an error.
    void evaluate_script(std::string_view window_label, std::string script,
                         std::function<void(tl::expected<std::string, Error>)> done);
    // Loads a document of another origin into a window's view, bypassing the
    // page's navigation rules (tests of what a foreign page may do).
    tl::expected<void, Error> load_foreign_document(std::string_view window_label, const std::string& html,
                                                    const std::string& base_uri);
    // Whether a window has a web view now.
    bool has_view(std::string_view window_label);
    // Called on the main thread whenever a window's page has finished loading.
    void set_page_loaded_hook(std::function<void(std::string_view window_label)> hook);

    void post_main(Task task) override;
    tl::expected<void, Error> spawn_task(Task task) override;
    tl::expected<void, Error> emit(std::string_view event, std::string json_payload) override;
    void request_exit(std::optional<int> code) override;
    Window* window(std::string_view label) override;
    // The GTK window of a label, or null (main thread; a dialog's parent).
    GtkWindow* gtk_window(std::string_view label);
    void hide_application() override;
    void show_message(const std::string& text) override;
    tl::expected<Tray*, Error> tray(std::string_view id) override;
    GlobalShortcuts& global_shortcuts() override;
    ColorScheme color_scheme() const override;
    void set_color_scheme_handler(std::function<void(ColorScheme)> handler) override;
    FileDialog& file_dialog() override;
    void set_run_event_hook(RunEventHook hook) override;
    void set_window_event_hook(WindowEventHook hook) override;

    struct Impl;

protected:
    bool manage_any(std::type_index type, std::any value) override;
    const std::any* find_any(std::type_index type) const override;

private:
    explicit GtkApp(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The origin the page is served from.
inline constexpr std::string_view page_origin = "voxlane://app";

}  // namespace desktop
