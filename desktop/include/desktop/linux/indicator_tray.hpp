#pragma once

#include "desktop/error.hpp"
#include "desktop/tray.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace desktop {

// The tray icon on Ayatana AppIndicator (StatusNotifierItem, or the old
// system tray where no host is there). Named icons come from an icon theme
// in a private folder (the indicator's icon theme path), images are PNG
// files there; the tooltip is the indicator's title. Main thread only.
class IndicatorTray : public Tray {
public:
    // The GtkMenu now shown by the indicator (a new one after each change).
    virtual GtkWidget* native_menu() const = 0;
    virtual const std::filesystem::path& icon_folder() const = 0;
};

// Builds the indicator. Needs a running GTK but no tray host: without one the
// icon simply shows nowhere until a host appears. The icons go into
// `icon_folder`, by default "tray-<id>" in the private runtime folder; the
// folder is made 0700 and its icons are removed again with the tray.
tl::expected<std::unique_ptr<IndicatorTray>, Error> make_indicator_tray(
    std::string id, std::optional<std::filesystem::path> icon_folder = std::nullopt);

}  // namespace desktop
