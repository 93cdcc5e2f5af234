#include "glue/quit.hpp"

#include "app/app_state.hpp"
#include "glue/glue.hpp"
#include "history/hub.hpp"
#include "models/manager.hpp"

namespace voxlane::glue {

void stop_services(desktop::App& app, const std::function<void()>& hand_clipboard_on) {
    if (auto engine = app.state<glue::WhisperEngine>()) engine->stop_loading();
    if (auto models = app.state<models::ModelsHub>()) models->shutdown();
    if (auto state = app.state<app::AppState>()) {
        if (const auto& history = state->history()) history->shutdown();
    }
    if (hand_clipboard_on) hand_clipboard_on();
}

}  // namespace voxlane::glue
