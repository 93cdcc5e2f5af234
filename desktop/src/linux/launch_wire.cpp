/*
 * Turns a launch request into bytes and back. `frame` puts the length before the body, and `read`
 * is called again on everything received so far until it reports a whole request or refuses the
 * bytes.
 */
#include "linux/launch_wire.hpp"

#include <cstdint>
#include <iterator>

namespace desktop::launch_wire {

namespace {

constexpr std::size_t header_bytes = 4;

}  // namespace

std::string frame(const Request& request) {
    std::string body = request.working_folder;
    body.push_back('\0');
    for (const auto& argument : request.arguments) {
        body += argument;
        body.push_back('\0');
    }
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string framed;
    // Folder `/a` with argument `b` gives the body `/a\0b\0`, 5 bytes, so the header is 0, 0, 0,
    // 5.
    for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(static_cast<char>((size >> shift) & 0xff));
    return framed + body;
}

Reading read(std::string_view received, Request& request) {
    if (received.size() < header_bytes) return Reading::Incomplete;
    std::size_t size = 0;
    for (std::size_t i = 0; i < header_bytes; ++i) size = (size << 8) | static_cast<unsigned char>(received[i]);
    if (size == 0 || size > max_body_bytes) return Reading::Invalid;
    if (received.size() < header_bytes + size) return Reading::Incomplete;
    if (received.size() > header_bytes + size) return Reading::Invalid;
    std::string_view body = received.substr(header_bytes);
    // With a NUL at the end, `find` below succeeds on each round, so `end + 1` cannot wrap and
    // `parts` holds at least the folder.
    if (body.back() != '\0') return Reading::Invalid;
    std::vector<std::string> parts;
    while (!body.empty()) {
        const std::size_t end = body.find('\0');
        parts.emplace_back(body.substr(0, end));
        body.remove_prefix(end + 1);
    }
    request.working_folder = std::move(parts.front());
    request.arguments.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    return Reading::Whole;
}

}  // namespace desktop::launch_wire
