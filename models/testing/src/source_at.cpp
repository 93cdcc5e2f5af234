#include "voxlane_models_testing/source_at.hpp"

namespace voxlane_models::testing {

source::Source source_at(std::string base, std::string domain, std::string alias) {
    return source::Source(std::move(base), std::move(domain), std::move(alias));
}

}  // namespace voxlane_models::testing
