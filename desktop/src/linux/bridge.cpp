/*
 * Carries calls from the page to the program, and answers, events and channel messages back.
 * handle() splits a call into command and arguments, checks it against the permissions, answers
 * listen and unlisten itself and dispatches the rest. Answers and channel messages are posted to
 * one main queue, while scripts run only between attach() and detach(). The generation number ties
 * channels to the page that asked for them: page_changed() raises it, and older channels then fail
 * or are dropped.
 */
#include "linux/bridge.hpp"

#include <voxlane_base/wipe.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace desktop {

namespace {

// Answers one call of the page: the answer travels through the main queue
// behind every event and channel message given before it.
class ReplyResponder final : public InvocationResponder {
public:
    ReplyResponder(std::weak_ptr<Bridge> bridge, std::shared_ptr<MainQueue> queue, std::uint64_t generation,
                   std::unique_ptr<PageReply> reply)
        : bridge_(std::move(bridge)), queue_(std::move(queue)), generation_(generation), reply_(std::move(reply)) {}

    ~ReplyResponder() override {
        // Unanswered (Invocation answers before it lets go).
        if (reply_ != nullptr) on_main(std::move(reply_), std::nullopt);
    }

    void answer(bool ok, std::string json) override {
        // The first character carries the outcome: resolving with null sends "onull". Moving
        // reply_ out leaves it null, so the destructor has nothing more to send.
        if (reply_ != nullptr) on_main(std::move(reply_), (ok ? "o" : "e") + std::move(json));
    }

    tl::expected<std::shared_ptr<Channel>, Error> channel(const nlohmann::ordered_json& reference) override;

private:
    // The reply is WebKit's and is touched on the main thread only: it is
    // sent (or let go) there. When the loop has gone it is left alone, as
    // nothing waits for it any more.
    void on_main(std::unique_ptr<PageReply> reply, std::optional<std::string> text) {
        // Ownership returns only when the queued function runs; dropping that function unrun
        // therefore never destroys the reply on another thread.
        PageReply* held = reply.release();
        queue_->post([held, text = std::move(text)] {
            const std::unique_ptr<PageReply> owned(held);
            if (text) owned->send(*text);
        });
    }

    std::weak_ptr<Bridge> bridge_;
    std::shared_ptr<MainQueue> queue_;
    std::uint64_t generation_;
    std::unique_ptr<PageReply> reply_;
};

class PageChannel final : public Channel {
public:
    PageChannel(std::weak_ptr<Bridge> bridge, std::uint64_t generation, std::uint64_t id)
        : bridge_(std::move(bridge)), generation_(generation), id_(id) {}

    tl::expected<void, Error> send(std::string json) override {
        const std::shared_ptr<Bridge> bridge = bridge_.lock();
        // Tells the sender early. deliver_channel() compares again, because the page can change
        // while the message waits in the queue.
        if (bridge == nullptr || bridge->generation() != generation_) {
            return tl::make_unexpected(Error{"the page of the channel is gone"});
        }
        std::weak_ptr<Bridge> weak = bridge_;
        const bool queued = bridge->queue()->post([weak, generation = generation_, id = id_, json = std::move(json)] {
            if (const auto bridge = weak.lock()) bridge->deliver_channel(generation, id, json);
        });
        // Success means queued, not received by the page.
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
    // Escaping keeps the text a single script argument; bytes that are not UTF-8 are replaced,
    // where the default handler would throw.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string event_script(std::string_view event, std::string_view payload) {
    // The payload is quoted too, so {"a":1} reaches the page as text, not as an object.
    return fmt::format("__VOXLANE_SHELL__.event({},{});", script_string(event), script_string(payload));
}

}  // namespace

Bridge::Bridge(std::shared_ptr<MainQueue> queue, std::string window_label, const CommandPermissions& permissions,
               Dispatch dispatch)
    : queue_(std::move(queue)),
      window_label_(std::move(window_label)),
      permissions_(permissions),
      dispatch_(std::move(dispatch)) {}

Bridge::~Bridge() { detach(); }

void Bridge::detach() {
    scripts_ = nullptr;
    // Makes channels still held elsewhere refuse to send.
    page_changed();
    held_.clear();
}

// Only the address is kept: the scripts must stay alive until detach().
void Bridge::attach(PageScripts& scripts) { scripts_ = &scripts; }

void Bridge::handle(std::string_view text, std::string origin, std::unique_ptr<PageReply> reply) {
    // Without a newline the whole text is the command and the arguments become "{}".
    const std::size_t split = text.find('\n');
    std::string command(text.substr(0, split));
    std::string args = split == std::string_view::npos ? std::string("{}") : std::string(text.substr(split + 1));
    // weak_from_this() needs a bridge owned by a shared_ptr; otherwise channels made from this
    // call find no bridge.
    auto responder = std::make_shared<ReplyResponder>(weak_from_this(), queue_, generation(), std::move(reply));
    Invocation invocation(std::move(command), std::move(args), window_label_, std::move(origin),
                          std::move(responder));
    voxlane_base::wipe(args);  // a short text stays in the moved-from string

    if (auto refusal = permissions_.refusal(invocation.command(), invocation.window_label(), invocation.origin())) {
        invocation.refuse(*refusal);
        return;
    }
    const bool listen = invocation.command() == listen_command;
    if (listen || invocation.command() == unlisten_command) {
        // Malformed JSON gives a discarded value instead of an exception, and is refused below as
        // not being an object.
        const auto parsed = nlohmann::json::parse(invocation.args_json(), nullptr, false);
        const auto event = parsed.is_object() ? parsed.find("event") : parsed.end();
        if (!parsed.is_object() || event == parsed.end() || !event->is_string()) {
            invocation.refuse(fmt::format("invalid args `event` for command `{}`: missing event name",
                                          invocation.command()));
            return;
        }
        const std::string name = event->get<std::string>();
        // Read before listened_[name] creates the entry. An entry with count 0 differs from no
        // entry: deliver_event() drops events for the former and holds them for the latter.
        const bool first = listened_.find(name) == listened_.end();
        int& count = listened_[name];
        // Listen, listen, unlisten leaves 1; a surplus unlisten stays at 0.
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
    // With no entries left, events are held again until the new page listens; those already in
    // held_ stay for it.
    listened_.clear();
}

void Bridge::deliver_event(const std::string& event, const std::string& payload) {
    if (scripts_ == nullptr) return;
    const auto found = listened_.find(event);
    if (found == listened_.end()) {
        // Only the latest payload is kept: after 1 and then 2, the first listener gets just 2.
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
    if (scripts_ != nullptr) scripts_->evaluate(script);
}

}  // namespace desktop
