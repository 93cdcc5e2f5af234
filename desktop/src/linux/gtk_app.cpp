/*
 * Runs the application on a GTK main loop: it joins the windows, their page bridges, the task pool
 * and the platform services, and brings them to an orderly end. create() builds a bridge and a
 * window for each configured window but leaves the web engine until a view is first needed. run()
 * posts the setup, and commands from the pages wait until it has succeeded. Signals, the closing
 * of the last visible window and exit requests meet in handle_exit_request(), where the run hook
 * may refuse; otherwise the loop quits and run() returns the exit code.
 */
#include "desktop/gtk_app.hpp"

#include "desktop/command_permissions.hpp"
#include "desktop/linux/color_scheme_watch.hpp"
#include "linux/bridge.hpp"
#include "linux/bridge_script.hpp"
#include "linux/main_queue.hpp"
#include "linux/web_engine.hpp"
#include "linux/web_window.hpp"
#include "page_content.hpp"
#include "task_pool.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace desktop {

namespace {

// Stands in for a platform service the program was built without.
class NoGlobalShortcuts final : public GlobalShortcuts {
public:
    // Registering fails with the combination in the message, so the caller can tell the user;
    // unregistering succeeds, as there is nothing to remove.
    tl::expected<void, Error> register_shortcut(const std::string& combination, Handler) override {
        return tl::make_unexpected(Error{fmt::format("global shortcuts are not available ({})", combination)});
    }
    tl::expected<void, Error> unregister_shortcut(const std::string&) override { return {}; }
};

class NoFileDialog final : public FileDialog {
public:
    std::optional<std::string> pick_file(const std::string&, const FileFilter&, const std::string&) override {
        return std::nullopt;
    }
};

// A program that does not end within this time after a signal is ended hard.
constexpr unsigned signal_grace_seconds = 5;

}  // namespace

// What the application owns, kept on the heap so that the callbacks set up in create() can hold
// its address. Members are destroyed in reverse order, after the destructor's body has ended what
// still depends on several of them.
struct GtkApp::Impl {
    GtkApp* app = nullptr;
    AppConfig config;
    Platform platform;
    std::shared_ptr<MainQueue> queue = MainQueue::create();
    TaskPool tasks;
    CommandPermissions permissions;
    WebViewSettings view_settings;
    // Opened at the first showing of a window.
    std::unique_ptr<WebEngine> engine;
    // The window is declared last and so destroyed first: its view was made with a reference to
    // the bridge, which must outlive it.
    struct Hosted {
        std::shared_ptr<Bridge> bridge;
        std::unique_ptr<WebWindow> window;
    };
    std::vector<Hosted> windows;

    GMainLoop* loop = nullptr;
    int exit_code = 0;
    bool exiting = false;
    // False until the setup has succeeded; dispatch() keeps commands in the waiting list until
    // then.
    bool ready = false;
    std::vector<Invocation> waiting;
    std::vector<guint> signal_sources;
    GtkWidget* message = nullptr;  // the open message box; cleared when it goes

    CommandHandler command_handler;
    RunEventHook run_hook;
    WindowEventHook window_hook;
    std::function<void(std::string_view)> page_loaded_hook;

    std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays;
    std::unique_ptr<GlobalShortcuts> shortcuts;
    std::unique_ptr<FileDialog> dialog;
    std::unique_ptr<ColorSchemeWatch> color_scheme;
    std::function<void(ColorScheme)> color_scheme_handler;

    // Guards the managed states alone. It is mutable so that the const lookup can lock it.
    mutable std::mutex state_mutex;
    std::map<std::type_index, std::any> states;

    // Members are initialized in the order of their declaration, so config is filled before the
    // task pool, the permissions and the view settings read from it. The page is dereferenced
    // here, which is why create() turns away a null page first.
    Impl(AppConfig app_config, Platform app_platform)
        : config(std::move(app_config)),
          platform(std::move(app_platform)),
          tasks(config.task_threads, "voxlane-task"),
          permissions("main", std::string(page_origin), config.commands),
          view_settings{config.page, content_policy(config.content_security_policy, config.page->script_hashes),
                        config.developer_tools, bridge_script} {}

    ~Impl() {
        if (message != nullptr) gtk_widget_destroy(message);
        // A command that waits for the user's choice in a dialog would hold
        // the pool's end forever: the loop that shows the dialog has ended.
        if (dialog) dialog->close();
        // Tasks may still use the application, so the pool is stopped while the windows, the queue
        // and the managed states exist.
        tasks.stop();
        for (guint source : signal_sources) g_source_remove(source);
        waiting.clear();
        // The windows go while the engine and the colour scheme watch, which their callbacks use,
        // are still alive; those end as members after this body.
        windows.clear();
        queue->close();
        if (loop != nullptr) g_main_loop_unref(loop);
    }

    // Loads the engine for the first view and keeps it for later ones. After a failed load the
    // pointer stays null, so the next attempt to make a view tries again.
    tl::expected<std::unique_ptr<WebView>, Error> make_view(Bridge& bridge, WebView::Events events) {
        if (engine == nullptr) {
            auto loaded = load_web_engine();
            if (!loaded) return tl::make_unexpected(loaded.error());
            engine = std::move(*loaded);
        }
        return engine->make_view(view_settings, bridge, std::move(events));
    }

    // The pointer is into the vector, which grows only in create(). An unknown label gives null,
    // which callers must check.
    Hosted* find(std::string_view label) {
        for (Hosted& hosted : windows) {
            if (hosted.window->label() == label) return &hosted;
        }
        return nullptr;
    }

    void dispatch(Invocation invocation) {
        if (!ready) {
            waiting.push_back(std::move(invocation));
            return;
        }
        // Taken before the handler gets the invocation, since the name is needed afterwards for
        // the refusal. A missing handler and one that returns false both end in that refusal, so
        // the page gets an answer.
        const std::string command = invocation.command();
        if (!command_handler || !command_handler(invocation)) {
            invocation.refuse(fmt::format("Command {} not found", command));
        }
    }

    // Asks the run hook first and ends only if it does not object. The flag is set before the Exit
    // event, so a further request made from that hook or later changes neither the end nor its
    // code. A request without a code ends with 0.
    void handle_exit_request(std::optional<int> code) {
        if (exiting) return;
        RunEvent event{RunEvent::Kind::ExitRequested, code, false};
        if (run_hook) run_hook(*app, event);
        if (event.prevent_exit) return;
        exiting = true;
        exit_code = code.value_or(0);
        RunEvent exit{RunEvent::Kind::Exit, code, false};
        if (run_hook) run_hook(*app, exit);
        g_main_loop_quit(loop);
    }

    // Reports the event and returns whether the hook wants the window kept open. Only the close
    // request looks at the result; for focus changes it is ignored.
    bool window_event(WebWindow& window, WindowEvent::Kind kind) {
        WindowEvent event{kind, false};
        if (window_hook) window_hook(*app, window, event);
        return event.prevent_close;
    }

    // A close hides the window instead of destroying it, so it can be shown again. With two
    // windows visible, closing one leaves the application running; closing the second finds none
    // visible and asks for the end.
    void close_requested(WebWindow& window) {
        if (window_event(window, WindowEvent::Kind::CloseRequested)) return;
        window.hide();
        for (const Hosted& hosted : windows) {
            if (hosted.window->is_visible()) return;
        }
        // The last window went away: ask to end, which the run hook may refuse.
        app->request_exit(std::nullopt);
    }

    // GLib calls this from the main loop and not from within the signal itself, so hooks and other
    // ordinary code may run here.
    static gboolean on_signal(gpointer data) {
        auto& impl = *static_cast<Impl*>(data);
        // A second signal, or a loop that does not end in time, ends hard.
        if (impl.exiting) _exit(impl.pending_signal_code);
        // Set before the hooks are called, so that a hook that hangs is covered too: by default
        // the alarm's own signal ends the process.
        alarm(signal_grace_seconds);
        impl.handle_exit_request(impl.pending_signal_code);
        return G_SOURCE_CONTINUE;
    }
    int pending_signal_code = 0;
};

tl::expected<std::unique_ptr<GtkApp>, Error> GtkApp::create(AppConfig config, Platform platform) {
    if (config.page == nullptr) return tl::make_unexpected(Error{"the application has no page"});
    // WebKit's own memory watch in our process reads /proc/meminfo up to once
    // a second for as long as the program runs; the web process keeps its own
    // watch, which is enough for one small page. A caller's setting stands.
    // Set before GTK starts threads that read the environment.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) return tl::make_unexpected(Error{"cannot open the display"});
    if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());

    auto impl = std::make_unique<Impl>(std::move(config), std::move(platform));
    // Stays valid when the pointer is moved into the application, because the object itself does
    // not move; the callbacks below capture this reference.
    Impl& state = *impl;
    std::unique_ptr<GtkApp> app(new GtkApp(std::move(impl)));
    state.app = app.get();
    state.loop = g_main_loop_new(nullptr, FALSE);

    // Read before any window of ours sets GTK's dark preference.
    state.color_scheme = ColorSchemeWatch::watch(nullptr, gtk_settings_get_default());
    // The windows follow the new scheme before the application's own handler hears of it.
    state.color_scheme->set_handler([&state](ColorScheme scheme) {
        for (Impl::Hosted& hosted : state.windows) hosted.window->system_scheme_changed();
        if (state.color_scheme_handler) state.color_scheme_handler(scheme);
    });

    for (const WindowConfig& window_config : state.config.windows) {
        auto bridge = std::make_shared<Bridge>(state.queue, window_config.label, state.permissions,
                                               [&state](Invocation invocation) {
                                                   state.dispatch(std::move(invocation));
                                               });
        // The window's callbacks hold the bridge weakly, so they do not prolong its life; once it
        // is gone their events are dropped.
        const std::weak_ptr<Bridge> weak = bridge;
        WebWindow::Events events;
        events.close_requested = [&state](WebWindow& window) {
            state.close_requested(window);
            return true;
        };
        events.focus_changed = [&state](WebWindow& window, bool focused) {
            state.window_event(window, focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
        };
        events.view_created = [weak](WebWindow& window) {
            if (const auto bridge = weak.lock()) bridge->attach(*window.view());
        };
        events.view_released = [weak](WebWindow&) {
            if (const auto bridge = weak.lock()) bridge->detach();
        };
        events.page_changed = [weak](WebWindow&) {
            if (const auto bridge = weak.lock()) bridge->page_changed();
        };
        events.page_loaded = [&state](WebWindow& window) {
            if (state.page_loaded_hook) state.page_loaded_hook(window.label());
        };
        events.system_scheme = [&state] { return state.color_scheme->current(); };
        // Taken before the shared pointer is moved away. The bridge itself stays where it is when
        // the vector grows, so the view factory may keep the reference.
        Bridge& messages = *bridge;
        state.windows.push_back({std::move(bridge), nullptr});
        state.windows.back().window = std::make_unique<WebWindow>(
            window_config, *state.config.page,
            [&state, &messages](WebView::Events view_events) {
                return state.make_view(messages, std::move(view_events));
            },
            state.config.release_hidden_view_after, std::move(events));
    }

    state.shortcuts = state.platform.make_global_shortcuts ? state.platform.make_global_shortcuts() : nullptr;
    if (state.shortcuts == nullptr) state.shortcuts = std::make_unique<NoGlobalShortcuts>();
    state.dialog = state.platform.make_file_dialog ? state.platform.make_file_dialog(*app) : nullptr;
    if (state.dialog == nullptr) state.dialog = std::make_unique<NoFileDialog>();
    return app;
}

GtkApp::GtkApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkApp::~GtkApp() = default;

void GtkApp::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }

void GtkApp::end_on_signals() {
    for (const int signal : {SIGTERM, SIGINT}) {
        struct Source {
            Impl* impl;
            int signal;
        };
        // Each signal gets its own small record, as the callback is told nothing about which
        // signal came. GLib deletes the record when ~Impl() removes the source.
        impl_->signal_sources.push_back(g_unix_signal_add_full(
            G_PRIORITY_HIGH, signal,
            [](gpointer data) {
                const auto& source = *static_cast<Source*>(data);
                // The shell's convention for a program ended by a signal: SIGINT is 2 and gives
                // 130, SIGTERM is 15 and gives 143.
                source.impl->pending_signal_code = 128 + source.signal;
                return Impl::on_signal(source.impl);
            },
            new Source{impl_.get(), signal}, [](gpointer data) { delete static_cast<Source*>(data); }));
    }
}

int GtkApp::run(Setup setup) {
    start(std::move(setup));
    g_main_loop_run(impl_->loop);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    return impl_->exit_code;
}

void GtkApp::start(Setup setup) {
    Impl& state = *impl_;
    // Posted instead of called, so that the setup runs inside the loop: quitting a loop that has
    // not started yet would have no effect, and a failed setup has to end it.
    post_main([this, &state, setup = std::move(setup)] {
        if (setup) {
            if (auto done = setup(*this); !done) {
                std::fprintf(stderr, "Failed to setup app: %s\n", done.error().message.c_str());
                // Marks the end as begun, so later exit requests are ignored and the run hook gets
                // no event. Ready stays false, and commands that came meanwhile are never handled.
                state.exiting = true;
                state.exit_code = 1;
                g_main_loop_quit(state.loop);
                return;
            }
        }
        // Set before the held commands are dispatched, or dispatch() would put them back into the
        // list. They go out in the order they came, ahead of the Ready event.
        state.ready = true;
        for (Invocation& invocation : std::exchange(state.waiting, {})) state.dispatch(std::move(invocation));
        RunEvent event{RunEvent::Kind::Ready, std::nullopt, false};
        if (state.run_hook) state.run_hook(*this, event);
    });
}

// Gives the outcome through the callback: an unknown label fails before this returns, and a window
// that ends up without a view fails once when_loaded() reports it. The label is copied because the
// view passed in may not last that long.
void GtkApp::evaluate_script(std::string_view window_label, std::string script,
                             std::function<void(tl::expected<std::string, Error>)> done) {
    Impl::Hosted* hosted = impl_->find(window_label);
    if (hosted == nullptr) {
        done(tl::make_unexpected(Error{fmt::format("no window {}", window_label)}));
        return;
    }
    hosted->window->when_loaded([label = std::string(window_label), script = std::move(script),
                                 done = std::move(done)](WebView* view) mutable {
        if (view == nullptr) {
            done(tl::make_unexpected(Error{fmt::format("the window {} has no page", label)}));
            return;
        }
        view->call_function(script, std::move(done));
    });
}

tl::expected<void, Error> GtkApp::load_foreign_document(std::string_view window_label, const std::string& html,
                                                        const std::string& base_uri) {
    Impl::Hosted* hosted = impl_->find(window_label);
    if (hosted == nullptr) return tl::make_unexpected(Error{fmt::format("no window {}", window_label)});
    return hosted->window->load_foreign(html, base_uri);
}

bool GtkApp::has_view(std::string_view window_label) {
    Impl::Hosted* hosted = impl_->find(window_label);
    return hosted != nullptr && hosted->window->view() != nullptr;
}

void GtkApp::set_page_loaded_hook(std::function<void(std::string_view)> hook) {
    impl_->page_loaded_hook = std::move(hook);
}

void GtkApp::post_main(Task task) { impl_->queue->post(std::move(task)); }

tl::expected<void, Error> GtkApp::spawn_task(Task task) { return impl_->tasks.spawn(std::move(task)); }

// Success means that the event was queued, not that a page got it; each bridge decides that when
// the message is delivered. The bridges are held weakly, so one that has gone by then is skipped.
tl::expected<void, Error> GtkApp::emit(std::string_view event, std::string json_payload) {
    std::vector<std::weak_ptr<Bridge>> bridges;
    for (const Impl::Hosted& hosted : impl_->windows) bridges.push_back(hosted.bridge);
    const bool queued = impl_->queue->post([bridges = std::move(bridges), event = std::string(event),
                                            payload = std::move(json_payload)] {
        for (const auto& weak : bridges) {
            if (const auto bridge = weak.lock()) bridge->deliver_event(event, payload);
        }
    });
    if (!queued) return tl::make_unexpected(Error{"the application has stopped"});
    return {};
}

// Goes through the queue, so the run hook is not called from within the caller, such as a window's
// close handler.
void GtkApp::request_exit(std::optional<int> code) {
    Impl* state = impl_.get();
    post_main([state, code] { state->handle_exit_request(code); });
}

Window* GtkApp::window(std::string_view label) {
    Impl::Hosted* hosted = impl_->find(label);
    return hosted != nullptr ? hosted->window.get() : nullptr;
}

GtkWindow* GtkApp::gtk_window(std::string_view label) {
    Impl::Hosted* hosted = impl_->find(label);
    return hosted != nullptr ? hosted->window->gtk_window() : nullptr;
}

// Unlike a close by the user, this does not ask for the end when no window is left visible.
void GtkApp::hide_application() {
    // X11 has no application hide: hiding every window hands the focus back
    // to the window that had it before ours.
    for (Impl::Hosted& hosted : impl_->windows) hosted.window->hide();
}

// Keeps a single message box: while one is open, a new text replaces the old one and the box is
// brought forward.
void GtkApp::show_message(const std::string& text) {
    GtkWidget*& dialog = impl_->message;
    if (dialog == nullptr) {
        // The text is passed as an argument to "%s", so a percent sign in it is shown as it is.
        dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                        "%s", text.c_str());
        if (!impl_->config.windows.empty()) gtk_window_set_title(GTK_WINDOW(dialog), impl_->config.windows.front().title.c_str());
        // GTK's destruction of the box sets the member back to null, so the next message makes a
        // new box and ~Impl() does not destroy it twice.
        g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    } else {
        g_object_set(dialog, "text", text.c_str(), nullptr);
    }
    gtk_window_present(GTK_WINDOW(dialog));
}

// Makes a tray at the first request for its id and returns the same one afterwards; the
// application keeps ownership. A failure is not remembered, so a later call tries again.
tl::expected<Tray*, Error> GtkApp::tray(std::string_view id) {
    if (const auto found = impl_->trays.find(id); found != impl_->trays.end()) return found->second.get();
    if (!impl_->platform.make_tray) return tl::make_unexpected(Error{"no tray icon on this desktop"});
    auto made = impl_->platform.make_tray(id);
    if (!made) return tl::make_unexpected(made.error());
    Tray* tray = made->get();
    impl_->trays.emplace(std::string(id), std::move(*made));
    return tray;
}

GlobalShortcuts& GtkApp::global_shortcuts() { return *impl_->shortcuts; }
ColorScheme GtkApp::color_scheme() const { return impl_->color_scheme->current(); }
void GtkApp::set_color_scheme_handler(std::function<void(ColorScheme)> handler) {
    impl_->color_scheme_handler = std::move(handler);
}
FileDialog& GtkApp::file_dialog() { return *impl_->dialog; }
void GtkApp::set_run_event_hook(RunEventHook hook) { impl_->run_hook = std::move(hook); }
void GtkApp::set_window_event_hook(WindowEventHook hook) { impl_->window_hook = std::move(hook); }

// Holds one value for each type: the first one stays, and a second of the same type is refused
// with false.
bool GtkApp::manage_any(std::type_index type, std::any value) {
    std::lock_guard lock(impl_->state_mutex);
    return impl_->states.emplace(type, std::move(value)).second;
}

// The pointer remains usable after the lock is released: map entries do not move when others are
// added, and entries are neither replaced nor removed while the application lives.
const std::any* GtkApp::find_any(std::type_index type) const {
    std::lock_guard lock(impl_->state_mutex);
    const auto found = impl_->states.find(type);
    return found == impl_->states.end() ? nullptr : &found->second;
}

}  // namespace desktop
