#pragma once

// The companion thread "voxlane-stt-events" of one transcriber: turns its
// events into dictation inputs, transcript details and model states.

#include "dictation/worker.hpp"
#include "dictation/shared.hpp"
#include "threads/spawn.hpp"

#include <voxlane_stt/thread.hpp>

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace voxlane::dictation::listener {

inline constexpr std::string_view kThreadName = "voxlane-stt-events";

struct Listen {
    voxlane_stt::thread::EventReceiver events;
    dictation::worker::Feed feed;
    std::shared_ptr<shared::Shared> shared;
    std::uint64_t generation = 0;          // of the transcriber this listener serves
    std::optional<std::filesystem::path> own;  // the user's own model file, if that is what loads
    std::string model;                         // display name of the model it loads
};

using Handle = threads::spawn::Joined<void>;

tl::expected<Handle, std::string> spawn(Listen listen);

// Until the transcriber's event channel closes.
void run(Listen listen);

// The log label of a reason for no text.
std::string_view reason_label(const voxlane_stt::transcript::RejectReason& reason);

}  // namespace voxlane::dictation::listener
