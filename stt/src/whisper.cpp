#include "voxlane_stt/whisper.hpp"

#include "voxlane_stt/text.hpp"

#include <voxlane_base/utf8.hpp>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

namespace voxlane_stt::whisper {

namespace {

using error::SttError;

// Missing file, then unusable path text.
std::optional<SttError> check_path(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return SttError::model_not_found(path);
    const std::string& bytes = path.native();
    if (bytes.find('\0') != std::string::npos || !voxlane_base::utf8::is_valid(bytes)) {
        return SttError::load(fmt::format("{}: path is not UTF-8", text::repair_utf8(bytes)));
    }
    return std::nullopt;
}

void announce_no_vad_once() {
    static std::once_flag once;
    std::call_once(once, [] { std::fprintf(stderr, "%.*s\n", static_cast<int>(kNoVadLine.size()), kNoVadLine.data()); });
}

std::uint64_t saturating_ms(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t audio_ms_of(std::size_t n_samples) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t n = n_samples;
    return n > kMax / 1000 ? kMax / kSampleRate : n * 1000 / kSampleRate;
}

// Nearest whole number, halves away from zero; NaN and negatives give 0.
std::size_t round_index(float value) {
    const float rounded = std::round(value);
    if (!(rounded > 0.0f)) return 0;
    if (rounded >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(rounded);
}

std::int32_t clamp_to_int(std::uint32_t value) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::uint32_t decode_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::uint32_t available = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        available = static_cast<std::uint32_t>(CPU_COUNT(&set));
    } else {
        available = std::thread::hardware_concurrency();
    }
    if (available == 0) return kFallbackThreads;
    return std::min(available, kMaxThreads);
}

tl::expected<std::unique_ptr<WhisperTranscriber>, SttError> WhisperTranscriber::load(const WhisperOptions& options) {
    return load(options, engine::default_opener());
}

tl::expected<std::unique_ptr<WhisperTranscriber>, SttError> WhisperTranscriber::load(const WhisperOptions& options,
                                                                                     const engine::Opener& opener) {
    const std::uint32_t n_threads = decode_threads();
    if (auto failure = check_path(options.model_path)) return tl::unexpected(std::move(*failure));
    if (options.vad_model_path) {
        if (auto failure = check_path(*options.vad_model_path)) return tl::unexpected(std::move(*failure));
    }

    engine::LoadOptions load_options{options.model_path, options.vad_model_path, options.cpu_only, n_threads, kVadThreads};
    auto opened = opener(load_options);
    if (!opened) {
        if (opened.error().file == engine::OpenError::File::Engine) {
            return tl::unexpected(SttError::engine_damaged(opened.error().engine_folder, opened.error().description));
        }
        const auto& path = opened.error().file == engine::OpenError::File::Vad && options.vad_model_path
                               ? *options.vad_model_path
                               : options.model_path;
        return tl::unexpected(SttError::load(fmt::format("{}: {}", path.string(), opened.error().description)));
    }
    if (!(*opened)->has_vad()) announce_no_vad_once();
    const auto backend = options.cpu_only ? transcript::Backend::Cpu : (*opened)->backend(false);
    return std::make_unique<WhisperTranscriber>(std::move(*opened), n_threads, backend);
}

WhisperTranscriber::WhisperTranscriber(std::unique_ptr<engine::Engine> engine, std::uint32_t n_threads,
                                       transcript::Backend backend)
    : engine_(std::move(engine)), n_threads_(n_threads), backend_(backend) {}

tl::expected<transcript::Decoded, SttError> WhisperTranscriber::transcribe(std::span<const float> samples,
                                                                           const job::JobOptions& options,
                                                                           const std::atomic<bool>& abort) {
    using namespace transcript;
    const auto aborted = [&abort] { return abort.load(std::memory_order_acquire); };

    if (aborted()) return Aborted{};
    if (samples.empty()) return Rejected{reject::Empty{}};

    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t audio_ms = audio_ms_of(samples.size());

    std::vector<float> spliced;
    std::span<const float> to_decode = samples;
    std::uint64_t speech_ms = audio_ms;
    if (engine_->has_vad()) {
        auto segments = engine_->detect_speech(samples, params::vad_params(options));
        if (!segments) return tl::unexpected(SttError::decode(fmt::format("silero vad: {}", segments.error())));
        speech_ms = params::speech_ms(*segments);
        spliced = params::speech_only(samples, *segments);
        if (spliced.empty()) {
            if (options.partial) return Rejected{reject::Empty{}};
            return Rejected{reject::NoSpeechVad{}};
        }
        to_decode = spliced;
    }

    if (aborted()) return Aborted{};
    const auto decode_params = params::full_params(options, to_decode.size(), n_threads_);
    auto output = engine_->decode(to_decode, decode_params, abort);
    if (aborted()) return Aborted{};
    if (!output) return tl::unexpected(SttError::decode(output.error()));

    const std::string language =
        output->language ? *output->language : std::string(voxlane_core::config::json_text(options.language));
    const std::uint64_t decode_ms = saturating_ms(std::chrono::steady_clock::now() - start);
    return guard::judge(output->segments, language, audio_ms, speech_ms, decode_ms, options);
}

namespace params {

std::vector<float> speech_only(std::span<const float> samples, std::span<const engine::VadSegment> segments) {
    const std::size_t n = samples.size();
    std::vector<float> out;
    out.reserve(n + kPieceGap * segments.size());
    const auto to_index = [](float centiseconds) {
        return round_index(std::max(centiseconds, 0.0f) / 100.0f * static_cast<float>(kSampleRate));
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        const std::size_t a = to_index(segments[i].t0);
        std::size_t b = to_index(segments[i].t1);
        if (!last) b = b > std::numeric_limits<std::size_t>::max() - kPieceGap ? b : b + kPieceGap;
        b = std::min(b, n == 0 ? std::size_t{0} : n - 1);
        if (b > a) out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(a), samples.begin() + static_cast<std::ptrdiff_t>(b));
        if (!last) out.insert(out.end(), kPieceGap, 0.0f);
    }
    return out;
}

std::uint64_t speech_ms(std::span<const engine::VadSegment> segments) {
    float total = 0.0f;
    for (const auto& segment : segments) total += std::max(segment.t1 - segment.t0, 0.0f);
    const float ms = std::round(total * 10.0f);
    if (!(ms > 0.0f)) return 0;
    if (ms >= static_cast<float>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

engine::VadParams vad_params(const job::JobOptions& options) {
    engine::VadParams p;
    p.threshold = options.vad_threshold;
    p.min_speech_duration_ms = clamp_to_int(options.min_speech_ms);
    p.min_silence_duration_ms = clamp_to_int(options.min_silence_ms);
    p.speech_pad_ms = clamp_to_int(options.speech_pad_ms);
    p.max_speech_duration_s = std::numeric_limits<float>::max();
    p.samples_overlap = 0.1f;
    return p;
}

engine::DecodeParams full_params(const job::JobOptions& options, std::size_t n_samples, std::uint32_t n_threads) {
    engine::DecodeParams p;
    if (options.partial) {
        p.strategy = engine::Strategy::Greedy;
        p.best_of = 1;
        p.temperature_inc = 0.0f;
    } else {
        p.strategy = engine::Strategy::BeamSearch;
        p.beam_size = kBeamSize;
        p.patience = -1.0f;
    }
    p.language = std::string(voxlane_core::config::json_text(options.language));
    p.n_threads = static_cast<int>(n_threads);
    p.translate = false;
    p.no_context = true;
    p.single_segment = n_samples <= kSingleSegmentSamples;
    p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
    p.suppress_blank = true;
    p.suppress_nst = true;
    p.no_speech_thold = options.no_speech_threshold;
    if (options.prompt && options.prompt->find('\0') == std::string::npos) p.initial_prompt = *options.prompt;
    return p;
}

}  // namespace params

}  // namespace voxlane_stt::whisper
