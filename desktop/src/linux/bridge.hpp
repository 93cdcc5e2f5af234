#pragma once

#include "desktop/command_permissions.hpp"
#include "desktop/invocation.hpp"
#include "linux/main_queue.hpp"
#include "linux/web_engine.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace desktop {

// The bridge between one web view's page and the shell: commands arrive
// through the view's script message handler with reply; replies, events and
// channel messages leave as JSON texts through the main queue, so they reach
// the page in the order they were given.
class Bridge final : public PageMessages, public std::enable_shared_from_this<Bridge> {
public:
    using Dispatch = std::function<void(Invocation)>;

    Bridge(std::shared_ptr<MainQueue> queue, std::string window_label, const CommandPermissions& permissions,
           Dispatch dispatch);
    ~Bridge() override;

    // Main thread: the scripts of a new view; detach() before the view goes.
    // Without a view, events and channel messages are dropped.
    void attach(PageScripts& scripts);
    void detach();
    void handle(std::string_view text, std::string origin, std::unique_ptr<PageReply> reply) override;
    // Main thread: the page went away (reload, navigation, crash); its
    // channels fail and its listeners are forgotten.
    void page_changed();
    // Main thread: delivers an event if the page listens to it. Until the
    // page first listens to an event, the last one given is kept for it: a
    // page that is still starting (a view made by the window's showing) then
    // gets what was said meanwhile, such as the view to open.
    void deliver_event(const std::string& event, const std::string& payload);

    std::uint64_t generation() const { return generation_.load(); }
    // Main thread: sends a channel message if the channel's page is still there.
    void deliver_channel(std::uint64_t generation, std::uint64_t channel_id, const std::string& message);
    const std::shared_ptr<MainQueue>& queue() const { return queue_; }

private:
    void evaluate(const std::string& script);

    std::shared_ptr<MainQueue> queue_;
    std::string window_label_;
    const CommandPermissions& permissions_;
    Dispatch dispatch_;
    PageScripts* scripts_ = nullptr;
    std::atomic<std::uint64_t> generation_{1};
    std::map<std::string, int, std::less<>> listened_;
    std::map<std::string, std::string, std::less<>> held_;
};

// A text as a JavaScript string literal (JSON string syntax).
std::string script_string(std::string_view text);

}  // namespace desktop
