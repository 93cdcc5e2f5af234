#include "voxlane_stt/error.hpp"
#include "voxlane_stt/transcript.hpp"

#include <gtest/gtest.h>

namespace {

using voxlane_stt::error::SttError;

TEST(SttErrorText, IsTheDisplayText) {
    const std::vector<std::pair<SttError, std::string>> cases = {
        {SttError::model_not_found("/m/ggml-base.bin"), "voxlane-stt: model not found: /m/ggml-base.bin"},
        {SttError::load("/m/x.bin: truncated model file"), "voxlane-stt: model failed to load: /m/x.bin: truncated model file"},
        {SttError::decode("silero vad: boom"), "voxlane-stt: decode failed: silero vad: boom"},
        {SttError::io("cannot start the transcriber thread: Resource temporarily unavailable"),
         "voxlane-stt: i/o: cannot start the transcriber thread: Resource temporarily unavailable"},
        {SttError::thread_gone(), "voxlane-stt: the transcriber thread is gone"},
        {SttError::engine_damaged("/usr/lib/voxlane", "no compute module loads from /usr/lib/voxlane"),
         "voxlane-stt: the speech engine is damaged: no compute module loads from /usr/lib/voxlane"},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(voxlane_stt::error::to_string(error), expected);
        EXPECT_EQ(fmt::format("{}", error), expected);
    }
}

TEST(BackendText, IsTheLowerCaseWord) {
    using voxlane_stt::transcript::Backend;
    EXPECT_EQ(voxlane_stt::transcript::to_string(Backend::Metal), "metal");
    EXPECT_EQ(voxlane_stt::transcript::to_string(Backend::Vulkan), "vulkan");
    EXPECT_EQ(voxlane_stt::transcript::to_string(Backend::Cpu), "cpu");
}

}  // namespace
