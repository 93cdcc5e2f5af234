#pragma once

// The mailbox between the handle and the transcriber thread: one mutex over
// the whole state and one condition variable.

#include <voxlane_base/clock.hpp>
#include "voxlane_stt/job.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace voxlane_stt::inbox {

using AbortFlag = std::shared_ptr<std::atomic<bool>>;

struct QueuedJob {
    std::vector<float> samples;
    std::uint64_t id = 0;
};

struct State {
    std::deque<QueuedJob> queue;  // final jobs not yet taken, oldest first
    job::ThreadOptions options;
    std::optional<AbortFlag> current;  // the abort flag of the job in progress
    std::uint64_t seq = 0;             // the id the next final job gets
    std::uint64_t epoch = 0;           // raised by every cancel
    bool shutdown = false;
    bool ended = false;  // the thread has left its loop (or a fault ended it)
};

// One unit of work as the thread takes it.
struct Job {
    std::vector<float> samples;
    job::ThreadOptions options;  // in force when the job was taken
    AbortFlag cancel;            // fresh for every job
    std::uint64_t id = 0;
    std::uint64_t epoch = 0;
};

struct Shutdown {};
struct IdleTimeout {};
using WaitOutcome = std::variant<Job, IdleTimeout, Shutdown>;

class Inbox {
public:
    Inbox(job::ThreadOptions options, std::shared_ptr<voxlane_base::clock::Clock> clock);

    // Blocks until there is a job, the idle time since `last_activity` has run
    // out (only while a model is loaded), or shutdown.
    WaitOutcome wait(bool model_loaded, voxlane_base::clock::TimePoint last_activity);

    voxlane_base::clock::Clock& time() { return *clock_; }

    std::mutex mutex;
    std::condition_variable wake;
    State state;

private:
    std::shared_ptr<voxlane_base::clock::Clock> clock_;
};

}  // namespace voxlane_stt::inbox
