/*
 * Drives the transcriber thread from outside: jobs go in through its handle, events come back
 * through its receiver and are compared in order. SttThreadTest puts a scripted model and a fake
 * clock behind the thread, so a test can hold a load or a transcription and move time by hand. A
 * held step must have started before the test acts on it, and an idle wait must be entered before
 * the clock moves, or the outcome depends on timing. Later tests cover throwing loaders and
 * decodes, rounding, and a recording's way through WhisperTranscriber over a fake engine.
 */
#include "voxlane_stt/thread.hpp"
#include "voxlane_stt/whisper.hpp"
#include "voxlane_stt_testing/fake_clock.hpp"
#include "voxlane_stt_testing/fake_engine.hpp"
#include "voxlane_stt_testing/fake_transcriber.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace voxlane_stt;
using namespace voxlane_stt::thread;
using namespace std::chrono_literals;
using voxlane_stt::error::SttError;
using voxlane_stt::testing::FakeClock;
using voxlane_stt::testing::TranscriberScript;

// The longest wait for one event. It bounds a failing test; a passing one goes on as soon as the
// event is there.
constexpr auto kPatience = 30s;

// As the fake model reports text.
transcript::Decoded text_of(std::string t) { return transcript::Text{std::move(t), "en", 0, 0, 0, 0.0f}; }

// The id defaults to 0, the value finalize is seen to return in these tests.
SttEvent decoded(transcript::Decoded result, std::uint64_t id = 0) {
    return event::Decoded{FinalResult{std::move(result), id}};
}

class SttThreadTest : public ::testing::Test {
protected:
    // Spawns a thread over the fake model and takes its start-up event.
    void start(ThreadOptions options = {}, bool expect_loaded = true) {
        // The thread works on the same script and clock that the fixture keeps, which is how a
        // test steers it while it runs.
        auto spawned = SttThread::spawn(TranscriberScript::loader(script_), std::move(options), clock_);
        ASSERT_TRUE(spawned.has_value());
        handle_.emplace(std::move(spawned->handle));
        events_.emplace(std::move(spawned->events));
        // Taken here so that a test's first expectation is about its own jobs. The load time is 0
        // because the fake clock stands still during the load.
        if (expect_loaded) expect_next(event::Loaded{0, transcript::Backend::Cpu});
    }

    SttEvent next() {
        auto event = events_->recv_for(kPatience);
        EXPECT_TRUE(event.has_value()) << "no event within " << kPatience.count() << " s";
        // A timeout has already failed the test by now; the filler event lets it go on without
        // reading an empty optional.
        return event ? std::move(*event) : SttEvent{event::Unloaded{}};
    }

    void expect_next(const SttEvent& expected) { EXPECT_EQ(next(), expected); }

    // Waits until the thread sits in its n-th idle wait.
    void wait_idle(std::uint64_t n) { ASSERT_TRUE(clock_->wait_for_timed_waits(n)); }

    static ThreadOptions idle_after(std::chrono::seconds idle) {
        ThreadOptions options;
        options.idle_unload = idle;
        return options;
    }

    // Members are destroyed in reverse order, so handle_ ends the thread while the fixture still
    // holds the clock and the script.
    std::shared_ptr<TranscriberScript> script_ = std::make_shared<TranscriberScript>();
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::optional<SttHandle> handle_;
    std::optional<EventReceiver> events_;
};

TEST_F(SttThreadTest, JobsRunInOrderWithTheIdTheyWereGiven) {
    start();
    script_->push_result(text_of("eins"));
    script_->push_result(transcript::Rejected{transcript::reject::NoSpeechVad{}});
    // Both jobs get id 0, so their order shows in the results and the samples, not in the ids.
    EXPECT_EQ(handle_->finalize({0.1f, 0.2f}), 0u);
    EXPECT_EQ(handle_->finalize({0.3f}), 0u);
    expect_next(decoded(text_of("eins")));
    expect_next(decoded(transcript::Rejected{transcript::reject::NoSpeechVad{}}));
    EXPECT_EQ(script_->samples(), (std::vector<std::vector<float>>{{0.1f, 0.2f}, {0.3f}}));
}

TEST_F(SttThreadTest, LoadTimeIsReportedInWholeMilliseconds) {
    // Set before the thread starts, or the load could finish before the clock moves. 1999999999 ns
    // is one nanosecond short of two seconds and is reported as 1999 ms.
    script_->hold_loads(true);
    script_->set_backend(transcript::Backend::Vulkan);
    start({}, false);
    ASSERT_TRUE(script_->wait_for_loads_started(1));
    clock_->advance(1999999999ns);
    script_->hold_loads(false);
    expect_next(event::Loaded{1999, transcript::Backend::Vulkan});
}

TEST_F(SttThreadTest, CancelWithNothingRunningDoesNotBlockLaterJobs) {
    start();
    // This cancel must not be kept for the next job, which runs and yields the script's default
    // text.
    handle_->cancel();
    handle_->finalize({0.5f});
    expect_next(decoded(text_of("fake")));
}

TEST_F(SttThreadTest, CancelDuringTranscriptionSuppressesTheJob) {
    start();
    script_->hold_transcriptions(true);
    handle_->finalize({0.1f});
    handle_->finalize({0.2f});  // queued behind it: dropped by the cancel
    // Without this wait the cancel could come while the first job is still queued, and its samples
    // would then be missing from the list below.
    ASSERT_TRUE(script_->wait_for_transcriptions_started(1));
    handle_->cancel();
    script_->hold_transcriptions(false);
    script_->push_result(text_of("danach"));
    handle_->finalize({0.3f});
    // Events arrive in order: had the cancelled job reported, it would come first.
    expect_next(decoded(text_of("danach")));
    // The first job had reached the model before the cancel; the second, 0.2, never got there.
    EXPECT_EQ(script_->samples(), (std::vector<std::vector<float>>{{0.1f}, {0.3f}}));
}

TEST_F(SttThreadTest, CancelDuringLazyLoadStillReportsTheLoad) {
    start(idle_after(60s));
    // The thread has to be in its idle wait before the clock moves, so that the 60 seconds run
    // against a deadline it has already set.
    wait_idle(1);
    clock_->advance(60s);
    expect_next(event::Unloaded{});

    script_->hold_loads(true);
    handle_->finalize({0.1f});
    // The start-up load counts as the first, so the reload for this job is the second.
    ASSERT_TRUE(script_->wait_for_loads_started(2));
    handle_->cancel();
    script_->hold_loads(false);
    expect_next(event::Loaded{0, transcript::Backend::Cpu});

    // The cancelled job reports nothing after its load, so the next event belongs to this one. It
    // runs on the model that was just loaded, with no second Loaded in between.
    script_->push_result(text_of("zwei"));
    handle_->finalize({0.2f});
    expect_next(decoded(text_of("zwei")));
    EXPECT_EQ(script_->live_models(), 1u);
}

TEST_F(SttThreadTest, IdleUnloadAfterTheConfiguredMinutesAndReloadOnDemand) {
    auto config = voxlane_core::config::Config::default_config();
    config.dictation.model_unload_min = 1;
    start(ThreadOptions::from_config(config));

    // Measured from the end of the start-up load.
    wait_idle(1);
    const auto loaded_at = clock_->now();
    EXPECT_EQ(clock_->deadline(), loaded_at + 60s);
    clock_->advance(59s);
    // Moving the clock by 59 s wakes the thread, which finds one second left and waits again.
    // Seeing that second wait proves it has looked at the time, so the empty try_recv below is not
    // just early.
    wait_idle(2);
    EXPECT_FALSE(events_->try_recv().has_value());
    clock_->advance(1s);
    expect_next(event::Unloaded{});
    EXPECT_EQ(script_->live_models(), 0u);

    // The next job loads again, then runs.
    handle_->finalize({0.1f});
    expect_next(event::Loaded{0, transcript::Backend::Cpu});
    expect_next(decoded(text_of("fake")));
    EXPECT_EQ(script_->loads_started(), 2u);

    // And the idle time now runs from the end of that job.
    wait_idle(3);
    EXPECT_EQ(clock_->deadline(), clock_->now() + 60s);
    clock_->advance(60s);
    expect_next(event::Unloaded{});
}

TEST_F(SttThreadTest, NoIdleTimeKeepsTheModel) {
    auto config = voxlane_core::config::Config::default_config();
    config.dictation.model_unload_min = 0;
    start(ThreadOptions::from_config(config));
    // Without an idle time there is no timed wait to synchronise with, so the clock can move
    // straight away.
    clock_->advance(24h);
    handle_->finalize({0.1f});
    expect_next(decoded(text_of("fake")));  // no Unloaded, no second Loaded before it
    EXPECT_EQ(clock_->timed_waits(), 0u);
    EXPECT_EQ(script_->loads_started(), 1u);
}

TEST_F(SttThreadTest, NewIdleTimeAppliesAtOnceFromTheSameLastActivity) {
    start(idle_after(1h));
    wait_idle(1);
    clock_->advance(10min);
    wait_idle(2);
    handle_->configure(idle_after(20min));
    wait_idle(3);
    // Ten of the twenty minutes have passed since the load, so ten are left. Counting from the
    // call to configure would give twenty.
    EXPECT_EQ(clock_->deadline(), clock_->now() + 10min);

    // An idle time already exceeded unloads at once.
    handle_->configure(idle_after(5min));
    expect_next(event::Unloaded{});
}

TEST_F(SttThreadTest, ConfigureReachesJobsTakenAfterwards) {
    ThreadOptions german;
    german.job.language = voxlane_core::config::Language::De;
    start(german);
    // The hold keeps the thread busy with the first job, so the second is certain to be still
    // queued when configure is called.
    script_->hold_transcriptions(true);
    handle_->finalize({0.1f});
    ASSERT_TRUE(script_->wait_for_transcriptions_started(1));
    handle_->finalize({0.2f});  // queued before the change, taken after it

    ThreadOptions english;
    english.job.language = voxlane_core::config::Language::En;
    english.job.prompt = job::prompt_from("Voxlane");
    handle_->configure(english);
    script_->hold_transcriptions(false);
    expect_next(decoded(text_of("fake")));
    expect_next(decoded(text_of("fake")));

    // Options are fixed when a job is taken, not when it is queued: the running job keeps German
    // and no prompt, while the queued one gets English and the new prompt.
    const auto seen = script_->options();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].language, voxlane_core::config::Language::De);
    EXPECT_EQ(seen[0].prompt, nullptr);
    EXPECT_EQ(seen[1].language, voxlane_core::config::Language::En);
    ASSERT_NE(seen[1].prompt, nullptr);
    EXPECT_EQ(*seen[1].prompt, "Voxlane");
    EXPECT_FALSE(seen[1].partial);
}

TEST_F(SttThreadTest, FailedLoadsAreReportedAndRetriedByTheNextJob) {
    const auto error = SttError::load("/m/x.bin: truncated model file");
    // One failure is for the start-up load and one for the first job. With none left in the
    // script, the third load succeeds and the second job runs.
    script_->push_load(tl::unexpected(error));
    script_->push_load(tl::unexpected(error));
    start({}, false);
    expect_next(event::Failed{error});

    handle_->finalize({0.1f});
    expect_next(event::Failed{error});  // the job's outcome

    handle_->finalize({0.2f});
    expect_next(event::Loaded{0, transcript::Backend::Cpu});
    expect_next(decoded(text_of("fake")));
}

TEST_F(SttThreadTest, TranscriptionErrorsAreReported) {
    start();
    // The scripted error takes the place of a transcript, so the job ends with Failed instead of
    // Decoded.
    script_->push_result(tl::unexpected(SttError::decode("silero vad: no memory")));
    handle_->finalize({0.1f});
    expect_next(event::Failed{SttError::decode("silero vad: no memory")});
}

TEST_F(SttThreadTest, ShutdownDuringTranscriptionAbortsAndEndsTheThread) {
    start();
    script_->hold_transcriptions(true);
    handle_->finalize({0.1f});
    ASSERT_TRUE(script_->wait_for_transcriptions_started(1));
    // The hold is never released in this test, so shutdown itself has to break off the
    // transcription; otherwise this call would not return.
    handle_->shutdown();  // returns once the thread has ended
    EXPECT_EQ(script_->live_models(), 0u);
    // An empty result can mean a timeout or a closed channel; closed() on the next line tells the
    // two apart.
    EXPECT_EQ(events_->recv_for(kPatience), std::nullopt);
    EXPECT_TRUE(events_->closed());
}

TEST_F(SttThreadTest, ReplacedTranscriberCannotReport) {
    // The old thread is mid-job when its replacement starts.
    start();
    script_->hold_transcriptions(true);
    handle_->finalize({0.1f});
    ASSERT_TRUE(script_->wait_for_transcriptions_started(1));

    // A script of its own, with another backend, shows which thread an event came from.
    auto next_script = std::make_shared<TranscriberScript>();
    next_script->set_backend(transcript::Backend::Vulkan);
    auto replacement = SttThread::spawn(TranscriberScript::loader(next_script), {}, clock_);
    ASSERT_TRUE(replacement.has_value());
    handle_.reset();  // dropping the old handle ends the old thread

    // The old thread has ended by now, so a report of its held job would already be waiting in
    // this receiver.
    EXPECT_EQ(events_->recv_for(kPatience), std::nullopt) << "the old thread reported after its replacement";
    EXPECT_EQ(replacement->events.recv_for(kPatience), SttEvent(event::Loaded{0, transcript::Backend::Vulkan}));
    replacement->handle.finalize({0.2f});
    EXPECT_EQ(replacement->events.recv_for(kPatience), decoded(text_of("fake")));
}

TEST_F(SttThreadTest, ThreadOutlivesItsEventReceiver) {
    start();
    events_.reset();
    script_->hold_transcriptions(false);
    handle_->finalize({0.1f});
    handle_->finalize({0.2f});
    // The second start shows that the first job's event, with nobody left to receive it, did not
    // stop the thread.
    ASSERT_TRUE(script_->wait_for_transcriptions_started(2));
    handle_.reset();
    EXPECT_EQ(script_->live_models(), 0u);
}

TEST(SttThreadFault, EndsTheThreadButNotTheProcess) {
    transcriber::Loader throwing = []() -> tl::expected<std::unique_ptr<transcriber::Transcriber>, SttError> {
        throw std::runtime_error("out of memory");
    };
    // Spawning succeeds because the loader runs on the new thread and throws there, after which
    // the exception's text arrives inside an event.
    auto spawned = SttThread::spawn(throwing, {});
    ASSERT_TRUE(spawned.has_value());
    // The load it was doing fails, so the model is not taken as loading for ever.
    EXPECT_EQ(spawned->events.recv_for(kPatience),
              SttEvent(event::Failed{SttError::load("the transcriber thread ended by a fault: out of memory")}));
    EXPECT_EQ(spawned->events.recv_for(kPatience), std::nullopt);
    EXPECT_TRUE(spawned->events.closed());
    EXPECT_TRUE(spawned->handle.ended());
    spawned->handle.finalize({0.1f});  // nobody takes it; the drop still returns
}

TEST(WholeMs, RoundsDownAndNeverNegative) {
    EXPECT_EQ(whole_ms(1999999999ns), 1999u);
    EXPECT_EQ(whole_ms(-5ms), 0u);
    // The largest count, 9223372036854775807 ns, divided by a million and rounded down, so the
    // conversion must not overflow on the way.
    EXPECT_EQ(whole_ms(std::chrono::nanoseconds::max()), 9223372036854u);
}

// A job's whole road: queued, voice-activity pass, splice, decode, guard, event.
TEST(SttThreadRoad, RecordingToDecodedEvent) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("voxlane-stt-road-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Gone also when an assertion ends the test early.
    struct RemoveAtEnd {
        fs::path dir;
        ~RemoveAtEnd() {
            std::error_code ignored;
            // The form with an error code does not throw on a failed removal; an exception leaving
            // a destructor would end the process.
            fs::remove_all(dir, ignored);
        }
    } remove_at_end{dir};
    std::ofstream(dir / "model.bin") << "model";
    std::ofstream(dir / "vad.bin") << "vad";

    auto script = std::make_shared<voxlane_stt::testing::EngineScript>();
    // Segment times count in hundredths of a second, so 0 to 50 and 100 to 150 are half a second
    // each. Together they give the speech_ms of 1000 below.
    script->vad_result = std::vector<engine::VadSegment>{{0.0f, 50.0f}, {100.0f, 150.0f}};
    script->decode_result =
        engine::DecodeOutput{{{" Hallo zusammen. ", 0.2f}, {"Untertitel im Auftrag des ZDF", 0.1f}}, std::nullopt};
    const whisper::WhisperOptions options{dir / "model.bin", dir / "vad.bin", true};
    // Captures by reference and is called on the thread. options and script are declared before
    // spawned and so are destroyed after it, once the thread has ended.
    transcriber::Loader loader = [&] () -> tl::expected<std::unique_ptr<transcriber::Transcriber>, SttError> {
        return whisper::WhisperTranscriber::load(options, voxlane_stt::testing::fake_opener(script));
    };

    auto config = voxlane_core::config::Config::default_config();
    config.dictation.language = voxlane_core::config::Language::De;
    config.dictation.vocabulary = "Voxlane";
    auto spawned = SttThread::spawn(loader, ThreadOptions::from_config(config));
    ASSERT_TRUE(spawned.has_value());
    auto loaded = spawned->events.recv_for(kPatience);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(std::get<event::Loaded>(*loaded).backend, transcript::Backend::Cpu);

    // At 16 kHz, 48000 samples are the 3000 ms expected as audio_ms.
    std::vector<float> recording(48000, 0.25f);
    EXPECT_EQ(spawned->handle.finalize(recording), 0u);
    auto result = spawned->events.recv_for(kPatience);
    ASSERT_TRUE(result.has_value());
    const auto& final = std::get<event::Decoded>(*result).final;
    EXPECT_EQ(final.id, 0u);
    const auto& text = std::get<transcript::Text>(final.result);
    // The blanks around the first segment are trimmed, and the guard drops the second, a subtitle
    // credit. The 0.2 below is the higher of the two no-speech values, 0.2 and 0.1.
    EXPECT_EQ(text.text, "Hallo zusammen.");
    EXPECT_EQ(text.language, "de");
    EXPECT_EQ(text.audio_ms, 3000u);
    EXPECT_EQ(text.speech_ms, 1000u);
    EXPECT_FLOAT_EQ(text.max_no_speech, 0.2f);

    // The thread is still alive and fills these lists, so they are read under the script's mutex.
    // The lock is declared after spawned and is released before the thread is ended.
    std::lock_guard lock(script->mutex);
    ASSERT_EQ(script->decoded_samples.size(), 1u);
    // 1000 ms of speech are 16000 samples, and the splice adds 3200 more, or 200 ms. The decoder
    // therefore gets 19200 samples, not the 48000 of the recording.
    EXPECT_EQ(script->decoded_samples[0].size(), 19200u);
    EXPECT_EQ(script->decode_calls[0].language, "de");
    EXPECT_EQ(script->decode_calls[0].initial_prompt, "Voxlane");
    EXPECT_EQ(script->decode_calls[0].strategy, engine::Strategy::BeamSearch);
    fs::remove_all(dir);
}

// whisper.cpp reports some faults by throwing out of a decode: the job fails,
// the thread ends, and its handle says so; a job queued behind it is dropped.
TEST(SttThreadFault, AFaultMidDecodeFailsTheRunningJob) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("voxlane-stt-fault-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "model.bin") << "model";
    std::ofstream(dir / "vad.bin") << "vad";

    auto script = std::make_shared<voxlane_stt::testing::EngineScript>();
    // One stretch of speech, so that the job gets past the voice-activity pass and reaches the
    // decode, where the hook throws.
    script->vad_result = std::vector<engine::VadSegment>{{0.0f, 150.0f}};
    script->on_decode = [] { throw std::out_of_range("map::at"); };
    const whisper::WhisperOptions options{dir / "model.bin", dir / "vad.bin", true};
    transcriber::Loader loader = [&]() -> tl::expected<std::unique_ptr<transcriber::Transcriber>, SttError> {
        return whisper::WhisperTranscriber::load(options, voxlane_stt::testing::fake_opener(script));
    };
    auto spawned = SttThread::spawn(loader, {});
    ASSERT_TRUE(spawned.has_value());
    ASSERT_TRUE(spawned->events.recv_for(kPatience).has_value());  // loaded
    EXPECT_FALSE(spawned->handle.ended());

    spawned->handle.finalize(std::vector<float>(48000, 0.25f));
    // The fault is reported as a decode error because a job was running; the throwing loader above
    // gives a load error with the same wording.
    EXPECT_EQ(spawned->events.recv_for(kPatience),
              SttEvent(event::Failed{SttError::decode("the transcriber thread ended by a fault: map::at")}));
    EXPECT_EQ(spawned->events.recv_for(kPatience), std::nullopt);
    EXPECT_TRUE(spawned->events.closed());
    EXPECT_TRUE(spawned->handle.ended());
    fs::remove_all(dir);
}

}  // namespace
