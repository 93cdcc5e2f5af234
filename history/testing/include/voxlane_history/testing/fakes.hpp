#pragma once

// In-memory stand-ins for the key store, the clock and the transcriber,
// each scriptable so that error paths can be tested.

#include "voxlane_history/clock.hpp"
#include "voxlane_history/key.hpp"
#include "voxlane_history/speech.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace voxlane_history::testing {

class FakeKeyStore final : public key::KeyStore {
public:
    tl::expected<SecureBytes, key::KeyStoreError> get(std::string_view name) override;
    tl::expected<void, key::KeyStoreError> set(std::string_view name, std::span<const std::uint8_t> secret) override;
    tl::expected<void, key::KeyStoreError> remove(std::string_view name) override;

    // A failure for every later call of that operation; nullopt clears it.
    void fail_get(std::optional<key::KeyStoreError> error);
    void fail_set(std::optional<key::KeyStoreError> error);
    void fail_remove(std::optional<key::KeyStoreError> error);

    bool contains(std::string_view name) const;
    std::optional<std::vector<std::uint8_t>> secret(std::string_view name) const;
    void put(std::string_view name, std::vector<std::uint8_t> secret);
    int gets() const;  // how many times get was called

private:
    mutable std::mutex mutex_;
    std::map<std::string, SecureBytes, std::less<>> secrets_;  // wiped like a real store's copies
    std::optional<key::KeyStoreError> get_error_, set_error_, remove_error_;
    int gets_ = 0;
};

class FakeClock final : public clock::Clock {
public:
    std::int64_t unix_ms() override { return unix_ms_.load(); }
    std::chrono::nanoseconds monotonic() override { return std::chrono::nanoseconds(monotonic_.load()); }

    void set_unix_ms(std::int64_t ms) { unix_ms_ = ms; }
    void advance(std::chrono::nanoseconds by) {
        monotonic_ += by.count();
        unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(by).count();
    }

private:
    std::atomic<std::int64_t> unix_ms_{1'700'000'000'000};
    std::atomic<std::int64_t> monotonic_{0};
};

// A job that hands out scripted events, then reports its channel closed
// (or, with `stay_open`, times out for ever).
class FakeSpeechJob final : public speech::SpeechJob {
public:
    FakeSpeechJob(std::deque<speech::Event> events, bool stay_open) : events_(std::move(events)), stay_open_(stay_open) {}
    Wait next(std::chrono::milliseconds timeout, speech::Event& event) override;
    void cancel() override { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

private:
    std::mutex mutex_;
    std::deque<speech::Event> events_;
    bool stay_open_;
    std::atomic<bool> cancelled_{false};
};

class FakeSpeechEngine final : public speech::SpeechEngine {
public:
    tl::expected<std::shared_ptr<speech::SpeechJob>, speech::SpeechError> start(
        const std::filesystem::path& model_path, const std::optional<std::filesystem::path>& vad,
        const speech::SpeechOptions& options, std::vector<float> samples) override;

    // What the next started job reports.
    std::deque<speech::Event> events;
    bool stay_open = false;
    std::optional<speech::SpeechError> start_error;

    // What the last start was given.
    int starts = 0;
    std::vector<float> samples;
    std::optional<speech::SpeechOptions> options;
    std::weak_ptr<FakeSpeechJob> last_job;
};

}  // namespace voxlane_history::testing
