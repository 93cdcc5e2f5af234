#include "linux/web_engine.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <vector>

#ifndef VOXLANE_WEBKIT_MODULE_FROM_PROGRAM
#define VOXLANE_WEBKIT_MODULE_FROM_PROGRAM ""
#endif
#ifndef VOXLANE_WEBKIT_MODULE_BUILT
#define VOXLANE_WEBKIT_MODULE_BUILT ""
#endif

namespace desktop {

namespace {

// Installed, the module sits in the program's private library folder; in
// the build tree, where it was built. Nothing else is looked at: which code
// a program loads must not depend on its surroundings.
std::vector<std::filesystem::path> module_places() {
    std::vector<std::filesystem::path> places;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && std::string_view(VOXLANE_WEBKIT_MODULE_FROM_PROGRAM) != "") {
        places.push_back(program.parent_path() / VOXLANE_WEBKIT_MODULE_FROM_PROGRAM);
    }
    if (std::string_view(VOXLANE_WEBKIT_MODULE_BUILT) != "") places.emplace_back(VOXLANE_WEBKIT_MODULE_BUILT);
    return places;
}

}  // namespace

tl::expected<std::unique_ptr<WebEngine>, Error> load_web_engine() {
    std::string problem = "the web view's module is not installed";
    for (const auto& place : module_places()) {
        std::error_code error;
        if (!std::filesystem::exists(place, error)) continue;
        // Never closed: WebKit cannot be unloaded once its threads run.
        void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = dlerror();
            problem = why != nullptr ? why : fmt::format("cannot open {}", place.string());
            continue;
        }
        const auto make = reinterpret_cast<MakeWebEngine>(dlsym(module, make_web_engine_symbol));
        if (make == nullptr) {
            problem = fmt::format("{} is not the web view's module", place.string());
            continue;
        }
        return std::unique_ptr<WebEngine>(make());
    }
    return tl::make_unexpected(Error{fmt::format("cannot show the page: {}", problem)});
}

}  // namespace desktop
