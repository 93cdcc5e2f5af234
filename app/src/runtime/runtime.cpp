#include "runtime/runtime.hpp"

#include "runtime/log.hpp"

#include <limits>

namespace voxlane::runtime {

namespace dictation = voxlane_core::dictation;
using ipc::status::ModelState;

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::module_logger("voxlane::runtime"); }

bool busy(const dictation::State& state) {
    return !std::holds_alternative<dictation::state::Idle>(state) &&
           !std::holds_alternative<dictation::state::Error>(state);
}

std::uint32_t saturate(std::uint64_t value) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    return value > max ? max : static_cast<std::uint32_t>(value);
}

// What a paste hands to the history when it succeeds.
struct HistoryPart {
    std::shared_ptr<ports::HistorySink> sink;
    std::string model;
    std::optional<std::vector<float>> audio;
};

}  // namespace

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

Stt::Stt(model_file::ModelFiles files, voxlane_stt::thread::SttHandle handle, listener::Handle listener)
    : files(std::move(files)), handle(std::move(handle)), listener(std::move(listener)) {}

Stt::~Stt() { stop(); }

bool Stt::stop() {
    handle.shutdown();
    if (!listener.joinable()) return true;
    return listener.join_ok();
}

Runtime::Runtime(Deps deps, const voxlane_core::config::Config& config, hotkey::worker::Feed feed)
    : feed(feed.weak()),
      models_dir(std::move(deps.models_dir)),
      config(config),
      poll(deps.poll),
      dead_after(deps.dead_after),
      options(voxlane_stt::thread::ThreadOptions::from_config(config)),
      input(std::move(deps.input)),
      paster(std::move(deps.paste)),
      engine(std::move(deps.engine)),
      history(std::move(deps.history)),
      shared(std::make_shared<shared::Shared>(std::move(deps.shell))) {}

void Runtime::model(bool has_model) {
    logger()->info("model: {}", has_model ? "on disk" : "missing");
    wanted = model_file::ModelFiles::of(config.dictation, models_dir);
    sync_model();
}

void Runtime::sync_model() {
    if (stt) {
        if (wanted && wanted->own == stt->files.own && wanted->model == stt->files.model &&
            wanted->dir == stt->files.dir) {
            return;
        }
        const bool keep = shared->with([](shared::Inner& inner) { return busy(inner.dictation); });
        if (keep) return;
        auto running = std::move(stt);
        stt.reset();
        engine->stop_loading();
        if (!running->stop()) logger()->warn("model: the transcriber's listener panicked");
    } else if (!wanted && missing_reported) {
        return;
    }

    if (!wanted) {
        missing_reported = true;
        shared->set_model(ModelState::Missing);
        return;
    }
    missing_reported = false;
    const auto files = *wanted;
    logger()->info("model: loading {}", model_file::lossy_text(files.model.filename()));

    const auto generation = shared->with([](shared::Inner& inner) { return ++inner.generation; });
    shared->set_model(ModelState::Loading);

    auto spawned = voxlane_stt::thread::SttThread::spawn(engine->loader(files), options);
    if (!spawned) {
        logger()->warn("model: cannot start the transcriber: {}", spawned.error());
        shared->set_model(ModelState::Missing);
        return;
    }
    auto listening = listener::spawn(listener::Listen{std::move(spawned->events), feed, shared, generation,
                                                      files.own ? std::optional(files.model) : std::nullopt});
    if (!listening) {
        spawned->handle.shutdown();
        const auto error = voxlane_stt::error::SttError::io(listening.error());
        logger()->warn("model: cannot start the transcriber: {}", error);
        shared->set_model(ModelState::Missing);
        return;
    }
    stt.emplace(files, std::move(spawned->handle), std::move(*listening));
}

void Runtime::paste(std::string text) {
    auto pending = shared->with([](shared::Inner& inner) {
        auto taken = std::move(inner.pending);
        inner.pending.reset();
        return taken;
    });
    auto audio = std::move(kept_audio);
    kept_audio.reset();

    std::optional<HistoryPart> part;
    if (pending && config.history.enabled) {
        part = HistoryPart{history, model_file::name(config.dictation), std::move(audio)};
    }

    voxlane_paste::PasteOptions options;
    options.settle = std::chrono::milliseconds(50);
    options.restore_delay = std::chrono::milliseconds(config.dictation.restore_delay_ms);
    options.restore = config.dictation.restore_clipboard;

    auto done = [feed = feed, shared = shared, text, pending = std::move(pending), part = std::move(part)](
                    ports::PasteResult result, std::optional<std::string> app) mutable {
        if (pending) {
            const auto latency = latency_of(*pending, result ? std::optional(*result) : std::nullopt);
            logger()->info("latency: audio {} ms \u00b7 speech {} ms \u00b7 decode {} ms \u00b7 paste {} ms \u00b7 RTF {:.3f}",
                           latency.audio_ms, latency.speech_ms, latency.decode_ms, latency.paste_ms, latency.rtf);
            if (result && part) {
                voxlane_history::item::NewItem item;
                item.text = text;
                item.language = pending->language;
                item.model = std::move(part->model);
                item.target_app = std::move(app);
                item.audio = std::move(part->audio);
                item.audio_ms = pending->audio_ms;
                item.speech_ms = pending->speech_ms;
                item.decode_ms = pending->decode_ms;
                item.paste_ms = *result;
                item.rtf = latency.rtf;
                part->sink->store(std::move(item));
            }
            part.reset();
            shared->shell()->last(ipc::status::LastDictation{text, latency});
        }
        if (result) {
            feed.input(dictation::input::Pasted{});
        } else {
            feed.input(dictation::input::PasteFailed{result.error()});
        }
    };
    paster->paste(std::move(text), options, std::move(done));
}

}  // namespace voxlane::runtime
