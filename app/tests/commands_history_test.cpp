/*
 * Sends the history commands through the dispatcher to a real history hub that runs on a
 * controllable clock and a scripted speech engine. Most tests put dictations straight into the
 * hub, send a command by name with JSON arguments, and then look at the answer, the latest
 * announced state, the settings or the log. The recorder notes how many "history-changed" events
 * had gone out when the answer came, which is how the tests prove that the page hears of a change
 * before its command returns. Those counts run from the last time the events were cleared, so the
 * order of storing, clearing and calling matters.
 */
#include "voxlane_app_testing/history_services.hpp"

#include "commands/groups.hpp"
#include "history/hub.hpp"

#include <voxlane_history/testing/fakes.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <variant>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace vh = voxlane_history;
using json = nlohmann::ordered_json;
using Outcome = vh::speech::Decoded::Outcome;
using vt::final_text;

// Records the answer and how many "history-changed" events had gone out by then.
class Recorder final : public desktop::InvocationResponder {
public:
    // Only a reference to the app is kept, so the app must outlive the recorder.
    explicit Recorder(const desktop::testing::FakeApp& app) : app_(app) {}
    void answer(bool ok_, std::string text) override {
        ok = ok_;
        value = json::parse(text);
        // Counted at the moment of answering. An event sent later is missing here, and a
        // comparison with the final count exposes the wrong order.
        events_before = app_.payloads("history-changed").size();
        answered = true;
    }
    tl::expected<std::shared_ptr<desktop::Channel>, desktop::Error> channel(const nlohmann::ordered_json&) override {
        return tl::make_unexpected(desktop::Error{"no channels here"});
    }
    bool answered = false;
    bool ok = false;
    json value;
    std::size_t events_before = 0;

private:
    const desktop::testing::FakeApp& app_;
};

// A copy of what the recorder saw. The count is a running total since the events were last
// cleared, not the number caused by this one command.
struct Reply {
    bool ok = false;
    json value;
    std::size_t events_before = 0;  // "history-changed" events sent before the answer
};


class HistoryCommands : public vt::HistoryServicesTest {
protected:
    HistoryCommands() : HistoryServicesTest({"voxlane::history", "voxlane::history::commands"}) {}


    // Only the table of history commands is searched, so a name from another group fails the first
    // expectation. The tasks must run before the recorder is read, because commands may answer
    // from there. Without an answer the reply stays not ok, with a null value.
    Reply call(const std::string& name, const json& args = json::object()) {
        auto recorder = std::make_shared<Recorder>(svc.app);
        desktop::Invocation invocation(name, args.dump(), "main", "voxlane://localhost", recorder);
        EXPECT_TRUE(commands::dispatch(svc.app, commands::history_commands(), invocation)) << name;
        svc.app.run_tasks();
        EXPECT_TRUE(recorder->answered) << name;
        return {recorder->ok, recorder->value, recorder->events_before};
    }
    std::size_t changes() { return svc.app.payloads("history-changed").size(); }

    // The texts count from 1, and in an empty history they match the ids: "item 3" has id 3. The
    // clock moves a millisecond after each, giving every item its own time, and the events are
    // cleared so that later counts start at zero.
    void store(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            hub().store_now(final_text("item " + std::to_string(i + 1)));
            history_clock->advance(std::chrono::milliseconds(1));
        }
        svc.app.clear_events();
    }
    // Setting a passphrase also leaves the history encrypted, which the lock tests rely on. The
    // assertion ends only this helper, not the test that calls it.
    void protect() {
        encrypt_cheaply();
        ASSERT_TRUE(call("set_history_passphrase", {{"passphrase", "correct horse"}}).ok);
    }

};

TEST_F(HistoryCommands, PagesOfFiftyWithACursorThenTheRest) {
    // One item more than a page holds, the smallest number that needs a second page.
    store(51);
    const Reply first = call("history_list", {{"query", nullptr}, {"cursor", nullptr}});
    ASSERT_TRUE(first.ok) << first.value;
    ASSERT_EQ(first.value["entries"].size(), 50u);
    EXPECT_EQ(first.value["entries"][0]["item"]["text"], "item 51");
    const json next = first.value["next"];
    // Pages run from newest to oldest, so the first holds items 51 down to 2. The cursor names the
    // last entry shown, and the next page starts after it with item 1.
    EXPECT_EQ(next["id"], 2);
    EXPECT_EQ(next, (json{{"atMs", first.value["entries"][49]["item"]["atMs"]}, {"id", 2}}));

    const Reply second = call("history_list", {{"query", nullptr}, {"cursor", next}});
    ASSERT_TRUE(second.ok) << second.value;
    ASSERT_EQ(second.value["entries"].size(), 1u);
    EXPECT_EQ(second.value["entries"][0]["item"]["text"], "item 1");
    // A null cursor is the sign that nothing follows; the page must not ask again.
    EXPECT_TRUE(second.value["next"].is_null());
    EXPECT_EQ(changes(), 0u) << "listing announces nothing";

    // Half a cursor is refused as a malformed argument, in plain text that names the argument and
    // the missing field.
    const Reply bad = call("history_list", {{"query", nullptr}, {"cursor", {{"atMs", 1}}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "invalid args `cursor` for command `history_list`: missing field `id`");
}

TEST_F(HistoryCommands, SearchTrimsAndIgnoresCase) {
    hub().store_now(final_text("Meeting notes about the budget"));
    hub().store_now(final_text("call mom", false, std::string("Firefox Browser")));
    hub().store_now(final_text("something else"));
    svc.app.clear_events();

    // No query, an empty one and one of blanks only must all mean "everything", since the query is
    // trimmed before it is looked at.
    for (const json& query : {json(nullptr), json(""), json("   ")}) {
        EXPECT_EQ(call("history_list", {{"query", query}, {"cursor", nullptr}}).value["entries"].size(), 3u) << query;
    }
    const auto texts = [&](const std::string& query) {
        std::vector<std::string> out;
        const Reply reply = call("history_list", {{"query", query}, {"cursor", nullptr}});
        for (const auto& entry : reply.value["entries"]) {
            out.push_back(entry["item"]["text"]);
        }
        return out;
    };
    EXPECT_EQ(texts("  BUDGET "), std::vector<std::string>{"Meeting notes about the budget"});
    // The word occurs only in the name of the target application, so the search has to cover that
    // field as well as the text.
    EXPECT_EQ(texts("firefox"), std::vector<std::string>{"call mom"});
    EXPECT_TRUE(texts("nowhere").empty());
}

TEST_F(HistoryCommands, ItemPayloadKeysInOrder) {
    hub().store_now(final_text("hello", true, std::string("Editor")));
    const Reply page = call("history_list", {{"query", nullptr}, {"cursor", nullptr}});
    ASSERT_TRUE(page.ok);
    std::vector<std::string> keys;
    // Collected in the order sent, because the order of the keys is part of what the page's
    // fixtures fix.
    for (const auto& [key, value] : page.value["entries"][0]["item"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "atMs", "text", "targetApp", "language", "model", "audioMs",
                                              "speechMs", "decodeMs", "pasteMs", "rtf", "hasAudio", "shownRevision",
                                              "shownText"}));
    EXPECT_EQ(page.value["entries"][0]["kind"], "item");
    EXPECT_EQ(page.value["entries"][0]["item"]["hasAudio"], true);
}

TEST_F(HistoryCommands, DeletingAnnouncesBeforeAnswering) {
    store(3);
    const Reply gone = call("history_delete", {{"id", 2}});
    ASSERT_TRUE(gone.ok);
    EXPECT_EQ(gone.value, true);
    // The event count is already 1 when the answer arrives, so a page that reloads on the event is
    // up to date by the time the command returns.
    EXPECT_EQ(gone.events_before, 1u);
    EXPECT_EQ(last_state()["count"], 2);

    const Reply none = call("history_delete", {{"id", 99}});
    EXPECT_EQ(none.value, false);
    EXPECT_EQ(none.events_before, 2u) << "announced also when nothing was deleted";

    const Reply all = call("history_delete_all");
    // The answer is the number of items removed: three were stored and one is gone already, so
    // two.
    EXPECT_EQ(all.value, 2);
    EXPECT_EQ(all.events_before, 3u);
    const Reply empty = call("history_delete_all");
    EXPECT_EQ(empty.value, 0);
    EXPECT_TRUE(log.wait_for("history: deleted all (0 items)"));

    // A missing id is a malformed call and gives plain text, whereas an id that doesn't exist
    // gives false.
    const Reply missing = call("history_delete", json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.value.is_string());
}

TEST_F(HistoryCommands, EncryptionOnAndOffCountsAndSettingsFollow) {
    store(3);
    const Reply on = call("set_history_encryption", {{"on", true}});
    ASSERT_TRUE(on.ok) << on.value;
    // The answer counts the items rewritten, here all three. Asking for the state that already
    // holds rewrites none and succeeds with 0.
    EXPECT_EQ(on.value, 3);
    EXPECT_TRUE(svc.config().history.encrypt);
    EXPECT_EQ(last_state()["encryption"], "on");
    EXPECT_EQ(call("set_history_encryption", {{"on", true}}).value, 0);
    EXPECT_TRUE(log.wait_for("history: encryption on (0 items rewritten)"));

    const Reply off = call("set_history_encryption", {{"on", false}});
    EXPECT_EQ(off.value, 3);
    // The setting must follow the stored data in both directions, or the next start would work
    // from the wrong assumption.
    EXPECT_FALSE(svc.config().history.encrypt);
    EXPECT_EQ(call("set_history_encryption", {{"on", false}}).value, 0);
    EXPECT_TRUE(log.wait_for("history: encryption off (0 items rewritten)"));
}

TEST_F(HistoryCommands, WrongPassphrasesEndInAWait) {
    protect();
    ASSERT_TRUE(call("lock_history").ok);
    EXPECT_EQ(last_state()["encryption"], "locked");
    const Reply locked = call("history_list", {{"query", nullptr}, {"cursor", nullptr}});
    // Locked is an error of its own, so the page can tell it from an empty history.
    EXPECT_EQ(locked.value["kind"], "historyLocked");

    // Five failures are all answered as wrong passphrases; the wait begins with the attempt after
    // them.
    for (int i = 0; i < 5; ++i) {
        const Reply wrong = call("unlock_history", {{"passphrase", "wrong one"}});
        EXPECT_EQ(wrong.value["kind"], "historyWrongPassphrase") << i;
        EXPECT_EQ(wrong.events_before, changes()) << "announced also after a failure";
    }
    EXPECT_TRUE(log.wait_for("history: not unlocked: historyWrongPassphrase"));
    // Even the correct passphrase is refused now, so the wait is checked before the passphrase is.
    // The seconds are sent as text.
    const Reply blocked = call("unlock_history", {{"passphrase", "correct horse"}});
    EXPECT_EQ(blocked.value["kind"], "historyTooManyAttempts");
    EXPECT_EQ(blocked.value["params"]["seconds"], "30");

    // One second more than the announced wait of 30. The fake clock makes this immediate.
    history_clock->advance(std::chrono::seconds(31));
    const Reply open = call("unlock_history", {{"passphrase", "correct horse"}});
    ASSERT_TRUE(open.ok) << open.value;
    EXPECT_EQ(open.value, 0);
    EXPECT_EQ(last_state()["encryption"], "on");
}

TEST_F(HistoryCommands, PassphraseLifecycle) {
    protect();
    EXPECT_EQ(call("set_history_passphrase", {{"passphrase", "another one"}}).value["kind"], "historyPassphraseSet");
    // Both arguments are bad: the old passphrase is wrong and the new one has 7 characters where 8
    // are needed. The answer shows that the length is checked first.
    const Reply short_new = call("change_history_passphrase", {{"old", "nope"}, {"new", "seven77"}});
    EXPECT_EQ(short_new.value["kind"], "historyPassphraseTooShort");
    EXPECT_EQ(short_new.value["params"]["min"], "8");
    ASSERT_TRUE(call("change_history_passphrase", {{"old", "correct horse"}, {"new", "battery staple"}}).ok);
    // After the change the former passphrase must stop working, and the refused attempt must leave
    // the new one in place for the next call.
    EXPECT_EQ(call("remove_history_passphrase", {{"passphrase", "correct horse"}}).value["kind"],
              "historyWrongPassphrase");
    ASSERT_TRUE(call("remove_history_passphrase", {{"passphrase", "battery staple"}}).ok);
    EXPECT_EQ(last_state()["passphrase"], false);
    EXPECT_EQ(call("unlock_history", {{"passphrase", "battery staple"}}).value["kind"], "historyNoPassphrase");
}

TEST_F(HistoryCommands, ResetEmptiesALockedHistoryWithoutPassphrase) {
    store(2);
    protect();
    ASSERT_TRUE(call("lock_history").ok);
    // Resetting is the way out for someone who has lost the passphrase, so it takes none. It
    // deletes the items, and everything else returns to plain and unlocked.
    const Reply reset = call("history_reset");
    ASSERT_TRUE(reset.ok) << reset.value;
    EXPECT_EQ(reset.value, 2);
    EXPECT_EQ(reset.events_before, changes());
    EXPECT_EQ(last_state()["encryption"], "off");
    EXPECT_EQ(last_state()["passphrase"], false);
    EXPECT_EQ(last_state()["count"], 0);
    EXPECT_FALSE(svc.config().history.encrypt);
    EXPECT_TRUE(log.wait_for("history: reset, 2 items deleted, plain and unlocked"));
    // A state that is asked for and a state that is announced must be the same record, so the page
    // can use either.
    EXPECT_EQ(call("history_state").value, last_state());
}

TEST_F(HistoryCommands, RevisionsAndChoosingOne) {
    // The second argument keeps the recording with the item; without it there would be nothing to
    // transcribe again.
    hub().store_now(final_text("first take", true));
    hub().store_now(final_text("other", true));
    std::filesystem::create_directories(svc.models_dir());
    // A file under the expected name is enough for the model to count as ready here, since the
    // engine is a fake and doesn't read it.
    std::ofstream(svc.models_dir() / "ggml-tiny.bin") << "model";
    // The result is scripted before the command that needs it, because the engine may run as soon
    // as the work has begun.
    engine->events = {vh::speech::Decoded{Outcome::Text, "second take", "en", 42}};
    const Reply begun = call("begin_retranscribe", {{"id", 1}, {"model", "tiny"}, {"language", "en"}});
    ASSERT_TRUE(begun.ok) << begun.value;
    // The command's answer says only that the work has begun. The end is announced by an event
    // whose "retranscribe" is not null, and the revision can be read only after that.
    ASSERT_TRUE(svc.app.wait_events([](const auto& events) {
        for (const auto& e : events) {
            if (e.name == "history-changed" && !json::parse(e.payload)["retranscribe"].is_null()) return true;
        }
        return false;
    }));

    const Reply revisions = call("history_revisions", {{"id", 1}});
    ASSERT_TRUE(revisions.ok) << revisions.value;
    ASSERT_EQ(revisions.value.size(), 1u);
    // The time isn't known in advance, so it is taken from the answer itself and only the
    // remaining fields are really compared.
    EXPECT_EQ(revisions.value[0], json::parse(R"({"id":1,"item":1,"atMs":)" +
                                              revisions.value[0]["atMs"].dump() +
                                              R"(,"text":"second take","model":"tiny","language":"en","decodeMs":42})"));

    const Reply shown = call("use_revision", {{"id", 1}, {"revision", 1}});
    ASSERT_TRUE(shown.ok) << shown.value;
    EXPECT_EQ(shown.value["shownText"], "second take");
    EXPECT_EQ(shown.events_before, changes());
    // The item's own text is "first take", so this match proves that the search follows the text
    // being shown.
    EXPECT_EQ(call("history_list", {{"query", "SECOND"}, {"cursor", nullptr}}).value["entries"].size(), 1u);

    // Revision 1 exists but belongs to item 1. Asking for it through item 2 must fail and not show
    // a foreign text.
    EXPECT_EQ(call("use_revision", {{"id", 2}, {"revision", 1}}).value["kind"], "historyNotFound");
    // A null revision and an absent one both mean going back to the original text.
    for (const json& args : {json{{"id", 1}, {"revision", nullptr}}, json{{"id", 1}}}) {
        const Reply plain = call("use_revision", args);
        ASSERT_TRUE(plain.ok) << plain.value;
        EXPECT_TRUE(plain.value["shownRevision"].is_null());
        EXPECT_TRUE(plain.value["shownText"].is_null());
        // Selects the revision again, so that the second round also starts from a shown revision
        // and has something to undo.
        ASSERT_TRUE(call("use_revision", {{"id", 1}, {"revision", 1}}).ok);
    }
}

TEST_F(HistoryCommands, RetranscribeRefusalsAndCancel) {
    hub().store_now(final_text("kept", true));
    hub().store_now(final_text("not kept", false));
    const Reply unknown = call("begin_retranscribe", {{"id", 1}, {"model", "huge"}, {"language", "en"}});
    EXPECT_EQ(unknown.value["kind"], "modelUnknown");
    EXPECT_EQ(unknown.value["params"]["model"], "huge");
    EXPECT_EQ(call("begin_retranscribe", {{"id", 1}, {"model", "tiny"}, {"language", "en"}}).value["kind"],
              "modelNotReady");
    // The model still isn't ready at this point, yet the answer is plain text about the arguments:
    // the language is checked while they are read, before the model is looked at.
    EXPECT_TRUE(call("begin_retranscribe", {{"id", 1}, {"model", "tiny"}, {"language", "fr"}}).value.is_string());

    std::filesystem::create_directories(svc.models_dir());
    // With the model in place the check before it passes, and the missing recording of item 2
    // becomes the reason for the refusal.
    std::ofstream(svc.models_dir() / "ggml-tiny.bin") << "model";
    EXPECT_EQ(call("begin_retranscribe", {{"id", 2}, {"model", "tiny"}, {"language", "en"}}).value["kind"],
              "historyNoAudio");
    EXPECT_EQ(call("cancel_retranscribe").value, false);

    // Keeps the engine from finishing, so that the work is certain to be still running while the
    // busy state, the second request and the cancellation are tested.
    engine->stay_open = true;
    ASSERT_TRUE(call("begin_retranscribe", {{"id", 1}, {"model", "tiny"}, {"language", "auto"}}).ok);
    EXPECT_EQ(last_state()["retranscribing"], 1);
    EXPECT_EQ(call("begin_retranscribe", {{"id", 1}, {"model", "tiny"}, {"language", "en"}}).value["kind"],
              "historyBusy");
    EXPECT_EQ(call("cancel_retranscribe").value, true);
    // Cancelling answers at once, but the work ends later. Earlier events carry a null
    // "retranscribe", so the wait is for the last one to carry an outcome.
    ASSERT_TRUE(svc.app.wait_events([](const auto& events) {
        return !events.empty() && !json::parse(events.back().payload)["retranscribe"].is_null();
    }));
    const auto outcome = json::parse(svc.app.payloads("history-changed").back())["retranscribe"];
    EXPECT_EQ(outcome["error"]["kind"], "historyCancelled");
    EXPECT_TRUE(outcome["revision"].is_null());
}

TEST_F(HistoryCommands, PasteAgainIsRefusedDuringADictation) {
    hub().store_now(final_text("again"));
    // The hub is told of a dictation directly. The item exists, so only the running dictation can
    // be the reason for the refusal, and ending it makes the same request succeed.
    hub().dictation(true);
    EXPECT_EQ(call("history_paste", {{"id", 1}}).value["kind"], "historyBusy");
    hub().dictation(false);
    EXPECT_EQ(call("history_paste", {{"id", 7}}).value["kind"], "historyNotFound");
    const Reply pasted = call("history_paste", {{"id", 1}});
    EXPECT_TRUE(pasted.ok) << pasted.value;
    EXPECT_TRUE(log.wait_for("history: pasting item 1 again"));
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

// Parsing throws if the file is missing or malformed, which fails the test at once.
nlohmann::ordered_json fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(VOXLANE_SOURCE_DIR) / "ui" / "fixtures" / name);
    return nlohmann::ordered_json::parse(in);
}

// The page's fixtures and what we send: the same keys in the same order.
TEST(HistoryPayloads, MatchTheFrontEndFixtures) {
    namespace ih = voxlane::ipc::history;
    // These records are built by hand with every optional field filled, so no key depends on what
    // a stored item happens to contain.
    vh::item::Item item{{42}, 1765962000000, "text", std::string("App"), "en", "base", 1, 2, 3, 4, 0.5f, true,
                        vh::revision::RevisionId{3}, std::string("shown")};
    vh::item::Unreadable row{{41}, 1765961000000, false, false};
    vh::item::Page page{{item, row}, vh::item::Cursor{1765961000000, {41}}};
    const auto ours = ih::to_json(page);
    const auto theirs = fixture("history-page.json");
    EXPECT_EQ(keys_of(ours), keys_of(theirs));
    // The fixture is one whole page, so its cursor is null.
    EXPECT_EQ(keys_of(ours["next"]), (std::vector<std::string>{"atMs", "id"}));
    // Finds an entry of the same kind in the fixture, wherever it stands. If there is none, the
    // null returned has no keys and the comparison fails.
    const auto first_of = [&](std::string_view kind) {
        for (const auto& entry : theirs["entries"]) {
            if (entry["kind"] == kind) return entry;
        }
        return nlohmann::ordered_json();
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& mine = ours["entries"][i];
        const auto their = first_of(mine["kind"].get<std::string>());
        EXPECT_EQ(keys_of(mine), keys_of(their));
        EXPECT_EQ(keys_of(mine["item"]), keys_of(their["item"]));
    }
    // An unreadable row with both flags false is reported with this cause.
    EXPECT_EQ(ours["entries"][1]["item"]["cause"], "crypto");

    vh::revision::Revision revision{{3}, {42}, 1765962500000, "t", "small", "en", 1900};
    EXPECT_EQ(keys_of(ih::to_json(revision)), keys_of(fixture("history-revisions.json")[0]));
}

}  // namespace

// JSON integers past the signed 64-bit range parse as unsigned; they must be
// refused, not wrapped into negative ids, before anything runs.
TEST_F(HistoryCommands, IdsPastTheSignedRangeAreRefused) {
    store(2);
    // 2^63 is 9223372036854775808, one more than the largest signed value. Wrapped, it would
    // become the most negative id, and the largest unsigned value would become -1.
    const std::uint64_t just_past = std::uint64_t{1} << 63;
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    // The key is the argument the error has to name. For a cursor that is "cursor" itself, even
    // though the bad number sits in a field inside it.
    struct Case {
        std::string command;
        std::string key;
        std::function<json(std::uint64_t)> args;
    };
    const std::vector<Case> cases = {
        {"history_delete", "id", [](std::uint64_t v) { return json{{"id", v}}; }},
        {"history_paste", "id", [](std::uint64_t v) { return json{{"id", v}}; }},
        {"history_revisions", "id", [](std::uint64_t v) { return json{{"id", v}}; }},
        {"use_revision", "id", [](std::uint64_t v) { return json{{"id", v}, {"revision", nullptr}}; }},
        {"use_revision", "revision", [](std::uint64_t v) { return json{{"id", 1}, {"revision", v}}; }},
        {"begin_retranscribe", "id",
         [](std::uint64_t v) { return json{{"id", v}, {"model", "tiny"}, {"language", "en"}}; }},
        {"history_list", "cursor",
         [](std::uint64_t v) { return json{{"query", nullptr}, {"cursor", {{"atMs", v}, {"id", 1}}}}; }},
        {"history_list", "cursor",
         [](std::uint64_t v) { return json{{"query", nullptr}, {"cursor", {{"atMs", 0}, {"id", v}}}}; }},
    };
    for (const Case& c : cases) {
        for (const std::uint64_t value : {just_past, largest}) {
            const std::string label = c.command + " " + c.key + " " + std::to_string(value);
            const Reply reply = call(c.command, c.args(value));
            EXPECT_FALSE(reply.ok) << label;
            // Fatal, because reading the value as a string below would throw if it were a record.
            ASSERT_TRUE(reply.value.is_string()) << label << ": " << reply.value;
            const std::string text = reply.value.get<std::string>();
            EXPECT_EQ(text.rfind("invalid args `" + c.key + "` for command `" + c.command + "`: ", 0), 0u) << text;
            EXPECT_NE(text.find("integer out of range, expected i64"), std::string::npos) << text;
            EXPECT_EQ(changes(), 0u) << label;
        }
    }
    // Both items are still there, so none of the refused calls got as far as deleting.
    EXPECT_EQ(call("history_list", {{"query", nullptr}, {"cursor", nullptr}}).value["entries"].size(), 2u);
}

TEST_F(HistoryCommands, RealTimeFactorIsWrittenAsItsShortestDecimal) {
    auto item = final_text("quick");
    // A float of 0.1 widened to double would be written as 0.10000000149011612. The page must get
    // the short form that still stands for the same float.
    item.rtf = 0.1f;
    hub().store_now(std::move(item));
    svc.app.clear_events();
    const Reply page = call("history_list", {{"query", nullptr}, {"cursor", nullptr}});
    ASSERT_TRUE(page.ok) << page.value;
    EXPECT_EQ(page.value["entries"][0]["item"]["rtf"].dump(), "0.1");
    // The same item now travels as a single answer and not as part of a page, so both ways of
    // sending it are held to the short form.
    const Reply shown = call("use_revision", {{"id", 1}, {"revision", nullptr}});
    ASSERT_TRUE(shown.ok) << shown.value;
    EXPECT_EQ(shown.value["rtf"].dump(), "0.1");
}
