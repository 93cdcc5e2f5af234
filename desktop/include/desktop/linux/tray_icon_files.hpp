#pragma once

#include "desktop/error.hpp"
#include "desktop/tray.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace desktop {

// The tray's icon images as PNG files in a private folder, where the tray
// host reads them by name. Each distinct image gets a name of its own (a host
// caches by name), written once; the files go with the object.
class TrayIconFiles {
public:
    static tl::expected<TrayIconFiles, Error> open(std::filesystem::path folder, std::string prefix);
    ~TrayIconFiles();
    TrayIconFiles(TrayIconFiles&& other) noexcept;
    TrayIconFiles& operator=(TrayIconFiles&&) = delete;
    TrayIconFiles(const TrayIconFiles&) = delete;

    // The icon name (file name without ".png") of the image, written if new.
    tl::expected<std::string, Error> write(const Image& image);

    // The shell's symbolic icons as an icon theme in the folder
    // ("hicolor/scalable/status/<name>.svg"), where a tray host given the
    // folder as its icon theme path finds them by name.
    tl::expected<void, Error> write_theme();

    const std::filesystem::path& folder() const { return folder_; }

private:
    TrayIconFiles(std::filesystem::path folder, std::string prefix);

    std::filesystem::path folder_;
    std::string prefix_;
    std::set<std::string> written_;
    std::vector<std::filesystem::path> theme_files_;
};

}  // namespace desktop
