#include "voxlane_history/testing/fakes.hpp"

#include <thread>

namespace voxlane_history::testing {

tl::expected<SecureBytes, key::KeyStoreError> FakeKeyStore::get(std::string_view name) {
    std::lock_guard lock(mutex_);
    ++gets_;
    if (get_error_) return tl::unexpected(*get_error_);
    auto it = secrets_.find(name);
    if (it == secrets_.end()) return tl::unexpected(key::KeyStoreError::not_found());
    return SecureBytes(it->second.begin(), it->second.end());
}

tl::expected<void, key::KeyStoreError> FakeKeyStore::set(std::string_view name, std::span<const std::uint8_t> secret) {
    std::lock_guard lock(mutex_);
    if (set_error_) return tl::unexpected(*set_error_);
    secrets_[std::string(name)] = SecureBytes(secret.begin(), secret.end());
    return {};
}

tl::expected<void, key::KeyStoreError> FakeKeyStore::remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (remove_error_) return tl::unexpected(*remove_error_);
    auto it = secrets_.find(name);
    if (it == secrets_.end()) return tl::unexpected(key::KeyStoreError::not_found());
    secrets_.erase(it);
    return {};
}

void FakeKeyStore::fail_get(std::optional<key::KeyStoreError> error) {
    std::lock_guard lock(mutex_);
    get_error_ = std::move(error);
}
void FakeKeyStore::fail_set(std::optional<key::KeyStoreError> error) {
    std::lock_guard lock(mutex_);
    set_error_ = std::move(error);
}
void FakeKeyStore::fail_remove(std::optional<key::KeyStoreError> error) {
    std::lock_guard lock(mutex_);
    remove_error_ = std::move(error);
}

bool FakeKeyStore::contains(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return secrets_.find(name) != secrets_.end();
}

std::optional<std::vector<std::uint8_t>> FakeKeyStore::secret(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(name);
    if (it == secrets_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
}

void FakeKeyStore::put(std::string_view name, std::vector<std::uint8_t> secret) {
    std::lock_guard lock(mutex_);
    secrets_[std::string(name)] = SecureBytes(secret.begin(), secret.end());
    wipe(secret.data(), secret.size());
}

int FakeKeyStore::gets() const {
    std::lock_guard lock(mutex_);
    return gets_;
}

speech::SpeechJob::Wait FakeSpeechJob::next(std::chrono::milliseconds timeout, speech::Event& event) {
    {
        std::lock_guard lock(mutex_);
        if (!events_.empty()) {
            event = std::move(events_.front());
            events_.pop_front();
            return Wait::Event;
        }
        if (!stay_open_) return Wait::Closed;
    }
    std::this_thread::sleep_for(timeout);
    return Wait::Timeout;
}

tl::expected<std::shared_ptr<speech::SpeechJob>, speech::SpeechError> FakeSpeechEngine::start(
    const std::filesystem::path&, const std::optional<std::filesystem::path>&, const speech::SpeechOptions& opts,
    std::vector<float> given) {
    ++starts;
    samples = std::move(given);
    options = opts;
    if (start_error) return tl::unexpected(*start_error);
    auto job = std::make_shared<FakeSpeechJob>(std::move(events), stay_open);
    events.clear();
    last_job = job;
    return job;
}

}  // namespace voxlane_history::testing
