#pragma once

// The clipboard through the compositor's data-control protocol, spoken by
// us: every type another application offered can be read and offered again,
// and what we put on the clipboard is served from our own memory by a thread
// that ends when someone else takes the clipboard. No file and no other
// program ever holds the text.

#include "linux/wiped_bytes.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlane_paste::wayland {

struct ClipboardEntry {
    std::string type;
    x11::WipedBytes data;
};

// What a snapshot read; `skipped` names the types left out, too large.
struct ReadClipboard {
    std::vector<ClipboardEntry> entries;  // empty: nothing was on the clipboard
    std::vector<std::string> too_large;
};

// The clipboard, or the primary selection (what was selected last, pasted
// by the middle button or Shift+Insert).
enum class Selection { Clipboard, Primary };

namespace data_control {

// Whether $WAYLAND_DISPLAY offers the protocol with a seat (for the primary
// selection, in its second version).
bool available(Selection which = Selection::Clipboard);

// Every offered type, each up to `max_type_bytes`; a type that takes longer
// than `limit` to come ends the read with an error.
tl::expected<ReadClipboard, std::string> read(std::size_t max_type_bytes, std::chrono::milliseconds limit,
                                              Selection which = Selection::Clipboard);

// True while the clipboard is still ours (nobody took it since we served it).
using Serving = std::shared_ptr<const std::atomic<bool>>;

// Puts `entries` on the clipboard, served by a thread of ours until another
// client replaces them. Several types may name one datum: `entries` holds
// the data, `types` the offered names, each with the index of its entry.
struct Offer {
    std::vector<ClipboardEntry> entries;
    std::vector<std::pair<std::string, std::size_t>> types;
};
tl::expected<Serving, std::string> serve(Offer offer, Selection which = Selection::Clipboard);

// Empties the clipboard.
tl::expected<void, std::string> clear(Selection which = Selection::Clipboard);

}  // namespace data_control
}  // namespace voxlane_paste::wayland
