#pragma once

// What the X11 tests of the paste share: a main loop to pump, another
// application owning a selection, the clipboard as a client reads it, and the
// window manager's active window.

// GoogleTest first: X11 defines None and Bool as macros.
#include <gtest/gtest.h>

#include "linux/gtk_clipboard.hpp"
#include "pump_until.hpp"
#include "voxlane_paste/platform.hpp"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace paste_test {

using namespace std::chrono_literals;

using voxlane_paste::testing::pump_until;

// Another client on its own connection to the server: it owns a selection
// and runs its event loop on a thread of its own. Keep it the last member of
// the class that uses it, so the thread stops before the members it reads go.
class ForeignOwner {
public:
    explicit ForeignOwner(const char* selection) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        selection_ = XInternAtom(display_, selection, False);
        XSetSelectionOwner(display_, selection_, window_, CurrentTime);
        owns_ = XGetSelectionOwner(display_, selection_) == window_;
        XSync(display_, False);
    }

    ~ForeignOwner() {
        if (display_ == nullptr) return;
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    ForeignOwner(const ForeignOwner&) = delete;
    ForeignOwner& operator=(const ForeignOwner&) = delete;

    // Runs `loop` on the thread until stopping() holds.
    void run(std::function<void()> loop) {
        if (display_ != nullptr) thread_ = std::thread(std::move(loop));
    }

    bool owns() const { return owns_; }
    bool stopping() const { return stop_; }
    Display* display() const { return display_; }
    Window window() const { return window_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // The next event, or false once `limit` has passed or the owner stops.
    bool next(XEvent& event, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            if (XPending(display_) > 0) {
                XNextEvent(display_, &event);
                return true;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 20);
        }
        return false;
    }

    // Tells the requestor its answer is in `property` (None: refused).
    void reply(const XSelectionRequestEvent& request, Atom property) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = property;
        XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

private:
    Display* display_ = nullptr;
    Window window_ = None;
    Atom selection_ = None;
    bool owns_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Another application owning a selection (the clipboard unless named) and
// serving the given (target, data) pairs.
// Each target with its data; a target without data is offered but refused.
using Targets = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What the other application answers: everything, its target list only
// (it never converts any data), or nothing at all.
enum class Answers { All, TargetsOnly, Nothing };

class OtherClient {
public:
    explicit OtherClient(Targets targets, Answers answers = Answers::All, const char* selection = "CLIPBOARD")
        : targets_(std::move(targets)), answers_(answers), owner_(selection) {
        if (owner_.display() == nullptr) return;
        targets_atom_ = owner_.atom("TARGETS");
        for (const auto& target : targets_) atoms_.push_back(owner_.atom(target.first.c_str()));
        owner_.run([this] { serve(); });
    }

    bool owns() const { return owner_.owns(); }
    bool lost() const { return lost_; }
    Window window() const { return owner_.window(); }

private:
    void serve() {
        XEvent event;
        while (!owner_.stopping()) {
            if (!owner_.next(event, 100ms)) continue;
            if (event.type == SelectionClear) lost_ = true;
            if (event.type == SelectionRequest) answer(event.xselectionrequest);
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        if (answers_ == Answers::Nothing) return;
        if (answers_ == Answers::TargetsOnly && request.target != targets_atom_) return;
        Display* display = owner_.display();
        Atom answered = None;
        const Atom property = request.property == None ? request.target : request.property;
        if (request.target == targets_atom_) {
            std::vector<Atom> list{targets_atom_};
            list.insert(list.end(), atoms_.begin(), atoms_.end());
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            answered = property;
        }
        for (std::size_t i = 0; i < atoms_.size(); ++i) {
            if (request.target != atoms_[i] || !targets_[i].second) continue;
            const std::string& data = *targets_[i].second;
            XChangeProperty(display, request.requestor, property, atoms_[i], 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
            answered = property;
        }
        owner_.reply(request, answered);
    }

    Targets targets_;
    Answers answers_;
    Atom targets_atom_ = None;
    std::vector<Atom> atoms_;
    std::atomic<bool> lost_{false};
    ForeignOwner owner_;
};

inline GtkClipboard* clipboard(GdkAtom selection = GDK_SELECTION_CLIPBOARD) { return gtk_clipboard_get(selection); }

inline std::optional<std::string> clipboard_text(GdkAtom selection = GDK_SELECTION_CLIPBOARD) {
    gchar* text = gtk_clipboard_wait_for_text(clipboard(selection));
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    g_free(text);
    return copy;
}

// The data of one target, nullopt when it is not offered.
inline std::optional<std::string> clipboard_data(const char* target) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard(), gdk_atom_intern(target, FALSE));
    if (data == nullptr) return std::nullopt;
    std::optional<std::string> bytes;
    if (gtk_selection_data_get_length(data) >= 0) {
        bytes.emplace(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                      static_cast<std::size_t>(gtk_selection_data_get_length(data)));
    }
    gtk_selection_data_free(data);
    return bytes;
}

// The targets the clipboard offers, in order, without the bookkeeping ones.
inline std::vector<std::string> offered_targets() {
    GdkAtom* atoms = nullptr;
    gint count = 0;
    std::vector<std::string> names;
    if (!gtk_clipboard_wait_for_targets(clipboard(), &atoms, &count)) return names;
    for (gint i = 0; i < count; ++i) {
        gchar* name = gdk_atom_name(atoms[i]);
        if (!voxlane_paste::x11::is_bookkeeping_target(name)) names.emplace_back(name);
        g_free(name);
    }
    g_free(atoms);
    return names;
}

inline Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

inline Window clipboard_owner() { return XGetSelectionOwner(xdisplay(), XInternAtom(xdisplay(), "CLIPBOARD", False)); }

// A window manager names the active window on the root window; Xvfb runs
// none, so the test plays its part for the length of one case.
class ActiveWindow {
public:
    explicit ActiveWindow(Window window) : property_(XInternAtom(xdisplay(), "_NET_ACTIVE_WINDOW", False)) {
        if (window == None) return;
        XChangeProperty(xdisplay(), DefaultRootWindow(xdisplay()), property_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(xdisplay(), False);
    }
    ~ActiveWindow() {
        XDeleteProperty(xdisplay(), DefaultRootWindow(xdisplay()), property_);
        XSync(xdisplay(), False);
    }

private:
    Atom property_;
};

// Runs another X client to its end while our main loop serves the clipboard;
// its standard output, or nullopt when it could not run or failed.
inline std::optional<std::string> run_client(const std::vector<const char*>& argv) {
    std::vector<const gchar*> terminated(argv.begin(), argv.end());
    terminated.push_back(nullptr);
    GSubprocess* process = g_subprocess_newv(terminated.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (process == nullptr) return std::nullopt;
    struct Outcome {
        bool done = false;
        bool ok = false;
        std::string out;
    } outcome;
    g_subprocess_communicate_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* outcome = static_cast<Outcome*>(data);
            GBytes* out = nullptr;
            auto* child = G_SUBPROCESS(source);
            if (g_subprocess_communicate_finish(child, result, &out, nullptr, nullptr) &&
                g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0 && out != nullptr) {
                gsize size = 0;
                const auto* bytes = static_cast<const char*>(g_bytes_get_data(out, &size));
                outcome->out.assign(bytes, size);
                outcome->ok = true;
            }
            if (out != nullptr) g_bytes_unref(out);
            outcome->done = true;
        },
        &outcome);
    const bool ended = pump_until([&] { return outcome.done; }, 10s);
    if (!ended) {
        g_subprocess_force_exit(process);
        pump_until([&] { return outcome.done; }, 5s);
    }
    g_object_unref(process);
    if (!outcome.ok) return std::nullopt;
    return outcome.out;
}

// One paste through the platform paster, made and dropped as the application
// does; the paste carries on after the paster is gone.
inline voxlane_paste::paster::PasteResult run_paste(voxlane_paste::PasteOptions options, std::string text) {
    using voxlane_paste::paster::PasteResult;
    auto paster = voxlane_paste::platform_paster_with(options);
    if (!paster) return tl::unexpected(paster.error());
    auto result = std::make_shared<std::optional<PasteResult>>();
    (*paster)->paste(std::move(text), [result](PasteResult r) { *result = std::move(r); });
    paster->reset();
    EXPECT_TRUE(pump_until([&] { return result->has_value(); })) << "the paste never finished";
    if (!result->has_value()) return tl::unexpected(voxlane_paste::error::PasteError::clipboard("timed out"));
    return **result;
}

}  // namespace paste_test
