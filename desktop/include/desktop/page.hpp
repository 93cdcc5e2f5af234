#pragma once

#include "desktop/tray.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace desktop {

// One file of the embedded page, Brotli-compressed at build time.
struct PageFile {
    std::string_view path;  // absolute within the page's origin: "/index.html"
    std::string_view content_type;
    std::span<const std::uint8_t> brotli;
    std::size_t size = 0;  // uncompressed
};

// The page the window shows, fixed when the program is built: its files, the
// policy hash sources of the scripts the document loads, and the decoded
// default window icon.
struct Page {
    std::span<const PageFile> files;
    std::span<const std::string_view> script_hashes;  // "'sha256-…'"
    std::uint32_t icon_width = 0;
    std::uint32_t icon_height = 0;
    std::span<const std::uint8_t> icon_rgba;

    const PageFile* find(std::string_view path) const {
        for (const PageFile& file : files) {
            if (file.path == path) return &file;
        }
        return nullptr;
    }
};

}  // namespace desktop
