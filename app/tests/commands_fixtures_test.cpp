// The front end's fixtures stand in for the back end in its tests: their
// keys, and the keys' order, must be those the commands answer.

#include "commands_support.hpp"

#include "error/app_error.hpp"
#include "models/commands.hpp"
#include "status/hub.hpp"
#include "voxlane_app_testing/services.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using voxlane::testing::call;
using voxlane::testing::Services;
using Json = nlohmann::ordered_json;

// Parsing runs with exceptions off, so a file that can't be opened is reported with its path by
// the expectation and the test goes on with a discarded value instead of ending in a throw.
Json fixture(const std::string& name) {
    const auto path = std::filesystem::path(VOXLANE_SOURCE_DIR) / "ui" / "fixtures" / name;
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    return Json::parse(in, nullptr, false);
}

// The ordered JSON type keeps keys as they were inserted, so the list follows the order in the
// file or answer, and comparing two such lists checks names and order at once.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

// Objects must have the same keys in the same order, all the way down;
// arrays are compared by their first items. Two variants of one record (a
// different "state") may differ in their other keys.
void expect_same_shape(const Json& ours, const Json& theirs, const std::string& path) {
    if (ours.is_object() && theirs.is_object()) {
        // Records in different states are left alone from here down, so nothing nested below them
        // is compared either.
        if (ours.contains("state") && theirs.contains("state") && ours["state"] != theirs["state"]) return;
        // This has to be a fatal assertion: the loop below looks up each of our keys in a const
        // object, which is only defined when the key exists. It ends this call alone; sibling
        // values are still compared by the caller.
        ASSERT_EQ(keys(ours), keys(theirs)) << "at " << path;
        for (const auto& [key, value] : ours.items()) expect_same_shape(value, theirs[key], path + "." + key);
    } else if (ours.is_array() && theirs.is_array()) {
        // An empty array on either side has no item to compare and passes, so both sides need at
        // least one item for the item's shape to be checked.
        if (!ours.empty() && !theirs.empty()) expect_same_shape(ours[0], theirs[0], path + "[0]");
    } else if (!ours.is_null() && !theirs.is_null()) {
        // Scalars are compared by type and not by value: "de" against "en" passes, 1 against "1"
        // fails. A null on either side matches whatever stands on the other.
        EXPECT_EQ(ours.is_number(), theirs.is_number()) << "at " << path;
        EXPECT_EQ(ours.is_string(), theirs.is_string()) << "at " << path;
        EXPECT_EQ(ours.is_boolean(), theirs.is_boolean()) << "at " << path;
    }
}

// Hands back the value of a refusal as well as of a success, which lets the error test compare
// error records with it. Without a reply it yields null, which the shape comparison would accept,
// so the expectation here is what reports the failure.
Json answer(desktop::App& app, const std::string& command, const Json& args = Json::object()) {
    auto made = call(app, command, args.dump());
    auto reply = made.reply();
    EXPECT_TRUE(reply) << command;
    return reply ? reply->value : Json();
}

TEST(FrontEndFixtures, MatchTheCommandsAnswers) {
    Services::Options options;
    options.locale = "de_DE.UTF-8";
    Services services(options);
    auto& app = services.app;

    expect_same_shape(answer(app, "app_stamp"), fixture("stamp.json"), "stamp");
    expect_same_shape(answer(app, "system_language"), fixture("system-language-de.json"), "system-language-de");
    // The app still runs with the German locale. Comparing its answer with the English fixture
    // works because only keys and types count.
    expect_same_shape(answer(app, "system_language"), fixture("system-language-en.json"), "system-language-en");
    expect_same_shape(answer(app, "get_settings"), fixture("settings-default.json"), "settings-default");
    expect_same_shape(answer(app, "get_status"), fixture("status-idle.json"), "status-idle");
    expect_same_shape(answer(app, "shortcut_status"), fixture("shortcut-status.json"), "shortcut-status");
    expect_same_shape(answer(app, "list_models"), fixture("models.json"), "models");
    for (const char* name : {"status-last.json", "status-recording.json"}) {
        // Variants of the status record: the same top-level keys.
        EXPECT_EQ(keys(answer(app, "get_status")), keys(fixture(name))) << name;
    }
    // "inputFallback" is there only while the saved microphone is missing.
    voxlane::status::update(app, voxlane::status::change::InputFallback{"pulse:gone"});
    EXPECT_EQ(keys(answer(app, "get_status")), keys(fixture("status-attention.json")));
    // Outside "config" only the top-level keys are compared for these two variants; the "config"
    // part is compared all the way down.
    for (const char* name : {"settings-newer-version.json", "settings-unreadable.json"}) {
        EXPECT_EQ(keys(answer(app, "get_settings")), keys(fixture(name))) << name;
        expect_same_shape(answer(app, "get_settings")["config"], fixture(name)["config"], name);
    }

    using voxlane_audio::device::DeviceId;
    using voxlane_audio::device::DeviceInfo;
    // The list is handed in directly, so the outcome doesn't depend on the microphones of the
    // machine. It holds one device because an empty array would leave the item's keys unchecked.
    auto devices = voxlane::models::commands::input_device_list(
        std::vector<DeviceInfo>{DeviceInfo{DeviceId::of("pulse", "mic"), "Microphone", "s16", 48000, 1, true}});
    ASSERT_TRUE(devices);
    expect_same_shape(*devices, fixture("input-devices.json"), "input-devices");
}

TEST(FrontEndFixtures, ErrorsHaveTheKeysOfTheCommandsFailures) {
    Services services;
    auto& app = services.app;
    // The fakes are prepared before the table below is built, since its entries run their commands
    // at once: this combination must already be taken, and opening the settings pane must already
    // fail.
    app.shortcuts().hold_elsewhere("Control+Alt+T");
    services.permissions->state().open_result =
        tl::make_unexpected(voxlane_permissions::error::PermissionError::no_settings_pane());
    // Starts from the current settings and spoils one value, so the refusal can only come from the
    // pause length.
    auto config = answer(app, "get_settings")["config"];
    config["segmenter"]["pauseMs"] = 100;

    // Each key is the kind the command beside it must fail with. All of them run on the same app,
    // in the order written.
    std::map<std::string, Json> ours = {
        {"invalidSettings", answer(app, "set_settings", {{"config", config}})},
        {"shortcutInUse", answer(app, "check_shortcut", {{"role", "pasteLast"}, {"shortcut", "Control+Alt+T"}})},
        {"shortcutDuplicate", answer(app, "check_shortcut", {{"role", "pasteLast"}, {"shortcut", "Ctrl+Alt+Space"}})},
        {"modelActive", answer(app, "delete_model", {{"name", services.config().dictation.model}})},
        {"modelNotReady", answer(app, "use_model", {{"name", "tiny"}})},
        {"permissionPaneUnsupported", answer(app, "open_permission_settings", {{"permission", "microphone"}})},
        {"devicesUnavailable",
         voxlane::error::to_json(voxlane::models::commands::input_device_list(
                                     tl::make_unexpected(voxlane_audio::error::Error::stream("gone")))
                                     .error())},
    };
    const Json errors = fixture("errors.json");
    ASSERT_TRUE(errors.is_object());
    // The fixture decides which kinds are visited. A kind added there without an entry in the
    // table gets only the check of its four keys.
    for (const auto& [kind, theirs] : errors.items()) {
        auto found = ours.find(kind);
        if (found == ours.end()) {
            // Kinds no general command can be driven into here: the record's own keys.
            EXPECT_EQ(keys(theirs), (std::vector<std::string>{"kind", "messageKey", "params", "detail"})) << kind;
            continue;
        }
        EXPECT_EQ(found->second["kind"], kind);
        // Compared by value, because the shape comparison below would accept any other string as
        // the message key.
        EXPECT_EQ(found->second["messageKey"], theirs["messageKey"]) << kind;
        expect_same_shape(found->second, theirs, kind);
    }
}

}  // namespace
