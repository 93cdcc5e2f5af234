#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>

namespace desktop {

// A failure of the desktop shell, with the text the caller logs or reports.
struct Error {
    std::string message;
    // A file of the program that is missing or damaged: reinstalling the
    // program mends the failure. Empty for every other failure.
    std::filesystem::path damaged_file = {};
    bool operator==(const Error&) const = default;
};

}  // namespace desktop

template <>
struct fmt::formatter<desktop::Error> : fmt::formatter<std::string_view> {
    auto format(const desktop::Error& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message, ctx);
    }
};
