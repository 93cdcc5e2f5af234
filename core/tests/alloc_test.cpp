// Steady-state audio work must not touch the heap. This file replaces the
// global allocation functions for the whole test program, but they only count
// on a thread inside an AllocationCounter scope.

#include "fft_resampler.hpp"
#include "voxlane_core/pipeline.hpp"
#include "voxlane_core/segment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <new>
#include <vector>

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size, std::size_t alignment) {
    if (counting) ++allocations;
    if (size == 0) size = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

class AllocationCounter {
public:
    AllocationCounter() {
        allocations = 0;
        counting = true;
    }
    ~AllocationCounter() { counting = false; }
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t stop() {
        counting = false;
        return allocations;
    }
};

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using voxlane_core::frame::kFrameSamples;

TEST(SteadyState, CounterSeesAllocations) {
    AllocationCounter counter;
    auto* v = new std::vector<float>(100);
    delete v;
    EXPECT_EQ(counter.stop(), 2u);
}

TEST(SteadyState, SegmenterPushDoesNotAllocate) {
    using namespace voxlane_core::segment;
    voxlane_core::config::SegmenterConfig config;
    config.max_ms = 120000;  // the largest segment the settings allow
    Segmenter segmenter(config, true);
    const std::vector<float> quiet(kFrameSamples, 0.01f);
    const std::vector<float> loud(kFrameSamples, 0.5f);

    std::size_t events = 0;
    AllocationCounter counter;
    // Waiting with the ring wrapping, the onset, a long segment, the pause cut.
    for (int i = 0; i < 50; ++i) events += segmenter.push(quiet, false).has_value();
    for (int i = 0; i < 3900; ++i) events += segmenter.push(loud, true).has_value();
    for (int i = 0; i < 40; ++i) {
        std::optional<Event> event = segmenter.push(quiet, false);
        events += event.has_value();
    }
    const std::size_t count = counter.stop();
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(events, 2u);  // SpeechStarted, then Segment with end Pause
}

class PipelineSteadyState : public testing::TestWithParam<std::uint32_t> {};

TEST_P(PipelineSteadyState, TenMillisecondPushesDoNotAllocate) {
    using namespace voxlane_core;
    const std::uint32_t rate = GetParam();
    // Quiet, then speech, then a pause that ends the take.
    std::vector<float> in(static_cast<std::size_t>(rate) * 6);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double amplitude = t >= 1.0 && t < 3.0 ? 0.3 : 0.001;
        in[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    }
    auto pipeline = pipeline::Pipeline::create(config::Config{}, rate);
    ASSERT_TRUE(pipeline);

    std::size_t events = 0;
    bool ok = true;
    const std::size_t step = rate / 100;
    AllocationCounter counter;
    for (std::size_t pos = 0; pos < in.size(); pos += step) {
        const auto run = std::span(in).subspan(pos, std::min(step, in.size() - pos));
        ok = ok && pipeline->push(run, [&](segment::Event) { ++events; }).has_value();
    }
    const std::size_t count = counter.stop();
    EXPECT_TRUE(ok);
    EXPECT_EQ(count, 0u) << rate << " Hz";
    EXPECT_EQ(events, 2u);  // SpeechStarted, then Segment with end Pause
}

INSTANTIATE_TEST_SUITE_P(Rates, PipelineSteadyState, testing::Values(16000u, 44100u, 48000u),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

// Odd device rates whose block matrix would be too large run every block
// through the FFT; that path must not allocate either.
TEST(SteadyState, FftPathDoesNotAllocate) {
    using voxlane_core::resample::FftResampler;
    for (std::uint32_t rate : {8000u, 44100u, 48000u}) {
        auto r = FftResampler::create(rate, 16000, 1024, 4, 0);
        ASSERT_TRUE(r);
        ASSERT_FALSE((*r)->uses_matrix());
        std::vector<float> in(1024, 0.25f), out((*r)->max_output());
        AllocationCounter counter;
        bool ok = true;
        for (int c = 0; c < 20; ++c) {
            ok = ok && (*r)->process(in.data(), in.size(), out.data(), out.size()).has_value();
        }
        const std::size_t count = counter.stop();
        EXPECT_TRUE(ok);
        EXPECT_EQ(count, 0u) << rate << " Hz";
    }
}

}  // namespace

