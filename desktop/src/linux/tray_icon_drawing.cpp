/*
 * Draws a named symbolic icon in one colour and returns it as tightly packed RGBA bytes. The name
 * goes through a GTK icon theme limited to the given folder, the found icon is rendered to a
 * pixbuf, and its rows are copied into an Image. Each failure comes back as an Error, with the GTK
 * objects made so far released.
 */
#include "desktop/linux/tray_icon_drawing.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstring>

namespace desktop {

tl::expected<Image, Error> draw_symbolic_icon(const std::filesystem::path& theme_folder, const std::string& name,
                                              int size, const Rgb& colour) {
    if (size <= 0 || size > 1024) return tl::unexpected(Error{fmt::format("tray: no icon is {} pixels", size)});
    // A theme of our own: only our folder, whatever the desktop's theme is.
    GtkIconTheme* theme = gtk_icon_theme_new();
    const gchar* path[] = {theme_folder.c_str()};
    gtk_icon_theme_set_search_path(theme, path, 1);
    // The forced size scales the drawing to size even where the theme lists another one.
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE);
    g_object_unref(theme);
    if (info == nullptr) return tl::unexpected(Error{fmt::format("tray: no icon named {}", name)});
    const GdkRGBA fg{colour.red, colour.green, colour.blue, 1.0};
    GError* error = nullptr;
    // Only the foreground is given; the null success, warning and error colours leave GTK's
    // defaults.
    GdkPixbuf* drawn = gtk_icon_info_load_symbolic(info, &fg, nullptr, nullptr, nullptr, nullptr, &error);
    g_object_unref(info);
    if (drawn == nullptr) {
        Error failure{fmt::format("tray: cannot draw the icon {}: {}", name, error != nullptr ? error->message : "")};
        if (error != nullptr) g_error_free(error);
        return tl::unexpected(failure);
    }
    // RGBA rows, whatever the pixbuf's own layout.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(drawn) ? GDK_PIXBUF(g_object_ref(drawn)) : gdk_pixbuf_add_alpha(drawn, FALSE, 0, 0, 0);
    // rgba holds a reference of its own either way, an extra one on drawn or a new pixbuf.
    g_object_unref(drawn);
    const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
    Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Pixbuf rows may end in padding, so the source steps by stride and the target by width *
        // 4: at width 22, row 1 goes to byte 88.
        std::memcpy(&image.rgba[static_cast<std::size_t>(y) * width * 4], pixels + y * stride, width * 4);
    }
    g_object_unref(rgba);
    return image;
}

}  // namespace desktop
