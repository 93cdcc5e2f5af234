/*
 * Runs whole dictations on a test rig, from key events and scripted samples to the paste, the
 * history item, the log and the shown states. A test builds a config and a rig, waits for its
 * first settled state, feeds events, and stops the rig before it judges the final lists. The waits
 * between the steps matter: the feed only queues an event, so a check made right after it could
 * run too early.
 */
#include "voxlane_app_testing/rig.hpp"
#include "voxlane_app_testing/transcripts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
using shortcut::error::Role;
using std::chrono::milliseconds;

const std::vector<std::string> kLoggers = {"voxlane::hotkey::worker", "voxlane::runtime",
                                           "voxlane::runtime::recording", "voxlane::runtime::listener"};

// The flag is true for a release, so this is a press and its release. The first tap starts a
// toggled take, the next one ends it.
void tap(const vt::Rig& rig) {
    rig.feed().shortcut(Role::Hotkey, false);
    rig.feed().shortcut(Role::Hotkey, true);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// 600 + 1000 + 300 ms make 1900 ms of audio around 1000 ms of sound, the two lengths that the
// first test expects in its latency line.
std::vector<float> speech() { return vt::join({vt::quiet(600), vt::loud(1000), vt::quiet(300)}); }

// Starts a toggled take and waits until the recording has taken all of `samples`.
void record(vt::Rig& rig, std::vector<float> samples) {
    rig.input->script->push(std::move(samples));
    tap(rig);
    // The zero wait only asks whether the samples are used up; pump_until does the waiting. A
    // failed assertion leaves this helper, not the test that called it.
    ASSERT_TRUE(rig.pump_until([&] { return rig.input->script->wait_drained(milliseconds(0)); }));
}

class Road : public ::testing::Test {
protected:
    vt::LogCapture log{kLoggers};
    vt::TempDir dir;
};

TEST_F(Road, OneToggleDictationFromKeyToHistory) {
    auto config = vt::ready_config(dir);
    config.history.keep_audio = true;
    vt::Rig rig(config);
    // Keeps the paste open until complete() is called below, so the Pasting state can be waited
    // for.
    rig.paste->hold = true;
    rig.engine->script->push_result(voxlane_stt::transcript::Decoded{vt::hello_world()});
    // A shown line gives the tray state, the dictation state and the model state, in this order.
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));

    record(rig, speech());
    tap(rig);
    ASSERT_TRUE(rig.paste->calls.wait_for_line("paste hello world"));
    ASSERT_TRUE(rig.wait_show("Transcribing Pasting Ready"));
    // The paste finishes on another thread, as the main thread would.
    ASSERT_TRUE(rig.paste->complete(std::uint64_t{7}, std::string("Editor")));
    ASSERT_TRUE(rig.wait_show("Transcribing Pasting Ready"));
    // Idle was shown at the start as well, so only the last line tells that this take is over.
    ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));
    rig.stop();

    EXPECT_EQ(rig.shows(), (std::vector<std::string>{
                               "ModelLoading Idle Loading",
                               "Idle Idle Ready",
                               "Recording Arming Ready",
                               "Recording Recording { mode: Toggle } Ready",
                               "Transcribing Finalizing Ready",
                               "Transcribing Pasting Ready",
                               "Idle Idle Ready",
                           }));
    const auto calls = rig.shell->calls.lines();
    EXPECT_TRUE(contains(calls, "fallback none"));
    // Audio, speech, decode and paste time in milliseconds; the 7 is the value given to complete()
    // above.
    EXPECT_TRUE(contains(calls, "last hello world 1900/1000/250/7"));

    const auto spoken = rig.engine->script->samples();
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_GT(spoken[0].size(), 1000u * 16);

    ASSERT_EQ(rig.paste->pastes.size(), 1u);
    const auto& options = rig.paste->pastes[0].second;
    EXPECT_EQ(options.settle, milliseconds(50));
    EXPECT_EQ(options.restore_delay, milliseconds(250));
    EXPECT_TRUE(options.restore);

    const auto items = rig.history->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "hello world");
    EXPECT_EQ(items[0].language, "en");
    EXPECT_EQ(items[0].model, "own.bin");
    EXPECT_EQ(items[0].target_app, "Editor");
    EXPECT_EQ(items[0].audio, spoken[0]);
    EXPECT_EQ(items[0].audio_ms, 1900u);
    EXPECT_EQ(items[0].paste_ms, 7u);
    // 250 / 1900 is about 0.1316, which the log line below rounds to 0.132.
    EXPECT_FLOAT_EQ(items[0].rtf, 250.0f / 1900.0f);
    // Four busy 1 lines for the four states from Arming to Pasting, and the item is stored before
    // busy 0 reports the end of the take.
    EXPECT_EQ(rig.history->calls.lines(),
              (std::vector<std::string>{"busy 1", "busy 1", "busy 1", "busy 1", "store hello world", "busy 0"}));

    const auto levels = rig.shell->levels();
    ASSERT_FALSE(levels.empty());
    for (const float level : levels) EXPECT_TRUE(level >= -100.0f && level <= 0.0f) << level;

    const auto messages = log.messages();
    EXPECT_TRUE(contains(messages, "latency: audio 1900 ms \u00b7 speech 1000 ms \u00b7 decode 250 ms \u00b7 paste 7 ms "
                                   "\u00b7 RTF 0.132"));
    EXPECT_TRUE(contains(messages, "dictation: decoded (1900 ms audio, 1000 ms speech, 250 ms decode, RTF 0.132, en)"));
    EXPECT_TRUE(contains(messages, "hotkey: dictation worker stopped"));
}

TEST_F(Road, HoldingTheKeyRecordsUntilItsRelease) {
    struct Case {
        std::string name;
        bool hold;
        std::string mode;
    };
    for (const auto& c : std::vector<Case>{{"tap", false, "Toggle"}, {"hold", true, "Hold"}}) {
        SCOPED_TRACE(c.name);
        vt::Rig rig(vt::ready_config(dir));
        ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
        rig.input->script->push(speech());
        rig.feed().shortcut(Role::Hotkey, false);
        rig.feed().shortcut(Role::Hotkey, false);  // key repeat
        // Waiting here lets the hold time run out while the key is down, so the release that
        // follows ends the take. A tap is released first and becomes a toggled take, which needs a
        // second tap to end.
        if (c.hold) {
            ASSERT_TRUE(rig.pump_until_show("Recording Recording { mode: Hold } Ready"));
        }
        rig.feed().shortcut(Role::Hotkey, true);
        ASSERT_TRUE(rig.pump_until_show("Recording Recording { mode: " + c.mode + " } Ready"));
        if (!c.hold) {
            rig.feed().shortcut(Role::Hotkey, false);
            rig.feed().shortcut(Role::Hotkey, true);
        }
        ASSERT_TRUE(rig.pump_until_last("Idle Idle Ready"));
        rig.stop();
        const auto shows = rig.shows();
        EXPECT_EQ(std::count(shows.begin(), shows.end(), "Recording Arming Ready"), 1) << "one press per repeat";
        EXPECT_EQ(rig.paste->pastes.size(), 1u);
    }
}

TEST_F(Road, LostKeysReleaseAHeldShortcutOnce) {
    auto config = vt::ready_config(dir);
    config.dictation.hold_ms = 2000;  // the clock stands still: the hold timer never runs out here
    vt::Rig rig(config);
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    rig.feed().keys_lost();  // nothing held: nothing happens
    rig.feed().shortcut(Role::Hotkey, false);
    ASSERT_TRUE(rig.wait_show("Recording Arming Ready"));
    // The first loss counts as the release. It comes before the hold time is over, so the take
    // goes on as a toggled one; the second loss finds no key held.
    rig.feed().keys_lost();
    rig.feed().keys_lost();
    rig.feed().shortcut(Role::Hotkey, true);  // the release that arrives late is ignored
    ASSERT_TRUE(rig.wait_show("Recording Recording { mode: Toggle } Ready"));
    rig.stop();
    EXPECT_EQ(rig.shows().back(), "Recording Recording { mode: Toggle } Ready");
}

TEST_F(Road, CancelDropsTheTake) {
    vt::Rig rig(vt::ready_config(dir));
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    record(rig, speech());
    rig.feed().input(voxlane_core::dictation::input::Cancel{});
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    ASSERT_TRUE(rig.input->script->wait_closed());
    rig.stop();
    EXPECT_TRUE(rig.engine->script->samples().empty());
    EXPECT_TRUE(rig.paste->pastes.empty());
    EXPECT_TRUE(rig.history->items().empty());
}

TEST_F(Road, InputThatDeliversNothingEndsTheTake) {
    vt::Rig rig(vt::ready_config(dir));
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    // No samples were scripted, so the recording starts and then gets nothing until its limit of 5
    // s ends it.
    tap(rig);
    ASSERT_TRUE(rig.pump_until_last("Error(MicrophoneOff) Error(MicrophoneOff) Ready"));
    rig.stop();
    EXPECT_TRUE(log.lines.has("warning voxlane::runtime::recording: recording: the input delivered nothing for 5 s"));
    EXPECT_TRUE(rig.engine->script->samples().empty());
    EXPECT_TRUE(rig.paste->pastes.empty());
}

TEST_F(Road, LostMicrophoneStillTranscribesWhatWasSaid) {
    vt::Rig rig(vt::ready_config(dir));
    rig.engine->script->push_result(voxlane_stt::transcript::Decoded{vt::hello_world()});
    ASSERT_TRUE(rig.wait_show("Idle Idle Ready"));
    // The loss is scripted before the take, yet record() waits until the samples are taken, so
    // there is speech to transcribe. No second tap follows: the loss itself ends the recording.
    rig.input->script->lose(dictation::ports::Loss::DeviceNotAvailable);
    record(rig, speech());
    ASSERT_TRUE(log.wait_for("recording: the microphone was lost (DeviceNotAvailable), the recording ends"));
    // The error stays as the last state although the text has been transcribed and pasted.
    ASSERT_TRUE(rig.pump_until_last("Error(MicrophoneLost) Error(MicrophoneLost) Ready"));
    rig.stop();
    EXPECT_EQ(rig.engine->script->samples().size(), 1u);
    EXPECT_TRUE(rig.paste->calls.has("paste hello world"));
}

TEST_F(Road, WithoutAModelTheKeyOpensTheModelPage) {
    auto config = voxlane_core::config::Config::default_config();
    // With the onboarding still open the key would lead to its page instead of the model page.
    config.ui.onboarding_done = true;
    vt::Rig rig(config, false);
    ASSERT_TRUE(rig.wait_show("ModelMissing Idle Missing"));
    tap(rig);
    ASSERT_TRUE(rig.shell->calls.wait_for_line("open Model"));
    rig.stop();
    EXPECT_TRUE(log.wait_for("dictation: the hotkey opens the window (Model)"));
    EXPECT_TRUE(log.wait_for("model: missing"));
    const auto shows = rig.shows();
    EXPECT_EQ(std::count(shows.begin(), shows.end(), "ModelMissing Idle Missing"), 1);
    EXPECT_TRUE(rig.engine->calls.lines().empty());
    EXPECT_TRUE(rig.input->calls.lines().empty());
}

}  // namespace
