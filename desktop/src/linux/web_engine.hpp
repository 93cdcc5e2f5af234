#pragma once

// The seam between the shell and WebKit. Everything that needs WebKit lives
// in a module of its own (desktop/webkit/), opened at the first showing of a
// window: a program that stays in the tray never maps WebKit's libraries.
// Only interfaces cross the seam, so the module needs nothing of the program.

#include "desktop/error.hpp"
#include "desktop/page.hpp"
#include "page_content.hpp"

#include <gtk/gtk.h>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace desktop {

// The answer to one call of the page. Used and released on the main thread.
class PageReply {
public:
    virtual ~PageReply() = default;
    virtual void send(const std::string& text) = 0;
};

// What a page says to the shell, and the way back into the page.
class PageMessages {
public:
    virtual ~PageMessages() = default;
    // Main thread: one call of the page (its text as the page's script sent
    // it) from a document at `origin`.
    virtual void handle(std::string_view text, std::string origin, std::unique_ptr<PageReply> reply) = 0;
};

class PageScripts {
public:
    virtual ~PageScripts() = default;
    // Main thread: runs a script in the page, ignoring its value.
    virtual void evaluate(const std::string& script) = 0;
};

// One web view inside a window, with its page.
class WebView : public PageScripts {
public:
    struct Events {
        // The page went away (reload, navigation, crash).
        std::function<void()> page_changed;
        std::function<void()> page_loaded;
    };
    using Done = std::function<void(tl::expected<std::string, Error>)>;

    GtkWidget* widget() const { return widget_; }
    virtual void load_page() = 0;
    virtual void set_background(const GdkRGBA& colour) = 0;
    // What the document is served with from now on (a reload takes it too).
    virtual void set_page_start(PageStart start) = 0;
    // Loads a document of another origin, letting exactly that address pass
    // the navigation check once.
    virtual void load_foreign(const std::string& html, const std::string& base_uri) = 0;
    // Calls the body of an async function in the page; its value as JSON.
    virtual void call_function(const std::string& script, Done done) = 0;

protected:
    explicit WebView(GtkWidget* widget) : widget_(widget) {}
    GtkWidget* widget_;
};

struct WebViewSettings {
    const Page* page = nullptr;  // outlives the engine
    std::string content_policy;
    bool developer_tools = false;
    // The page-side script of the bridge, run before the page's own.
    std::string bridge_script;
};

class WebEngine {
public:
    virtual ~WebEngine() = default;
    // Views share one web context, and with it WebKit's processes; they go
    // when the last view has gone.
    virtual std::unique_ptr<WebView> make_view(const WebViewSettings& settings, PageMessages& messages,
                                               WebView::Events events) = 0;
};

// The module's one entry point.
using MakeWebEngine = WebEngine* (*)();
inline constexpr const char* make_web_engine_symbol = "voxlane_make_web_engine";

// Opens the module, never to close it (WebKit cannot be unloaded), and
// makes an engine.
tl::expected<std::unique_ptr<WebEngine>, Error> load_web_engine();

}  // namespace desktop
