#include "glue/quit.hpp"

#include "app/app_state.hpp"
#include "glue/glue.hpp"
#include "history/hub.hpp"
#include "models/manager.hpp"
#include "threads/app_reach.hpp"

namespace voxlane::glue {

namespace {

// How long quitting waits for the history's opening once the key store's
// calls are cancelled: libsecret may not give up an unlock prompt by itself.
constexpr std::chrono::milliseconds kOpeningWait{500};

}  // namespace

bool stop_services(desktop::App& app, const std::function<void()>& hand_clipboard_on) {
    bool ended = true;
    if (auto engine = app.state<glue::WhisperEngine>()) engine->stop_loading();
    if (auto models = app.state<models::ModelsHub>()) models->shutdown();
    if (auto state = app.state<app::AppState>()) {
        if (const auto& history = state->history()) ended = history->shutdown(kOpeningWait);
    }
    if (hand_clipboard_on) hand_clipboard_on();
    if (auto reach = app.state<threads::AppReach>()) reach->cut_off();
    return ended;
}

}  // namespace voxlane::glue
