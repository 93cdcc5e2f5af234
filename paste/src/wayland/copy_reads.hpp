#pragma once

// Counts the reads of what one wl-copy serves. wl-copy 2.1 keeps its data
// in /tmp/wl-copy-buffer-*/stdin and hands each reader a `cat` of that
// file, so every time the file is closed after reading, one reader has had
// it all. Where no such file turns up (another wl-clipboard), the reads
// cannot be told.

#include "wayland/tool_run.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace voxlane_paste::wayland {

class CopyReads {
public:
    CopyReads() = default;

    // The wl-copy buffer folders of ours under `folder` now.
    static std::vector<std::filesystem::path> buffers(const std::filesystem::path& folder);
    // Watches the buffer under `folder` that is not in `before` and holds `data`.
    static CopyReads watch(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& before,
                           std::string_view data);

    // The reads so far; none when they cannot be told.
    std::optional<std::uint64_t> count();

private:
    OwnedFd inotify_;
    std::uint64_t reads_ = 0;
};

}  // namespace voxlane_paste::wayland
