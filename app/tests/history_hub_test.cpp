#include "voxlane_app_testing/history_services.hpp"

#include "glue/put_settings.hpp"
#include "glue/quit.hpp"
#include "history/hub.hpp"

#include <voxlane_history/testing/fakes.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace vh = voxlane_history;
using json = nlohmann::ordered_json;
using Outcome = vh::speech::Decoded::Outcome;
using vt::final_text;


class HistoryHub : public vt::HistoryServicesTest {
protected:
    HistoryHub() : HistoryServicesTest({"voxlane::history"}) {}

    // Succeeds once any event recorded so far carried this count, not just the latest, so further
    // events arriving in between do no harm.
    bool wait_count(std::uint64_t count) {
        return svc.app.wait_events([&](const auto& events) {
            for (const auto& e : events) {
                if (e.name == "history-changed" && json::parse(e.payload)["state"]["count"] == count) return true;
            }
            return false;
        });
    }
    void set_passphrase() {
        encrypt_cheaply();
        // A failed `ASSERT_TRUE` leaves this helper only; the test that called it goes on with its
        // next line.
        ASSERT_TRUE(hub().with([](vh::History& h) { return h.set_passphrase("correct horse"); }));
    }

    // A re-transcription with a model file of the user's own, in English.
    vh::retranscribe::RetranscribeRequest own_model_request() {
        const auto path = svc.models_dir().parent_path() / "own.bin";
        // The content is no real model. That is enough here because the fixture's engine plays
        // scripted events instead of loading the file.
        std::ofstream(path) << "model";
        return {path, "own.bin", std::nullopt, voxlane_core::config::Language::En};
    }

};

TEST_F(HistoryHub, FinalsAreStoredByTheWorkerAndAnnounced) {
    hub().store(final_text("first"));
    hub().store(final_text("second"));
    // `store` hands the text to the worker, so the state may be compared only after the event with
    // both items has been seen.
    ASSERT_TRUE(wait_count(2));
    EXPECT_TRUE(log.wait_for("history: stored item 2"));
    EXPECT_EQ(last_state(), json::parse(R"({"error":null,"encryption":"off","passphrase":false,"readOnly":false,)"
                                        R"("count":2,"held":0,"retranscribing":null})"));
    EXPECT_TRUE(std::filesystem::exists(svc.dir.path() / "history.sqlite"));
}

TEST_F(HistoryHub, AnIdleHistoryLocksAndHoldsFinalsUntilUnlocked) {
    set_passphrase();
    // Two clocks are involved: this one makes the history look idle for 16 minutes, and the
    // worker's clock then has to move before the worker wakes and notices.
    history_clock->advance(std::chrono::minutes(16));
    // The worker must already be sleeping on its clock, so that the 30 seconds added next end that
    // very wait.
    ASSERT_TRUE(worker_clock->wait_for_waiter());
    worker_clock->advance(std::chrono::seconds(30));
    ASSERT_TRUE(log.wait_for("history: locked after the idle time"));
    ASSERT_TRUE(svc.app.wait_events([](const auto& events) {
        return !events.empty() && events.back().name == "history-changed" &&
               json::parse(events.back().payload)["state"]["encryption"] == "locked";
    }));

    hub().store(final_text("while locked"));
    ASSERT_TRUE(log.wait_for("history: locked, the final waits in memory"));
    // The final is counted as held, apart from the stored items, because a locked history cannot
    // write it yet.
    EXPECT_EQ(hub().state().held, 1u);

    auto wrong = hub().with([](vh::History& h) { return h.unlock("wrong horse"); });
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, error::AppErrorKind::HistoryWrongPassphrase);
    auto unlocked = hub().with([](vh::History& h) { return h.unlock("correct horse"); });
    ASSERT_TRUE(unlocked);
    // `unlock` returns how many held finals it stored, here 1, which is also the whole count
    // afterwards.
    EXPECT_EQ(*unlocked, 1u);  // the held final is stored now
    EXPECT_EQ(hub().state().count, 1u);
    EXPECT_EQ(hub().state().encryption, vh::EncryptionState::On);
}

TEST_F(HistoryHub, EncryptionOfTheFileWinsOverTheSettings) {
    // This changes the history file alone; `follow_history_encryption` is the step that copies the
    // file's state into the settings.
    ASSERT_TRUE(hub().with([](vh::History& h) { return h.set_encryption(true); }));
    glue::follow_history_encryption(svc.app);
    EXPECT_TRUE(svc.config().history.encrypt);

    auto config = svc.config();
    config.history.encrypt = false;
    // Saving succeeds although it asks for no encryption, but the stored setting stays true
    // because the file is still encrypted.
    ASSERT_TRUE(glue::put_settings(svc.app, config));
    EXPECT_TRUE(svc.config().history.encrypt);

    // Turning encryption off has to begin at the file. Once the settings follow, the interface
    // hears of it through "settings-changed".
    ASSERT_TRUE(hub().with([](vh::History& h) { return h.set_encryption(false); }));
    glue::follow_history_encryption(svc.app);
    EXPECT_FALSE(svc.config().history.encrypt);
    EXPECT_EQ(json::parse(svc.app.payloads("settings-changed").back())["config"]["history"]["encrypt"], false);
}

TEST_F(HistoryHub, ARetranscriptionBecomesARevision) {
    // `store_now` is used here so that item 1 exists before the re-transcription asks for it, with
    // no event to wait for.
    hub().store_now(final_text("first take", true));
    const auto request = own_model_request();
    // The engine's script is set before the job begins: one progress event, then the decoded text
    // that should become the revision.
    engine->events = {vh::speech::Progress{}, vh::speech::Decoded{Outcome::Text, "second take", "en", 42}};
    svc.app.clear_events();
    ASSERT_TRUE(hub().begin_retranscribe_with({1}, request));
    // Other events (the status) may come in between; only the history's count.
    ASSERT_TRUE(svc.app.wait_events([](const auto& events) {
        for (const auto& e : events) {
            if (e.name == "history-changed" && !json::parse(e.payload)["retranscribe"].is_null()) return true;
        }
        return false;
    }));
    const auto payloads = svc.app.payloads("history-changed");
    // Searches from the newest payload backwards for one with an outcome. Dereferencing the result
    // is fine because the wait above has already seen such a payload.
    const auto outcome = json::parse(*std::find_if(payloads.rbegin(), payloads.rend(), [](const std::string& payload) {
        return !json::parse(payload)["retranscribe"].is_null();
    }));
    EXPECT_EQ(outcome["retranscribe"]["item"], 1);
    EXPECT_EQ(outcome["retranscribe"]["revision"], 1);
    EXPECT_TRUE(outcome["retranscribe"]["error"].is_null());
    // The same payload that brings the outcome must already show no running job, or a view would
    // keep displaying it as busy.
    EXPECT_TRUE(outcome["state"]["retranscribing"].is_null());
    auto revisions = hub().with([](vh::History& h) { return h.revisions({1}); });
    ASSERT_TRUE(revisions);
    ASSERT_EQ(revisions->size(), 1u);
    EXPECT_EQ((*revisions)[0].text, "second take");
}

TEST_F(HistoryHub, ADictationCancelsARetranscriptionAndOnlyOneRunsAtATime) {
    hub().store_now(final_text("first take", true));
    const auto request = own_model_request();
    // An engine that stays open keeps the first job running, so the second request is certain to
    // meet it.
    engine->stay_open = true;
    ASSERT_TRUE(hub().begin_retranscribe_with({1}, request));
    auto second = hub().begin_retranscribe_with({1}, request);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, error::AppErrorKind::HistoryBusy);

    hub().dictation(true);
    EXPECT_TRUE(log.wait_for("history: a dictation started, the re-transcribe is cancelled (D4)"));
    // The cancelled job ends on its own time, so the outcome has to be awaited. It carries an
    // error and a null revision, since nothing was decoded.
    ASSERT_TRUE(svc.app.wait_events([](const auto& events) {
        return !events.empty() && !json::parse(events.back().payload)["retranscribe"].is_null();
    }));
    const auto outcome = json::parse(svc.app.payloads("history-changed").back())["retranscribe"];
    EXPECT_EQ(outcome["error"]["kind"], "historyCancelled");
    EXPECT_TRUE(outcome["revision"].is_null());

    // As long as the dictation lasts, even reading a text for pasting is refused as busy; after
    // `dictation(false)` the same call returns it.
    auto busy = hub().paste_text({1});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, error::AppErrorKind::HistoryBusy);
    hub().dictation(false);
    EXPECT_EQ(hub().paste_text({1}), std::string("first take"));
}

TEST_F(HistoryHub, QuittingDuringARetranscriptionEndsQuicklyAndLosesNoFinal) {
    hub().store_now(final_text("first take", true));
    const auto request = own_model_request();
    engine->stay_open = true;
    ASSERT_TRUE(hub().begin_retranscribe_with({1}, request));
    // These finals go through the worker's queue while the job is still open, so some may be
    // unwritten when quitting begins.
    for (int i = 0; i < 20; ++i) hub().store(final_text("final " + std::to_string(i)));

    const auto start = std::chrono::steady_clock::now();
    glue::stop_services(svc.app);
    // The engine would not end the job by itself, so a stop that waited for it without cancelling
    // would go past this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // One item from `store_now` and 20 queued finals make 21, so the queue must have been emptied
    // before the worker ended.
    EXPECT_EQ(hub().state().count, 21u);
    EXPECT_FALSE(hub().state().retranscribing);
}

TEST(NoHistory, EveryOperationGivesTheOpeningError) {
    vt::TempDir dir;
    std::filesystem::create_directory(dir.path() / "history.sqlite");  // a folder cannot be opened as the file
    vt::Services::Options o;
    o.history = history::OpenParts{std::make_shared<vh::testing::FakeClock>(),
                                   std::make_shared<vh::testing::FakeKeyStore>(), nullptr};
    vt::Services svc(o);
    // Services opened its own folder; open again where the file cannot be.
    auto settings = settings::Settings::open(dir.path() / "settings.json", std::nullopt, std::chrono::system_clock::now());
    // This second hub is separate from the one inside `svc`; it meets the folder named
    // "history.sqlite" and keeps the error from the failed opening.
    auto hub = history::open_history(svc.app, dir.path(), settings, *o.history);
    const auto state = hub->state();
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->kind, error::AppErrorKind::HistoryUnavailable);
    EXPECT_EQ(state.count, 0u);
    EXPECT_FALSE(hub->encrypted());
    auto reset = hub->reset();
    ASSERT_FALSE(reset);
    // `reset` cannot get round a failed opening: it returns the very error that `state` reports.
    EXPECT_EQ(reset.error(), *state.error);
    hub->store(final_text("lost?"));  // logged, nothing else
    hub->shutdown();
}

// A history that could not open on a full disk says so, and opens by itself
// once there is room: at the next store, or when the view asks.
TEST(NoHistory, AFullDiskIsNamedAndTheHistoryOpensOnceThereIsRoom) {
    using vh::error::HistoryError;
    struct Case {
        std::string name;
        std::function<void(history::HistoryHub&)> next;
        // The store leads to 1, because its own text is written right after the opening. Asking
        // for the state opens the history but adds nothing, hence 0.
        std::uint64_t count;  // items afterwards
    };
    const std::vector<Case> cases = {
        {"the next store", [](history::HistoryHub& hub) { hub.store(final_text("after space was freed")); }, 1},
        {"the view asking", [](history::HistoryHub& hub) { (void)hub.state(); }, 0},
    };
    for (const auto& c : cases) {
        vt::TempDir dir;
        bool full = true;
        int opens = 0;
        // The opener refers to `full`, `opens` and `dir` in this scope. They are declared before
        // the hub, so they are still there whenever the hub calls it.
        history::Opener open = [&]() -> vh::Result<vh::History> {
            ++opens;
            if (full) return tl::unexpected(HistoryError::full_disk());
            return vh::History::open(dir.path() / "history.sqlite", std::make_shared<vh::testing::FakeClock>(),
                                     std::make_shared<vh::testing::FakeKeyStore>());
        };
        std::vector<ipc::history::HistoryChanged> changes;
        auto hub = std::make_shared<history::HistoryHub>(
            history::not_open(HistoryError::full_disk()), std::nullopt,
            [&](const ipc::history::HistoryChanged& changed) { changes.push_back(changed); }, nullptr, open);

        const auto refused = hub->state();
        ASSERT_TRUE(refused.error) << c.name;
        EXPECT_EQ(refused.error->kind, error::AppErrorKind::HistoryUnavailable) << c.name;
        EXPECT_EQ(refused.error->message_key, "errors.historyDiskFull") << c.name;
        // This text is given up, not held for later: after the opening the counts are 1 and 0,
        // where keeping it would give 2 and 1.
        hub->store(final_text("while the disk is full"));  // not stored; the paste went out anyway
        EXPECT_TRUE(hub->state().error) << c.name;

        full = false;
        c.next(*hub);
        const auto opened = hub->state();
        EXPECT_FALSE(opened.error) << c.name;
        EXPECT_EQ(opened.count, c.count) << c.name;
        // The number of attempts so far does not matter; what counts is that another `state` call
        // on an open history adds none.
        const int opens_when_open = opens;
        (void)hub->state();
        EXPECT_EQ(opens, opens_when_open) << c.name << ": an open history is not opened again";
        if (c.count > 0) {
            ASSERT_FALSE(changes.empty()) << c.name;
            EXPECT_FALSE(changes.back().state.error) << c.name;
        }
        hub->shutdown();
    }
    // Other failures keep the plain text, and are not tried again and again.
    int tries = 0;
    // It starts with the full-disk error, which permits another attempt. That attempt fails with a
    // database error, which takes its place and ends the retries.
    auto failing = std::make_shared<history::HistoryHub>(
        history::not_open(HistoryError::full_disk()), std::nullopt, nullptr, nullptr,
        [&]() -> vh::Result<vh::History> {
            ++tries;
            return tl::unexpected(HistoryError::database("disk I/O error"));
        });
    const auto state = failing->state();
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->message_key, "errors.historyUnavailable");
    (void)failing->state();
    // Two `state` calls lead to one attempt: the first meets the full-disk error and tries, the
    // second finds the database error and does not.
    EXPECT_EQ(tries, 1);
}

// Quitting while the history is still being opened: the key store's wait is
// stopped (an unlock prompt dismissed), and an opening that does not heed it
// is left behind after a short wait; either way nothing waits for it after.
TEST(OpeningHistory, QuittingDoesNotWaitForTheKeyStore) {
    struct Case {
        std::string name;
        bool heeds_stop;
    };
    for (const auto& c : std::vector<Case>{{"a key store that stops", true}, {"one that never answers", false}}) {
        SCOPED_TRACE(c.name);
        vt::TempDir dir;
        // With neither a history nor an error given, the hub starts out undecided, and
        // `open_later` supplies the result from another thread.
        auto hub = std::make_shared<history::HistoryHub>(std::nullopt, std::nullopt, nullptr, nullptr);
        ASSERT_TRUE(hub->start_worker());
        // Kept by the opening thread, which the second case leaves running.
        struct Gate {
            std::mutex mutex;
            std::condition_variable changed;
            // Set by the stop callback during shutdown. Both flags are read and written under
            // `mutex`.
            bool stopped = false;
            // Set by the test at its end, which lets an opening go that took no notice of
            // `stopped`.
            bool released = false;
        };
        auto gate = std::make_shared<Gate>();
        // A copy for the lambda, which may still be running when the loop has moved on from this
        // case.
        const bool heeds = c.heeds_stop;
        hub->open_later(
            [gate, heeds, path = dir.path() / "history.sqlite"] {
                std::unique_lock lock(gate->mutex);
                // The first case wakes on either flag. The second ignores `stopped` and sleeps on
                // until the test releases it.
                gate->changed.wait(lock, [&] { return gate->released || (heeds && gate->stopped); });
                history::Opened opened;
                // Waking without a release means the stop was heeded, so an error is returned and
                // the database file is not touched.
                if (!gate->released) {
                    opened.error = error::AppError::make(error::AppErrorKind::HistoryUnavailable, "the key store stopped");
                    return opened;
                }
                auto history = vh::History::open(path, std::make_shared<vh::testing::FakeClock>(),
                                                 std::make_shared<vh::testing::FakeKeyStore>());
                if (history) opened.history.emplace(std::move(*history));
                return opened;
            },
            nullptr,
            [gate] {
                std::lock_guard lock(gate->mutex);
                gate->stopped = true;
                gate->changed.notify_all();
            });
        // A final waits for the opening on the worker.
        hub->store(final_text("while the key ring asks"));

        const auto start = std::chrono::steady_clock::now();
        // The result tells whether the opening ended in time: true where the stop is heeded, false
        // where it is left behind after 300 ms.
        EXPECT_EQ(hub->shutdown(std::chrono::milliseconds(300)), heeds);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Nothing waits for the opening any more.
        EXPECT_FALSE(hub->with([](vh::History& h) { return h.count(); }));
        {
            std::lock_guard lock(gate->mutex);
            gate->released = true;
        }
        gate->changed.notify_all();
        // The opening left behind ends before its folder goes.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The `opening()` error stands for an opening still under way. In the first case it is
        // already over; in the second it ends soon after the release, with 30 seconds as the
        // limit.
        while (hub->state().error == history::opening() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

TEST(NoKeyStore, EveryCallFailsWithTheReason) {
    history::NoKeyStore keys("no secret service");
    EXPECT_EQ(keys.get("k").error(), vh::key::KeyStoreError::other("no secret service"));
    EXPECT_EQ(keys.remove("k").error(), vh::key::KeyStoreError::other("no secret service"));
}

}  // namespace

#include "history/speech_engine.hpp"

namespace {

TEST(SttSpeechEngine, AModelThatCannotLoadEndsTheJobWithAFailure) {
    voxlane::history::SttSpeechEngine engine;
    auto job = engine.start("/nonexistent/ggml-none.bin", std::nullopt, vh::retranscribe::options_for({}),
                            std::vector<float>(1600, 0.0f));
    // A missing model does not make `start` fail; the failure arrives later as an event of the
    // job.
    ASSERT_TRUE(job);
    vh::speech::Event event;
    auto wait = vh::speech::SpeechJob::Wait::Timeout;
    // At most 100 waits of 100 ms, about ten seconds. A progress event is turned back into a
    // timeout so that the loop goes on to the first event of another kind.
    for (int i = 0; i < 100 && wait != vh::speech::SpeechJob::Wait::Event; ++i) {
        wait = (*job)->next(std::chrono::milliseconds(100), event);
        if (wait == vh::speech::SpeechJob::Wait::Event && std::holds_alternative<vh::speech::Progress>(event)) {
            wait = vh::speech::SpeechJob::Wait::Timeout;
        }
    }
    ASSERT_EQ(wait, vh::speech::SpeechJob::Wait::Event);
    const auto* failed = std::get_if<vh::speech::Failed>(&event);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->error.text.empty());
}

}  // namespace
