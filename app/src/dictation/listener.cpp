/*
 * Reads one transcriber's events on a thread of its own until their channel closes, and turns them
 * into inputs for the dictation and model states for the shell. Details of a decode go into the
 * shared state before its text is fed, because Runtime::paste() picks them up from there. The
 * generation and job number stored with them let the runtime tell its current take from an older
 * one.
 */
#include "dictation/listener.hpp"

#include "logging/log.hpp"

#include <utility>

namespace voxlane::dictation::listener {

namespace event = voxlane_stt::thread::event;
namespace transcript = voxlane_stt::transcript;
using ipc::status::ModelState;

namespace {

std::shared_ptr<spdlog::logger> logger() { return logging::module_logger("voxlane::runtime::listener"); }

// Decode time per audio time: 500 ms for 2000 ms of audio gives 0.25. Audio of length zero gives 0
// instead of a division by zero.
float ratio(std::uint64_t decode_ms, std::uint64_t audio_ms) {
    if (audio_ms == 0) return 0.0f;
    return static_cast<float>(decode_ms) / static_cast<float>(audio_ms);
}

// Each of the three outcomes feeds exactly one Transcript, so a waiting take gets its answer even
// when there is no text.
void on_decoded(Listen& listen, transcript::Decoded decoded, std::uint64_t job) {
    const auto& feed = listen.feed;
    if (auto* text = std::get_if<transcript::Text>(&decoded)) {
        logger()->info("dictation: decoded ({} ms audio, {} ms speech, {} ms decode, RTF {:.3f}, {})",
                       text->audio_ms, text->speech_ms, text->decode_ms, ratio(text->decode_ms, text->audio_ms),
                       text->language);
        // Must come before the feed below: the paste that follows from the transcript takes these
        // details, and would report nothing if they were not there yet.
        listen.shared->with([&](shared::Inner& inner) {
            inner.pending = shared::Pending{text->language, text->audio_ms,      text->speech_ms, text->decode_ms,
                                            listen.generation, job, listen.model};
        });
        feed.input(voxlane_core::dictation::input::Transcript{std::move(text->text)});
    } else if (const auto* rejected = std::get_if<transcript::Rejected>(&decoded)) {
        logger()->info("dictation: nothing to paste, the guard dropped it ({})", reason_label(rejected->reason));
        feed.input(voxlane_core::dictation::input::Transcript{std::nullopt});
    } else {
        logger()->info("dictation: the decode was aborted");
        feed.input(voxlane_core::dictation::input::Transcript{std::nullopt});
    }
}

// Sets the model state only for errors that concern the engine or the model file; other errors are
// just logged and leave it as it was. Telling the dictation is left to run(), which knows whether
// the failure belongs to a take.
void on_failed(Listen& listen, const voxlane_stt::error::SttError& error) {
    logger()->warn("model: {}", error);
    if (const auto* damaged = std::get_if<voxlane_stt::error::EngineDamaged>(&error.kind())) {
        // The model is not at fault: no download would mend this.
        listen.shared->shell()->engine_damaged(damaged->folder);
        listen.shared->set_model_of(listen.generation, ModelState::Ready);
    } else if (error.is<voxlane_stt::error::ModelNotFound>() || error.is<voxlane_stt::error::Load>()) {
        if (listen.own) listen.shared->shell()->own_failed(*listen.own);
        listen.shared->set_model_of(listen.generation, ModelState::Missing);
    }
}

// False once the runtime has started a newer transcriber, since each start raises the shared
// generation under the same lock.
bool is_current(const Listen& listen) {
    return listen.shared->with([&](shared::Inner& inner) { return inner.generation == listen.generation; });
}

}  // namespace

std::string_view reason_label(const transcript::RejectReason& reason) {
    // The labels follow the order of the alternatives in RejectReason. Reordering that variant
    // would shift them without a compile error.
    switch (reason.index()) {
        case 0: return "no speech in the VAD pass";
        case 1: return "no-speech probability";
        case 2: return "filler or credit phrase";
        default: break;
    }
    return "empty";
}

void run(Listen listen) {
    // The first event tells how the load at start went. Its failure is no
    // job's: a take already queued loads the model again and reports on its
    // own. Only when the transcriber then ends with nothing more to say (a
    // fault took the queue with it) does its take fail, if it is still ours.
    bool first = true;
    // Cleared by each further event, so it is still set after the loop only if the failed start
    // was the very last thing heard. Failed, then closed: set. Failed, then Decoded, then closed:
    // not set.
    bool start_failed = false;
    while (auto next = listen.events.recv()) {
        const bool is_first = std::exchange(first, false);
        start_failed = false;
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, event::Loaded>) {
                    logger()->info("model: loaded on {} in {} ms", transcript::to_string(e.backend), e.ms);
                    if (listen.own) {
                        logger()->info("model: the own file loaded, it counts as verified (D10)");
                        listen.shared->shell()->own_loaded(*listen.own);
                    }
                    listen.shared->set_model_of(listen.generation, ModelState::Ready);
                } else if constexpr (std::is_same_v<E, event::Unloaded>) {
                    logger()->info("model: unloaded after the idle time; the next dictation loads it");
                } else if constexpr (std::is_same_v<E, event::Partial>) {
                    // Partial text is not shown anywhere.
                } else if constexpr (std::is_same_v<E, event::Decoded>) {
                    on_decoded(listen, std::move(e.final.result), e.final.id);
                } else {
                    // Takes every event type not named above and needs its error member, so a new
                    // event type wants its own branch before this one.
                    on_failed(listen, e.error);
                    if (is_first) {
                        start_failed = true;
                    } else {
                        // Any failure after the first event counts as a take's failure, whatever
                        // its kind.
                        listen.feed.input(voxlane_core::dictation::input::TranscriptionFailed{});
                    }
                }
            },
            *next);
    }
    // The generation check keeps an old transcriber's end from failing a take that a newer one is
    // working on.
    if (start_failed && is_current(listen)) listen.feed.input(voxlane_core::dictation::input::TranscriptionFailed{});
}

// The thread owns the whole Listen, including its share of the shared state. Stt::stop() joins it
// after shutting the transcriber down.
tl::expected<Handle, std::string> spawn(Listen listen) {
    return threads::spawn::start(std::string(kThreadName),
                        [listen = std::move(listen)]() mutable { run(std::move(listen)); });
}

}  // namespace voxlane::dictation::listener
