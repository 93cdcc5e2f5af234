#pragma once

#include "desktop/page.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace desktop {

inline constexpr const char* page_scheme = "voxlane";
inline constexpr const char* page_host = "app";

// Serves the embedded page over our own scheme (secure, CORS-enabled) with
// the content security policy as a response header. Only the page's host
// is served; the page must outlive the context.
void register_page_scheme(WebKitWebContext* context, const Page& page, std::string policy);

}  // namespace desktop
