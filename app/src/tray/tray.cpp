#include "tray/tray.hpp"

#include <voxlane_base/overload.hpp>

#include "app/app_state.hpp"
#include "model_file/model_file.hpp"
#include "logging/log.hpp"
#include "shell/shell.hpp"
#include "stamp/stamp.hpp"
#include "status/hub.hpp"
#include "strings/fill.hpp"
#include "tray/icons.hpp"

namespace voxlane::tray {

namespace {

auto logger() { return logging::module_logger("voxlane::tray"); }

using voxlane_base::Overload;

const tray_state::Texts& table_of(desktop::App& app) {
    auto state = app.state<app::AppState>();
    return tray_state::texts(state ? state->ui_lang() : locale::Lang::En);
}

desktop::MenuItem item(const tray_state::Entry& entry) {
    using desktop::MenuItem;
    return std::visit(
        Overload{
            [](const tray_state::entry::Label& e) { return MenuItem{MenuItem::Kind::Normal, "", e.text, false, false, {}}; },
            [](const tray_state::entry::Item& e) {
                return MenuItem{MenuItem::Kind::Normal, tray_state::id_of(e.action), e.text, true, false, {}};
            },
            [](const tray_state::entry::Check& e) {
                return MenuItem{MenuItem::Kind::Check, tray_state::id_of(e.action), e.text, true, e.checked, {}};
            },
            [](const tray_state::entry::Submenu& e) {
                return MenuItem{MenuItem::Kind::Submenu, "", e.text, true, false, build_menu(e.entries)};
            },
            [](const tray_state::entry::Separator&) { return MenuItem{MenuItem::Kind::Separator, "", "", true, false, {}}; },
        },
        entry.value);
}

tray_state::KeyLabel key_label(desktop::App& app) {
    auto hub = app.state<status::StatusHub>();
    if (!hub) return {};
    return [hub](std::string_view key) { return hub->key_labels().label(key); };
}

// Main thread: the labels the layout prints now.
void read_key_labels(desktop::App& app) {
    if (auto hub = app.state<status::StatusHub>()) hub->key_labels().read(app.global_shortcuts());
}

// The panel's first answer comes on the main loop; until then the status
// holds its default, a tray that shows.
void follow_host(desktop::App& app, desktop::Tray& tray) {
    tray.when_host_known([&app](bool present) {
        if (present) {
            logger()->info("tray: a panel shows the icon");
            return;
        }
        logger()->info("tray: no panel shows tray icons");
        status::update(app, status::change::TrayHost{false});
    });
    tray.set_host_handler([&app](bool now) {
        logger()->info(now ? "tray: a panel shows the icon" : "tray: no panel shows tray icons");
        status::update(app, status::change::TrayHost{now});
    });
}

void follow_layout(desktop::App& app) {
    app.global_shortcuts().set_layout_handler([&app] {
        read_key_labels(app);
        logger()->info("tray: the keyboard layout changed");
        status::changed(app);
        redraw(app);
    });
}

// Panels recolour a symbolic icon in their own text colour, so it shows on
// dark and light bars alike; the shell draws it from the same file for a
// tray that shows pictures only.
tl::expected<void, desktop::Error> show_icon(desktop::Tray& tray, const tray_state::TrayState& state) {
    return tray.set_icon_name(std::string(icons::name(state)));
}

tl::expected<void, desktop::Error> draw(desktop::App& app, desktop::Tray& tray, const tray_state::TrayState& state) {
    const auto& table = table_of(app);
    return show_icon(tray, state)
        .and_then([&] {
            std::string tooltip =
                strings::fill(tray_state::text(table, "tooltip"), {{"state", tray_state::line(state, table)}});
            if (const std::string problem = shell::window_problem(app); !problem.empty()) tooltip += "\n" + problem;
            return tray.set_tooltip(tooltip);
        })
        .and_then([&] { return tray.set_menu(build_menu(entries(app, state))); });
}

}  // namespace

tray_state::TrayState Tray::state() {
    std::lock_guard lock(mutex_);
    return state_;
}

void Tray::set(tray_state::TrayState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

void Tray::set_cancel(std::function<void()> cancel) {
    std::function<void()> previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(cancel_, std::move(cancel));
}

bool Tray::cancel() {
    std::lock_guard lock(mutex_);
    if (!cancel_) return false;
    cancel_();
    return true;
}

std::vector<tray_state::Entry> entries(desktop::App& app, const tray_state::TrayState& state) {
    const auto& table = table_of(app);
    const auto config = app::config_of(app);
    const auto stamp = stamp::Stamp::current();
    tray_state::MenuInputs inputs{config.dictation.hotkey, config.dictation.language, model_file::name(config.dictation),
                             fmt::format("{} ({})", stamp.version, stamp.sha), state, key_label(app)};
    return tray_state::menu(table, inputs);
}

std::vector<desktop::MenuItem> build_menu(const std::vector<tray_state::Entry>& list) {
    std::vector<desktop::MenuItem> out;
    out.reserve(list.size());
    for (const auto& entry : list) out.push_back(item(entry));
    return out;
}

tl::expected<void, desktop::Error> install(desktop::App& app, tray_state::TrayState initial,
                                           app::PutSettings put_settings) {
    if (!app.state<Tray>()) app.manage(std::make_shared<Tray>(initial, std::move(put_settings)));
    auto tray = app.tray(kTrayId);
    if (!tray) return tl::unexpected(tray.error());
    read_key_labels(app);
    if (auto drawn = draw(app, **tray, initial); !drawn) return drawn;
    (*tray)->set_handler([&app](const std::string& id) { on_menu_event(app, id); });
    logger()->info("tray: {}", initial);
    follow_host(app, **tray);
    follow_layout(app);
    shell::on_window_problem(app, [&app] { redraw(app); });
    return {};
}

void when_shown_known(desktop::App& app, std::function<void(bool shown)> then) {
    auto tray = app.tray(kTrayId);
    if (!tray) return then(false);
    (*tray)->when_host_known(std::move(then));
}

void quit(desktop::App& app) { app.request_exit(0); }

void set_state(desktop::App& app, tray_state::TrayState state) {
    auto tray = app.state<Tray>();
    if (!tray) return;
    tray->set(state);
    logger()->info("tray: {}", state);
    redraw(app);
}

void redraw(desktop::App& app) {
    auto registered = app.state<Tray>();
    if (!registered) return;
    auto tray = app.tray(kTrayId);
    if (!tray) return;
    if (auto drawn = draw(app, **tray, registered->state()); !drawn) {
        logger()->warn("tray: cannot redraw: {}", drawn.error());
    }
}

void refresh(desktop::App& app) {
    app.post_main([&app] { redraw(app); });
}

void on_cancel(desktop::App& app, std::function<void()> callback) {
    if (auto tray = app.state<Tray>()) tray->set_cancel(std::move(callback));
}

void on_menu_event(desktop::App& app, const std::string& id) {
    auto action = tray_state::action_from_id(id);
    if (!action) return;
    logger()->info("tray: {}", tray_state::log_text(*action));
    std::visit(Overload{
                   [&](const tray_state::action::Open&) { shell::show_main(app, std::nullopt); },
                   [&](const tray_state::action::Settings&) { shell::show_main(app, ipc::View::Settings); },
                   [&](const tray_state::action::Changelog&) { shell::show_main(app, ipc::View::Changelog); },
                   [&](const tray_state::action::Cancel&) {
                       auto tray = app.state<Tray>();
                       if (tray && !tray->cancel()) logger()->info("tray: cancel with no dictation runtime");
                   },
                   [&](const tray_state::action::Language& l) {
                       auto config = app::config_of(app);
                       config.dictation.language = l.language;
                       auto tray = app.state<Tray>();
                       if (!tray) return;
                       if (auto put = tray->put_settings()(app, std::move(config)); !put) {
                           logger()->warn("tray: cannot set the dictation language: {}", put.error());
                       }
                       redraw(app);
                   },
                   [&](const tray_state::action::Quit&) { quit(app); },
               },
               *action);
}

}  // namespace voxlane::tray
