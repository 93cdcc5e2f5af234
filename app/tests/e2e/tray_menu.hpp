#pragma once

// The program's tray menu as a desktop's panel sees it: the dbusmenu object
// its indicator exports on the session bus.

#include <gio/gio.h>
#include <sys/types.h>

#include <string>

#include <tl/expected.hpp>

namespace voxlane::e2e {

class TrayMenu {
public:
    // Connects to the bus at `address`; finds nothing yet.
    static tl::expected<TrayMenu, std::string> connect(const std::string& address);

    TrayMenu(TrayMenu&& other) noexcept;
    TrayMenu& operator=(TrayMenu&&) = delete;
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;
    ~TrayMenu();

    // The bus name of the connection process `pid` owns, once it has one.
    tl::expected<std::string, std::string> connection_of(pid_t pid);

    // The object path under which `owner` exports a com.canonical.dbusmenu.
    tl::expected<std::string, std::string> menu_path(const std::string& owner);

    // The id of the item labelled `label`, from the whole layout.
    tl::expected<int, std::string> item_id(const std::string& owner, const std::string& path, const std::string& label);

    // Sends what a panel sends when the item is clicked.
    tl::expected<void, std::string> click(const std::string& owner, const std::string& path, int id);

private:
    explicit TrayMenu(GDBusConnection* bus) : bus_(bus) {}

    tl::expected<GVariant*, std::string> call(const std::string& owner, const std::string& path,
                                              const char* interface, const char* method, GVariant* args,
                                              const char* reply_type);

    GDBusConnection* bus_ = nullptr;
};

}  // namespace voxlane::e2e
