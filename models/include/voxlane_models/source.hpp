#pragma once

// Where model files come from and which addresses may be fetched at all.

#include "voxlane_models/catalogue.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace voxlane_models::source {
class Source;
}

namespace voxlane_models::testing {
// Another host under the same rules, for tests on loopback; defined in the
// library's test support only (models_testing).
source::Source source_at(std::string base, std::string domain, std::string alias);
}  // namespace voxlane_models::testing

namespace voxlane_models::source {

class Source {
public:
    // The public model host: base address on its domain; the policy admits
    // the domain, its short alias and their subdomains.
    static Source hugging_face();

    // "https://" + domain + "/"
    const std::string& base() const { return base_; }

    // https only, and only to the host's domain, its alias or their subdomains.
    bool allows(std::string_view address) const;

    // base + repository path + "/resolve/main/" + file name.
    std::string address_of(const catalogue::Model& model) const;

private:
    friend Source testing::source_at(std::string base, std::string domain, std::string alias);
    Source(std::string base, std::string domain, std::string alias);

    std::string base_;
    std::string domain_;
    std::string alias_;
};

// Scheme and host of an address for messages: "https://example.org",
// "?" for a missing part, "an invalid URL" when it does not parse.
std::string host_of(std::string_view address);

// Where a redirect's Location leads from the current address.
std::optional<std::string> resolve(std::string_view current, std::string_view location);

}  // namespace voxlane_models::source
