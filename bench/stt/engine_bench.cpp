// The real engine against whisper.cpp called on its own, side by side in one
// run, on the shared tiny model (empty weights: the encoder and decoder cost
// what a real tiny model costs, the text is empty). Built only where the
// build has whisper.cpp.
//   build/bench/bench_stt --benchmark_filter='Engine|Bare' --benchmark_repetitions=5

#include <voxlane_stt/engine.hpp>
#include <voxlane_stt/model_check.hpp>
#include <voxlane_stt/whisper.hpp>

#include <voxlane_base/testing/wav_file.hpp>

#include <benchmark/benchmark.h>

#if VOXLANE_BENCH_WHISPER
#include <whisper.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

using namespace voxlane_stt;
namespace fs = std::filesystem;

const fs::path kData = VOXLANE_TESTDATA_DIR;
const fs::path kTiny = kData / "for-tests-ggml-tiny.bin";

// The file check alone: it runs before every load.
void BM_ModelCheck(benchmark::State& state) {
    if (!fs::exists(kTiny)) {
        state.SkipWithError("test data missing");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(model_check::check_whisper_model(kTiny));
}
BENCHMARK(BM_ModelCheck)->Unit(benchmark::kMillisecond);

// The check of a large file: the tiny model's header and vocabulary followed
// by 1,000 f16 matrices of 1280 x 1280 (3.3 GB, written sparse), about the
// records of a large model. Its cost stays in the records, not the data.
void BM_ModelCheckLarge(benchmark::State& state) {
    if (!fs::exists(kTiny)) {
        state.SkipWithError("test data missing");
        return;
    }
    const auto path = fs::temp_directory_path() / "voxlane-stt-bench-large.bin";
    std::uintmax_t end = 0;
    {
        std::ifstream in(kTiny, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
        const auto i32 = [&out](std::int32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        constexpr std::int32_t kWidth = 1280;
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "decoder.blocks." + std::to_string(i) + ".mlp.0.weight";
            i32(2);
            i32(static_cast<std::int32_t>(name.size()));
            i32(1);
            i32(kWidth);
            i32(kWidth);
            out.write(name.data(), static_cast<std::streamsize>(name.size()));
            out.seekp(std::streamoff{2} * kWidth * kWidth, std::ios::cur);
        }
        end = static_cast<std::uintmax_t>(out.tellp());
    }
    fs::resize_file(path, end);  // the last matrix's data is a hole too
    for (auto _ : state) {
        const auto checked = model_check::check_whisper_model(path);
        if (!checked) state.SkipWithError(checked.error().c_str());
    }
    state.counters["GB"] = static_cast<double>(fs::file_size(path)) / 1e9;
    fs::remove(path);
}
BENCHMARK(BM_ModelCheckLarge)->Unit(benchmark::kMillisecond);

#if VOXLANE_BENCH_WHISPER

const fs::path kSpeech = kData / "speech-en-16k.wav";

const std::vector<float>& speech() {
    static const std::vector<float> samples = voxlane_base::testing::read_wav(kSpeech).value_or(voxlane_base::testing::Wav{}).samples;
    return samples;
}

bool have_data(benchmark::State& state) {
    if (fs::exists(kTiny) && fs::exists(kSpeech)) return true;
    state.SkipWithError("test data missing");
    return false;
}

void quiet_whisper() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); });
}

// The context parameters our engine loads with on the CPU.
whisper_context_params context_params() {
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    cp.flash_attn = true;
    cp.dtw_token_timestamps = false;
    return cp;
}

job::JobOptions job_of(bool beam) {
    job::JobOptions job;
    job.language = voxlane_core::config::Language::En;
    job.partial = !beam;  // a partial job decodes greedily, a final one with beam search
    return job;
}

// The same decode parameters our engine hands to whisper_full.
whisper_full_params bare_params(const engine::DecodeParams& d) {
    const auto strategy = d.strategy == engine::Strategy::BeamSearch ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY;
    whisper_full_params p = whisper_full_default_params(strategy);
    if (d.strategy == engine::Strategy::BeamSearch) {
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
    p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
    p.suppress_blank = d.suppress_blank;
    p.suppress_nst = d.suppress_nst;
    p.no_speech_thold = d.no_speech_thold;
    return p;
}

// Model load: our engine (file check, context, state) against a bare
// whisper_init_from_file_with_params (context and state) of the same file.
void BM_EngineLoad(benchmark::State& state) {
    if (!have_data(state)) return;
    quiet_whisper();
    const engine::LoadOptions options{kTiny, std::nullopt, true, whisper::decode_threads(), whisper::kVadThreads};
    for (auto _ : state) {
        auto opened = engine::default_opener()(options);
        if (!opened) state.SkipWithError(opened.error().description.c_str());
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_EngineLoad)->Unit(benchmark::kMillisecond);

void BM_BareLoad(benchmark::State& state) {
    if (!have_data(state)) return;
    quiet_whisper();
    (void)engine::default_opener();
    for (auto _ : state) {
        whisper_context* context = whisper_init_from_file_with_params(kTiny.c_str(), context_params());
        if (context == nullptr) state.SkipWithError("whisper_init_from_file_with_params failed");
        whisper_free(context);
    }
}
BENCHMARK(BM_BareLoad)->Unit(benchmark::kMillisecond);

// A whole job of our transcriber (no voice-activity model, so both decode
// the same samples): argument 0 greedy, 1 beam search.
void BM_EngineTranscribe(benchmark::State& state) {
    if (!have_data(state)) return;
    quiet_whisper();
    auto loaded = whisper::WhisperTranscriber::load({kTiny, std::nullopt, true});
    if (!loaded) {
        state.SkipWithError("load failed");
        return;
    }
    const auto job = job_of(state.range(0) != 0);
    std::atomic<bool> abort{false};
    for (auto _ : state) benchmark::DoNotOptimize((*loaded)->transcribe(speech(), job, abort));
}
BENCHMARK(BM_EngineTranscribe)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// whisper_full on its own, with the same model, samples, threads and parameters.
void BM_BareTranscribe(benchmark::State& state) {
    if (!have_data(state)) return;
    quiet_whisper();
    (void)engine::default_opener();
    whisper_context* context = whisper_init_from_file_with_params(kTiny.c_str(), context_params());
    if (context == nullptr) {
        state.SkipWithError("whisper_init_from_file_with_params failed");
        return;
    }
    const auto decode = whisper::params::full_params(job_of(state.range(0) != 0), speech().size(),
                                                     whisper::decode_threads());
    const auto params = bare_params(decode);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            whisper_full(context, params, speech().data(), static_cast<int>(speech().size())));
    }
    whisper_free(context);
}
BENCHMARK(BM_BareTranscribe)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// How long a decode goes on once its abort flag is set, the flag set the
// given number of milliseconds after the decode began.
void BM_AbortLatency(benchmark::State& state) {
    if (!have_data(state)) return;
    quiet_whisper();
    const engine::LoadOptions options{kTiny, std::nullopt, true, whisper::decode_threads(), whisper::kVadThreads};
    auto opened = engine::default_opener()(options);
    if (!opened) {
        state.SkipWithError(opened.error().description.c_str());
        return;
    }
    const auto decode = whisper::params::full_params(job_of(true), speech().size(), whisper::decode_threads());
    const auto delay = std::chrono::milliseconds(state.range(0));
    for (auto _ : state) {
        std::atomic<bool> abort{false};
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point ended;
        std::thread decoder([&] {
            (void)(*opened)->decode(speech(), decode, abort);
            ended = std::chrono::steady_clock::now();
            done = true;
        });
        std::this_thread::sleep_for(delay);
        const auto set = std::chrono::steady_clock::now();
        abort = true;
        decoder.join();
        const auto late = done ? ended - set : std::chrono::steady_clock::duration::zero();
        state.SetIterationTime(std::chrono::duration<double>(std::max(late, std::chrono::steady_clock::duration::zero())).count());
    }
}
BENCHMARK(BM_AbortLatency)->Arg(0)->Arg(20)->Arg(60)->Arg(150)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

#endif

}  // namespace
