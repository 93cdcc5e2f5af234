#include "models/manager.hpp"

#include "app/app_state.hpp"
#include "ipc/settings_payload.hpp"
#include "ipc/view.hpp"
#include "model_file/model_file.hpp"
#include "logging/log.hpp"
#include "threads/app_reach.hpp"
#include "threads/spawn.hpp"
#include "status/hub.hpp"

#include <voxlane_models/catalogue.hpp>

namespace voxlane::models {

namespace {

auto logger() { return logging::module_logger("voxlane::models"); }

using voxlane_models::catalogue::Model;

tl::expected<const Model*, error::AppError> find(const std::string& name) {
    const Model* model = Model::find(name);
    if (model == nullptr) {
        return tl::unexpected(
            error::AppError::make(error::AppErrorKind::ModelUnknown, fmt::format("no model named {}", name))
                .with("model", name));
    }
    return model;
}

std::filesystem::path models_dir(desktop::App& app) {
    auto state = app.state<app::AppState>();
    return state ? state->models_dir() : std::filesystem::path();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reaches the application only until quitting cuts it off.
void download_thread(const std::shared_ptr<threads::AppReach>& reach, std::shared_ptr<downloads::Registry> registry,
                     std::unique_ptr<downloads::Downloader> downloader, const Model& entry,
                     std::shared_ptr<std::atomic<bool>> cancel) {
    auto result = downloads::run(*registry, *downloader, entry, *cancel,
                                 [&reach] { reach->with([](desktop::App& app) { changed(app); }); });
    if (!result) {
        logger()->warn("models: {} did not download: {}", entry.name, result.error());
        return;
    }
    logger()->info("models: {} downloaded and verified", entry.name);
    reach->with([&entry](desktop::App& app) {
        const auto config = app::config_of(app);
        if (!config.dictation.model_path && config.dictation.model == entry.name) apply_model(app);
    });
}

}  // namespace

ModelsHub::ModelsHub(Reactions reactions)
    : ModelsHub(std::move(reactions),
                [](const std::filesystem::path& dir) { return std::make_unique<downloads::StoreDownloader>(dir); }) {}

ModelsHub::ModelsHub(Reactions reactions, MakeDownloader make)
    : reactions_(std::move(reactions)), make_(std::move(make)) {}

ModelsHub::~ModelsHub() { shutdown(); }

void ModelsHub::keep(std::thread thread) {
    {
        std::lock_guard lock(threads_mutex_);
        if (!stopped_) {
            threads_.push_back(std::move(thread));
            return;
        }
    }
    {
        std::lock_guard lock(registry_->mutex);
        registry_->downloads.cancel_all();
    }
    if (thread.joinable()) thread.join();
}

bool ModelsHub::stopped() {
    std::lock_guard lock(threads_mutex_);
    return stopped_;
}

void ModelsHub::shutdown() {
    {
        std::lock_guard lock(threads_mutex_);
        stopped_ = true;
    }
    {
        std::lock_guard lock(registry_->mutex);
        registry_->downloads.cancel_all();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threads_mutex_);
        threads.swap(threads_);
    }
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

std::vector<ipc::models::ModelRow> list(desktop::App& app) {
    const auto config = app::config_of(app);
    auto store = voxlane_models::store::Store::make(models_dir(app));
    std::optional<std::filesystem::path> loaded, failed;
    if (auto hub = app.state<status::StatusHub>()) {
        auto live = hub->live();
        loaded = live.own_loaded;
        failed = live.own_failed;
    }
    auto hub = app.state<ModelsHub>();
    if (!hub) return rows::build(config, store, downloads::Downloads{}, loaded, failed);
    std::lock_guard lock(hub->registry()->mutex);
    return rows::build(config, store, hub->registry()->downloads, loaded, failed);
}

void changed(desktop::App& app) {
    if (!app.state<ModelsHub>()) return;
    if (auto sent = app.emit("models-changed", ipc::models::list_json(list(app)).dump()); !sent) {
        logger()->warn("models: cannot tell the UI: {}", sent.error());
    }
}

tl::expected<void, error::AppError> download(desktop::App& app, const std::string& name) {
    auto found = find(name);
    if (!found) return tl::unexpected(found.error());
    const Model& entry = **found;
    auto hub = app.state<ModelsHub>();
    if (!hub || hub->stopped()) {
        return tl::unexpected(error::AppError::make(error::AppErrorKind::ModelDiskFailed, "no model manager"));
    }
    std::shared_ptr<std::atomic<bool>> cancel;
    {
        std::lock_guard lock(hub->registry()->mutex);
        auto begun = hub->registry()->downloads.begin(entry);
        if (!begun) return tl::unexpected(begun.error());
        cancel = *begun;
    }
    logger()->info("models: downloading {}", name);
    auto downloader = hub->make_downloader()(models_dir(app));
    try {
        hub->keep(std::thread([reach = threads::reach_of(app), registry = hub->registry(),
                               downloader = std::move(downloader), &entry, cancel]() mutable {
            threads::spawn::name_current_thread("voxlane-model-download");
            download_thread(reach, std::move(registry), std::move(downloader), entry, std::move(cancel));
        }));
    } catch (const std::system_error& e) {
        logger()->warn("models: cannot start the download thread: {}", e.code().message());
        voxlane_models::error::Error failure{voxlane_models::error::Io{e.code()}};
        {
            std::lock_guard lock(hub->registry()->mutex);
            hub->registry()->downloads.finish(entry, failure);
        }
        changed(app);
        return tl::unexpected(error::AppError::from_model_error(failure));
    }
    return {};
}

tl::expected<void, error::AppError> cancel(desktop::App& app, const std::string& name) {
    auto found = find(name);
    if (!found) return tl::unexpected(found.error());
    auto hub = app.state<ModelsHub>();
    if (!hub) return {};
    bool ran = false;
    {
        std::lock_guard lock(hub->registry()->mutex);
        ran = hub->registry()->downloads.cancel(**found);
    }
    if (ran) logger()->info("models: cancelling {}", name);
    return {};
}

tl::expected<void, error::AppError> remove(desktop::App& app, const std::string& name) {
    auto found = find(name);
    if (!found) return tl::unexpected(found.error());
    const Model& entry = **found;
    const auto config = app::config_of(app);
    if (!config.dictation.model_path && config.dictation.model == name) {
        return tl::unexpected(
            error::AppError::make(error::AppErrorKind::ModelActive, fmt::format("{} is in use", name)).with("model", name));
    }
    auto hub = app.state<ModelsHub>();
    if (hub) {
        std::lock_guard lock(hub->registry()->mutex);
        if (hub->registry()->downloads.running(entry)) {
            return tl::unexpected(error::AppError::make(error::AppErrorKind::ModelBusy,
                                                        fmt::format("{} downloads already", name))
                                      .with("model", name));
        }
    }
    if (auto removed = voxlane_models::store::Store::make(models_dir(app)).remove(entry); !removed) {
        return tl::unexpected(error::AppError::from_model_error(removed.error()));
    }
    if (hub) {
        std::lock_guard lock(hub->registry()->mutex);
        hub->registry()->downloads.clear_error(entry);
    }
    logger()->info("models: deleted {}", name);
    changed(app);
    return {};
}

tl::expected<nlohmann::ordered_json, error::AppError> use_model(desktop::App& app, const std::string& name) {
    auto found = find(name);
    if (!found) return tl::unexpected(found.error());
    auto store = voxlane_models::store::Store::make(models_dir(app));
    if (store.state(**found) != voxlane_models::store::State::installed()) {
        return tl::unexpected(error::AppError::make(error::AppErrorKind::ModelNotReady, fmt::format("{} is not on disk", name))
                                  .with("model", name));
    }
    auto config = app::config_of(app);
    config.dictation.model = name;
    config.dictation.model_path.reset();
    return save(app, std::move(config));
}

std::optional<std::filesystem::path> path_of_answer(const std::string& answer) {
    constexpr std::string_view scheme = "file://";
    if (answer.rfind(scheme, 0) != 0) {
        if (answer.find("://") != std::string::npos) return std::nullopt;
        return std::filesystem::path(answer);
    }
    std::string_view rest = std::string_view(answer).substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string path;
    const auto encoded = rest.substr(slash);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            if (i + 2 >= encoded.size()) return std::nullopt;
            const int hi = hex_value(encoded[i + 1]);
            const int lo = hex_value(encoded[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            path += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (encoded[i] == '?' || encoded[i] == '#') {
            break;
        } else {
            path += encoded[i];
        }
    }
    return std::filesystem::path(path);
}

tl::expected<std::optional<nlohmann::ordered_json>, error::AppError> choose_file(desktop::App& app,
                                                                                 const std::string& title) {
    // The dialog is modal for the main window; there is always one.
    const auto answer =
        app.file_dialog().pick_file(title, desktop::FileFilter{"ggml", {"bin"}}, std::string(ipc::kMainWindow));
    if (!answer) return std::optional<nlohmann::ordered_json>();
    auto path = path_of_answer(*answer);
    if (!path) {
        logger()->warn("models: the dialog gave no file path");
        return std::optional<nlohmann::ordered_json>();
    }
    logger()->info("models: using an own model file ({})", model_file::lossy_text(path->filename()));
    auto config = app::config_of(app);
    config.dictation.model_path = *path;
    auto saved = save(app, std::move(config));
    if (!saved) return tl::unexpected(saved.error());
    return std::optional<nlohmann::ordered_json>(std::move(*saved));
}

void apply_model(desktop::App& app) {
    const auto config = app::config_of(app);
    if (auto hub = app.state<ModelsHub>()) hub->reactions().follow_model(app, config);
    status::changed(app);
}

tl::expected<nlohmann::ordered_json, error::AppError> save(desktop::App& app, voxlane_core::config::Config config) {
    auto hub = app.state<ModelsHub>();
    if (!hub) return tl::unexpected(error::AppError::make(error::AppErrorKind::ModelDiskFailed, "no model manager"));
    auto put = hub->reactions().put_settings(app, std::move(config));
    if (!put) {
        logger()->warn("models: settings refused: {}", put.error());
        return tl::unexpected(error::AppError::from(put.error()));
    }
    auto payload = ipc::settings_payload(*put);
    if (!payload) return tl::unexpected(error::AppError::make(error::AppErrorKind::InvalidSettings, payload.error()));
    return std::move(*payload);
}

}  // namespace voxlane::models
