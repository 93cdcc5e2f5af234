/*
 * Builds the dictation around one channel: the worker is spawned with the driver and the receiving
 * end, while the runtime, the shortcut source, the hotkey state and the tray's cancel item are
 * each given the feed that leads to it.
 */
#include "main/dictation.hpp"

#include "app/app_state.hpp"
#include "glue/glue.hpp"
#include "history/hub.hpp"
#include "dictation/driver.hpp"
#include "dictation/shell_source.hpp"
#include "shortcut/shortcuts.hpp"
#include "dictation/state.hpp"
#include "dictation/worker.hpp"
#include "model_file/model_file.hpp"
#include "shell/shell.hpp"
#include "dictation/runtime.hpp"
#include "tray/tray.hpp"

namespace voxlane::dictation {

tl::expected<void, std::string> install(desktop::App& app) {
    auto state = app.state<app::AppState>();
    if (!state) return tl::make_unexpected(std::string("no application state"));
    const voxlane_core::config::Config config = app::config_of(app);
    const bool has_model = model_file::ModelFiles::of(config.dictation, state->models_dir()).has_value();

    auto [feed, receiver] = worker::channel();
    auto deps = glue::deps(app, state->models_dir(), state->history());
    dictation::Runtime runtime(std::move(deps), config, feed);
    driver::Driver driver(config, has_model, std::move(runtime));
    auto spawned = worker::spawn_with(std::move(driver), std::move(receiver));
    if (!spawned) return tl::make_unexpected(spawned.error());
    app.manage(std::move(*spawned));

    // Shortcuts start only after the worker was spawned, so a failed spawn returns before a key is
    // bound here. Bindings, driver and runtime all work from the one config read at the top.
    shortcut::shortcuts::Shortcuts bound(std::make_unique<shell_source::ShellSource>(app, feed));
    bound.start(shortcut::shortcuts::Bindings::of(config));
    app.manage(std::make_shared<HotkeyState>(feed, std::move(bound), shell::hide_app));
    tray::on_cancel(app, [feed] { feed.input(voxlane_core::dictation::input::Cancel{}); });
    return {};
}

}  // namespace voxlane::dictation
