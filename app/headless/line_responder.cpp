/*
 * Turns answers and channel messages into output lines, and counts the calls still open.
 */
#include "line_responder.hpp"

namespace voxlane::headless {

void Outstanding::add() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void Outstanding::done() {
    {
        std::lock_guard lock(mutex_);
        --count_;
    }
    changed_.notify_all();
}

bool Outstanding::wait_all(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ <= 0; });
}

tl::expected<void, desktop::Error> PrintingChannel::send(std::string json) {
    output_.channel_message(reference_, json);
    return {};
}

void LineResponder::answer(bool ok, std::string json) {
    output_.reply(id_, ok, json);
    // Counted off only after the reply is written, so wait_all() cannot succeed with a line still
    // to print.
    outstanding_.done();
}

tl::expected<std::shared_ptr<desktop::Channel>, desktop::Error> LineResponder::channel(const Json& reference) {
    // Refuses 0, -1, 1.5 and "3"; the type is tested first because get() throws on a string.
    if (!reference.is_number_unsigned() || reference.get<std::uint64_t>() == 0) {
        return tl::make_unexpected(desktop::Error{"not a channel of the page"});
    }
    return std::make_shared<PrintingChannel>(output_, reference);
}

}  // namespace voxlane::headless
