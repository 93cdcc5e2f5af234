#include "models/downloads.hpp"

#include <limits>

namespace voxlane::models::downloads {

namespace {

std::string key(const voxlane_models::catalogue::Model& entry) { return std::string(entry.name); }

}  // namespace

tl::expected<std::shared_ptr<std::atomic<bool>>, error::AppError> Downloads::begin(
    const voxlane_models::catalogue::Model& entry) {
    if (running_.count(entry.name) != 0) {
        return tl::unexpected(error::AppError::make(error::AppErrorKind::ModelBusy,
                                                    fmt::format("{} downloads already", entry.name))
                                  .with("model", key(entry)));
    }
    errors_.erase(key(entry));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    running_[key(entry)] = Running{cancel, 0, entry.size + kVadBytes};
    return cancel;
}

std::optional<Phase> Downloads::phase(const voxlane_models::catalogue::Model& entry) const {
    auto it = running_.find(entry.name);
    if (it == running_.end()) return std::nullopt;
    const auto& r = it->second;
    return Phase{r.done < r.total ? Phase::Kind::Downloading : Phase::Kind::Verifying, r.done, r.total};
}

std::optional<error::AppError> Downloads::error(const voxlane_models::catalogue::Model& entry) const {
    auto it = errors_.find(entry.name);
    if (it == errors_.end()) return std::nullopt;
    return it->second;
}

void Downloads::clear_error(const voxlane_models::catalogue::Model& entry) { errors_.erase(key(entry)); }

bool Downloads::cancel(const voxlane_models::catalogue::Model& entry) {
    auto it = running_.find(entry.name);
    if (it == running_.end()) return false;
    it->second.cancel->store(true, std::memory_order_relaxed);
    return true;
}

void Downloads::finish(const voxlane_models::catalogue::Model& entry,
                       const std::optional<voxlane_models::error::Error>& failure) {
    running_.erase(key(entry));
    // A cancelled download keeps its partial file and shows no error.
    if (!failure || failure->is<voxlane_models::error::Cancelled>()) return;
    errors_.insert_or_assign(key(entry), error::AppError::from_model_error(*failure));
}

bool Downloads::progress(const voxlane_models::catalogue::Model& entry, std::uint64_t done, std::uint64_t total) {
    auto it = running_.find(entry.name);
    if (it == running_.end()) return false;
    it->second.done = done;
    it->second.total = total;
    return true;
}

bool Downloads::running(const voxlane_models::catalogue::Model& entry) const { return running_.count(entry.name) != 0; }

void Downloads::cancel_all() {
    for (auto& [name, r] : running_) r.cancel->store(true, std::memory_order_relaxed);
}

tl::expected<void, voxlane_models::error::Error> StoreDownloader::download(
    const voxlane_models::catalogue::Model& entry, const std::atomic<bool>& cancel,
    const voxlane_models::store::ProgressFn& progress) {
    auto store = voxlane_models::store::Store::make(dir_);
    auto done = store.download_with_vad(entry, voxlane_models::catalogue::VAD_MODEL, cancel, progress);
    if (!done) return tl::unexpected(done.error());
    return {};
}

std::uint64_t percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t product = done > max / 100 ? max : done * 100;
    return product / total;
}

tl::expected<void, voxlane_models::error::Error> run(Registry& registry, Downloader& downloader,
                                                     const voxlane_models::catalogue::Model& entry,
                                                     const std::atomic<bool>& cancel,
                                                     const std::function<void()>& notify) {
    notify();
    auto result = downloader.download(entry, cancel, [&](voxlane_models::store::Progress p) {
        bool tell = false;
        {
            std::lock_guard lock(registry.mutex);
            auto before = registry.downloads.phase(entry);
            if (!before || !registry.downloads.progress(entry, p.done, p.total)) return;
            tell = percent(before->done, before->total) != percent(p.done, p.total) ||
                   (before->done < before->total) != (p.done < p.total);
        }
        if (tell) notify();
    });
    {
        std::lock_guard lock(registry.mutex);
        registry.downloads.finish(entry, result ? std::nullopt : std::optional(result.error()));
    }
    notify();
    return result;
}

}  // namespace voxlane::models::downloads
