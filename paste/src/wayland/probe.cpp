/*
 * Finds out what the session offers for copying and pasting: which tools are in PATH and which
 * protocols the compositor announces. probe() fills one Capabilities, and on_global writes into
 * that same object while the roundtrip dispatches events. Without a display or registry the tool
 * findings are still returned.
 */
#include "voxlane_paste/wayland.hpp"

#include <glib.h>
#include <wayland-client.h>

#include <memory>
#include <string_view>

namespace voxlane_paste::wayland {

namespace {

struct DisplayCloser {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

struct RegistryDestroyer {
    void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    auto& found = *static_cast<Capabilities*>(data);
    const std::string_view name(interface);
    if (name == "zwlr_data_control_manager_v1" || name == "ext_data_control_manager_v1") found.data_control = true;
    if (name == "zwp_virtual_keyboard_manager_v1") found.virtual_keyboard = true;
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kListener{&on_global, &on_global_remove};

bool installed(const char* program) {
    gchar* path = g_find_program_in_path(program);
    const bool found = path != nullptr;
    g_free(path);
    return found;
}

}  // namespace

Capabilities probe() {
    Capabilities found;
    found.clipboard_tool = installed("wl-copy") && installed("wl-paste");
    found.keyboard_tool = installed("wtype");
    std::unique_ptr<wl_display, DisplayCloser> display(wl_display_connect(nullptr));
    if (!display) return found;
    // Declared after display so that it is destroyed first, while the connection still exists.
    std::unique_ptr<wl_registry, RegistryDestroyer> registry(wl_display_get_registry(display.get()));
    if (!registry) return found;
    wl_registry_add_listener(registry.get(), &kListener, &found);
    // The announcements arrive during this roundtrip, so the listener has to be in place before
    // it.
    found.compositor = wl_display_roundtrip(display.get()) >= 0;
    return found;
}

}  // namespace voxlane_paste::wayland
