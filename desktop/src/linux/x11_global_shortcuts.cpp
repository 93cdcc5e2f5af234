#include "desktop/linux/x11_global_shortcuts.hpp"

#include "desktop/linux/x11_key_names.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <list>
#include <optional>
#include <vector>

namespace desktop {

namespace {

// The modifiers a combination is made of; lock keys are grabbed as variants.
constexpr unsigned int combination_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// A release waits this long at most for the combination's modifiers to come up.
constexpr gint64 longest_modifier_wait_us = 1'000'000;
constexpr guint modifier_poll_ms = 10;
// What waits for the keys to be let go goes ahead after this at the latest.
constexpr guint longest_hold_wait_ms = 10'000;
// An event older than this by the server's clock is taken as new: the
// clocks disagree (the server's wraps after 49 days).
constexpr unsigned long longest_event_age_ms = 10 * 60 * 1000;

// Xlib reports errors through one process-wide handler with no user data;
// while a grab is checked, the error of our connection lands here.
thread_local Display* trapping_display = nullptr;
thread_local unsigned char trapped_error = Success;
thread_local XErrorHandler previous_handler = nullptr;

int trap_error(Display* display, XErrorEvent* event) {
    if (display == trapping_display) {
        if (trapped_error == Success) trapped_error = event->error_code;
        return 0;
    }
    return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

// Collects the X errors our requests cause until it goes.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        trapping_display = display_;
        trapped_error = Success;
        previous_handler = XSetErrorHandler(trap_error);
    }
    ~ErrorTrap() {
        XSetErrorHandler(previous_handler);
        trapping_display = nullptr;
        previous_handler = nullptr;
    }
    // Waits for the server's answers; the first error since the trap was set.
    unsigned char sync() {
        XSync(display_, False);
        return trapped_error;
    }

private:
    Display* display_;
};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

unsigned int num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned int mask = 0;
    if (map != nullptr && num_lock != 0) {
        for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) {
                    mask = 1u << modifier;
                    break;
                }
            }
        }
    }
    if (map != nullptr) XFreeModifiermap(map);
    return mask != 0 ? mask : Mod2Mask;
}

// What a change of layout changes: the symbols on every key, the modifier
// map and the active group. The server also announces maps when nothing of
// this changed (XTest's keyboard taking over the core one for a synthetic
// press sends a new-keyboard notification), so the notifications are only a
// cue to compare.
std::vector<unsigned long> layout_of(Display* display) {
    std::vector<unsigned long> layout;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) layout.push_back(state.group);
    XkbDescPtr keyboard = XkbGetMap(display, XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (keyboard == nullptr) return layout;
    for (int key = keyboard->min_key_code; key <= keyboard->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        const int count = XkbKeyNumSyms(keyboard, code);
        layout.push_back(XkbKeyNumGroups(keyboard, code));
        layout.push_back(XkbKeyGroupsWidth(keyboard, code));
        layout.push_back(keyboard->map->modmap != nullptr ? keyboard->map->modmap[key] : 0);
        const KeySym* symbols = XkbKeySymsPtr(keyboard, code);
        layout.insert(layout.end(), symbols, symbols + count);
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return layout;
}

class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    explicit X11GlobalShortcuts(std::unique_ptr<Display, DisplayCloser> display)
        : display_(std::move(display)), root_(DefaultRootWindow(display_.get())) {
        Bool supported = False;
        // A held key then repeats presses only, with one release at the end.
        XkbSetDetectableAutoRepeat(display_.get(), True, &supported);
        XDisplayKeycodes(display_.get(), &min_keycode_, &max_keycode_);
        // Layout changes: a new keyboard or map, and a switch of the group.
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(display_.get(), &opcode, &xkb_event_, &error, &major, &minor)) {
            const unsigned int maps = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(display_.get(), XkbUseCoreKbd, maps, maps);
            XkbSelectEventDetails(display_.get(), XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                                  XkbGroupStateMask);
        } else {
            xkb_event_ = -1;
        }
        set_lock_variants();
        layout_ = layout_of(display_.get());
        // A window of our own whose changes the server stamps with its time.
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        clock_window_ = XCreateWindow(display_.get(), root_, -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                      CopyFromParent, CWEventMask, &attributes);
        clock_atom_ = XInternAtom(display_.get(), "_VOXLANE_SERVER_TIME", False);
        attach_source();
    }

    ~X11GlobalShortcuts() override {
        if (release_poll_ != 0) g_source_remove(release_poll_);
        if (hold_limit_ != 0) g_source_remove(hold_limit_);
        XDestroyWindow(display_.get(), clock_window_);
        for (const auto& grab : grabs_) ungrab(grab.keycode, grab.modifiers);
        XSync(display_.get(), False);
        g_source_destroy(source_);
        g_source_unref(source_);
    }

    tl::expected<void, Error> register_shortcut(const std::string& combination, Handler handler) override {
        auto parsed = x11::parse_key_combination(combination);
        if (!parsed) return tl::unexpected(parsed.error());
        // The physical key, whatever the layout prints on it.
        const KeyCode keycode = keycode_of(*parsed);
        if (keycode == 0) return tl::unexpected(Error{fmt::format("{}: no such key on this keyboard", combination)});
        if (find(keycode, parsed->modifiers) != grabs_.end()) {
            return tl::unexpected(Error{fmt::format("{} is already registered", combination)});
        }
        unsigned char error = Success;
        {
            ErrorTrap trap(display_.get());
            for (unsigned int lock : lock_variants_) {
                XGrabKey(display_.get(), keycode, parsed->modifiers | lock, root_, False, GrabModeAsync, GrabModeAsync);
            }
            error = trap.sync();
            if (error != Success) {
                // Whatever variants we got go back; the others were never ours.
                ungrab(keycode, parsed->modifiers);
                trap.sync();
            }
        }
        if (error == BadAccess) {
            return tl::unexpected(Error{fmt::format("{} is already registered by another program", combination)});
        }
        if (error != Success) {
            char text[256] = {};
            XGetErrorText(display_.get(), error, text, sizeof text);
            return tl::unexpected(Error{fmt::format("{}: the X server refused the key grab: {}", combination, text)});
        }
        grabs_.push_back(Grab{keycode, parsed->modifiers, std::move(handler), false});
        return {};
    }

    tl::expected<void, Error> unregister_shortcut(const std::string& combination) override {
        auto parsed = x11::parse_key_combination(combination);
        if (!parsed) return tl::unexpected(parsed.error());
        const KeyCode keycode = keycode_of(*parsed);
        const auto grab = find(keycode, parsed->modifiers);
        if (keycode == 0 || grab == grabs_.end()) {
            return tl::unexpected(Error{fmt::format("{} is not registered", combination)});
        }
        ungrab(keycode, parsed->modifiers);
        XFlush(display_.get());
        grabs_.erase(grab);
        after_release();
        return {};
    }

    Origin origin() const override { return Origin::Keyboard; }
    std::string key_label(const std::string& key_name) override { return x11::key_label(display_.get(), key_name); }

    void set_layout_handler(std::function<void()> handler) override { layout_handler_ = std::move(handler); }

    std::chrono::milliseconds event_age() const override { return event_age_; }

    void when_released(std::function<void()> then) override {
        if (!held()) return then();
        waiting_for_release_.push_back(std::move(then));
        if (hold_limit_ == 0) hold_limit_ = g_timeout_add(longest_hold_wait_ms, stop_waiting_for_release, this);
    }

private:
    struct Grab {
        KeyCode keycode;
        unsigned int modifiers;
        Handler handler;
        bool pressed;
    };
    struct WaitingRelease {
        KeyCode keycode;
        unsigned int modifiers;
        gint64 deadline_us;
        gint64 released_us;  // when the key came up, on the monotonic clock
    };

    // The connection's events on the GLib main loop: ready when Xlib has
    // queued events already or the socket has data.
    struct XSource {
        GSource base;
        GPollFD poll;
        X11GlobalShortcuts* owner;
    };

    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return XPending(reinterpret_cast<XSource*>(source)->owner->display_.get()) > 0;
    }
    static gboolean check(GSource* source) {
        auto* x = reinterpret_cast<XSource*>(source);
        return (x->poll.revents & G_IO_IN) != 0 || XPending(x->owner->display_.get()) > 0;
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        reinterpret_cast<XSource*>(source)->owner->drain();
        return G_SOURCE_CONTINUE;
    }

    void attach_source() {
        static GSourceFuncs funcs{prepare, check, dispatch, nullptr, nullptr, nullptr};
        source_ = g_source_new(&funcs, sizeof(XSource));
        auto* x = reinterpret_cast<XSource*>(source_);
        x->owner = this;
        x->poll.fd = ConnectionNumber(display_.get());
        x->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
        x->poll.revents = 0;
        g_source_add_poll(source_, &x->poll);
        g_source_set_name(source_, "desktop global shortcuts");
        g_source_attach(source_, nullptr);
    }

    std::list<Grab>::iterator find(KeyCode keycode, unsigned int modifiers) {
        for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
            if (it->keycode == keycode && it->modifiers == modifiers) return it;
        }
        return grabs_.end();
    }

    KeyCode keycode_of(const x11::KeyCombination& combination) const {
        const unsigned int code = x11::keycode_of(combination.key);
        if (code < static_cast<unsigned int>(min_keycode_) || code > static_cast<unsigned int>(max_keycode_)) return 0;
        return static_cast<KeyCode>(code);
    }

    void set_lock_variants() {
        const unsigned int num_lock = num_lock_mask(display_.get());
        lock_variants_ = {0u, LockMask, num_lock, LockMask | num_lock};
    }

    void ungrab(KeyCode keycode, unsigned int modifiers) {
        for (unsigned int lock : lock_variants_) XUngrabKey(display_.get(), keycode, modifiers | lock, root_);
    }

    // After a keyboard-map change: the lock keys may sit on other modifiers
    // now, so every shortcut is grabbed again with the variants of the new map.
    void grab_again() {
        for (const auto& grab : grabs_) ungrab(grab.keycode, grab.modifiers);
        set_lock_variants();
        ErrorTrap trap(display_.get());
        for (const auto& grab : grabs_) {
            for (unsigned int lock : lock_variants_) {
                XGrabKey(display_.get(), grab.keycode, grab.modifiers | lock, root_, False, GrabModeAsync,
                         GrabModeAsync);
            }
        }
        trap.sync();
    }

    void layout_changed() {
        grab_again();
        if (layout_handler_) {
            auto handler = layout_handler_;  // the handler may replace itself
            handler();
        }
    }

    void drain() {
        bool maybe_changed = false;
        while (XPending(display_.get()) > 0) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            if (event.type == KeyPress || event.type == KeyRelease) {
                on_key(event.xkey);
            } else if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                maybe_changed = true;
            } else if (xkb_event_ >= 0 && event.type == xkb_event_) {
                maybe_changed = true;
            }
        }
        // One look for a burst of notifications (setxkbmap sends several).
        if (!maybe_changed) return;
        auto layout = layout_of(display_.get());
        if (layout == layout_) return;
        layout_ = std::move(layout);
        layout_changed();
    }

    void on_key(const XKeyEvent& key) {
        const bool release = key.type == KeyRelease;
        for (auto& grab : grabs_) {
            if (grab.keycode != key.keycode) continue;
            if (release) {
                // The modifiers may already be up: the key alone decides.
                if (!grab.pressed) continue;
            } else if ((key.state & combination_modifiers) != grab.modifiers || grab.pressed) {
                continue;  // another combination of this key, or a repeat
            }
            grab.pressed = !release;
            const gint64 happened_us = g_get_monotonic_time() - age_of(key.time).count() * 1000;
            if (release) return release_when_modifiers_up(grab, happened_us);
            report_waiting_release();  // a press again before the modifiers came up
            // The handler may unregister its own shortcut.
            Handler handler = grab.handler;
            event_age_ = since(happened_us);
            if (handler) handler(false);
            return;
        }
    }

    // How long ago the server stamped an event: our events may have waited
    // in the connection while the main loop was busy or the program stopped.
    std::chrono::milliseconds age_of(Time stamp) {
        XChangeProperty(display_.get(), clock_window_, clock_atom_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent changed;
        XIfEvent(display_.get(), &changed, is_clock_change, reinterpret_cast<XPointer>(this));
        const unsigned long age = (changed.xproperty.time - stamp) & 0xffffffffUL;
        return std::chrono::milliseconds(age > longest_event_age_ms ? 0 : age);
    }

    static Bool is_clock_change(Display*, XEvent* event, XPointer self) {
        return event->type == PropertyNotify &&
               event->xproperty.window == reinterpret_cast<X11GlobalShortcuts*>(self)->clock_window_;
    }

    static std::chrono::milliseconds since(gint64 happened_us) {
        return std::chrono::milliseconds(std::max<gint64>(g_get_monotonic_time() - happened_us, 0) / 1000);
    }

    bool held() const {
        if (waiting_release_) return true;
        for (const auto& grab : grabs_) {
            if (grab.pressed) return true;
        }
        return false;
    }

    // Runs what waited for the keys once none is held (or when waiting ends).
    void after_release(bool give_up = false) {
        if (waiting_for_release_.empty() || (!give_up && held())) return;
        if (hold_limit_ != 0) {
            g_source_remove(hold_limit_);
            hold_limit_ = 0;
        }
        auto waiting = std::move(waiting_for_release_);
        waiting_for_release_.clear();
        for (auto& then : waiting) then();
    }

    static gboolean stop_waiting_for_release(gpointer data) {
        auto* self = static_cast<X11GlobalShortcuts*>(data);
        self->hold_limit_ = 0;
        self->after_release(true);
        return G_SOURCE_REMOVE;
    }

    // The grab ends with the key's release, but modifiers still held would
    // reach the window with whatever the handler sends it (a paste's keys):
    // the shortcut counts as let go once they are up too, or after a second.
    void release_when_modifiers_up(const Grab& grab, gint64 released_us) {
        report_waiting_release();
        waiting_release_ =
            WaitingRelease{grab.keycode, grab.modifiers, g_get_monotonic_time() + longest_modifier_wait_us, released_us};
        if (!modifiers_held(grab.modifiers)) return report_waiting_release();
        release_poll_ = g_timeout_add(modifier_poll_ms, poll_release, this);
    }

    static gboolean poll_release(gpointer data) {
        auto* self = static_cast<X11GlobalShortcuts*>(data);
        const auto& waiting = *self->waiting_release_;
        if (self->modifiers_held(waiting.modifiers) && g_get_monotonic_time() < waiting.deadline_us) {
            return G_SOURCE_CONTINUE;
        }
        self->release_poll_ = 0;
        self->report_waiting_release();
        return G_SOURCE_REMOVE;
    }

    bool modifiers_held(unsigned int modifiers) const {
        XkbStateRec state{};
        if (XkbGetState(display_.get(), XkbUseCoreKbd, &state) != Success) return false;
        return (state.base_mods & modifiers) != 0;
    }

    void report_waiting_release() {
        if (release_poll_ != 0) {
            g_source_remove(release_poll_);
            release_poll_ = 0;
        }
        if (!waiting_release_) return;
        const WaitingRelease waiting = *waiting_release_;
        waiting_release_.reset();
        const auto grab = find(waiting.keycode, waiting.modifiers);
        if (grab != grabs_.end()) {  // else unregistered meanwhile
            // The handler may unregister its own shortcut.
            Handler handler = grab->handler;
            event_age_ = since(waiting.released_us);
            if (handler) handler(true);
        }
        after_release();
    }

    std::unique_ptr<Display, DisplayCloser> display_;
    ::Window root_;
    int min_keycode_ = 8;
    int max_keycode_ = 255;
    int xkb_event_ = -1;
    std::array<unsigned int, 4> lock_variants_{};
    std::list<Grab> grabs_;
    std::vector<unsigned long> layout_;
    std::optional<WaitingRelease> waiting_release_;
    guint release_poll_ = 0;
    std::function<void()> layout_handler_;
    GSource* source_ = nullptr;
    ::Window clock_window_ = 0;
    Atom clock_atom_ = 0;
    std::chrono::milliseconds event_age_{0};
    std::vector<std::function<void()>> waiting_for_release_;
    guint hold_limit_ = 0;
};

}  // namespace

tl::expected<std::unique_ptr<GlobalShortcuts>, Error> make_x11_global_shortcuts(const char* display_name) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(display_name));
    if (!display) {
        return tl::unexpected(Error{fmt::format("global shortcuts need an X display; cannot open {}",
                                                display_name != nullptr ? display_name : "$DISPLAY")});
    }
    return std::make_unique<X11GlobalShortcuts>(std::move(display));
}

}  // namespace desktop
