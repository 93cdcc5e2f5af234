#pragma once

// What our process serves on a selection (CLIPBOARD, or PRIMARY for the
// terminals that paste it). X11 has no clipboard store: the owner answers
// every request, also after the paste that wrote it has ended, so the served
// contents belong to one owner per selection for the whole process and live
// until another client takes the selection. Main thread only.

#include "linux/wiped_bytes.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voxlane_paste::x11 {

// One target of the clipboard with the data it converts to.
struct Entry {
    std::string target;
    std::string type;  // the type the data came as
    int format = 8;    // 8, 16 or 32 bits per unit
    WipedBytes data;
};

using Entries = std::vector<Entry>;

// The clipboard state as the paste sees it: the number of times our contents
// were set or lost, and whether the X server still names us the owner.
struct OwnerToken {
    std::uint64_t serial = 0;
    bool owned = false;
    bool operator==(const OwnerToken&) const = default;
};

class ClipboardOwner {
public:
    // The owner of GDK_SELECTION_CLIPBOARD or GDK_SELECTION_PRIMARY.
    static ClipboardOwner& of(GdkAtom selection);

    // Takes the selection with these entries; false when it cannot be taken.
    bool serve(GdkDisplay* display, Entries entries);
    // Gives the selection up, leaving it empty.
    void release(GdkDisplay* display);
    OwnerToken token(GdkDisplay* display);

    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

private:
    struct Content {
        ClipboardOwner* owner;
        Entries entries;
    };

    explicit ClipboardOwner(GdkAtom selection) : selection_(selection) {}
    static void get_entry(GtkClipboard* clipboard, GtkSelectionData* selection, guint index, gpointer content);
    static void lost(GtkClipboard* clipboard, gpointer content);

    GdkAtom selection_;
    std::unique_ptr<Content> current_;
    std::uint64_t serial_ = 0;
};

}  // namespace voxlane_paste::x11
