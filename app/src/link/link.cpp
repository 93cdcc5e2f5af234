#include "link/link.hpp"

#include "strings/debug_quote.hpp"
#include "strings/excerpt.hpp"
#include "strings/white_space.hpp"

#include "voxlane_base/log.hpp"
#include "voxlane_base/utf8.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace voxlane::link {

namespace {

std::shared_ptr<spdlog::logger> logger() { return voxlane_base::log::module_logger("voxlane::link"); }

constexpr std::size_t kMaxBytes = 2048;
constexpr std::string_view kPrefix = "https://";

bool has_space_or_control(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[at]);
        std::size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || strings::is_white_space(c)) return true;
        at += length;
    }
    return false;
}

tl::unexpected<LinkError> refused(std::string_view address) {
    return tl::unexpected(LinkError{Refused{strings::excerpt(address)}});
}

}  // namespace

std::string to_string(const LinkError& error) {
    if (const auto* r = std::get_if<Refused>(&error.value)) {
        return fmt::format("only https:// addresses are opened, not {}", strings::debug_quoted(r->address));
    }
    return fmt::format("the system could not open the address: {}", std::get<Failed>(error.value).message);
}

tl::expected<void, LinkError> check(std::string_view address) {
    if (!voxlane_base::utf8::is_valid(address) || has_space_or_control(address)) return refused(address);
    if (address.size() > kMaxBytes) return refused(address);
    if (address.substr(0, kPrefix.size()) != kPrefix || address.size() == kPrefix.size()) return refused(address);
    const char first = address[kPrefix.size()];
    if (std::string_view("#/:?@").find(first) != std::string_view::npos) return refused(address);
    return {};
}

tl::expected<void, LinkError> open(std::string_view address, Launched launched) {
    if (auto ok = check(address); !ok) return ok;

    // The launch runs on the main loop, whichever thread asks: GIO looks the
    // handler up and spawns it there without waiting for it, and reports only
    // the launch itself.
    struct Launch {
        std::string uri;
        Launched launched;
    };
    auto* launch = new Launch{std::string(address), std::move(launched)};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* started = static_cast<Launch*>(data);
            g_app_info_launch_default_for_uri_async(
                started->uri.c_str(), nullptr, nullptr,
                [](GObject*, GAsyncResult* result, gpointer user) {
                    std::unique_ptr<Launch> done(static_cast<Launch*>(user));
                    GError* error = nullptr;
                    tl::expected<void, LinkError> outcome;
                    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                        outcome =
                            tl::unexpected(LinkError{Failed{error != nullptr ? error->message : "unknown failure"}});
                        if (error != nullptr) g_error_free(error);
                        logger()->warn("link: not opened: {}", to_string(outcome.error()));
                    }
                    if (done->launched) done->launched(std::move(outcome));
                },
                started);
            return G_SOURCE_REMOVE;
        },
        launch);
    return {};
}

}  // namespace voxlane::link
