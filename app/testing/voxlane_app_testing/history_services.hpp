#pragma once

// A test fixture: the application services with a real history over fake
// clocks, a fake key store and a scripted speech engine, keeping audio.

#include "voxlane_app_testing/services.hpp"
#include "voxlane_history/testing/kdf.hpp"

#include "history/hub.hpp"

#include <voxlane_history/testing/fakes.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlane::testing {

// A final dictation as the runtime hands it to the history.
inline voxlane_history::item::NewItem final_text(std::string text, bool audio = false,
                                                 std::optional<std::string> target = {}) {
    voxlane_history::item::NewItem item;
    item.text = std::move(text);
    item.language = "en";
    item.model = "tiny";
    item.target_app = std::move(target);
    if (audio) item.audio = std::vector<float>(1600, 0.25f);
    item.audio_ms = 100;
    return item;
}

class HistoryServicesTest : public ::testing::Test {
protected:
    // The loggers whose lines the test reads.
    explicit HistoryServicesTest(std::vector<std::string> loggers) : log(std::move(loggers)), svc(options()) {}

    history::HistoryHub& hub() { return *svc.history; }
    // The "state" of the last "history-changed" event.
    nlohmann::ordered_json last_state() {
        return nlohmann::ordered_json::parse(svc.app.payloads("history-changed").back())["state"];
    }
    // Turns encryption on with a cheap key derivation, so that tests stay fast.
    void encrypt_cheaply() {
        ASSERT_TRUE(hub().with([](voxlane_history::History& h) {
            voxlane_history::testing::set_kdf_params(h, {8, 1, 1});
            return h.set_encryption(true);
        }));
    }

    std::shared_ptr<voxlane_history::testing::FakeClock> history_clock =
        std::make_shared<voxlane_history::testing::FakeClock>();
    std::shared_ptr<voxlane_history::testing::FakeKeyStore> keys =
        std::make_shared<voxlane_history::testing::FakeKeyStore>();
    std::shared_ptr<voxlane_history::testing::FakeSpeechEngine> engine =
        std::make_shared<voxlane_history::testing::FakeSpeechEngine>();
    std::shared_ptr<FakeClock> worker_clock = std::make_shared<FakeClock>();
    LogCapture log;
    Services svc;

private:
    Services::Options options() {
        Services::Options o;
        o.config.history.keep_audio = true;
        o.history = history::OpenParts{history_clock, keys, engine, worker_clock};
        return o;
    }
};

}  // namespace voxlane::testing
