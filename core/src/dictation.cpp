#include "voxlane_core/dictation.hpp"

#include "dictation_blank.hpp"

#include <utility>

namespace voxlane_core::dictation {

namespace {

// One call of handle: the record, the time and the actions collected so far.
class Step {
public:
    Step(Dictation& d, std::uint64_t now) : d_(d), now_(now) {}

    std::vector<Action> take() { return std::move(actions_); }

    void operator()(const input::Press&) {
        if (idle_or_error()) {
            if (!d_.onboarding_done) {
                emit(action::OpenWindow{Window::Onboarding});
            } else if (!d_.model_ready) {
                emit(action::OpenWindow{Window::Model});
            } else {
                d_.pressed_at = now_;
                d_.heard = false;
                d_.lost = false;
                emit(action::StartRecording{});
                enter(state::Arming{});
            }
        } else if (in_mode(Mode::Toggle)) {
            finish();
        }
    }

    void operator()(const input::Release&) {
        if (is<state::Arming>()) {
            if (elapsed() >= d_.hold_ms) {
                finish();
                return;
            }
            // A tap: the recording goes on until the next press (or a pause).
            if (d_.auto_stop) emit(action::SetAutoStop{true});
            enter(state::Recording{Mode::Toggle});
        } else if (in_mode(Mode::Hold)) {
            finish();
        }
    }

    void operator()(const input::Tick&) {
        if (is<state::Arming>() && elapsed() >= d_.hold_ms) enter(state::Recording{Mode::Hold});
    }

    void operator()(const input::Signal& signal) {
        if (!is<state::Arming>() && !is<state::Recording>()) return;
        std::visit([this](const auto& kind) { on_signal(kind); }, signal.kind);
    }

    void operator()(input::Transcript& transcript) {
        if (!is<state::Finalizing>()) return;
        if (transcript.text && !is_blank(*transcript.text)) {
            d_.last = *transcript.text;
            emit(action::Paste{std::move(*transcript.text)});
            enter(state::Pasting{});
        } else if (d_.lost) {
            d_.lost = false;
            fail(ErrorKind::MicrophoneLost);
        } else {
            enter(state::Idle{});
        }
    }

    void operator()(const input::TranscriptionFailed&) {
        if (!is<state::Finalizing>()) return;
        d_.lost = false;
        fail(ErrorKind::TranscriptionFailed);
    }

    void operator()(const input::Pasted&) {
        if (!is<state::Pasting>()) return;
        if (d_.lost) {
            // The text that was spoken before the loss is out; now report the loss.
            d_.lost = false;
            fail(ErrorKind::MicrophoneLost, true);
        } else {
            enter(state::Idle{});
        }
    }

    void operator()(const input::PasteFailed& failed) {
        if (!is<state::Pasting>()) return;
        d_.lost = false;
        fail(error_kind(failed.failure));
    }

    void operator()(const input::Cancel&) {
        // A take already being transcribed runs to its end.
        if (!is<state::Arming>() && !is<state::Recording>()) return;
        emit(action::Discard{});
        enter(state::Idle{});
    }

    void operator()(const input::Dismiss&) {
        if (is<state::Error>()) enter(state::Idle{});
    }

    void operator()(const input::PasteLast&) { paste_again(d_.last); }

    void operator()(input::PasteText& paste) { paste_again(std::move(paste.text)); }

    void operator()(const input::ModelReady&) { d_.model_ready = true; }
    void operator()(const input::ModelGone&) { d_.model_ready = false; }
    void operator()(const input::OnboardingDone&) { d_.onboarding_done = true; }

private:
    void on_signal(const signal::SpeechStarted&) { d_.heard = true; }
    void on_signal(const signal::Ended&) { finish(); }

    void on_signal(const signal::NoSpeech&) {
        emit(action::Discard{});
        enter(state::Idle{});
    }

    void on_signal(const signal::DeadInput&) {
        emit(action::Discard{});
        fail(ErrorKind::MicrophoneOff);
    }

    void on_signal(const signal::InputLost&) {
        if (d_.heard) {
            // Keep what was said; the loss is reported once it is handled.
            d_.lost = true;
            finish();
        } else {
            emit(action::Discard{});
            fail(ErrorKind::MicrophoneLost);
        }
    }

    void paste_again(std::optional<std::string> text) {
        if (!idle_or_error() || !text) return;
        emit(action::Paste{std::move(*text)});
        enter(state::Pasting{});
    }

    void finish() {
        emit(action::Finish{});
        enter(state::Finalizing{});
    }

    void fail(ErrorKind kind, bool pasted = false) {
        emit(action::Notify{kind});
        enter(state::Error{kind, pasted});
    }

    // Every change of state ends the list with exactly one Publish of the new state.
    void enter(State next) {
        d_.state = next;
        emit(action::Publish{std::move(next)});
    }

    // Built in place: moving a whole variant of empty cases trips GCC 12's
    // maybe-uninitialized false positive.
    template <typename A>
    void emit(A action) {
        actions_.emplace_back(std::in_place_type<A>, std::move(action));
    }

    template <typename S>
    bool is() const {
        return std::holds_alternative<S>(d_.state);
    }

    bool idle_or_error() const { return is<state::Idle>() || is<state::Error>(); }

    bool in_mode(Mode mode) const {
        const auto* recording = std::get_if<state::Recording>(&d_.state);
        return recording != nullptr && recording->mode == mode;
    }

    // A clock that seems to run backwards counts as no time at all.
    std::uint64_t elapsed() const { return now_ >= d_.pressed_at ? now_ - d_.pressed_at : 0; }

    Dictation& d_;
    std::uint64_t now_;
    std::vector<Action> actions_;
};

}  // namespace

std::vector<Action> Dictation::handle(std::uint64_t now, Input input) {
    Step step(*this, now);
    std::visit(step, input);
    return step.take();
}

ErrorKind error_kind(PasteFailure failure) {
    switch (failure) {
        case PasteFailure::NoAccess: return ErrorKind::NoAccessibility;
        case PasteFailure::Unsupported: return ErrorKind::PasteUnsupported;
        case PasteFailure::Failed: return ErrorKind::PasteFailed;
    }
    return ErrorKind::PasteFailed;
}

}  // namespace voxlane_core::dictation
