#include "desktop/invocation.hpp"

#include <voxlane_base/wipe.hpp>

#include <fmt/format.h>

#include <atomic>
#include <utility>

namespace desktop {

namespace {

// A text as a JSON string; bytes that are not UTF-8 are replaced.
std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

struct Invocation::State {
    std::string command;
    // May carry a passphrase or a search text: overwritten when the call goes,
    // whether it was answered, refused or dropped.
    voxlane_base::WipedString args_json;
    std::string window_label;
    std::string origin;
    std::shared_ptr<InvocationResponder> responder;
    std::atomic<bool> answered{false};

    void answer(bool ok, std::string json) {
        if (answered.exchange(true)) return;
        responder->answer(ok, std::move(json));
    }

    ~State() {
        if (!answered.load()) {
            responder->answer(false, json_string(fmt::format("Command {} ended without an answer", command)));
        }
    }
};

Invocation::Invocation(std::string command, std::string args_json, std::string window_label, std::string origin,
                       std::shared_ptr<InvocationResponder> responder)
    : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->args_json = voxlane_base::WipedString(std::move(args_json));
    voxlane_base::wipe(args_json);  // a short text stays in the moved-from object
    state_->window_label = std::move(window_label);
    state_->origin = std::move(origin);
    state_->responder = std::move(responder);
}

const std::string& Invocation::command() const { return state_->command; }
const std::string& Invocation::args_json() const { return state_->args_json.text(); }
const std::string& Invocation::window_label() const { return state_->window_label; }
const std::string& Invocation::origin() const { return state_->origin; }

void Invocation::resolve(std::string json) const { state_->answer(true, std::move(json)); }
void Invocation::reject(std::string json) const { state_->answer(false, std::move(json)); }
void Invocation::refuse(std::string_view text) const {
    state_->answer(false, json_string(text));
}

tl::expected<std::shared_ptr<Channel>, Error> Invocation::channel(const nlohmann::ordered_json& reference) const {
    return state_->responder->channel(reference);
}

}  // namespace desktop
