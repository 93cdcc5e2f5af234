/*
 * Runs the dictation on one thread that takes messages in turn and passes them to the driver as
 * timed inputs. Feed is the sending end for other threads, and Receiver the end that run() reads
 * until the channel closes. Both count milliseconds from one shared epoch, which lets the loop
 * compare the time of a key press with its own. While a held key is arming, the loop also waits
 * for a deadline and sends a Tick when it passes.
 */
#include "dictation/worker.hpp"

#include "dictation/driver.hpp"
#include "logging/log.hpp"
#include "threads/spawn.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace voxlane::dictation::worker {

using threads::clock::TimePoint;

namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// One wait of the hold timer; a longer deadline just waits again.
constexpr std::uint64_t kLongestWaitMs = 24ull * 60 * 60 * 1000;

std::shared_ptr<spdlog::logger> logger() { return logging::module_logger("voxlane::hotkey::worker"); }

bool ready(const voxlane_core::dictation::State& state) {
    return std::holds_alternative<voxlane_core::dictation::state::Idle>(state) ||
           std::holds_alternative<voxlane_core::dictation::state::Error>(state);
}

// A press counts in the state the dictation was in when the key went down:
// one made while a take was finished or pasted is lost, also when the
// worker takes it only later (its source read it late, or the worker was
// busy), and so is its release. Nothing waits to start a take afterwards.
bool made_while_busy(const driver::Driver& driver, const msg::Shortcut& press, std::uint64_t ready_since_ms) {
    const auto& state = driver.dictation.state;
    if (std::holds_alternative<voxlane_core::dictation::state::Finalizing>(state) ||
        std::holds_alternative<voxlane_core::dictation::state::Pasting>(state)) {
        return true;
    }
    // Catches the late-read case: if the dictation became ready at 5000, a press stamped 4800 is
    // dropped although the state is ready by now, while one stamped 5000 counts. Before the first
    // take ready_since_ms is 0, so no press is too early.
    return ready(state) && press.at_ms < ready_since_ms;
}

void on_shortcut(driver::Driver& driver, const msg::Shortcut& shortcut, std::uint64_t ready_since_ms) {
    const bool repeat = shortcut.role == shortcut::error::Role::Hotkey ? driver.held : driver.paste_last_held;
    // Only a first press is tested, not a repeat of a key already held. Dropping it leaves the
    // held flag false, which is what makes the matching release do nothing later.
    if (!shortcut.released && !repeat && made_while_busy(driver, shortcut, ready_since_ms)) {
        logger()->info("hotkey: a press while the dictation was busy is dropped");
        return;
    }
    if (shortcut.role == shortcut::error::Role::Hotkey) {
        if (!shortcut.released && !driver.held) {
            driver.held = true;
            driver.press_ms = shortcut.at_ms;
            driver.input(shortcut.at_ms, voxlane_core::dictation::input::Press{});
        } else if (shortcut.released && driver.held) {
            driver.held = false;
            driver.input(shortcut.at_ms, voxlane_core::dictation::input::Release{});
        }
        return;
    }
    // Pasted once the keys are up: while they are held, the window would get
    // the paste keys with the shortcut's modifiers, and on X11 our own key
    // grab, active until the key's release, would take them first.
    if (!shortcut.released) {
        driver.paste_last_held = true;
    } else if (driver.paste_last_held) {
        driver.paste_last_held = false;
        driver.input(shortcut.at_ms, voxlane_core::dictation::input::PasteLast{});
    }
}

void on_apply(driver::Driver& driver, msg::Apply apply, std::uint64_t now) {
    const auto& config = apply.config;
    driver.dictation.hold_ms = config.dictation.hold_ms;
    driver.dictation.auto_stop = config.dictation.auto_stop;
    driver.runtime.apply(config);

    // run() works out the arming deadline from this value on every pass, so a change reaches a key
    // already down: pressed at 1000, raising 300 to 500 moves the deadline from 1300 to 1500.
    driver.hold_ms = config.dictation.hold_ms;
    if (config.ui.onboarding_done) driver.input(now, voxlane_core::dictation::input::OnboardingDone{});

    // Only a change in whether the model file is there is reported. The runtime already has the
    // new settings by this point, so model() works with the current ones.
    if (apply.has_model != driver.has_model) {
        driver.has_model = apply.has_model;
        if (apply.has_model) {
            driver.input(now, voxlane_core::dictation::input::ModelReady{});
        } else {
            driver.input(now, voxlane_core::dictation::input::ModelGone{});
        }
        driver.runtime.model(apply.has_model);
    }
}

}  // namespace

std::uint64_t whole_ms(std::uint64_t seconds, std::uint64_t nanoseconds) {
    // Tested before multiplying, since the product would wrap. Normally 2 s and 1,500,000 ns give
    // 2000 + 1 = 2001, the part below a millisecond being cut off.
    if (seconds > kMax / 1000) return kMax;
    const std::uint64_t ms = seconds * 1000;
    const std::uint64_t extra = nanoseconds / 1'000'000;
    return ms > kMax - extra ? kMax : ms + extra;
}

std::uint64_t ms_since(TimePoint epoch, TimePoint now) {
    // Keeps a time before the epoch from turning into a huge unsigned number.
    if (now <= epoch) return 0;
    const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(now - epoch).count();
    const auto seconds = static_cast<std::uint64_t>(span / 1'000'000'000);
    const auto nanos = static_cast<std::uint64_t>(span % 1'000'000'000);
    return whole_ms(seconds, nanos);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

Feed::Feed(threads::channel::Sender<Msg> sender, TimePoint epoch, std::shared_ptr<threads::clock::Clock> clock)
    : sender_(std::move(sender)), epoch_(epoch), clock_(std::move(clock)) {}

void Feed::send(Msg msg) const {
    if (!sender_.send(std::move(msg))) logger()->warn("hotkey: the dictation worker has ended");
}

void Feed::input(voxlane_core::dictation::Input input) const { send(msg::Input{std::move(input)}); }

void Feed::shortcut(shortcut::error::Role role, bool released) const {
    shortcut(role, released, std::chrono::milliseconds(0));
}

void Feed::shortcut(shortcut::error::Role role, bool released, std::chrono::milliseconds age) const {
    const auto now = ms_since(epoch_, clock_->now());
    // A negative age counts as 0, and an age reaching back past the epoch gives time 0. At 5000
    // with an age of 40, the message is stamped 4960.
    const auto back = static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(age.count(), 0));
    send(msg::Shortcut{now > back ? now - back : 0, role, released});
}

void Feed::apply(const voxlane_core::config::Config& config, bool has_model) const {
    send(msg::Apply{config, has_model});
}

void Feed::keys_lost() const { send(msg::KeysLost{}); }

Receiver::Receiver(threads::channel::Receiver<Msg> receiver, TimePoint epoch,
                   std::shared_ptr<threads::clock::Clock> clock)
    : receiver_(std::move(receiver)), epoch_(epoch), clock_(std::move(clock)) {}

std::uint64_t Receiver::now_ms() const { return ms_since(epoch_, clock_->now()); }

std::pair<Feed, Receiver> channel(std::shared_ptr<threads::clock::Clock> clock) {
    auto [sender, receiver] = threads::channel::unbounded<Msg>();
    // Read once and given to both ends; with separate epochs, at_ms and now_ms() could not be
    // compared.
    const auto epoch = clock->now();
    return {Feed(std::move(sender), epoch, clock), Receiver(std::move(receiver), epoch, clock)};
}

void run(driver::Driver driver, Receiver receiver) {
    using Status = threads::channel::Receiver<Msg>::Status;
    // When the dictation last came back from a take (or a paste) to where a
    // press starts one.
    std::uint64_t ready_since_ms = 0;
    for (;;) {
        std::optional<Msg> next;
        // Only this state has a deadline. In every other case the loop blocks until a message
        // arrives or the channel closes.
        if (std::holds_alternative<voxlane_core::dictation::state::Arming>(driver.dictation.state) && driver.held) {
            // What is already queued happened before any time-out noticed now:
            // a release that waited while the worker ran late is still a tap.
            next = receiver.channel().try_recv();
            if (!next) {
                const auto deadline = saturating_add(driver.press_ms, driver.hold_ms);
                const auto now = receiver.now_ms();
                // Reached only with an empty queue. The deadline counts from the key's own press
                // time, so a press read late does not get a longer hold.
                if (now >= deadline) {
                    driver.input(now, voxlane_core::dictation::input::Tick{});
                    continue;
                }
                const auto wait = std::min(deadline - now, kLongestWaitMs);
                auto status = Status::Message;
                next = receiver.channel().recv_until(
                    receiver.clock(), receiver.clock().now() + std::chrono::milliseconds(wait), status);
                if (status == Status::Closed) break;
                // A time-out sends no Tick by itself: the next pass looks at the queue once more,
                // then compares the clock with the deadline, which also covers a wait cut to the
                // longest one.
                if (status == Status::Timeout) continue;
            }
        } else {
            next = receiver.channel().recv();
            if (!next) break;
        }

        const bool was_ready = ready(driver.dictation.state);
        std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, msg::Shortcut>) {
                    on_shortcut(driver, m, ready_since_ms);
                } else if constexpr (std::is_same_v<M, msg::Input>) {
                    driver.input(receiver.now_ms(), std::move(m.input));
                } else if constexpr (std::is_same_v<M, msg::Apply>) {
                    on_apply(driver, std::move(m), receiver.now_ms());
                } else {
                    // Lost keys will send no release. A pending paste is forgotten without
                    // pasting, while a held hotkey is released here so that the dictation does not
                    // go on waiting for it. Should the real release still arrive, it finds the
                    // flag false and is ignored.
                    driver.paste_last_held = false;
                    if (driver.held) {
                        driver.held = false;
                        driver.input(receiver.now_ms(), voxlane_core::dictation::input::Release{});
                    }
                }
            },
            *next);
        // Taken after the message has been handled, so presses made during a long step carry an
        // earlier time and are recognised as made while busy.
        if (!was_ready && ready(driver.dictation.state)) ready_since_ms = receiver.now_ms();
    }
    logger()->info("hotkey: dictation worker stopped");
}

void Ended::mark() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

bool Ended::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate makes this return true at once when the worker ended before the call; false
    // means the time ran out.
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

tl::expected<std::shared_ptr<Ended>, std::string> spawn_with(driver::Driver driver, Receiver receiver) {
    // Shared by the detached thread and the caller, so it stays valid whichever of them finishes
    // first.
    auto ended = std::make_shared<Ended>();
    try {
        std::thread thread([driver = std::move(driver), receiver = std::move(receiver), ended]() mutable {
            threads::spawn::name_current_thread(kThreadName);
            run(std::move(driver), std::move(receiver));
            // run() takes the driver and the receiver by value, so both are destroyed before this
            // mark; whoever sees it knows that their clean-up is over.
            ended->mark();
        });
        thread.detach();
    } catch (const std::system_error& error) {
        return tl::make_unexpected(error.code().message());
    }
    return ended;
}

}  // namespace voxlane::dictation::worker
