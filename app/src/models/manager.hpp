#pragma once

// The application's side of the speech models: downloads on threads of their
// own with progress for the front end, deleting, and choosing a model.

#include "app/put_settings.hpp"
#include "error/app_error.hpp"
#include "models/downloads.hpp"
#include "models/rows.hpp"

#include <desktop/app.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace voxlane::models {

// What a choice of model sets off beyond the models; filled in by the
// composition, the only place that knows every module.
struct Reactions {
    app::PutSettings put_settings;
    // The dictation and the menu bar follow the settings' model.
    std::function<void(desktop::App&, const voxlane_core::config::Config&)> follow_model;
};

class ModelsHub {
public:
    // Makes the downloader for a models folder; the model store's by default.
    using MakeDownloader = std::function<std::unique_ptr<downloads::Downloader>(const std::filesystem::path&)>;

    explicit ModelsHub(Reactions reactions);
    ModelsHub(Reactions reactions, MakeDownloader make);
    // Cancels and joins every download.
    ~ModelsHub();

    const std::shared_ptr<downloads::Registry>& registry() const { return registry_; }
    const MakeDownloader& make_downloader() const { return make_; }
    const Reactions& reactions() const { return reactions_; }
    // Keeps the thread of a download so that quitting can wait for it; once
    // quitting has begun, cancels it and waits for it here.
    void keep(std::thread thread);
    // Cancels every running download and waits for their threads; later
    // downloads are refused.
    void shutdown();
    bool stopped();

private:
    std::shared_ptr<downloads::Registry> registry_ = std::make_shared<downloads::Registry>();
    const Reactions reactions_;
    MakeDownloader make_;
    std::mutex threads_mutex_;
    std::vector<std::thread> threads_;  // guarded by threads_mutex_
    bool stopped_ = false;              // guarded by threads_mutex_
};

std::vector<ipc::models::ModelRow> list(desktop::App& app);
// Emits "models-changed" with the list.
void changed(desktop::App& app);
tl::expected<void, error::AppError> download(desktop::App& app, const std::string& name);
tl::expected<void, error::AppError> cancel(desktop::App& app, const std::string& name);
tl::expected<void, error::AppError> remove(desktop::App& app, const std::string& name);
tl::expected<nlohmann::ordered_json, error::AppError> use_model(desktop::App& app, const std::string& name);
// Any thread but the main thread: waits for the user's choice.
tl::expected<std::optional<nlohmann::ordered_json>, error::AppError> choose_file(desktop::App& app,
                                                                                 const std::string& title);
void apply_model(desktop::App& app);
tl::expected<nlohmann::ordered_json, error::AppError> save(desktop::App& app, voxlane_core::config::Config config);

// The path of a dialog's answer: a path as it is, or a local file address.
std::optional<std::filesystem::path> path_of_answer(const std::string& answer);

}  // namespace voxlane::models
