#pragma once

#include <voxlane_stt/transcriber.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace voxlane_stt::testing {

// The script and record shared by a fake loader and the models it loads.
// Loads succeed and transcriptions return Text "fake" unless scripted.
class TranscriberScript {
public:
    using LoadResult = tl::expected<void, error::SttError>;
    using Result = tl::expected<transcript::Decoded, error::SttError>;

    void push_load(LoadResult result);
    void push_result(Result result);
    // The next transcription throws with `what`, as a fault inside the engine would.
    void fault_next(std::string what);
    void set_backend(transcript::Backend backend);
    // While held, loads and transcriptions wait (a transcription also ends
    // with Aborted once its abort flag is set).
    void hold_loads(bool hold);
    void hold_transcriptions(bool hold);

    // Blocks until the counts reach `count`; false after `timeout`.
    bool wait_for_loads_started(std::uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool wait_for_transcriptions_started(std::uint64_t count,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::uint64_t loads_started() const;
    std::uint64_t live_models() const;
    // Samples and options of every transcription, in order.
    std::vector<std::vector<float>> samples() const;
    std::vector<job::JobOptions> options() const;

    // The loader to hand to the thread; every model it loads shares `script`.
    static transcriber::Loader loader(std::shared_ptr<TranscriberScript> script);

private:
    friend class FakeTranscriber;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<LoadResult> loads_;
    std::deque<Result> results_;
    std::optional<std::string> fault_;
    transcript::Backend backend_ = transcript::Backend::Cpu;
    bool hold_loads_ = false;
    bool hold_transcriptions_ = false;
    std::uint64_t loads_started_ = 0;
    std::uint64_t transcriptions_started_ = 0;
    std::uint64_t live_models_ = 0;
    std::vector<std::vector<float>> samples_;
    std::vector<job::JobOptions> options_;
};

}  // namespace voxlane_stt::testing
