#pragma once

// The dictation worker "voxlane-dictation": the one thread that owns the
// dictation state machine. Everything that should reach it is a message on
// its unbounded channel.

#include "shortcut/error.hpp"
#include "threads/channel.hpp"
#include "threads/clock.hpp"

#include <voxlane_core/config.hpp>
#include <voxlane_core/dictation.hpp>

#include <tl/expected.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

namespace voxlane::dictation::driver {
class Driver;
}

namespace voxlane::dictation::worker {

inline constexpr std::string_view kThreadName = "voxlane-dictation";

namespace msg {
// One press (released false) or release of a global shortcut.
struct Shortcut {
    std::uint64_t at_ms = 0;  // since the channel's start
    shortcut::error::Role role = shortcut::error::Role::Hotkey;
    bool released = false;
};
struct Input {
    voxlane_core::dictation::Input input;
};
// New settings, and whether their model file exists.
struct Apply {
    voxlane_core::config::Config config;
    bool has_model = false;
};
// The shortcuts were unregistered; any held key counts as released.
struct KeysLost {};
}  // namespace msg

using Msg = std::variant<msg::Shortcut, msg::Input, msg::Apply, msg::KeysLost>;

// Whole milliseconds of seconds and nanoseconds, the largest value on overflow.
std::uint64_t whole_ms(std::uint64_t seconds, std::uint64_t nanoseconds);
// Whole milliseconds from `epoch` to `now`; zero when `now` is earlier.
std::uint64_t ms_since(threads::clock::TimePoint epoch, threads::clock::TimePoint now);
// a + b, the largest value on overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The sending side; copies send on the same channel.
class Feed {
public:
    Feed(threads::channel::Sender<Msg> sender, threads::clock::TimePoint epoch,
         std::shared_ptr<threads::clock::Clock> clock);

    void input(voxlane_core::dictation::Input input) const;
    void shortcut(shortcut::error::Role role, bool released) const;
    // A key event that happened `age` before now: its source read it late.
    void shortcut(shortcut::error::Role role, bool released, std::chrono::milliseconds age) const;
    void apply(const voxlane_core::config::Config& config, bool has_model) const;
    void keys_lost() const;

    // A feed that does not keep the worker alive: the worker's own services
    // hold these, so that it ends once every outside feed is gone.
    Feed weak() const { return Feed(sender_.weak(), epoch_, clock_); }

    threads::clock::TimePoint epoch() const { return epoch_; }
    const std::shared_ptr<threads::clock::Clock>& clock() const { return clock_; }

private:
    void send(Msg msg) const;

    threads::channel::Sender<Msg> sender_;
    threads::clock::TimePoint epoch_;
    std::shared_ptr<threads::clock::Clock> clock_;
};

// The receiving side; only the worker thread holds it.
class Receiver {
public:
    Receiver(threads::channel::Receiver<Msg> receiver, threads::clock::TimePoint epoch,
             std::shared_ptr<threads::clock::Clock> clock);

    threads::channel::Receiver<Msg>& channel() { return receiver_; }
    threads::clock::TimePoint epoch() const { return epoch_; }
    threads::clock::Clock& clock() const { return *clock_; }
    // Milliseconds since the epoch.
    std::uint64_t now_ms() const;

private:
    threads::channel::Receiver<Msg> receiver_;
    threads::clock::TimePoint epoch_;
    std::shared_ptr<threads::clock::Clock> clock_;
};

// One channel and one start instant, shared by both ends.
std::pair<Feed, Receiver> channel(std::shared_ptr<threads::clock::Clock> clock = threads::clock::steady());

// Tells when the worker thread has returned. The thread ends only after the
// shell, which holds its last feeds, is gone; the program waits for it
// before the log shuts down, since the thread still logs as it ends.
class Ended {
public:
    void mark();
    // False when the thread had not returned within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool ended_ = false;
};

// Starts "voxlane-dictation" running `run`; the thread is not kept, its end
// is marked on the answer.
tl::expected<std::shared_ptr<Ended>, std::string> spawn_with(driver::Driver driver, Receiver receiver);

// The thread body: until every Feed is gone.
void run(driver::Driver driver, Receiver receiver);

}  // namespace voxlane::dictation::worker
