#include "linux/clipboard_owner.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace voxlane_paste::x11 {

ClipboardOwner& ClipboardOwner::of(GdkAtom selection) {
    static ClipboardOwner clipboard(GDK_SELECTION_CLIPBOARD);
    static ClipboardOwner primary(GDK_SELECTION_PRIMARY);
    return selection == GDK_SELECTION_PRIMARY ? primary : clipboard;
}

bool ClipboardOwner::serve(GdkDisplay* display, Entries entries) {
    auto content = std::make_unique<Content>(Content{this, std::move(entries)});
    std::vector<GtkTargetEntry> targets;
    targets.reserve(content->entries.size());
    for (std::size_t i = 0; i < content->entries.size(); ++i) {
        targets.push_back(GtkTargetEntry{const_cast<gchar*>(content->entries[i].target.c_str()), 0,
                                         static_cast<guint>(i)});
    }
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, selection_);
    // Taking the clipboard over from ourselves drops the old contents through lost().
    if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), &get_entry,
                                     &lost, content.get())) {
        return false;
    }
    // A clipboard manager may keep every target once we quit (managers keep
    // the CLIPBOARD only). GTK forgets this whenever the owner changes.
    if (selection_ == GDK_SELECTION_CLIPBOARD) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    current_ = std::move(content);
    ++serial_;
    return true;
}

void ClipboardOwner::release(GdkDisplay* display) {
    gtk_clipboard_clear(gtk_clipboard_get_for_display(display, selection_));
    if (current_) {
        current_.reset();
        ++serial_;
    }
}

OwnerToken ClipboardOwner::token(GdkDisplay* display) {
    // Ask the server as well: its selection-clear event may still be queued.
    bool owned = false;
    if (current_) {
        Display* xdisplay = gdk_x11_display_get_xdisplay(display);
        const Window owner = XGetSelectionOwner(xdisplay, gdk_x11_atom_to_xatom_for_display(display, selection_));
        owned = owner != None && gdk_x11_window_lookup_for_display(display, owner) != nullptr;
    }
    return OwnerToken{serial_, owned};
}

void ClipboardOwner::get_entry(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data) {
    const auto* content = static_cast<const Content*>(data);
    if (index >= content->entries.size()) return;
    const Entry& entry = content->entries[index];
    gtk_selection_data_set(selection, gdk_atom_intern(entry.type.c_str(), FALSE), entry.format, entry.data.data(),
                           static_cast<gint>(entry.data.size()));
}

void ClipboardOwner::lost(GtkClipboard*, gpointer data) {
    auto* content = static_cast<Content*>(data);
    ClipboardOwner* owner = content->owner;
    if (owner->current_.get() == content) {
        owner->current_.reset();  // wipes the entries
        ++owner->serial_;
    }
}

}  // namespace voxlane_paste::x11
