/*
 * Tests the adapters between the dictation's ports and the running application: pasting, shell
 * updates, microphone capture and model loading. Fakes stand in for the desktop and the audio
 * host, and scripted functions for loading and fetching. The fake application holds posted work
 * until drain() runs it, so a check before a drain sees what was done at once and a check after it
 * sees what was posted.
 */
#include "voxlane_app_testing/services.hpp"

#include "glue/glue.hpp"
#include "glue/quit.hpp"

#include <voxlane_audio/testing/fake_layer.hpp>
#include <voxlane_stt_testing/fake_transcriber.hpp>

#include <gtest/gtest.h>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace glue = voxlane::glue;
using voxlane_core::dictation::PasteFailure;

// Shared by a test and the completion it hands out. The optionals stay empty until a report fills
// them, and calls counts reports, so a second one shows even when it carries the same values.
struct PasteCall {
    std::optional<dictation::ports::PasteResult> result;
    std::optional<std::string> app;
    int calls = 0;
};

// The paste's completion, writing what it reports into the call.
auto record(std::shared_ptr<PasteCall> call) {
    return [call](dictation::ports::PasteResult result, std::optional<std::string> name) {
        call->result = result;
        call->app = name;
        ++call->calls;
    };
}

TEST(MainThreadPaste, RunsOnTheMainThreadAndReportsOnce) {
    desktop::testing::FakeApp app;
    dictation::ports::PasteDone held;
    bool on_main = false;
    glue::MainThreadPaste paster(
        app,
        [&](std::string text, voxlane_paste::PasteOptions, dictation::ports::PasteDone done) {
            on_main = app.on_main_thread();
            EXPECT_EQ(text, "hello");
            held = std::move(done);
        },
        [] { return std::optional<std::string>("Editor"); });
    auto call = std::make_shared<PasteCall>();
    paster.paste("hello", {}, record(call));
    EXPECT_EQ(call->calls, 0);  // posted, never run inline
    app.drain();
    EXPECT_TRUE(on_main);
    ASSERT_TRUE(held);
    // Only the first report passes: 12 is kept, 13 is dropped and calls stays 1. Both reports name
    // no application, so the Editor checked below comes from the adapter's own lookup.
    held(std::uint64_t{12}, std::nullopt);
    held(std::uint64_t{13}, std::nullopt);
    EXPECT_EQ(call->calls, 1);
    ASSERT_TRUE(call->result);
    EXPECT_EQ(*call->result, dictation::ports::PasteResult(std::uint64_t{12}));
    EXPECT_EQ(call->app, "Editor");
}

TEST(MainThreadPaste, AGoneMainThreadFailsThePasteAtOnce) {
    vt::LogCapture log{{"voxlane::runtime::glue"}};
    desktop::testing::FakeApp app;
    // With the loop over before the paste, nothing could run a posted task. The failure is
    // therefore reported inside paste() and calls is already 1 without a drain.
    app.end_main_loop();
    int pastes = 0;
    glue::MainThreadPaste paster(
        app, [&](std::string, voxlane_paste::PasteOptions, dictation::ports::PasteDone) { ++pastes; },
        [] { return std::optional<std::string>("Editor"); });
    auto call = std::make_shared<PasteCall>();
    paster.paste("hello", {}, record(call));
    EXPECT_EQ(call->calls, 1);
    ASSERT_TRUE(call->result);
    EXPECT_EQ(*call->result, dictation::ports::PasteResult(tl::unexpected(PasteFailure::Failed)));
    EXPECT_FALSE(call->app);
    EXPECT_EQ(pastes, 0);
    EXPECT_TRUE(log.wait_for("paste: cannot reach the main thread: the main loop has ended"));
}

TEST(AppShell, ShowsPostTheTrayAndUpdateTheStatusAtOnce) {
    vt::TempDir files;
    vt::Services::Options options;
    options.config = vt::ready_config(files);
    vt::Services svc(options);
    glue::AppShell shell(svc.app);
    svc.app.clear_events();
    shell.show(tray_state::tray_state::Recording{}, voxlane_core::dictation::state::Arming{},
               ipc::status::ModelState::Ready);
    // The two events go out before any drain, while the tooltip still reads Ready; the tray
    // changes only when the posted task runs.
    EXPECT_EQ(svc.app.event_names(), (std::vector<std::string>{"status-changed", "models-changed"}));
    EXPECT_EQ(svc.tray().tooltip(), "voxlane \u00b7 Ready");
    svc.app.drain();
    EXPECT_EQ(svc.tray().tooltip(), "voxlane \u00b7 Listening\u2026");

    shell.open_window(voxlane_core::dictation::Window::Model);
    svc.app.drain();
    EXPECT_EQ(svc.app.payloads("navigate"), std::vector<std::string>{"\"models\""});
}

// The dictation's threads may outlive the application (a model load cannot
// be stopped): once quitting has cut them off, nothing they report reaches it.
TEST(AppShell, ReachesNothingOnceQuittingCutItOff) {
    vt::TempDir files;
    vt::Services::Options options;
    options.config = vt::ready_config(files);
    vt::Services svc(options);
    glue::AppShell shell(svc.app);
    glue::MainThreadPaste paste(
        svc.app, [](std::string, voxlane_paste::PasteOptions, dictation::ports::PasteDone done) { done(1u, {}); },
        [] { return std::optional<std::string>(); });
    glue::stop_services(svc.app);
    // Cleared after stopping, so events from the shutdown itself are not mistaken for reports by
    // the shell.
    svc.app.clear_events();
    shell.own_loaded("/models/own.bin");
    shell.own_failed("/models/own.bin");
    shell.show(tray_state::tray_state::Recording{}, voxlane_core::dictation::state::Arming{},
               ipc::status::ModelState::Ready);
    shell.last(ipc::status::LastDictation{});
    shell.level(-20.0f);
    shell.input_fallback(std::string("pulse:gone"));
    shell.open_window(voxlane_core::dictation::Window::Model);
    std::optional<dictation::ports::PasteResult> pasted;
    // A paste still gets its answer after the cut-off; a caller waiting for the completion would
    // otherwise wait for ever.
    paste.paste("text", {}, [&](dictation::ports::PasteResult result, std::optional<std::string>) { pasted = result; });
    // Work that slipped into the queue would run here, so the checks below cover posted effects as
    // well as immediate ones.
    svc.app.drain();
    EXPECT_TRUE(svc.app.event_names().empty());
    EXPECT_EQ(svc.tray().tooltip(), "voxlane \u00b7 Ready");
    ASSERT_TRUE(pasted.has_value());
    EXPECT_EQ(*pasted, dictation::ports::PasteResult(tl::unexpected(voxlane_core::dictation::PasteFailure::Failed)));
}

class CaptureInput : public ::testing::Test {
protected:
    // Declared before input, whose initializer reads it: members are built in declaration order.
    std::shared_ptr<voxlane_audio::testing::FakeHost> host = std::make_shared<voxlane_audio::testing::FakeHost>("pulse");
    glue::CaptureInput input{host};
    void SetUp() override {
        using voxlane_audio::layer::SampleFormat;
        // The rates differ so that a test can tell from rate() alone which microphone was opened:
        // 16000 is the default, 48000 the USB one.
        host->add({.uid = "default-mic", .name = "Built-in", .input_configs = {{SampleFormat::F32, 16000, 1}}});
        host->add({.uid = "usb-mic", .name = "USB", .input_configs = {{SampleFormat::F32, 48000, 1}}});
        host->set_default("default-mic");
    }
};

TEST_F(CaptureInput, AGoneOrUnreadableSavedInputFallsBackToTheDefault) {
    struct Case {
        std::optional<std::string> saved;
        std::uint32_t rate;
        bool fell_back;
    };
    // A saved id is the host's name, a colon and the device's uid. No saved id opens the default
    // without counting as a fallback; an unknown device and an unreadable id both open it at 16000
    // with fell_back set.
    for (const auto& c : std::vector<Case>{{std::nullopt, 16000, false},
                                           {"pulse:usb-mic", 48000, false},
                                           {"pulse:unplugged", 16000, true},
                                           {"not a device id", 16000, true}}) {
        SCOPED_TRACE(c.saved.value_or("none"));
        auto opened = input.open(c.saved);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->source->rate(), c.rate);
        EXPECT_EQ(opened->fell_back, c.fell_back);
    }
}

TEST_F(CaptureInput, SamplesAndLossesComeFromTheStream) {
    auto opened = input.open(std::nullopt);
    ASSERT_TRUE(opened);
    auto stream = host->stream("default-mic");
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->push<float>({0.25f, -0.5f}));
    std::vector<float> out;
    opened->source->drain(out);
    EXPECT_EQ(out, (std::vector<float>{0.25f, -0.5f}));
    EXPECT_FALSE(opened->source->lost());
}

TEST(WhisperEngine, AFailedVadFetchStillLoadsTheModel) {
    vt::LogCapture log{{"voxlane::runtime::glue"}};
    vt::TempDir dir;
    // Starts with a value so that an empty result proves the engine passed no VAD path; had the
    // load function never run, it would still hold unset.
    std::optional<std::filesystem::path> vad_given = std::filesystem::path("unset");
    int fetches = 0;
    glue::WhisperEngine engine(
        [&](const voxlane_stt::whisper::WhisperOptions& options)
            -> tl::expected<std::unique_ptr<voxlane_stt::transcriber::Transcriber>, voxlane_stt::error::SttError> {
            vad_given = options.vad_model_path;
            return tl::unexpected(voxlane_stt::error::SttError::io("scripted"));
        },
        [&](const std::filesystem::path&, const std::atomic<bool>&) -> tl::expected<void, std::string> {
            ++fetches;
            return tl::unexpected(std::string("offline"));
        });
    auto loader = engine.loader(model_file::ModelFiles{dir.file("m.bin"), dir.path(), true});
    (void)loader();
    EXPECT_EQ(fetches, 1);
    EXPECT_FALSE(vad_given);
    EXPECT_TRUE(log.wait_for("model: no Silero VAD (offline); the no-speech guard runs without its VAD pass"));
}

TEST(WhisperEngine, StoppingCancelsAFetchInProgress) {
    vt::TempDir dir;
    std::atomic<bool> fetching{false};
    glue::WhisperEngine engine(
        [](const voxlane_stt::whisper::WhisperOptions&)
            -> tl::expected<std::unique_ptr<voxlane_stt::transcriber::Transcriber>, voxlane_stt::error::SttError> {
            return tl::unexpected(voxlane_stt::error::SttError::io("scripted"));
        },
        [&](const std::filesystem::path&, const std::atomic<bool>& cancel) -> tl::expected<void, std::string> {
            fetching = true;
            while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return tl::unexpected(std::string("cancelled"));
        });
    auto loader = engine.loader(model_file::ModelFiles{dir.file("m.bin"), dir.path(), true});
    // The loader blocks inside the fetch, so it needs its own thread. The test waits for fetching
    // before it stops, otherwise the stop could come before there is a fetch to cancel.
    std::thread loading([&] { (void)loader(); });
    while (!fetching) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Raises the flag the fetch polls; without that, join() would never return.
    engine.stop_loading();
    loading.join();  // ends once the fetch gave up
}

}  // namespace
