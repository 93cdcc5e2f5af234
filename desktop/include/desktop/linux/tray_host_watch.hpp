#pragma once

#include <functional>
#include <memory>

typedef struct _GDBusConnection GDBusConnection;

namespace desktop {

// Follows whether a panel that shows status icons is there: the
// StatusNotifier watcher on the session bus and whether a host has
// registered with it, or else the icon docked in an old system tray
// (XEmbed), which the owner reports. Without either the tray icon shows
// nowhere.
// Runs on the main loop of the default context; changes reach the handler
// there.
class TrayHostWatch {
public:
    using Handler = std::function<void(bool present)>;

    // Watches `bus`, the session bus when null. Nothing waits for the
    // watcher: its first answer arrives on the main loop (see when_known);
    // no reachable bus means no host. `dock_expected`: a system tray is
    // there, so without a StatusNotifier host the first answer waits a
    // little longer for the icon to dock.
    static std::unique_ptr<TrayHostWatch> watch(GDBusConnection* bus = nullptr, bool dock_expected = false);
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    // False until the first answer.
    bool present() const;
    // Whether the first answer came, or none came within a second (three
    // when a dock is expected): a watcher that does not answer is taken for
    // no host until it does.
    bool known() const;
    // Called once with present() when it is known; at once when it is.
    void when_known(Handler then);
    // Called with each change after the first answer.
    void set_handler(Handler handler);
    // Whether the icon sits in a system tray now (main loop).
    void set_docked(bool docked);

    struct State;

private:
    explicit TrayHostWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace desktop
