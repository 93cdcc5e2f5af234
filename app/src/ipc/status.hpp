#pragma once

// Small records of the dictation that the status shows.

#include <voxlane_permissions/permission.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace voxlane::ipc::status {

enum class ModelState : std::uint8_t { Ready = 0, Loading = 1, Missing = 2 };

std::string_view json_text(ModelState state);  // "ready", "loading", "missing"
std::string_view log_text(ModelState state);   // "Ready", "Loading", "Missing"
// "granted", "denied", "notDetermined", "restricted", "notNeeded"
std::string_view json_text(voxlane_permissions::permission::PermissionState state);

// Milliseconds of the recording, the speech in it, the decode and the paste.
struct Latency {
    std::uint32_t audio_ms = 0;
    std::uint32_t speech_ms = 0;
    std::uint32_t decode_ms = 0;
    std::uint32_t paste_ms = 0;
    float rtf = 0.0f;  // decode / audio
    bool operator==(const Latency&) const = default;
};

// The last finished dictation.
struct LastDictation {
    std::string text;
    Latency latency;
    bool operator==(const LastDictation&) const = default;
};

}  // namespace voxlane::ipc::status
