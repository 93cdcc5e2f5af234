/*
 * Keeps tray icons as files in a private folder and takes them away again when the object ends.
 * open() prepares the folder; write() stores an image under a name made from its content, so the
 * same picture is written once; write_theme() lays down a small hicolor theme of SVG icons. Both
 * writers fill a partial file and rename it into place, then record it, and the destructor deletes
 * only what was recorded.
 */
#include "desktop/linux/tray_icon_files.hpp"

#include "desktop/linux/xdg_folders.hpp"
#include "desktop/tray_icons.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace desktop {

namespace {

// Width and height go in first, lowest byte first, so that a 2x8 and a 4x4 image with the same 64
// bytes do not share a hash merely for their equal pixels.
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
    : folder_(std::move(other.folder_)),
      prefix_(std::move(other.prefix_)),
      written_(std::move(other.written_)),
      theme_files_(std::move(other.theme_files_)) {
    // A moved-from container may still hold entries, and the destructor of other would then delete
    // files that now belong to this object. open() depends on this, as it returns its object by
    // moving it.
    other.written_.clear();
    other.theme_files_.clear();
}

TrayIconFiles::~TrayIconFiles() {
    for (const auto& name : written_) ::unlink((folder_ / (name + ".png")).c_str());
    if (theme_files_.empty()) return;
    for (const auto& file : theme_files_) ::unlink(file.c_str());
    // Deepest folder first, since rmdir removes only empty ones; a folder that holds anything else
    // stays, and so does folder_ itself.
    for (const char* folder : {"hicolor/scalable/status", "hicolor/scalable", "hicolor"}) ::rmdir((folder_ / folder).c_str());
}

namespace {

// One directory of scalable status icons: enough for a host's lookup when
// the system has no hicolor theme of its own.
constexpr std::string_view theme_index =
    "[Icon Theme]\nName=Hicolor\nComment=Fallback icon theme\nHidden=true\nDirectories=scalable/status\n\n"
    "[scalable/status]\nSize=16\nMinSize=8\nMaxSize=512\nContext=Status\nType=Scalable\n";

tl::expected<void, Error> write_private(const std::filesystem::path& path, std::string_view text) {
    // Written aside and moved in, so that a host never reads half a file.
    const auto partial = std::filesystem::path(path.string() + ".part");
    {
        // The inner block closes the stream, and so flushes its buffer, before the file is
        // renamed.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) {
            ::unlink(partial.c_str());
            return tl::unexpected(Error{fmt::format("tray: cannot write the icon {}", path.string())});
        }
    }
    // The mode is set before the rename, so the final name never shows a new file that others may
    // read. An older file of that name is replaced.
    if (chmod(partial.c_str(), 0600) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
        ::unlink(partial.c_str());
        return tl::unexpected(Error{fmt::format("tray: cannot write the icon {}", path.string())});
    }
    return {};
}

}  // namespace

// mkdir makes one level at a time, so parents come first, and a folder that exists already is
// accepted. Each file is recorded right after it is written: if a later one fails, the destructor
// still removes the earlier ones.
tl::expected<void, Error> TrayIconFiles::write_theme() {
    const auto status = folder_ / "hicolor" / "scalable" / "status";
    for (const auto& folder : {folder_ / "hicolor", folder_ / "hicolor" / "scalable", status}) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return tl::unexpected(Error{fmt::format("tray: cannot make the icon folder {}", folder.string())});
        }
    }
    const auto index = folder_ / "hicolor" / "index.theme";
    if (auto written = write_private(index, theme_index); !written) return written;
    theme_files_.push_back(index);
    for (const TrayIconFile& icon : tray_icon_files()) {
        const auto path = status / (std::string(icon.name) + ".svg");
        if (auto written = write_private(path, icon.svg); !written) return written;
        theme_files_.push_back(path);
    }
    return {};
}

tl::expected<TrayIconFiles, Error> TrayIconFiles::open(std::filesystem::path folder, std::string prefix) {
    auto made = xdg::ensure_private_folder(folder);
    if (!made) return tl::unexpected(Error{"tray: " + made.error().message});
    return TrayIconFiles(std::move(folder), std::move(prefix));
}

// Returns the bare icon name, without folder or ".png". The size check must come first, because
// the pixbuf reads height rows of width * 4 bytes straight from image.rgba: 22x22 needs exactly
// 1936 bytes.
tl::expected<std::string, Error> TrayIconFiles::write(const Image& image) {
    if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return tl::unexpected(Error{fmt::format("tray: not an RGBA image of {}x{} ({} bytes)", image.width,
                                                image.height, image.rgba.size())});
    }
    // The hash is padded to 16 hex digits, so names with the same prefix have the same length.
    const std::string name = fmt::format("{}-{:016x}", prefix_, fingerprint(image));
    if (written_.count(name) != 0) return name;

    // The pixbuf borrows the image's bytes without copying or freeing them, so it must be released
    // before the image goes; it does not outlive this call.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                                 static_cast<int>(image.width * 4), nullptr, nullptr);
    const auto path = folder_ / (name + ".png");
    // Written aside and moved in, so that a host never reads half a file.
    const auto partial = folder_ / (name + ".png.part");
    GError* error = nullptr;
    // chmod runs only after a successful save, so a failure with error still null means that the
    // mode could not be set.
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
    // Recorded only once the file is in place, so that an image whose write failed is tried again
    // at the next call.
    written_.insert(name);
    return name;
}

}  // namespace desktop
