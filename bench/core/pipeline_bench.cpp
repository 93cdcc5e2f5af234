// The whole pipeline on a take of 20 s fed in 10 ms pushes, as the recording
// thread feeds it. realtime_x is seconds of audio per second of CPU time.

#include "voxlane_core/pipeline.hpp"
#include "voxlane_core/resample.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace {

constexpr double kTakeSeconds = 20.0;

// Bursts of two tones (1.5 s) between quiet stretches (1 s); both channels
// differ a little, as a real stereo microphone would.
std::vector<float> stereo_take(std::uint32_t rate) {
    const auto frames = static_cast<std::size_t>(kTakeSeconds * rate);
    std::vector<float> interleaved(frames * 2);
    const double tau = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const bool burst = std::fmod(t, 2.5) < 1.5;
        const double a = burst ? 0.3 : 0.002;
        interleaved[2 * i] = static_cast<float>(a * std::sin(tau * 220.0 * t) +
                                                0.1 * a * std::sin(tau * 1900.0 * t));
        interleaved[2 * i + 1] = static_cast<float>(a * std::sin(tau * 220.0 * t + 0.3));
    }
    return interleaved;
}

std::vector<float> downmix(const std::vector<float>& interleaved) {
    std::vector<float> mono(interleaved.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = 0.5f * (interleaved[2 * i] + interleaved[2 * i + 1]);
    }
    return mono;
}

// Hands the take to push in 10 ms runs, as the recording thread does.
template <class Push>
void feed(const std::vector<float>& mono, std::uint32_t rate, Push push) {
    const std::size_t step = rate / 100;
    for (std::size_t pos = 0; pos < mono.size(); pos += step) {
        push(std::span(mono).subspan(pos, std::min(step, mono.size() - pos)));
    }
}

void count_realtime(benchmark::State& state) {
    state.counters["realtime_x"] = benchmark::Counter(
        kTakeSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The argument is the device's rate; the take comes at the rate it is recorded at.
void BM_Pipeline(benchmark::State& state) {
    const auto rate = voxlane_core::resample::capture_rate(static_cast<std::uint32_t>(state.range(0)));
    const std::vector<float> mono = downmix(stereo_take(rate));
    voxlane_core::config::Config config;
    std::size_t events = 0;
    auto count = [&](voxlane_core::segment::Event) { ++events; };

    for (auto _ : state) {
        state.PauseTiming();
        auto pipeline = voxlane_core::pipeline::Pipeline::create(config, rate);
        if (!pipeline) {
            state.SkipWithError("the pipeline could not be built");
            break;
        }
        // The recording thread switches auto-stop off right after building.
        pipeline->set_auto_stop(false);
        state.ResumeTiming();
        feed(mono, rate, [&](std::span<const float> run) {
            auto pushed = pipeline->push(run, count);
            benchmark::DoNotOptimize(pushed);
        });
        auto finished = pipeline->finish(count);
        benchmark::DoNotOptimize(finished);
    }
    count_realtime(state);
    state.counters["events_per_take"] =
        static_cast<double>(events) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

// The device rates a take may come from, common and odd ones.
BENCHMARK(BM_Pipeline)
    ->Arg(8000)
    ->Arg(11025)
    ->Arg(16000)
    ->Arg(22050)
    ->Arg(32000)
    ->Arg(37800)
    ->Arg(44100)
    ->Arg(44056)
    ->Arg(47999)
    ->Arg(48000)
    ->Arg(88200)
    ->Arg(96000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The resampler alone at device rates with a growing block step (rate /
// gcd(rate, 16 kHz)), through the block matrix where it fits, else through
// the FFT; a prime step is the FFT's slowest case. These set the largest
// step a device may keep.
void BM_ResampleBlockStep(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> mono = downmix(stereo_take(rate));
    auto resampler = voxlane_core::resample::Resampler::create(rate);
    if (!resampler) {
        state.SkipWithError("the resampler could not be built");
        return;
    }
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(kTakeSeconds * 16000) + 16000);
    for (auto _ : state) {
        out.clear();
        feed(mono, rate, [&](std::span<const float> run) {
            auto pushed = resampler->push(run, out);
            benchmark::DoNotOptimize(pushed);
        });
        auto finished = resampler->finish(out);
        benchmark::DoNotOptimize(finished);
    }
    count_realtime(state);
}

BENCHMARK(BM_ResampleBlockStep)
    ->Arg(44100)  // 441, matrix
    ->Arg(4410)   // 441, FFT
    ->Arg(4390)   // 439 (prime), FFT
    ->Arg(40040)  // 1001, matrix
    ->Arg(8008)   // 1001, FFT
    ->Arg(20420)  // 1021 (prime), FFT
    ->Arg(40060)  // 2003 (prime), FFT
    ->Arg(44056)  // 5507 (prime), FFT
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Building a pipeline starts every take: the resampler's block matrix is made then.
void BM_PipelineCreate(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const voxlane_core::config::Config config;
    for (auto _ : state) {
        auto pipeline = voxlane_core::pipeline::Pipeline::create(config, rate);
        benchmark::DoNotOptimize(pipeline);
    }
}

BENCHMARK(BM_PipelineCreate)->Arg(48000)->Arg(44100)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
