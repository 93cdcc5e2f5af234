#pragma once

// Readers for the records and enumerations the general commands take.

#include "commands/args.hpp"
#include "hotkey/error.hpp"
#include "ipc/config.hpp"

#include <voxlane_permissions/permission.hpp>

namespace voxlane::commands {

template <>
struct ArgReader<hotkey::error::Role> {
    static tl::expected<hotkey::error::Role, std::string> read(const Json& value);
};
template <>
struct ArgReader<voxlane_permissions::permission::Permission> {
    static tl::expected<voxlane_permissions::permission::Permission, std::string> read(const Json& value);
};
template <>
struct ArgReader<ipc::config::Config> {
    static tl::expected<ipc::config::Config, std::string> read(const Json& value);
};

}  // namespace voxlane::commands
