#include "threads/app_reach.hpp"

namespace voxlane::threads {

bool AppReach::with(const std::function<void(desktop::App&)>& use) {
    desktop::App* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (app_ == nullptr) return false;
        app = app_;
        ++users_;
    }
    struct Leave {
        AppReach& reach;
        ~Leave() {
            std::lock_guard lock(reach.mutex_);
            if (--reach.users_ == 0) reach.idle_.notify_all();
        }
    } leave{*this};
    use(*app);
    return true;
}

void AppReach::cut_off() {
    std::unique_lock lock(mutex_);
    app_ = nullptr;
    idle_.wait(lock, [this] { return users_ == 0; });
}

std::shared_ptr<AppReach> reach_of(desktop::App& app) {
    if (auto kept = app.state<AppReach>()) return kept;
    app.manage(std::make_shared<AppReach>(app));
    return app.state<AppReach>();
}

}  // namespace voxlane::threads
