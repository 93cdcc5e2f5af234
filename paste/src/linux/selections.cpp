#include "linux/selections.hpp"

namespace voxlane_paste::x11 {

tl::expected<std::optional<SelectionsAccess::Snapshot>, error::PasteError> SelectionsAccess::snapshot() {
    Snapshot all;
    for (GtkClipboardAccess& selection : selections_) {
        auto taken = selection.snapshot();
        if (!taken) return tl::unexpected(std::move(taken.error()));
        if (!*taken) return std::nullopt;
        all.push_back(std::move(**taken));
    }
    return all;
}

tl::expected<SelectionsAccess::Token, error::PasteError> SelectionsAccess::write_text(std::string_view text) {
    Token all;
    for (GtkClipboardAccess& selection : selections_) {
        auto written = selection.write_text(text);
        if (!written) return tl::unexpected(std::move(written.error()));
        all.push_back(*written);
    }
    return all;
}

tl::expected<SelectionsAccess::Token, error::PasteError> SelectionsAccess::token() {
    Token all;
    for (GtkClipboardAccess& selection : selections_) {
        auto current = selection.token();
        if (!current) return tl::unexpected(std::move(current.error()));
        all.push_back(*current);
    }
    return all;
}

tl::expected<void, error::PasteError> SelectionsAccess::restore(Snapshot snapshot) {
    // Every selection is put back even when one of them fails; the first
    // failure is the one reported.
    tl::expected<void, error::PasteError> outcome;
    for (std::size_t i = 0; i < selections_.size() && i < snapshot.size(); ++i) {
        auto restored = selections_[i].restore(std::move(snapshot[i]));
        if (!restored && outcome) outcome = std::move(restored);
    }
    return outcome;
}

}  // namespace voxlane_paste::x11
