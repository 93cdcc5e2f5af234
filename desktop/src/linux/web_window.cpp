/*
 * Owns a GTK window for the object's whole life while the web view inside it comes and goes.
 * Showing cancels any pending release, makes a view if there is none, colours the window and then
 * maps it; GTK's hide signal starts a timer whose end drops the view again. Theme, language and
 * background live in members, so they can be set with no view and are handed to the next one.
 * Tasks given to when_loaded run at once or queue until the page loads or the view goes. Signal
 * handlers and the timer hold a plain pointer to the object, so the destructor cuts both before
 * anything else.
 */
#include "linux/web_window.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace desktop {

// The scheme is read through the member events_, since the parameter has been moved from by then;
// events_ is declared before dark_ and so is ready.
WebWindow::WebWindow(const WindowConfig& config, const Page& page, ViewSource views,
                     std::chrono::milliseconds release_hidden_after, Events events)
    : label_(config.label),
      events_(std::move(events)),
      views_(std::move(views)),
      release_hidden_after_(release_hidden_after),
      background_(config.background),
      dark_(events_.system_scheme && events_.system_scheme() == ColorScheme::Dark) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // This reference of our own keeps window_ a valid pointer even after GTK destroys the widget;
    // the destructor gives it back.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (!page.icon_rgba.empty()) {
        // GdkPixbuf does not copy these pixels and gets no function to free them, so the page's
        // icon bytes must outlive the pixbuf. A row is four bytes per pixel: 32 pixels wide gives
        // a stride of 128.
        icon_ = gdk_pixbuf_new_from_data(page.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                         static_cast<int>(page.icon_width), static_cast<int>(page.icon_height),
                                         static_cast<int>(page.icon_width * 4), nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window_), icon_);
    }
    window_style_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(window_style_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    apply_background();

    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
    g_signal_connect(window_, "hide", G_CALLBACK(&WebWindow::on_hide), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&WebWindow::on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&WebWindow::on_focus_out), this);
    if (config.visible) {
        // A constructor has no result to return, so a failure is only logged; the window stays
        // hidden and a later show() tries again.
        if (auto shown = show(); !shown) g_warning("voxlane: %s", shown.error().message.c_str());
    }
}

WebWindow::~WebWindow() {
    disarm_release();
    // Destroying a visible window hides it first, and a handler still connected would arm a timer
    // on an object that is going away.
    g_signal_handlers_disconnect_by_data(window_, this);
    release_view();
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    g_object_unref(window_style_);
    if (icon_ != nullptr) g_object_unref(icon_);
}

tl::expected<void, Error> WebWindow::create_view() {
    WebView::Events events;
    events.page_changed = [this] {
        if (events_.page_changed) events_.page_changed(*this);
    };
    events.page_loaded = [this] {
        // Set before the callback, so a when_loaded call made inside it runs its task at once.
        loaded_ = true;
        if (events_.page_loaded) events_.page_loaded(*this);
        run_waiting(view_.get());
    };
    // On failure nothing has been changed yet: view_ stays null and the next show() starts afresh.
    auto made = views_(std::move(events));
    if (!made) return tl::make_unexpected(made.error());
    view_ = std::move(*made);
    apply_background();
    apply_page_start();
    gtk_container_add(GTK_CONTAINER(window_), view_->widget());
    gtk_widget_show(view_->widget());
    loaded_ = false;
    // Listeners hear of the view before loading starts, so what they set up on it is there for the
    // page.
    if (events_.view_created) events_.view_created(*this);
    view_->load_page();
    return {};
}

void WebWindow::release_view() {
    disarm_release();
    if (view_ == nullptr) return;
    // Announced while view_ is still set, so the listener can reach the view one last time.
    if (events_.view_released) events_.view_released(*this);
    run_waiting(nullptr);
    gtk_container_remove(GTK_CONTAINER(window_), view_->widget());
    // The last view gone, WebKit's processes go too.
    view_.reset();
    loaded_ = false;
}

void WebWindow::when_loaded(ViewTask task) {
    if (view_ == nullptr) {
        task(nullptr);
    } else if (loaded_) {
        task(view_.get());
    } else {
        waiting_.push_back(std::move(task));
    }
}

void WebWindow::run_waiting(WebView* view) {
    // The queue is emptied before the first task runs, so a task that calls when_loaded cannot
    // disturb the list being walked.
    for (ViewTask& task : std::exchange(waiting_, {})) task(view);
}

tl::expected<void, Error> WebWindow::load_foreign(const std::string& html, const std::string& base_uri) {
    if (view_ == nullptr) return tl::make_unexpected(Error{fmt::format("the window {} has no page", label_)});
    view_->load_foreign(html, base_uri);
    return {};
}

void WebWindow::apply_background() {
    const std::string& colour = dark_ ? background_.dark : background_.light;
    // An empty colour, or one GDK cannot parse, leaves whatever was applied before in place.
    if (colour.empty()) return;
    GdkRGBA rgba{};
    if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
    // The window and the view wear the page's background until it paints, so
    // a first showing under load is never a white flash.
    const std::string css = fmt::format("window {{ background-color: {}; }}", colour);
    gtk_css_provider_load_from_data(window_style_, css.c_str(), static_cast<gssize>(css.size()), nullptr);
    if (view_ != nullptr) view_->set_background(rgba);
    paint_native_background(rgba);
}

void WebWindow::paint_native_background(const GdkRGBA& rgba) {
    // The X window itself wears the colour too: the X server fills the window
    // the moment it is mapped, before GTK or WebKit have drawn a thing (GTK
    // leaves it unset, and a first showing is black until the page paints).
    GdkWindow* native = gtk_widget_get_window(window_);
    // There is no native window until the widget is realized, and on Wayland it is not an X11 one.
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
    Display* display = GDK_WINDOW_XDISPLAY(native);
    const ::Window id = GDK_WINDOW_XID(native);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, id, &attributes) == 0) return;
    XColor colour{};
    // GDK's channels run from 0 to 1, X's from 0 to 65535: 0.5 becomes 32767, the fraction being
    // cut off.
    colour.red = static_cast<unsigned short>(rgba.red * 65535.0);
    colour.green = static_cast<unsigned short>(rgba.green * 65535.0);
    colour.blue = static_cast<unsigned short>(rgba.blue * 65535.0);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(display, attributes.colormap, &colour) != 0) XSetWindowBackground(display, id, colour.pixel);
}

void WebWindow::arm_release() {
    disarm_release();
    if (view_ == nullptr) return;
    // The delay is clamped to what a guint holds: -5 ms becomes 0, and 5,000,000,000 ms becomes
    // 4,294,967,295.
    const auto ms = std::max<std::chrono::milliseconds::rep>(release_hidden_after_.count(), 0);
    release_timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(std::min<std::chrono::milliseconds::rep>(ms, G_MAXUINT)),
        [](gpointer self) {
            auto& window = *static_cast<WebWindow*>(self);
            // Cleared first, because release_view() calls disarm_release(), which would otherwise
            // remove the very source that is running.
            window.release_timer_ = 0;
            window.release_view();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void WebWindow::disarm_release() {
    if (release_timer_ != 0) g_source_remove(std::exchange(release_timer_, 0));
}

tl::expected<void, Error> WebWindow::show() {
    disarm_release();
    if (view_ == nullptr) {
        // Done before the view exists, so its page starts under the right colour scheme;
        // set_theme() may have put this off while the window was hidden.
        if (auto dark = apply_dark_preference(); !dark) return dark;
        if (auto made = create_view(); !made) return made;
    }
    // Made before it is mapped, so that its background is there at once.
    gtk_widget_realize(window_);
    // Repeated because only now is there a native window for paint_native_background() to colour.
    apply_background();
    gtk_widget_show(window_);
    return {};
}

tl::expected<void, Error> WebWindow::hide() {
    // The release timer is armed by the hide signal, not here, so closing the window takes the
    // same path.
    gtk_widget_hide(window_);
    return {};
}

tl::expected<void, Error> WebWindow::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

tl::expected<void, Error> WebWindow::set_focus() {
    // Presenting a hidden window would make GTK show it, going round show() and possibly leaving
    // it without a view.
    if (!gtk_widget_get_visible(window_)) return tl::make_unexpected(Error{"the window is hidden"});
    gtk_window_present(GTK_WINDOW(window_));
    if (view_ != nullptr) gtk_widget_grab_focus(view_->widget());
    return {};
}

tl::expected<void, Error> WebWindow::set_theme(Theme theme) {
    const bool system_dark = events_.system_scheme && events_.system_scheme() == ColorScheme::Dark;
    // System on a dark desktop gives true, Light on the same desktop gives false. The choice
    // itself is kept in theme_, so System can be resolved again later.
    dark_ = theme == Theme::Dark || (theme == Theme::System && system_dark);
    theme_ = theme;
    apply_background();
    apply_page_start();
    // GTK restyles everything when its dark preference changes, which a
    // start in the tray need not pay for: a hidden window takes it when shown.
    if (view_ == nullptr && !is_visible()) return {};
    return apply_dark_preference();
}

tl::expected<void, Error> WebWindow::set_language(const std::string& language) {
    language_ = language;
    apply_page_start();
    return {};
}

void WebWindow::apply_page_start() {
    if (view_ == nullptr) return;
    const char* theme = theme_ == Theme::Dark ? "dark" : theme_ == Theme::Light ? "light" : "system";
    // The page gets both the choice and its outcome, for example "system" with "dark".
    view_->set_page_start(PageStart{language_, theme, dark_ ? "dark" : "light"});
}

tl::expected<void, Error> WebWindow::apply_dark_preference() {
    // GTK's dark preference is what WebKit maps onto prefers-color-scheme.
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return tl::make_unexpected(Error{"no GTK settings"});
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    // The setting is shared by the program's windows, and it is written only when it differs, to
    // spare them a needless restyle.
    if ((dark != FALSE) != dark_) g_object_set(settings, "gtk-application-prefer-dark-theme", dark_ ? TRUE : FALSE, nullptr);
    return {};
}

void WebWindow::system_scheme_changed() {
    // An explicit Dark or Light ignores the desktop; for System, set_theme() asks for the scheme
    // anew.
    if (theme_ == Theme::System) static_cast<void>(set_theme(Theme::System));
}

tl::expected<void, Error> WebWindow::set_title(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    return {};
}

bool WebWindow::is_visible() const { return gtk_widget_get_visible(window_) != FALSE; }

// Both paths return TRUE, because FALSE would let GTK go on to destroy the window.
gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    if (window.events_.close_requested && window.events_.close_requested(window)) return TRUE;
    // The window lives as long as the application: closing it hides it.
    gtk_widget_hide(window.window_);
    return TRUE;
}

void WebWindow::on_hide(GtkWidget*, gpointer self) { static_cast<WebWindow*>(self)->arm_release(); }

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    if (window.events_.focus_changed) window.events_.focus_changed(window, true);
    // FALSE lets GTK's own focus handling run as well.
    return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    if (window.events_.focus_changed) window.events_.focus_changed(window, false);
    return FALSE;
}

}  // namespace desktop
