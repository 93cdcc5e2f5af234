// Against the test PulseAudio daemon of scripts/services/pulse.sh: a null sink
// "voxlane_sink", the default source "voxlane_mic" over its monitor (s16le,
// 48 kHz, stereo) and the pipe source "voxlane_fifo" that nobody writes to.

#include "pulse_connection.hpp"
#include "voxlane_audio/capture.hpp"
#include "voxlane_audio/device.hpp"
#include "voxlane_core/resample.hpp"

#include "voxlane_base/testing/test_data.hpp"
#include "voxlane_base/testing/wav_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include <pulse/pulseaudio.h>
#include <unistd.h>

// libpulse is not built for ThreadSanitizer: it recycles its transfer memory
// through lock-free lists of its own, whose ordering the sanitizer cannot see.
// Only those internal copies are excused; our callbacks stay checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:pa_srbchannel_read\n"
           "race:pa_iochannel_read_with_ancil_data\n"
           "race:pa_mutex_lock\n";
}

namespace voxlane_audio::capture {
void PrintTo(const CaptureEvent& event, std::ostream* out) { *out << to_string(event); }
}  // namespace voxlane_audio::capture

namespace {

using namespace std::chrono_literals;
using voxlane_audio::capture::Capture;
using voxlane_audio::capture::CaptureEvent;
using voxlane_audio::device::DeviceId;
using voxlane_audio::error::Error;

constexpr auto patience = 30s;  // generous: the machine may be busy

// Runs a command; its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

// Has the server drop every other connection of this process; how many it dropped.
int kill_own_clients() {
    struct State {
        pa_mainloop* loop = pa_mainloop_new();
        pa_context* context = nullptr;
        std::vector<std::uint32_t> clients;
        int pending = 0;
        bool listed = false;
    } state;
    state.context = pa_context_new(pa_mainloop_get_api(state.loop), "voxlane-test-killer");
    pa_context_connect(state.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    auto iterate_until = [&](auto done) {
        while (!done() && PA_CONTEXT_IS_GOOD(pa_context_get_state(state.context))) pa_mainloop_iterate(state.loop, 1, nullptr);
    };
    iterate_until([&] { return pa_context_get_state(state.context) == PA_CONTEXT_READY; });
    pa_operation_unref(pa_context_get_client_info_list(
        state.context,
        [](pa_context* context, const pa_client_info* info, int eol, void* data) {
            auto* s = static_cast<State*>(data);
            if (eol != 0) {
                s->listed = true;
                return;
            }
            const char* owner = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            if (owner && std::to_string(getpid()) == owner && info->index != pa_context_get_index(context)) {
                s->clients.push_back(info->index);
            }
        },
        &state));
    iterate_until([&] { return state.listed; });
    for (auto index : state.clients) {
        ++state.pending;
        pa_operation_unref(pa_context_kill_client(
            state.context, index, [](pa_context*, int, void* data) { --static_cast<State*>(data)->pending; }, &state));
    }
    iterate_until([&] { return state.pending == 0; });
    pa_context_disconnect(state.context);
    pa_context_unref(state.context);
    pa_mainloop_free(state.loop);
    return static_cast<int>(state.clients.size());
}

DeviceId id(const std::string& text) { return DeviceId::from_str(text).value(); }

// Drains the ring until `done` says so or patience runs out.
template <class Done>
bool drain_until(voxlane_audio::capture::Samples& samples, std::vector<float>& into, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        samples.pop_all(into);
        std::this_thread::sleep_for(10ms);
    }
    samples.pop_all(into);
    return true;
}

std::optional<CaptureEvent> wait_event(voxlane_audio::capture::Events& events) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto event = events.try_recv()) return event;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

class PulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto devices = voxlane_audio::layer::default_host()->devices();
        if (!devices) {
            const char* server = std::getenv("PULSE_SERVER");
            GTEST_SKIP() << "no PulseAudio server reachable (PULSE_SERVER=" << (server ? server : "unset")
                         << "): " << devices.error();
        }
    }
};

TEST_F(PulseTest, ListsTheVirtualMicrophoneAsDefaultAndNoMonitor) {
    auto devices = voxlane_audio::device::input_devices();
    ASSERT_TRUE(devices.has_value()) << to_string(devices.error());
    int defaults = 0;
    const voxlane_audio::device::DeviceInfo* mic = nullptr;
    for (const auto& d : *devices) {
        EXPECT_EQ(d.id.text().rfind("pulse:", 0), 0u) << d.id.text();
        EXPECT_EQ(d.id.text().find(".monitor"), std::string::npos) << d.id.text();
        defaults += d.is_default;
        if (d.id.text() == "pulse:voxlane_mic") mic = &d;
    }
    EXPECT_EQ(defaults, 1);
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(*mic, (voxlane_audio::device::DeviceInfo{id("pulse:voxlane_mic"), "Voxlane Virtual Microphone", "i16",
                                                       48000, 2, true}));

    const auto host = voxlane_audio::layer::default_host();
    EXPECT_EQ(voxlane_audio::device::find_input(*host, id("pulse:voxlane_sink.monitor")).error(),
              Error::unknown_device("pulse:voxlane_sink.monitor"));
    EXPECT_EQ(voxlane_audio::device::find_input(*host, id("pulse: voxlane_mic")).error(),
              Error::unknown_device("pulse: voxlane_mic"));
}

TEST_F(PulseTest, MonitorAsDefaultSourceIsNoDefaultInput) {
    ASSERT_TRUE(run("pactl set-default-source voxlane_sink.monitor").has_value());
    struct Restore {
        ~Restore() { run("pactl set-default-source voxlane_mic"); }
    } restore;
    auto devices = voxlane_audio::device::input_devices();
    ASSERT_TRUE(devices.has_value()) << to_string(devices.error());
    EXPECT_FALSE(devices->empty());
    for (const auto& d : *devices) EXPECT_FALSE(d.is_default) << d.id.text();
    EXPECT_EQ(Capture::start(std::nullopt).error(), Error::no_input_device());
}

TEST_F(PulseTest, CapturedSpeechKeepsTheLevelOfThePlayedFile) {
    const auto made = voxlane_base::testing::speech_wav("en", "Dictation turns speech into text on this computer.");
    if (!made) GTEST_SKIP() << made.error();
    const std::string path = made->string();
    const auto wav = voxlane_base::testing::read_wav(path);
    ASSERT_TRUE(wav) << "unreadable speech file " << path;
    double file_energy = 0;
    for (float v : wav->samples) file_energy += static_cast<double>(v) * v;
    const double file_rms = std::sqrt(file_energy / static_cast<double>(wav->samples.size()));

    auto capture = Capture::start(std::nullopt);
    ASSERT_TRUE(capture.has_value()) << to_string(capture.error());
    ASSERT_EQ(capture->info().id.text(), "pulse:voxlane_mic");
    const std::uint32_t rate = capture->info().sample_rate;
    auto samples = capture->take_samples().value();

    auto played = std::async(std::launch::async, [&] { return run("paplay --device=voxlane_sink '" + path + "'"); });
    std::vector<float> got;
    ASSERT_TRUE(drain_until(samples, got, [&] { return played.wait_for(0s) == std::future_status::ready; }));
    ASSERT_TRUE(played.get().has_value()) << "paplay failed";
    // Whatever was still in flight when paplay returned arrives within half a second of audio.
    const std::size_t tail = got.size() + rate / 2;
    ASSERT_TRUE(drain_until(samples, got, [&] { return got.size() >= tail; }));

    // Silence around the speech adds no energy: spread the captured energy
    // over the file's length.
    double energy = 0;
    for (float v : got) energy += static_cast<double>(v) * v;
    const double seconds = static_cast<double>(wav->samples.size()) / wav->rate;
    const double captured_rms = std::sqrt(energy / (seconds * rate));
    const double difference_db = 20 * std::log10(captured_rms / file_rms);
    EXPECT_LT(std::fabs(difference_db), 3.0) << "file rms " << file_rms << ", captured rms " << captured_rms;
    EXPECT_EQ(capture->counters()->dropped.load(), 0u);
}

// A source of our own over the sink's monitor, unloaded at the latest when
// the test ends.
class LoadedSource {
public:
    LoadedSource(const std::string& name, const std::string& properties) {
        auto module = run("pactl load-module module-remap-source master=voxlane_sink.monitor source_name=" + name +
                          " " + properties);
        if (module) index_ = module->substr(0, module->find_first_of("\r\n"));
    }
    ~LoadedSource() { unload(); }
    bool loaded() const { return !index_.empty(); }
    bool unload() {
        if (index_.empty()) return false;
        return run("pactl unload-module " + std::exchange(index_, "")).has_value();
    }

private:
    std::string index_;
};

// The input device with this identity as the list shows it.
std::optional<voxlane_audio::device::DeviceInfo> listed_input(const std::string& id_text) {
    auto devices = voxlane_audio::device::input_devices();
    if (!devices) {
        ADD_FAILURE() << to_string(devices.error());
        return std::nullopt;
    }
    auto found = std::find_if(devices->begin(), devices->end(), [&](const auto& d) { return d.id.text() == id_text; });
    if (found == devices->end()) return std::nullopt;
    return *found;
}

// Upward zero crossings per second over the loud middle of a 16 kHz signal.
double tone_frequency(const std::vector<float>& signal, float loud) {
    auto first = std::find_if(signal.begin(), signal.end(), [&](float v) { return std::fabs(v) > loud; });
    auto last = std::find_if(signal.rbegin(), signal.rend(), [&](float v) { return std::fabs(v) > loud; }).base();
    if (last - first < 8000) return 0;
    std::vector<std::size_t> crossings;
    for (auto i = first + 1600; i < last - 1600; ++i) {
        if (*(i - 1) < 0 && *i >= 0) crossings.push_back(static_cast<std::size_t>(i - signal.begin()));
    }
    if (crossings.size() < 2) return 0;
    return static_cast<double>(crossings.size() - 1) * 16000.0 /
           static_cast<double>(crossings.back() - crossings.front());
}

TEST_F(PulseTest, OddRateSourceIsRecordedAtAStandardRateAndResampledInTune) {
    LoadedSource source("voxlane_odd_rate", "rate=44056");
    ASSERT_TRUE(source.loaded()) << "pactl cannot load a source";
    const auto listed = listed_input("pulse:voxlane_odd_rate");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->sample_rate, 44056u);  // people see the device's own rate

    auto capture = Capture::start(id("pulse:voxlane_odd_rate"));
    ASSERT_TRUE(capture.has_value()) << to_string(capture.error());
    const std::uint32_t rate = capture->info().sample_rate;
    EXPECT_EQ(rate, 48000u);
    auto samples = capture->take_samples().value();

    // Two seconds of 1 kHz at half scale, played into the sink under the source.
    constexpr double tone_hz = 1000.0;
    constexpr float amplitude = 0.5f;
    std::vector<float> tone(2 * 48000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * tone_hz * static_cast<double>(i) / 48000.0));
    }
    const std::string path = ::testing::TempDir() + "voxlane_tone_" + std::to_string(getpid()) + ".raw";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * sizeof(float)));
    auto played = std::async(std::launch::async, [&] {
        return run("pacat --playback --raw --device=voxlane_sink --format=float32le --rate=48000 --channels=1 '" +
                   path + "'");
    });
    std::vector<float> got;
    ASSERT_TRUE(drain_until(samples, got, [&] { return played.wait_for(0s) == std::future_status::ready; }));
    std::remove(path.c_str());
    ASSERT_TRUE(played.get().has_value()) << "pacat failed";
    const std::size_t tail = got.size() + rate / 2;
    ASSERT_TRUE(drain_until(samples, got, [&] { return got.size() >= tail; }));

    // Told the rate the samples come at, the resampler keeps the pitch; told
    // the device's 44056 Hz it would come out near 1089 Hz.
    auto resampler = voxlane_core::resample::Resampler::create(rate);
    ASSERT_TRUE(resampler.has_value());
    std::vector<float> resampled;
    ASSERT_TRUE(resampler->push(got, resampled));
    ASSERT_TRUE(resampler->finish(resampled));
    EXPECT_EQ(resampled.size(), got.size() * 16000 / rate);
    EXPECT_NEAR(tone_frequency(resampled, amplitude / 2), tone_hz, 5.0);
    const float peak = std::fabs(*std::max_element(resampled.begin(), resampled.end(),
                                                   [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
    EXPECT_NEAR(peak, amplitude, 0.1f);
    EXPECT_EQ(capture->counters()->dropped.load(), 0u);
}

TEST_F(PulseTest, DescribesMakerFormAndBus) {
    LoadedSource source("voxlane_described",
                        R"("source_properties=\"device.description='Desk Mic' device.vendor.name=Acme )"
                        R"(device.form_factor=webcam device.bus=usb\"")");
    ASSERT_TRUE(source.loaded()) << "pactl cannot load a source";
    const auto described = listed_input("pulse:voxlane_described");
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(described->name, "Desk Mic (Acme) [webcam] via usb");
}

TEST_F(PulseTest, UnloadingTheSourceReportsTheLoss) {
    LoadedSource source("voxlane_unplug", "");
    ASSERT_TRUE(source.loaded()) << "pactl cannot load a source";

    auto capture = Capture::start(id("pulse:voxlane_unplug"));
    ASSERT_TRUE(capture.has_value()) << to_string(capture.error());
    auto samples = capture->take_samples().value();
    auto events = capture->take_events().value();
    std::vector<float> got;
    ASSERT_TRUE(drain_until(samples, got, [&] { return !got.empty(); }));

    ASSERT_TRUE(source.unload());
    EXPECT_EQ(wait_event(events), CaptureEvent::device_not_available());
}

TEST_F(PulseTest, MovingTheStreamIsARouteChange) {
    auto capture = Capture::start(id("pulse:voxlane_mic"));
    ASSERT_TRUE(capture.has_value()) << to_string(capture.error());
    auto events = capture->take_events().value();
    auto outputs = run("LC_ALL=C pactl list source-outputs");  // its headings are translated
    ASSERT_TRUE(outputs.has_value());
    // Ours is the source output of this process.
    const std::string own_pid = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    std::istringstream lines(*outputs);
    std::string output;
    std::string ours;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Source Output #", 0) == 0) output = line.substr(15);
        if (line.find(own_pid) != std::string::npos) ours = output;
    }
    ASSERT_FALSE(ours.empty()) << "no source output of this process found";
    ASSERT_TRUE(run("pactl move-source-output " + ours + " voxlane_fifo").has_value());
    EXPECT_EQ(wait_event(events), CaptureEvent::device_changed());
}

TEST_F(PulseTest, KilledConnectionInvalidatesTheStream) {
    auto capture = Capture::start(std::nullopt);
    ASSERT_TRUE(capture.has_value()) << to_string(capture.error());
    auto events = capture->take_events().value();
    ASSERT_GT(kill_own_clients(), 0) << "no client of this process found";
    EXPECT_EQ(wait_event(events), CaptureEvent::stream_invalidated());
}

// The server drops the connection before it answers: the query failed, it
// did not succeed with nothing (an empty device list, say).
TEST_F(PulseTest, QueryCutOffByTheServerFails) {
    auto connection = voxlane_audio::pulse::Connection::open();
    ASSERT_TRUE(connection.has_value()) << connection.error();
    const auto& c = **connection;
    voxlane_audio::pulse::LoopLock lock(c);
    // The loop's thread sends the request, so it is still unsent while we hold the lock.
    pa_operation* query = pa_context_get_server_info(c.context(), [](pa_context*, const pa_server_info*, void*) {}, nullptr);
    ASSERT_NE(query, nullptr);
    ASSERT_GT(kill_own_clients(), 0) << "no client of this process found";
    EXPECT_FALSE(c.await(query));
}

TEST_F(PulseTest, SilentPipeSourceDeliversNothing) {
    auto fifo = Capture::start(id("pulse:voxlane_fifo"));
    ASSERT_TRUE(fifo.has_value()) << to_string(fifo.error());
    EXPECT_EQ(fifo->info(), (voxlane_audio::device::DeviceInfo{id("pulse:voxlane_fifo"), "Voxlane Silent Pipe", "i16",
                                                               16000, 1, false}));
    // The microphone running beside it measures the time in audio.
    auto mic = Capture::start(id("pulse:voxlane_mic"));
    ASSERT_TRUE(mic.has_value()) << to_string(mic.error());
    auto mic_samples = mic->take_samples().value();
    std::vector<float> got;
    ASSERT_TRUE(drain_until(mic_samples, got, [&] { return got.size() >= mic->info().sample_rate; }));
    EXPECT_EQ(fifo->counters()->delivered.load(), 0u);
    EXPECT_EQ(fifo->take_samples()->available(), 0u);
}

}  // namespace
