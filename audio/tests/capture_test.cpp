#include "voxlane_audio/capture.hpp"
#include "voxlane_audio/testing/fake_layer.hpp"
#include "voxlane_audio/writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace voxlane_audio::capture {
void PrintTo(const CaptureEvent& event, std::ostream* out) { *out << to_string(event); }
}  // namespace voxlane_audio::capture

namespace {

using voxlane_audio::capture::Capture;
using voxlane_audio::capture::CaptureEvent;
using voxlane_audio::device::DeviceId;
using voxlane_audio::error::Error;
using voxlane_audio::layer::InputConfig;
using voxlane_audio::layer::SampleFormat;
using voxlane_audio::layer::StreamError;
using voxlane_audio::layer::StreamErrorKind;
using voxlane_audio::testing::FakeDevice;
using voxlane_audio::testing::FakeHost;
using voxlane_audio::testing::FakeStream;

// A host with one default microphone of the given configuration.
class CaptureTest : public ::testing::Test {
protected:
    Capture start(InputConfig config) {
        host.add({.uid = "mic", .name = "mic", .description = "Mic", .input_configs = {config}});
        host.set_default("mic");
        auto capture = Capture::start(host, std::nullopt);
        EXPECT_TRUE(capture.has_value()) << to_string(capture.error());
        return std::move(*capture);
    }
    FakeStream stream() const { return host.stream("mic").value(); }

    FakeHost host{"fake"};
};

struct MixCase {
    std::string name;
    SampleFormat format;
    std::uint16_t channels;
    std::vector<std::uint8_t> bytes;  // the buffer as the layer delivers it
    std::vector<float> mono;
};

template <class T>
std::vector<std::uint8_t> bytes_of(std::initializer_list<T> values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

TEST_F(CaptureTest, DownMixesEveryCapturableFormatToMono) {
    const std::vector<MixCase> cases = {
        {"i16 opposite channels cancel", SampleFormat::I16, 2, bytes_of<std::int16_t>({16384, -16384}), {0.0f}},
        {"i16 equal channels", SampleFormat::I16, 2, bytes_of<std::int16_t>({16384, 16384}), {0.5f}},
        {"i16 extremes", SampleFormat::I16, 1, bytes_of<std::int16_t>({-32768, 32767}), {-1.0f, 32767.0f / 32768}},
        {"u8", SampleFormat::U8, 1, bytes_of<std::uint8_t>({128, 0, 255}), {0.0f, -1.0f, 0.9921875f}},
        {"u16", SampleFormat::U16, 1, bytes_of<std::uint16_t>({0, 32768, 49152}), {-1.0f, 0.0f, 0.5f}},
        {"i32", SampleFormat::I32, 2, bytes_of<std::int32_t>({INT32_MIN, 1 << 30}), {-0.25f}},
        {"f32 three channels", SampleFormat::F32, 3, bytes_of<float>({0.3f, 0.6f, -0.3f}), {0.6f / 3}},
        {"zero channels framed as mono", SampleFormat::F32, 0, bytes_of<float>({0.25f, -0.5f}), {0.25f, -0.5f}},
        {"trailing partial frame ignored", SampleFormat::I16, 2,
         bytes_of<std::int16_t>({8192, 8192, -8192, -8192, 16384}), {0.25f, -0.25f}},
        {"empty buffer", SampleFormat::F32, 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fresh;
        fresh.add({.uid = "mic", .name = "mic", .description = "Mic", .input_configs = {{c.format, 48000, c.channels}}});
        fresh.set_default("mic");
        auto capture = Capture::start(fresh, std::nullopt);
        ASSERT_TRUE(capture.has_value()) << to_string(capture.error());
        auto samples = capture->take_samples().value();
        const auto sample_count = c.bytes.size() / voxlane_audio::layer::bytes_of(c.format);
        ASSERT_TRUE(fresh.stream("mic")->push(c.format, c.bytes.data(), sample_count));

        std::vector<float> got;
        samples.pop_all(got);
        ASSERT_EQ(got.size(), c.mono.size());
        float peak = 0.0f;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i], c.mono[i]) << "sample " << i;
            peak = std::max(peak, std::fabs(c.mono[i]));
        }
        EXPECT_EQ(capture->counters()->delivered.load(), c.mono.size());
        EXPECT_FLOAT_EQ(capture->counters()->peak_value(), peak);
    }
}

TEST(MonoWriterTest, FullRingKeepsOlderSamplesAndCountsTheRest) {
    auto [producer, consumer] = voxlane_audio::ring::make_ring(3);
    auto counters = std::make_shared<voxlane_audio::stats::Counters>();
    voxlane_audio::writer::MonoWriter writer(std::move(producer), counters, 1);
    const float frames[] = {0.1f, 0.2f, 0.3f, -0.9f, 0.4f};
    writer.write({SampleFormat::F32, frames, 5});

    EXPECT_EQ(counters->delivered.load(), 3u);
    EXPECT_EQ(counters->dropped.load(), 2u);
    EXPECT_FLOAT_EQ(counters->peak_value(), 0.9f);  // the dropped frames count for the peak
    std::vector<float> got;
    consumer.pop_all(got);
    EXPECT_EQ(got, (std::vector<float>{0.1f, 0.2f, 0.3f}));

    // The ring wraps once drained; the peak is replaced, not accumulated.
    writer.write({SampleFormat::F32, frames, 2});
    writer.write({SampleFormat::F32, nullptr, 0});
    EXPECT_EQ(counters->peak_value(), 0.0f);
    got.clear();
    consumer.pop_all(got);
    EXPECT_EQ(got, (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(counters->delivered.load(), 5u);
}

TEST(MonoWriterTest, NanLeavesThePeakAlone) {
    auto [producer, consumer] = voxlane_audio::ring::make_ring(8);
    auto counters = std::make_shared<voxlane_audio::stats::Counters>();
    voxlane_audio::writer::MonoWriter writer(std::move(producer), counters, 1);
    const float frames[] = {0.5f, std::nanf(""), -0.25f};
    writer.write({SampleFormat::F32, frames, 3});
    EXPECT_FLOAT_EQ(counters->peak_value(), 0.5f);
    EXPECT_EQ(counters->delivered.load(), 3u);
}

TEST_F(CaptureTest, RingHoldsTwoSecondsAtTheDeviceRate) {
    for (std::uint32_t rate : {0u, 8u}) {
        SCOPED_TRACE(rate);
        FakeHost fresh;
        fresh.add({.uid = "mic", .name = "mic", .description = "Mic", .input_configs = {{SampleFormat::F32, rate, 1}}});
        fresh.set_default("mic");
        auto capture = Capture::start(fresh, std::nullopt).value();
        const std::vector<float> burst(40, 0.1f);
        fresh.stream("mic")->push(std::span<const float>(burst));
        const std::uint64_t capacity = rate == 0 ? 1 : 2 * rate;
        EXPECT_EQ(capture.counters()->delivered.load(), capacity);
        EXPECT_EQ(capture.counters()->dropped.load(), 40 - capacity);
    }
}

TEST_F(CaptureTest, StartsOnTheDevicesOwnConfigurationAndDescribesIt) {
    host.add({.uid = "usb", .name = "usb", .description = "USB Mic", .input_configs = {{SampleFormat::U16, 44100, 2},
                                                                                      {SampleFormat::F32, 48000, 1}}});
    auto capture = start({SampleFormat::I16, 16000, 1});
    EXPECT_EQ(capture.info().id.text(), "fake:mic");
    EXPECT_TRUE(capture.info().is_default);
    auto usb = Capture::start(host, DeviceId::from_str("fake:usb").value());
    ASSERT_TRUE(usb.has_value());
    EXPECT_EQ(usb->info(), (voxlane_audio::device::DeviceInfo{DeviceId::from_str("fake:usb").value(), "USB Mic",
                                                              "u16", 44100, 2, false}));
    EXPECT_EQ(host.stream("usb")->config(), (InputConfig{SampleFormat::U16, 44100, 2}));
    EXPECT_TRUE(host.stream("usb")->playing());

    // The owner takes the ends once.
    EXPECT_TRUE(capture.take_samples().has_value());
    EXPECT_FALSE(capture.take_samples().has_value());
    EXPECT_TRUE(capture.take_events().has_value());
    EXPECT_FALSE(capture.take_events().has_value());
}

TEST(CaptureStartTest, OddRatesAreOpenedAt48kHz) {
    struct Row {
        std::uint32_t device_rate, stream_rate;
    };
    for (const Row& row : std::vector<Row>{{44056, 48000}, {47999, 48000}, {44100, 44100}, {8000, 8000}}) {
        SCOPED_TRACE(row.device_rate);
        FakeHost host;
        host.add({.uid = "mic", .name = "mic", .description = "Mic",
                  .input_configs = {{SampleFormat::I16, row.device_rate, 1}}});
        host.set_default("mic");
        auto capture = Capture::start(host, std::nullopt).value();
        EXPECT_EQ(host.stream("mic")->config(), (InputConfig{SampleFormat::I16, row.stream_rate, 1}));
        // The owner builds its pipeline for the rate the samples come at.
        EXPECT_EQ(capture.info().sample_rate, row.stream_rate);
        // The ring holds two seconds at that rate.
        const std::vector<std::int16_t> three_seconds(3 * row.stream_rate, 1000);
        host.stream("mic")->push(std::span<const std::int16_t>(three_seconds));
        EXPECT_EQ(capture.counters()->delivered.load(), 2 * row.stream_rate);
    }
}

TEST(CaptureStartTest, RefusesFormatsItCannotConvert) {
    for (auto format : {SampleFormat::I8, SampleFormat::I24, SampleFormat::I64, SampleFormat::U24, SampleFormat::U32,
                        SampleFormat::U64, SampleFormat::F64}) {
        const std::string name(voxlane_audio::layer::name_of(format));
        SCOPED_TRACE(name);
        FakeHost host;
        host.add({.uid = "mic", .name = "mic", .description = "Mic", .input_configs = {{format, 48000, 2}}});
        host.set_default("mic");
        auto capture = Capture::start(host, std::nullopt);
        ASSERT_FALSE(capture.has_value());
        EXPECT_EQ(to_string(capture.error()), "voxlane-audio: unsupported sample format " + name);
        EXPECT_EQ(host.streams_built(), 0u);
    }
}

TEST(CaptureStartTest, StartFailuresReleaseWhatWasBuilt) {
    const InputConfig config{SampleFormat::F32, 48000, 1};
    struct Case {
        std::string name;
        FakeDevice device;
        Error expected;
        bool stream_built;
    };
    const std::vector<Case> cases = {
        {"default config unreadable",
         {.uid = "mic", .name = "m", .input_configs = {config}, .default_config_error = "config gone"},
         Error::stream("config gone"), false},
        {"id unreadable",
         {.uid = "mic", .name = "m", .input_configs = {config}, .uid_error = "no uid"},
         Error::stream("the device's id cannot be read"), false},
        {"stream cannot be built",
         {.uid = "mic", .name = "m", .input_configs = {config}, .build_error = "busy"},
         Error::stream("busy"), false},
        {"stream cannot start",
         {.uid = "mic", .name = "m", .input_configs = {config}, .play_error = "refused"},
         Error::stream("refused"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.add(c.device);
        host.set_default("mic");
        auto capture = Capture::start(host, std::nullopt);
        ASSERT_FALSE(capture.has_value());
        EXPECT_EQ(capture.error(), c.expected);
        ASSERT_EQ(host.streams_built(), c.stream_built ? 1u : 0u);
        if (c.stream_built) {
            EXPECT_TRUE(host.stream("mic")->destroyed());
        }
    }
    FakeHost empty;
    EXPECT_EQ(Capture::start(empty, std::nullopt).error(), Error::no_input_device());
    EXPECT_EQ(Capture::start(empty, DeviceId::from_str("fake:mic").value()).error(), Error::no_input_device());
}

// GCC 12 at -O3 takes the strings of this table's later rows for
// uninitialized on the path where building an earlier row throws.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(CaptureTest, ClassifiesStreamErrorsByKind) {
    struct Case {
        StreamError error;
        std::optional<CaptureEvent> event;
        std::uint64_t xruns;
    };
    const std::vector<Case> cases = {
        {{StreamErrorKind::StreamInvalidated, "ignored text"}, CaptureEvent::stream_invalidated(), 0},
        {{StreamErrorKind::DeviceChanged, ""}, CaptureEvent::device_changed(), 0},
        {{StreamErrorKind::DeviceNotAvailable, "unplugged"}, CaptureEvent::device_not_available(), 0},
        {{StreamErrorKind::BufferXrun, "overrun"}, std::nullopt, 1},
        {{StreamErrorKind::Other, "Connection terminated"}, CaptureEvent::error("Connection terminated"), 0},
        {{StreamErrorKind::Other, ""}, CaptureEvent::error("unknown stream error"), 0},
    };
    auto capture = start({SampleFormat::F32, 48000, 1});
    auto events = capture.take_events().value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.text());
        const auto xruns_before = capture.counters()->xruns.load();
        ASSERT_TRUE(stream().raise(c.error));
        EXPECT_EQ(events.try_recv(), c.event);
        EXPECT_EQ(events.try_recv(), std::nullopt);
        EXPECT_EQ(capture.counters()->xruns.load() - xruns_before, c.xruns);
    }
    EXPECT_EQ(fmt::format("{}", CaptureEvent::error("x")), "Error(x)");
    EXPECT_EQ(fmt::format("{}", CaptureEvent::device_changed()), "DeviceChanged");
}
#pragma GCC diagnostic pop

TEST_F(CaptureTest, FullEventChannelAndGoneReceiverDropEventsSilently) {
    auto capture = start({SampleFormat::F32, 48000, 1});
    auto events = capture.take_events().value();
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(stream().raise({StreamErrorKind::DeviceChanged, ""}));
    int received = 0;
    while (auto event = events.try_recv()) {
        EXPECT_EQ(*event, CaptureEvent::device_changed());
        ++received;
    }
    EXPECT_EQ(received, 16);

    { auto gone = std::move(events); }
    EXPECT_TRUE(stream().raise({StreamErrorKind::DeviceNotAvailable, ""}));
}

// The layer's thread keeps delivering while the owner drops the capture: the
// drop waits for the running callback and nothing runs afterwards.
TEST_F(CaptureTest, StopsCleanlyWhileTheCallbackRunsOnAnotherThread) {
    auto capture = std::make_unique<Capture>(start({SampleFormat::I16, 48000, 2}));
    auto samples = capture->take_samples().value();
    auto events = capture->take_events().value();
    auto counters = capture->counters();
    const auto handle = stream();

    std::atomic<std::uint64_t> pushed{0};
    std::thread layer_thread([&] {
        const std::vector<std::int16_t> buffer(960 * 2, 8192);
        while (handle.push(std::span<const std::int16_t>(buffer))) {
            handle.raise({StreamErrorKind::BufferXrun, ""});
            pushed.fetch_add(960);
        }
    });
    std::vector<float> drained;
    while (drained.size() < 48000) {
        samples.pop_all(drained);
        std::this_thread::yield();
    }
    capture.reset();
    const auto delivered_at_drop = counters->delivered.load();
    layer_thread.join();

    EXPECT_TRUE(handle.destroyed());
    EXPECT_EQ(counters->delivered.load(), delivered_at_drop);
    EXPECT_EQ(counters->delivered.load() + counters->dropped.load(), pushed.load());
    samples.pop_all(drained);
    EXPECT_EQ(drained.size(), counters->delivered.load());
    for (float v : drained) ASSERT_EQ(v, 0.25f);
    EXPECT_FALSE(handle.push<std::int16_t>({1, 2}));
    EXPECT_EQ(events.try_recv(), std::nullopt);
}

}  // namespace
