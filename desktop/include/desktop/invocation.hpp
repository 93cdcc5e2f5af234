#pragma once

#include "desktop/channel.hpp"
#include "desktop/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace desktop {

// Where the answer of one call goes. The shell implements it; a fake can too.
class InvocationResponder {
public:
    virtual ~InvocationResponder() = default;
    // ok: the success value's JSON; otherwise the failure value's JSON.
    virtual void answer(bool ok, std::string json) = 0;
    // The channel a JSON channel reference of this call's page names.
    virtual tl::expected<std::shared_ptr<Channel>, Error> channel(const nlohmann::ordered_json& reference) = 0;
};

// One command call of the page, already granted by the permission list. It is
// answered exactly once, from any thread: later answers are ignored, and a
// call dropped without an answer is refused so that the page never waits
// forever. Copies share the one answer.
class Invocation {
public:
    Invocation(std::string command, std::string args_json, std::string window_label, std::string origin,
               std::shared_ptr<InvocationResponder> responder);

    const std::string& command() const;
    // The argument object as the page sent it (JSON text, key order kept). It
    // may carry a secret: it is overwritten when the last copy of the call goes.
    const std::string& args_json() const;
    const std::string& window_label() const;
    const std::string& origin() const;

    // Success: any JSON value ("null" when there is nothing to answer).
    void resolve(std::string json) const;
    // Failure of the command body: any JSON value, usually an error object.
    void reject(std::string json) const;
    // A refusal before the body runs: a plain text the page receives as a string.
    void refuse(std::string_view text) const;

    // The data channel an argument refers to (the page's Channel object).
    tl::expected<std::shared_ptr<Channel>, Error> channel(const nlohmann::ordered_json& reference) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace desktop
