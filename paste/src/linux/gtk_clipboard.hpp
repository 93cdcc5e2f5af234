#pragma once

// One selection (CLIPBOARD or PRIMARY) through GTK, as the paster sees it.
// Main thread.

#include "linux/clipboard_owner.hpp"
#include "voxlane_paste/error.hpp"

#include <gtk/gtk.h>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace voxlane_paste::x11 {

// The targets the dictated text is offered under as UTF-8, in this order;
// then STRING and TEXT for clients that know no UTF-8.
inline constexpr std::string_view kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8"};
inline constexpr std::string_view kTransientType = "org.nspasteboard.TransientType";
inline constexpr std::string_view kConcealedType = "org.nspasteboard.ConcealedType";
inline constexpr std::string_view kKdePasswordHint = "x-kde-passwordManagerHint";

// Targets that describe the selection instead of holding its data.
bool is_bookkeeping_target(std::string_view target);

// The entries the dictated text is served as.
Entries text_entries(GdkDisplay* display, std::string_view text);

// How much of another owner's clipboard a snapshot keeps. Past any of these
// the snapshot is given up and the paste leaves the clipboard to the text.
struct SnapshotLimits {
    std::size_t bytes = std::size_t{64} << 20;  // all targets' data together
    std::size_t targets = 64;                   // after the left-out image conversions
    std::chrono::milliseconds time{1000};       // for the whole snapshot
};

// Targets that hold the same image in another format: after the owner's
// first image format the others are conversions and are left out.
bool is_image_target(std::string_view target);

class GtkClipboardAccess {
public:
    using Snapshot = Entries;
    using Token = OwnerToken;

    explicit GtkClipboardAccess(GdkDisplay* display, GdkAtom selection = GDK_SELECTION_CLIPBOARD,
                                SnapshotLimits limits = {})
        : display_(display), selection_(selection), limits_(limits) {}

    // Asks the owner itself, running the main loop while it answers.
    tl::expected<std::optional<Snapshot>, error::PasteError> snapshot();
    tl::expected<Token, error::PasteError> write_text(std::string_view text);
    tl::expected<Token, error::PasteError> token();
    tl::expected<void, error::PasteError> restore(Snapshot snapshot);

private:
    ClipboardOwner& owner() const { return ClipboardOwner::of(selection_); }

    GdkDisplay* display_;
    GdkAtom selection_;
    SnapshotLimits limits_;
};

}  // namespace voxlane_paste::x11
