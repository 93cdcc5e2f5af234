#pragma once

// The Wayland clipboard. Where the compositor has the data-control protocol
// (wlroots, KDE) we speak it ourselves: every offered type is kept and put
// back, and our data is served from our memory. Elsewhere wl-clipboard's
// wl-paste and wl-copy stand in, one type at a time; wl-copy buffers its
// input in /tmp/wl-copy-buffer-*, so any such folder of ours that a failed
// or killed wl-copy leaves behind is removed.

#include "linux/wiped_bytes.hpp"
#include "voxlane_paste/error.hpp"
#include "wayland/copy_reads.hpp"
#include "wayland/data_control.hpp"
#include "wayland/tool_run.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane_paste::wayland {

// The type wl-copy puts back: it serves one type (with its plain-text
// aliases when it is text), so only the best one is taken.
// Text first, since every application reads it; otherwise the first type.
std::optional<std::string> type_to_keep(const std::vector<std::string>& offered);

// Removes the wl-copy buffers under `folder` that are ours and hold `data`.
void remove_copy_buffers(const std::filesystem::path& folder, std::string_view data);

struct ClipboardToken {
    std::uint64_t serial = 0;  // our writes so far
    bool served = false;       // the server of our last write still runs
    bool operator==(const ClipboardToken&) const = default;
};

class WlClipboard {
public:
    using Snapshot = std::vector<ClipboardEntry>;  // empty: the clipboard was empty
    using Token = ClipboardToken;

    enum class Route { Detect, Tools };

    // `limit`: for each run of a tool. A snapshot takes at most
    // `snapshot_limit` and `max_bytes` in all (the paste waits for it and
    // holds it); what does not fit is left out and the log says so.
    // Route::Tools takes wl-clipboard even where the protocol is there.
    static constexpr std::chrono::milliseconds kLimit{2000};
    static constexpr std::chrono::milliseconds kSnapshotLimit{1000};
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
    explicit WlClipboard(std::chrono::milliseconds limit = kLimit, std::size_t max_bytes = kMaxBytes,
                         Route route = Route::Detect, Selection selection = Selection::Clipboard);

    tl::expected<std::optional<Snapshot>, error::PasteError> snapshot(std::chrono::milliseconds within = kSnapshotLimit);
    tl::expected<Token, error::PasteError> write_text(std::string_view text);
    tl::expected<Token, error::PasteError> token();
    tl::expected<void, error::PasteError> restore(Snapshot snapshot);
    // How many times another client has read what we put there last; none
    // when that cannot be told.
    std::optional<std::uint64_t> reads();
    // Whether this clipboard can tell reads and offers the selection at all.
    bool speaks_protocol() { return own_protocol(); }

private:
    bool own_protocol();
    // The tool's command with what it needs to work on our selection.
    std::vector<std::string> tool(std::initializer_list<std::string> argv) const;
    tl::expected<std::optional<Snapshot>, error::PasteError> snapshot_by_tools(std::chrono::milliseconds within);
    tl::expected<void, error::PasteError> serve(data_control::Offer offer);
    tl::expected<void, error::PasteError> serve_by_tool(const std::string& type, std::string_view data);

    struct State {
        std::optional<bool> own_protocol;
        std::uint64_t serial = 0;
        data_control::Serving serving;  // our own protocol
        OwnedFd tool_serving;           // wl-copy
        x11::WipedBytes tool_data;      // what wl-copy was given, to find its buffer
        CopyReads tool_reads;           // of what wl-copy serves
    };
    Selection selection_;
    std::chrono::milliseconds limit_;
    std::size_t max_bytes_;
    std::shared_ptr<State> state_;  // copies share it: the server stays ours
};

}  // namespace voxlane_paste::wayland
