#include "models/rows.hpp"

#include "model_file/model_file.hpp"
#include "tray_state/tray_state.hpp"

namespace voxlane::ipc::models {

nlohmann::ordered_json to_json(const RowState& s) {
    using Kind = RowState::Kind;
    nlohmann::ordered_json out;
    switch (s.kind) {
        case Kind::Missing: out["state"] = "missing"; break;
        case Kind::Partial:
            out["state"] = "partial";
            out["bytes"] = s.bytes;
            break;
        case Kind::Downloading:
            out["state"] = "downloading";
            out["bytes"] = s.bytes;
            out["total"] = s.total;
            break;
        case Kind::Verifying: out["state"] = "verifying"; break;
        case Kind::Ready: out["state"] = "ready"; break;
        case Kind::Unverified: out["state"] = "unverified"; break;
        case Kind::Gone: out["state"] = "gone"; break;
        case Kind::Failed: out["state"] = "failed"; break;
    }
    return out;
}

nlohmann::ordered_json to_json(const ModelRow& row) {
    nlohmann::ordered_json out;
    out["id"] = row.id;
    out["own"] = row.own;
    out["label"] = row.label;
    out["bytes"] = row.bytes;
    out["ramBytes"] = row.ram_bytes ? nlohmann::ordered_json(*row.ram_bytes) : nlohmann::ordered_json(nullptr);
    out["status"] = to_json(row.status);
    out["active"] = row.active;
    out["error"] = row.error ? error::to_json(*row.error) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json list_json(const std::vector<ModelRow>& rows) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& row : rows) list.push_back(to_json(row));
    return nlohmann::ordered_json{{"rows", std::move(list)}};
}

}  // namespace voxlane::ipc::models

namespace voxlane::models::rows {

namespace {

using ipc::models::ModelRow;
using ipc::models::RowState;
using voxlane_models::store::State;

bool same_path(const std::optional<std::filesystem::path>& a, const std::filesystem::path& b) {
    return a && a->compare(b) == 0;
}

}  // namespace

std::vector<ModelRow> build(const voxlane_core::config::Config& settings, const voxlane_models::store::Store& store,
                            const downloads::Downloads& registry,
                            const std::optional<std::filesystem::path>& own_loaded,
                            const std::optional<std::filesystem::path>& own_failed) {
    std::optional<voxlane_models::store::CustomFile> own;
    if (settings.dictation.model_path) {
        own = voxlane_models::store::CustomFile{*settings.dictation.model_path,
                                                same_path(own_loaded, *settings.dictation.model_path)};
    }
    std::vector<ModelRow> rows;
    for (const auto& entry : store.list(own ? &*own : nullptr)) {
        if (const auto* c = std::get_if<voxlane_models::store::CatalogueEntry>(&entry)) {
            ModelRow row;
            row.id = std::string(c->model->name);
            row.label = tray_state::model_label(c->model->name);
            row.bytes = c->model->size;
            row.ram_bytes = c->model->ram;
            if (auto phase = registry.phase(*c->model)) {
                row.status = phase->kind == downloads::Phase::Kind::Downloading
                                 ? RowState{RowState::Kind::Downloading, phase->done, phase->total}
                                 : RowState{RowState::Kind::Verifying, 0, 0};
            } else if (c->state.kind == State::Kind::Installed) {
                row.status = RowState{RowState::Kind::Ready, 0, 0};
            } else if (c->state.kind == State::Kind::Partial) {
                row.status = RowState{RowState::Kind::Partial, c->state.partial, 0};
            }
            row.active = !settings.dictation.model_path && settings.dictation.model == c->model->name;
            row.error = registry.error(*c->model);
            rows.push_back(std::move(row));
        } else {
            const auto& o = std::get<voxlane_models::store::OwnEntry>(entry);
            ModelRow row;
            row.id = "own";
            row.own = true;
            row.label = model_file::name(settings.dictation);
            std::error_code ec;
            const auto size = std::filesystem::file_size(o.file->path, ec);
            row.bytes = ec ? 0 : size;
            if (o.state.kind == State::Kind::Missing) {
                row.status.kind = RowState::Kind::Gone;
            } else if (same_path(own_failed, o.file->path)) {
                row.status.kind = RowState::Kind::Failed;
            } else if (o.state.kind == State::Kind::Installed) {
                row.status.kind = RowState::Kind::Ready;
            } else {
                row.status.kind = RowState::Kind::Unverified;
            }
            row.active = true;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace voxlane::models::rows
