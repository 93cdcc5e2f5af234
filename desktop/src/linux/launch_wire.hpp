#pragma once

// What a later launch and the running instance say on the single-instance
// socket. The launch sends its request and waits; the instance reads it
// whole and answers `ready`; the launch, if it still waits, says `go`, and
// only then is the request carried out. A launch that gave up, was ended,
// or sent nothing is never acted on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::launch_wire {

// Instance to launch: the request is read and will be carried out on `go`.
inline constexpr char ready = '\x01';
// Launch to instance: still waiting, carry it out.
inline constexpr char go = '\x02';

// A launch sends a few paths; anything far larger is not one of ours.
inline constexpr std::size_t max_body_bytes = 64 * 1024;

struct Request {
    std::string working_folder;
    std::vector<std::string> arguments;
};

// The request as sent: its body's length (4 bytes, most significant first),
// then the working folder and each argument, each ended by a NUL byte.
std::string frame(const Request& request);

enum class Reading { Incomplete, Whole, Invalid };

// What the bytes received so far hold. Whole only when they are exactly one
// request: a byte after it came before our `ready` and is refused.
Reading read(std::string_view received, Request& request);

}  // namespace desktop::launch_wire
