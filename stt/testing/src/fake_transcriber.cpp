#include "voxlane_stt_testing/fake_transcriber.hpp"

#include <stdexcept>

namespace voxlane_stt::testing {

class FakeTranscriber final : public transcriber::Transcriber {
public:
    explicit FakeTranscriber(std::shared_ptr<TranscriberScript> script) : script_(std::move(script)) {}
    ~FakeTranscriber() override {
        std::lock_guard lock(script_->mutex_);
        --script_->live_models_;
        script_->changed_.notify_all();
    }

    tl::expected<transcript::Decoded, error::SttError> transcribe(std::span<const float> samples,
                                                                  const job::JobOptions& options,
                                                                  const std::atomic<bool>& abort) override {
        std::unique_lock lock(script_->mutex_);
        ++script_->transcriptions_started_;
        script_->samples_.emplace_back(samples.begin(), samples.end());
        script_->options_.push_back(options);
        script_->changed_.notify_all();
        // Polls the flag as a real decoder does between its steps.
        while (script_->hold_transcriptions_ && !abort.load(std::memory_order_acquire)) {
            script_->changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
        if (abort.load(std::memory_order_acquire)) return transcript::Aborted{};
        if (script_->fault_) {
            const std::string what = std::move(*script_->fault_);
            script_->fault_.reset();
            throw std::runtime_error(what);
        }
        if (script_->results_.empty()) return transcript::Text{"fake", "en", 0, 0, 0, 0.0f};
        auto result = std::move(script_->results_.front());
        script_->results_.pop_front();
        return result;
    }

    transcript::Backend backend() const override {
        std::lock_guard lock(script_->mutex_);
        return script_->backend_;
    }

private:
    std::shared_ptr<TranscriberScript> script_;
};

void TranscriberScript::push_load(LoadResult result) {
    std::lock_guard lock(mutex_);
    loads_.push_back(std::move(result));
}

void TranscriberScript::push_result(Result result) {
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(result));
}

void TranscriberScript::fault_next(std::string what) {
    std::lock_guard lock(mutex_);
    fault_ = std::move(what);
}

void TranscriberScript::set_backend(transcript::Backend backend) {
    std::lock_guard lock(mutex_);
    backend_ = backend;
}

void TranscriberScript::hold_loads(bool hold) {
    std::lock_guard lock(mutex_);
    hold_loads_ = hold;
    changed_.notify_all();
}

void TranscriberScript::hold_transcriptions(bool hold) {
    std::lock_guard lock(mutex_);
    hold_transcriptions_ = hold;
    changed_.notify_all();
}

bool TranscriberScript::wait_for_loads_started(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return loads_started_ >= count; });
}

bool TranscriberScript::wait_for_transcriptions_started(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return transcriptions_started_ >= count; });
}

std::uint64_t TranscriberScript::loads_started() const {
    std::lock_guard lock(mutex_);
    return loads_started_;
}

std::uint64_t TranscriberScript::live_models() const {
    std::lock_guard lock(mutex_);
    return live_models_;
}

std::vector<std::vector<float>> TranscriberScript::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::vector<job::JobOptions> TranscriberScript::options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

transcriber::Loader TranscriberScript::loader(std::shared_ptr<TranscriberScript> script) {
    return [self = std::move(script)]() -> tl::expected<std::unique_ptr<transcriber::Transcriber>, error::SttError> {
        std::unique_lock lock(self->mutex_);
        ++self->loads_started_;
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return !self->hold_loads_; });
        if (!self->loads_.empty()) {
            auto result = std::move(self->loads_.front());
            self->loads_.pop_front();
            if (!result) return tl::unexpected(std::move(result.error()));
        }
        ++self->live_models_;
        lock.unlock();
        return std::make_unique<FakeTranscriber>(self);
    };
}

}  // namespace voxlane_stt::testing
