#pragma once

#include <desktop/testing/fake_app.hpp>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <string>

namespace voxlane::headless {

using Json = nlohmann::ordered_json;

// Standard output: one JSON value a line, each flushed at once, from any
// thread. The shell's events are printed in the order they were emitted,
// and all those emitted before a reply are printed before it.
class LineOutput {
public:
    LineOutput(std::FILE* out, const desktop::testing::FakeApp& app) : out_(out), app_(&app) {}

    void write(const Json& line);
    // {"id": ..., "ok": true, "value": ...} or {"id": ..., "ok": false, "error": ...};
    // `json` is the answer's JSON text.
    void reply(const Json& id, bool ok, const std::string& json);
    // {"channel": ..., "message": ...}
    void channel_message(const Json& channel, const std::string& json);
    // Prints the events emitted since the last call.
    void events();
    // From now on no events are printed: the shell is going away.
    void forget_app();

private:
    void write_locked(const Json& line);
    void events_locked();

    std::mutex mutex_;
    std::FILE* out_;
    const desktop::testing::FakeApp* app_;  // none once forgotten
    std::size_t events_printed_ = 0;
};

// A JSON text as a value; a text that is not JSON stays a string.
Json parsed_or_text(const std::string& json);

}  // namespace voxlane::headless
