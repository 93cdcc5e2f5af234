#pragma once

// The running model downloads and the last failure of each model.

#include "error/app_error.hpp"

#include <voxlane_models/catalogue.hpp>
#include <voxlane_models/error.hpp>
#include <voxlane_models/store.hpp>

#include <tl/expected.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace voxlane::models::downloads {

// Bytes of the voice-activity model, fetched with every model.
inline constexpr std::uint64_t kVadBytes = 885'098;

struct Running {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

struct Phase {
    enum class Kind { Downloading, Verifying };
    Kind kind = Kind::Downloading;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Every operation is called with the registry's mutex held.
class Downloads {
public:
    tl::expected<std::shared_ptr<std::atomic<bool>>, error::AppError> begin(const voxlane_models::catalogue::Model& entry);
    std::optional<Phase> phase(const voxlane_models::catalogue::Model& entry) const;
    std::optional<error::AppError> error(const voxlane_models::catalogue::Model& entry) const;
    void clear_error(const voxlane_models::catalogue::Model& entry);
    bool cancel(const voxlane_models::catalogue::Model& entry);
    void finish(const voxlane_models::catalogue::Model& entry, const std::optional<voxlane_models::error::Error>& error);
    // Updates the running entry; false when none runs.
    bool progress(const voxlane_models::catalogue::Model& entry, std::uint64_t done, std::uint64_t total);
    bool running(const voxlane_models::catalogue::Model& entry) const;
    // Cancels every running download.
    void cancel_all();

private:
    std::map<std::string, Running, std::less<>> running_;
    std::map<std::string, error::AppError, std::less<>> errors_;
};

// The registry and its mutex, shared by the hub and every download thread.
struct Registry {
    std::mutex mutex;
    Downloads downloads;
};

class Downloader {
public:
    virtual ~Downloader() = default;
    virtual tl::expected<void, voxlane_models::error::Error> download(const voxlane_models::catalogue::Model& entry,
                                                                      const std::atomic<bool>& cancel,
                                                                      const voxlane_models::store::ProgressFn& progress) = 0;
};

// A model and the voice-activity model through the model store.
class StoreDownloader final : public Downloader {
public:
    explicit StoreDownloader(std::filesystem::path dir) : dir_(std::move(dir)) {}
    tl::expected<void, voxlane_models::error::Error> download(const voxlane_models::catalogue::Model& entry,
                                                              const std::atomic<bool>& cancel,
                                                              const voxlane_models::store::ProgressFn& progress) override;

private:
    std::filesystem::path dir_;
};

// Whole percent of done in total, saturating; 0 for an empty total.
std::uint64_t percent(std::uint64_t done, std::uint64_t total);

// Runs one download and tells `notify` at its start, on every whole percent,
// when all bytes are in, and at its end.
tl::expected<void, voxlane_models::error::Error> run(Registry& registry, Downloader& downloader,
                                                     const voxlane_models::catalogue::Model& entry,
                                                     const std::atomic<bool>& cancel,
                                                     const std::function<void()>& notify);

}  // namespace voxlane::models::downloads
