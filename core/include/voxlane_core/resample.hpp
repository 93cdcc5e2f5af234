#pragma once

#include "voxlane_core/error.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace voxlane_core::resample {

class FftResampler;

// The resampler takes its input in fixed chunks, each split into sub-chunks
// that set its FFT lengths.
constexpr std::size_t kChunkSamples = 1024;
constexpr std::size_t kSubChunks = 4;

// Input samples per resampling step: rate / gcd(rate, 16 kHz). The block, and
// with it the work per sample, grows with it; odd rates such as 44056 Hz
// reach thousands.
std::uint32_t block_step(std::uint32_t rate);

// The largest block step kept: that of 44.1 kHz and its multiples, the
// largest among the common rates. Up to here a take resamples at least 100
// times faster than real time even where the step is prime; at 1021 that
// falls to about ten times.
constexpr std::uint32_t kMaxBlockStep = 441;

// Where the step is larger, record at this rate and let the sound server convert.
constexpr std::uint32_t kFallbackRate = 48000;

// The rate to record a device of this rate at: its own where the resampler
// is quick with it, else kFallbackRate.
std::uint32_t capture_rate(std::uint32_t device_rate);

// The FFT path from a device rate to 16 kHz: one input chunk being filled,
// the output of the last chunk, and the start-up delay still to drop.
class FftState {
public:
    static tl::expected<FftState, Error> create(std::uint32_t rate);

    FftState(FftState&&) noexcept;
    FftState& operator=(FftState&&) noexcept;
    ~FftState();

    // Copies as much of samples as the input chunk still takes; returns how many.
    std::size_t fill_input(std::span<const float> samples);
    // Fills the rest of the input chunk with zeros.
    void pad_input();
    bool input_full() const { return fill_ == input_.size(); }
    std::size_t input_fill() const { return fill_; }

    // Runs the full input chunk and appends at most limit samples of its output
    // to out, after dropping what is left of the start-up delay; returns the
    // count appended. On failure the chunk stays for another try.
    tl::expected<std::size_t, Error> process(
        std::vector<float>& out, std::size_t limit = std::numeric_limits<std::size_t>::max());

    // Back to the state of a new take.
    void reset();

    std::size_t fft_in() const;
    std::size_t fft_out() const;
    std::size_t max_output() const { return output_.size(); }
    std::size_t delay() const { return delay_; }

private:
    explicit FftState(std::unique_ptr<FftResampler> resampler);

    std::unique_ptr<FftResampler> resampler_;
    std::vector<float> input_;
    std::size_t fill_ = 0;
    std::vector<float> output_;
    std::size_t delay_ = 0;
    std::size_t to_drop_ = 0;
};

// Device-rate mono samples to 16 kHz, exact in length over a whole take:
// pushing n samples and finishing yields floor(n × 16000 / rate) samples.
// At 16 kHz the samples pass through unchanged.
class Resampler {
public:
    static tl::expected<Resampler, Error> create(std::uint32_t rate);

    // Appends what samples yield to out. Out grows only past its capacity.
    tl::expected<void, Error> push(std::span<const float> samples, std::vector<float>& out);

    // Flushes the take into out and empties the resampler for a new take,
    // also when the flush fails.
    tl::expected<void, Error> finish(std::vector<float>& out);

    std::uint32_t rate() const { return rate_; }
    std::uint64_t total_in() const { return total_in_; }
    std::uint64_t total_out() const { return total_out_; }
    // Absent when the samples pass through.
    const FftState* fft() const { return fft_ ? &*fft_ : nullptr; }

private:
    Resampler(std::uint32_t rate, std::optional<FftState> fft)
        : fft_(std::move(fft)), rate_(rate) {}

    std::uint64_t total_in_ = 0;
    std::uint64_t total_out_ = 0;
    std::optional<FftState> fft_;
    std::uint32_t rate_;
};

}  // namespace voxlane_core::resample
