/*
 * Runs one command through the dispatcher and keeps its answer for a test to inspect. Each call
 * gets a fresh responder, shared with the returned Call, so an answer given after the call returns
 * can still be read.
 */
#pragma once

// Calls through the dispatcher with a recording responder.

#include "commands/groups.hpp"

#include <desktop/invocation.hpp>
#include <desktop/testing/fake_app.hpp>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace voxlane::testing {

struct Reply {
    bool ok = false;
    nlohmann::ordered_json value;
};

class RecordingResponder final : public desktop::InvocationResponder {
public:
    void answer(bool ok, std::string json) override {
        std::lock_guard lock(mutex_);
        ++answers_;
        // Parsing throws on malformed JSON; by then the answer is counted, but the earlier reply
        // stays.
        reply_ = Reply{ok, nlohmann::ordered_json::parse(json)};
    }
    tl::expected<std::shared_ptr<desktop::Channel>, desktop::Error> channel(
        const nlohmann::ordered_json& reference) override {
        // {"id": 7} gets the fake channel; {"id": 8}, or a bare 7, gets the error. The key is
        // checked first because a const lookup must not miss.
        if (reference.is_object() && reference.contains("id") && reference["id"] == 7) return channel_;
        return tl::make_unexpected(desktop::Error{"no such channel"});
    }

    std::optional<Reply> reply() const {
        std::lock_guard lock(mutex_);
        return reply_;
    }
    // Tells a repeated answer from a single one, since reply_ keeps just the latest.
    int answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    const std::shared_ptr<desktop::testing::FakeChannel>& fake_channel() const { return channel_; }

private:
    mutable std::mutex mutex_;
    std::optional<Reply> reply_;
    int answers_ = 0;
    std::shared_ptr<desktop::testing::FakeChannel> channel_ = std::make_shared<desktop::testing::FakeChannel>();
};

struct Call {
    bool handled = false;
    std::shared_ptr<RecordingResponder> responder;
    // Empty until an answer arrives, whatever handled says.
    std::optional<Reply> reply() const { return responder->reply(); }
};

// One call as the page makes it; args is the JSON text sent.
inline Call call(desktop::App& app, const std::string& name, const std::string& args = "{}") {
    auto responder = std::make_shared<RecordingResponder>();
    desktop::Invocation invocation(name, args, "main", "voxlane://localhost", responder);
    const bool handled = commands::invoke_handler(app, invocation);
    return Call{handled, responder};
}

}  // namespace voxlane::testing
