/*
 * Serves the embedded page to WebKit through a custom URI scheme. PageContext makes a web context
 * and registers the scheme on it; each request then reaches serve, which looks up the file,
 * decompresses it and answers through respond with the policy attached. The start state of a view
 * travels separately: set_page_start_of hangs it on the view, and served_content picks it up when
 * that view asks for the document.
 */
#include "page_context.hpp"

#include "page_content.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cstring>
#include <memory>

namespace desktop {

namespace {

// The page is borrowed and must outlive the context that serves it; the policy is an own copy.
struct Served {
    const Page* page;
    std::string policy;
};

void respond(WebKitURISchemeRequest* request, int status, const char* reason, const char* content_type,
             std::string body, const std::string& policy) {
    const gsize length = body.size();
    // The body moves to the heap so that GBytes can point into it without copying; the free
    // function deletes it once the last reference is gone. WebKit may read the stream after this
    // function returns.
    auto* bytes = new std::string(std::move(body));
    GBytes* data = g_bytes_new_with_free_func(bytes->data(), length,
                                              [](gpointer held) { delete static_cast<std::string*>(held); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    // The stream holds its own reference to the bytes, as the response does to the stream, so the
    // local ones are dropped at once.
    g_bytes_unref(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace the response's own, so they carry the type too.
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

constexpr const char* page_start_key = "voxlane-page-start";

// The document as this view is to see it: in the language and colours it
// starts in.
std::string served_content(WebKitURISchemeRequest* request, const PageFile& file, std::string content) {
    // Only the document is adapted to the view; scripts, styles and images go out as stored.
    if (file.path != std::string_view("/index.html")) return content;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // Without a view, or with one that was given no start state, this is null and the document
    // goes out unchanged.
    const auto* start = view != nullptr ? static_cast<const PageStart*>(g_object_get_data(G_OBJECT(view), page_start_key))
                                        : nullptr;
    return start != nullptr ? with_page_start(std::move(content), *start) : content;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const Served& served = *static_cast<const Served*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const char* host = parsed != nullptr ? g_uri_get_host(parsed) : nullptr;
    const bool ours = host != nullptr && std::strcmp(host, page_host) == 0;
    const PageFile* file = ours ? page_file_for(*served.page, g_uri_get_path(parsed)) : nullptr;
    // Freed only after the lookup, because the host and path strings belong to the parsed URI. A
    // URI that cannot be parsed leaves file null and ends in the 404 below.
    if (parsed != nullptr) g_uri_unref(parsed);
    if (file == nullptr) {
        respond(request, 404, "Not Found", "text/plain", "not found", served.policy);
        return;
    }
    auto content = decompress(*file);
    if (!content) {
        respond(request, 500, "Internal Server Error", "text/plain", content.error().message,
                served.policy);
        return;
    }
    const std::string type(file->content_type);
    respond(request, 200, "OK", type.c_str(), served_content(request, *file, std::move(*content)), served.policy);
}

}  // namespace

void set_page_start_of(WebKitWebView* view, PageStart start) {
    // The view owns this copy: it is deleted with the view or when a later call replaces it. It
    // must be set before the document is requested to have an effect on it.
    g_object_set_data_full(G_OBJECT(view), page_start_key, new PageStart(std::move(start)),
                           [](gpointer held) { delete static_cast<PageStart*>(held); });
}

// Gives scheme and host, plus the port if the URI names one: port 8443 appends ":8443", while -1
// means none was given. A null, unparsable or hostless URI, such as about:blank, gives "null".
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

void register_page_scheme(WebKitWebContext* context, const Page& page, std::string policy) {
    // The context keeps the Served for as long as the scheme is registered and deletes it through
    // the last argument.
    webkit_web_context_register_uri_scheme(context, page_scheme, &serve, new Served{&page, std::move(policy)},
                                           [](gpointer data) { delete static_cast<Served*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
}

PageContext::PageContext(const Page& page, const std::string& policy)
    : context_(webkit_web_context_new_ephemeral()) {
    // This model turns off WebKit's memory cache, in line with the no-store header on each answer.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_scheme(context_, page, policy);
}

PageContext::~PageContext() { g_object_unref(context_); }

}  // namespace desktop
