#pragma once

#include <optional>
#include <string>
#include <vector>

namespace desktop {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

// The native open-file dialog. May be called from any thread except the main
// thread; it waits there until the user chose or cancelled. Answers the
// chosen location as a URI (for example "file:///home/a/model.bin"), or none.
class FileDialog {
public:
    virtual ~FileDialog() = default;

    virtual std::optional<std::string> pick_file(const std::string& title, const FileFilter& filter,
                                                 const std::string& parent_window_label) = 0;
    // The application is ending: every question still open is answered
    // with none, and so is every later one, at once.
    virtual void close() {}
};

}  // namespace desktop
