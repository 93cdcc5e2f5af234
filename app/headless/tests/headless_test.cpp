// The built voxlane-headless program driven through its line protocol.
#include "headless_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using voxlane::headless::testing::Json;
using voxlane::headless::testing::Session;

// Looks for "event" before reading it, because operator[] on a const JSON object must not be given
// a missing key. Replies and the ready line simply do not match.
bool is_event(const Json& line, const std::string& name) {
    return line.is_object() && line.contains("event") && line["event"] == name;
}

// The first line says the program is ready and where its home is.
std::filesystem::path ready_home(Session& session) {
    auto ready = session.next();
    if (!ready) {
        // ASSERT macros return void and so cannot be used in a function with a result. The failure
        // is recorded here, and the empty path lets the caller stop with an assertion of its own.
        ADD_FAILURE() << "no ready line\n" << session.log();
        return {};
    }
    EXPECT_EQ((*ready)["ready"], true) << *ready << "\n" << session.log();
    if (!ready->contains("home") || !(*ready)["home"].is_string()) return {};
    return (*ready)["home"].get<std::string>();
}

// Four requests go out before any reply is read, with number and string ids mixed, so replies are
// matched by id and not by order. The home must exist after the ready line and be gone once finish
// has returned.
TEST(Headless, AnswersSyncAndTaskCommandsByIdAndRemovesItsHome) {
    Session session;
    const auto home = ready_home(session);
    ASSERT_FALSE(home.empty());
    EXPECT_TRUE(std::filesystem::is_directory(home / ".config" / "com.velkorin.voxlane")) << home;

    session.send(R"({"id": 1, "cmd": "get_settings"})");
    session.send(R"({"id": "list", "cmd": "history_list", "args": {}})");
    session.send(R"({"id": 3, "cmd": "history_state", "args": {}})");
    // The channel is a plain number here; the refusal test below sends the object {"id": 3} in its
    // place and is turned down.
    session.send(R"({"id": 4, "cmd": "subscribe_level", "args": {"channel": 3}})");
    for (const Json& id : {Json(1), Json("list"), Json(3), Json(4)}) {
        auto reply = session.reply(id);
        ASSERT_TRUE(reply) << id << "\n" << session.log();
        EXPECT_EQ((*reply)["ok"], true) << *reply;
    }
    const auto lines = session.lines();
    // Lines without "ok" are passed over before "id" is looked up. When no line matches, the
    // result is null.
    auto value = [&](const Json& id) {
        for (const auto& line : lines) {
            if (line.contains("ok") && line["id"] == id) return line["value"];
        }
        return Json();
    };
    EXPECT_TRUE(value(1)["config"].is_object()) << value(1);
    EXPECT_EQ(value("list"), (Json{{"entries", Json::array()}, {"next", nullptr}}));
    EXPECT_EQ(value(3)["error"], nullptr) << value(3);
    EXPECT_EQ(value(3)["encryption"], "off") << value(3);
    EXPECT_EQ(value(3)["count"], 0) << value(3);
    // Null is also what the lambda gives for a missing reply, so this check counts only because
    // the loop above has already asserted that reply 4 came with ok true.
    EXPECT_EQ(value(4), nullptr);

    EXPECT_EQ(session.finish(), 0) << session.log();
    EXPECT_FALSE(std::filesystem::exists(home)) << home;
}

// Sends back the whole config it was given with one field changed, then compares three views of
// it: the event, the answer of set_settings and a second get_settings.
TEST(Headless, SetSettingsChangesWhatGetSettingsAnswersAndEmitsItsEventFirst) {
    Session session;
    ASSERT_FALSE(ready_home(session).empty());
    session.send(R"({"id": 1, "cmd": "get_settings"})");
    auto before = session.reply(1);
    ASSERT_TRUE(before && (*before)["ok"] == true) << session.log();
    Json config = (*before)["value"]["config"];
    // If the value were 1500 from the start, the checks at the end would pass without set_settings
    // having changed anything.
    ASSERT_NE(config["segmenter"]["pauseMs"], 1500);
    config["segmenter"]["pauseMs"] = 1500;

    session.send_json(Json{{"id", 2}, {"cmd", "set_settings"}, {"args", {{"config", config}}}});
    // Marks where the search for the event begins, so that a settings-changed line from before
    // this point cannot count.
    const std::size_t sent_at = session.lines().size();
    auto applied = session.reply(2);
    ASSERT_TRUE(applied) << session.log();
    EXPECT_EQ((*applied)["ok"], true) << *applied;
    // The event the command emitted is printed before its reply.
    bool emitted = false;
    // The last line is left out because it is the reply itself: with sent_at 2 and five lines,
    // indices 2 and 3 are searched. Writing i + 1 < size instead of i < size - 1 also keeps the
    // unsigned size from wrapping at zero.
    for (std::size_t i = sent_at; i + 1 < session.lines().size(); ++i) {
        emitted = emitted || is_event(session.lines()[i], "settings-changed");
    }
    EXPECT_TRUE(emitted) << "no settings-changed before the reply";

    session.send(R"({"id": 3, "cmd": "get_settings"})");
    auto after = session.reply(3);
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["value"]["config"]["segmenter"]["pauseMs"], 1500);
    // Compares the whole values, so set_settings must answer with the same record that a later
    // get_settings reads, not just the same pause.
    EXPECT_EQ((*after)["value"], (*applied)["value"]);
    EXPECT_EQ(session.finish(), 0) << session.log();
}

// Refusals of the dispatcher and lines that are no request: each is answered
// as a failure, and the program reads on.
TEST(Headless, RefusalsAndMalformedLinesAreAnsweredAndReadingGoesOn) {
    struct Case {
        std::string line;
        Json id;  // null: the reply has no id
        // A text ending in ": " is only the start of the expected message; any other text must
        // match in full.
        std::string error;
    };
    // Missing keys and unusable arguments are told apart: {} lacks url, while an array is no
    // argument object at all and gets the bytes payload text from Args::lookup. The id [6] is
    // refused but still written back. The line with id 9 lacks its closing brace, so it never
    // parses and its reply carries no id.
    const std::vector<Case> cases = {
        {R"({"id": 1, "cmd": "no_such_command"})", 1, "Command no_such_command not found"},
        {R"({"id": 2, "cmd": "open_link", "args": {}})", 2,
         "invalid args `url` for command `open_link`: command open_link missing required key url"},
        {R"({"id": 3, "cmd": "open_link", "args": ["https://example.org"]})", 3,
         "invalid args `url` for command `open_link`: command open_link expected a value for key url but the IPC "
         "call used a bytes payload"},
        {R"({"id": 4, "cmd": "subscribe_level", "args": {"channel": {"id": 3}}})", 4,
         "invalid args `channel` for command `subscribe_level`: not a channel of the page"},
        {R"({"id": 5, "args": {}})", 5, "missing key cmd"},
        {R"({"id": 6, "cmd": 7})", 6, "cmd must be a string"},
        {R"({"id": [6], "cmd": "get_settings"})", Json::array({6}), "id must be a number or a string"},
        {R"({"cmd": "get_settings"})", nullptr, "missing key id"},
        {R"([1, 2])", nullptr, "a line must be a JSON object"},
        {R"({"id": 9, "cmd": "get_settings")", nullptr, "not JSON: "},
    };
    Session session;
    ASSERT_FALSE(ready_home(session).empty());
    // The bad lines are all sent before a reply is awaited, and a good request closes the batch.
    // An answer to 99 shows that none of them stopped the reading.
    for (const auto& c : cases) session.send(c.line);
    session.send(R"({"id": 99, "cmd": "get_settings"})");
    auto last = session.reply(99);
    ASSERT_TRUE(last) << session.log();
    EXPECT_EQ((*last)["ok"], true);
    session.finish();

    // Replies without an id come in the order of their lines.
    std::vector<Json> failures;
    std::vector<Json> without_id;
    for (const auto& line : session.lines()) {
        // Keeps only failed replies: the ready line and events have no "ok", and the reply to 99
        // has it as true.
        if (!line.contains("ok") || line["ok"] != false) continue;
        (line.contains("id") ? failures : without_id).push_back(line);
    }
    std::size_t next_without_id = 0;
    for (const auto& c : cases) {
        const Json* reply = nullptr;
        // A case without an id cannot be looked up, so it takes the next unclaimed failure without
        // one. This ties the three null cases to their order in the table: missing id, array,
        // broken JSON.
        if (c.id.is_null()) {
            if (next_without_id < without_id.size()) reply = &without_id[next_without_id++];
        } else {
            for (const auto& line : failures) {
                // The pointer stays valid because failures no longer grows once the loop over the
                // cases has begun.
                if (line["id"] == c.id) reply = &line;
            }
        }
        ASSERT_NE(reply, nullptr) << c.line;
        ASSERT_TRUE((*reply)["error"].is_string()) << *reply;
        const std::string error = (*reply)["error"].get<std::string>();
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(error.starts_with(c.error)) << c.line << " -> " << error;
        } else {
            EXPECT_EQ(error, c.error) << c.line;
        }
    }
    // Catches surplus replies too: a failure without an id that no case has claimed leaves the
    // index short of the size.
    EXPECT_EQ(next_without_id, without_id.size());
}

// Lines nested far deeper than any the page sends are read, handed on and
// answered without running out of stack.
TEST(Headless, DeeplyNestedLinesAreRefusedAndReadingGoesOn) {
    // Builds balanced brackets, so a depth of 3 gives [[[]]]. The lines are valid JSON and can be
    // refused for their depth alone.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    Session session;
    ASSERT_FALSE(ready_home(session).empty());
    // The nesting sits in a different place each time: inside an argument, as the whole of args,
    // and as the id. The raw strings are cut open around it, and the text after it closes what the
    // first part left open.
    session.send(R"({"id": 1, "cmd": "history_delete", "args": {"id": )" + nested(100'000) + "}}");
    session.send(R"({"id": 2, "cmd": "open_link", "args": )" + nested(1'000'000) + "}");
    session.send(R"({"id": )" + nested(100'000) + R"(, "cmd": "get_settings"})");
    session.send(R"({"id": 3, "cmd": "get_settings"})");
    // Both depths are far past the limit of 256. The expected text is the one run in dispatch.cpp
    // builds when check_nesting fails, which happens before the arguments are parsed or a body is
    // called.
    for (const auto& [id, command] : std::vector<std::pair<int, std::string>>{{1, "history_delete"}, {2, "open_link"}}) {
        auto reply = session.reply(id);
        ASSERT_TRUE(reply) << id << "\n" << session.log();
        EXPECT_EQ((*reply)["ok"], false);
        EXPECT_EQ((*reply)["error"], "invalid args for command `" + command + "`: nested deeper than 256 levels");
    }
    auto last = session.reply(3);
    ASSERT_TRUE(last) << session.log();
    EXPECT_EQ((*last)["ok"], true);
    // The deep id is refused without being written back.
    std::size_t malformed = 0;
    // The reply to the deep id has no id to wait for, so it is counted among the lines after the
    // later request 3 has been answered. The short array id in the test above is written back;
    // this one must not be.
    for (const auto& line : session.lines()) {
        if (line.contains("error") && line["error"] == "id must be a number or a string") {
            ++malformed;
            EXPECT_FALSE(line.contains("id"));
        }
    }
    EXPECT_EQ(malformed, 1u);
    EXPECT_EQ(session.finish(), 0) << session.log();
}

// Each pair starts a program of its own, since the language is taken from LANG at a first start. A
// region and encoding are dropped, so de_DE.UTF-8 gives de, while C names no language and gives
// auto.
TEST(Headless, FirstStartTakesTheDictationLanguageFromLang) {
    for (const auto& [lang, language] : std::vector<std::pair<std::string, std::string>>{
             {"de_DE.UTF-8", "de"}, {"en_GB.UTF-8", "en"}, {"C", "auto"}}) {
        Session session(Session::Env{{"LANG", lang}});
        ASSERT_FALSE(ready_home(session).empty()) << lang;
        session.send(R"({"id": 1, "cmd": "get_settings"})");
        auto reply = session.reply(1);
        ASSERT_TRUE(reply) << lang << "\n" << session.log();
        EXPECT_EQ((*reply)["value"]["config"]["dictation"]["language"], language) << lang;
        EXPECT_EQ(session.finish(), 0) << session.log();
    }
}

TEST(Headless, KeptHomeIsNamedLastAndLeftInPlace) {
    Session session(Session::Env{{"VOXLANE_HEADLESS_KEEP_HOME", "1"}});
    const auto home = ready_home(session);
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(session.finish(), 0) << session.log();
    ASSERT_FALSE(session.lines().empty());
    // Read after finish, because the kept line is expected to be the very last one.
    EXPECT_EQ(session.lines().back(), (Json{{"kept", home.string()}}));
    // No set_settings was sent, so the settings file must have been written without one.
    EXPECT_TRUE(std::filesystem::exists(home / ".config" / "com.velkorin.voxlane" / "settings.json"));
    // The program leaves this folder behind on purpose, so the test has to delete it.
    std::filesystem::remove_all(home);
}

TEST(Headless, NoTemporaryHomeIsNotReadyAndExitsWithOne) {
    Session session(Session::Env{{"TMPDIR", "/nonexistent-headless-tmp"}});
    // Reads the line directly because ready_home expects ready to be true and would record a
    // failure here.
    auto first = session.next();
    ASSERT_TRUE(first) << session.log();
    EXPECT_EQ((*first)["ready"], false);
    // Only the start is compared; the closing slash shows that a name below TMPDIR follows.
    EXPECT_TRUE((*first)["error"].get<std::string>().starts_with("cannot make a temporary home in /nonexistent-headless-tmp/"))
        << *first;
    EXPECT_EQ(session.finish(), 1);
}

}  // namespace
