#pragma once

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace voxlane::headless {

// A private home folder of its own, made under the system's temporary folder,
// with HOME and the XDG variables pointing into it. The variables are set
// before any thread starts and before anything reads them.
class TempHome {
public:
    static tl::expected<TempHome, std::string> make();

    TempHome(TempHome&& other) noexcept;
    TempHome& operator=(TempHome&&) = delete;
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    // Does not remove the folder: that is asked for with remove().
    ~TempHome() = default;

    const std::filesystem::path& path() const { return path_; }
    // Removes the folder and all it holds.
    tl::expected<void, std::string> remove();

private:
    explicit TempHome(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace voxlane::headless
