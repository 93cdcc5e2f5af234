#pragma once

#include <functional>
#include <memory>

typedef struct _GDBusConnection GDBusConnection;

namespace desktop {

// Follows whether a panel that shows status icons is there: the
// StatusNotifier watcher on the session bus and whether a host has
// registered with it. Without one the tray icon shows nowhere.
// Runs on the main loop of the default context; changes reach the handler
// there.
class TrayHostWatch {
public:
    using Handler = std::function<void(bool present)>;

    // Watches `bus`, the session bus when null. The first answer is asked
    // for at once (waiting briefly), so present() is right from the start;
    // no reachable bus means no host.
    static std::unique_ptr<TrayHostWatch> watch(GDBusConnection* bus = nullptr);
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    bool present() const;
    // Called with each change, not with the value already known.
    void set_handler(Handler handler);

    struct State;

private:
    explicit TrayHostWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace desktop
