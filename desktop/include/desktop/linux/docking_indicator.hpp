#pragma once

#include <functional>
#include <string>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace desktop {

// Told the status icon when the indicator falls back to the old system tray
// (no StatusNotifier host), and null when it goes back to a host or ends.
using StatusIconChange = std::function<void(GtkStatusIcon* icon)>;

// An Ayatana indicator (a new reference) that reports its fallback to a
// GtkStatusIcon, and falls back only where there is an X11 display: a
// status icon shows nowhere else. Main thread only; `change` stays with the
// indicator until forget_status_icon().
AppIndicator* make_docking_indicator(const std::string& id, StatusIconChange change);

// Stops the reports, before the indicator's owner goes.
void forget_status_icon(AppIndicator* indicator);

}  // namespace desktop
