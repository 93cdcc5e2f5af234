#pragma once

#include <span>
#include <string_view>

namespace desktop {

// The program's own tray icons, one symbolic SVG a state: panels that
// recolour symbolic icons draw them in their own text colour; the drawing's
// own colour is light, for the (mostly dark) panels that show them as they
// are. Names: "voxlane-idle-symbolic", "voxlane-recording-symbolic",
// "voxlane-transcribing-symbolic", "voxlane-error-symbolic" and
// "voxlane-model-symbolic" (no model ready: loading or missing).
struct TrayIconFile {
    std::string_view name;  // icon name, the file name without ".svg"
    std::string_view svg;
};

std::span<const TrayIconFile> tray_icon_files();

}  // namespace desktop
