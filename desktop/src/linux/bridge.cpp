#include "linux/bridge.hpp"

#include "linux/bridge_script.hpp"

#include <voxlane_base/wipe.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace desktop {

namespace {

constexpr const char* handler_name = "voxlane";

// Answers one call of the page: the answer travels through the main queue
// behind every event and channel message given before it.
class ReplyResponder final : public InvocationResponder {
public:
    ReplyResponder(std::weak_ptr<Bridge> bridge, std::shared_ptr<MainQueue> queue, std::uint64_t generation,
                   JSCContext* context, WebKitScriptMessageReply* reply)
        : bridge_(std::move(bridge)),
          queue_(std::move(queue)),
          generation_(generation),
          context_(JSC_CONTEXT(g_object_ref(context))),
          reply_(webkit_script_message_reply_ref(reply)) {}

    ~ReplyResponder() override {
        if (reply_ == nullptr) return;
        // Unanswered (Invocation answers before it lets go): release on the main thread.
        JSCContext* context = context_;
        WebKitScriptMessageReply* reply = reply_;
        queue_->post([context, reply] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    void answer(bool ok, std::string json) override {
        JSCContext* context = std::exchange(context_, nullptr);
        WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
        if (reply == nullptr) return;
        std::string text = (ok ? "o" : "e") + std::move(json);
        // When the loop has gone the reply is left alone: nothing waits for it.
        queue_->post([context, reply, text = std::move(text)] {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    tl::expected<std::shared_ptr<Channel>, Error> channel(const nlohmann::ordered_json& reference) override;

private:
    std::weak_ptr<Bridge> bridge_;
    std::shared_ptr<MainQueue> queue_;
    std::uint64_t generation_;
    JSCContext* context_;
    WebKitScriptMessageReply* reply_;
};

class PageChannel final : public Channel {
public:
    PageChannel(std::weak_ptr<Bridge> bridge, std::uint64_t generation, std::uint64_t id)
        : bridge_(std::move(bridge)), generation_(generation), id_(id) {}

    tl::expected<void, Error> send(std::string json) override {
        const std::shared_ptr<Bridge> bridge = bridge_.lock();
        if (bridge == nullptr || bridge->generation() != generation_) {
            return tl::make_unexpected(Error{"the page of the channel is gone"});
        }
        std::weak_ptr<Bridge> weak = bridge_;
        const bool queued = bridge->queue()->post([weak, generation = generation_, id = id_, json = std::move(json)] {
            if (const auto bridge = weak.lock()) bridge->deliver_channel(generation, id, json);
        });
        if (!queued) return tl::make_unexpected(Error{"the shell has stopped"});
        return {};
    }

private:
    std::weak_ptr<Bridge> bridge_;
    std::uint64_t generation_;
    std::uint64_t id_;
};

tl::expected<std::shared_ptr<Channel>, Error> ReplyResponder::channel(const nlohmann::ordered_json& reference) {
    // The page passes the id its channel() answered: a positive integer.
    if (!reference.is_number_unsigned() || reference.get<std::uint64_t>() == 0) {
        return tl::make_unexpected(Error{"not a channel of the page"});
    }
    return std::make_shared<PageChannel>(bridge_, generation_, reference.get<std::uint64_t>());
}

}  // namespace

std::string script_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string event_script(std::string_view event, std::string_view payload) {
    return fmt::format("__VOXLANE_SHELL__.event({},{});", script_string(event), script_string(payload));
}

}  // namespace

std::string origin_of(const char* uri) {
    if (uri == nullptr) return "null";
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return "null";
    std::string origin = "null";
    const char* host = g_uri_get_host(parsed);
    if (host != nullptr && *host != '\0') {
        origin = fmt::format("{}://{}", g_uri_get_scheme(parsed), host);
        if (g_uri_get_port(parsed) != -1) origin += fmt::format(":{}", g_uri_get_port(parsed));
    }
    g_uri_unref(parsed);
    return origin;
}

Bridge::Bridge(std::shared_ptr<MainQueue> queue, std::string window_label, const CommandPermissions& permissions,
               Dispatch dispatch)
    : queue_(std::move(queue)),
      window_label_(std::move(window_label)),
      permissions_(permissions),
      dispatch_(std::move(dispatch)) {}

Bridge::~Bridge() { detach(); }

void Bridge::detach() {
    if (content_ != nullptr) {
        g_signal_handler_disconnect(content_, handler_id_);
        webkit_user_content_manager_unregister_script_message_handler(content_, handler_name);
    }
    content_ = nullptr;
    view_ = nullptr;
    handler_id_ = 0;
    page_changed();
    held_.clear();
}

void Bridge::attach(WebKitWebView* view, WebKitUserContentManager* content) {
    view_ = view;
    content_ = content;
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    handler_id_ = g_signal_connect(content, "script-message-with-reply-received::voxlane",
                                   G_CALLBACK(&Bridge::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto& bridge = *static_cast<Bridge*>(self);
    if (!jsc_value_is_string(message)) {
        webkit_script_message_reply_return_error_message(reply, "voxlane: a call must be a text");
        return TRUE;
    }
    // The call may carry a passphrase or a search text: our copy of it is
    // overwritten before it is freed (the web view's own copies are its own).
    char* text = jsc_value_to_string(message);
    const std::size_t size = std::strlen(text);
    bridge.handle(std::string_view(text, size), jsc_value_get_context(message), reply);
    voxlane_base::wipe(text, size);
    g_free(text);
    return TRUE;
}

void Bridge::handle(std::string_view text, JSCContext* context, WebKitScriptMessageReply* reply) {
    const std::size_t split = text.find('\n');
    std::string command(text.substr(0, split));
    std::string args = split == std::string_view::npos ? std::string("{}") : std::string(text.substr(split + 1));
    std::string origin = origin_of(webkit_web_view_get_uri(view_));
    auto responder = std::make_shared<ReplyResponder>(weak_from_this(), queue_, generation(), context, reply);
    Invocation invocation(std::move(command), std::move(args), window_label_, std::move(origin),
                          std::move(responder));
    voxlane_base::wipe(args);  // a short text stays in the moved-from string

    if (auto refusal = permissions_.refusal(invocation.command(), invocation.window_label(), invocation.origin())) {
        invocation.refuse(*refusal);
        return;
    }
    const bool listen = invocation.command() == listen_command;
    if (listen || invocation.command() == unlisten_command) {
        const auto parsed = nlohmann::json::parse(invocation.args_json(), nullptr, false);
        const auto event = parsed.is_object() ? parsed.find("event") : parsed.end();
        if (!parsed.is_object() || event == parsed.end() || !event->is_string()) {
            invocation.refuse(fmt::format("invalid args `event` for command `{}`: missing event name",
                                          invocation.command()));
            return;
        }
        const std::string name = event->get<std::string>();
        const bool first = listened_.find(name) == listened_.end();
        int& count = listened_[name];
        count = listen ? count + 1 : std::max(0, count - 1);
        // The page's listener is in place before it asks: what was kept for
        // it arrives ahead of the answer.
        if (const auto kept = held_.find(name); listen && first && kept != held_.end()) {
            evaluate(event_script(name, kept->second));
        }
        if (first) held_.erase(name);
        invocation.resolve("null");
        return;
    }
    dispatch_(std::move(invocation));
}

void Bridge::page_changed() {
    ++generation_;
    listened_.clear();
}

void Bridge::deliver_event(const std::string& event, const std::string& payload) {
    if (view_ == nullptr) return;
    const auto found = listened_.find(event);
    if (found == listened_.end()) {
        held_.insert_or_assign(event, payload);
        return;
    }
    if (found->second == 0) return;
    evaluate(event_script(event, payload));
}

void Bridge::deliver_channel(std::uint64_t generation, std::uint64_t channel_id, const std::string& message) {
    if (generation != generation_.load()) return;
    evaluate(fmt::format("__VOXLANE_SHELL__.channel({},{});", channel_id, script_string(message)));
}

void Bridge::evaluate(const std::string& script) {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace desktop
