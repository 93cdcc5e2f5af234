#pragma once

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace voxlane::link {

// The address is no plain https address; carries its first 80 characters.
struct Refused {
    std::string address;
    bool operator==(const Refused&) const = default;
};
// The desktop could not start a handler for the address.
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};

struct LinkError {
    std::variant<Refused, Failed> value;
    bool operator==(const LinkError&) const = default;
};

std::string to_string(const LinkError& error);

// Whether the address may be opened: https only, at most 2048 bytes, no
// white space or control characters, and a host part right after the scheme.
tl::expected<void, LinkError> check(std::string_view address);

// What became of a launch; called on the main loop.
using Launched = std::function<void(tl::expected<void, LinkError>)>;

// Hands the address to the desktop's default https handler and returns
// without waiting for it: a browser started for it may run for hours. The
// launch itself runs on the main loop (GLib's default context), from any
// thread; no shell sees the address. A refused address is returned at once;
// the launch's outcome goes to `launched`, and a failure is logged at warn.
tl::expected<void, LinkError> open(std::string_view address, Launched launched = {});

}  // namespace voxlane::link

template <>
struct fmt::formatter<voxlane::link::LinkError> : fmt::formatter<std::string> {
    auto format(const voxlane::link::LinkError& e, format_context& ctx) const {
        return fmt::formatter<std::string>::format(voxlane::link::to_string(e), ctx);
    }
};
