#pragma once

#include "desktop/gtk_app.hpp"
#include "desktop/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace desktop {

// A top-level GTK window holding one web view that shows the page.
class WebWindow final : public Window {
public:
    struct Events {
        // True keeps the window (the close is turned into something else).
        std::function<bool(WebWindow&)> close_requested;
        std::function<void(WebWindow&, bool focused)> focus_changed;
        // The page went away (reload, navigation, crash).
        std::function<void(WebWindow&)> page_changed;
        std::function<void(WebWindow&)> page_loaded;
        // The desktop's style, which the theme System follows.
        std::function<ColorScheme()> system_scheme;
    };

    WebWindow(const WindowConfig& config, const Page& page, WebKitWebContext* context, bool developer_tools,
              Events events);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const override { return label_; }
    tl::expected<void, Error> show() override;
    tl::expected<void, Error> hide() override;
    tl::expected<void, Error> unminimize() override;
    tl::expected<void, Error> set_focus() override;
    tl::expected<void, Error> set_theme(Theme theme) override;
    tl::expected<void, Error> set_title(const std::string& title) override;
    bool is_visible() const override;

    WebKitWebView* view() const { return view_; }
    WebKitUserContentManager* content() const { return content_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }

    // The desktop's style changed: a window on the theme System follows.
    void system_scheme_changed();

    void load_page();
    // Loads a document of another origin, letting exactly that address pass
    // the navigation check once.
    void load_foreign(const std::string& html, const std::string& base_uri);

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    std::string label_;
    Events events_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    std::string trusted_uri_;
    Theme theme_ = Theme::System;
};

}  // namespace desktop
