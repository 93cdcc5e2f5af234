#include "voxlane_models/source.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace voxlane_models {
namespace {

using source::Source;

TEST(Source, ModelAddressOnThePublicHost) {
    Source hub = Source::hugging_face();
    EXPECT_EQ(hub.base(), "https://huggingface.co/");
    EXPECT_EQ(hub.address_of(catalogue::CATALOGUE[0]),
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin");
    EXPECT_EQ(hub.address_of(catalogue::VAD_MODEL),
              "https://huggingface.co/ggml-org/whisper-vad/resolve/main/ggml-silero-v6.2.0.bin");
    EXPECT_TRUE(hub.allows(hub.address_of(catalogue::CATALOGUE[16])));
}

TEST(Source, PolicyAdmitsOnlyHttpsToTheHostAndItsAlias) {
    struct Case {
        std::string address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://huggingface.co/a/b", true},
        {"https://HuggingFace.CO/a", true},
        {"https://cdn-lfs.huggingface.co/x?y=1", true},
        {"https://hf.co/a", true},
        {"https://cas-bridge.xethub.hf.co/a", true},
        {"https://user:pw@huggingface.co:8443/a", true},
        {"HTTPS://huggingface.co/a", true},
        {"http://huggingface.co/a", false},
        {"ftp://huggingface.co/a", false},
        {"https://evilhuggingface.co/a", false},
        {"https://huggingface.co.evil.org/a", false},
        {"https://xhf.co/a", false},
        {"https://example.org/huggingface.co", false},
        {"https://huggingface.co@example.org/a", false},
        {"huggingface.co/a", false},
        {"https://", false},
        {"https://huggingface.co:99999/a", false},
        {"https://hugging face.co/a", false},
        {"mailto:a@huggingface.co", false},
        {"", false},
    };
    Source hub = Source::hugging_face();
    for (const Case& c : cases) EXPECT_EQ(hub.allows(c.address), c.allowed) << c.address;
}

TEST(Source, HostForMessages) {
    struct Case {
        std::string address;
        std::string host;
    };
    const Case cases[] = {
        {"https://Example.ORG:8443/a/b?c", "https://example.org"},
        {"http://user@example.org/", "http://example.org"},
        {"mailto:someone", "mailto://?"},
        {"file:///etc/passwd", "file://?"},
        {"not an address", "an invalid URL"},
        {"/relative/path", "an invalid URL"},
        {"", "an invalid URL"},
    };
    for (const Case& c : cases) EXPECT_EQ(source::host_of(c.address), c.host) << c.address;
}

TEST(Source, RedirectTargets) {
    struct Case {
        std::string current;
        std::string location;
        std::optional<std::string> target;
    };
    const std::string here = "https://user@huggingface.co:8443/a/b";
    const Case cases[] = {
        {here, "https://cdn.hf.co/x", "https://cdn.hf.co/x"},
        {here, "http://example.org/x", "http://example.org/x"},
        {here, "/x/y?z=1", "https://user@huggingface.co:8443/x/y?z=1"},
        {here, "x/y", std::nullopt},
        {here, "//example.org/x", std::nullopt},
        {here, "HTTPS://example.org/x", std::nullopt},
        {here, "", std::nullopt},
        {"not an address", "/x", std::nullopt},
        {"mailto:someone", "/x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(source::resolve(c.current, c.location), c.target) << c.location;
}

}  // namespace
}  // namespace voxlane_models
