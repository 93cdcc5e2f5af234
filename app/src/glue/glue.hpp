#pragma once

// The adapters that plug the dictation runtime into the desktop shell, the
// audio capture, the speech library and the paster.

#include "dictation/ports.hpp"
#include "dictation/runtime.hpp"
#include "threads/app_reach.hpp"

#include <voxlane_audio/capture.hpp>
#include <voxlane_audio/layer.hpp>
#include <voxlane_paste/report.hpp>
#include <voxlane_stt/whisper.hpp>

#include <desktop/app.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace voxlane::glue {

// Called from the dictation's threads, which may outlive the application:
// each call reaches it only until quitting cuts it off.
class AppShell final : public dictation::ports::Shell {
public:
    explicit AppShell(std::shared_ptr<threads::AppReach> reach) : reach_(std::move(reach)) {}
    // Main thread: through the application's own reach.
    explicit AppShell(desktop::App& app) : AppShell(threads::reach_of(app)) {}

    void show(const tray_state::TrayState& tray, const voxlane_core::dictation::State& state,
              ipc::status::ModelState model) override;
    void level(float dbfs) override;
    void last(const ipc::status::LastDictation& last) override;
    void open_window(voxlane_core::dictation::Window window) override;
    void input_fallback(const std::optional<std::string>& saved) override;
    void own_loaded(const std::filesystem::path& path) override;
    void own_failed(const std::filesystem::path& path) override;
    void engine_damaged(const std::filesystem::path& folder) override;

private:
    std::shared_ptr<threads::AppReach> reach_;
};

class CaptureSource final : public dictation::ports::Source {
public:
    CaptureSource(voxlane_audio::capture::Capture capture, voxlane_audio::capture::Samples samples,
                  std::optional<voxlane_audio::capture::Events> events)
        : capture_(std::move(capture)), samples_(std::move(samples)), events_(std::move(events)) {}

    std::uint32_t rate() const override { return capture_.info().sample_rate; }
    void drain(std::vector<float>& out) override;
    std::optional<dictation::ports::Loss> lost() override;

private:
    voxlane_audio::capture::Capture capture_;
    voxlane_audio::capture::Samples samples_;
    std::optional<voxlane_audio::capture::Events> events_;
};

// The opened source and whether the default input stands in for the saved one.
tl::expected<dictation::ports::Opened, std::string> opened(voxlane_audio::capture::Capture capture, bool fell_back);

class CaptureInput final : public dictation::ports::AudioInput {
public:
    // No host: the system's audio layer.
    explicit CaptureInput(std::shared_ptr<const voxlane_audio::layer::Host> host = nullptr) : host_(std::move(host)) {}
    tl::expected<dictation::ports::Opened, std::string> open(const std::optional<std::string>& saved) override;

private:
    tl::expected<voxlane_audio::capture::Capture, voxlane_audio::error::Error> start(
        const std::optional<voxlane_audio::device::DeviceId>& id) const;

    std::shared_ptr<const voxlane_audio::layer::Host> host_;
};

class WhisperEngine final : public dictation::ports::Engine {
public:
    // What loads a transcriber once the files are known; the speech library's by default.
    using Load = std::function<tl::expected<std::unique_ptr<voxlane_stt::transcriber::Transcriber>,
                                            voxlane_stt::error::SttError>(const voxlane_stt::whisper::WhisperOptions&)>;
    // Fetches the voice-activity model into the folder; the model store's by default.
    using FetchVad = std::function<tl::expected<void, std::string>(const std::filesystem::path& dir,
                                                                    const std::atomic<bool>& cancel)>;

    WhisperEngine();
    WhisperEngine(Load load, FetchVad fetch_vad);

    voxlane_stt::transcriber::Loader loader(const model_file::ModelFiles& files) override;
    // Cancels every voice-activity download a loader runs now.
    void stop_loading() override;

private:
    Load load_;
    FetchVad fetch_vad_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<std::atomic<bool>>> cancels_;
};

class MainThreadPaste final : public dictation::ports::PasteRunner {
public:
    // The paste itself, run on the main thread; the session's by default.
    using PasteNow = std::function<void(std::string, voxlane_paste::PasteOptions, dictation::ports::PasteDone)>;
    // The frontmost application's name; the system's by default.
    using Frontmost = std::function<std::optional<std::string>()>;

    // Main thread.
    explicit MainThreadPaste(desktop::App& app);
    MainThreadPaste(desktop::App& app, PasteNow paste_now, Frontmost frontmost);

    void paste(std::string text, voxlane_paste::PasteOptions options, dictation::ports::PasteDone done) override;

private:
    std::shared_ptr<threads::AppReach> reach_;
    PasteNow paste_now_;
    Frontmost frontmost_;
};

// The runtime's dependencies over the running application; the status follows
// the triggers a desktop's shortcuts portal reports.
dictation::Deps deps(desktop::App& app, std::filesystem::path models_dir, std::shared_ptr<dictation::ports::HistorySink> history);

}  // namespace voxlane::glue
