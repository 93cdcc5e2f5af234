/*
 * Feeds one transcriber event at a time to a real listener thread and checks what comes out:
 * inputs for the dictation worker, calls on the fake shell, the pending record in the shared state
 * and the log. The table of cases drives a single test body, which sets up the shared state before
 * the listener starts. The channel is closed and the thread joined before the checks, so they see
 * the final state. A separate test looks at the full log line of a failure.
 */
#include "dictation/listener.hpp"

#include "voxlane_app_testing/fakes.hpp"

#include <voxlane_base/channel.hpp>

#include <gtest/gtest.h>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace event = voxlane_stt::thread::event;
namespace transcript = voxlane_stt::transcript;
using voxlane_stt::error::SttError;

// The three times differ so that the expected log line shows which are used: 500 ms of decoding
// over 2000 ms of audio gives RTF 0.250, while dividing by the 1500 ms of speech would give 0.333.
transcript::Text text() {
    transcript::Text t;
    t.text = "hi there";
    t.language = "de";
    t.audio_ms = 2000;
    t.speech_ms = 1500;
    t.decode_ms = 500;
    return t;
}

event::Decoded decoded(transcript::Decoded result) { return event::Decoded{{std::move(result), 1}}; }

struct Case {
    std::string name;
    voxlane_stt::thread::SttEvent event;
    // Decides whether the listener is given the path /m/own.bin, which the expected shell lines
    // then name.
    bool own = false;
    bool stale = false;  // the listener's transcriber was replaced meanwhile
    std::vector<voxlane_core::dictation::Input> inputs;
    // Compared in full, so an empty list says that the shell must not be called.
    std::vector<std::string> shell;
    // Without a value the record set before the event must still be there; it does not mean that
    // the record is empty.
    std::optional<dictation::shared::Pending> pending;
    // Compared with the first captured message only. Left empty, the log is not checked at all, so
    // it does not prove silence.
    std::string log;
};

class Listener : public ::testing::TestWithParam<Case> {};

TEST_P(Listener, TurnsEventsIntoInputsAndStates) {
    const auto& c = GetParam();
    vt::LogCapture log({"voxlane::runtime::listener", "voxlane::hotkey::worker"});
    auto shell = std::make_shared<vt::FakeShell>();
    auto shared = std::make_shared<dictation::shared::Shared>(shell);
    const dictation::shared::Pending earlier{"en", 1, 1, 1, 0, 0, ""};
    // Set before the listener starts, as it works on this state from its own thread. The
    // generation 4 is what a case's listener is measured against, and Loading differs from the
    // Ready and Missing that the expected show lines end with.
    shared->with([&](dictation::shared::Inner& inner) {
        inner.generation = 4;
        inner.pending = earlier;
        inner.model = ipc::status::ModelState::Loading;
    });
    auto clock = std::make_shared<vt::FakeClock>();
    auto [feed, receiver] = dictation::worker::channel(clock);
    auto [sender, events] = voxlane_base::channel::unbounded<voxlane_stt::thread::SttEvent>();

    // A stale case passes 3 while the shared state is at 4, so its events come from a transcriber
    // that is no longer the current one.
    auto handle = dictation::listener::spawn(dictation::listener::Listen{
        std::move(events), feed.weak(), shared, c.stale ? 3u : 4u,
        c.own ? std::optional<std::filesystem::path>("/m/own.bin") : std::nullopt, "Tiny"});
    ASSERT_TRUE(handle);
    // Sent before the sender is moved into the block below and destroyed there. That closes the
    // channel, so the listener can finish and the join can return.
    sender.send(c.event);
    { auto closed = std::move(sender); }
    EXPECT_TRUE(handle->join_ok());

    std::vector<voxlane_core::dictation::Input> inputs;
    auto status = threads::channel::Receiver<dictation::worker::Msg>::Status::Message;
    // The deadline is the fake clock's present moment, so the loop takes what is already queued
    // and stops instead of waiting. A message other than an Input makes std::get throw and fails
    // the case.
    while (auto msg = receiver.channel().recv_until(*clock, clock->now(), status)) {
        inputs.push_back(std::get<dictation::worker::msg::Input>(*msg).input);
    }
    EXPECT_EQ(inputs, c.inputs);
    EXPECT_EQ(shell->calls.lines(), c.shell);
    EXPECT_EQ(shared->with([](dictation::shared::Inner& inner) { return inner.pending; }), c.pending.value_or(earlier));
    const auto messages = log.messages();
    if (!c.log.empty()) {
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0], c.log);
    }
}

// A rejected or aborted decode still sends a Transcript without text, so the worker hears that its
// take has ended. Partial text sends nothing. A replaced transcriber that loaded is logged but
// touches neither the shell nor the pending record.
const std::vector<Case> kCases = {
    {"own file loaded", event::Loaded{12, transcript::Backend::Cpu}, true, false, {},
     {"own_loaded /m/own.bin", "show Idle Idle Ready"}, std::nullopt, "model: loaded on cpu in 12 ms"},
    {"replaced transcriber loaded", event::Loaded{3, transcript::Backend::Vulkan}, false, true, {}, {},
     std::nullopt, "model: loaded on vulkan in 3 ms"},
    {"idle unload", event::Unloaded{}, false, false, {}, {}, std::nullopt,
     "model: unloaded after the idle time; the next dictation loads it"},
    {"partial text", event::Partial{"hi", 1}, false, false, {}, {}, std::nullopt, ""},
    {"text", decoded(text()), false, false, {voxlane_core::dictation::input::Transcript{"hi there"}}, {},
     dictation::shared::Pending{"de", 2000, 1500, 500, 4, 1, "Tiny"},
     "dictation: decoded (2000 ms audio, 1500 ms speech, 500 ms decode, RTF 0.250, de)"},
    {"guard dropped it", decoded(transcript::Rejected{transcript::reject::Phrase{"thanks"}}), false, false,
     {voxlane_core::dictation::input::Transcript{std::nullopt}}, {}, std::nullopt,
     "dictation: nothing to paste, the guard dropped it (filler or credit phrase)"},
    {"no speech in the voice pass", decoded(transcript::Rejected{transcript::reject::NoSpeechVad{}}), false, false,
     {voxlane_core::dictation::input::Transcript{std::nullopt}}, {}, std::nullopt,
     "dictation: nothing to paste, the guard dropped it (no speech in the VAD pass)"},
    {"aborted", decoded(transcript::Aborted{}), false, false, {voxlane_core::dictation::input::Transcript{std::nullopt}}, {},
     std::nullopt, "dictation: the decode was aborted"},
    {"own file failed to load", event::Failed{SttError::load("bad magic")}, true, false,
     {voxlane_core::dictation::input::TranscriptionFailed{}}, {"own_failed /m/own.bin", "show ModelMissing Idle Missing"},
     std::nullopt, ""},
    // The engine, not the model, is at fault: nothing offers a download.
    {"engine damaged", event::Failed{SttError::engine_damaged("/lib/voxlane", "no compute module loads from /lib/voxlane")},
     true, false, {voxlane_core::dictation::input::TranscriptionFailed{}},
     {"engine_damaged /lib/voxlane", "show Idle Idle Ready"}, std::nullopt, ""},
    {"catalogue model missing", event::Failed{SttError::model_not_found("/m/x.bin")}, false, false,
     {voxlane_core::dictation::input::TranscriptionFailed{}}, {"show ModelMissing Idle Missing"}, std::nullopt, ""},
    {"decode error keeps the model", event::Failed{SttError::decode("boom")}, false, false,
     {voxlane_core::dictation::input::TranscriptionFailed{}}, {}, std::nullopt, ""},
    // A failed load at start is no job's: only a transcriber that is still
    // the current one when it ends fails the take in hand.
    {"replaced transcriber failed", event::Failed{SttError::load("x")}, false, true, {}, {}, std::nullopt, ""},
};

// GoogleTest takes only letters, digits and underscores in these names, so "own file loaded"
// becomes "own_file_loaded". Names must still differ after the replacement.
INSTANTIATE_TEST_SUITE_P(Events, Listener, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& ch : name) {
        // The cast matters because std::isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
});

TEST(ListenerFailure, ErrorIsLoggedWithItsText) {
    vt::LogCapture log({"voxlane::runtime::listener"});
    auto shared = std::make_shared<dictation::shared::Shared>(std::make_shared<vt::FakeShell>());
    auto [feed, receiver] = dictation::worker::channel();
    auto [sender, events] = voxlane_base::channel::unbounded<voxlane_stt::thread::SttEvent>();
    auto handle = dictation::listener::spawn({std::move(events), feed.weak(), shared, 0, std::nullopt, ""});
    ASSERT_TRUE(handle);
    sender.send(event::Failed{SttError::decode("boom")});
    { auto closed = std::move(sender); }
    ASSERT_TRUE(handle->join_ok());
    // The expected text comes from an equal error, so its wording may change freely; the level,
    // the target and the "model: " prefix are what this fixes.
    EXPECT_EQ(log.lines.lines().at(0),
              "warning voxlane::runtime::listener: model: " + voxlane_stt::error::to_string(SttError::decode("boom")));
}

}  // namespace
