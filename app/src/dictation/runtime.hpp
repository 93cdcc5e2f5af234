#pragma once

// The object through which the dictation driver acts on the world: the
// settings in force, the running recording and transcriber, the last take's
// audio and the ports. Only the dictation worker thread touches it.

#include "dictation/worker.hpp"
#include "model_file/model_file.hpp"
#include "dictation/listener.hpp"
#include "dictation/ports.hpp"
#include "dictation/recording.hpp"
#include "dictation/shared.hpp"

#include <voxlane_core/config.hpp>
#include <voxlane_stt/thread.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlane::dictation {

// The ports and values the start-up composition hands to the runtime.
struct Deps {
    std::filesystem::path models_dir;
    std::chrono::nanoseconds poll{std::chrono::milliseconds(10)};
    std::chrono::nanoseconds dead_after{std::chrono::seconds(5)};
    std::shared_ptr<ports::Shell> shell;
    std::shared_ptr<ports::AudioInput> input;
    std::unique_ptr<ports::PasteRunner> paste;
    std::shared_ptr<ports::Engine> engine;
    std::shared_ptr<ports::HistorySink> history;
};

// The running transcriber. Dropping it stops the transcriber, then waits for
// its listener, which ends once the event channel closes.
struct Stt {
    Stt(model_file::ModelFiles files, std::uint64_t generation, voxlane_stt::thread::SttHandle handle,
        listener::Handle listener);
    Stt(Stt&&) noexcept = default;
    ~Stt();

    // Shuts down and joins; false when the listener ended abnormally.
    bool stop();

    model_file::ModelFiles files;
    std::uint64_t generation = 0;
    voxlane_stt::thread::SttHandle handle;
    listener::Handle listener;
};

// A final job handed to a transcriber: the take whose transcript details a
// paste may report.
struct Take {
    std::uint64_t generation = 0;
    std::uint64_t job = 0;
};

class Runtime final : public dictation::driver::DictationRuntime {
public:
    Runtime(Deps deps, const voxlane_core::config::Config& config, dictation::worker::Feed feed);
    Runtime(Runtime&&) noexcept = default;

    // Logs whether the file is there, chooses the wanted model and syncs.
    void model(bool has_model) override;
    // Brings the transcriber in line with `wanted`.
    void sync_model();
    // New settings: transcriber options (passed on when they differ), the
    // wanted model, then sync.
    void apply(const voxlane_core::config::Config& config);

    // Starts the take's recording thread; false when it cannot start (logged).
    bool start_recording();
    void set_auto_stop(bool on);
    // Ends the take and queues its audio on the transcriber; the input to feed
    // back when there is nothing to transcribe or nobody to do it.
    std::optional<voxlane_core::dictation::Input> finish();
    // Ends the take and drops its audio.
    void discard();
    // Pastes a final text; the continuation reports it and feeds the result back.
    void paste(std::string text);
    // Shows a published state; a state that is neither busy nor pasting ends
    // the take, whose details no later paste may take.
    void publish(const voxlane_core::dictation::State& state);
    void open_window(voxlane_core::dictation::Window window);

    const std::shared_ptr<shared::Shared>& shared() const { return shared_; }

private:
    // Starts a transcriber for `wanted`; on failure the model is missing.
    void start_transcriber();
    // A transcriber that a fault ended is replaced before the next job.
    void revive_transcriber();
    void drop_take();

    dictation::worker::Feed feed_;
    std::optional<recording::Recording> recording_;
    std::filesystem::path models_dir_;
    voxlane_core::config::Config config_;
    std::optional<model_file::ModelFiles> wanted_;
    std::optional<Stt> stt_;
    std::optional<std::vector<float>> kept_audio_;
    std::optional<Take> take_;
    std::chrono::nanoseconds poll_;
    std::chrono::nanoseconds dead_after_;
    voxlane_stt::thread::ThreadOptions options_;
    std::shared_ptr<ports::AudioInput> input_;
    std::unique_ptr<ports::PasteRunner> paster_;
    std::shared_ptr<ports::Engine> engine_;
    std::shared_ptr<ports::HistorySink> history_;
    std::shared_ptr<shared::Shared> shared_;
    bool missing_reported_ = false;
};

// The latency of a paste; times saturate at the largest u32.
ipc::status::Latency latency_of(const shared::Pending& pending, std::optional<std::uint64_t> paste_ms);

}  // namespace voxlane::dictation
