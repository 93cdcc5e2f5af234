#pragma once

// Folders and files that hold the user's private text (transcripts,
// settings, logs) are for the user alone, whatever the umask: folders 0700,
// files 0600. Existing ones with wider modes are narrowed, with one info line
// in the log each time.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace voxlane_base::private_files {

inline constexpr std::filesystem::perms folder_mode = std::filesystem::perms::owner_all;
inline constexpr std::filesystem::perms file_mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates the folder (missing parents with the usual modes) as 0700, or
// narrows an existing one to at most 0700. The error is a readable text.
tl::expected<void, std::string> ensure_folder(const std::filesystem::path& folder);

// Narrows an existing file to at most 0600; a missing file is no error.
tl::expected<void, std::string> narrow_file(const std::filesystem::path& file);

// Creates an empty file 0600 when none is there, or narrows the existing one,
// so that a program opening it later (SQLite) finds it private.
tl::expected<void, std::string> ensure_file(const std::filesystem::path& file);

}  // namespace voxlane_base::private_files
