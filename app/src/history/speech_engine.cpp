/*
 * Lets the history transcribe stored samples with the Whisper transcriber. start() translates the
 * options, spawns a speech-to-text thread and hands it the samples; the SttJob it returns turns
 * that thread's events into the history's own types, one for each call of next(). The job owns the
 * thread's handle and its event channel.
 */
#include "history/speech_engine.hpp"

#include <voxlane_stt/thread.hpp>
#include <voxlane_stt/whisper.hpp>

namespace voxlane::history {

namespace {

namespace speech = voxlane_history::speech;

// Only a missing model and a vanished thread keep a kind of their own; everything else becomes
// Other, with the cause left in the text.
speech::SpeechError speech_error(const voxlane_stt::error::SttError& error) {
    using voxlane_stt::error::ModelNotFound;
    using voxlane_stt::error::ThreadGone;
    auto kind = speech::SpeechError::Kind::Other;
    if (std::holds_alternative<ModelNotFound>(error.kind())) kind = speech::SpeechError::Kind::ModelNotFound;
    if (std::holds_alternative<ThreadGone>(error.kind())) kind = speech::SpeechError::Kind::ThreadGone;
    return speech::SpeechError{kind, voxlane_stt::error::to_string(error)};
}

class SttJob final : public speech::SpeechJob {
public:
    explicit SttJob(voxlane_stt::thread::Spawned spawned) : spawned_(std::move(spawned)) {}

    // Writes `event` only when it returns Wait::Event. An empty receive means either that the time
    // is up or that the channel has closed, and closed() tells the two apart.
    Wait next(std::chrono::milliseconds timeout, speech::Event& event) override {
        auto got = spawned_.events.recv_for(timeout);
        if (!got) return spawned_.events.closed() ? Wait::Closed : Wait::Timeout;
        namespace ev = voxlane_stt::thread::event;
        if (const auto* decoded = std::get_if<ev::Decoded>(&*got)) {
            namespace tr = voxlane_stt::transcript;
            speech::Decoded out;
            if (const auto* text = std::get_if<tr::Text>(&decoded->final.result)) {
                out = speech::Decoded{speech::Decoded::Outcome::Text, text->text, text->language, text->decode_ms};
            } else if (std::holds_alternative<tr::Rejected>(decoded->final.result)) {
                out.outcome = speech::Decoded::Outcome::Rejected;
            } else {
                out.outcome = speech::Decoded::Outcome::Aborted;
            }
            event = out;
        } else if (const auto* failed = std::get_if<ev::Failed>(&*got)) {
            event = speech::Failed{speech_error(failed->error)};
        } else {
            // Events other than a decoded result or a failure only show that the job is moving, so
            // their content is dropped.
            event = speech::Progress{};
        }
        return Wait::Event;
    }

    void cancel() override { spawned_.handle.cancel(); }

private:
    voxlane_stt::thread::Spawned spawned_;
};

}  // namespace

tl::expected<std::shared_ptr<speech::SpeechJob>, speech::SpeechError> SttSpeechEngine::start(
    const std::filesystem::path& model_path, const std::optional<std::filesystem::path>& vad,
    const speech::SpeechOptions& options, std::vector<float> samples) {
    voxlane_stt::thread::ThreadOptions thread_options;
    if (options.idle_unload) {
        // Cuts off fractions of a second: 1500 ms become 1 s, and anything below 1 s becomes 0.
        thread_options.idle_unload = std::chrono::duration_cast<std::chrono::seconds>(*options.idle_unload);
    }
    auto& job = thread_options.job;
    if (options.prompt) job.prompt = std::make_shared<const std::string>(*options.prompt);
    job.vad_threshold = options.vad_threshold;
    job.min_speech_ms = options.min_speech_ms;
    job.min_silence_ms = options.min_silence_ms;
    job.speech_pad_ms = options.speech_pad_ms;
    job.no_speech_threshold = options.no_speech_threshold;
    job.language = options.language;
    job.partial = false;
    // Owns copies of both paths, so it does not depend on the arguments of start() still being
    // there when it is called.
    auto loader = [model_path, vad]()
        -> tl::expected<std::unique_ptr<voxlane_stt::transcriber::Transcriber>, voxlane_stt::error::SttError> {
        auto loaded = voxlane_stt::whisper::WhisperTranscriber::load({model_path, vad, false});
        if (!loaded) return tl::unexpected(loaded.error());
        return std::unique_ptr<voxlane_stt::transcriber::Transcriber>(std::move(*loaded));
    };
    auto spawned = voxlane_stt::thread::SttThread::spawn(std::move(loader), thread_options);
    if (!spawned) return tl::unexpected(speech_error(spawned.error()));
    // The samples are handed over once, here; the job offers only next() and cancel() from then
    // on.
    spawned->handle.finalize(std::move(samples));
    return std::make_shared<SttJob>(std::move(*spawned));
}

}  // namespace voxlane::history
