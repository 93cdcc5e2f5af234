#pragma once

#include "desktop/gtk_app.hpp"
#include "desktop/window.hpp"
#include "linux/web_engine.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop {

// A top-level GTK window that shows the page in a web view. The view, and
// with it WebKit's processes, exists only from the window's first showing
// until it has stayed hidden for a while: a program that lives in the tray
// carries no browser while nobody looks.
class WebWindow final : public Window {
public:
    struct Events {
        // True keeps the window (the close is turned into something else).
        std::function<bool(WebWindow&)> close_requested;
        std::function<void(WebWindow&, bool focused)> focus_changed;
        // A view was made (before its page loads) or is about to go.
        std::function<void(WebWindow&)> view_created;
        std::function<void(WebWindow&)> view_released;
        // The page went away (reload, navigation, crash).
        std::function<void(WebWindow&)> page_changed;
        std::function<void(WebWindow&)> page_loaded;
        // The desktop's style, which the theme System follows.
        std::function<ColorScheme()> system_scheme;
    };
    // Makes a view for the window, telling it the view's page events.
    using ViewSource = std::function<tl::expected<std::unique_ptr<WebView>, Error>(WebView::Events)>;
    // Runs with the view once its page has loaded, or with null when the
    // window has no view or lets it go first.
    using ViewTask = std::function<void(WebView*)>;

    WebWindow(const WindowConfig& config, const Page& page, ViewSource views,
              std::chrono::milliseconds release_hidden_after, Events events);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const override { return label_; }
    // Makes the view (and loads the page) when there is none.
    tl::expected<void, Error> show() override;
    tl::expected<void, Error> hide() override;
    tl::expected<void, Error> unminimize() override;
    tl::expected<void, Error> set_focus() override;
    tl::expected<void, Error> set_theme(Theme theme) override;
    tl::expected<void, Error> set_language(const std::string& language) override;
    tl::expected<void, Error> set_title(const std::string& title) override;
    bool is_visible() const override;

    // Null while the window has no view.
    WebView* view() const { return view_.get(); }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }

    void when_loaded(ViewTask task);
    // The desktop's style changed: a window on the theme System follows.
    void system_scheme_changed();
    // Loads a document of another origin, letting exactly that address pass
    // the navigation check once. Needs a view.
    tl::expected<void, Error> load_foreign(const std::string& html, const std::string& base_uri);
    // Lets the view and its page go now (as the hidden timer does).
    void release_view();

private:
    tl::expected<void, Error> create_view();
    void apply_background();
    void paint_native_background(const GdkRGBA& rgba);
    // The view's document starts in the language and colours in force.
    void apply_page_start();
    tl::expected<void, Error> apply_dark_preference();
    void arm_release();
    void disarm_release();
    void run_waiting(WebView* view);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_hide(GtkWidget*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);

    std::string label_;
    Events events_;
    ViewSource views_;
    std::chrono::milliseconds release_hidden_after_;
    PageBackground background_;
    bool dark_ = false;
    GtkWidget* window_ = nullptr;
    GtkCssProvider* window_style_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    std::unique_ptr<WebView> view_;
    bool loaded_ = false;
    std::vector<ViewTask> waiting_;
    guint release_timer_ = 0;
    Theme theme_ = Theme::System;
    std::string language_ = "en";
};

}  // namespace desktop
