/*
 * Exercises the choice of a speech model through the app's services, with a scripted file dialog
 * and a temporary folder in place of the user's. A chosen file is followed from the dialog's
 * answer into the settings and on to the "own" row of the model list. The other tests cover
 * answers that change nothing and model ids that are refused.
 */
#include "voxlane_app_testing/services.hpp"

#include "models/commands.hpp"
#include "models/manager.hpp"

#include <gtest/gtest.h>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
using nlohmann::json;

// Gives a null value when no row has the id; a comparison on its fields then fails the test
// instead of crashing it.
json row_of(const json& list, const std::string& id) {
    for (const auto& row : list["rows"]) {
        if (row["id"] == id) return row;
    }
    return json();
}

TEST(ModelChoice, AnOwnFileFromTheDialogBecomesTheActiveRow) {
    vt::Services svc;
    const auto file = svc.dir.file("my model.bin", 1234);
    // The space comes escaped as %20, so the settings hold the right path only if the address is
    // decoded.
    svc.app.dialog().answer("file://" + file.parent_path().string() + "/my%20model.bin");
    auto chosen = models::choose_file(svc.app, "Choose a speech model file");
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(*chosen);
    EXPECT_EQ((**chosen)["config"]["dictation"]["modelPath"], file.string());
    EXPECT_EQ(svc.config().dictation.model_path, file);
    const auto calls = svc.app.dialog().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].filter.name, "ggml");
    EXPECT_EQ(calls[0].filter.extensions, std::vector<std::string>{"bin"});
    EXPECT_EQ(calls[0].parent, "main");

    const auto own = row_of(json::parse(models::commands::list_models(svc.app).dump()), "own");
    EXPECT_EQ(own, json::parse(R"({"id":"own","own":true,"label":"my model.bin","bytes":1234,"ramBytes":null,)"
                               R"("status":{"state":"unverified"},"active":true,"error":null})"));

    // A recorded failure shows while the file exists; once the file is removed, "gone" takes its
    // place.
    status::update(svc.app, status::change::OwnFailed{file});
    EXPECT_EQ(row_of(json::parse(models::commands::list_models(svc.app).dump()), "own")["status"]["state"], "failed");
    std::filesystem::remove(file);
    EXPECT_EQ(row_of(json::parse(models::commands::list_models(svc.app).dump()), "own")["status"]["state"], "gone");

    // With an own file in use every catalogue model may be deleted, also one never downloaded.
    svc.app.clear_events();
    ASSERT_TRUE(models::remove(svc.app, svc.config().dictation.model));
    EXPECT_EQ(svc.app.event_names(), std::vector<std::string>{"models-changed"});
}

TEST(ModelChoice, NoFileNoChange) {
    vt::Services svc;
    // No answer, a web address and a file on another host all end the same way: a successful
    // result with nothing inside, not an error.
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>(), std::optional<std::string>("https://example.org/m.bin"),
          std::optional<std::string>("file://server/m.bin")}) {
        svc.app.dialog().answer(answer);
        auto chosen = models::choose_file(svc.app, "t");
        ASSERT_TRUE(chosen);
        EXPECT_FALSE(*chosen);
    }
    EXPECT_FALSE(svc.config().dictation.model_path);
}

TEST(ModelChoice, OnlyAnInstalledCatalogueModelCanBeUsed) {
    vt::Services svc;
    auto refused = models::commands::use_model(svc.app, "tiny");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, error::AppErrorKind::ModelNotReady);
    EXPECT_EQ(refused.error().params.at("model"), "tiny");
    // Cancelling a known model with no download running succeeds; an id that is not one of the
    // choosable models is an error.
    EXPECT_TRUE(models::commands::cancel_download(svc.app, "tiny"));
    EXPECT_EQ(models::commands::cancel_download(svc.app, "silero-v6.2.0").error().kind,
              error::AppErrorKind::ModelUnknown);
}

}  // namespace
