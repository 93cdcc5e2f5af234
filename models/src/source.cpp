#include "voxlane_models/source.hpp"

#include "url.hpp"

#include <fmt/format.h>

namespace voxlane_models::source {

namespace {

constexpr std::string_view HOST_DOMAIN = "huggingface.co";
constexpr std::string_view HOST_ALIAS = "hf.co";

bool within(std::string_view host, std::string_view domain) {
    if (domain.empty()) return false;
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

Source::Source(std::string base, std::string domain, std::string alias)
    : base_(std::move(base)), domain_(std::move(domain)), alias_(std::move(alias)) {}

Source Source::hugging_face() {
    return Source(fmt::format("https://{}/", HOST_DOMAIN), std::string(HOST_DOMAIN), std::string(HOST_ALIAS));
}

bool Source::allows(std::string_view address) const {
    auto url = url::parse(address);
    if (!url || !url->authority || url->scheme != "https") return false;
    return within(url->host, domain_) || within(url->host, alias_);
}

std::string Source::address_of(const catalogue::Model& model) const {
    return fmt::format("{}{}/resolve/main/{}", base_, model.repo, model.file);
}

std::string host_of(std::string_view address) {
    auto url = url::parse(address);
    if (!url) return "an invalid URL";
    return fmt::format("{}://{}", url->scheme.empty() ? "?" : url->scheme, url->host.empty() ? "?" : url->host);
}

std::optional<std::string> resolve(std::string_view current, std::string_view location) {
    if (location.empty()) return std::nullopt;
    if (location.starts_with("https://") || location.starts_with("http://")) return std::string(location);
    if (location.starts_with('/') && !location.starts_with("//")) {
        auto url = url::parse(current);
        if (!url || url->scheme.empty() || !url->authority) return std::nullopt;
        return fmt::format("{}://{}{}", url->scheme, *url->authority, location);
    }
    return std::nullopt;
}

}  // namespace voxlane_models::source
