#include "onboarding/choices.hpp"

#include <voxlane_models/catalogue.hpp>

namespace voxlane::onboarding {

namespace {

// The catalogue's own spelling of the name; a renamed entry shows in tests.
std::string catalogue_name(std::string_view name) {
    const auto* model = voxlane_models::catalogue::Model::find(name);
    return std::string(model != nullptr ? model->name : name);
}

}  // namespace

ModelChoices choices() {
    const std::string turbo = catalogue_name("large-v3-turbo-q5_0");
    return ModelChoices{turbo, {turbo, catalogue_name("small-q5_1")}};
}

nlohmann::ordered_json to_json(const ModelChoices& choices) {
    nlohmann::ordered_json out;
    out["recommended"] = choices.recommended;
    out["choices"] = choices.choices;
    return out;
}

}  // namespace voxlane::onboarding
