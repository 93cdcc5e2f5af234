#pragma once

// The text for a Shift+Insert paste: text fields take the clipboard there,
// terminals the primary selection, so the text goes on both and both are
// put back. The clipboard decides the paste; the primary selection is kept
// as well as it can be (a compositor may lack it) and left alone once the
// user selected something else.

#include "wayland/wl_clipboard.hpp"

#include <voxlane_base/log.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

namespace voxlane_paste::wayland {

class BothSelections {
public:
    struct Snapshot {
        WlClipboard::Snapshot clipboard;
        std::optional<WlClipboard::Snapshot> primary;  // none: not kept, our text stays there
    };
    using Token = WlClipboard::Token;

    BothSelections(WlClipboard clipboard, WlClipboard primary)
        : clipboard_(std::move(clipboard)), primary_(std::move(primary)) {}

    // Both within one bound: the paste waits for them.
    tl::expected<std::optional<Snapshot>, error::PasteError> snapshot() {
        using Clock = std::chrono::steady_clock;
        const auto began = Clock::now();
        auto clipboard = clipboard_.snapshot(WlClipboard::kSnapshotLimit);
        if (!clipboard) return tl::unexpected(std::move(clipboard.error()));
        if (!*clipboard) return std::nullopt;
        Snapshot kept{std::move(**clipboard), std::nullopt};
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        auto primary = primary_.snapshot(std::max(WlClipboard::kSnapshotLimit - spent, std::chrono::milliseconds(250)));
        if (!primary) logger()->warn("paste: the primary selection is not kept: {}", primary.error().detail());
        if (primary && *primary) kept.primary = std::move(**primary);
        return kept;
    }

    tl::expected<Token, error::PasteError> write_text(std::string_view text) {
        auto written = clipboard_.write_text(text);
        if (!written) return written;
        auto primary = primary_.write_text(text);
        primary_written_.reset();
        if (primary) {
            primary_written_ = *primary;
        } else {
            logger()->warn(
                "paste: the primary selection did not take the text ({}); a terminal that pastes it on "
                "Shift+Insert gets what was selected before",
                primary.error().detail());
        }
        return written;
    }

    tl::expected<Token, error::PasteError> token() { return clipboard_.token(); }

    // A text field reads the clipboard, a terminal the primary selection.
    std::optional<std::uint64_t> reads() {
        const auto clipboard = clipboard_.reads();
        if (!clipboard) return std::nullopt;
        return *clipboard + (primary_written_ ? primary_.reads().value_or(0) : 0);
    }

    tl::expected<void, error::PasteError> restore(Snapshot snapshot) {
        auto restored = clipboard_.restore(std::move(snapshot.clipboard));
        if (snapshot.primary && primary_written_ && primary_.token() == *primary_written_) {
            if (auto primary = primary_.restore(std::move(*snapshot.primary)); !primary) {
                logger()->warn("paste: the primary selection is not put back: {}", primary.error().detail());
            }
        }
        primary_written_.reset();
        return restored;
    }

private:
    static std::shared_ptr<spdlog::logger> logger() {
        return voxlane_base::log::module_logger("voxlane_paste::wayland");
    }

    WlClipboard clipboard_;
    WlClipboard primary_;
    std::optional<Token> primary_written_;
};

}  // namespace voxlane_paste::wayland
