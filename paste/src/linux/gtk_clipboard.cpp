#include "linux/gtk_clipboard.hpp"

#include "linux/legacy_text.hpp"

#include <gdk/gdkx.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace voxlane_paste::x11 {

namespace {

using Clock = std::chrono::steady_clock;

Entry make_entry(std::string_view target, std::string_view data) {
    return Entry{std::string(target), std::string(target), 8, WipedBytes(data.data(), data.size())};
}

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};

std::string atom_name(GdkAtom atom) {
    std::unique_ptr<gchar, GFreeDeleter> name(gdk_atom_name(atom));
    return name ? std::string(name.get()) : std::string();
}

// One conversion asked of the clipboard's owner. GTK answers each request
// exactly once, also long after we stopped waiting for it (its own time-out
// is 30 s), so the request lives until then; one we gave up on only wipes
// what still arrives.
struct Request {
    bool done = false;
    bool abandoned = false;
    bool answered = false;  // the owner converted the target
    std::string type;
    int format = 8;
    WipedBytes data;
    std::vector<GdkAtom> targets;  // the answer to TARGETS
    GMainLoop* waiting = nullptr;
};

void received(GtkClipboard*, GtkSelectionData* selection, gpointer user) {
    std::unique_ptr<std::shared_ptr<Request>> held(static_cast<std::shared_ptr<Request>*>(user));
    Request& request = **held;
    const gint length = selection != nullptr ? gtk_selection_data_get_length(selection) : -1;
    auto* raw = length > 0 ? const_cast<guchar*>(gtk_selection_data_get_data(selection)) : nullptr;
    if (!request.abandoned && length >= 0) {
        request.answered = true;
        request.type = atom_name(gtk_selection_data_get_data_type(selection));
        request.format = gtk_selection_data_get_format(selection);
        request.data = WipedBytes(raw, static_cast<std::size_t>(length));
        GdkAtom* atoms = nullptr;
        gint count = 0;
        if (gtk_selection_data_get_targets(selection, &atoms, &count)) {
            request.targets.assign(atoms, atoms + count);
            g_free(atoms);
        }
    }
    // GTK keeps its own copy; wipe it before it is freed.
    if (raw != nullptr) wipe_memory(raw, static_cast<std::size_t>(length));
    request.done = true;
    if (request.waiting != nullptr) g_main_loop_quit(request.waiting);
}

// Asks the owner for one target and runs the main loop until it answers or
// the deadline passes; nullptr when it did not answer in time.
std::shared_ptr<Request> ask(GtkClipboard* clipboard, GdkAtom target, Clock::time_point deadline) {
    auto request = std::make_shared<Request>();
    gtk_clipboard_request_contents(clipboard, target, received, new std::shared_ptr<Request>(request));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (!request->done && left.count() > 0) {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        g_source_attach(timer, nullptr);
        request->waiting = loop;
        g_main_loop_run(loop);
        request->waiting = nullptr;
        g_source_destroy(timer);
        g_source_unref(timer);
        g_main_loop_unref(loop);
    }
    if (!request->done) {
        request->abandoned = true;
        return nullptr;
    }
    return request;
}

}  // namespace

bool is_bookkeeping_target(std::string_view target) {
    return target == "TARGETS" || target == "TIMESTAMP" || target == "MULTIPLE" || target == "SAVE_TARGETS" ||
           target == "DELETE" || target == "INSERT_PROPERTY" || target == "INSERT_SELECTION";
}

bool is_image_target(std::string_view target) { return target.substr(0, 6) == "image/"; }

Entries text_entries(GdkDisplay* display, std::string_view text) {
    Entries entries;
    for (std::string_view target : kTextTargets) entries.push_back(make_entry(target, text));
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    for (auto [target, kind] : {std::pair{"STRING", LegacyTarget::String}, std::pair{"TEXT", LegacyTarget::Text}}) {
        if (auto legacy = legacy_text(xdisplay, text, kind)) {
            entries.push_back(Entry{target, std::move(legacy->type), 8, std::move(legacy->data)});
        }
    }
    entries.push_back(make_entry(kTransientType, ""));
    entries.push_back(make_entry(kConcealedType, ""));
    entries.push_back(make_entry(kKdePasswordHint, "secret"));
    return entries;
}

tl::expected<std::optional<GtkClipboardAccess::Snapshot>, error::PasteError> GtkClipboardAccess::snapshot() {
    const Clock::time_point deadline = Clock::now() + limits_.time;
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display_, selection_);
    // Ask the owner itself: GTK's cached target list may still be an earlier
    // owner's when the change has not reached the loop yet.
    auto listed = ask(clipboard, gdk_atom_intern_static_string("TARGETS"), deadline);
    if (!listed) return std::nullopt;
    // No owner, or an owner that offers nothing: an empty clipboard.
    if (!listed->answered) return Entries{};

    std::vector<std::pair<GdkAtom, std::string>> wanted;
    bool has_image = false;
    for (GdkAtom atom : listed->targets) {
        std::string name = atom_name(atom);
        if (name.empty() || is_bookkeeping_target(name)) continue;
        if (is_image_target(name)) {
            if (has_image) continue;
            has_image = true;
        }
        wanted.emplace_back(atom, std::move(name));
    }
    if (wanted.size() > limits_.targets) return std::nullopt;

    Entries entries;
    std::size_t bytes = 0;
    for (auto& [atom, name] : wanted) {
        auto got = ask(clipboard, atom, deadline);
        if (!got) return std::nullopt;
        if (!got->answered) continue;  // a target the owner refuses is not put back
        bytes += got->data.size();
        if (bytes > limits_.bytes) return std::nullopt;
        std::string type = got->type.empty() ? name : std::move(got->type);
        entries.push_back(Entry{std::move(name), std::move(type), got->format, std::move(got->data)});
    }
    return entries;
}

tl::expected<GtkClipboardAccess::Token, error::PasteError> GtkClipboardAccess::write_text(std::string_view text) {
    if (!owner().serve(display_, text_entries(display_, text))) {
        return tl::unexpected(error::PasteError::clipboard("the pasteboard refused the items"));
    }
    return token();
}

tl::expected<GtkClipboardAccess::Token, error::PasteError> GtkClipboardAccess::token() {
    return owner().token(display_);
}

tl::expected<void, error::PasteError> GtkClipboardAccess::restore(Snapshot snapshot) {
    if (snapshot.empty()) {
        owner().release(display_);
        return {};
    }
    if (!owner().serve(display_, std::move(snapshot))) {
        return tl::unexpected(error::PasteError::clipboard("the pasteboard refused the items"));
    }
    return {};
}

}  // namespace voxlane_paste::x11
