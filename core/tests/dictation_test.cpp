#include "voxlane_core/dictation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace voxlane_core::dictation;
using voxlane_core::segment::End;

// Inputs.
const Input press = input::Press{};
const Input release = input::Release{};
const Input tick = input::Tick{};
const Input speech = input::Signal{signal::SpeechStarted{}};
const Input no_speech = input::Signal{signal::NoSpeech{}};
const Input dead_input = input::Signal{signal::DeadInput{}};
const Input input_lost = input::Signal{signal::InputLost{}};
const Input transcription_failed = input::TranscriptionFailed{};
const Input pasted = input::Pasted{};
const Input cancel = input::Cancel{};
const Input dismiss = input::Dismiss{};
const Input paste_last = input::PasteLast{};
const Input model_ready = input::ModelReady{};
const Input model_gone = input::ModelGone{};
const Input onboarding_done = input::OnboardingDone{};

Input ended(End end) { return input::Signal{signal::Ended{end}}; }
Input transcript(std::optional<std::string> text) { return input::Transcript{std::move(text)}; }
Input paste_text(std::optional<std::string> text) { return input::PasteText{std::move(text)}; }
Input paste_failed(PasteFailure failure) { return input::PasteFailed{failure}; }
const Input failed_paste = paste_failed(PasteFailure::Failed);

// States.
const State idle = state::Idle{};
const State arming = state::Arming{};
const State toggle = state::Recording{Mode::Toggle};
const State hold = state::Recording{Mode::Hold};
const State finalizing = state::Finalizing{};
const State pasting = state::Pasting{};
State error(ErrorKind kind) { return state::Error{kind}; }
// The loss is reported after what was said before it was pasted.
const State pasted_then_lost = state::Error{ErrorKind::MicrophoneLost, true};

// Actions.
const Action start = action::StartRecording{};
const Action finish = action::Finish{};
const Action discard = action::Discard{};
Action auto_stop(bool on) { return action::SetAutoStop{on}; }
Action paste(std::string text) { return action::Paste{std::move(text)}; }
Action open_window(Window window) { return action::OpenWindow{window}; }
Action publish(State state) { return action::Publish{std::move(state)}; }
Action notify(ErrorKind kind) { return action::Notify{kind}; }

std::string show(const Action& action) {
    struct Text {
        std::string operator()(const action::StartRecording&) const { return "StartRecording"; }
        std::string operator()(const action::SetAutoStop& a) const {
            return fmt::format("SetAutoStop({})", a.on);
        }
        std::string operator()(const action::Finish&) const { return "Finish"; }
        std::string operator()(const action::Discard&) const { return "Discard"; }
        std::string operator()(const action::Paste& a) const {
            return fmt::format("Paste({:?})", a.text);
        }
        std::string operator()(const action::OpenWindow& a) const {
            return fmt::format("OpenWindow({})", a.window);
        }
        std::string operator()(const action::Publish& a) const {
            return fmt::format("Publish({})", a.state);
        }
        std::string operator()(const action::Notify& a) const {
            return fmt::format("Notify({})", a.kind);
        }
    };
    return std::visit(Text{}, action);
}

std::string show(const std::vector<Action>& actions) {
    std::vector<std::string> texts;
    for (const auto& a : actions) texts.push_back(show(a));
    return fmt::format("[{}]", fmt::join(texts, ", "));
}

// Setup complete, hold_ms 300, auto-stop on.
Dictation ready(State state = idle) {
    Dictation d;
    d.hold_ms = 300;
    d.auto_stop = true;
    d.model_ready = true;
    d.onboarding_done = true;
    d.state = std::move(state);
    return d;
}

// One input at a time, the actions it must give and the state after it.
struct Step {
    std::uint64_t at;
    Input input;
    std::vector<Action> want;
    State then;
};

struct Walk {
    std::string name;
    Dictation start;
    std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& os, const Walk& walk) { return os << walk.name; }

Dictation without_setup(bool onboarding, bool model, State state = idle) {
    Dictation d = ready(std::move(state));
    d.onboarding_done = onboarding;
    d.model_ready = model;
    return d;
}

Dictation without_auto_stop() {
    Dictation d = ready();
    d.auto_stop = false;
    return d;
}

Dictation with_last(std::string text) {
    Dictation d = ready();
    d.last = std::move(text);
    return d;
}

Dictation lost_before_press() {
    Dictation d = ready();
    d.lost = true;
    d.heard = true;
    return d;
}

const std::vector<Walk> walks = {
    {"OnboardingFirstThenModelThenRecording",
     without_setup(false, false),
     {{1000, press, {open_window(Window::Onboarding)}, idle},
      {1001, onboarding_done, {}, idle},
      {1002, press, {open_window(Window::Model)}, idle},
      {1003, model_ready, {}, idle},
      {1004, press, {start, publish(arming)}, arming}}},
    {"ModelGoneOpensModelWindow",
     ready(),
     {{1000, model_gone, {}, idle}, {1001, press, {open_window(Window::Model)}, idle}}},
    {"SetupGatesAlsoApplyInError",
     without_setup(false, true, error(ErrorKind::PasteFailed)),
     {{1000, press, {open_window(Window::Onboarding)}, error(ErrorKind::PasteFailed)},
      {1001, onboarding_done, {}, error(ErrorKind::PasteFailed)},
      {1002, model_gone, {}, error(ErrorKind::PasteFailed)},
      {1003, press, {open_window(Window::Model)}, error(ErrorKind::PasteFailed)}}},
    {"PressInErrorStartsAtOnce",
     ready(error(ErrorKind::MicrophoneOff)),
     {{1000, press, {start, publish(arming)}, arming}}},
    {"TapOneBelowHoldWithAutoStopThenToggleOff",
     ready(),
     {{1000, press, {start, publish(arming)}, arming},
      {1299, release, {auto_stop(true), publish(toggle)}, toggle},
      {1400, release, {}, toggle},
      {1500, tick, {}, toggle},
      {2000, press, {finish, publish(finalizing)}, finalizing},
      {2001, press, {}, finalizing},
      {2500, transcript(" hello "), {paste(" hello "), publish(pasting)}, pasting},
      {2501, press, {}, pasting},
      {2600, pasted, {publish(idle)}, idle}}},
    {"TapWithoutAutoStop",
     without_auto_stop(),
     {{1000, press, {start, publish(arming)}, arming},
      {1200, release, {publish(toggle)}, toggle}}},
    {"ReleaseAtExactlyHoldMsIsAHold",
     ready(),
     {{1000, press, {start, publish(arming)}, arming},
      {1300, release, {finish, publish(finalizing)}, finalizing}}},
    {"TickAtExactlyHoldMsEntersHold",
     ready(),
     {{1000, press, {start, publish(arming)}, arming},
      {1299, tick, {}, arming},
      {1300, tick, {publish(hold)}, hold},
      {1400, tick, {}, hold},
      {1500, press, {}, hold},
      {5000, release, {finish, publish(finalizing)}, finalizing},
      {5001, release, {}, finalizing}}},
    {"ReleaseStampedBeforeThePressIsATap",
     ready(),
     {{1000, press, {start, publish(arming)}, arming},
      {500, tick, {}, arming},
      {500, release, {auto_stop(true), publish(toggle)}, toggle}}},
    {"PauseEndsATakeInToggle",
     ready(),
     {{1000, press, {start, publish(arming)}, arming},
      {1100, release, {auto_stop(true), publish(toggle)}, toggle},
      {1500, speech, {}, toggle},
      {3000, ended(End::Pause), {finish, publish(finalizing)}, finalizing},
      {3001, ended(End::Pause), {}, finalizing}}},
    {"MaxLengthEndsATakeWhileArming",
     ready(),
     {{1000, press, {start, publish(arming)}, arming},
      {1100, speech, {}, arming},
      {1200, ended(End::MaxLength), {finish, publish(finalizing)}, finalizing}}},
    {"FinishedEndsATakeInHold",
     ready(hold),
     {{1000, ended(End::Finished), {finish, publish(finalizing)}, finalizing}}},
    {"NoSpeechDiscards",
     ready(toggle),
     {{1000, no_speech, {discard, publish(idle)}, idle}}},
    {"NoSpeechWhileArming",
     ready(arming),
     {{1000, no_speech, {discard, publish(idle)}, idle}}},
    {"DeadInputFailsAndDismissReturnsToIdle",
     ready(arming),
     {{1000,
       dead_input,
       {discard, notify(ErrorKind::MicrophoneOff), publish(error(ErrorKind::MicrophoneOff))},
       error(ErrorKind::MicrophoneOff)},
      {1001, dismiss, {publish(idle)}, idle},
      {1002, dismiss, {}, idle}}},
    {"InputLostBeforeSpeechFails",
     ready(toggle),
     {{1000,
       input_lost,
       {discard, notify(ErrorKind::MicrophoneLost), publish(error(ErrorKind::MicrophoneLost))},
       error(ErrorKind::MicrophoneLost)}}},
    {"InputLostAfterSpeechPastesThenFails",
     ready(),
     {{1000, press, {start, publish(arming)}, arming},
      {1100, speech, {}, arming},
      {1200, input_lost, {finish, publish(finalizing)}, finalizing},
      {1300, transcript("hello"), {paste("hello"), publish(pasting)}, pasting},
      {1400,
       pasted,
       {notify(ErrorKind::MicrophoneLost), publish(pasted_then_lost)},
       pasted_then_lost},
      {1500, paste_last, {paste("hello"), publish(pasting)}, pasting},
      {1600, pasted, {publish(idle)}, idle}}},
    {"InputLostAfterSpeechWithoutTextFails",
     ready(),
     {{1000, press, {start, publish(arming)}, arming},
      {1100, speech, {}, arming},
      {1200, input_lost, {finish, publish(finalizing)}, finalizing},
      {1300,
       transcript(std::nullopt),
       {notify(ErrorKind::MicrophoneLost), publish(error(ErrorKind::MicrophoneLost))},
       error(ErrorKind::MicrophoneLost)},
      // The loss was reported once; neither a paste nor the next take reports it again.
      {1400, paste_text("typed"), {paste("typed"), publish(pasting)}, pasting},
      {1500, pasted, {publish(idle)}, idle},
      {2000, press, {start, publish(arming)}, arming},
      {2100, ended(End::Pause), {finish, publish(finalizing)}, finalizing},
      {2200, transcript(" "), {publish(idle)}, idle}}},
    {"TranscriptionFailureAfterLossReportsTheFailure",
     with_last("before"),
     {{1000, press, {start, publish(arming)}, arming},
      {1100, speech, {}, arming},
      {1200, input_lost, {finish, publish(finalizing)}, finalizing},
      {1300,
       transcription_failed,
       {notify(ErrorKind::TranscriptionFailed), publish(error(ErrorKind::TranscriptionFailed))},
       error(ErrorKind::TranscriptionFailed)},
      {1400, paste_last, {paste("before"), publish(pasting)}, pasting},
      {1500, pasted, {publish(idle)}, idle}}},
    {"PasteFailureAfterLossClearsTheLoss",
     ready(),
     {{1000, press, {start, publish(arming)}, arming},
      {1100, speech, {}, arming},
      {1200, input_lost, {finish, publish(finalizing)}, finalizing},
      {1300, transcript("hi"), {paste("hi"), publish(pasting)}, pasting},
      {1400,
       paste_failed(PasteFailure::Failed),
       {notify(ErrorKind::PasteFailed), publish(error(ErrorKind::PasteFailed))},
       error(ErrorKind::PasteFailed)},
      {2000, paste_last, {paste("hi"), publish(pasting)}, pasting},
      {2100, pasted, {publish(idle)}, idle}}},
    {"PressClearsALossLeftFromBefore",
     lost_before_press(),
     {{1000, press, {start, publish(arming)}, arming},
      {1100, ended(End::Pause), {finish, publish(finalizing)}, finalizing},
      {1200, transcript(std::nullopt), {publish(idle)}, idle}}},
    {"CancelKeepsHeardUntilTheNextPress",
     ready(),
     {{1000, press, {start, publish(arming)}, arming},
      {1100, speech, {}, arming},
      {1200, cancel, {discard, publish(idle)}, idle},
      {1300, transcript("late"), {}, idle},
      {1400, paste_last, {}, idle},
      {2000, press, {start, publish(arming)}, arming},
      {2100,
       input_lost,
       {discard, notify(ErrorKind::MicrophoneLost), publish(error(ErrorKind::MicrophoneLost))},
       error(ErrorKind::MicrophoneLost)}}},
    {"CancelInToggleAndHold",
     ready(toggle),
     {{1000, cancel, {discard, publish(idle)}, idle},
      {2000, press, {start, publish(arming)}, arming},
      {2300, tick, {publish(hold)}, hold},
      {2400, cancel, {discard, publish(idle)}, idle}}},
    {"CancelIgnoredWhileFinalizing",
     ready(toggle),
     {{1000, press, {finish, publish(finalizing)}, finalizing},
      {1001, cancel, {}, finalizing},
      {1500, transcript("kept"), {paste("kept"), publish(pasting)}, pasting},
      {1501, cancel, {}, pasting}}},
    {"BlankTranscriptKeepsTheLastText",
     ready(finalizing),
     {{1000, transcript("first"), {paste("first"), publish(pasting)}, pasting},
      {1100, pasted, {publish(idle)}, idle},
      {2000, press, {start, publish(arming)}, arming},
      {2100, ended(End::Pause), {finish, publish(finalizing)}, finalizing},
      {2200, transcript("   "), {publish(idle)}, idle},
      {3000, paste_last, {paste("first"), publish(pasting)}, pasting}}},
    {"PasteLastWithoutALastTextDoesNothing",
     ready(),
     {{1000, paste_last, {}, idle}}},
    {"PasteLastWaitsForARunningDictation",
     ready(finalizing),
     {{1000, transcript("again"), {paste("again"), publish(pasting)}, pasting},
      {1001, paste_last, {}, pasting},
      {1100, pasted, {publish(idle)}, idle},
      {2000, press, {start, publish(arming)}, arming},
      {2001, paste_last, {}, arming},
      {2100, release, {auto_stop(true), publish(toggle)}, toggle},
      {2101, paste_last, {}, toggle},
      {2200, cancel, {discard, publish(idle)}, idle},
      {2300, paste_last, {paste("again"), publish(pasting)}, pasting}}},
    {"PasteTextDoesNotBecomeTheLastText",
     ready(),
     {{1000, paste_text("from history"), {paste("from history"), publish(pasting)}, pasting},
      {1100, pasted, {publish(idle)}, idle},
      {1200, paste_last, {}, idle},
      {1300, paste_text(std::nullopt), {}, idle},
      // Present is enough: a blank text is still pasted.
      {1400, paste_text(" "), {paste(" "), publish(pasting)}, pasting}}},
    {"PasteTextLeavesAnError",
     ready(error(ErrorKind::NoAccessibility)),
     {{1000, paste_text("x"), {paste("x"), publish(pasting)}, pasting}}},
    {"PasteTextWhileRecordingIsDropped",
     ready(toggle),
     {{1000, paste_text("x"), {}, toggle}, {1100, no_speech, {discard, publish(idle)}, idle},
      {1200, paste_last, {}, idle}}},
    {"PasteFailedNoAccess",
     ready(pasting),
     {{1000,
       paste_failed(PasteFailure::NoAccess),
       {notify(ErrorKind::NoAccessibility), publish(error(ErrorKind::NoAccessibility))},
       error(ErrorKind::NoAccessibility)}}},
    {"PasteFailedUnsupported",
     ready(pasting),
     {{1000,
       paste_failed(PasteFailure::Unsupported),
       {notify(ErrorKind::PasteUnsupported), publish(error(ErrorKind::PasteUnsupported))},
       error(ErrorKind::PasteUnsupported)}}},
};

class DictationWalk : public testing::TestWithParam<Walk> {};

TEST_P(DictationWalk, GivesTheActionsAndStates) {
    Dictation d = GetParam().start;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        const auto got = d.handle(step.at, step.input);
        EXPECT_TRUE(got == step.want)
            << "step " << i << " at " << step.at << ": got " << show(got) << ", want "
            << show(step.want);
        ASSERT_TRUE(d.state == step.then)
            << "step " << i << " at " << step.at << ": state " << log_text(d.state) << ", want "
            << log_text(step.then);
    }
}

INSTANTIATE_TEST_SUITE_P(Transitions, DictationWalk, testing::ValuesIn(walks),
                         [](const auto& info) { return info.param.name; });

// Inputs that a state does not take change nothing at all, not even the record's flags.
struct Ignored {
    std::string name;
    State state;
    std::vector<Input> inputs;
};

std::ostream& operator<<(std::ostream& os, const Ignored& ignored) { return os << ignored.name; }

const std::vector<Input> all_signals = {speech, ended(End::Pause), ended(End::MaxLength),
                                        ended(End::Finished), no_speech, dead_input, input_lost};

std::vector<Input> plus(std::vector<Input> inputs, const std::vector<Input>& more) {
    inputs.insert(inputs.end(), more.begin(), more.end());
    return inputs;
}

const std::vector<Ignored> ignored = {
    {"Idle",
     idle,
     plus({release, tick, transcript("x"), transcription_failed, pasted, failed_paste, cancel,
           dismiss},
          all_signals)},
    {"Arming",
     arming,
     {press, tick, transcript("x"), transcription_failed, pasted, failed_paste, dismiss, paste_last,
      paste_text("x")}},
    {"RecordingToggle",
     toggle,
     {release, tick, transcript("x"), transcription_failed, pasted, failed_paste, dismiss,
      paste_last, paste_text("x")}},
    {"RecordingHold",
     hold,
     {press, tick, transcript("x"), transcription_failed, pasted, failed_paste, dismiss, paste_last,
      paste_text("x")}},
    {"Finalizing",
     finalizing,
     plus({press, release, tick, pasted, failed_paste, cancel, dismiss, paste_last,
           paste_text("x")},
          all_signals)},
    {"Pasting",
     pasting,
     plus({press, release, tick, transcript("x"), transcription_failed, cancel, dismiss, paste_last,
           paste_text("x")},
          all_signals)},
    {"Error",
     error(ErrorKind::MicrophoneOff),
     plus({release, tick, transcript("x"), transcription_failed, pasted, failed_paste, cancel},
          all_signals)},
};

class DictationIgnores : public testing::TestWithParam<Ignored> {};

TEST_P(DictationIgnores, ChangesNothing) {
    for (std::size_t i = 0; i < GetParam().inputs.size(); ++i) {
        Dictation d = ready(GetParam().state);
        d.last = "earlier";
        d.pressed_at = 1000;  // a tick at 1000 is far below hold_ms
        d.heard = true;
        d.lost = true;
        const Dictation before = d;
        const auto got = d.handle(1000, GetParam().inputs[i]);
        EXPECT_TRUE(got.empty()) << "input " << i << ": got " << show(got);
        EXPECT_TRUE(d == before) << "input " << i << ": the record changed, state "
                                 << log_text(d.state);
    }
}

INSTANTIATE_TEST_SUITE_P(States, DictationIgnores, testing::ValuesIn(ignored),
                         [](const auto& info) { return info.param.name; });

TEST(DictationFlags, ModelAndOnboardingInputsOnlySetTheirFlagInEveryState) {
    for (const State& state : {idle, arming, toggle, hold, finalizing, pasting,
                               error(ErrorKind::TranscriptionFailed)}) {
        Dictation d = without_setup(false, false, state);
        EXPECT_TRUE(d.handle(1, model_ready).empty());
        EXPECT_TRUE(d.handle(2, onboarding_done).empty());
        EXPECT_TRUE(d.model_ready && d.onboarding_done) << log_text(state);
        EXPECT_TRUE(d.handle(3, model_gone).empty());
        EXPECT_FALSE(d.model_ready) << log_text(state);
        EXPECT_TRUE(d.state == state) << log_text(state);
    }
}

// Only a transcript with some non-white-space character is pasted, untrimmed.
TEST(DictationBlank, UnicodeWhiteSpaceIsBlank) {
    struct Case {
        std::string text;
        bool blank;
    };
    const std::vector<Case> cases = {
        {"", true},
        {" \t\r\n\v\f", true},
        {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085", true},
        {" a ", false},
        {"\u200b", false},        // zero-width space is not white space
        {"\xff", false},          // not UTF-8
        {"\xc2", false},          // cut-off sequence
        {"\xc0\xa0", false},      // overlong encoding of a blank
        {"\xe2\x80", false},      // cut-off U+2000
        {"\xe2\x40\x80", false},  // U+2000 with a broken continuation byte
    };
    for (const auto& c : cases) {
        Dictation d = ready(finalizing);
        const auto got = d.handle(1, transcript(c.text));
        const auto want = c.blank ? std::vector<Action>{publish(idle)}
                                  : std::vector<Action>{paste(c.text), publish(pasting)};
        EXPECT_TRUE(got == want) << fmt::format("{:?}", c.text) << ": got " << show(got);
        EXPECT_EQ(d.last, c.blank ? std::nullopt : std::optional<std::string>(c.text));
    }
}

TEST(DictationLogText, CaseNamesWithPayloadsAndFields) {
    const std::vector<std::pair<State, std::string>> states = {
        {idle, "Idle"},
        {arming, "Arming"},
        {toggle, "Recording { mode: Toggle }"},
        {hold, "Recording { mode: Hold }"},
        {finalizing, "Finalizing"},
        {pasting, "Pasting"},
        {error(ErrorKind::MicrophoneOff), "Error(MicrophoneOff)"},
        {error(ErrorKind::MicrophoneLost), "Error(MicrophoneLost)"},
        {error(ErrorKind::NoAccessibility), "Error(NoAccessibility)"},
        {error(ErrorKind::PasteUnsupported), "Error(PasteUnsupported)"},
        {error(ErrorKind::PasteFailed), "Error(PasteFailed)"},
        {error(ErrorKind::TranscriptionFailed), "Error(TranscriptionFailed)"},
    };
    for (const auto& [state, text] : states) EXPECT_EQ(fmt::format("{}", state), text);
    EXPECT_EQ(fmt::format("{} {}", Window::Onboarding, Window::Model), "Onboarding Model");
    EXPECT_EQ(fmt::format("{} {}", Mode::Toggle, Mode::Hold), "Toggle Hold");
    EXPECT_EQ(fmt::format("{} {} {}", PasteFailure::NoAccess, PasteFailure::Unsupported,
                          PasteFailure::Failed),
              "NoAccess Unsupported Failed");
}

}  // namespace
