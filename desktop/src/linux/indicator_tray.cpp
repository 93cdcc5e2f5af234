#include "desktop/linux/indicator_tray.hpp"

#include "desktop/linux/docking_indicator.hpp"
#include "desktop/linux/system_tray.hpp"
#include "desktop/linux/tray_host_watch.hpp"
#include "desktop/linux/tray_icon_drawing.hpp"
#include "desktop/linux/tray_icon_files.hpp"
#include "desktop/linux/xdg_folders.hpp"
#include "desktop/tray_icons.hpp"

#include "voxlane_base/log.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace desktop {

namespace {

auto logger() { return voxlane_base::log::module_logger("desktop::tray"); }

// How long a docked icon waits before it reads the tray's background: the
// tray paints it once the icon's window is mapped. A tray that draws what is
// behind it may take longer: it is read once more a second later.
constexpr guint read_background_ms = 150;
constexpr guint read_background_again_ms = 1000;

// The pixel size GTK shows a picture at in a status icon given `space`:
// the nearest of its standard icon sizes.
int shown_size(int space) {
    if (space <= 0) return 24;
    int best = space;
    int distance = INT_MAX;
    for (int size = GTK_ICON_SIZE_MENU; size <= GTK_ICON_SIZE_DIALOG; ++size) {
        int width = 0;
        int height = 0;
        if (!gtk_icon_size_lookup(static_cast<GtkIconSize>(size), &width, &height)) continue;
        const int d = std::max(std::abs(space - width), std::abs(space - height));
        if (d < distance) {
            distance = d;
            best = std::max(width, height);
        }
    }
    return best;
}

constexpr const char* item_id_key = "desktop-tray-item-id";
constexpr const char* activate_handler_key = "desktop-tray-activate-handler";

bool same_items(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const MenuItem& x = a[i];
        const MenuItem& y = b[i];
        if (x.kind != y.kind || x.id != y.id || x.label != y.label || x.enabled != y.enabled ||
            x.checked != y.checked || !same_items(x.children, y.children)) {
            return false;
        }
    }
    return true;
}

// A replaced menu may be the one whose item is being activated right now:
// it goes once that signal is over.
gboolean destroy_later(gpointer menu) {
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);
    return G_SOURCE_REMOVE;
}

class AyatanaTray final : public IndicatorTray {
public:
    AyatanaTray(std::string id, TrayIconFiles icons)
        : id_(std::move(id)), icons_(std::move(icons)), host_(TrayHostWatch::watch(nullptr, system_tray().present)) {
        // Without a StatusNotifier host the indicator falls back to the old
        // system tray: an icon docked there is a tray as well.
        indicator_ = make_docking_indicator(id_, [this](GtkStatusIcon* icon) { on_status_icon(icon); });
        // Hosts find the symbolic icons by name in our theme folder. The
        // library's own fallback without a host looks the folder up in GTK's
        // search path and reads past its end when it is missing: it is
        // there first. Images keep being named by their full path.
        add_to_gtk_search_path(icons_.folder());
        app_indicator_set_icon_theme_path(indicator_, icons_.folder().c_str());
        install_menu(GTK_MENU(gtk_menu_new()));
    }

    ~AyatanaTray() override {
        forget_status_icon(indicator_);
        detach_status_icon();
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
        if (menu_ != nullptr) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
    }

    tl::expected<void, Error> set_icon(const Image& image) override {
        auto path = write_picture(image);
        if (!path) return tl::unexpected(path.error());
        symbolic_.clear();
        show(*path);
        return {};
    }

    tl::expected<void, Error> set_icon_name(const std::string& name) override {
        const auto files = tray_icon_files();
        const bool known = std::any_of(files.begin(), files.end(), [&](const TrayIconFile& f) { return f.name == name; });
        if (!known) return tl::unexpected(Error{fmt::format("tray: no icon named {}", name)});
        symbolic_ = name;
        if (docked()) {
            auto drawn = draw_for_system_tray();
            if (drawn) return {};
            // The tray's own colour for the name is better than nothing.
            logger()->warn("{}", drawn.error().message);
        }
        show(name);
        return {};
    }

    tl::expected<void, Error> set_tooltip(const std::string& text) override {
        tooltip_ = text;
        app_indicator_set_title(indicator_, text.c_str());
        // The icon's description is what screen readers say: the same text.
        if (!icon_name_.empty()) app_indicator_set_icon_full(indicator_, icon_name_.c_str(), tooltip_.c_str());
        return {};
    }

    tl::expected<void, Error> set_menu(std::vector<MenuItem> items) override {
        if (built_ && same_items(items, items_)) return {};
        GtkWidget* menu = gtk_menu_new();
        fill(GTK_MENU_SHELL(menu), items);
        install_menu(GTK_MENU(menu));
        items_ = std::move(items);
        built_ = true;
        return {};
    }

    void set_handler(Handler handler) override { handler_ = std::move(handler); }

    bool host_present() const override { return host_->present(); }
    void when_host_known(HostHandler then) override { host_->when_known(std::move(then)); }
    void set_host_handler(HostHandler handler) override { host_->set_handler(std::move(handler)); }

    GtkWidget* native_menu() const override { return menu_; }
    const std::filesystem::path& icon_folder() const override { return icons_.folder(); }

private:
    // An icon name or the path of a picture, to the indicator.
    void show(const std::string& icon) {
        icon_name_ = icon;
        app_indicator_set_icon_full(indicator_, icon_name_.c_str(), tooltip_.c_str());
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }

    tl::expected<std::string, Error> write_picture(const Image& image) {
        auto name = icons_.write(image);
        if (!name) return tl::unexpected(name.error());
        return (icons_.folder() / (*name + ".png")).string();
    }

    bool docked() const {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        return status_icon_ != nullptr && gtk_status_icon_is_embedded(status_icon_);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // The indicator fell back to a status icon (or went back to a host:
    // null). The status icon is the indicator's.
    void detach_status_icon() {
        if (status_icon_ != nullptr) g_signal_handlers_disconnect_by_data(status_icon_, this);
        if (redraw_ != 0) g_source_remove(std::exchange(redraw_, 0));
        status_icon_ = nullptr;
    }

    void on_status_icon(GtkStatusIcon* icon) {
        detach_status_icon();
        status_icon_ = icon;
        if (icon == nullptr) {
            docked_ = false;
            host_->set_docked(false);
            // A StatusNotifier host recolours the named icon itself.
            if (!symbolic_.empty() && icon_name_ != symbolic_) show(symbolic_);
            return;
        }
        g_signal_connect_swapped(icon, "notify::embedded", G_CALLBACK(+[](AyatanaTray* self) { self->follow_dock(); }),
                                 this);
        g_signal_connect_swapped(icon, "size-changed",
                                 G_CALLBACK(+[](AyatanaTray* self, gint) -> gboolean {
                                     self->redraw_soon();
                                     return FALSE;  // GTK shows the picture it has meanwhile
                                 }),
                                 this);
        follow_dock();
    }

    void follow_dock() {
        const bool now = docked();
        if (now != docked_) {
            docked_ = now;
            logger()->info(now ? "tray: the icon sits in the system tray" : "tray: the icon left the system tray");
            host_->set_docked(now);
        }
        if (now) {
            read_again_ = true;
            redraw_soon();
        }
    }

    void redraw_soon(guint delay = read_background_ms) {
        if (redraw_ != 0) return;
        redraw_ = g_timeout_add(delay, +[](gpointer self) -> gboolean {
            auto* tray = static_cast<AyatanaTray*>(self);
            tray->redraw_ = 0;
            if (tray->docked() && !tray->symbolic_.empty()) {
                if (auto drawn = tray->draw_for_system_tray(); !drawn) logger()->warn("{}", drawn.error().message);
                if (std::exchange(tray->read_again_, false)) tray->redraw_soon(read_background_again_ms);
            }
            return G_SOURCE_REMOVE;
        }, this);
    }

    // A system tray shows the picture as it is drawn. One that says its text
    // colour has GTK recolour the named icon in it; for any other the icon
    // is drawn in the colour that stands off the tray's background, read
    // from the screen (the icon's own light colour when it cannot be).
    tl::expected<void, Error> draw_for_system_tray() {
        const SystemTray tray = system_tray();
        if (tray.text_colour) {
            show(symbolic_);
            return {};
        }
        const std::optional<Rgb> behind = colour_behind(status_icon_);
        const Rgb colour = drawing_colour_on(behind.value_or(Rgb{}));
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const int size = shown_size(gtk_status_icon_get_size(status_icon_));
        G_GNUC_END_IGNORE_DEPRECATIONS
        auto image = draw_symbolic_icon(icons_.folder(), symbolic_, size, colour);
        if (!image) return tl::unexpected(image.error());
        auto path = write_picture(*image);
        if (!path) return tl::unexpected(path.error());
        if (colour != drawn_in_) {
            drawn_in_ = colour;
            logger()->info("tray: drawn for the system tray in #{:02x}{:02x}{:02x} on #{}", to_byte(colour.red),
                           to_byte(colour.green), to_byte(colour.blue),
                           behind ? fmt::format("{:02x}{:02x}{:02x}", to_byte(behind->red), to_byte(behind->green),
                                                to_byte(behind->blue))
                                  : std::string("?"));
        }
        if (*path != icon_name_) show(*path);
        return {};
    }

    static int to_byte(double channel) { return static_cast<int>(channel * 255.0 + 0.5); }

    static void add_to_gtk_search_path(const std::filesystem::path& folder) {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        gchar** paths = nullptr;
        gtk_icon_theme_get_search_path(theme, &paths, nullptr);
        const bool there = paths != nullptr && g_strv_contains(paths, folder.c_str());
        g_strfreev(paths);
        if (!there) gtk_icon_theme_append_search_path(theme, folder.c_str());
    }

    void install_menu(GtkMenu* menu) {
        g_object_ref_sink(menu);
        gtk_widget_show_all(GTK_WIDGET(menu));
        app_indicator_set_menu(indicator_, menu);
        if (menu_ != nullptr) g_idle_add(destroy_later, menu_);
        menu_ = GTK_WIDGET(menu);
    }

    void fill(GtkMenuShell* shell, const std::vector<MenuItem>& items) {
        for (const MenuItem& item : items) gtk_menu_shell_append(shell, make_item(item));
    }

    GtkWidget* make_item(const MenuItem& item) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
            case MenuItem::Kind::Separator: return gtk_separator_menu_item_new();
            case MenuItem::Kind::Submenu: {
                widget = gtk_menu_item_new_with_label(item.label.c_str());
                GtkWidget* submenu = gtk_menu_new();
                fill(GTK_MENU_SHELL(submenu), item.children);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
                gtk_widget_set_sensitive(widget, item.enabled);
                return widget;
            }
            case MenuItem::Kind::Check: widget = gtk_check_menu_item_new_with_label(item.label.c_str()); break;
            case MenuItem::Kind::Normal: widget = gtk_menu_item_new_with_label(item.label.c_str()); break;
        }
        gtk_widget_set_sensitive(widget, item.enabled);
        if (!item.id.empty()) {
            g_object_set_data_full(G_OBJECT(widget), item_id_key, g_strdup(item.id.c_str()), g_free);
            const gulong handler = g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
            g_object_set_data(G_OBJECT(widget), activate_handler_key, reinterpret_cast<gpointer>(handler));
        }
        if (item.kind == MenuItem::Kind::Check) set_checked_quietly(GTK_CHECK_MENU_ITEM(widget), item.checked);
        return widget;
    }

    // Setting the check state activates the item in GTK; code setting it is
    // not the user choosing it.
    static void set_checked_quietly(GtkCheckMenuItem* item, bool checked) {
        const auto handler = reinterpret_cast<gulong>(g_object_get_data(G_OBJECT(item), activate_handler_key));
        if (handler != 0) g_signal_handler_block(item, handler);
        gtk_check_menu_item_set_active(item, checked);
        if (handler != 0) g_signal_handler_unblock(item, handler);
    }

    static void on_activate(GtkMenuItem* item, gpointer self) {
        auto* tray = static_cast<AyatanaTray*>(self);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_id_key));
        if (id == nullptr || !tray->handler_) return;
        // The handler may rebuild the menu (and so this item's id text).
        const std::string chosen(id);
        Handler handler = tray->handler_;
        handler(chosen);
    }

    std::string id_;
    TrayIconFiles icons_;
    std::unique_ptr<TrayHostWatch> host_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::vector<MenuItem> items_;
    bool built_ = false;
    std::string tooltip_;
    std::string icon_name_;  // as the indicator has it: a name or a picture's path
    std::string symbolic_;   // the symbolic icon asked for, if one was
    GtkStatusIcon* status_icon_ = nullptr;
    bool docked_ = false;
    bool read_again_ = false;
    std::optional<Rgb> drawn_in_;  // the colour last drawn in for a system tray
    guint redraw_ = 0;
    Handler handler_;
};

}  // namespace

tl::expected<std::unique_ptr<IndicatorTray>, Error> make_indicator_tray(std::string id,
                                                                         std::optional<std::filesystem::path> icon_folder) {
    if (id.empty()) return tl::unexpected(Error{"tray: an icon needs an id"});
    std::filesystem::path folder;
    if (icon_folder) {
        folder = *icon_folder;
    } else {
        auto runtime = xdg::runtime_folder();
        if (!runtime) return tl::unexpected(Error{"tray: " + runtime.error().message});
        folder = *runtime / ("tray-" + id);
    }
    auto icons = TrayIconFiles::open(folder, id);
    if (!icons) return tl::unexpected(icons.error());
    if (auto theme = icons->write_theme(); !theme) return tl::unexpected(theme.error());
    return std::make_unique<AyatanaTray>(std::move(id), std::move(*icons));
}

}  // namespace desktop
