#include "webkit_view.hpp"

#include "page_context.hpp"

#include <voxlane_base/wipe.hpp>

#include <fmt/format.h>

#include <cstring>
#include <utility>

namespace desktop {

namespace {

constexpr const char* handler_name = "voxlane";

std::string page_uri() { return fmt::format("{}://{}/index.html", page_scheme, page_host); }

bool is_page_address(const char* uri) {
    return uri != nullptr && origin_of(uri) == fmt::format("{}://{}", page_scheme, page_host);
}

// WebKit's reply to one call, answered with a JSON text in a JavaScript string.
class ScriptReply final : public PageReply {
public:
    ScriptReply(JSCContext* context, WebKitScriptMessageReply* reply)
        : context_(JSC_CONTEXT(g_object_ref(context))), reply_(webkit_script_message_reply_ref(reply)) {}
    ~ScriptReply() override {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;

    void send(const std::string& text) override {
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    JSCContext* context_;
    WebKitScriptMessageReply* reply_;
};

WebKitWebView* new_view(WebKitWebContext* context, WebKitUserContentManager* content, bool developer_tools) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view);
    return view;
}

}  // namespace

WebKitView::WebKitView(std::shared_ptr<PageContext> context, const WebViewSettings& settings,
                       PageMessages& messages, Events events)
    : WebKitView(std::move(context), webkit_user_content_manager_new(), settings, messages, std::move(events)) {}

WebKitView::WebKitView(std::shared_ptr<PageContext> context, WebKitUserContentManager* content,
                       const WebViewSettings& settings, PageMessages& messages, Events events)
    : WebView(GTK_WIDGET(new_view(context->context(), content, settings.developer_tools))),
      context_(std::move(context)),
      content_(content),
      messages_(messages),
      events_(std::move(events)) {
    WebKitUserScript* script =
        webkit_user_script_new(settings.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    g_signal_connect(content_, "script-message-with-reply-received::voxlane", G_CALLBACK(&WebKitView::on_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler_name, nullptr);

    g_signal_connect(view(), "decide-policy", G_CALLBACK(&WebKitView::on_decide_policy), this);
    g_signal_connect(view(), "create", G_CALLBACK(&WebKitView::on_create), this);
    g_signal_connect(view(), "load-changed", G_CALLBACK(&WebKitView::on_load_changed), this);
    g_signal_connect(view(), "web-process-terminated", G_CALLBACK(&WebKitView::on_web_process_terminated), this);
}

WebKitView::~WebKitView() {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, handler_name);
    g_signal_handlers_disconnect_by_data(view(), this);
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
    g_object_unref(content_);
}

void WebKitView::load_page() { webkit_web_view_load_uri(view(), page_uri().c_str()); }

void WebKitView::set_background(const GdkRGBA& colour) { webkit_web_view_set_background_color(view(), &colour); }

void WebKitView::set_page_start(PageStart start) { set_page_start_of(view(), std::move(start)); }

void WebKitView::load_foreign(const std::string& html, const std::string& base_uri) {
    trusted_uri_ = base_uri;
    webkit_web_view_load_html(view(), html.c_str(), base_uri.c_str());
}

void WebKitView::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebKitView::call_function(const std::string& script, Done done) {
    webkit_web_view_call_async_javascript_function(
        view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                (*done)(tl::make_unexpected(Error{error != nullptr ? error->message : "the script failed"}));
                if (error != nullptr) g_error_free(error);
                return;
            }
            char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            std::string text = json != nullptr ? json : "null";
            g_free(json);
            g_object_unref(value);
            (*done)(std::move(text));
        },
        std::make_unique<Done>(std::move(done)).release());
}

gboolean WebKitView::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
    auto& view = *static_cast<WebKitView*>(self);
    if (!jsc_value_is_string(message)) {
        webkit_script_message_reply_return_error_message(reply, "voxlane: a call must be a text");
        return TRUE;
    }
    // The call may carry a passphrase or a search text: our copy of it is
    // overwritten before it is freed (the web view's own copies are its own).
    char* text = jsc_value_to_string(message);
    const std::size_t size = std::strlen(text);
    view.messages_.handle(std::string_view(text, size), origin_of(webkit_web_view_get_uri(view.view())),
                          std::make_unique<ScriptReply>(jsc_value_get_context(message), reply));
    voxlane_base::wipe(text, size);
    g_free(text);
    return TRUE;
}

gboolean WebKitView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
    auto& view = *static_cast<WebKitView*>(self);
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
            } else if (!view.trusted_uri_.empty() && uri != nullptr && view.trusted_uri_ == uri) {
                view.trusted_uri_.clear();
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

GtkWidget* WebKitView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void WebKitView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto& view = *static_cast<WebKitView*>(self);
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
        if (view.events_.page_changed) view.events_.page_changed();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        if (view.events_.page_loaded) view.events_.page_loaded();
    }
}

void WebKitView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto& view = *static_cast<WebKitView*>(self);
    if (view.events_.page_changed) view.events_.page_changed();
    // A crashed page comes back rather than leaving an empty window; a page
    // stopped on purpose stays stopped.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) view.load_page();
}

}  // namespace desktop
