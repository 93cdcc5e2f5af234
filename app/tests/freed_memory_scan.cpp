// A program of its own: it replaces the global operator delete to look into
// every block freed while commands run for the passphrases and search texts
// the page sent. Every copy we make of them must be wiped before it goes,
// whatever the command answers.

#include "voxlane_app_testing/services.hpp"
#include "voxlane_history/testing/kdf.hpp"

#include "commands/groups.hpp"
#include "history/hub.hpp"

#include <voxlane_base/testing/freed_memory.hpp>
#include <voxlane_base/wipe.hpp>
#include <voxlane_history/testing/fakes.hpp>

#include <gtest/gtest.h>

#include <array>

namespace {

namespace scan = voxlane_base::testing::freed_memory;
constexpr std::size_t needle_count = 4;
constexpr std::size_t needle_size = 16;

using namespace voxlane;
namespace vt = voxlane::testing;
namespace vh = voxlane_history;
using json = nlohmann::ordered_json;

// Long enough that every copy of them lives on the heap; the needle is the
// first 16 bytes. The search text is in small letters, so the history's
// lower-cased search key holds it too.
constexpr std::string_view passphrase = "zebra quartz passphrase only this test types";
constexpr std::string_view wrong_passphrase = "walrus anvil passphrase that never opens anything";
constexpr std::string_view new_passphrase = "yodel vortex passphrase the change brings in";
constexpr std::string_view search = "kumquat fjord search text no transcript holds";
using Texts = std::array<std::string_view, needle_count>;
constexpr Texts secrets{passphrase, wrong_passphrase, new_passphrase, search};
// The scanner's own checks free copies unwiped on purpose: of other texts,
// since a freed block can come back and be freed again in a later scan.
constexpr Texts probes{"first probe text of the scanner", "second probe text of the scanner",
                       "third probe text of the scanner", "fourth probe text of the scanner"};

void arm(const Texts& texts) {
    for (std::size_t i = 0; i < needle_count; ++i) scan::watch(i, texts[i].substr(0, needle_size));
}

// A text made without temporary copies of its pieces, for the same reason,
// and shared rather than copied from the tables of steps.
using Text = std::shared_ptr<const std::string>;
Text joined(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    auto out = std::make_shared<std::string>();
    out->reserve(size);
    for (const std::string_view piece : pieces) out->append(piece);
    return out;
}

// Keeps only what is needed to check the outcome: no copy of the answer text.
class Outcome final : public desktop::InvocationResponder {
public:
    void answer(bool ok_, std::string text) override {
        ok = ok_;
        if (ok) {
            kind = "answered";
        } else {
            const json value = json::parse(text);
            kind = value.is_string() ? "refused" : value.value("kind", "no kind");
        }
        ++answers;
    }
    tl::expected<std::shared_ptr<desktop::Channel>, desktop::Error> channel(const json&) override {
        return tl::make_unexpected(desktop::Error{"no channels here"});
    }
    bool ok = false;
    std::string kind;
    int answers = 0;
};

struct Step {
    std::string name;
    Text args;  // the JSON text as the page sends it
    std::string expected;  // "answered", "refused" or the error kind
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

class CommandsFreedMemory : public ::testing::Test {
protected:
    CommandsFreedMemory() : svc(options()) {
        svc.history->store_now(final_text("an ordinary transcript of this test"));
        EXPECT_TRUE(svc.history->with([](vh::History& h) {
            vh::testing::set_kdf_params(h, {8, 1, 1});
            return h.set_encryption(true);
        }));
    }
    ~CommandsFreedMemory() override { scan::stop(); }

    vt::Services::Options options() {
        vt::Services::Options o;
        o.history = history::OpenParts{std::make_shared<vh::testing::FakeClock>(),
                                       std::make_shared<vh::testing::FakeKeyStore>(),
                                       std::make_shared<vh::testing::FakeSpeechEngine>(),
                                       std::make_shared<vt::FakeClock>()};
        return o;
    }

    static vh::item::NewItem final_text(std::string text) {
        vh::item::NewItem item;
        item.text = std::move(text);
        item.language = "en";
        item.model = "tiny";
        item.audio_ms = 100;
        return item;
    }

    // Runs the steps through the page's entry while freed blocks are scanned;
    // no secret may be found in them.
    void run(std::vector<Step>& steps) {
        arm(secrets);
        scan::start();
        for (Step& step : steps) {
            {
                desktop::Invocation invocation(step.name, *step.args, "main", "voxlane://localhost", step.outcome);
                if (!commands::invoke_handler(svc.app, invocation)) invocation.refuse("Command not found");
            }
            svc.app.run_tasks();
        }
        scan::stop();
        for (std::size_t i = 0; i < needle_count; ++i) {
            EXPECT_EQ(scan::hits(i), 0) << "freed unwiped: " << secrets[i] << " (first step " << steps.front().name
                                         << ")";
        }
        for (const Step& step : steps) {
            EXPECT_EQ(step.outcome->answers, 1) << step.name << " " << *step.args;
            EXPECT_EQ(step.outcome->kind, step.expected) << step.name << " " << *step.args;
        }
    }

    vt::Services svc;
};

TEST(FreedMemoryScan, SeesAFreedCopy) {
    const std::string kept(probes[0]);
    arm(probes);
    scan::start();
    { std::string copy(kept); }
    scan::stop();
    EXPECT_GT(scan::hits(0), 0);
}

// Why the arguments are not read with the plain parse: its lexer frees pieces
// of every string it reads, and an object that grows frees copies of the
// members it has.
TEST(FreedMemoryScan, PlainParseLeavesPiecesTheWipingParseDoesNot) {
    const Text text = joined({R"({"old":")", probes[1], R"(","new":")", probes[2], R"("})"});
    arm(probes);
    scan::start();
    {
        json plain = json::parse(*text);
        voxlane_base::wipe(plain);
    }
    scan::stop();
    EXPECT_GT(scan::hits(1), 0);

    const Text other = joined({R"({"old":")", probes[3], R"(","new":"a second member"})"});
    arm(probes);
    scan::start();
    {
        auto parsed = voxlane_base::json::parse_private(*other);
        ASSERT_TRUE(parsed && parsed->contains("old") && parsed->contains("new"));
        EXPECT_EQ(parsed->at("old").get_ref<const std::string&>(), probes[3]);
        voxlane_base::wipe(*parsed);
    }
    scan::stop();
    EXPECT_EQ(scan::hits(3), 0);
}

TEST_F(CommandsFreedMemory, PassphraseCommandsWipeTheirArgumentsWhateverTheOutcome) {
    std::vector<Step> steps = {
        {"set_history_passphrase", joined({R"({"passphrase":")", passphrase, R"("})"}), "answered"},
        {"set_history_passphrase", joined({R"({"passphrase":")", passphrase, R"("})"}), "historyPassphraseSet"},
        {"lock_history", joined({"{}"}), "answered"},
        {"unlock_history", joined({R"({"passphrase":")", wrong_passphrase, R"("})"}), "historyWrongPassphrase"},
        {"unlock_history", joined({R"({"passphrase":")", passphrase, R"("})"}), "answered"},
        {"change_history_passphrase",
         joined({R"({"old":")", wrong_passphrase, R"(","new":")", new_passphrase, R"("})"}), "historyWrongPassphrase"},
        // "old" is read and held before the missing "new" is refused.
        {"change_history_passphrase", joined({R"({"old":")", passphrase, R"("})"}), "refused"},
        {"change_history_passphrase", joined({R"({"old":")", passphrase, R"(","new":")", new_passphrase, R"("})"}),
         "answered"},
        {"remove_history_passphrase", joined({R"({"passphrase":")", passphrase, R"("})"}), "historyWrongPassphrase"},
        // Not an argument object: refused before anything is read.
        {"unlock_history", joined({R"([")", passphrase, R"("])"}), "refused"},
        {"remove_history_passphrase", joined({R"({"passphrase":")", new_passphrase, R"("})"}), "answered"},
        {"unlock_history", joined({R"({"passphrase":")", passphrase, R"("})"}), "historyNoPassphrase"},
        // A name no command has: the call goes unhandled.
        {"unlock_History", joined({R"({"passphrase":")", passphrase, R"("})"}), "refused"},
    };
    run(steps);
}

TEST_F(CommandsFreedMemory, SearchTextIsWipedWhateverTheOutcome) {
    const Text cursor_free = joined({R"({"query":")", search, R"("})"});
    std::vector<Step> steps = {
        {"history_list", cursor_free, "answered"},
        {"history_list", joined({R"({"query":"   )", search, R"(  ","cursor":null})"}), "answered"},
        // The query is taken before the cursor is refused.
        {"history_list", joined({R"({"query":")", search, R"(","cursor":{"atMs":1}})"}), "refused"},
    };
    run(steps);

    // Locked: the listing fails.
    ASSERT_TRUE(svc.history->with([](vh::History& h) { return h.set_passphrase("correct horse"); }));
    ASSERT_TRUE(svc.history->with([](vh::History& h) -> vh::Result<void> {
        h.lock();
        return {};
    }));
    std::vector<Step> locked = {{"history_list", cursor_free, "historyLocked"}};
    run(locked);

    // A task that cannot start is dropped with its arguments.
    svc.app.failures.set("spawn", "no thread");
    std::vector<Step> dropped = {{"history_list", cursor_free, "refused"},
                                 {"unlock_history", joined({R"({"passphrase":")", passphrase, R"("})"}), "refused"}};
    run(dropped);
    svc.app.failures.clear("spawn");
}

}  // namespace
