/*
 * Gives each reason for a lost microphone a fixed log name; a value outside the enum also reads
 * "DeviceChanged".
 */
#include "dictation/ports.hpp"

namespace voxlane::dictation::ports {

std::string_view log_text(Loss loss) {
    switch (loss) {
        case Loss::DeviceNotAvailable: return "DeviceNotAvailable";
        case Loss::StreamInvalidated: return "StreamInvalidated";
        case Loss::DeviceChanged: break;
    }
    return "DeviceChanged";
}

}  // namespace voxlane::dictation::ports
