// The engine over whisper.cpp's C interface.

#include "voxlane_stt/engine.hpp"
#include "voxlane_stt/model_check.hpp"
#include "voxlane_stt/text.hpp"

#include "logger.hpp"

#include <ggml-backend.h>
#include <ggml.h>
#include <whisper.h>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace voxlane_stt::engine {

namespace {

std::shared_ptr<spdlog::logger> engine_logger() {
    static const auto logger = module_logger("voxlane_stt::whisper");
    return logger;
}

// whisper.cpp and ggml write chatty progress lines; they go to our log at
// debug level, warnings and errors at their own level.
void route_log(ggml_log_level level, const char* text, void*) {
    if (text == nullptr) return;
    std::string_view line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return;
    spdlog::level::level_enum to = spdlog::level::debug;
    switch (level) {
        case GGML_LOG_LEVEL_ERROR: to = spdlog::level::err; break;
        case GGML_LOG_LEVEL_WARN: to = spdlog::level::warn; break;
        case GGML_LOG_LEVEL_DEBUG: to = spdlog::level::trace; break;
        default: break;
    }
    engine_logger()->log(to, "{}", line);
}

void route_log_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(route_log, nullptr);
        ggml_log_set(route_log, nullptr);
    });
}

// Distribution builds of ggml (GGML_BACKEND_DL) keep their compute backends
// in loadable modules that nothing registers until asked; whisper.cpp does
// not ask, and its first load would then stop on a missing device. Modules
// load only from the folders the engine's install names: beside libggml (an
// install that carries its libraries, the package's among them), ggml's
// configured module folder (a distribution's), and the install's bin folder
// (ggml's own install without one). ggml's default search would also try the
// program's folder and the working folder, and run any module found there.
struct Backends {
    std::filesystem::path engine_folder;  // libggml's
    std::vector<std::filesystem::path> searched;
    bool loaded = false;
};

std::vector<std::filesystem::path> module_folders(const std::filesystem::path& engine_folder) {
    std::vector<std::filesystem::path> folders;
    if (!engine_folder.empty()) folders.push_back(engine_folder);
#ifdef VOXLANE_GGML_BACKEND_DIR
    folders.emplace_back(VOXLANE_GGML_BACKEND_DIR);
#endif
    if (!engine_folder.empty()) folders.push_back(engine_folder.parent_path() / "bin");
    return folders;
}

Backends register_backends() {
    Backends backends;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &info) != 0 && info.dli_fname != nullptr) {
        // A run path such as $ORIGIN/../lib names it through the program's folder.
        backends.engine_folder = std::filesystem::path(info.dli_fname).lexically_normal().parent_path();
    }
    if (ggml_backend_dev_count() == 0) {
        for (const auto& folder : module_folders(backends.engine_folder)) {
            // Only absolute folders: a relative one would be the working folder's.
            std::error_code ec;
            if (folder.is_relative() || !std::filesystem::is_directory(folder, ec)) continue;
            backends.searched.push_back(folder);
            ggml_backend_load_all_from_path(folder.c_str());
            if (ggml_backend_dev_count() > 0) break;
        }
    }
    backends.loaded = ggml_backend_dev_count() > 0;
    if (backends.loaded) {
        engine_logger()->debug("model: ggml backends: {}", ggml_backend_dev_count());
    } else {
        engine_logger()->error("model: ggml has no compute backend, and none could be loaded");
    }
    return backends;
}

const Backends& backends_once() {
    static const Backends backends = register_backends();
    return backends;
}

std::string no_backend_text(const Backends& backends) {
    std::string folders;
    for (const auto& folder : backends.searched) {
        if (!folders.empty()) folders += ", ";
        folders += folder.string();
    }
    if (folders.empty()) return "ggml has no compute module, and no folder of the engine's holds one";
    return fmt::format("no compute module of ggml loads from {}", folders);
}

struct VadDeleter {
    void operator()(whisper_vad_context* p) const { whisper_vad_free(p); }
};
struct ContextDeleter {
    void operator()(whisper_context* p) const { whisper_free(p); }
};
struct StateDeleter {
    void operator()(whisper_state* p) const { whisper_free_state(p); }
};
struct SegmentsDeleter {
    void operator()(whisper_vad_segments* p) const { whisper_vad_free_segments(p); }
};

bool abort_requested(void* data) { return static_cast<const std::atomic<bool>*>(data)->load(std::memory_order_acquire); }

whisper_full_params to_whisper(const DecodeParams& d, const std::atomic<bool>& abort) {
    const auto strategy = d.strategy == Strategy::BeamSearch ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY;
    whisper_full_params p = whisper_full_default_params(strategy);
    if (d.strategy == Strategy::BeamSearch) {
        p.beam_search.beam_size = d.beam_size;
        p.beam_search.patience = d.patience;
    } else {
        p.greedy.best_of = d.best_of;
    }
    if (d.temperature_inc) p.temperature_inc = *d.temperature_inc;
    p.language = d.language.c_str();
    p.n_threads = d.n_threads;
    p.translate = d.translate;
    p.no_context = d.no_context;
    p.single_segment = d.single_segment;
    p.print_special = d.print_special;
    p.print_progress = d.print_progress;
    p.print_realtime = d.print_realtime;
    p.print_timestamps = d.print_timestamps;
    p.suppress_blank = d.suppress_blank;
    p.suppress_nst = d.suppress_nst;
    p.no_speech_thold = d.no_speech_thold;
    p.initial_prompt = d.initial_prompt ? d.initial_prompt->c_str() : nullptr;
    p.abort_callback = abort_requested;
    p.abort_callback_user_data = const_cast<std::atomic<bool>*>(&abort);
    // whisper.cpp asks the abort flag only once an encoder pass is over; this
    // spares the pass itself when the flag was set before it began.
    p.encoder_begin_callback = [](whisper_context*, whisper_state*, void* data) { return !abort_requested(data); };
    p.encoder_begin_callback_user_data = const_cast<std::atomic<bool>*>(&abort);
    return p;
}

class WhisperCppEngine final : public Engine {
public:
    WhisperCppEngine(std::unique_ptr<whisper_vad_context, VadDeleter> vad,
                     std::unique_ptr<whisper_context, ContextDeleter> context,
                     std::unique_ptr<whisper_state, StateDeleter> state)
        : vad_(std::move(vad)), context_(std::move(context)), state_(std::move(state)) {}

    bool has_vad() const override { return vad_ != nullptr; }

    transcript::Backend backend(bool cpu_only) const override {
        if (cpu_only) return transcript::Backend::Cpu;
        for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
            ggml_backend_dev_t device = ggml_backend_dev_get(i);
            if (ggml_backend_dev_type(device) != GGML_BACKEND_DEVICE_TYPE_GPU) continue;
            const std::string_view name = ggml_backend_reg_name(ggml_backend_dev_backend_reg(device));
            if (name == "Metal" || name == "MTL") return transcript::Backend::Metal;
            if (name == "Vulkan") return transcript::Backend::Vulkan;
        }
        return transcript::Backend::Cpu;
    }

    tl::expected<std::vector<VadSegment>, std::string> detect_speech(std::span<const float> samples,
                                                                     const VadParams& params) override {
        if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            return tl::unexpected(std::string("recording too long"));
        }
        whisper_vad_params p = whisper_vad_default_params();
        p.threshold = params.threshold;
        p.min_speech_duration_ms = params.min_speech_duration_ms;
        p.min_silence_duration_ms = params.min_silence_duration_ms;
        p.max_speech_duration_s = params.max_speech_duration_s;
        p.speech_pad_ms = params.speech_pad_ms;
        p.samples_overlap = params.samples_overlap;
        std::unique_ptr<whisper_vad_segments, SegmentsDeleter> segments(
            whisper_vad_segments_from_samples(vad_.get(), p, samples.data(), static_cast<int>(samples.size())));
        if (!segments) return tl::unexpected(std::string("the voice-activity pass failed"));
        std::vector<VadSegment> out;
        const int n = whisper_vad_segments_n_segments(segments.get());
        out.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
        for (int i = 0; i < n; ++i) {
            out.push_back({whisper_vad_segments_get_segment_t0(segments.get(), i),
                           whisper_vad_segments_get_segment_t1(segments.get(), i)});
        }
        return out;
    }

    tl::expected<DecodeOutput, std::string> decode(std::span<const float> samples, const DecodeParams& params,
                                                   const std::atomic<bool>& abort) override {
        if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            return tl::unexpected(std::string("recording too long"));
        }
        const whisper_full_params p = to_whisper(params, abort);
        const int rc = whisper_full_with_state(context_.get(), state_.get(), p, samples.data(),
                                               static_cast<int>(samples.size()));
        if (rc != 0) return tl::unexpected(fmt::format("whisper_full failed with code {}", rc));
        // Stopped before an encoder pass, whisper_full reports success with what it had.
        if (abort.load(std::memory_order_acquire)) return tl::unexpected(std::string("aborted"));

        DecodeOutput out;
        const int n = whisper_full_n_segments_from_state(state_.get());
        for (int i = 0; i < n; ++i) {
            const char* text = whisper_full_get_segment_text_from_state(state_.get(), i);
            out.segments.push_back({text ? text::repair_utf8(text) : std::string(),
                                    whisper_full_get_segment_no_speech_prob_from_state(state_.get(), i)});
        }
        const int lang = whisper_full_lang_id_from_state(state_.get());
        if (const char* code = lang >= 0 ? whisper_lang_str(lang) : nullptr) out.language = code;
        return out;
    }

private:
    // Released bottom-up: the state before its context.
    std::unique_ptr<whisper_vad_context, VadDeleter> vad_;
    std::unique_ptr<whisper_context, ContextDeleter> context_;
    std::unique_ptr<whisper_state, StateDeleter> state_;
};

tl::expected<std::unique_ptr<Engine>, OpenError> open(const LoadOptions& options) {
    route_log_once();
    if (const Backends& backends = backends_once(); !backends.loaded) {
        return tl::unexpected(OpenError{OpenError::File::Engine, no_backend_text(backends), backends.engine_folder});
    }

    std::unique_ptr<whisper_vad_context, VadDeleter> vad;
    if (options.vad_model_path) {
        if (auto checked = model_check::check_vad_model(*options.vad_model_path); !checked) {
            return tl::unexpected(OpenError{OpenError::File::Vad, checked.error()});
        }
        whisper_vad_context_params vp = whisper_vad_default_context_params();
        vp.n_threads = static_cast<int>(options.vad_threads);
        vp.use_gpu = false;
        vp.gpu_device = 0;
        vad.reset(whisper_vad_init_from_file_with_params(options.vad_model_path->c_str(), vp));
        if (!vad) return tl::unexpected(OpenError{OpenError::File::Vad, "cannot create the voice-activity context"});
    }

    if (auto checked = model_check::check_whisper_model(options.model_path); !checked) {
        return tl::unexpected(OpenError{OpenError::File::Model, checked.error()});
    }
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = !options.cpu_only;
    // whisper.cpp's CPU backend supports flash attention too, and runs faster
    // with less memory for it.
    cp.flash_attn = true;
    cp.gpu_device = 0;
    cp.dtw_token_timestamps = false;
    std::unique_ptr<whisper_context, ContextDeleter> context(
        whisper_init_from_file_with_params_no_state(options.model_path.c_str(), cp));
    if (!context) return tl::unexpected(OpenError{OpenError::File::Model, "cannot create the model context"});
    std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(context.get()));
    if (!state) return tl::unexpected(OpenError{OpenError::File::Model, "cannot create the decoding state"});

    return std::make_unique<WhisperCppEngine>(std::move(vad), std::move(context), std::move(state));
}

}  // namespace

Opener default_opener() { return open; }

bool whisper_cpp_available() { return true; }

// ggml's CPU module sets the OpenMP threads' idle wait when it is first
// loaded, unless it is set already; the same value, set before any thread.
void prepare_process_environment() { ::setenv("KMP_BLOCKTIME", "200", 0); }

}  // namespace voxlane_stt::engine
