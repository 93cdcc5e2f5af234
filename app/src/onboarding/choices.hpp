#pragma once

// The speech models the onboarding offers, and the one it recommends.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace voxlane::onboarding {

struct ModelChoices {
    std::string recommended;
    std::vector<std::string> choices;
    bool operator==(const ModelChoices&) const = default;
};

// The same offer on every machine; the names come from the catalogue.
ModelChoices choices();

// {"recommended":…,"choices":[…]}
nlohmann::ordered_json to_json(const ModelChoices& choices);

}  // namespace voxlane::onboarding
