/*
 * Runs the dictation runtime on fakes and checks what one plain dictation does not reach: latency
 * sums, pastes that fail or finish late, settings applied during a take, shortcuts in odd orders,
 * and a transcriber that fails or ends. The tests script the fakes, feed keys, inputs or a new
 * config, and stop the rig before they count pastes, items and loads. Where a state is shown both
 * before and after a take, they wait for the last line or for a count of lines. One worker test
 * leaves the rig out and runs the worker on its own thread.
 */
#include "dictation/runtime.hpp"

#include "voxlane_app_testing/rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
using shortcut::error::Role;
using std::chrono::milliseconds;

const std::vector<std::string> kLoggers = {"voxlane::hotkey::worker", "voxlane::runtime",
                                           "voxlane::runtime::recording", "voxlane::runtime::listener"};

void tap(const vt::Rig& rig) {
    rig.feed().shortcut(Role::Hotkey, false);
    rig.feed().shortcut(Role::Hotkey, true);
}

// The lengths are fixed and differ from the 1900 ms that dictate() plays, so a reported
// 1000/800/100 shows that the numbers come from the transcriber's text and not from the recorded
// samples.
voxlane_stt::transcript::Decoded said(std::string words) {
    voxlane_stt::transcript::Text text;
    text.text = std::move(words);
    text.language = "en";
    text.audio_ms = 1000;
    text.speech_ms = 800;
    text.decode_ms = 100;
    return text;
}

// Records one toggled take of speech and waits for its paste to be handed on.
void dictate(vt::Rig& rig) {
    rig.input->script->push(vt::join({vt::quiet(600), vt::loud(1000), vt::quiet(300)}));
    tap(rig);
    ASSERT_TRUE(rig.pump_until([&] { return rig.input->script->wait_drained(milliseconds(0)); }));
    // Ends the take and returns at once, so the caller has to wait for the paste, the item or the
    // state it needs.
    tap(rig);
}

TEST(Latency, SaturatesAndNeverDividesByZero) {
    // Five above the largest 32-bit value, so every length made from it has to be cut to that
    // maximum.
    constexpr auto big = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 5;
    struct Case {
        dictation::shared::Pending pending;
        std::optional<std::uint64_t> paste;
        ipc::status::Latency want;
    };
    // The last number is decode time over audio time: 500 / 2000 gives 0.25 and 10 / 1000 gives
    // 0.01. With no audio it is 0 instead of a division by zero, and without a paste time the
    // paste counts as 0 ms. Lengths over the 32-bit limit end at that limit.
    const std::vector<Case> cases = {
        {{"en", 2000, 1000, 500, 0, 0, ""}, 9, {2000, 1000, 500, 9, 0.25f}},
        {{"en", 0, 0, 300, 0, 0, ""}, 9, {0, 0, 300, 9, 0.0f}},
        {{"en", 1000, 10, 10, 0, 0, ""}, std::nullopt, {1000, 10, 10, 0, 0.01f}},
        {{"en", big, big, big, 0, 0, ""}, big, {4294967295u, 4294967295u, 4294967295u, 4294967295u, 1.0f}},
    };
    for (const auto& c : cases) EXPECT_EQ(dictation::latency_of(c.pending, c.paste), c.want);
}

TEST(Paste, WhatAPasteReports) {
    // stored and audio are about the history item, and audio is looked at only if an item is
    // expected. last is the shell's line with the text and its times, end the final shown state.
    struct Case {
        std::string name;
        bool history;
        bool keep_audio;
        dictation::ports::PasteResult result;
        bool stored;
        bool audio;
        std::string last;
        std::string end;
    };
    // The last text is reported in all five cases, even with the history off or after a failed
    // paste; the failed ones have no paste time, so their fourth number is 0. Both failures end in
    // an error state, but only the one that leaves the text on the clipboard stores an item.
    const std::vector<Case> cases = {
        {"kept audio", true, true, std::uint64_t{12}, true, true, "last hi 1000/800/100/12", "Idle Idle Ready"},
        {"no kept audio", true, false, std::uint64_t{12}, true, false, "last hi 1000/800/100/12", "Idle Idle Ready"},
        {"history off", false, true, std::uint64_t{12}, false, false, "last hi 1000/800/100/12", "Idle Idle Ready"},
        {"failed paste", true, true, tl::make_unexpected(voxlane_core::dictation::PasteFailure::NoAccess), false, false,
         "last hi 1000/800/100/0", "Error(NoAccessibility) Error(NoAccessibility) Ready"},
        // Nothing here can type: the text waits on the clipboard, and the history keeps it.
        {"left on the clipboard", true, true, tl::make_unexpected(voxlane_core::dictation::PasteFailure::Unsupported),
         true, true, "last hi 1000/800/100/0", "Error(PasteUnsupported) Error(PasteUnsupported) Ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir dir;
        auto config = vt::ready_config(dir);
        config.history.enabled = c.history;
        config.history.keep_audio = c.keep_audio;
        vt::Rig rig(config);
        rig.paste->result = c.result;
        rig.engine->script->push_result(said("hi"));
        ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
        dictate(rig);
        // The end state can be the start state: the take's last line first.
        ASSERT_TRUE(rig.pump_until([&] { return rig.shell->calls.has(c.last); }));
        ASSERT_TRUE(rig.pump_until_last(c.end));
        rig.stop();
        // Read after the stop: an item stored late would otherwise be missed in the cases that
        // expect none.
        const auto items = rig.history->items();
        ASSERT_EQ(items.size(), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(items[0].audio.has_value(), c.audio);
        }
    }
}

TEST(Paste, TextPastedAgainReportsNothingButItsResult) {
    vt::TempDir dir;
    vt::Rig rig(vt::ready_config(dir));
    rig.paste->hold = true;
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    // The text comes in as an input and not from a take, so there are no audio or decode details
    // to put into an item or a last line.
    rig.feed().input(voxlane_core::dictation::input::PasteText{"again"});
    ASSERT_TRUE(rig.paste->calls.wait_for_line("paste again"));
    ASSERT_TRUE(rig.wait_show("Transcribing Pasting Ready"));
    ASSERT_TRUE(rig.paste->complete(std::uint64_t{3}, std::string("Editor")));
    ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));
    rig.stop();
    EXPECT_TRUE(rig.history->items().empty());
    EXPECT_TRUE(rig.shell->lasts().empty());
}

TEST(Paste, AResultAfterTheWorkerEndedIsDroppedWithAWarning) {
    vt::LogCapture log(kLoggers);
    vt::TempDir dir;
    vt::Rig rig(vt::ready_config(dir));
    rig.paste->hold = true;
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    rig.feed().input(voxlane_core::dictation::input::PasteText{"late"});
    ASSERT_TRUE(rig.paste->calls.wait_for_line("paste late"));
    // The worker ends while its paste is still open. The fake runner can still complete it, so the
    // result below is sent to a worker that is gone.
    rig.stop();
    ASSERT_TRUE(rig.paste->complete(std::uint64_t{3}, std::nullopt));
    EXPECT_TRUE(log.lines.has("warning voxlane::hotkey::worker: hotkey: the dictation worker has ended"));
}

TEST(Settings, TheSameModelAndOptionsKeepTheTranscriber) {
    vt::LogCapture log(kLoggers);
    vt::TempDir dir;
    auto config = vt::ready_config(dir);
    config.ui.onboarding_done = false;
    vt::Rig rig(config);
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    tap(rig);
    ASSERT_TRUE(rig.shell->calls.wait_for_line("open Onboarding"));

    config.ui.onboarding_done = true;
    // Only the onboarding flag has changed. The model and its options are the same, so the counts
    // below stay at one loader and one load.
    rig.feed().apply(config, true);
    dictate(rig);  // the onboarding counts as done now
    ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));
    rig.stop();
    EXPECT_EQ(rig.engine->calls.lines().size(), 1u);
    EXPECT_EQ(rig.engine->script->loads_started(), 1u);
    EXPECT_EQ(rig.paste->pastes.size(), 1u);
    EXPECT_TRUE(log.lines.has("info voxlane::runtime: dictation: the hotkey opens the window (Onboarding)"));
}

TEST(Settings, NewTranscriberOptionsReachTheNextJobWithoutARestart) {
    vt::TempDir dir;
    auto config = vt::ready_config(dir);
    vt::Rig rig(config);
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    // The model is loaded by now. The language travels with the job, so the next one has it while
    // the load count stays at 1.
    config.dictation.language = voxlane_core::config::Language::De;
    rig.feed().apply(config, true);
    dictate(rig);
    ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));
    rig.stop();
    const auto options = rig.engine->script->options();
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].language, voxlane_core::config::Language::De);
    EXPECT_EQ(rig.engine->script->loads_started(), 1u);
}

TEST(Settings, AModelChangeWaitsForTheTakeToEnd) {
    vt::TempDir dir;
    auto config = vt::ready_config(dir);
    vt::Rig rig(config);
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    tap(rig);
    ASSERT_TRUE(rig.wait_show("Recording Recording { mode: Toggle } Ready"));

    const auto other = dir.file("other.bin");
    config.dictation.model_path = other;
    rig.feed().apply(config, true);
    rig.feed().input(voxlane_core::dictation::input::Cancel{});
    ASSERT_TRUE(rig.shell->calls.wait([](const auto& lines) {
        // Idle and ready comes three times: after the first load, after the cancel and after the
        // load of the other model. The shell's lines carry the word show, which rig.shows() leaves
        // out.
        return std::count(lines.begin(), lines.end(), "show Idle Idle Ready") >= 3;
    }));
    rig.stop();
    const auto loads = rig.engine->calls.lines();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1], "loader " + other.string());
    // Replaced only once the take was over.
    const auto shows = rig.shows();
    ASSERT_GE(shows.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(shows.end() - 4, shows.end()),
              (std::vector<std::string>{"Recording Recording { mode: Toggle } Ready", "Idle Idle Ready",
                                        "ModelLoading Idle Loading", "Idle Idle Ready"}));
}

TEST(Settings, AModelFileThatAppearsOrVanishes) {
    vt::LogCapture log(kLoggers);
    vt::TempDir dir;
    auto missing = voxlane_core::config::Config::default_config();
    missing.ui.onboarding_done = true;
    vt::Rig rig(missing, false);
    ASSERT_TRUE(rig.wait_show("ModelMissing Idle Missing"));

    auto present = vt::ready_config(dir);
    rig.feed().apply(present, true);
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    dictate(rig);
    ASSERT_TRUE(rig.paste->calls.wait_for_line("paste fake"));

    rig.feed().apply(missing, false);
    ASSERT_TRUE(rig.pump_until_last("ModelMissing Idle Missing"));
    tap(rig);
    ASSERT_TRUE(rig.shell->calls.wait_for_line("open Model"));
    rig.stop();
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "model: on disk"), messages.end());
    // Once at the start and once after the file is gone; the take between them ran with the model
    // on disk.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "model: missing"), 2);
}

}  // namespace

namespace {

// The paste waits for the keys to come up: held, they would reach the window
// with the paste keys (and on X11 our grab would take those).
TEST(Shortcuts, PasteLastFiresOnceWhenItsKeysAreReleased) {
    vt::TempDir dir;
    vt::Rig rig(vt::ready_config(dir));
    rig.engine->script->push_result(said("hi"));
    // Counts from the start of the rig, so each call below must ask for one more than the last;
    // waiting for the line alone would be met by an older one.
    const auto idle_shows = [&](std::size_t n) {
        return rig.shell->calls.wait([n](const auto& lines) {
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "show Idle Idle Ready")) >= n;
        });
    };
    ASSERT_TRUE(idle_shows(1));
    dictate(rig);
    ASSERT_TRUE(idle_shows(2));

    rig.feed().shortcut(Role::PasteLast, true);  // a release without a press
    rig.feed().shortcut(Role::PasteLast, false);
    rig.feed().shortcut(Role::PasteLast, false);  // key repeat
    rig.feed().shortcut(Role::PasteLast, true);
    ASSERT_TRUE(idle_shows(3));
    rig.feed().shortcut(Role::PasteLast, false);
    rig.feed().shortcut(Role::PasteLast, true);
    ASSERT_TRUE(idle_shows(4));
    rig.feed().shortcut(Role::PasteLast, false);  // still held as the program ends
    rig.stop();
    // One paste by the take and one for each of the two full presses. The lone release, the repeat
    // and the press without a release add none.
    EXPECT_EQ(rig.paste->calls.lines(), (std::vector<std::string>(3, "paste hi")));
    EXPECT_EQ(rig.history->items().size(), 1u) << "a text pasted again is not stored again";
}

}  // namespace

namespace {

const std::string kTranscriptionFailed = "Error(TranscriptionFailed) Error(TranscriptionFailed) Ready";

TEST(Transcriber, AFaultThatEndsItFailsTheTakeAndTheNextTakeStartsANewOne) {
    vt::LogCapture log(kLoggers);
    vt::TempDir dir;
    vt::Rig rig(vt::ready_config(dir));
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    rig.engine->script->fault_next("map::at");
    dictate(rig);
    ASSERT_TRUE(rig.pump_until_last(kTranscriptionFailed)) << "the dictation waits for a transcriber that has gone";
    // The fault itself starts no new transcriber; the next take does, which makes the count 2 at
    // the end.
    EXPECT_EQ(rig.engine->script->loads_started(), 1u);

    rig.engine->script->push_result(said("again"));
    dictate(rig);
    ASSERT_TRUE(rig.paste->calls.wait_for_line("paste again"));
    ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));
    rig.stop();
    EXPECT_EQ(rig.engine->script->loads_started(), 2u);
    EXPECT_TRUE(log.lines.has("warning voxlane::runtime: model: the transcriber has ended; starting a new one"));
}

// A decode that nobody waits for any more (the take failed meanwhile) must
// not lend its details and audio to a later paste of the last text.
TEST(Paste, AFailedTakeLeavesNothingForALaterPaste) {
    vt::TempDir dir;
    auto config = vt::ready_config(dir);
    config.history.keep_audio = true;
    vt::Rig rig(config);
    rig.engine->script->push_result(said("hi"));
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    dictate(rig);
    ASSERT_TRUE(rig.pump_until([&] { return rig.history->items().size() == 1; }));
    ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));

    rig.engine->script->hold_transcriptions(true);
    rig.engine->script->push_result(said("lost"));
    dictate(rig);
    // The count runs on from the first take. From here the second decode is held open, so the
    // failure fed next comes while it is still running.
    ASSERT_TRUE(rig.engine->script->wait_for_transcriptions_started(2));
    rig.feed().input(voxlane_core::dictation::input::TranscriptionFailed{});
    ASSERT_TRUE(rig.pump_until_last(kTranscriptionFailed));
    rig.engine->script->hold_transcriptions(false);
    // Waits until the released decode has left its details in the shared state. Without this the
    // paste below could come first, and the test would pass without trying the case it is about.
    ASSERT_TRUE(rig.pump_until(
        [&] { return rig.shared->with([](dictation::shared::Inner& inner) { return inner.pending.has_value(); }); }));

    rig.feed().shortcut(Role::PasteLast, false);
    rig.feed().shortcut(Role::PasteLast, true);
    ASSERT_TRUE(rig.paste->calls.wait([](const auto& lines) { return lines.size() == 2; }));
    ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));
    rig.stop();
    EXPECT_EQ(rig.paste->calls.lines(), (std::vector<std::string>(2, "paste hi")));
    ASSERT_EQ(rig.history->items().size(), 1u) << "the lost take's details were stored with the old text";
    EXPECT_EQ(rig.shell->lasts().size(), 1u);
}

TEST(Paste, TheItemNamesTheModelThatTranscribedIt) {
    vt::TempDir dir;
    auto config = vt::ready_config(dir);
    vt::Rig rig(config);
    rig.engine->script->hold_transcriptions(true);
    rig.engine->script->push_result(said("hi"));
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    dictate(rig);
    ASSERT_TRUE(rig.engine->script->wait_for_transcriptions_started(1));

    config.dictation.model_path = dir.file("other.bin");
    rig.feed().apply(config, true);  // waits for the take to end
    rig.engine->script->hold_transcriptions(false);
    ASSERT_TRUE(rig.pump_until([&] { return rig.history->items().size() == 1; }));
    ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));
    rig.stop();
    EXPECT_EQ(rig.history->items()[0].model, "own.bin");
    // Its own model at the start, and the other one once the take was over.
    EXPECT_EQ(rig.engine->script->loads_started(), 2u);
}

// The worker is woken late (a loaded machine): the press and the release
// of a tap both wait in its queue, and the hold time has long passed.
TEST(Worker, AReleaseQueuedBeforeALateWakeUpIsATap) {
    vt::TempDir dir;
    const auto config = vt::ready_config(dir);
    auto clock = std::make_shared<vt::FakeClock>();
    auto shell = std::make_shared<vt::FakeShell>();
    // Built by hand and not with a rig, because both key events have to be in the queue before the
    // worker starts.
    dictation::Deps deps;
    deps.models_dir = dir.path() / "models";
    deps.shell = shell;
    deps.input = std::make_shared<vt::FakeAudioInput>();
    deps.paste = std::make_unique<vt::FakePasteRunner>();
    deps.engine = std::make_shared<vt::FakeEngine>();
    deps.history = std::make_shared<vt::FakeHistory>();
    auto [feed, receiver] = dictation::worker::channel(clock);
    dictation::driver::Driver driver(config, true, dictation::Runtime(std::move(deps), config, feed));

    feed.shortcut(Role::Hotkey, false);
    // Events carry the time at which they were fed. Press and release are 40 ms apart, but the
    // worker first sees them 5 s later; measured at that moment, the tap would count as a hold.
    clock->advance(milliseconds(40));
    feed.shortcut(Role::Hotkey, true);
    clock->advance(std::chrono::seconds(5));
    { auto gone = std::move(feed); }
    // Runs on this thread until the queue is empty and the channel closed.
    dictation::worker::run(std::move(driver), std::move(receiver));

    // The dictation states shown, without the model state (its load runs alongside).
    std::vector<std::string> states;
    for (const auto& line : shell->calls.lines()) {
        if (line.rfind("show Recording ", 0) != 0) continue;
        // The prefix "show Recording " is 15 characters long, and the last space comes before the
        // model state. "show Recording Arming Ready" gives "Arming"; cutting at the last space
        // keeps the mode, which has spaces of its own.
        const auto state = line.substr(15, line.rfind(' ') - 15);
        if (states.empty() || states.back() != state) states.push_back(state);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"Arming", "Recording { mode: Toggle }"}));
}

// Presses made while a text is pasted start nothing: neither one the worker
// takes only after the paste (its source read it late) nor one whose
// release never comes, which does not swallow the next press either.
TEST(Worker, PressesMadeWhileATextIsPastedStartNothing) {
    vt::LogCapture log(kLoggers);
    vt::TempDir dir;
    vt::Rig rig(vt::ready_config(dir));
    rig.paste->hold = true;
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    rig.feed().input(voxlane_core::dictation::input::PasteText{std::string("hi")});
    ASSERT_TRUE(rig.paste->calls.wait_for_line("paste hi"));
    rig.feed().shortcut(Role::Hotkey, false);  // its release is lost
    // Waits until the worker has taken the press while the paste is open, so this is the first of
    // the two cases; the late one comes below.
    ASSERT_TRUE(log.wait_for("hotkey: a press while the dictation was busy is dropped"));
    rig.clock->advance(milliseconds(100));
    ASSERT_TRUE(rig.paste->complete(std::uint64_t{7}, std::string("Editor")));
    ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));

    // The third argument dates the press back, so the worker takes it when idle but must judge it
    // by the time it was made.
    rig.feed().shortcut(Role::Hotkey, false, std::chrono::seconds(10));  // made during the paste
    rig.feed().shortcut(Role::Hotkey, true);
    rig.clock->advance(milliseconds(100));
    // The lost release must not make this press look like a repeat of the one that was dropped.
    rig.feed().shortcut(Role::Hotkey, false);
    ASSERT_TRUE(rig.wait_show("Recording Arming Ready"));
    rig.stop();

    const auto shows = rig.shows();
    const auto pasted = std::find(shows.begin(), shows.end(), "Transcribing Pasting Ready");
    ASSERT_GE(shows.end() - pasted, 3);
    EXPECT_EQ(std::vector<std::string>(pasted, pasted + 3),
              (std::vector<std::string>{"Transcribing Pasting Ready", "Idle Idle Ready", "Recording Arming Ready"}));
    EXPECT_EQ(std::count(shows.begin(), shows.end(), "Recording Arming Ready"), 1);
    const auto messages = log.messages();
    // One for the press whose release was lost, one for the press taken late.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "hotkey: a press while the dictation was busy is dropped"), 2);
}

}  // namespace

namespace {

// The new model's load at start fails once; the take recorded meanwhile
// loads it again with its own job, and that job's text is the take's.
TEST(Transcriber, AFailedLoadAtStartLeavesTheQueuedTakeToItsOwnJob) {
    vt::TempDir dir;
    auto config = vt::ready_config(dir);
    vt::Rig rig(config);
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));

    rig.engine->script->hold_loads(true);
    // The first result is for the load at the start, the second for the load that the take's job
    // makes itself.
    rig.engine->script->push_load(tl::make_unexpected(voxlane_stt::error::SttError::load("transient")));
    rig.engine->script->push_load({});
    rig.engine->script->push_result(said("kept"));
    config.dictation.model_path = dir.file("other.bin");
    rig.feed().apply(config, true);
    // The own.bin load counts as the first, so 2 means that the load of the other model has begun
    // and is held.
    ASSERT_TRUE(rig.engine->script->wait_for_loads_started(2));

    dictate(rig);
    ASSERT_TRUE(rig.pump_until([&] {
        const auto shows = rig.shows();
        // Matches the dictation state alone, since the model state beside it depends on the load.
        return !shows.empty() && shows.back().find(" Finalizing ") != std::string::npos;
    })) << ::testing::PrintToString(rig.shows());
    rig.engine->script->hold_loads(false);
    ASSERT_TRUE(rig.pump_until([&] { return rig.history->items().size() == 1; }));
    ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));
    rig.stop();
    // The first model, the failed load and the one by the take's own job.
    EXPECT_EQ(rig.engine->script->loads_started(), 3u);
    EXPECT_EQ(rig.paste->calls.lines(), std::vector<std::string>{"paste kept"});
    EXPECT_EQ(rig.history->items()[0].text, "kept");
    const auto shows = rig.shows();
    EXPECT_EQ(std::count(shows.begin(), shows.end(), kTranscriptionFailed), 0);
}

}  // namespace
