#pragma once

#include "desktop/file_dialog.hpp"

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace desktop {

// The GTK window of a label ("main"), or null when there is none. Called on
// the main thread.
using WindowLookup = std::function<GtkWindow*(const std::string& label)>;

// The native open-file dialog (GtkFileChooserNative, which uses the desktop
// portal where there is one). pick_file posts the dialog to the main loop of
// the default context and waits for the answer; on the main thread itself it
// would wait for itself, so there it answers none at once. Dialogs still open
// when this object goes are answered none.
std::unique_ptr<FileDialog> make_native_file_dialog(WindowLookup parent_window);

}  // namespace desktop
