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
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlane_paste::wayland {

struct ClipboardEntry {
    std::string type;
    x11::WipedBytes data;
};

// What a snapshot read; `left_out` names each type not kept and why.
struct ReadClipboard {
    std::vector<ClipboardEntry> entries;  // empty: nothing was on the clipboard
    std::vector<std::string> left_out;
};

// What one snapshot may cost: the paste waits for it, and holds it in memory.
struct ReadBounds {
    std::size_t max_bytes;            // all types together
    std::chrono::milliseconds limit;  // the whole read
};

// The clipboard, or the primary selection (what was selected last, pasted
// by the middle button or Shift+Insert).
enum class Selection { Clipboard, Primary };

namespace data_control {

// Whether $WAYLAND_DISPLAY offers the protocol with a seat (for the primary
// selection, in its second version).
bool available(Selection which = Selection::Clipboard);

// Every offered type within `bounds`, text first: what does not fit in
// the bytes or the time is left out and named. Fails only when the
// compositor cannot be asked.
tl::expected<ReadClipboard, std::string> read(ReadBounds bounds, Selection which = Selection::Clipboard);

// What we serve, as its server thread sees it.
struct ServeState {
    std::atomic<bool> serving{true};     // nobody took the selection since we served it
    std::atomic<std::uint64_t> reads{0};  // clients that asked for it and were given it
};
using Serving = std::shared_ptr<const ServeState>;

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

// A copy of what this process still serves on `which`, if it does: our
// server ends with the process, so at quit it is handed to another.
std::optional<Offer> still_served(Selection which);

}  // namespace data_control
}  // namespace voxlane_paste::wayland
