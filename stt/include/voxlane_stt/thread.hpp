#pragma once

// The transcriber thread "voxlane-stt": owns the speech model, runs the jobs
// handed to it one at a time and reports on an event channel.

#include <voxlane_base/channel.hpp>
#include <voxlane_base/clock.hpp>
#include "voxlane_stt/error.hpp"
#include "voxlane_stt/inbox.hpp"
#include "voxlane_stt/job.hpp"
#include "voxlane_stt/transcriber.hpp"
#include "voxlane_stt/transcript.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace voxlane_stt::thread {

using job::JobOptions;
using job::ThreadOptions;

inline constexpr std::string_view kThreadName = "voxlane-stt";

struct FinalResult {
    transcript::Decoded result;
    std::uint64_t id = 0;  // what finalize returned for the job
    bool operator==(const FinalResult&) const = default;
};

namespace event {
// A model was loaded, at start or after an idle unload.
struct Loaded {
    std::uint64_t ms = 0;
    transcript::Backend backend = transcript::Backend::Cpu;
    bool operator==(const Loaded&) const = default;
};
// The model was dropped after the idle time.
struct Unloaded {
    bool operator==(const Unloaded&) const = default;
};
// Newer text of a partial job.
struct Partial {
    std::string text;
    std::uint64_t id = 0;
    bool operator==(const Partial&) const = default;
};
// A final job finished: text, rejection or abort.
struct Decoded {
    FinalResult final;
    bool operator==(const Decoded&) const = default;
};
// The load at start failed, or a job failed.
struct Failed {
    error::SttError error;
    bool operator==(const Failed&) const = default;
};
}  // namespace event

using SttEvent = std::variant<event::Loaded, event::Unloaded, event::Partial, event::Decoded, event::Failed>;
using EventReceiver = voxlane_base::channel::Receiver<SttEvent>;

// The caller's side of a transcriber thread. Dropping it (or shutdown) stops
// the thread and waits for it; a job in progress is aborted and not reported.
class SttHandle {
public:
    SttHandle(std::shared_ptr<inbox::Inbox> inbox, std::thread thread);
    SttHandle(SttHandle&&) noexcept = default;
    SttHandle& operator=(SttHandle&&) = delete;
    SttHandle(const SttHandle&) = delete;
    SttHandle& operator=(const SttHandle&) = delete;
    ~SttHandle();

    // Queues a finished 16 kHz mono recording; the returned id tags its result.
    std::uint64_t finalize(std::vector<float> samples);
    // Drops queued jobs and aborts the running one; none of them is reported.
    void cancel();
    // Options for every job taken from now on; a new idle time applies at once.
    void configure(ThreadOptions options);
    // True once the thread has ended, by shutdown or by a fault; an ended
    // thread takes no more jobs.
    bool ended() const;
    // Stops the thread and waits for it to end. Safe to call more than once.
    void shutdown();

private:
    std::shared_ptr<inbox::Inbox> inbox_;
    std::thread thread_;
};

struct Spawned {
    SttHandle handle;
    EventReceiver events;
};

struct SttThread {
    static tl::expected<Spawned, error::SttError> spawn(transcriber::Loader loader, ThreadOptions options);
    // Same, with the clock that times the idle unload.
    static tl::expected<Spawned, error::SttError> spawn(transcriber::Loader loader, ThreadOptions options,
                                                        std::shared_ptr<voxlane_base::clock::Clock> clock);
};

// Whole milliseconds of `elapsed`, the largest value when it does not fit.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed);

}  // namespace voxlane_stt::thread
