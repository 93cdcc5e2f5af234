#pragma once

// One request to the desktop portal (org.freedesktop.portal.Desktop): the
// call answers with a request object whose Response signal carries the
// outcome, which may wait for the user.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace desktop::portal {

inline constexpr const char* kName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct Refusal {
    bool declined = false;  // the user said no
    std::string message;
};

// Starts a request's options (a{sv}) with its handle token.
void begin_options(GVariantBuilder& options, const std::string& token);

// Calls `method` of `interface` with the parameters `make_parameters` builds
// around the request's handle token, and waits up to `limit` for the
// answer's results. The wait runs a context of its own, so nothing else of
// the calling thread runs meanwhile: call it off the main thread. `stop`
// (may be null) ends the call and the wait at once from any thread.
tl::expected<VariantPtr, Refusal> request(GDBusConnection* bus, const char* interface, const char* method,
                                          const std::string& token,
                                          const std::function<GVariant*(const std::string& token)>& make_parameters,
                                          std::chrono::milliseconds limit, GCancellable* stop = nullptr);

// The same request without waiting: the answer (or that none came within
// `limit`) goes to `answered` on the calling thread's default context. The
// request is dropped with its handle; `answered` is not called after that.
class Request {
public:
    using Answered = std::function<void(tl::expected<VariantPtr, Refusal>)>;

    static std::unique_ptr<Request> start(GDBusConnection* bus, const char* interface, const char* method,
                                          const std::string& token, GVariant* parameters,
                                          std::chrono::milliseconds limit, Answered answered);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    struct State;

private:
    explicit Request(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace desktop::portal
