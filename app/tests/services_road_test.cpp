// A whole dictation through the application services on the in-memory
// shell: shortcut press, speech from the fake audio layer, release, the
// scripted transcript, the paste on the main thread, the history item, and
// the menu bar and status events in their order.

#include "voxlane_app_testing/services.hpp"
#include "voxlane_app_testing/transcripts.hpp"

#include "glue/put_settings.hpp"
#include "glue/glue.hpp"
#include "dictation/driver.hpp"
#include "dictation/shell_source.hpp"
#include "shell/shell.hpp"
#include "tray/tray.hpp"

#include <voxlane_base/json.hpp>
#include <voxlane_history/testing/fakes.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace glue = voxlane::glue;
using std::chrono::milliseconds;
using nlohmann::json;

// The services with the dictation worker running on them.
class ServicesRoad : public ::testing::Test {
protected:
    // The options read files, so files is declared ahead of svc and already exists when this
    // initializer calls options(). The other members have their default values by the time the
    // body runs.
    ServicesRoad() : svc(options()) {
        svc.app.start_main_thread();
        // The shortcut source, the hotkey state and the cancel hook get weak feeds. The fixture
        // keeps the full one in feed_, so stop() has something to let go of before it waits for
        // the worker.
        auto [feed, receiver] = dictation::worker::channel(clock);
        shortcut::shortcuts::Shortcuts shortcuts(
            std::make_unique<dictation::shell_source::ShellSource>(svc.app, feed.weak()));
        hotkeys = std::make_shared<dictation::HotkeyState>(feed.weak(), std::move(shortcuts), shell::hide_app);
        {
            // The mutex is held for as long as the reference from shortcuts_locked() is in use,
            // and the inner block frees it before the hotkey state is handed to the app.
            std::lock_guard lock(hotkeys->mutex());
            hotkeys->shortcuts_locked().start(shortcut::shortcuts::Bindings::of(svc.config()));
        }
        svc.app.manage(hotkeys);

        dictation::Deps deps;
        deps.models_dir = svc.models_dir();
        deps.shell = std::make_shared<glue::AppShell>(svc.app);
        deps.input = input;
        // The paste is wrapped so that it reaches the fake through the app's main thread, which is
        // why start_main_thread() comes first. The fake notes the text and reports success with
        // the figure 7, which the history item and the status must both show later. The last
        // function names the target app, "Editor".
        deps.paste = std::make_unique<glue::MainThreadPaste>(
            svc.app,
            [this](std::string text, voxlane_paste::PasteOptions, dictation::ports::PasteDone done) {
                pasted.add(text);
                done(std::uint64_t{7}, std::nullopt);
            },
            [] { return std::optional<std::string>("Editor"); });
        deps.engine = engine;
        deps.history = svc.history;
        const auto config = svc.config();
        dictation::Runtime rt(std::move(deps), config, feed);
        dictation::driver::Driver driver(config, true, std::move(rt));
        tray::on_cancel(svc.app, [weak = feed.weak()] { weak.input(voxlane_core::dictation::input::Cancel{}); });
        // The feed is moved only now, because the runtime and the weak feeds above are made from
        // it.
        feed_.emplace(std::move(feed));
        // The driver and the receiver are moved into the thread and then on into run(), so nothing
        // here may touch them afterwards. The lambda has to be mutable, since a move out of a
        // capture changes it.
        worker = std::thread([driver = std::move(driver), receiver = std::move(receiver)]() mutable {
            dictation::worker::run(std::move(driver), std::move(receiver));
        });
        svc.app.state<status::StatusHub>()->subscribe_level(levels);
    }
    // The worker must be joined before the members go: the paste function holds this, and
    // destroying a thread that is still joinable ends the process.
    ~ServicesRoad() override { stop(); }

    vt::Services::Options options() {
        vt::Services::Options o;
        o.config = vt::ready_config(files);
        // The constructor starts the bindings itself on its own HotkeyState, so the services are
        // told to leave the shortcuts alone.
        o.shortcuts = false;
        o.history = history::OpenParts{std::make_shared<voxlane_history::testing::FakeClock>(),
                                       std::make_shared<voxlane_history::testing::FakeKeyStore>(),
                                       std::make_shared<voxlane_history::testing::FakeSpeechEngine>()};
        return o;
    }

    // Lets go of the feed first and then waits for the worker's run to return; the other way
    // round, the join would wait while the feed is still held. A second call does nothing, as the
    // optional is empty and the thread no longer joinable, so a test may stop early and the
    // destructor can follow.
    void stop() {
        feed_.reset();
        if (worker.joinable()) worker.join();
    }

    // Drives the fake clock until the condition holds. The condition is asked before each step, so
    // one that is already true moves no time. The limit is 30000 steps of 10 ms, or 300 seconds of
    // fake time, with a short real sleep per step so that the other threads can run. The last call
    // catches a condition met by the final step.
    bool pump_until(const std::function<bool()>& done) {
        for (int i = 0; i < 30000; ++i) {
            if (done()) return true;
            clock->advance(milliseconds(10));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return done();
    }

    // One press and release with no clock step of its own between them, so the first tap starts a
    // take and the next one ends it. A failed assertion here leaves just this helper, and the
    // calling test goes on.
    void tap() {
        ASSERT_TRUE(svc.app.shortcuts().press("Ctrl+Alt+Space"));
        ASSERT_TRUE(svc.app.shortcuts().release("Ctrl+Alt+Space"));
    }

    // The dictation states of the status events, repeats folded.
    std::vector<std::string> status_states() const {
        std::vector<std::string> out;
        for (const auto& payload : svc.app.payloads("status-changed")) {
            const auto state = json::parse(payload)["dictation"]["state"].get<std::string>();
            if (out.empty() || out.back() != state) out.push_back(state);
        }
        return out;
    }

    vt::TempDir files;
    // Declared after files, whose directory its options use.
    vt::Services svc;
    std::shared_ptr<vt::FakeClock> clock = std::make_shared<vt::FakeClock>();
    std::shared_ptr<vt::FakeAudioInput> input = std::make_shared<vt::FakeAudioInput>();
    std::shared_ptr<vt::FakeEngine> engine = std::make_shared<vt::FakeEngine>();
    std::shared_ptr<dictation::HotkeyState> hotkeys;
    std::shared_ptr<desktop::testing::FakeChannel> levels = std::make_shared<desktop::testing::FakeChannel>();
    vt::Recorder pasted;
    std::optional<dictation::worker::Feed> feed_;
    std::thread worker;
};

TEST_F(ServicesRoad, AWholeTakeFromTheShortcutToTheHistory) {
    engine->script->push_result(voxlane_stt::transcript::Decoded{vt::hello_world()});
    // The take waits for the model check to be ready. The empty test comes first because back() on
    // an empty list is undefined.
    ASSERT_TRUE(pump_until([&] {
        const auto states = svc.app.payloads("status-changed");
        return !states.empty() && json::parse(states.back())["checks"]["model"]["state"] == "ready";
    }));

    input->script->push(vt::join({vt::quiet(600), vt::loud(1000), vt::quiet(300)}));
    tap();
    // The second tap must not come before the scripted 600 + 1000 + 300 = 1900 ms are read, or the
    // take would end without part of the speech. A wait of zero makes this a plain poll, and
    // pump_until supplies the time.
    ASSERT_TRUE(pump_until([&] { return input->script->wait_drained(milliseconds(0)); }));
    tap();
    ASSERT_TRUE(pasted.wait_for_line("hello world"));
    ASSERT_TRUE(svc.app.wait_events([](const auto& events) {
        return std::any_of(events.begin(), events.end(), [](const auto& e) {
            return e.name == "history-changed" && json::parse(e.payload)["state"]["count"] == 1;
        });
    }));
    // The states also end in "idle" before the take, so this wait means something only after the
    // paste and the history event have been seen.
    ASSERT_TRUE(pump_until([&] { return !status_states().empty() && status_states().back() == "idle"; }));
    // The worker ends first, then the main thread, then what is still queued is drained, so that
    // the event lists compared below are complete and no longer grow.
    stop();
    svc.app.stop_main_thread();
    svc.app.drain();

    const auto states = status_states();
    const std::vector<std::string> take = {"idle", "arming", "recording", "finalizing", "pasting", "idle"};
    // Without this check the subtraction below could point before the start of the list. Only the
    // last six states are compared, which leaves room for others from the start-up.
    ASSERT_GE(states.size(), take.size());
    EXPECT_EQ(std::vector<std::string>(states.end() - static_cast<std::ptrdiff_t>(take.size()), states.end()), take);

    // Every status event brings the model list with it.
    const auto names = svc.app.event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "status-changed"),
              std::count(names.begin(), names.end(), "models-changed"));
    const auto tooltips = svc.tray().tooltips();
    const std::vector<std::string> shown = {"voxlane \u00b7 Listening\u2026", "voxlane \u00b7 Transcribing\u2026",
                                            "voxlane \u00b7 Ready"};
    // Each search begins where the last one hit, so the three texts must appear in this order,
    // with others allowed between them. After a miss the position stays at the end, and the later
    // texts fail too.
    auto at = tooltips.begin();
    for (const auto& tip : shown) {
        at = std::find(at, tooltips.end(), tip);
        EXPECT_NE(at, tooltips.end()) << tip;
    }

    auto page = svc.history->with([](voxlane_history::History& h) { return h.list(std::nullopt, std::nullopt); });
    ASSERT_TRUE(page);
    ASSERT_EQ(page->entries.size(), 1u);
    const auto& item = std::get<voxlane_history::item::Item>(page->entries[0]);
    EXPECT_EQ(item.text, "hello world");
    EXPECT_EQ(item.target_app, "Editor");
    // The 7 comes from the paste fake in the constructor, so this shows that its figure went
    // through to the stored item. The status check below looks for the same number.
    EXPECT_EQ(item.paste_ms, 7u);

    const auto last = json::parse(svc.app.payloads("status-changed").back())["last"];
    EXPECT_EQ(last["text"], "hello world");
    EXPECT_EQ(last["latency"]["pasteMs"], 7);

    // Levels reached the page's channel as peak dBFS of what was recorded.
    const auto messages = levels->messages();
    ASSERT_FALSE(messages.empty());
    for (const auto& message : messages) {
        const float dbfs = json::parse(message)["dbfs"].get<float>();
        EXPECT_LE(dbfs, 0.0f);
        EXPECT_GE(dbfs, -100.0f);
    }
}

// Records a constant signal in steps of the fake clock and checks the spacing and text of the
// level messages, then makes the channel fail and checks that the subscription is dropped.
TEST_F(ServicesRoad, LevelMessagesEveryFiftyMillisecondsWithThePeakInDbfs) {
    // Notes the recording clock's time of every message.
    struct Timed final : desktop::Channel {
        tl::expected<void, desktop::Error> send(std::string json) override {
            // Messages arrive from another thread while the test reads sent and sets failing, so
            // both sides take this lock. A failing send records nothing.
            std::lock_guard lock(mutex);
            if (failing) return tl::unexpected(desktop::Error{"the page is gone"});
            sent.emplace_back(clock->now(), std::move(json));
            return {};
        }
        // A local struct cannot reach the fixture's members, so it carries its own pointer to the
        // same clock.
        std::shared_ptr<vt::FakeClock> clock;
        std::mutex mutex;
        bool failing = false;
        std::vector<std::pair<voxlane::threads::clock::TimePoint, std::string>> sent;
    };
    auto timed = std::make_shared<Timed>();
    timed->clock = clock;
    // The fixture has already subscribed another channel. The last check of this test, that
    // nothing is subscribed, counts on this one having taken its place.
    svc.app.state<status::StatusHub>()->subscribe_level(timed);
    ASSERT_TRUE(pump_until([&] {
        const auto states = svc.app.payloads("status-changed");
        return !states.empty() && json::parse(states.back())["checks"]["model"]["state"] == "ready";
    }));
    // Half scale at the highest frequency, 10 ms per drain.
    input->script->endless.resize(160);
    // The samples alternate between 0.5 and -0.5, so the peak is 0.5 wherever a level window
    // begins or ends, and each message should carry the same value.
    for (std::size_t i = 0; i < 160; ++i) input->script->endless[i] = i % 2 == 0 ? 0.5f : -0.5f;
    tap();
    // One second of recording in the recording thread's own polling steps.
    for (int i = 0; i < 100; ++i) {
        // The count is read before the clock moves. Read afterwards, it could already include the
        // drain this step caused, and the loop would wait for one more.
        const auto before = input->script->drain_count();
        clock->advance(milliseconds(10));
        // A step taken before the thread set its next deadline needs one more.
        while (!input->script->wait_drains_above(before, milliseconds(100))) clock->advance(milliseconds(10));
    }
    std::vector<std::pair<voxlane::threads::clock::TimePoint, std::string>> sent;
    {
        std::lock_guard lock(timed->mutex);
        // Copied under the lock so that the checks below work on a fixed list while the recording
        // may still be sending.
        sent = timed->sent;
    }
    ASSERT_GE(sent.size(), 10u);
    // 20 * log10(0.5) is about -6.02. It goes through the project's own float formatting because
    // the messages are compared as text, where a different number of digits would fail.
    const std::string expected = "{\"dbfs\":" + voxlane_base::json::float_value(20.0f * std::log10(0.5f)).dump() + "}";
    // Times are read when the message arrives, up to one step after the
    // recording read them, so single gaps may be one step off.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const auto gap = sent[i].first - sent[i - 1].first;
        EXPECT_GE(gap, milliseconds(40));
        EXPECT_LE(gap, milliseconds(110));
        EXPECT_EQ(sent[i].second, expected);
    }
    // Divides by the number of gaps, one less than the messages: 1000 ms over 20 gaps gives 50 ms.
    // Errors of one step at either end are spread over the whole run, so these bounds can be
    // tighter than those for a single gap.
    const auto mean = (sent.back().first - sent.front().first) / static_cast<long>(sent.size() - 1);
    EXPECT_GE(mean, milliseconds(49));
    EXPECT_LE(mean, milliseconds(65));

    // A failed send ends the subscription: no later attempt.
    {
        std::lock_guard lock(timed->mutex);
        timed->failing = true;
    }
    // Twenty steps make 200 ms, several message intervals, so at least one send meets the failure.
    for (int i = 0; i < 20; ++i) {
        const auto before = input->script->drain_count();
        clock->advance(milliseconds(10));
        while (!input->script->wait_drains_above(before, milliseconds(100))) clock->advance(milliseconds(10));
    }
    EXPECT_FALSE(svc.app.state<status::StatusHub>()->level_subscribed());
}

TEST_F(ServicesRoad, TheSavedInputIsGoneSoTheDefaultRecordsWithANotice) {
    vt::LogCapture log{{"voxlane::runtime::glue"}};
    // The fake input reports that it fell back from the asked device. This is set before the
    // recording opens it.
    input->fell_back = true;
    auto config = svc.config();
    config.audio.input_device = "pulse:unplugged";
    // The device is saved through the normal settings path, since the notice and the log line must
    // name the saved value and not the default that records.
    ASSERT_TRUE(glue::put_settings(svc.app, config));
    ASSERT_TRUE(pump_until([&] {
        const auto states = svc.app.payloads("status-changed");
        return !states.empty() && json::parse(states.back())["checks"]["model"]["state"] == "ready";
    }));
    input->script->push(vt::quiet(200));
    tap();
    // The notice is awaited after the tap, because the fallback comes to light when the recording
    // starts.
    ASSERT_TRUE(pump_until([&] {
        const auto states = svc.app.payloads("status-changed");
        return !states.empty() && json::parse(states.back()).contains("inputFallback");
    }));
    EXPECT_EQ(json::parse(svc.app.payloads("status-changed").back())["inputFallback"], "pulse:unplugged");
    EXPECT_TRUE(log.wait_for("audio: the saved input pulse:unplugged is gone, the default records (D25)"));
}

}  // namespace
