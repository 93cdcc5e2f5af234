#pragma once

#include "linux/web_engine.hpp"
#include "page_context.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace desktop {

// A WebKit web view showing the page, with the bridge's script and message
// handler installed. Navigation away from the page is refused.
class WebKitView final : public WebView {
public:
    WebKitView(std::shared_ptr<PageContext> context, const WebViewSettings& settings, PageMessages& messages,
               Events events);
    ~WebKitView() override;
    WebKitView(const WebKitView&) = delete;
    WebKitView& operator=(const WebKitView&) = delete;

    void load_page() override;
    void set_background(const GdkRGBA& colour) override;
    void set_page_start(PageStart start) override;
    void load_foreign(const std::string& html, const std::string& base_uri) override;
    void evaluate(const std::string& script) override;
    void call_function(const std::string& script, Done done) override;

private:
    WebKitView(std::shared_ptr<PageContext> context, WebKitUserContentManager* content,
               const WebViewSettings& settings, PageMessages& messages, Events events);
    WebKitWebView* view() const { return WEBKIT_WEB_VIEW(widget_); }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    // Outlives the view: WebKit's processes go with the last view's context.
    std::shared_ptr<PageContext> context_;
    WebKitUserContentManager* content_;
    PageMessages& messages_;
    Events events_;
    std::string trusted_uri_;
};

}  // namespace desktop
