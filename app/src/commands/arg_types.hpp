/*
 * Specialises ArgReader so that Args::required and Args::optional can read these types. The
 * general template is only declared, so code asking for one of them must include this header or it
 * does not compile.
 */
#pragma once

// Readers for the records and enumerations the general commands take.

#include "commands/args.hpp"
#include "shortcut/error.hpp"
#include "ipc/config.hpp"

#include <voxlane_permissions/permission.hpp>

namespace voxlane::commands {

template <>
struct ArgReader<shortcut::error::Role> {
    static tl::expected<shortcut::error::Role, std::string> read(const Json& value);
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
