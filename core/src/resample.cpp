#include "voxlane_core/resample.hpp"

#include "fft_resampler.hpp"
#include "voxlane_core/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

namespace voxlane_core::resample {

std::uint32_t block_step(std::uint32_t rate) {
    if (rate == 0) return 0;
    return rate / std::gcd(rate, frame::kSampleRate);
}

std::uint32_t capture_rate(std::uint32_t device_rate) {
    return block_step(device_rate) > kMaxBlockStep ? kFallbackRate : device_rate;
}

tl::expected<FftState, Error> FftState::create(std::uint32_t rate) {
    auto resampler = FftResampler::create(rate, frame::kSampleRate, kChunkSamples, kSubChunks);
    if (!resampler) return tl::unexpected(Error::resampler(std::move(resampler.error())));
    return FftState(std::move(*resampler));
}

FftState::FftState(std::unique_ptr<FftResampler> resampler)
    : resampler_(std::move(resampler)),
      input_(kChunkSamples, 0.0f),
      output_(resampler_->max_output(), 0.0f),
      delay_(resampler_->output_delay()),
      to_drop_(delay_) {}

FftState::FftState(FftState&&) noexcept = default;
FftState& FftState::operator=(FftState&&) noexcept = default;
FftState::~FftState() = default;

std::size_t FftState::fft_in() const { return resampler_->fft_in(); }
std::size_t FftState::fft_out() const { return resampler_->fft_out(); }

std::size_t FftState::fill_input(std::span<const float> samples) {
    const std::size_t n = std::min(samples.size(), input_.size() - fill_);
    std::copy_n(samples.begin(), n, input_.begin() + static_cast<std::ptrdiff_t>(fill_));
    fill_ += n;
    return n;
}

void FftState::pad_input() {
    std::fill(input_.begin() + static_cast<std::ptrdiff_t>(fill_), input_.end(), 0.0f);
    fill_ = input_.size();
}

tl::expected<std::size_t, Error> FftState::process(std::vector<float>& out, std::size_t limit) {
    auto produced =
        resampler_->process(input_.data(), input_.size(), output_.data(), output_.size());
    if (!produced) return tl::unexpected(Error::resampler(std::move(produced.error())));
    fill_ = 0;
    const std::size_t h = *produced;
    const std::size_t dropped = std::min(h, to_drop_);
    to_drop_ -= dropped;
    const std::size_t n = std::min(h - dropped, limit);
    const auto first = output_.begin() + static_cast<std::ptrdiff_t>(dropped);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(n));
    return n;
}

void FftState::reset() {
    resampler_->reset();
    fill_ = 0;
    to_drop_ = delay_;
}

tl::expected<Resampler, Error> Resampler::create(std::uint32_t rate) {
    if (rate == frame::kSampleRate) return Resampler(rate, std::nullopt);
    auto fft = FftState::create(rate);
    if (!fft) return tl::unexpected(std::move(fft.error()));
    return Resampler(rate, std::move(*fft));
}

tl::expected<void, Error> Resampler::push(std::span<const float> samples, std::vector<float>& out) {
    total_in_ += samples.size();
    if (!fft_) {
        out.insert(out.end(), samples.begin(), samples.end());
        total_out_ += samples.size();
        return {};
    }
    while (true) {
        samples = samples.subspan(fft_->fill_input(samples));
        if (!fft_->input_full()) return {};
        auto appended = fft_->process(out);
        if (!appended) return tl::unexpected(std::move(appended.error()));
        total_out_ += *appended;
    }
}

tl::expected<void, Error> Resampler::finish(std::vector<float>& out) {
    const std::uint64_t expected = total_in_ * frame::kSampleRate / rate_;
    tl::expected<void, Error> result;
    if (fft_) {
        // Zero chunks push out what the filter still holds; enough rounds to
        // cover the delay and a block's worth of unprocessed input.
        const std::size_t rounds = 3 + 3 * fft_->fft_in() / kChunkSamples;
        for (std::size_t round = 0; round < rounds && total_out_ < expected; ++round) {
            fft_->pad_input();
            auto appended = fft_->process(out, static_cast<std::size_t>(expected - total_out_));
            if (!appended) {
                result = tl::unexpected(std::move(appended.error()));
                break;
            }
            total_out_ += *appended;
        }
        if (result && total_out_ < expected) {
            result = tl::unexpected(
                Error::resampler(fmt::format("flush gave {} of {} samples", total_out_, expected)));
        }
        fft_->reset();
    }
    total_in_ = 0;
    total_out_ = 0;
    return result;
}

}  // namespace voxlane_core::resample
