#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <string>

namespace desktop {

// A data channel the page handed to a command. Messages are JSON texts and
// arrive in order; a send fails once the page that made the channel is gone.
class Channel {
public:
    virtual ~Channel() = default;
    virtual tl::expected<void, Error> send(std::string json) = 0;
};

}  // namespace desktop
