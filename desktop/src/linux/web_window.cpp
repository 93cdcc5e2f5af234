#include "linux/web_window.hpp"

#include "linux/bridge.hpp"
#include "linux/page_scheme.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace desktop {

namespace {

std::string page_uri() { return fmt::format("{}://{}/index.html", page_scheme, page_host); }

bool is_page_address(const char* uri) {
    return uri != nullptr && origin_of(uri) == fmt::format("{}://{}", page_scheme, page_host);
}

}  // namespace

WebWindow::WebWindow(const WindowConfig& config, const Page& page, ContextSource contexts, bool developer_tools,
                     std::chrono::milliseconds release_hidden_after, Events events)
    : label_(config.label),
      events_(std::move(events)),
      contexts_(std::move(contexts)),
      developer_tools_(developer_tools),
      release_hidden_after_(release_hidden_after),
      background_(config.background),
      dark_(events_.system_scheme && events_.system_scheme() == ColorScheme::Dark) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (!page.icon_rgba.empty()) {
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
    if (config.visible) show();
}

WebWindow::~WebWindow() {
    disarm_release();
    g_signal_handlers_disconnect_by_data(window_, this);
    release_view();
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    g_object_unref(window_style_);
    if (icon_ != nullptr) g_object_unref(icon_);
}

void WebWindow::create_view() {
    context_ = contexts_();
    content_ = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, developer_tools_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_->context(),
                                         "user-content-manager", content_, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view_);
    apply_background();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&WebWindow::on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebWindow::on_web_process_terminated), this);
    loaded_ = false;
    if (events_.view_created) events_.view_created(*this);
    load_page();
}

void WebWindow::release_view() {
    disarm_release();
    if (view_ == nullptr) return;
    if (events_.view_released) events_.view_released(*this);
    run_waiting(nullptr);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    view_ = nullptr;
    g_object_unref(content_);
    content_ = nullptr;
    loaded_ = false;
    trusted_uri_.clear();
    // The last view gone, the context and with it WebKit's processes go too.
    context_.reset();
}

void WebWindow::load_page() { webkit_web_view_load_uri(view_, page_uri().c_str()); }

void WebWindow::when_loaded(ViewTask task) {
    if (view_ == nullptr) {
        task(nullptr);
    } else if (loaded_) {
        task(view_);
    } else {
        waiting_.push_back(std::move(task));
    }
}

void WebWindow::run_waiting(WebKitWebView* view) {
    for (ViewTask& task : std::exchange(waiting_, {})) task(view);
}

tl::expected<void, Error> WebWindow::load_foreign(const std::string& html, const std::string& base_uri) {
    if (view_ == nullptr) return tl::make_unexpected(Error{fmt::format("the window {} has no page", label_)});
    trusted_uri_ = base_uri;
    webkit_web_view_load_html(view_, html.c_str(), base_uri.c_str());
    return {};
}

void WebWindow::apply_background() {
    const std::string& colour = dark_ ? background_.dark : background_.light;
    if (colour.empty()) return;
    GdkRGBA rgba{};
    if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
    // The window and the view wear the page's background until it paints, so
    // a first showing under load is never a white flash.
    const std::string css = fmt::format("window {{ background-color: {}; }}", colour);
    gtk_css_provider_load_from_data(window_style_, css.c_str(), static_cast<gssize>(css.size()), nullptr);
    if (view_ != nullptr) webkit_web_view_set_background_color(view_, &rgba);
}

void WebWindow::arm_release() {
    disarm_release();
    if (view_ == nullptr) return;
    const auto ms = std::max<std::chrono::milliseconds::rep>(release_hidden_after_.count(), 0);
    release_timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(std::min<std::chrono::milliseconds::rep>(ms, G_MAXUINT)),
        [](gpointer self) {
            auto& window = *static_cast<WebWindow*>(self);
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
    if (view_ == nullptr) create_view();
    gtk_widget_show(window_);
    return {};
}

tl::expected<void, Error> WebWindow::hide() {
    gtk_widget_hide(window_);
    return {};
}

tl::expected<void, Error> WebWindow::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

tl::expected<void, Error> WebWindow::set_focus() {
    if (!gtk_widget_get_visible(window_)) return tl::make_unexpected(Error{"the window is hidden"});
    gtk_window_present(GTK_WINDOW(window_));
    if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

tl::expected<void, Error> WebWindow::set_theme(Theme theme) {
    // GTK's dark preference is what WebKit maps onto prefers-color-scheme.
    const bool system_dark = events_.system_scheme && events_.system_scheme() == ColorScheme::Dark;
    const bool dark = theme == Theme::Dark || (theme == Theme::System && system_dark);
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return tl::make_unexpected(Error{"no GTK settings"});
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    dark_ = dark;
    apply_background();
    theme_ = theme;
    return {};
}

void WebWindow::system_scheme_changed() {
    if (theme_ == Theme::System) static_cast<void>(set_theme(Theme::System));
}

tl::expected<void, Error> WebWindow::set_title(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    return {};
}

bool WebWindow::is_visible() const { return gtk_widget_get_visible(window_) != FALSE; }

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
    return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    if (window.events_.focus_changed) window.events_.focus_changed(window, false);
    return FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_page_address(uri)) {
                webkit_policy_decision_use(decision);
            } else if (!window.trusted_uri_.empty() && uri != nullptr && window.trusted_uri_ == uri) {
                window.trusted_uri_.clear();
                webkit_policy_decision_use(decision);
            } else {
                // Links, dropped files and scripts cannot take the window elsewhere.
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
        if (window.events_.page_changed) window.events_.page_changed(window);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        window.loaded_ = true;
        if (window.events_.page_loaded) window.events_.page_loaded(window);
        window.run_waiting(window.view_);
    }
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    if (window.events_.page_changed) window.events_.page_changed(window);
    // A crashed page comes back rather than leaving an empty window; a page
    // stopped on purpose stays stopped.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) window.load_page();
}

}  // namespace desktop
