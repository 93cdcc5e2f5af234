#include "glue/glue.hpp"

#include "app/app_state.hpp"
#include "dictation/state.hpp"
#include "glue/session_paste.hpp"

#include "logging/log.hpp"
#include "shell/shell.hpp"
#include "status/hub.hpp"
#include "tray/tray.hpp"

#include <desktop/linux/kglobalaccel_shortcuts.hpp>
#include <desktop/linux/portal_global_shortcuts.hpp>
#include <voxlane_models/catalogue.hpp>
#include <voxlane_models/store.hpp>
#include <voxlane_paste/platform.hpp>

#include <array>
#include <span>

namespace voxlane::glue {

namespace {

auto logger() { return logging::module_logger("voxlane::runtime::glue"); }

tl::expected<void, std::string> fetch_vad_with_store(const std::filesystem::path& dir, const std::atomic<bool>& cancel) {
    auto store = voxlane_models::store::Store::make(dir);
    auto fetched = store.download(voxlane_models::catalogue::VAD_MODEL, cancel, [](voxlane_models::store::Progress) {});
    if (!fetched) return tl::unexpected(voxlane_models::error::to_string(fetched.error()));
    return {};
}

}  // namespace

// --- AppShell ---

void AppShell::show(const tray_state::TrayState& tray, const voxlane_core::dictation::State& state,
                    ipc::status::ModelState model) {
    reach_->with([&](desktop::App& app) {
        if (auto posted = app.try_post_main([&app, tray] { tray::set_state(app, tray); }); !posted) {
            logger()->warn("dictation: cannot show {} in the tray: {}", tray, posted.error());
        }
        status::update(app, status::change::Show{state, model});
    });
}

void AppShell::level(float dbfs) {
    reach_->with([&](desktop::App& app) { status::send_level(app, dbfs); });
}

void AppShell::last(const ipc::status::LastDictation& last) {
    reach_->with([&](desktop::App& app) { status::update(app, status::change::Last{last}); });
}

void AppShell::open_window(voxlane_core::dictation::Window window) {
    std::optional<ipc::View> view;
    if (window == voxlane_core::dictation::Window::Model) view = ipc::View::Models;
    reach_->with([&](desktop::App& app) {
        if (auto posted = app.try_post_main([&app, view] { shell::show_main(app, view); }); !posted) {
            logger()->warn("dictation: cannot open the window: {}", posted.error());
        }
    });
}

void AppShell::input_fallback(const std::optional<std::string>& saved) {
    if (saved) logger()->warn("audio: the saved input {} is gone, the default records (D25)", *saved);
    reach_->with([&](desktop::App& app) { status::update(app, status::change::InputFallback{saved}); });
}

void AppShell::own_loaded(const std::filesystem::path& path) {
    reach_->with([&](desktop::App& app) { status::update(app, status::change::OwnLoaded{path}); });
}

void AppShell::own_failed(const std::filesystem::path& path) {
    logger()->warn("model: the own file could not be loaded");
    reach_->with([&](desktop::App& app) { status::update(app, status::change::OwnFailed{path}); });
}

void AppShell::engine_damaged(const std::filesystem::path& folder) {
    reach_->with([&](desktop::App& app) { status::update(app, status::change::EngineDamaged{folder}); });
}

// --- Capture ---

void CaptureSource::drain(std::vector<float>& out) {
    std::array<float, 1024> block;
    for (;;) {
        const std::size_t got = samples_.pop(std::span<float>(block));
        if (got == 0) return;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
}

std::optional<dictation::ports::Loss> CaptureSource::lost() {
    if (!events_) return std::nullopt;
    using Kind = voxlane_audio::capture::CaptureEvent::Kind;
    while (auto event = events_->try_recv()) {
        switch (event->kind) {
            case Kind::Error: logger()->warn("audio: the stream reported: {}", event->message); break;
            case Kind::StreamInvalidated: return dictation::ports::Loss::StreamInvalidated;
            case Kind::DeviceChanged: return dictation::ports::Loss::DeviceChanged;
            case Kind::DeviceNotAvailable: return dictation::ports::Loss::DeviceNotAvailable;
        }
    }
    return std::nullopt;
}

tl::expected<dictation::ports::Opened, std::string> opened(voxlane_audio::capture::Capture capture, bool fell_back) {
    auto samples = capture.take_samples();
    if (!samples) return tl::unexpected(std::string("the capture's ring was taken"));
    auto events = capture.take_events();
    logger()->info("audio: recording from {} at {} Hz", capture.info().name, capture.info().sample_rate);
    return dictation::ports::Opened{std::make_unique<CaptureSource>(std::move(capture), std::move(*samples), std::move(events)),
                         fell_back};
}

tl::expected<voxlane_audio::capture::Capture, voxlane_audio::error::Error> CaptureInput::start(
    const std::optional<voxlane_audio::device::DeviceId>& id) const {
    if (host_) return voxlane_audio::capture::Capture::start(*host_, id);
    return voxlane_audio::capture::Capture::start(id);
}

tl::expected<dictation::ports::Opened, std::string> CaptureInput::open(const std::optional<std::string>& saved) {
    using voxlane_audio::error::UnknownDevice;
    if (saved) {
        auto id = voxlane_audio::device::DeviceId::from_str(*saved);
        if (id) {
            auto started = start(*id);
            if (started) return opened(std::move(*started), false);
            if (!started.error().is<UnknownDevice>()) return tl::unexpected(voxlane_audio::error::to_string(started.error()));
        } else if (!id.error().is<UnknownDevice>()) {
            return tl::unexpected(voxlane_audio::error::to_string(id.error()));
        }
    }
    auto started = start(std::nullopt);
    if (!started) return tl::unexpected(voxlane_audio::error::to_string(started.error()));
    return opened(std::move(*started), saved.has_value());
}

// --- WhisperEngine ---

WhisperEngine::WhisperEngine()
    : WhisperEngine(
          [](const voxlane_stt::whisper::WhisperOptions& options)
              -> tl::expected<std::unique_ptr<voxlane_stt::transcriber::Transcriber>, voxlane_stt::error::SttError> {
              auto loaded = voxlane_stt::whisper::WhisperTranscriber::load(options);
              if (!loaded) return tl::unexpected(loaded.error());
              return std::unique_ptr<voxlane_stt::transcriber::Transcriber>(std::move(*loaded));
          },
          fetch_vad_with_store) {}

WhisperEngine::WhisperEngine(Load load, FetchVad fetch_vad) : load_(std::move(load)), fetch_vad_(std::move(fetch_vad)) {}

voxlane_stt::transcriber::Loader WhisperEngine::loader(const model_file::ModelFiles& files) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mutex_);
        std::erase_if(cancels_, [](const auto& weak) { return weak.expired(); });
        cancels_.push_back(cancel);
    }
    return [load = load_, fetch = fetch_vad_, model = files.model, dir = files.dir, cancel]()
               -> tl::expected<std::unique_ptr<voxlane_stt::transcriber::Transcriber>, voxlane_stt::error::SttError> {
        const auto& vad = voxlane_models::catalogue::VAD_MODEL;
        auto store = voxlane_models::store::Store::make(dir);
        std::optional<std::filesystem::path> vad_path;
        if (store.state(vad) == voxlane_models::store::State::installed()) {
            vad_path = store.path(vad);
        } else {
            logger()->info("model: fetching the Silero VAD ({} kB)", vad.size / 1000);
            if (auto fetched = fetch(dir, *cancel); fetched) {
                vad_path = voxlane_models::store::Store::make(dir).path(vad);
            } else {
                logger()->warn("model: no Silero VAD ({}); the no-speech guard runs without its VAD pass",
                               fetched.error());
            }
        }
        return load(voxlane_stt::whisper::WhisperOptions{model, vad_path, false});
    };
}

void WhisperEngine::stop_loading() {
    std::lock_guard lock(mutex_);
    for (const auto& weak : cancels_) {
        if (auto cancel = weak.lock()) cancel->store(true);
    }
    cancels_.clear();
}

// --- Paste ---

namespace {

// Shared with the status, which shows the portal's keyboard ready once it typed.
std::shared_ptr<PortalTyped> portal_typed(desktop::App& app) {
    if (auto kept = app.state<PortalTyped>()) return kept;
    auto typed = std::make_shared<PortalTyped>();
    app.manage(typed);
    return typed;
}

}  // namespace

MainThreadPaste::MainThreadPaste(desktop::App& app)
    : MainThreadPaste(app,
                      session_paste(
                          program_session(),
                          // Asked on the paste's own thread.
                          [reach = threads::reach_of(app)] {
                              auto lang = locale::Lang::En;
                              reach->with([&lang](desktop::App& running) {
                                  if (auto state = running.state<app::AppState>()) lang = state->ui_lang();
                              });
                              return lang;
                          },
                          probe_session, kept_consent(), portal_typed(app)),
                      [] { return voxlane_paste::frontmost_app_name(); }) {}

MainThreadPaste::MainThreadPaste(desktop::App& app, PasteNow paste_now, Frontmost frontmost)
    : reach_(threads::reach_of(app)), paste_now_(std::move(paste_now)), frontmost_(std::move(frontmost)) {}

void MainThreadPaste::paste(std::string text, voxlane_paste::PasteOptions options, dictation::ports::PasteDone done) {
    struct Slot {
        std::mutex mutex;
        dictation::ports::PasteDone done;
        // Called at most once, whoever gets there first.
        void finish(dictation::ports::PasteResult result, std::optional<std::string> app) {
            dictation::ports::PasteDone taken;
            {
                std::lock_guard lock(mutex);
                taken = std::move(done);
                done = nullptr;
            }
            if (taken) taken(std::move(result), std::move(app));
        }
    };
    auto slot = std::make_shared<Slot>();
    slot->done = std::move(done);
    tl::expected<void, desktop::Error> posted = tl::make_unexpected(desktop::Error{"the program is ending"});
    reach_->with([&](desktop::App& app) {
        posted = app.try_post_main(
            [&app, slot, text = std::move(text), options, paste = paste_now_, frontmost = frontmost_]() mutable {
                // Keys sent while the user still holds a shortcut (pressed again
                // during the take's end) would go to its grab instead of the window.
                app.global_shortcuts().when_released([slot, text = std::move(text), options, paste, frontmost]() mutable {
                    auto name = frontmost();
                    paste(std::move(text), options,
                          [slot, name](dictation::ports::PasteResult result, std::optional<std::string>) {
                              slot->finish(std::move(result), name);
                          });
                });
            });
    });
    if (!posted) {
        logger()->warn("paste: cannot reach the main thread: {}", posted.error());
        slot->finish(tl::unexpected(voxlane_core::dictation::PasteFailure::Failed), std::nullopt);
    }
}

dictation::Deps deps(desktop::App& app, std::filesystem::path models_dir, std::shared_ptr<dictation::ports::HistorySink> history) {
    dictation::Deps out;
    out.models_dir = std::move(models_dir);
    out.poll = std::chrono::milliseconds(10);
    out.dead_after = std::chrono::seconds(5);
    out.shell = std::make_shared<AppShell>(app);
    out.input = std::make_shared<CaptureInput>();
    out.paste = std::make_unique<MainThreadPaste>(app);
    auto engine = std::make_shared<WhisperEngine>();
    app.manage(engine);
    out.engine = std::move(engine);
    out.history = std::move(history);
    // KDE's shortcut service answers each registration later, and the user
    // may change the keys in the desktop's settings.
    // Their answers may come while the program ends: they reach the
    // application only until quitting cuts it off.
    auto reach = threads::reach_of(app);
    const auto status_changed = [reach] { reach->with([](desktop::App& running) { status::changed(running); }); };
    if (auto* kde = dynamic_cast<desktop::KGlobalAccelShortcuts*>(&app.global_shortcuts())) {
        kde->on_triggers_changed(status_changed);
    }
    // The user may pick other triggers in the desktop's settings: the page shows them.
    if (auto* portal = dynamic_cast<desktop::PortalGlobalShortcuts*>(&app.global_shortcuts())) {
        portal->on_triggers_changed(status_changed);
        // A portal the bus was still starting: the shortcuts are bound now.
        portal->on_ready([reach] {
            reach->with([](desktop::App& running) {
                if (auto state = running.state<dictation::HotkeyState>()) {
                    std::lock_guard lock(state->mutex());
                    state->shortcuts_locked().register_missing();
                }
                status::changed(running);
            });
        });
    }
    return out;
}

}  // namespace voxlane::glue
