#pragma once

#include "line_output.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace voxlane::headless {

// One input line: {"id": 1, "cmd": "history_list", "args": {...}}.
struct Request {
    Json id;           // a number or a string, echoed in the reply
    std::string cmd;
    std::string args;  // the JSON text handed to the command, "{}" when absent
};

// Why a line is not a request, with its id when it had one.
struct Malformed {
    std::optional<Json> id;
    std::string error;
};

tl::expected<Request, Malformed> read_request(std::string_view line);

// The reply line to a malformed one: {"id": ..., "ok": false, "error": "..."}.
Json malformed_reply(Malformed malformed);

}  // namespace voxlane::headless
