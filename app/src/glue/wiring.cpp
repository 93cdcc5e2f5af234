#include "glue/wiring.hpp"

#include "dictation/state.hpp"
#include "glue/put_settings.hpp"
#include "glue/session_paste.hpp"
#include "tray/tray.hpp"

namespace voxlane::glue {

status::Hooks status_hooks() {
    return status::Hooks{dictation::shortcut_status, models::changed,
                         [session = program_session()] { return session_status(session); }};
}

models::Reactions model_reactions() {
    return models::Reactions{put_settings, [](desktop::App& app, const voxlane_core::config::Config& config) {
                                 dictation::apply(app, config, false);
                                 tray::refresh(app);
                             }};
}

}  // namespace voxlane::glue
