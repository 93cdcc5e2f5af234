/*
 * Checks the parts around the dictation worker one by one: time sums, the message channel, tray
 * state and labels, the choice and name of a model file, and the level of a recording. Plain
 * functions run over tables of inputs and expected results. The channel tests play the worker
 * themselves by reading or dropping the receiver, so they need no thread; only the last test
 * spawns a real worker, and ends it by letting go of the last feed.
 */
#include "dictation/driver.hpp"
#include "dictation/worker.hpp"
#include "model_file/model_file.hpp"
#include "dictation/recording.hpp"
#include "dictation/shared.hpp"
#include "tray_state/tray_state.hpp"

#include "voxlane_app_testing/fakes.hpp"
#include "voxlane_app_testing/rig.hpp"

#include <voxlane_models/catalogue.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
using ipc::status::ModelState;
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ShortcutTime, WholeMillisecondsSaturate) {
    struct Case {
        std::uint64_t seconds;
        std::uint64_t nanos;
        std::uint64_t want;
    };
    // Parts of a millisecond are cut off: 1 s and 999'999'999 ns give 1000 + 999 = 1999, and
    // 345'678 ns add nothing. kMax / 1000 seconds still fit as milliseconds with 615 to spare, so
    // adding 999 goes over and the result stays at kMax.
    const std::vector<Case> cases = {
        {0, 0, 0},
        {1, 999'999'999, 1999},
        {12, 345'678, 12'000},
        {kMax / 1000, 999'999'999, kMax},   // the sub-second part would overflow
        {kMax / 1000 + 1, 0, kMax},         // the seconds alone overflow
        {kMax, 0, kMax},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dictation::worker::whole_ms(c.seconds, c.nanos), c.want) << c.seconds << " s " << c.nanos << " ns";
    }
    EXPECT_EQ(dictation::worker::saturating_add(kMax - 1, 5), kMax);
    EXPECT_EQ(dictation::worker::saturating_add(300, 5), 305u);
}

TEST(ShortcutTime, ShortcutCarriesMillisecondsSinceTheChannelStarted) {
    auto clock = std::make_shared<vt::FakeClock>();
    auto [feed, receiver] = dictation::worker::channel(clock);
    // 2'345'999'999 ns are cut to 2345 ms and not rounded up to 2346.
    clock->advance(std::chrono::nanoseconds(2'345'999'999));
    feed.shortcut(shortcut::error::Role::PasteLast, true);
    auto msg = receiver.channel().recv();
    ASSERT_TRUE(msg);
    const auto& shortcut = std::get<dictation::worker::msg::Shortcut>(*msg);
    EXPECT_EQ(shortcut.at_ms, 2345u);
    EXPECT_EQ(shortcut.role, shortcut::error::Role::PasteLast);
    EXPECT_TRUE(shortcut.released);
}

TEST(Feed, EveryMessageToAnEndedWorkerIsDroppedWithAWarning) {
    vt::LogCapture log({"voxlane::hotkey::worker"});
    auto [feed, receiver] = dictation::worker::channel();
    { auto gone = std::move(receiver); }
    // The receiver is gone before the first call, so each of the four calls gives one warning, the
    // weak feed included.
    feed.input(voxlane_core::dictation::input::Cancel{});
    feed.shortcut(shortcut::error::Role::Hotkey, false);
    feed.apply(voxlane_core::config::Config{}, true);
    feed.weak().keys_lost();
    EXPECT_EQ(log.messages(), std::vector<std::string>(4, "hotkey: the dictation worker has ended"));
}

TEST(Feed, WeakFeedsDoNotKeepTheChannelOpen) {
    auto [feed, receiver] = dictation::worker::channel();
    auto weak = feed.weak();
    // Sent while the strong feed still lives. The weak one stays in scope to the end, and if it
    // kept the channel open the second recv() could not report the end.
    weak.input(voxlane_core::dictation::input::Cancel{});
    { auto dropped = std::move(feed); }
    EXPECT_TRUE(receiver.channel().recv());   // what was sent is still delivered
    EXPECT_FALSE(receiver.channel().recv());  // then the end
}

TEST(TrayState, DerivedFromDictationAndModel) {
    namespace ts = tray_state::tray_state;
    struct Case {
        voxlane_core::dictation::State state;
        ModelState model;
        std::string want;
    };
    // The model state counts only while the dictation is idle; in each other state the dictation
    // decides, so Arming with a missing model is still Recording.
    const std::vector<Case> cases = {
        {voxlane_core::dictation::state::Idle{}, ModelState::Ready, "Idle"},
        {voxlane_core::dictation::state::Idle{}, ModelState::Loading, "ModelLoading"},
        {voxlane_core::dictation::state::Idle{}, ModelState::Missing, "ModelMissing"},
        {voxlane_core::dictation::state::Arming{}, ModelState::Missing, "Recording"},
        {voxlane_core::dictation::state::Recording{voxlane_core::dictation::Mode::Hold}, ModelState::Loading, "Recording"},
        {voxlane_core::dictation::state::Finalizing{}, ModelState::Ready, "Transcribing"},
        {voxlane_core::dictation::state::Pasting{}, ModelState::Missing, "Transcribing"},
        {voxlane_core::dictation::state::Error{voxlane_core::dictation::ErrorKind::MicrophoneLost}, ModelState::Ready, "Error(MicrophoneLost)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_state::log_text(dictation::shared::tray_state(c.state, c.model)), c.want) << c.want;
    }
}

TEST(TrayState, ModelLabels) {
    // The dash of the last "-q" becomes a space if a digit follows the q. In "a-q1-qx" the last
    // one is followed by x, so the name stays whole, though "-q1" alone would have matched.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"large-v3-turbo-q5_0", "large-v3-turbo q5_0"},
        {"tiny-q8_0", "tiny q8_0"},
        {"medium-q5_0", "medium q5_0"},
        {"large-v3", "large-v3"},
        {"base", "base"},
        {"odd-q", "odd-q"},
        {"a-q1-qx", "a-q1-qx"},  // only the last "-q" counts
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(tray_state::model_label(name), want) << name;
}

TEST(ModelFiles, ChoosesAUsableFileOrNone) {
    vt::TempDir dir;
    const auto models = dir.path() / "models";
    std::filesystem::create_directories(models);
    const auto* tiny = voxlane_models::catalogue::Model::find("tiny-q5_1");
    // The pointer is read below, so a missing catalogue entry has to stop the test here.
    ASSERT_NE(tiny, nullptr);
    // Sparse files: only the length counts.
    const auto installed = dir.file("models/" + std::string(tiny->file), tiny->size);
    // This file is made one byte short of the catalogue size, which is enough to make it unusable.
    const auto* base = voxlane_models::catalogue::Model::find("base-q5_1");
    (void)dir.file("models/" + std::string(base->file), base->size - 1);
    const auto own = dir.file("mine.bin");
    std::filesystem::create_directories(dir.path() / "folder.bin");

    struct Case {
        std::string name;
        std::string model;
        std::optional<std::filesystem::path> model_path;
        std::optional<voxlane::model_file::ModelFiles> want;
    };
    // A model_path that is set decides alone: with a folder, a missing file or an empty path the
    // result is none, although tiny-q5_1 is installed and would do. Catalogue names must match in
    // case, too. The flag at the end is true for an own file.
    const std::vector<Case> cases = {
        {"installed catalogue model", "tiny-q5_1", std::nullopt, model_file::ModelFiles{installed, models, false}},
        {"wrong length", "base-q5_1", std::nullopt, std::nullopt},
        {"not downloaded", "small", std::nullopt, std::nullopt},
        {"unknown name", "Tiny-q5_1", std::nullopt, std::nullopt},
        {"own file wins", "tiny-q5_1", own, model_file::ModelFiles{own, models, true}},
        {"own directory", "tiny-q5_1", dir.path() / "folder.bin", std::nullopt},
        {"own file missing", "tiny-q5_1", dir.path() / "gone.bin", std::nullopt},
        {"own path empty", "tiny-q5_1", std::filesystem::path(), std::nullopt},
    };
    for (const auto& c : cases) {
        voxlane_core::config::DictationConfig dictation;
        dictation.model = c.model;
        dictation.model_path = c.model_path;
        EXPECT_EQ(model_file::ModelFiles::of(dictation, models), c.want) << c.name;
    }
}

TEST(ModelFiles, DisplayName) {
    struct Case {
        std::string model;
        std::optional<std::filesystem::path> model_path;
        std::string want;
    };
    // The name is the last part of the own path, also with a slash at its end. Where no such part
    // is left, as for "/" or "..", the whole path is shown. A byte that is not valid UTF-8 becomes
    // the replacement character, EF BF BD.
    const std::vector<Case> cases = {
        {"no-such-model", std::nullopt, "no-such-model"},
        {"base", "/some/where/my-model.bin", "my-model.bin"},
        {"base", "/some/where/", "where"},
        {"base", "/some/..", "/some/.."},
        {"base", "/", "/"},
        {"base", std::filesystem::path("/x/bad\xff.bin"), "bad\xEF\xBF\xBD.bin"},
    };
    for (const auto& c : cases) {
        voxlane_core::config::DictationConfig dictation;
        dictation.model = c.model;
        dictation.model_path = c.model_path;
        EXPECT_EQ(model_file::name(dictation), c.want) << c.want;
    }
}

TEST(Recording, LevelStaysBetweenSilenceAndFullScale) {
    // The level is 20 * log10(peak), kept between -100 and 0: a peak of 0.1 gives -20, 1e-7 would
    // give -140 and 4.0 about +12. Zero and negative peaks have no logarithm and count as silence.
    const std::vector<std::pair<float, float>> cases = {
        {0.0f, -100.0f}, {-1.0f, -100.0f}, {1e-7f, -100.0f}, {0.1f, -20.0f}, {1.0f, 0.0f}, {4.0f, 0.0f},
    };
    for (const auto& [peak, want] : cases) EXPECT_NEAR(dictation::recording::level_dbfs(peak), want, 1e-4) << peak;
}

}  // namespace

namespace {

TEST(Worker, SpawnedWorkerEndsWithItsLastFeed) {
    vt::LogCapture log({"voxlane::hotkey::worker", "voxlane::runtime"});
    vt::TempDir dir;
    auto clock = std::make_shared<vt::FakeClock>();
    auto [feed, receiver] = dictation::worker::channel(clock);
    dictation::Deps deps;
    deps.models_dir = dir.path();
    deps.shell = std::make_shared<vt::FakeShell>();
    deps.input = std::make_shared<vt::FakeAudioInput>();
    deps.paste = std::make_unique<vt::FakePasteRunner>();
    deps.engine = std::make_shared<vt::FakeEngine>();
    deps.history = std::make_shared<vt::FakeHistory>();
    const auto config = voxlane_core::config::Config::default_config();
    // The runtime is given the feed too, so the end of the thread below also shows that what it
    // keeps does not hold the channel open.
    dictation::driver::Driver driver(config, false, dictation::Runtime(std::move(deps), config, feed));
    auto ended = dictation::worker::spawn_with(std::move(driver), std::move(receiver));
    ASSERT_TRUE(ended);
    // A feed is still there, so the thread cannot have ended.
    EXPECT_FALSE((*ended)->wait_for(std::chrono::milliseconds(50)));
    { auto last = std::move(feed); }
    EXPECT_TRUE((*ended)->wait_for(std::chrono::seconds(10)));
    EXPECT_TRUE(log.wait_for("hotkey: dictation worker stopped"));
}

}  // namespace
