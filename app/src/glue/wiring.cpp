#include "glue/wiring.hpp"

#include "dictation/state.hpp"
#include "glue/put_settings.hpp"
#include "glue/session_paste.hpp"
#include "tray/tray.hpp"

#include <memory>
#include <mutex>

namespace voxlane::glue {

namespace {

// What the compositor offers does not change within a session: it is asked at
// the first status, not at every one (the page polls the status).
Probe probe_once() {
    struct Offered {
        std::once_flag once;
        voxlane_paste::wayland::Capabilities found;
    };
    auto offered = std::make_shared<Offered>();
    return [offered] {
        std::call_once(offered->once, [&offered] { offered->found = probe_session(); });
        return offered->found;
    };
}

}  // namespace

status::Hooks status_hooks() {
    return status::Hooks{dictation::shortcut_status, models::changed,
                         [session = program_session(), probe = probe_once()] { return session_status(session, probe); }};
}

models::Reactions model_reactions() {
    return models::Reactions{put_settings, [](desktop::App& app, const voxlane_core::config::Config& config) {
                                 dictation::apply(app, config, false);
                                 tray::refresh(app);
                             }};
}

}  // namespace voxlane::glue
