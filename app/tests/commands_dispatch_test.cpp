// The general command group through the dispatcher: names, argument
// refusals and when each command answers.

#include "commands_support.hpp"

#include "commands/groups.hpp"
#include "status/hub.hpp"
#include "voxlane_app_testing/services.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

using voxlane::testing::call;
using voxlane::testing::Services;

// The set catches a name listed twice, which a plain count would miss, and the list of Task
// commands is pinned as well, so moving a command to or from the pool has to be done here too.
TEST(CommandTable, HoldsTheTwentySixGeneralCommandsOnceEach) {
    const auto table = voxlane::commands::general_commands();
    ASSERT_EQ(table.size(), 26u);
    std::set<std::string_view> names;
    std::set<std::string_view> tasks;
    for (const auto& command : table) {
        EXPECT_TRUE(names.insert(command.name).second) << command.name;
        if (command.mode == voxlane::commands::RunMode::Task) tasks.insert(command.name);
        // Compares addresses: find must return the entry inside the given table, not an equal
        // copy.
        EXPECT_EQ(voxlane::commands::find(table, command.name), &command);
    }
    EXPECT_EQ(tasks, (std::set<std::string_view>{"list_input_devices", "choose_model_file"}));
}

TEST(CommandDispatch, NamesAreMatchedWholeAndByCase) {
    Services services;
    // Wrong case, a trailing blank, one letter short, one letter over, empty, and a name this
    // dispatcher does not hold.
    for (const std::string name : {"App_Stamp", "app_stamp ", "app_stam", "app_stampx", "", "history_nothing"}) {
        auto made = call(services.app, name);
        EXPECT_FALSE(made.handled) << name;
        // Unhandled, the call is only refused (by the shell), never run.
        auto reply = made.reply();
        // No answer at all is accepted as well as a refusal; only a success would show that a
        // command ran.
        EXPECT_TRUE(!reply || !reply->ok) << name;
    }
    // The exact name is handled, so the refusals above come from the spelling and not from the
    // setup.
    EXPECT_TRUE(call(services.app, "app_stamp").handled);
}

// Every refusal is the plain text the page turns into its internal error;
// the body does not run.
TEST(CommandDispatch, RefusesMissingNullIllTypedAndUnknownArguments) {
    struct Case {
        std::string command;
        std::string args;
        std::string refusal;
    };
    // A missing key, a null and a wrong type each have their own text. An array and text that is
    // not JSON share one, since neither gives an object to look keys up in. Role names are matched
    // by case, so Hotkey is as unknown as paste. These texts are compared whole, so any rewording
    // has to be made here too.
    const std::vector<Case> cases = {
        {"open_link", "{}", "invalid args `url` for command `open_link`: command open_link missing required key url"},
        {"open_link", R"({"url":null})", "invalid args `url` for command `open_link`: invalid type: null, expected a string"},
        {"open_link", R"({"url":5})", "invalid args `url` for command `open_link`: invalid type: integer, expected a string"},
        {"open_link", R"(["https://example.org"])",
         "invalid args `url` for command `open_link`: command open_link expected a value for key url but the IPC call "
         "used a bytes payload"},
        {"open_link", "not json", "invalid args `url` for command `open_link`: command open_link expected a value for "
                                  "key url but the IPC call used a bytes payload"},
        {"check_shortcut", R"({"role":"paste","shortcut":"Alt+K"})",
         "invalid args `role` for command `check_shortcut`: unknown variant `paste`, expected `hotkey` or `pasteLast`"},
        {"check_shortcut", R"({"role":"Hotkey","shortcut":"Alt+K"})",
         "invalid args `role` for command `check_shortcut`: unknown variant `Hotkey`, expected `hotkey` or `pasteLast`"},
        {"check_shortcut", R"({"role":"hotkey"})",
         "invalid args `shortcut` for command `check_shortcut`: command check_shortcut missing required key shortcut"},
        {"check_shortcut", R"({"shortcut":"Alt+K","role":1})",
         "invalid args `role` for command `check_shortcut`: invalid type: integer, expected one of `hotkey` or "
         "`pasteLast`"},
        {"request_permission", R"({"permission":"camera"})",
         "invalid args `permission` for command `request_permission`: unknown variant `camera`, expected "
         "`microphone` or `accessibility`"},
        {"open_permission_settings", R"({"permission":null})",
         "invalid args `permission` for command `open_permission_settings`: invalid type: null, expected one of "
         "`microphone` or `accessibility`"},
        {"download_model", R"({"name":true})",
         "invalid args `name` for command `download_model`: invalid type: boolean, expected a string"},
        {"cancel_download", "{}",
         "invalid args `name` for command `cancel_download`: command cancel_download missing required key name"},
        {"delete_model", R"({"name":["tiny"]})",
         "invalid args `name` for command `delete_model`: invalid type: sequence, expected a string"},
        {"use_model", R"({"name":null})", "invalid args `name` for command `use_model`: invalid type: null, expected a string"},
        {"set_settings", "{}", "invalid args `config` for command `set_settings`: command set_settings missing required key config"},
        {"subscribe_level", "{}",
         "invalid args `channel` for command `subscribe_level`: command subscribe_level missing required key channel"},
    };
    for (const auto& c : cases) {
        // Fresh services for each row keep one command's effects out of the next.
        Services services;
        // Starting the services may already have emitted events and registered shortcuts. The
        // events are cleared and the calls noted, so the checks below see only what this command
        // did.
        services.app.clear_events();
        const auto shortcut_calls = services.app.shortcuts().calls();
        auto made = call(services.app, c.command, c.args);
        ASSERT_TRUE(made.handled) << c.command;
        // The answer is read without running the pool, so a refusal has to come straight from the
        // dispatcher.
        auto reply = made.reply();
        ASSERT_TRUE(reply) << c.command << " " << c.args;
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->value, c.refusal) << c.command << " " << c.args;
        EXPECT_TRUE(services.app.events().empty()) << c.command << " " << c.args;
        EXPECT_EQ(services.app.shortcuts().calls(), shortcut_calls) << c.command;
    }
}

// A config must hold its groups: leaving one out refuses the whole call instead of filling in
// defaults.
TEST(CommandDispatch, ConfigWithoutAGroupIsRefusedAndTheSettingsStay) {
    Services services;
    const auto before = services.config();
    auto settings = call(services.app, "get_settings").reply();
    ASSERT_TRUE(settings && settings->ok);
    auto config = settings->value["config"];
    config.erase("ui");
    // A valid change travels with the broken config; if the settings were applied group by group,
    // the comparison at the end would find it.
    config["segmenter"]["pauseMs"] = 2500;
    auto made = call(services.app, "set_settings", nlohmann::ordered_json{{"config", config}}.dump());
    auto reply = made.reply();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    ASSERT_TRUE(reply->value.is_string());
    // Only the start of the text and the missing group's name are checked, which leaves the
    // wording between them free.
    EXPECT_NE(reply->value.get<std::string>().find("invalid args `config` for command `set_settings`: "),
              std::string::npos);
    EXPECT_NE(reply->value.get<std::string>().find("ui"), std::string::npos) << reply->value;
    EXPECT_EQ(services.config(), before);
}

// Keys a command does not read are not type-checked either: app_stamp accepts a number as url, and
// shortcut_status accepts the role that check_shortcut refuses. Cancelling a model that this test
// never began to download also succeeds.
TEST(CommandDispatch, OptionalAndExtraKeysAreAccepted) {
    Services services;
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"get_status", R"({"x":1})"},
             {"app_stamp", R"({"url":5,"nested":{"a":[1]}})"},
             {"list_models", R"({"name":null})"},
             {"shortcut_status", R"({"role":"paste"})"},
             {"cancel_download", R"({"name":"tiny","force":true})"},
         }) {
        auto reply = call(services.app, command, args).reply();
        ASSERT_TRUE(reply) << command;
        EXPECT_TRUE(reply->ok) << command << " " << reply->value;
    }
}

TEST(CommandDispatch, UnknownKeysInsideTheConfigAreIgnored) {
    Services services;
    auto settings = call(services.app, "get_settings").reply();
    ASSERT_TRUE(settings && settings->ok);
    auto config = settings->value["config"];
    // An unknown key is dropped without a refusal, unlike a missing group.
    config["ui"]["colour"] = "teal";
    // The limit is optional: without the key it becomes no limit, which the answer shows as null
    // and the stored config as an empty optional.
    config["history"].erase("limit");
    config["history"]["enabled"] = true;
    auto reply = call(services.app, "set_settings", nlohmann::ordered_json{{"config", config}}.dump()).reply();
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->ok) << reply->value;
    EXPECT_EQ(reply->value["config"]["history"]["limit"], nullptr);
    EXPECT_FALSE(services.config().history.limit.has_value());
}

// Sync commands answer before the dispatcher returns; tasks only once the
// pool has run them.
TEST(CommandDispatch, SyncCommandsAnswerAtOnceAndTasksOnThePool) {
    Services services;
    // No arguments are passed, so commands that require some refuse. That still counts as an
    // answer, and only the number of answers matters here.
    for (const auto& command : voxlane::commands::general_commands()) {
        auto made = call(services.app, std::string(command.name));
        ASSERT_TRUE(made.handled) << command.name;
        if (command.mode == voxlane::commands::RunMode::Sync) {
            EXPECT_EQ(made.responder->answers(), 1) << command.name;
        } else {
            // Zero answers before the pool runs proves that the work was queued; exactly one
            // afterwards proves that it was not answered twice.
            EXPECT_EQ(made.responder->answers(), 0) << command.name;
            services.app.run_tasks();
            EXPECT_EQ(made.responder->answers(), 1) << command.name;
        }
    }
}

// Opens and closes the given number of arrays: nested(3) is [[[]]]. The result is valid JSON, so
// only its depth can be the reason for a refusal.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Arguments nested beyond any the page sends are refused before they are
// parsed or walked; the calls run on a thread with the task pool's stack
// (the default one), where a recursive walk would run out of it.
TEST(CommandDispatch, DeeplyNestedArgumentsAreRefusedBeforeAnyWalk) {
    Services services;
    // Serves as a marker in the table; the expected text is rebuilt with the command's name when
    // the row is checked.
    const std::string deep_refusal = "invalid args for command `{}`: nested deeper than 256 levels";
    struct Case {
        std::string command;
        std::string args;
        std::string refusal;  // "{}" stands for the command
    };
    // The start of the refusal for a url of the wrong type; the row adds the rest.
    const std::string not_https = "invalid args `url` for command `open_link`: ";
    // The enclosing object counts as a level, so nested(255) inside it makes exactly 256 and is
    // still read, then refused for its type. The run of opening braces is never closed: it gets
    // the depth refusal and not the one for unreadable text, so depth is judged first. A command
    // that runs on the pool is refused in the same way.
    const std::vector<Case> cases = {
        {"open_link", R"({"url":)" + nested(1'000'000) + "}", deep_refusal},
        {"open_link", R"({"url":)" + nested(100'000) + "}", deep_refusal},
        {"set_settings", R"({"config":{"x":)" + nested(100'000) + "}}", deep_refusal},
        {"list_input_devices", nested(1'000'000), deep_refusal},
        {"open_link", std::string(100'000, '{'), deep_refusal},
        // 256 levels in all are read as usual; brackets in strings do not count.
        {"open_link", R"({"url":)" + nested(255) + "}", not_https + "invalid type: sequence, expected a string"},
        {"open_link", R"({"url":")" + std::string(100'000, '[') + R"("})", ""},
    };
    for (const Case& c : cases) {
        // Filled in by the thread and read only after the join, so it needs no lock.
        std::optional<voxlane::testing::Reply> reply;
        std::thread caller([&] {
            auto made = call(services.app, c.command, c.args);
            // The queue is run on this same thread, so a command in Task mode would also work
            // within the small stack.
            services.app.run_tasks();
            reply = made.reply();
        });
        caller.join();
        ASSERT_TRUE(reply) << c.command << " " << c.args.size();
        EXPECT_FALSE(reply->ok) << c.command;
        // Argument refusals are strings, but a command's own error is an object, which is dumped
        // so that a failure can print it.
        const std::string text = reply->value.is_string() ? reply->value.get<std::string>() : reply->value.dump();
        if (c.refusal == deep_refusal) {
            EXPECT_EQ(text, "invalid args for command `" + c.command + "`: nested deeper than 256 levels");
        } else if (!c.refusal.empty()) {
            EXPECT_EQ(text, c.refusal);
        } else {
            // Brackets inside a string pass the depth check, so the command itself runs and
            // answers with its own error. The printed text is cut to 200 characters because the
            // link is 100,000 long.
            EXPECT_EQ(reply->value["kind"], "linkNotOpened") << text.substr(0, 200);
        }
    }
}

TEST(CommandDispatch, AMissingStateIsRefusedNamingItAndTheCommand) {
    Services::Options options;
    // Leaves out the shortcut state, which the commands below look up by the name HotkeyState.
    options.shortcuts = false;
    Services services(options);
    for (const std::string command : {"shortcut_status", "suspend_shortcuts", "resume_shortcuts"}) {
        auto reply = call(services.app, command).reply();
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        // The expected text comes from the same helper the commands code offers, so this checks
        // which state and command are named, not the wording.
        EXPECT_EQ(reply->value, voxlane::commands::state_missing("HotkeyState", command));
    }
    // The arguments are valid here, so the refusal can only come from the missing state.
    auto check = call(services.app, "check_shortcut", R"({"role":"hotkey","shortcut":"Alt+K"})").reply();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->value, voxlane::commands::state_missing("HotkeyState", "check_shortcut"));
    // Driving a dictation without shortcuts does nothing and still answers.
    for (const std::string command : {"toggle_dictation", "paste_last_again", "begin_trial"}) {
        // These three succeed with null where the ones above refuse, so the page needs no special
        // case when shortcuts are absent.
        auto reply = call(services.app, command).reply();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->ok) << command;
        EXPECT_EQ(reply->value, nullptr);
    }
}

}  // namespace
