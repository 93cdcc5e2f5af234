/*
 * Writes protocol lines to one stream under one mutex. The public methods take the lock and pass
 * on to the _locked helpers, which expect it held and never take it themselves. reply() and
 * events() share the count of events already printed, so an event goes out once, whichever of them
 * runs first.
 */
#include "line_output.hpp"

#include "flat_json.hpp"

#include <chrono>
#include <vector>

namespace voxlane::headless {

Json parsed_or_text(const std::string& json) {
    // With exceptions turned off, a failed parse yields a discarded value.
    Json parsed = Json::parse(json, nullptr, false);
    if (parsed.is_discarded()) return Json(json);
    return parsed;
}

void LineOutput::write(const Json& line) {
    std::lock_guard lock(mutex_);
    write_locked(line);
}

void LineOutput::reply(const Json& id, bool ok, const std::string& json) {
    Json line = Json::object();
    line["id"] = id;
    line["ok"] = ok;
    line[ok ? "value" : "error"] = parsed_or_text(json);
    std::lock_guard lock(mutex_);
    // Under the same lock as the reply, so no other thread's line falls between them.
    events_locked();
    write_locked(line);
}

void LineOutput::channel_message(const Json& channel, const std::string& json) {
    Json line = Json::object();
    line["channel"] = channel;
    line["message"] = parsed_or_text(json);
    std::lock_guard lock(mutex_);
    write_locked(line);
}

void LineOutput::events() {
    std::lock_guard lock(mutex_);
    events_locked();
}

void LineOutput::forget_app() {
    // The lock waits out a print in progress: once this returns, the app is not touched from here
    // again.
    std::lock_guard lock(mutex_);
    app_ = nullptr;
}

void LineOutput::events_locked() {
    if (app_ == nullptr) return;
    // Copies only the new events, under the shell's own lock.
    std::vector<desktop::testing::EmittedEvent> fresh;
    app_->wait_events(
        [&](const std::vector<desktop::testing::EmittedEvent>& all) {
            // With 5 printed and 7 emitted, this copies indexes 5 and 6, and the count becomes 7.
            for (std::size_t i = events_printed_; i < all.size(); ++i) fresh.push_back(all[i]);
            return true;
        },
        std::chrono::milliseconds(0));
    events_printed_ += fresh.size();
    for (const auto& event : fresh) {
        Json line = Json::object();
        line["event"] = event.name;
        line["payload"] = parsed_or_text(event.payload);
        write_locked(line);
    }
}

void LineOutput::write_locked(const Json& line) {
    // Bytes that are not UTF-8 are replaced so that every line stays JSON.
    const std::string text = flat_dump(line);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

}  // namespace voxlane::headless
