// The module's entry point: the engine that makes WebKit views.
#include "linux/web_engine.hpp"
#include "page_context.hpp"
#include "webkit_view.hpp"

#include <memory>

namespace desktop {

namespace {

class WebKitEngine final : public WebEngine {
public:
    std::unique_ptr<WebView> make_view(const WebViewSettings& settings, PageMessages& messages,
                                       WebView::Events events) override {
        // Views made while a context is alive share it, along with the page and policy it was
        // first built with; settings matter here only when a new one is made. The weak pointer
        // keeps the engine from prolonging its life.
        auto context = context_.lock();
        if (context == nullptr) {
            context = std::make_shared<PageContext>(*settings.page, settings.content_policy);
            context_ = context;
        }
        return std::make_unique<WebKitView>(std::move(context), settings, messages, std::move(events));
    }

private:
    std::weak_ptr<PageContext> context_;
};

}  // namespace

}  // namespace desktop

// C linkage keeps the symbol name unmangled; the caller receives ownership of the engine.
extern "C" __attribute__((visibility("default"))) desktop::WebEngine* voxlane_make_web_engine() {
    return std::make_unique<desktop::WebKitEngine>().release();
}
