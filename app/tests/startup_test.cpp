// The start-up composition on the in-memory shell, with the folders in a
// temporary place.
#include "fake_login_item.hpp"
#include "voxlane_app_testing/history_services.hpp"
#include "voxlane_app_testing/services.hpp"

#include "app/app_state.hpp"

#include "glue/quit.hpp"
#include "dictation/state.hpp"
#include "main/setup.hpp"
#include "main/start_line.hpp"
#include "settings/settings.hpp"
#include "stamp/stamp.hpp"
#include "status/hub.hpp"

#include <voxlane_history/testing/fakes.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace vh = voxlane_history;
using nlohmann::json;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool has_line(const vt::LogCapture& log, const std::string& prefix) {
    for (const auto& m : log.messages()) {
        if (m.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

class Startup : public ::testing::Test {
protected:
    Startup() { app.add_window("main"); }
    ~Startup() override {
        glue::stop_services(app);
        app.stop_main_thread();
        const bool wired = app.state<dictation::HotkeyState>() != nullptr;
        // Dropping the shell drops the last feeds; the dictation worker then
        // ends, and must have ended before the test process goes on.
        holder.reset();
        if (wired) {
            EXPECT_TRUE(log.wait_for("hotkey: dictation worker stopped"));
        }
    }

    std::filesystem::path config_dir() const { return dir.path() / "config"; }
    std::filesystem::path data_dir() const { return dir.path() / "data"; }

    main::Parts parts(std::optional<std::string> locale = std::nullopt) {
        main::Parts p;
        p.config_dir = config_dir();
        p.data_dir = data_dir();
        p.locale = std::move(locale);
        p.history.clock = std::make_shared<vh::testing::FakeClock>();
        p.history.keys = keys;
        p.history.engine = std::make_shared<vh::testing::FakeSpeechEngine>();
        p.permissions = std::make_unique<voxlane_permissions::testing::FakePermissions>();
        p.login = login;
        return p;
    }

    // Settings written by an earlier run.
    void earlier_settings(const std::function<void(voxlane_core::config::Config&)>& change) {
        auto settings = settings::Settings::open(config_dir() / "settings.json", std::nullopt,
                                                 std::chrono::system_clock::now());
        auto config = settings.config();
        change(config);
        ASSERT_TRUE(settings.update(config));
    }

    json settings_file() { return json::parse(read_text(config_dir() / "settings.json")); }

    // The history opens on a thread of its own once the tray is there: waits
    // until it has (every use of the history waits for that).
    void history_opened() {
        auto state = app.state<app::AppState>();
        ASSERT_NE(state, nullptr);
        (void)state->history()->with([](vh::History& h) { return h.count(); });
    }

    // Runs what other threads post to the main thread until `done` holds.
    bool drain_until(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            app.drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    vt::LogCapture log{{"voxlane", "voxlane::history", "voxlane::tray", "voxlane::runtime", "voxlane::hotkey::worker"}};
    vt::TempDir dir;
    std::shared_ptr<vh::testing::FakeKeyStore> keys = std::make_shared<vh::testing::FakeKeyStore>();
    std::shared_ptr<vt::FakeLoginItem> login = std::make_shared<vt::FakeLoginItem>();
    std::optional<desktop::testing::FakeApp> holder{std::in_place};
    desktop::testing::FakeApp& app = *holder;
};

TEST_F(Startup, QuitHandsTheClipboardToTheManagerOnce) {
    int handed = 0;
    glue::stop_services(app, [&] { ++handed; });
    EXPECT_EQ(handed, 1);
}

TEST_F(Startup, FirstStartWritesGermanSettingsCreatesTheHistoryAndShowsTheTitledWindow) {
    ASSERT_TRUE(main::setup(app, parts("de_DE.UTF-8")));
    history_opened();

    EXPECT_EQ(settings_file()["dictation"]["language"], "de");
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "history.sqlite"));
    EXPECT_EQ(std::filesystem::status(data_dir()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    auto* window = app.fake_window("main");
    EXPECT_TRUE(window->is_visible());
    EXPECT_EQ(window->title(), fmt::format("voxlane {}", stamp::to_string(stamp::Stamp::current())));
    EXPECT_TRUE(has_line(log, "tray: ModelMissing"));
    EXPECT_TRUE(log.wait_for("model: missing"));
    EXPECT_NE(app.fake_tray("main"), nullptr);
    EXPECT_NE(app.state<dictation::HotkeyState>(), nullptr);
    EXPECT_NE(app.state<status::StatusHub>(), nullptr);
    EXPECT_NE(app.state<login::LoginItem>(), nullptr);
    EXPECT_EQ(login->set_calls, 0);  // open at login is off by default
}

TEST_F(Startup, TheStartLineNamesTheBuild) {
    main::write_start_line();
    EXPECT_TRUE(has_line(log, fmt::format("start: voxlane {}", stamp::to_string(stamp::Stamp::current()))));
}

TEST_F(Startup, OnboardingDoneKeepsTheWindowHiddenAndOpenAtLoginIsSwitchedOn) {
    earlier_settings([](auto& c) {
        c.ui.onboarding_done = true;
        c.ui.open_at_login = true;
    });
    ASSERT_TRUE(main::setup(app, parts()));
    EXPECT_FALSE(app.fake_window("main")->is_visible());
    EXPECT_FALSE(app.fake_window("main")->title().empty());
    EXPECT_TRUE(login->enabled);
}

TEST_F(Startup, WithoutAPanelThatShowsTheTrayTheWindowShowsAfterOnboardingToo) {
    earlier_settings([](auto& c) { c.ui.onboarding_done = true; });
    ASSERT_TRUE(app.tray("main"));
    app.fake_tray("main")->set_host_present(false);
    ASSERT_TRUE(main::setup(app, parts()));
    EXPECT_TRUE(app.fake_window("main")->is_visible());
    EXPECT_TRUE(has_line(log, "tray: no panel shows tray icons"));
    const auto status = status::snapshot(app);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->tray_available);
}

// The panel's first answer comes later than the setup: the window waits for
// it, and shows only when it says that no panel shows the tray.
TEST_F(Startup, TheWindowWaitsForThePanelsFirstAnswer) {
    earlier_settings([](auto& c) { c.ui.onboarding_done = true; });
    ASSERT_TRUE(app.tray("main"));
    app.fake_tray("main")->set_host_unknown();
    ASSERT_TRUE(main::setup(app, parts()));
    EXPECT_FALSE(app.fake_window("main")->is_visible());
    EXPECT_FALSE(has_line(log, "tray: no panel shows tray icons"));
    const auto before = status::snapshot(app);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->tray_available);

    app.fake_tray("main")->set_host_present(false);
    EXPECT_TRUE(app.fake_window("main")->is_visible());
    EXPECT_TRUE(has_line(log, "tray: no panel shows tray icons"));
    const auto after = status::snapshot(app);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->tray_available);
}

TEST_F(Startup, APanelThatAnswersLateKeepsTheWindowHidden) {
    earlier_settings([](auto& c) { c.ui.onboarding_done = true; });
    ASSERT_TRUE(app.tray("main"));
    app.fake_tray("main")->set_host_unknown();
    ASSERT_TRUE(main::setup(app, parts()));
    app.fake_tray("main")->set_host_present(true);
    EXPECT_FALSE(app.fake_window("main")->is_visible());
    EXPECT_FALSE(has_line(log, "tray: no panel shows tray icons"));
}

TEST_F(Startup, EncryptedHistoryWinsOverTheSettings) {
    {
        desktop::testing::FakeApp earlier;
        auto settings = settings::Settings::open(dir.path() / "earlier.json", std::nullopt,
                                                 std::chrono::system_clock::now());
        std::filesystem::create_directories(data_dir());
        auto hub = history::open_history(earlier, data_dir(), settings,
                                         history::OpenParts{std::make_shared<vh::testing::FakeClock>(), keys,
                                                            std::make_shared<vh::testing::FakeSpeechEngine>()});
        ASSERT_TRUE(hub->with([](vh::History& h) { return h.set_encryption(true); }));
        hub->shutdown();
    }
    earlier_settings([](auto& c) { c.history.encrypt = false; });

    ASSERT_TRUE(main::setup(app, parts()));
    EXPECT_TRUE(drain_until([&] { return settings_file()["history"]["encrypt"] == true; }));
    EXPECT_TRUE(has_line(log, "history: the file's encryption (true) wins over the settings"));
}

TEST_F(Startup, TheTrayDoesNotWaitForAKeyStoreThatHangsAndTheHistorySaysItIsOpening) {
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    // Answers on every way out, so that quitting never waits for ever.
    struct Answer {
        std::promise<void>& promise;
        bool given = false;
        void now() {
            if (!given) promise.set_value();
            given = true;
        }
        ~Answer() { now(); }
    } key_store_answer{answer};
    auto p = parts();
    p.history.keys = nullptr;
    p.history.make_keys = [this, answered]() -> std::shared_ptr<vh::key::KeyStore> {
        answered.wait();
        return keys;
    };
    ASSERT_TRUE(main::setup(app, std::move(p)));
    EXPECT_NE(app.fake_tray("main"), nullptr);
    EXPECT_TRUE(app.fake_window("main")->is_visible());
    auto hub = app.state<app::AppState>()->history();
    const auto opening = hub->state();
    ASSERT_TRUE(opening.error);
    EXPECT_EQ(opening.error->message_key, "errors.historyOpening");
    // A dictation finished meanwhile waits for the history instead of being lost.
    hub->store(vt::final_text("before the history opened"));

    key_store_answer.now();
    history_opened();
    // The count changes on the history's thread; its event reaches the page
    // through the main loop a moment later.
    EXPECT_TRUE(drain_until([&] { return hub->state().count == 1 && !app.payloads("history-changed").empty(); }));
    const auto opened = hub->state();
    EXPECT_FALSE(opened.error);
    const auto changes = app.payloads("history-changed");
    ASSERT_FALSE(changes.empty());
    const auto last = json::parse(changes.back())["state"];
    EXPECT_TRUE(!last.contains("error") || last["error"].is_null()) << changes.back();
}

TEST_F(Startup, GarbageHistoryFileLeavesDictationWithoutHistory) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "history.sqlite") << std::string(4096, 'x');

    ASSERT_TRUE(main::setup(app, parts()));
    history_opened();
    EXPECT_TRUE(has_line(log, "history: not available, dictation pastes without it: "));
    EXPECT_NE(app.state<dictation::HotkeyState>(), nullptr);
    EXPECT_TRUE(app.fake_window("main")->is_visible());
}

TEST_F(Startup, NoSecretServiceIsWarnedAndStartGoesOn) {
    // Changing the environment is only safe before other threads start, so
    // the start runs in a child process of its own.
    const std::string no_bus = "unix:path=" + (dir.path() / "no-bus").string();
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
            auto p = parts();
            p.history.keys = nullptr;  // the system's key store
            const bool started = main::setup(app, std::move(p)).has_value();
            history_opened();
            const bool warned = has_line(log, "history: no secret store (");
            const bool history_open = !has_line(log, "history: not available");
            std::_Exit(started && warned && history_open ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Startup, StampFileIsWrittenWhenAsked) {
    const auto stamp_file = dir.path() / "stamp.json";
    // In a child process: the environment changes before any thread starts.
    EXPECT_EXIT(
        {
            setenv("VOXLANE_STAMP_FILE", stamp_file.c_str(), 1);
            std::_Exit(main::setup(app, parts()) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const json written = json::parse(read_text(stamp_file));
    EXPECT_EQ(written["version"], stamp::Stamp::current().version);
    EXPECT_EQ(written["sha"], stamp::Stamp::current().sha);
}

TEST_F(Startup, FailingTrayStopsStartUp) {
    app.failures.set("tray", "no tray host");
    const auto done = main::setup(app, parts());
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("no tray host"), std::string::npos) << done.error().message;
    EXPECT_EQ(app.state<dictation::HotkeyState>(), nullptr);
}

}  // namespace
