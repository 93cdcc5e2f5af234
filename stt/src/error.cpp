#include "voxlane_stt/error.hpp"

#include <voxlane_base/overload.hpp>

namespace voxlane_stt::error {

namespace {

using voxlane_base::Overload;

}  // namespace

std::string to_string(const SttError& error) {
    return std::visit(
        Overload{
            [](const ModelNotFound& e) { return fmt::format("voxlane-stt: model not found: {}", e.path.string()); },
            [](const Load& e) { return fmt::format("voxlane-stt: model failed to load: {}", e.message); },
            [](const Decode& e) { return fmt::format("voxlane-stt: decode failed: {}", e.message); },
            [](const Io& e) { return fmt::format("voxlane-stt: i/o: {}", e.message); },
            [](const ThreadGone&) { return std::string("voxlane-stt: the transcriber thread is gone"); },
            [](const EngineDamaged& e) { return fmt::format("voxlane-stt: the speech engine is damaged: {}", e.message); },
        },
        error.kind());
}

}  // namespace voxlane_stt::error
