#pragma once

// Scriptable in-memory ports of the dictation runtime, and a clock that
// moves only when a test moves it.

#include "threads/clock.hpp"
#include "dictation/ports.hpp"

#include <voxlane_stt_testing/fake_transcriber.hpp>

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace voxlane::testing {

// Time that moves only when a test moves it. A timed wait ends when the
// time passes its deadline (advance() wakes it) or when its condition is
// notified; nothing real-time decides what a waiter sees.
class FakeClock final : public threads::clock::Clock {
public:
    threads::clock::TimePoint now() const override;
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    threads::clock::TimePoint deadline) override;
    void advance(std::chrono::nanoseconds by);
    // Pretends that `since` has passed since the clock's start.
    void set_elapsed(std::chrono::nanoseconds since);
    // Blocks until a timed wait begins after this call: a waiting thread
    // has computed its deadline from the time now. False after `timeout`.
    bool wait_for_waiter(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    void moved();

    mutable std::mutex mutex_;
    std::condition_variable waits_changed_;
    std::uint64_t waits_ = 0;
    std::uint64_t moves_ = 0;
    struct Waiter {
        std::condition_variable* cv;
        std::uint64_t moves;  // when the wait began
    };
    std::vector<Waiter> waiting_;
    threads::clock::TimePoint start_{std::chrono::hours(1)};
    threads::clock::TimePoint now_{std::chrono::hours(1)};
};

// A call record that tests can wait on.
class Recorder {
public:
    void add(std::string line);
    std::vector<std::string> lines() const;
    // Blocks until `pred` holds for the lines; false after a generous timeout.
    bool wait(const std::function<bool(const std::vector<std::string>&)>& pred,
              std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool wait_for_line(const std::string& line) const;
    bool has(const std::string& line) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Every call as a line: "show Idle Idle Missing", "level -6.0", "last hi 10/2/5/7",
// "open Model", "fallback pulse:x" / "fallback none", "own_loaded p", "own_failed p", "engine_damaged f".
class FakeShell final : public dictation::ports::Shell {
public:
    void show(const tray_state::TrayState& tray, const voxlane_core::dictation::State& state,
              ipc::status::ModelState model) override;
    void level(float dbfs) override;
    void last(const ipc::status::LastDictation& last) override;
    void open_window(voxlane_core::dictation::Window window) override;
    void input_fallback(const std::optional<std::string>& saved) override;
    void own_loaded(const std::filesystem::path& path) override;
    void own_failed(const std::filesystem::path& path) override;
    void engine_damaged(const std::filesystem::path& folder) override;

    std::vector<float> levels() const;
    std::vector<ipc::status::LastDictation> lasts() const;

    Recorder calls;

private:
    mutable std::mutex mutex_;
    std::vector<float> levels_;
    std::vector<ipc::status::LastDictation> lasts_;
};

// Samples handed out by drain, one queued block per call.
struct SourceScript {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t rate = 16000;
    std::deque<std::vector<float>> blocks;
    // Handed out by every drain once the blocks are used up; empty: nothing.
    std::vector<float> endless;
    std::optional<dictation::ports::Loss> loss;
    std::uint64_t drains = 0;
    std::uint64_t empty_drains = 0;  // drains after the last block was taken that found nothing
    bool open = false;

    void push(std::vector<float> block);
    void lose(dictation::ports::Loss loss);
    // Blocks until every queued block was taken and one more drain found nothing.
    bool wait_drained(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Blocks until drain was called more than `count` times.
    bool wait_drains_above(std::uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::uint64_t drain_count();
};

class FakeSource final : public dictation::ports::Source {
public:
    explicit FakeSource(std::shared_ptr<SourceScript> script);
    ~FakeSource() override;
    std::uint32_t rate() const override;
    void drain(std::vector<float>& out) override;
    std::optional<dictation::ports::Loss> lost() override;

private:
    std::shared_ptr<SourceScript> script_;
};

// Opens `script` as a source unless an error is scripted.
class FakeAudioInput final : public dictation::ports::AudioInput {
public:
    tl::expected<dictation::ports::Opened, std::string> open(const std::optional<std::string>& saved) override;

    std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>();
    std::optional<std::string> error;
    bool fell_back = false;
    Recorder calls;  // "open <device or none>"
};

class FakeEngine final : public dictation::ports::Engine {
public:
    voxlane_stt::transcriber::Loader loader(const model_file::ModelFiles& files) override;

    std::shared_ptr<voxlane_stt::testing::TranscriberScript> script =
        std::make_shared<voxlane_stt::testing::TranscriberScript>();
    Recorder calls;  // "loader <model file>"
};

// Completes each paste at once with the scripted result, unless held; a held
// paste waits for complete().
class FakePasteRunner final : public dictation::ports::PasteRunner {
public:
    struct State {
        std::mutex mutex;
        dictation::ports::PasteResult result = std::uint64_t{7};
        std::optional<std::string> app = std::string("Editor");
        bool hold = false;
        std::vector<dictation::ports::PasteDone> held;
        std::vector<std::pair<std::string, voxlane_paste::PasteOptions>> pastes;
        Recorder calls;  // "paste <text>"

        // Completes the oldest held paste on the calling thread; false when none is held.
        bool complete(dictation::ports::PasteResult result, std::optional<std::string> app);
    };

    void paste(std::string text, voxlane_paste::PasteOptions options, dictation::ports::PasteDone done) override;

    std::shared_ptr<State> state = std::make_shared<State>();
};

class FakeHistory final : public dictation::ports::HistorySink {
public:
    void dictation(bool busy) override;
    void store(voxlane_history::item::NewItem item) override;

    std::vector<voxlane_history::item::NewItem> items() const;
    Recorder calls;  // "busy 1" / "busy 0" / "store <text>"

private:
    mutable std::mutex mutex_;
    std::vector<voxlane_history::item::NewItem> items_;
};

// Collects the messages of the named loggers while it lives.
class LogCapture {
public:
    explicit LogCapture(std::vector<std::string> loggers);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "<level> <logger>: <message>", e.g. "warn voxlane::runtime: dictation: no transcriber runs".
    Recorder lines;
    // Messages only.
    std::vector<std::string> messages() const;
    bool wait_for(const std::string& message) const;

private:
    std::vector<std::string> names_;
    std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace voxlane::testing
