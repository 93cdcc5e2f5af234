#include "linux/web_engine.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#ifndef VOXLANE_WEBKIT_MODULE_FROM_PROGRAM
#define VOXLANE_WEBKIT_MODULE_FROM_PROGRAM ""
#endif

namespace desktop {

namespace {

// The module sits in the program's private library folder, found from the
// program's own file; the build tree keeps the same layout. Nothing else is
// looked at: which code a program loads must not depend on its surroundings,
// nor on where it was built.
std::filesystem::path module_file() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return VOXLANE_WEBKIT_MODULE_FROM_PROGRAM;
    return (program.parent_path() / VOXLANE_WEBKIT_MODULE_FROM_PROGRAM).lexically_normal();
}

Error damaged(const std::filesystem::path& file, const std::string& why) {
    return Error{fmt::format("cannot show the page: {}", why), file};
}

}  // namespace

tl::expected<std::unique_ptr<WebEngine>, Error> load_web_engine() {
    const auto file = module_file();
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return tl::make_unexpected(damaged(file, fmt::format("{} is missing", file.string())));
    // Never closed: WebKit cannot be unloaded once its threads run.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        return tl::make_unexpected(damaged(file, why != nullptr ? why : fmt::format("cannot open {}", file.string())));
    }
    const auto make = reinterpret_cast<MakeWebEngine>(dlsym(module, make_web_engine_symbol));
    if (make == nullptr) {
        return tl::make_unexpected(damaged(file, fmt::format("{} is not the web view's module", file.string())));
    }
    return std::unique_ptr<WebEngine>(make());
}

}  // namespace desktop
