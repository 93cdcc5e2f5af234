#pragma once

// The text for a Shift+Insert paste: text fields take the clipboard there,
// terminals the primary selection, so the text goes on both and both are
// put back. The clipboard decides the paste; the primary selection is kept
// as well as it can be (a compositor may lack it) and left alone once the
// user selected something else.

#include "wayland/wl_clipboard.hpp"

#include <glib.h>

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

    tl::expected<std::optional<Snapshot>, error::PasteError> snapshot() {
        auto clipboard = clipboard_.snapshot();
        if (!clipboard) return tl::unexpected(std::move(clipboard.error()));
        if (!*clipboard) return std::nullopt;
        Snapshot kept{std::move(**clipboard), std::nullopt};
        auto primary = primary_.snapshot();
        if (!primary) g_message("paste: the primary selection is not kept: %s", primary.error().detail().c_str());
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
            g_message("paste: the primary selection did not take the text: %s", primary.error().detail().c_str());
        }
        return written;
    }

    tl::expected<Token, error::PasteError> token() { return clipboard_.token(); }

    tl::expected<void, error::PasteError> restore(Snapshot snapshot) {
        auto restored = clipboard_.restore(std::move(snapshot.clipboard));
        if (snapshot.primary && primary_written_ && primary_.token() == *primary_written_) {
            if (auto primary = primary_.restore(std::move(*snapshot.primary)); !primary) {
                g_message("paste: the primary selection is not put back: %s", primary.error().detail().c_str());
            }
        }
        primary_written_.reset();
        return restored;
    }

private:
    WlClipboard clipboard_;
    WlClipboard primary_;
    std::optional<Token> primary_written_;
};

}  // namespace voxlane_paste::wayland
