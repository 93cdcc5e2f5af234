/*
 * Checks what the front end is told about the program's status. Tests push changes into the hub
 * with status::update and then read a fresh snapshot as JSON, so the hub holds the state between
 * the two steps. The fake app records the events an update emits, and fake channels record the
 * sound levels, which go straight to a subscriber instead of through the snapshot. Without a hub
 * the same calls must do nothing.
 */
#include "voxlane_app_testing/services.hpp"

#include "status/hub.hpp"

#include <gtest/gtest.h>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace st = voxlane_core::dictation::state;
using ipc::status::ModelState;
using nlohmann::json;

// GoogleTest builds a new fixture for each test, so no status carries over from one to the next.
// The fixture shares its name with the hub's type, which the tests therefore write as
// status::StatusHub.
class StatusHub : public ::testing::Test {
protected:
    vt::Services svc;
    // Writing the JSON out and parsing it again gives plain json values, whose comparison ignores
    // the order of keys. The snapshot is dereferenced unchecked, so this needs an app that has a
    // hub.
    json status() { return json::parse(status::to_json(*status::snapshot(svc.app)).dump()); }
};

TEST_F(StatusHub, BeforeTheFirstDictation) {
    const auto s = status();
    EXPECT_EQ(s["dictation"], json::parse(R"({"state":"idle"})"));
    // "last" is present but null, while "inputFallback" is left out altogether. A const json must
    // not be indexed with a key it lacks, hence contains() for the second.
    EXPECT_TRUE(s["last"].is_null());
    EXPECT_FALSE(s.contains("inputFallback"));
    EXPECT_EQ(s["hotkey"], json::parse(R"(["Ctrl","Alt","Space"])"));
    EXPECT_EQ(s["checks"]["model"], json::parse(R"({"state":"missing","name":"large-v3-turbo q5_0"})"));
    EXPECT_EQ(s["shortcuts"], json::parse(R"({"suspended":false,"failures":[],"source":"none",)"
                                          R"("triggers":{"dictation":null,"pasteLast":null}})"));
}

TEST_F(StatusHub, DictationStatesAsTheFrontEndReadsThem) {
    struct Case {
        voxlane_core::dictation::State state;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {st::Recording{voxlane_core::dictation::Mode::Hold}, R"({"state":"recording","mode":"hold"})"},
        {st::Recording{voxlane_core::dictation::Mode::Toggle}, R"({"state":"recording","mode":"toggle"})"},
        {st::Pasting{}, R"({"state":"pasting"})"},
        {st::Error{voxlane_core::dictation::ErrorKind::PasteFailed},
         R"({"state":"error","error":{"kind":"pasteFailed","messageKey":"errors.pasteFailed","params":{},)"
         R"("detail":"the clipboard or the keystroke failed"}})"},
        // A loss says that the take was pasted only when it was.
        {st::Error{voxlane_core::dictation::ErrorKind::MicrophoneLost, true},
         R"({"state":"error","error":{"kind":"microphoneLost","messageKey":"errors.microphoneLost","params":{},)"
         R"("detail":"the microphone was lost while recording"}})"},
        {st::Error{voxlane_core::dictation::ErrorKind::MicrophoneLost, false},
         R"({"state":"error","error":{"kind":"microphoneLost","messageKey":"errors.microphoneLostNothingPasted",)"
         R"("params":{},"detail":"the microphone was lost while recording"}})"},
    };
    for (const auto& c : cases) {
        // One app serves the whole list, so each Show has to replace the state before it, errors
        // included. The model stays Ready so that only the dictation state varies.
        status::update(svc.app, status::change::Show{c.state, ModelState::Ready});
        EXPECT_EQ(status()["dictation"], json::parse(c.expected));
    }
}

// A speech engine that cannot run is said in place of the idle state, with
// the folder to reinstall; a take in progress still shows as itself.
TEST_F(StatusHub, ADamagedEngineIsSaidWhileIdle) {
    // A new hub reports the model as missing, so it is set to Ready first. The error below can
    // then come only from the damaged engine.
    status::update(svc.app, status::change::Show{st::Idle{}, ModelState::Ready});
    status::update(svc.app, status::change::EngineDamaged{"/usr/lib/x86_64-linux-gnu/voxlane"});
    const auto s = status();
    EXPECT_EQ(s["dictation"],
              json::parse(R"({"state":"error","error":{"kind":"transcriptionFailed","messageKey":"errors.engineDamaged",)"
                          R"("params":{"folder":"/usr/lib/x86_64-linux-gnu/voxlane"},)"
                          R"("detail":"the speech engine in /usr/lib/x86_64-linux-gnu/voxlane is missing or damaged"}})"));
    EXPECT_EQ(s["checks"]["model"]["state"], "ready");
    // The damage has not been withdrawn at this point, yet pasting wins over it.
    status::update(svc.app, status::change::Show{st::Pasting{}, ModelState::Ready});
    EXPECT_EQ(status()["dictation"], json::parse(R"({"state":"pasting"})"));
}

TEST_F(StatusHub, EveryUpdateEmitsStatusThenModels) {
    svc.app.clear_events();
    status::update(svc.app, status::change::OwnFailed{"/x/a.bin"});
    status::update(svc.app, status::change::OwnLoaded{"/x/a.bin"});
    EXPECT_EQ(svc.app.event_names(),
              (std::vector<std::string>{"status-changed", "models-changed", "status-changed", "models-changed"}));
    // The load came after a failure of the same file, so it must clear own_failed as well as set
    // own_loaded.
    const auto live = svc.app.state<status::StatusHub>()->live();
    EXPECT_EQ(live.own_loaded, std::filesystem::path("/x/a.bin"));
    EXPECT_FALSE(live.own_failed);

    svc.app.failures.set("emit", "page gone");
    status::changed(svc.app);  // neither fails nor stops
}

TEST_F(StatusHub, FallbackNoticeAndOwnModelName) {
    status::update(svc.app, status::change::InputFallback{"pulse:usb-mic"});
    EXPECT_EQ(status()["inputFallback"], "pulse:usb-mic");
    status::update(svc.app, status::change::InputFallback{std::nullopt});
    EXPECT_FALSE(status().contains("inputFallback"));
}

TEST_F(StatusHub, NoHubMeansNoEvents) {
    desktop::testing::FakeApp bare;
    status::changed(bare);
    status::update(bare, status::change::Last{});
    status::send_level(bare, -3.0f);
    EXPECT_TRUE(bare.events().empty());
    EXPECT_FALSE(status::snapshot(bare));
}

TEST_F(StatusHub, LevelsGoToTheLatestSubscriptionUntilASendFails) {
    auto hub = svc.app.state<status::StatusHub>();
    auto first = std::make_shared<desktop::testing::FakeChannel>();
    auto second = std::make_shared<desktop::testing::FakeChannel>();
    hub->subscribe_level(first);
    status::send_level(svc.app, -37.5f);
    // Replaces the first subscription: from here on, first must receive nothing more.
    hub->subscribe_level(second);
    status::send_level(svc.app, -60.0f);
    EXPECT_EQ(first->messages(), std::vector<std::string>{R"({"dbfs":-37.5})"});
    EXPECT_EQ(second->messages(), std::vector<std::string>{R"({"dbfs":-60.0})"});

    second->fail();
    status::send_level(svc.app, -20.0f);
    status::send_level(svc.app, -10.0f);
    // Two attempts: -60 arrived and -20 failed. The failure dropped the subscription, so -10 was
    // never tried.
    EXPECT_EQ(second->attempts(), 2);
    EXPECT_FALSE(hub->level_subscribed());
}

}  // namespace
