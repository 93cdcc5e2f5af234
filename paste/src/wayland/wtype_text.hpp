#pragma once

// Types a text through wtype, which puts each character on a virtual
// keyboard of its own (the compositor's virtual-keyboard protocol). The text
// goes to wtype's standard input, never its command line, and arrives in
// any window as typed keys: terminals too, and the clipboard stays as it is.

#include "voxlane_paste/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <string_view>

namespace voxlane_paste::wayland {

class WtypeText {
public:
    // `limit` is for a short text once wtype has begun; a long text gets
    // more, since wtype sends its keys one by one.
    explicit WtypeText(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) : limit_(limit) {}
    tl::expected<void, error::PasteError> type(std::string_view text);

private:
    std::chrono::milliseconds limit_;
};

}  // namespace voxlane_paste::wayland
