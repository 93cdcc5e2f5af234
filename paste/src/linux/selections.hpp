#pragma once

// Several selections written and put back as one clipboard. xterm pastes the
// PRIMARY selection (or the CLIPBOARD, when set to select to it), so the
// dictated text goes on both; everyone else gets the CLIPBOARD alone.
// Main thread.

#include "linux/gtk_clipboard.hpp"
#include "voxlane_paste/error.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace voxlane_paste::x11 {

class SelectionsAccess {
public:
    // One snapshot and one token per selection, in the order given.
    using Snapshot = std::vector<GtkClipboardAccess::Snapshot>;
    using Token = std::vector<GtkClipboardAccess::Token>;

    explicit SelectionsAccess(std::vector<GtkClipboardAccess> selections) : selections_(std::move(selections)) {}

    // Not whole when any selection is not: then none is put back.
    tl::expected<std::optional<Snapshot>, error::PasteError> snapshot();
    tl::expected<Token, error::PasteError> write_text(std::string_view text);
    // Changed when any selection changed: a restore then leaves them all.
    tl::expected<Token, error::PasteError> token();
    tl::expected<void, error::PasteError> restore(Snapshot snapshot);

private:
    std::vector<GtkClipboardAccess> selections_;
};

}  // namespace voxlane_paste::x11
