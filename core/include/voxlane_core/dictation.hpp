#pragma once

// The dictation state machine: a pure reducer from time-stamped inputs to the
// actions its owner carries out. No threads, no clock, no I/O, never fails.

#include "voxlane_core/segment.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace voxlane_core::dictation {

enum class Mode {
    Toggle,  // a tap started the recording; the next press ends it
    Hold,    // the shortcut is held; its release ends it
};

// The page a press opens instead of recording while the setup is incomplete.
enum class Window { Onboarding, Model };

enum class ErrorKind {
    MicrophoneOff,   // the input delivered only zeros
    MicrophoneLost,  // the input stream was lost
    NoAccessibility,
    PasteUnsupported,
    PasteFailed,
    TranscriptionFailed,
};

enum class PasteFailure { NoAccess, Unsupported, Failed };

// NoAccess -> NoAccessibility, Unsupported -> PasteUnsupported, Failed -> PasteFailed.
ErrorKind error_kind(PasteFailure failure);

namespace state {
struct Idle {
    bool operator==(const Idle&) const = default;
};
// The shortcut is down and the recording runs; tap or hold is not yet decided.
struct Arming {
    bool operator==(const Arming&) const = default;
};
struct Recording {
    Mode mode;
    bool operator==(const Recording&) const = default;
};
// The recording is finished and is being transcribed.
struct Finalizing {
    bool operator==(const Finalizing&) const = default;
};
struct Pasting {
    bool operator==(const Pasting&) const = default;
};
// The last dictation ended in this error.
struct Error {
    ErrorKind kind;
    bool pasted = false;  // the take's text was pasted before it ended in this error
    bool operator==(const Error&) const = default;
};
}  // namespace state

using State = std::variant<state::Idle, state::Arming, state::Recording, state::Finalizing,
                           state::Pasting, state::Error>;

// What the recording reports.
namespace signal {
struct SpeechStarted {
    bool operator==(const SpeechStarted&) const = default;
};
struct Ended {
    segment::End end;
    bool operator==(const Ended&) const = default;
};
struct NoSpeech {
    bool operator==(const NoSpeech&) const = default;
};
struct DeadInput {
    bool operator==(const DeadInput&) const = default;
};
// The microphone stream was lost.
struct InputLost {
    bool operator==(const InputLost&) const = default;
};
}  // namespace signal

using SignalKind = std::variant<signal::SpeechStarted, signal::Ended, signal::NoSpeech,
                                signal::DeadInput, signal::InputLost>;

namespace input {
struct Press {
    bool operator==(const Press&) const = default;
};
struct Release {
    bool operator==(const Release&) const = default;
};
// The hold timer ran out while the shortcut is still down.
struct Tick {
    bool operator==(const Tick&) const = default;
};
struct Signal {
    SignalKind kind;
    bool operator==(const Signal&) const = default;
};
struct Transcript {
    std::optional<std::string> text;
    bool operator==(const Transcript&) const = default;
};
struct TranscriptionFailed {
    bool operator==(const TranscriptionFailed&) const = default;
};
struct Pasted {
    bool operator==(const Pasted&) const = default;
};
struct PasteFailed {
    PasteFailure failure;
    bool operator==(const PasteFailed&) const = default;
};
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
struct Dismiss {
    bool operator==(const Dismiss&) const = default;
};
struct PasteLast {
    bool operator==(const PasteLast&) const = default;
};
struct PasteText {
    std::optional<std::string> text;
    bool operator==(const PasteText&) const = default;
};
struct ModelReady {
    bool operator==(const ModelReady&) const = default;
};
struct ModelGone {
    bool operator==(const ModelGone&) const = default;
};
struct OnboardingDone {
    bool operator==(const OnboardingDone&) const = default;
};
}  // namespace input

using Input = std::variant<input::Press, input::Release, input::Tick, input::Signal,
                           input::Transcript, input::TranscriptionFailed, input::Pasted,
                           input::PasteFailed, input::Cancel, input::Dismiss, input::PasteLast,
                           input::PasteText, input::ModelReady, input::ModelGone,
                           input::OnboardingDone>;

namespace action {
struct StartRecording {
    bool operator==(const StartRecording&) const = default;
};
// Switches the running recording's stop-after-a-pause rule.
struct SetAutoStop {
    bool on;
    bool operator==(const SetAutoStop&) const = default;
};
// Stop the recording and transcribe its speech.
struct Finish {
    bool operator==(const Finish&) const = default;
};
// Stop the recording and drop its audio.
struct Discard {
    bool operator==(const Discard&) const = default;
};
struct Paste {
    std::string text;
    bool operator==(const Paste&) const = default;
};
struct OpenWindow {
    Window window;
    bool operator==(const OpenWindow&) const = default;
};
// Show the new state (menu-bar icon, status).
struct Publish {
    State state;
    bool operator==(const Publish&) const = default;
};
// Report the failure to the user.
struct Notify {
    ErrorKind kind;
    bool operator==(const Notify&) const = default;
};
}  // namespace action

using Action = std::variant<action::StartRecording, action::SetAutoStop, action::Finish,
                            action::Discard, action::Paste, action::OpenWindow, action::Publish,
                            action::Notify>;

// The machine's record. Its owner builds it field by field, reads `state` and
// sets `hold_ms` and `auto_stop` whenever the settings change.
struct Dictation {
    // The last non-blank transcript handed to a paste; what "paste last" pastes.
    std::optional<std::string> last;
    // A press shorter than this is a tap, one at least this long a hold.
    std::uint64_t hold_ms = 300;
    // The time of the press that started the current arming.
    std::uint64_t pressed_at = 0;
    State state = state::Idle{};
    // A tap starts a recording that stops by itself after a pause.
    bool auto_stop = true;
    // Without a model file a press opens the model page.
    bool model_ready = false;
    // Without a finished onboarding a press opens the onboarding.
    bool onboarding_done = false;
    // Speech was heard in the current take.
    bool heard = false;
    // The input was lost after speech: the take is finished, then ends in MicrophoneLost.
    bool lost = false;

    // Takes one input at `now` (monotonic ms; only its distance to pressed_at
    // matters) and returns the actions to carry out, in order.
    std::vector<Action> handle(std::uint64_t now, Input input);

    bool operator==(const Dictation&) const = default;
};

// Log texts: case names, a payload in parentheses, named fields in braces.
std::string_view log_text(Mode mode);
std::string_view log_text(Window window);
std::string_view log_text(ErrorKind kind);
std::string_view log_text(PasteFailure failure);
std::string log_text(const State& state);  // e.g. "Recording { mode: Hold }", "Error(PasteFailed)"

}  // namespace voxlane_core::dictation

template <>
struct fmt::formatter<voxlane_core::dictation::Mode> : fmt::formatter<std::string_view> {
    auto format(voxlane_core::dictation::Mode v, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(voxlane_core::dictation::log_text(v), ctx);
    }
};

template <>
struct fmt::formatter<voxlane_core::dictation::Window> : fmt::formatter<std::string_view> {
    auto format(voxlane_core::dictation::Window v, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(voxlane_core::dictation::log_text(v), ctx);
    }
};

template <>
struct fmt::formatter<voxlane_core::dictation::ErrorKind> : fmt::formatter<std::string_view> {
    auto format(voxlane_core::dictation::ErrorKind v, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(voxlane_core::dictation::log_text(v), ctx);
    }
};

template <>
struct fmt::formatter<voxlane_core::dictation::PasteFailure> : fmt::formatter<std::string_view> {
    auto format(voxlane_core::dictation::PasteFailure v, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(voxlane_core::dictation::log_text(v), ctx);
    }
};

template <>
struct fmt::formatter<voxlane_core::dictation::State> : fmt::formatter<std::string> {
    auto format(const voxlane_core::dictation::State& v, format_context& ctx) const {
        return fmt::formatter<std::string>::format(voxlane_core::dictation::log_text(v), ctx);
    }
};
