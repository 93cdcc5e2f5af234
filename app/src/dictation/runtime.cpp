/*
 * Carries out what the driver asks: it owns the running transcriber with its listener, the current
 * recording and the bookkeeping of the take being decoded. A take passes from start_recording()
 * through finish(), which hands its audio to the transcriber, to paste(), which joins the text
 * with the details the listener left in the shared state. The transcriber is replaced only while
 * no dictation is busy, so publish() catches up on a model change once the state is idle or an
 * error. Generation and job number together identify a take across these steps.
 */
#include "dictation/runtime.hpp"

#include "logging/log.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>

namespace voxlane::dictation {

using ipc::status::ModelState;

namespace {

std::shared_ptr<spdlog::logger> logger() { return logging::module_logger("voxlane::runtime"); }

// Idle and Error are the resting states. Every other state keeps the transcriber and the take's
// details in place.
bool busy(const voxlane_core::dictation::State& state) {
    return !std::holds_alternative<voxlane_core::dictation::state::Idle>(state) &&
           !std::holds_alternative<voxlane_core::dictation::state::Error>(state);
}

// Caps instead of wrapping: 4294967296 becomes 4294967295, not 0.
std::uint32_t saturate(std::uint64_t value) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    return value > max ? max : static_cast<std::uint32_t>(value);
}

// Two missing prompts are equal, one missing prompt differs from any present one, and two present
// ones are compared by content.
bool same_prompt(const voxlane_stt::job::Prompt& a, const voxlane_stt::job::Prompt& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// Decides whether apply() passes new options on. An option left out of this comparison would not
// reach a running transcriber when it alone changes.
bool same_options(const voxlane_stt::thread::ThreadOptions& a, const voxlane_stt::thread::ThreadOptions& b) {
    const auto& x = a.job;
    const auto& y = b.job;
    return a.idle_unload == b.idle_unload && same_prompt(x.prompt, y.prompt) && x.vad_threshold == y.vad_threshold &&
           x.min_speech_ms == y.min_speech_ms && x.min_silence_ms == y.min_silence_ms &&
           x.speech_pad_ms == y.speech_pad_ms && x.no_speech_threshold == y.no_speech_threshold &&
           x.language == y.language && x.partial == y.partial;
}

// What a paste hands to the history when it succeeds.
struct HistoryPart {
    std::shared_ptr<ports::HistorySink> sink;
    std::string model;
    // None unless the configuration keeps audio with the history.
    std::optional<std::vector<float>> audio;
};

}  // namespace

// A paste without a time counts as 0 ms. The factor uses the capped values: 600 ms of decoding for
// 4000 ms of audio gives 0.15, and no audio gives 0.
ipc::status::Latency latency_of(const shared::Pending& pending, std::optional<std::uint64_t> paste_ms) {
    ipc::status::Latency latency;
    latency.audio_ms = saturate(pending.audio_ms);
    latency.speech_ms = saturate(pending.speech_ms);
    latency.decode_ms = saturate(pending.decode_ms);
    latency.paste_ms = paste_ms ? saturate(*paste_ms) : 0;
    latency.rtf = latency.audio_ms == 0
                      ? 0.0f
                      : static_cast<float>(latency.decode_ms) / static_cast<float>(latency.audio_ms);
    return latency;
}

Stt::Stt(model_file::ModelFiles files, std::uint64_t generation, voxlane_stt::thread::SttHandle handle,
         listener::Handle listener)
    : files(std::move(files)), generation(generation), handle(std::move(handle)), listener(std::move(listener)) {}

Stt::~Stt() { stop(); }

// Shutdown has to come first: the listener ends when the event channel closes, so joining it
// earlier could wait forever. The destructor calls this again after an explicit stop; the listener
// is then joined already and the answer is true.
bool Stt::stop() {
    handle.shutdown();
    if (!listener.joinable()) return true;
    return listener.join_ok();
}

// Starts nothing. The first transcriber comes with model() or apply(), which work out the wanted
// files.
Runtime::Runtime(Deps deps, const voxlane_core::config::Config& config, dictation::worker::Feed feed)
    : feed_(feed.weak()),
      models_dir_(std::move(deps.models_dir)),
      config_(config),
      poll_(deps.poll),
      dead_after_(deps.dead_after),
      options_(voxlane_stt::thread::ThreadOptions::from_config(config)),
      input_(std::move(deps.input)),
      paster_(std::move(deps.paste)),
      engine_(std::move(deps.engine)),
      history_(std::move(deps.history)),
      shared_(std::make_shared<shared::Shared>(std::move(deps.shell))) {}

void Runtime::model(bool has_model) {
    logger()->info("model: {}", has_model ? "on disk" : "missing");
    // The files come from the configuration; has_model only shapes the log line.
    wanted_ = model_file::ModelFiles::of(config_.dictation, models_dir_);
    sync_model();
}

void Runtime::apply(const voxlane_core::config::Config& config) {
    config_ = config;
    auto options = voxlane_stt::thread::ThreadOptions::from_config(config);
    if (!same_options(options, options_)) {
        options_ = options;
        // Changed options go to the running transcriber in place. Only changed model files lead to
        // a new one, through sync_model() below.
        if (stt_) stt_->handle.configure(std::move(options));
    }
    wanted_ = model_file::ModelFiles::of(config.dictation, models_dir_);
    sync_model();
}

// Brings the running transcriber in line with the wanted files. It does nothing if they match,
// puts the change off while a dictation is busy, and otherwise stops the old one and starts anew.
// With none running it tries again on each call, unless a missing model was already reported.
void Runtime::sync_model() {
    if (stt_) {
        if (wanted_ && *wanted_ == stt_->files) return;
        const bool keep = shared_->with([](shared::Inner& inner) { return busy(inner.dictation); });
        // The change is not lost: publish() calls here again once the dictation rests.
        if (keep) return;
        auto running = std::move(stt_);
        // Moving out of an optional leaves it engaged, so the reset is what makes stt_ read as
        // empty.
        stt_.reset();
        // Before the stop, whose join would otherwise have to wait for a loader that is still
        // fetching.
        engine_->stop_loading();
        if (!running->stop()) logger()->warn("model: the transcriber's listener panicked");
    } else if (!wanted_ && missing_reported_) {
        return;
    }
    start_transcriber();
}

void Runtime::start_transcriber() {
    if (!wanted_) {
        // Remembered so that sync_model(), which runs after every dictation, does not report the
        // same missing model each time.
        missing_reported_ = true;
        shared_->set_model(ModelState::Missing);
        return;
    }
    missing_reported_ = false;
    const auto files = *wanted_;
    logger()->info("model: loading {}", model_file::lossy_text(files.model.filename()));

    // Raised before anything is spawned, so an older listener is outdated from here on: if it
    // holds 3 and this start gets 4, is_current() is false for it.
    const auto generation = shared_->with([](shared::Inner& inner) { return ++inner.generation; });
    shared_->set_model(ModelState::Loading);

    auto spawned = voxlane_stt::thread::SttThread::spawn(engine_->loader(files), options_);
    if (!spawned) {
        logger()->warn("model: cannot start the transcriber: {}", spawned.error());
        shared_->set_model(ModelState::Missing);
        return;
    }
    // From here the listener owns the events. The path goes along only for the user's own file,
    // which the shell is told about when it loads or fails.
    auto listening = listener::spawn(listener::Listen{std::move(spawned->events), feed_, shared_, generation,
                                                      files.own ? std::optional(files.model) : std::nullopt,
                                                      model_file::name(config_.dictation)});
    if (!listening) {
        // Without a listener nobody would read the results, so the transcriber just started is
        // shut down again.
        spawned->handle.shutdown();
        const auto error = voxlane_stt::error::SttError::io(listening.error());
        logger()->warn("model: cannot start the transcriber: {}", error);
        shared_->set_model(ModelState::Missing);
        return;
    }
    // Set only when both threads run, so a filled stt_ means a transcriber with a listener.
    stt_.emplace(files, generation, std::move(spawned->handle), std::move(*listening));
}

// Replaces a transcriber that ended on its own. sync_model() would not notice, as it returns early
// when the files match.
void Runtime::revive_transcriber() {
    if (!stt_ || !stt_->handle.ended()) return;
    logger()->warn("model: the transcriber has ended; starting a new one");
    auto ended = std::move(stt_);
    stt_.reset();
    if (!ended->stop()) logger()->warn("model: the transcriber's listener panicked");
    start_transcriber();
}

bool Runtime::start_recording() {
    // Done before recording, so a new transcriber can load its model while the user speaks.
    revive_transcriber();
    // Ends a take that is still running and waits for its thread, so two takes never record at
    // once.
    discard();
    auto [sender, receiver] = threads::channel::unbounded<recording::Cmd>();
    recording::Start start{input_, config_.audio.input_device, config_, feed_, shared_->shell(), poll_, dead_after_};
    auto started = recording::Recording::start(std::move(start), std::move(sender), std::move(receiver));
    if (!started) {
        logger()->warn("recording: cannot start its thread: {}", started.error());
        return false;
    }
    recording_.emplace(std::move(*started));
    return true;
}

void Runtime::set_auto_stop(bool on) {
    if (recording_) recording_->send(recording::cmd::AutoStop{on});
}

// Returns an input when the outcome is known at once, and none when the transcriber now works on
// the take and the listener will report.
std::optional<voxlane_core::dictation::Input> Runtime::finish() {
    // Clears what an earlier take left behind, so its details cannot be matched with this one.
    drop_take();
    recording::Audio audio;
    if (recording_) {
        auto take = std::move(recording_);
        recording_.reset();
        // Blocks until the recording thread has ended and handed over its samples.
        audio = take->stop(recording::cmd::Finish{});
    }
    if (!audio) return voxlane_core::dictation::input::Transcript{std::nullopt};
    // Copied here because finalize() below is given the samples themselves.
    if (config_.history.enabled && config_.history.keep_audio) kept_audio_ = *audio;
    // The transcriber may have ended while the user was speaking. If none can be started, or no
    // model is there, stt_ stays empty.
    revive_transcriber();
    if (!stt_) {
        logger()->warn("dictation: no transcriber runs");
        kept_audio_.reset();
        return voxlane_core::dictation::input::TranscriptionFailed{};
    }
    // Generation and job number are kept for paste(), which compares them with what the listener
    // stored. The job number alone would not tell two transcribers apart.
    take_ = Take{stt_->generation, stt_->handle.finalize(std::move(*audio))};
    return std::nullopt;
}

// Without a running take this does nothing; otherwise it waits for the recording thread and drops
// the audio.
void Runtime::discard() {
    if (!recording_) return;
    auto take = std::move(recording_);
    recording_.reset();
    (void)take->stop(recording::cmd::Discard{});
}

// The three belong to one take and are cleared together, so audio of one take never joins the text
// of another.
void Runtime::drop_take() {
    take_.reset();
    kept_audio_.reset();
    shared_->with([](shared::Inner& inner) { inner.pending.reset(); });
}

void Runtime::publish(const voxlane_core::dictation::State& state) {
    logger()->info("dictation: {}", state);
    const bool is_busy = busy(state);
    history_->dictation(is_busy);
    // Has to precede sync_model() below, which reads the shared state to see whether a dictation
    // is busy.
    shared_->set_dictation(state);
    if (!is_busy) {
        // A take that ends here ended without a paste: its details go with it.
        drop_take();
        // Catches up on a model change that came in during the dictation.
        sync_model();
    }
}

void Runtime::open_window(voxlane_core::dictation::Window window) {
    logger()->info("dictation: the hotkey opens the window ({})", window);
    shared_->shell()->open_window(window);
}

void Runtime::paste(std::string text) {
    // Taken out under the lock, so the same details cannot be reported by a second paste.
    auto pending = shared_->with([](shared::Inner& inner) {
        auto taken = std::move(inner.pending);
        inner.pending.reset();
        return taken;
    });
    auto audio = std::move(kept_audio_);
    kept_audio_.reset();
    const auto take = take_;
    take_.reset();
    // Only the details of the take being pasted count; a text pasted again,
    // or details left by a decode nobody waited for, report nothing.
    if (pending && !(take && pending->generation == take->generation && pending->job == take->job)) pending.reset();

    std::optional<HistoryPart> part;
    // A text without matching details, such as one pasted again, makes no new history entry.
    if (pending && config_.history.enabled) part = HistoryPart{history_, pending->model, std::move(audio)};

    voxlane_paste::PasteOptions options;
    options.settle = std::chrono::milliseconds(50);
    options.restore_delay = std::chrono::milliseconds(config_.dictation.restore_delay_ms);
    options.restore = config_.dictation.restore_clipboard;

    // Runs later, so it holds its own copies and shared owners and never refers to the Runtime.
    // The text is copied here because the original moves into the paster at the end.
    auto done = [feed = feed_, shared = shared_, text, pending = std::move(pending), part = std::move(part)](
                    ports::PasteResult result, std::optional<std::string> app) mutable {
        if (pending) {
            // A failed paste passes no time, which latency_of() turns into 0.
            const auto latency = latency_of(*pending, result ? std::optional(*result) : std::nullopt);
            // A failed paste took no time worth a number: it says it failed.
            const std::string paste = result ? fmt::format("{} ms", latency.paste_ms)
                                             : fmt::format("failed ({})", voxlane_core::dictation::log_text(result.error()));
            logger()->info("latency: audio {} ms \u00b7 speech {} ms \u00b7 decode {} ms \u00b7 paste {} \u00b7 RTF {:.3f}",
                           latency.audio_ms, latency.speech_ms, latency.decode_ms, paste, latency.rtf);
            // Where nothing can type (a Wayland desktop without a way to), the
            // text waits on the clipboard: the take is kept all the same.
            const bool kept = result || result.error() == voxlane_core::dictation::PasteFailure::Unsupported;
            if (kept && part) {
                voxlane_history::item::NewItem item;
                item.text = text;
                item.language = pending->language;
                item.model = std::move(part->model);
                item.target_app = std::move(app);
                item.audio = std::move(part->audio);
                item.audio_ms = pending->audio_ms;
                item.speech_ms = pending->speech_ms;
                item.decode_ms = pending->decode_ms;
                // Zero where the paste failed but the take is kept.
                item.paste_ms = result.value_or(0);
                item.rtf = latency.rtf;
                part->sink->store(std::move(item));
            }
            // Frees audio that was not stored before the shell is told.
            part.reset();
            // Reported even when the paste failed, so the shell has the text in that case too.
            shared->shell()->last(ipc::status::LastDictation{text, latency});
        }
        // Fed in every case, with or without details, since the state machine is waiting for the
        // result. It comes last, after the history and the shell have been served.
        if (result) {
            feed.input(voxlane_core::dictation::input::Pasted{});
        } else {
            feed.input(voxlane_core::dictation::input::PasteFailed{result.error()});
        }
    };
    paster_->paste(std::move(text), options, std::move(done));
}

}  // namespace voxlane::dictation
