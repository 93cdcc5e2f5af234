#include "voxlane_stt/engine.hpp"

namespace voxlane_stt::engine {

Opener default_opener() {
    return [](const LoadOptions&) -> tl::expected<std::unique_ptr<Engine>, OpenError> {
        return tl::unexpected(OpenError{OpenError::File::Model, "whisper.cpp is not part of this build"});
    };
}

bool whisper_cpp_available() { return false; }

void prepare_process_environment() {}

}  // namespace voxlane_stt::engine
