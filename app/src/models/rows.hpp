#pragma once

// The model list the front end shows: one row per catalogue model, then the
// user's own file.

#include "error/app_error.hpp"
#include "models/downloads.hpp"

#include <voxlane_core/config.hpp>
#include <voxlane_models/store.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace voxlane::ipc::models {

struct RowState {
    enum class Kind { Missing, Partial, Downloading, Verifying, Ready, Unverified, Gone, Failed };
    Kind kind = Kind::Missing;
    std::uint64_t bytes = 0;  // Partial, Downloading
    std::uint64_t total = 0;  // Downloading
    bool operator==(const RowState&) const = default;
};

struct ModelRow {
    std::string id;
    bool own = false;
    std::string label;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> ram_bytes;
    RowState status;
    bool active = false;
    std::optional<error::AppError> error;
    bool operator==(const ModelRow&) const = default;
};

nlohmann::ordered_json to_json(const RowState& state);
nlohmann::ordered_json to_json(const ModelRow& row);
// {"rows":[…]}
nlohmann::ordered_json list_json(const std::vector<ModelRow>& rows);

}  // namespace voxlane::ipc::models

namespace voxlane::models::rows {

std::vector<ipc::models::ModelRow> build(const voxlane_core::config::Config& settings,
                                         const voxlane_models::store::Store& store,
                                         const downloads::Downloads& registry,
                                         const std::optional<std::filesystem::path>& own_loaded,
                                         const std::optional<std::filesystem::path>& own_failed);

}  // namespace voxlane::models::rows
