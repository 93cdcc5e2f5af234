#include "glue/wiring.hpp"

#include "dictation/state.hpp"
#include "glue/put_settings.hpp"
#include "glue/session_paste.hpp"
#include "tray/tray.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace voxlane::glue {

namespace {

// What the compositor offers does not change within a session: it is asked
// once, not at every status (the page polls the status). Asking waits on the
// compositor and the desktop's portal, so it runs off the main thread; until
// the answer is in, the status shows nothing that types yet.
Probe probe_once() {
    struct Offered {
        std::once_flag once;
        std::shared_future<voxlane_paste::wayland::Capabilities> found;
    };
    auto offered = std::make_shared<Offered>();
    return [offered] {
        std::call_once(offered->once, [&offered] { offered->found = std::async(std::launch::async, probe_session).share(); });
        if (offered->found.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            voxlane_paste::wayland::Capabilities unknown;
            unknown.compositor = true;
            return unknown;
        }
        return offered->found.get();
    };
}

}  // namespace

status::Hooks status_hooks() {
    return status::Hooks{dictation::shortcut_status, models::changed,
                         [session = program_session(), probe = probe_once()](desktop::App& app) {
                             const auto typed = app.state<PortalTyped>();
                             return session_status(session, probe, kept_consent(), typed && typed->yes.load());
                         }};
}

models::Reactions model_reactions() {
    return models::Reactions{put_settings, [](desktop::App& app, const voxlane_core::config::Config& config) {
                                 dictation::apply(app, config, false);
                                 tray::refresh(app);
                             }};
}

}  // namespace voxlane::glue
