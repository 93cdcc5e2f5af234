#include "voxlane_core/frame.hpp"
#include "voxlane_core/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using voxlane_core::frame::Framer;
using voxlane_core::frame::kFrameSamples;
using voxlane_core::resample::Resampler;

const std::vector<std::uint32_t> kRates = {8000, 16000, 22050, 44100, 48000, 96000, 192000};

// One take, pushed in runs that cycle through awkward sizes.
std::vector<float> take(Resampler& r, const std::vector<float>& in, std::vector<std::size_t> runs) {
    std::vector<float> out;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < in.size(); ++i) {
        const std::size_t n = std::min(runs[i % runs.size()], in.size() - pos);
        EXPECT_TRUE(r.push(std::span(in).subspan(pos, n), out));
        pos += n;
    }
    EXPECT_TRUE(r.finish(out));
    EXPECT_EQ(r.total_in(), 0u);
    EXPECT_EQ(r.total_out(), 0u);
    return out;
}

std::vector<float> noise(std::size_t n) {
    std::vector<float> v(n);
    std::uint32_t x = 12345;
    for (float& s : v) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return v;
}

class ResamplerRate : public testing::TestWithParam<std::uint32_t> {};

TEST_P(ResamplerRate, EveryTakeHasExactLength) {
    const std::uint32_t rate = GetParam();
    auto r = Resampler::create(rate);
    ASSERT_TRUE(r);
    for (std::size_t n : {0, 1, 2, 500, 1023, 1024, 1025, 2047, 4097, 10007, 44100, 48000, 96001}) {
        const std::vector<float> in = noise(n);
        const auto whole = take(*r, in, {n + 1});
        ASSERT_EQ(whole.size(), n * 16000 / rate) << n << " samples at " << rate << " Hz";
        // Other run sizes, on the same resampler after its reset, give the same samples.
        EXPECT_EQ(take(*r, in, {1, 7, 441, 1024, 4096, 333}), whole) << n;
    }
}

TEST_P(ResamplerRate, KeepsTiming) {
    // A click 100 ms into the take comes out 100 ms in: the start-up delay is
    // dropped, exactly once.
    const std::uint32_t rate = GetParam();
    auto r = Resampler::create(rate);
    ASSERT_TRUE(r);
    for (int round = 0; round < 2; ++round) {
        std::vector<float> in(rate / 2, 0.0f);
        in[rate / 10] = 1.0f;
        const auto out = take(*r, in, {480});
        const auto peak = std::max_element(
            out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(peak - out.begin(), 1600) << rate << " Hz, take " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRate, testing::ValuesIn(kRates),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

TEST(Resampler, SineKeepsFrequencyAndPhase) {
    // 1 kHz at 48 kHz against the ideal 1 kHz at 16 kHz, away from the take's edges.
    auto r = Resampler::create(48000);
    ASSERT_TRUE(r);
    std::vector<float> in(48000);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = 0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0));
    }
    const auto out = take(*r, in, {480});
    ASSERT_EQ(out.size(), 16000u);
    double worst = 0.0;
    for (std::size_t i = 200; i < out.size() - 200; ++i) {
        const double ideal = 0.8 * std::sin(2 * std::numbers::pi * 1000.0 * i / 16000.0);
        worst = std::max(worst, std::abs(out[i] - ideal));
    }
    RecordProperty("max_error", std::to_string(worst));
    EXPECT_LT(worst, 1e-4);
}

TEST(Resampler, PassThroughAt16k) {
    auto r = Resampler::create(16000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fft(), nullptr);
    const auto in = noise(1000);
    std::vector<float> out;
    ASSERT_TRUE(r->push(in, out));
    EXPECT_EQ(out, in);
    ASSERT_TRUE(r->finish(out));
    EXPECT_EQ(out, in);
}

TEST(Resampler, ShortTakeComesOutOnFinish) {
    auto r = Resampler::create(48000);
    ASSERT_TRUE(r);
    std::vector<float> out;
    ASSERT_TRUE(r->push(noise(500), out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(r->finish(out));
    EXPECT_EQ(out.size(), 166u);
}

TEST(Resampler, FftLengthsFollowTheRates) {
    struct Row {
        std::uint32_t rate;
        std::size_t fft_in, fft_out, delay;
    };
    for (const Row& row : std::vector<Row>{{48000, 258, 86, 43},
                                           {8000, 256, 512, 256},
                                           {44100, 441, 160, 80},
                                           {96000, 258, 43, 21},
                                           {192000, 264, 22, 11}}) {
        auto r = Resampler::create(row.rate);
        ASSERT_TRUE(r);
        ASSERT_NE(r->fft(), nullptr);
        EXPECT_EQ(r->fft()->fft_in(), row.fft_in) << row.rate;
        EXPECT_EQ(r->fft()->fft_out(), row.fft_out) << row.rate;
        EXPECT_EQ(r->fft()->delay(), row.delay) << row.rate;
    }
}

TEST(Resampler, RatesItCannotServeAreRefused) {
    // 4.096 MHz would leave one output sample per block, nothing to centre a filter on.
    for (std::uint32_t rate : {0u, 4096000u}) {
        auto r = Resampler::create(rate);
        ASSERT_FALSE(r) << rate;
        EXPECT_TRUE(r.error().is_resampler());
        EXPECT_TRUE(to_string(r.error()).starts_with("voxlane-core: resampler: "));
    }
}

TEST(Resampler, OddRatesAreRecordedAtAStandardRate) {
    struct Row {
        std::uint32_t device_rate, block_step, capture_rate;
    };
    for (const Row& row : std::vector<Row>{{8000, 1, 8000},
                                           {11025, 441, 11025},
                                           {16000, 1, 16000},
                                           {22050, 441, 22050},
                                           {37800, 189, 37800},
                                           {44100, 441, 44100},
                                           {48000, 3, 48000},
                                           {88200, 441, 88200},
                                           {192000, 12, 192000},
                                           {44056, 5507, 48000},
                                           {47999, 47999, 48000},
                                           {40040, 1001, 48000},
                                           {0, 0, 0}}) {
        SCOPED_TRACE(row.device_rate);
        EXPECT_EQ(voxlane_core::resample::block_step(row.device_rate), row.block_step);
        EXPECT_EQ(voxlane_core::resample::capture_rate(row.device_rate), row.capture_rate);
    }
}

TEST(Framing, PartialFrameIsPaddedOnlyAtTheEnd) {
    struct Row {
        std::size_t samples, frames_fed, frames_at_end;
    };
    for (const Row& row : std::vector<Row>{{0, 0, 0}, {200, 0, 1}, {480, 1, 0}, {1160, 2, 1}}) {
        Framer framer;
        std::vector<std::vector<float>> frames;
        auto collect = [&](std::span<const float> f) { frames.emplace_back(f.begin(), f.end()); };
        const std::vector<float> ones(row.samples, 1.0f);
        framer.feed(ones, collect);
        EXPECT_EQ(frames.size(), row.frames_fed) << row.samples;
        framer.pad_last(collect);
        ASSERT_EQ(frames.size(), row.frames_fed + row.frames_at_end) << row.samples;
        if (row.frames_at_end == 1) {
            const auto& last = frames.back();
            const auto filled = static_cast<std::ptrdiff_t>(row.samples % kFrameSamples);
            EXPECT_EQ(std::count(last.begin(), last.begin() + filled, 1.0f), filled);
            EXPECT_EQ(std::count(last.begin() + filled, last.end(), 0.0f),
                      static_cast<std::ptrdiff_t>(kFrameSamples) - filled);
        }
        EXPECT_EQ(framer.fill(), 0u);
    }
}

}  // namespace
