#include "desktop/linux/tray_icon_files.hpp"

#include "desktop/linux/xdg_folders.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace desktop {

namespace {

std::uint64_t fingerprint(const Image& image) {
    // FNV-1a over the size and the pixels: enough to tell icons apart.
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (std::uint32_t value : {image.width, image.height}) {
        for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(value >> shift));
    }
    for (std::uint8_t byte : image.rgba) mix(byte);
    return hash;
}

}  // namespace

TrayIconFiles::TrayIconFiles(std::filesystem::path folder, std::string prefix)
    : folder_(std::move(folder)), prefix_(std::move(prefix)) {}

TrayIconFiles::TrayIconFiles(TrayIconFiles&& other) noexcept
    : folder_(std::move(other.folder_)), prefix_(std::move(other.prefix_)), written_(std::move(other.written_)) {
    other.written_.clear();
}

TrayIconFiles::~TrayIconFiles() {
    for (const auto& name : written_) ::unlink((folder_ / (name + ".png")).c_str());
}

tl::expected<TrayIconFiles, Error> TrayIconFiles::open(std::filesystem::path folder, std::string prefix) {
    auto made = xdg::ensure_private_folder(folder);
    if (!made) return tl::unexpected(Error{"tray: " + made.error().message});
    return TrayIconFiles(std::move(folder), std::move(prefix));
}

tl::expected<std::string, Error> TrayIconFiles::write(const Image& image) {
    if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return tl::unexpected(Error{fmt::format("tray: not an RGBA image of {}x{} ({} bytes)", image.width,
                                                image.height, image.rgba.size())});
    }
    const std::string name = fmt::format("{}-{:016x}", prefix_, fingerprint(image));
    if (written_.count(name) != 0) return name;

    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                                 static_cast<int>(image.width * 4), nullptr, nullptr);
    const auto path = folder_ / (name + ".png");
    // Written aside and moved in, so that a host never reads half a file.
    const auto partial = folder_ / (name + ".png.part");
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, nullptr) &&
                           chmod(partial.c_str(), 0600) == 0;
    g_object_unref(pixbuf);
    if (!saved) {
        Error failure{fmt::format("tray: cannot write the icon {}: {}", path.string(),
                                  error != nullptr ? error->message : "cannot make it private")};
        if (error != nullptr) g_error_free(error);
        ::unlink(partial.c_str());
        return tl::unexpected(failure);
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        ::unlink(partial.c_str());
        return tl::unexpected(Error{fmt::format("tray: cannot write the icon {}", path.string())});
    }
    written_.insert(name);
    return name;
}

}  // namespace desktop
