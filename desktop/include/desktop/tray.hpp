#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace desktop {

// One entry of the tray menu. A separator has no id; a submenu has children.
struct MenuItem {
    enum class Kind { Normal, Check, Separator, Submenu };
    Kind kind = Kind::Normal;
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
    std::vector<MenuItem> children;
};

// An RGBA image, 4 bytes a pixel, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The menu-bar (tray) icon. Called on the main thread only; the handler runs
// there with the id of the item the user chose. Items whose check state is set
// by code never fire the handler.
class Tray {
public:
    using Handler = std::function<void(const std::string& item_id)>;
    using HostHandler = std::function<void(bool present)>;
    virtual ~Tray() = default;

    virtual tl::expected<void, Error> set_icon(const Image& image) = 0;
    // Shows one of the shell's own tray icons by its name (tray_icons.hpp),
    // drawn by panels that recolour symbolic icons in their own text colour.
    virtual tl::expected<void, Error> set_icon_name(const std::string& name) = 0;
    virtual tl::expected<void, Error> set_tooltip(const std::string& text) = 0;
    virtual tl::expected<void, Error> set_menu(std::vector<MenuItem> items) = 0;
    virtual void set_handler(Handler handler) = 0;

    // Whether a panel shows tray icons now. Without one the icon and its
    // menu are nowhere to be seen, so the program must be reachable some
    // other way.
    virtual bool host_present() const = 0;
    // Called once on the main thread with host_present() when the desktop
    // has answered it (at once when it has): nothing waits for the panel.
    virtual void when_host_known(HostHandler then) { then(host_present()); }
    // Called on the main thread with each change of host_present() after
    // that answer.
    virtual void set_host_handler(HostHandler handler) = 0;
};

}  // namespace desktop
