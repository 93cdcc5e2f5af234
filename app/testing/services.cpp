/*
 * Assembles the application's services on a fake desktop app, where order matters: settings first,
 * then the optional history, the state that takes both, the hubs, and last the optional shortcuts
 * and tray. State and hubs are registered with the app through manage, while the fields keep
 * handles for the test. Shortcut messages go into a worker channel that no thread here reads, so
 * they wait until worker_lines turns them into text.
 */
#include "voxlane_app_testing/services.hpp"

#include "dictation/shell_source.hpp"
#include "glue/put_settings.hpp"
#include "glue/wiring.hpp"
#include "shell/shell.hpp"
#include "tray/tray.hpp"

#include <fmt/format.h>

namespace voxlane::testing {

Services::Services() : Services(Options{}) {}

Services::Services(Options options) {
    app.add_window(std::string(shell::kMainWindow));
    auto settings = settings::Settings::open(settings_path(), options.locale, std::chrono::system_clock::now());
    (void)settings.update(options.config);
    // Has to happen before the settings are moved into the state below. Without history parts the
    // pointer stays null, and the state is given that null.
    if (options.history) history = history::open_history(app, dir.path(), settings, std::move(*options.history));
    state = std::make_shared<app::AppState>(std::move(settings), history, models_dir(), options.locale);
    app.manage(state);
    app.set_run_event_hook([](desktop::App& a, desktop::RunEvent& e) { shell::on_run_event(a, e); });
    app.set_window_event_hook(
        [](desktop::App& a, desktop::Window& w, desktop::WindowEvent& e) { shell::on_window_event(a, w, e); });
    app.manage(options.downloader ? std::make_shared<models::ModelsHub>(glue::model_reactions(), options.downloader)
                                  : std::make_shared<models::ModelsHub>(glue::model_reactions()));
    auto fake = std::make_unique<voxlane_permissions::testing::FakePermissions>();
    // Taken before ownership passes to the status hub, so the pointer is valid only as long as the
    // hub lives.
    permissions = fake.get();
    status::model::Live live;
    if (std::holds_alternative<tray_state::tray_state::ModelMissing>(state->start_state())) {
        live.model = ipc::status::ModelState::Missing;
    }
    app.manage(std::make_shared<status::StatusHub>(std::move(fake), std::move(live), glue::status_hooks()));
    if (options.shortcuts) {
        auto [feed, receiver] = dictation::worker::channel(clock);
        worker.emplace(std::move(receiver));
        shortcut::shortcuts::Shortcuts shortcuts(std::make_unique<dictation::shell_source::ShellSource>(app, feed));
        auto hotkeys = std::make_shared<dictation::HotkeyState>(feed, std::move(shortcuts), shell::hide_app);
        {
            // shortcuts_locked() is used with this mutex held. The bindings come from config(),
            // which reads through the app and so needs the state registered above.
            std::lock_guard lock(hotkeys->mutex());
            hotkeys->shortcuts_locked().start(shortcut::shortcuts::Bindings::of(config()));
        }
        app.manage(hotkeys);
    }
    if (options.tray) (void)tray::install(app, state->start_state(), glue::put_settings);
}

Services::~Services() {
    app.stop_main_thread();
    if (history) history->shutdown();
}

// Only for services built with the tray option, which installs the icon looked up here.
desktop::testing::FakeTray& Services::tray() { return *app.fake_tray(std::string(tray::kTrayId)); }

std::vector<std::string> Services::worker_lines() {
    std::vector<std::string> out;
    if (!worker) return out;
    using Status = threads::channel::Receiver<dictation::worker::Msg>::Status;
    for (;;) {
        Status status = Status::Timeout;
        // A deadline of now takes what is queued without waiting for the fake clock to move.
        // Reading removes a message, so a second call returns only newer ones.
        auto msg = worker->channel().recv_until(*clock, clock->now(), status);
        if (!msg) return out;
        std::visit(
            [&](const auto& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, dictation::worker::msg::Shortcut>) {
                    out.push_back(fmt::format("shortcut {} {}", shortcut::error::log_text(m.role),
                                              m.released ? "released" : "pressed"));
                } else if constexpr (std::is_same_v<T, dictation::worker::msg::Apply>) {
                    out.push_back(fmt::format("apply model={}", m.has_model));
                } else if constexpr (std::is_same_v<T, dictation::worker::msg::KeysLost>) {
                    out.push_back("keys_lost");
                } else {
                    // Message types without a branch above all read as "input"; a new type needs
                    // its own branch to be told apart.
                    out.push_back("input");
                }
            },
            *msg);
    }
}

std::vector<std::string> names(const desktop::testing::FakeApp& app) { return app.event_names(); }

}  // namespace voxlane::testing
