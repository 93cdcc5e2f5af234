#pragma once

// The Wayland clipboard through wl-clipboard's wl-copy and wl-paste, which
// use the compositor's data-control protocol. wl-copy stays behind as a
// small server of the copied data until another client takes the clipboard;
// its open error stream tells us whether it still serves ours.

#include "linux/wiped_bytes.hpp"
#include "voxlane_paste/error.hpp"
#include "wayland/tool_run.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane_paste::wayland {

// The type the clipboard keeps: wl-copy serves one type (with its plain-text
// aliases when it is text), so only the best one is taken and put back.
// Text first, since every application reads it; otherwise the first type.
std::optional<std::string> type_to_keep(const std::vector<std::string>& offered);

struct ClipboardEntry {
    std::string type;
    x11::WipedBytes data;
};

struct ClipboardToken {
    std::uint64_t serial = 0;  // our writes so far
    bool served = false;       // the server of our last write still runs
    bool operator==(const ClipboardToken&) const = default;
};

class WlClipboard {
public:
    using Snapshot = std::optional<ClipboardEntry>;  // none: the clipboard was empty
    using Token = ClipboardToken;

    explicit WlClipboard(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

    tl::expected<std::optional<Snapshot>, error::PasteError> snapshot();
    tl::expected<Token, error::PasteError> write_text(std::string_view text);
    tl::expected<Token, error::PasteError> token();
    tl::expected<void, error::PasteError> restore(Snapshot snapshot);

private:
    tl::expected<void, error::PasteError> serve(const std::string& type, std::string_view data);

    struct State {
        std::uint64_t serial = 0;
        OwnedFd serving;
    };
    std::chrono::milliseconds limit_;
    std::shared_ptr<State> state_;  // copies share it: the server's stream stays ours
};

}  // namespace voxlane_paste::wayland
