/*
 * Runs recording takes on their own threads against a scripted microphone and a clock that the
 * tests move. Take owns the fakes and both ends of the worker channel: a test queues samples in
 * the script, moves time on with drain() or step(), then reads the signals the take sent and what
 * stop() returns. Because the take works on another thread, tests wait for a drain, a signal or
 * the closing of the stream before they check its effects.
 */
#include "dictation/recording.hpp"

#include "voxlane_app_testing/fakes.hpp"
#include "voxlane_app_testing/rig.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace recording = dictation::recording;
using std::chrono::milliseconds;
using Signals = std::vector<voxlane_core::dictation::SignalKind>;

const voxlane_core::dictation::SignalKind kSpeech = voxlane_core::dictation::signal::SpeechStarted{};
const voxlane_core::dictation::SignalKind kDead = voxlane_core::dictation::signal::DeadInput{};
const voxlane_core::dictation::SignalKind kLost = voxlane_core::dictation::signal::InputLost{};
const voxlane_core::dictation::SignalKind kPause = voxlane_core::dictation::signal::Ended{voxlane_core::segment::End::Pause};

// One take on its thread, with a clock that moves only when the test moves it.
class Take {
public:
    explicit Take(std::optional<std::string> device = std::nullopt, bool fell_back = false) {
        input->fell_back = fell_back;
        auto config = voxlane_core::config::Config::default_config();
        auto [sender, receiver] = threads::channel::unbounded<recording::Cmd>();
        auto [feed, worker] = dictation::worker::channel(clock);
        worker_.emplace(std::move(worker));
        // The take gets only a weak handle to the feed, so feed_ keeps the strong one alive while
        // a test uses the take. The weak handle must be drawn before the move below. Five seconds
        // is the limit for an input that delivers nothing.
        recording::Start start{input, std::move(device), std::move(config), feed.weak(), shell,
                               milliseconds(10), std::chrono::seconds(5)};
        feed_.emplace(std::move(feed));
        auto started = recording::Recording::start(std::move(start), std::move(sender), std::move(receiver));
        EXPECT_TRUE(started);
        take.emplace(std::move(*started));
    }

    // Moves time on until the source has handed out everything queued.
    void drain() {
        // Each round moves the clock 10 ms and sleeps for real so the take's thread can run. The
        // limit of 30000 rounds, 300 s on the fake clock, lets the loop end even if the take is
        // stuck.
        for (int i = 0; i < 30000 && !input->script->wait_drained(milliseconds(0)); ++i) {
            clock->advance(milliseconds(10));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // Moves time on by `by` and waits for the next drain.
    void step(std::chrono::nanoseconds by) {
        // Read before time moves; read afterwards, it could already include the drain being waited
        // for.
        const auto before = input->script->drain_count();
        // Time may move only once the take's thread is waiting on the clock, or the step could
        // pass before its wait begins.
        ASSERT_TRUE(clock->wait_for_waiter());
        clock->advance(by);
        ASSERT_TRUE(input->script->wait_drains_above(before));
    }

    // Waits for `n` signals.
    Signals wait_signals(std::size_t n) {
        Signals out;
        while (out.size() < n) {
            // Blocks until a message comes. An empty one means the channel has ended, and the list
            // is returned shorter than asked.
            auto msg = worker_->channel().recv();
            if (!msg) break;
            out.push_back(std::get<voxlane_core::dictation::input::Signal>(std::get<dictation::worker::msg::Input>(*msg).input).kind);
        }
        return out;
    }

    Signals signals() {
        Signals out;
        auto status = threads::channel::Receiver<dictation::worker::Msg>::Status::Message;
        // The deadline is now, so this takes what is already queued and doesn't wait for more.
        // Messages are removed as they are read: a second call returns only newer signals.
        while (auto msg = worker_->channel().recv_until(*clock, clock->now(), status)) {
            const auto& input = std::get<dictation::worker::msg::Input>(*msg).input;
            out.push_back(std::get<voxlane_core::dictation::input::Signal>(input).kind);
        }
        return out;
    }

    std::shared_ptr<vt::FakeClock> clock = std::make_shared<vt::FakeClock>();
    std::shared_ptr<vt::FakeShell> shell = std::make_shared<vt::FakeShell>();
    std::shared_ptr<vt::FakeAudioInput> input = std::make_shared<vt::FakeAudioInput>();
    std::optional<recording::Recording> take;

private:
    std::optional<dictation::worker::Feed> feed_;
    std::optional<dictation::worker::Receiver> worker_;
};

std::vector<float> speech_then(std::size_t quiet_ms) {
    // 600 ms quiet, 1000 ms loud, then quiet_ms more quiet: speech_then(1500) lasts 3100 ms.
    return vt::join({vt::quiet(600), vt::loud(1000), vt::quiet(quiet_ms)});
}

TEST(RecordingThread, TellsTheShellWhetherTheSavedInputWasReplaced) {
    struct Case {
        std::optional<std::string> saved;
        bool fell_back;
        std::string want;
    };
    for (const auto& c : std::vector<Case>{{"pulse:gone", true, "fallback pulse:gone"},
                                           {"pulse:here", false, "fallback none"},
                                           {std::nullopt, false, "fallback none"}}) {
        Take t(c.saved, c.fell_back);
        ASSERT_TRUE(t.shell->calls.wait_for_line(c.want));
        EXPECT_FALSE(t.take->stop(recording::cmd::Discard{}));
        EXPECT_EQ(t.input->calls.lines(), std::vector<std::string>{"open " + c.saved.value_or("none")});
        EXPECT_EQ(t.shell->calls.lines(), std::vector<std::string>{c.want});
    }
}

TEST(RecordingThread, APauseEndsTheTakeOnlyOnceAutoStopIsOn) {
    vt::LogCapture log({"voxlane::runtime::recording"});
    Take t;
    t.input->script->push(speech_then(1500));  // longer than the pause
    t.drain();
    EXPECT_EQ(t.signals(), Signals{kSpeech});

    t.take->send(recording::cmd::AutoStop{true});
    // The earlier 1500 ms of quiet did not end the take; with auto-stop on, this further quiet
    // does.
    t.input->script->push(vt::quiet(1000));
    t.drain();
    ASSERT_TRUE(t.input->script->wait_closed());
    EXPECT_EQ(t.signals(), Signals{kPause});

    const auto audio = t.take->stop(recording::cmd::Finish{});
    ASSERT_TRUE(audio);
    // More than the loud second alone, which is 1000 ms at 16 samples per ms, or 16000 samples.
    EXPECT_GT(audio->size(), 1000u * 16);
    for (const float level : t.shell->levels()) EXPECT_TRUE(level >= -100.0f && level <= 0.0f);
    EXPECT_FALSE(t.shell->levels().empty());
}

TEST(RecordingThread, DiscardReturnsNothing) {
    // Covers both a take still running and one that the 1500 ms pause has already ended with audio
    // ready.
    for (const bool ended : {false, true}) {
        Take t;
        t.take->send(recording::cmd::AutoStop{ended});
        t.input->script->push(speech_then(1500));
        t.drain();
        EXPECT_FALSE(t.take->stop(recording::cmd::Discard{})) << ended;
    }
}

TEST(RecordingThread, ALostMicrophoneKeepsWhatWasRecorded) {
    vt::LogCapture log({"voxlane::runtime::recording"});
    Take t;
    t.input->script->push(speech_then(100));
    // The loss is queued behind 1700 ms of samples, so the speech is handed out first and the
    // signals arrive in that order.
    t.input->script->lose(dictation::ports::Loss::StreamInvalidated);
    t.drain();
    EXPECT_EQ(t.wait_signals(2), (Signals{kSpeech, kLost}));
    ASSERT_TRUE(t.input->script->wait_closed());
    const auto audio = t.take->stop(recording::cmd::Finish{});
    ASSERT_TRUE(audio);
    EXPECT_GT(audio->size(), 1000u * 16);
    EXPECT_TRUE(log.lines.has(
        "warning voxlane::runtime::recording: recording: the microphone was lost (StreamInvalidated), the recording ends"));
}

TEST(RecordingThread, FiveSecondsWithoutASampleEndTheTake) {
    vt::LogCapture log({"voxlane::runtime::recording"});
    Take t;
    t.step(milliseconds(10));
    t.step(milliseconds(4980));  // 4990 ms since the start
    // The limit is inclusive: 4990 ms gives no signal, 5000 ms ends the take.
    EXPECT_TRUE(t.signals().empty());
    t.step(milliseconds(10));  // exactly five seconds
    ASSERT_TRUE(t.input->script->wait_closed());
    EXPECT_EQ(t.signals(), Signals{kDead});
    EXPECT_FALSE(t.take->stop(recording::cmd::Finish{}));
    EXPECT_TRUE(log.lines.has("warning voxlane::runtime::recording: recording: the input delivered nothing for 5 s"));
}

TEST(RecordingThread, SilentSamplesKeepTheTakeAlive) {
    Take t;
    // Each drain yields another 10 ms of quiet. The 60 steps of 100 ms pass the five-second limit,
    // which shows that arriving samples count, however silent.
    t.input->script->endless = vt::quiet(10);
    for (int i = 0; i < 60; ++i) t.step(milliseconds(100));  // six seconds
    EXPECT_TRUE(t.signals().empty());
    EXPECT_FALSE(t.take->stop(recording::cmd::Finish{}));  // no speech, no segment
}

TEST(RecordingThread, ATakeThatCannotRunReportsDeadInput) {
    struct Case {
        std::string name;
        std::optional<std::string> open_error;
        std::uint32_t rate;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"no input", "boom", 16000, "recording: no input: boom"},
        {"no pipeline", std::nullopt, 0, "recording: no pipeline at 0 Hz: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt::LogCapture log({"voxlane::runtime::recording"});
        // Built by hand instead of through Take, whose constructor starts the thread before a test
        // could set the error or the rate.
        auto input = std::make_shared<vt::FakeAudioInput>();
        input->error = c.open_error;
        input->script->rate = c.rate;
        auto clock = std::make_shared<vt::FakeClock>();
        auto [feed, worker] = dictation::worker::channel(clock);
        auto [sender, receiver] = threads::channel::unbounded<recording::Cmd>();
        auto take = recording::Recording::start(
            {input, std::nullopt, voxlane_core::config::Config::default_config(), feed.weak(),
             std::make_shared<vt::FakeShell>(), milliseconds(10), std::chrono::seconds(5)},
            std::move(sender), std::move(receiver));
        // Starting succeeds even here; the failure reaches the worker as a DeadInput signal
        // instead.
        ASSERT_TRUE(take);
        take->send(recording::cmd::AutoStop{true});  // ignored
        EXPECT_FALSE(take->stop(recording::cmd::Finish{}));
        auto msg = worker.channel().recv();
        ASSERT_TRUE(msg);
        EXPECT_EQ(std::get<dictation::worker::msg::Input>(*msg).input, voxlane_core::dictation::Input(voxlane_core::dictation::input::Signal{kDead}));
        const auto messages = log.messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0].substr(0, c.log.size()), c.log);
        EXPECT_FALSE(input->script->open);
    }
}

}  // namespace
