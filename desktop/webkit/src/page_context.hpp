#pragma once

#include "desktop/page.hpp"
#include "page_content.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace desktop {

inline constexpr const char* page_scheme = "voxlane";
inline constexpr const char* page_host = "app";

// The origin of an address: "scheme://host[:port]", or "null".
std::string origin_of(const char* uri);

// Serves the embedded page over our own scheme (secure, CORS-enabled) with
// the content security policy as a response header. Only the page's host
// is served; the page must outlive the context.
void register_page_scheme(WebKitWebContext* context, const Page& page, std::string policy);

// The start a view's document is served with; none serves it as built.
void set_page_start_of(WebKitWebView* view, PageStart start);

// The web context that serves the page to every view, with its network and
// web processes. Made when the first view needs it; the processes end when
// the last view and this context are gone.
class PageContext {
public:
    PageContext(const Page& page, const std::string& policy);
    ~PageContext();
    PageContext(const PageContext&) = delete;
    PageContext& operator=(const PageContext&) = delete;

    WebKitWebContext* context() const { return context_; }

private:
    WebKitWebContext* context_;
};

}  // namespace desktop
