/*
 * Drives ClipboardPaster through the in-memory fakes and checks the order of its steps in the
 * shared journal, the result given to the callback and what the clipboard holds at the end. A Rig
 * ties the fakes to one journal, one scheduler and one queue. Unless the scheduler is held, a
 * paste runs to its end inside the paste() call; held, it stops at each wait until run_next(),
 * which shows how queued pastes take turns. The last tests cover the rounding and the upper limit
 * of whole_ms().
 */
#include "voxlane_paste/paster.hpp"
#include "voxlane_paste/testing/fakes.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using voxlane_paste::PasteOptions;
using voxlane_paste::PasteReport;
using voxlane_paste::error::PasteError;
using voxlane_paste::paster::ClipboardPaster;
using voxlane_paste::paster::PasteResult;
using namespace voxlane_paste::testing;
using namespace std::chrono_literals;

using FakePasterType = ClipboardPaster<FakeClipboard, FakeKeystroke>;

// The length of 6 is given because the image data has a NUL inside: built from the pointer alone,
// the string would stop after four bytes, and a restore that cuts data at a NUL would go
// unnoticed.
const Contents kOld{{"text/plain;charset=utf-8", "old"}, {"image/png", std::string("\x89PNG\0x", 6)}};
const Contents kDictated{{"text/plain;charset=utf-8", "dictated text"}};

// Members are built in the order they are declared, so the journal has to come before the fakes
// that take it. The trust check of each paster points back to the Rig, which must outlive the
// pastes.
struct Rig {
    Journal journal = make_journal();
    FakeClipboard clipboard{journal};
    FakeKeystroke keystroke{journal};
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(journal);
    std::shared_ptr<voxlane_paste::steps::PasteQueue> queue = voxlane_paste::steps::PasteQueue::create();
    bool trusted = true;

    std::unique_ptr<voxlane_paste::paster::Paster> paster(PasteOptions options) {
        return std::make_unique<FakePasterType>(options, clipboard, keystroke, [this] { return trusted; },
                                                voxlane_paste::paster::Loop{scheduler, queue});
    }

    // Meant for a scheduler that is not held: the callback then runs before paste() returns, and
    // an empty result means it was never called. Held, it would later write to a local that is
    // gone.
    std::optional<PasteResult> paste(PasteOptions options, std::string text = "dictated text") {
        std::optional<PasteResult> result;
        paster(options)->paste(std::move(text), [&](PasteResult r) { result = std::move(r); });
        return result;
    }
};

const PasteOptions kRestore{50ms, 300ms, true};
const PasteOptions kNoRestore{50ms, 300ms, false};

// Each flag makes that call of a fake fail, except not_whole: there the snapshot returns none
// without an error, which must not stop the paste.
struct Failures {
    bool snapshot = false, write = false, stroke = false, token = false, restore = false, not_whole = false;
};

struct OrderCase {
    std::string name;
    PasteOptions options;
    bool trusted;
    Failures fail;
    std::vector<std::string> journal;
    std::optional<PasteError> error;  // else a report
    PasteReport report;
    Contents after;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class PasteOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PasteOrder, StepsAndOutcome) {
    const OrderCase& c = GetParam();
    Rig rig;
    rig.trusted = c.trusted;
    rig.clipboard.write_by_other(kOld);
    auto& state = rig.clipboard.state();
    if (c.fail.snapshot) state.snapshot_error = PasteError::clipboard("snapshot");
    state.snapshot_not_whole = c.fail.not_whole;
    if (c.fail.write) state.write_error = PasteError::clipboard("write");
    if (c.fail.token) state.token_error = PasteError::clipboard("token");
    if (c.fail.restore) state.restore_error = PasteError::clipboard("restore");
    if (c.fail.stroke) rig.keystroke.fail_with(PasteError::keystroke("stroke"));

    auto result = rig.paste(c.options);

    ASSERT_TRUE(result.has_value()) << "the paste never finished";
    EXPECT_EQ(*rig.journal, c.journal);
    if (c.error) {
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error(), *c.error);
    } else {
        ASSERT_TRUE(result->has_value()) << to_string(result->error());
        // The fake clock moves only by the waits here, so the reported time is exact: 50 + 300 =
        // 350 with the restore delay, 50 without.
        EXPECT_EQ(**result, c.report);
    }
    EXPECT_EQ(rig.clipboard.contents(), c.after);
}

// With several steps set to fail at once, the error that comes back shows which step ran first,
// and the journal shows that nothing ran after it.
const Failures kAll{true, true, true, true, true, false};
// The token is read right before the restore and must equal the one from the write. In the fake,
// kOld makes the count 1 and the write makes it 2, so a token of 2 means nobody else wrote.
const std::vector<std::string> kFullRestore{"snapshot", "write", "wait 50", "keystroke", "wait 300", "token", "restore"};
// A failed stroke skips the 300 ms delay but still checks the token before the old contents go
// back.
const std::vector<std::string> kStrokeFailedRestore{"snapshot", "write", "wait 50", "keystroke", "token", "restore"};

// When both stroke and restore fail, the stroke's error is the one returned. A failed restore
// makes the paste an error even though the stroke went out. An unreadable token does not: the
// restore is left out, since nothing then tells whether another application wrote, and the report
// says restored false.
INSTANTIATE_TEST_SUITE_P(
    Paste, PasteOrder,
    ::testing::Values(
        OrderCase{"Restored", kRestore, true, {}, kFullRestore, std::nullopt, {350, true}, kOld},
        OrderCase{"NoRestoreReturnsAfterStroke", kNoRestore, true, {}, {"write", "wait 50", "keystroke"},
                  std::nullopt, {50, false}, kDictated},
        OrderCase{"NoRestoreTakesNoSnapshot", kNoRestore, true, {.snapshot = true, .token = true},
                  {"write", "wait 50", "keystroke"}, std::nullopt, {50, false}, kDictated},
        OrderCase{"UntrustedTouchesNothing", kRestore, false, kAll, {}, PasteError::no_accessibility(), {}, kOld},
        OrderCase{"SnapshotBeforeWrite", kRestore, true, kAll, {"snapshot"}, PasteError::clipboard("snapshot"), {},
                  kOld},
        OrderCase{"WriteBeforeStroke", kRestore, true, {.write = true, .stroke = true, .restore = true},
                  {"snapshot", "write"}, PasteError::clipboard("write"), {}, kOld},
        OrderCase{"StrokeBeforeRestore", kRestore, true, {.stroke = true, .restore = true}, kStrokeFailedRestore,
                  PasteError::keystroke("stroke"), {}, kDictated},
        OrderCase{"FailedStrokeStillRestores", kRestore, true, {.stroke = true}, kStrokeFailedRestore,
                  PasteError::keystroke("stroke"), {}, kOld},
        OrderCase{"FailedStrokeWithoutRestore", kNoRestore, true, {.stroke = true},
                  {"write", "wait 50", "keystroke"}, PasteError::keystroke("stroke"), {}, kDictated},
        OrderCase{"RestoreFailure", kRestore, true, {.restore = true}, kFullRestore, PasteError::clipboard("restore"),
                  {}, kDictated},
        OrderCase{"SnapshotNotWholePastesWithoutRestore", kRestore, true, {.not_whole = true},
                  {"snapshot", "write", "wait 50", "keystroke"}, std::nullopt,
                  {50, false, voxlane_paste::NotRestored::NotKept}, kDictated},
        OrderCase{"SnapshotNotWholeWithFailedStroke", kRestore, true, {.stroke = true, .not_whole = true},
                  {"snapshot", "write", "wait 50", "keystroke"}, PasteError::keystroke("stroke"), {}, kDictated},
        OrderCase{"UnreadableTokenSkipsRestore", kRestore, true, {.token = true},
                  {"snapshot", "write", "wait 50", "keystroke", "wait 300", "token"}, std::nullopt, {350, false},
                  kDictated}),
    [](const auto& info) { return info.param.name; });

// Where the clipboard tells its reads, the old contents come back only once
// the window read the text, after the restore delay; nobody reading it
// within the bound leaves the text there, tells the user and is no paste.
TEST(PasteAfterRead, TheOldClipboardComesBackOnlyAfterTheWindowReadTheText) {
    using Limit = std::chrono::milliseconds;
    // Where pasted is false, a keystroke error and one call of the unread hook are expected.
    // Another application's copy also ends the wait, but as a paste without a restore.
    struct Case {
        const char* what;
        std::optional<Limit> read_after;  // after the stroke; none: never
        std::optional<Limit> other_writes_after;
        bool pasted;
        bool restored;
        Contents after;
    };
    const Contents theirs{{"text/plain", "theirs"}};
    const Case cases[] = {
        {"read at once", Limit(0), std::nullopt, true, true, kOld},
        {"read a second late", Limit(1000), std::nullopt, true, true, kOld},
        {"read just within the bound", Limit(2900), std::nullopt, true, true, kOld},
        {"never read", std::nullopt, std::nullopt, false, false, kDictated},
        {"someone else copies before any read", std::nullopt, Limit(500), true, false, theirs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.clipboard.write_by_other(kOld);
        // The count does not start at zero, so the paster has to look for a rise above 4 and not
        // for any read at all.
        rig.clipboard.state().reads = 4;  // a clipboard manager's copies, before the stroke
        int told = 0;
        std::optional<voxlane_paste::steps::Clock::time_point> stroke;
        rig.scheduler->on_wait([&](std::chrono::milliseconds wait) {
            if (wait == 50ms) return;  // the settle, before the stroke
            // The hook runs once the clock has moved, so this marks the end of the first wait
            // after the stroke, and the times in the cases count from there: Limit(0) is met in
            // this same call.
            if (!stroke) stroke = rig.scheduler->now();
            const auto since = rig.scheduler->now() - *stroke;
            if (c.read_after && since >= *c.read_after && rig.clipboard.state().reads == 4u) {
                rig.clipboard.state().reads = 5;
            }
            // The check of the contents makes this write happen once; without it each later wait
            // would write again and raise the change count.
            if (c.other_writes_after && since >= *c.other_writes_after && rig.clipboard.contents() != theirs) {
                rig.clipboard.write_by_other(theirs);
            }
        });
        FakePasterType paster(kRestore, rig.clipboard, rig.keystroke, [] { return true; },
                              voxlane_paste::paster::Loop{rig.scheduler, rig.queue},
                              voxlane_paste::paster::Unread{voxlane_paste::paster::Unread::kLimit, [&told] { ++told; }, {}});
        std::optional<PasteResult> result;
        paster.paste("dictated text", [&](PasteResult r) { result = std::move(r); });
        ASSERT_TRUE(result.has_value()) << "the paste never finished";
        EXPECT_EQ(result->has_value(), c.pasted);
        if (*result) {
            EXPECT_EQ((*result)->restored, c.restored);
        } else {
            EXPECT_TRUE(result->error().is_keystroke());
        }
        EXPECT_EQ(told, c.pasted ? 0 : 1);
        EXPECT_EQ(rig.clipboard.contents(), c.after);
        // The restore delay follows the read.
        if (c.restored) {
            // A restoring paste ends in "wait 300", "token", "restore", so the third entry from
            // the end is the delay.
            EXPECT_EQ(rig.journal->at(rig.journal->size() - 3), "wait 300");
        }
    }
}

TEST(PasteRestore, AnotherWriterDuringTheDelayKeepsTheirContents) {
    Rig rig;
    rig.clipboard.write_by_other(kOld);
    const Contents theirs{{"text/plain", "theirs"}};
    rig.scheduler->on_wait([&](std::chrono::milliseconds wait) {
        // This write falls in the delay, before the token is read: kOld made the count 1, the
        // paste 2 and this one 3, so the token no longer matches and the restore is dropped.
        if (wait == 300ms) rig.clipboard.write_by_other(theirs);
    });

    auto result = rig.paste(kRestore);

    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(**result, (PasteReport{350, false}));
    EXPECT_EQ(rig.clipboard.contents(), theirs);
    EXPECT_EQ(rig.journal->back(), "token");
}

TEST(PasteRestore, EmptyClipboardIsEmptyAgain) {
    Rig rig;
    // An empty clipboard gives a snapshot without entries, which differs from no snapshot at all:
    // it is put back, and restored is true.
    auto result = rig.paste(kRestore);
    ASSERT_TRUE(result && result->has_value());
    EXPECT_TRUE((*result)->restored);
    EXPECT_TRUE(rig.clipboard.contents().empty());
}

TEST(PasteQueue, PastesRunOneAtATimeInOrder) {
    Rig rig;
    rig.scheduler->hold(true);
    std::vector<std::string> finished;
    auto first = rig.paster(kNoRestore);
    auto second = rig.paster(kNoRestore);
    // The first paste writes at once and stops at its settle wait; the second only joins the
    // queue, hence the single "write" below.
    first->paste("one", [&](PasteResult r) { finished.push_back(r ? "one" : "error"); });
    second->paste("two", [&](PasteResult r) { finished.push_back(r ? "two" : "error"); });
    // The pasters may go away; their pastes still end.
    first.reset();
    second.reset();

    EXPECT_EQ(*rig.journal, (std::vector<std::string>{"write"}));
    EXPECT_EQ(rig.clipboard.contents(), (Contents{{"text/plain;charset=utf-8", "one"}}));
    // One step ends the first paste with its stroke and also begins the second, which writes its
    // text before run_next() returns.
    ASSERT_TRUE(rig.scheduler->run_next());
    EXPECT_EQ(finished, std::vector<std::string>{"one"});
    EXPECT_EQ(rig.clipboard.contents(), (Contents{{"text/plain;charset=utf-8", "two"}}));
    ASSERT_TRUE(rig.scheduler->run_next());
    EXPECT_EQ(finished, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(rig.queue->busy());
}

// The application in front decides the clipboard and the keys, so they are
// chosen as each paste begins (after the trust check), not when the paster is
// made: a queued paste may begin after the user switched windows.
TEST(PasteRoute, IsChosenAsEachPasteBegins) {
    Rig rig;
    rig.scheduler->hold(true);
    auto paster = [&] {
        // In place of a fixed clipboard and keystroke the paster gets a function that returns
        // both; the "aim" entry shows when it is called.
        return std::make_unique<FakePasterType>(
            kNoRestore,
            [&] {
                rig.journal->push_back("aim");
                return FakePasterType::Route{rig.clipboard, rig.keystroke};
            },
            [&] { return rig.trusted; }, voxlane_paste::paster::Loop{rig.scheduler, rig.queue});
    };
    int finished = 0;
    paster()->paste("one", [&](PasteResult) { ++finished; });
    paster()->paste("two", [&](PasteResult) { ++finished; });
    EXPECT_EQ(*rig.journal, (std::vector<std::string>{"aim", "write"}));
    ASSERT_TRUE(rig.scheduler->run_next());
    ASSERT_TRUE(rig.scheduler->run_next());
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(*rig.journal,
              (std::vector<std::string>{"aim", "write", "wait 50", "keystroke", "aim", "write", "wait 50", "keystroke"}));

    rig.journal->clear();
    rig.trusted = false;
    // Ends within the call though the scheduler is still held, because the trust check comes
    // before the first wait; finished counts errors too.
    paster()->paste("three", [&](PasteResult) { ++finished; });
    EXPECT_EQ(finished, 3);
    EXPECT_TRUE(rig.journal->empty()) << "an untrusted paste looks at nothing";
}

struct MsCase {
    std::uint64_t seconds;
    std::uint32_t nanos;
    std::uint64_t ms;
};

void PrintTo(const MsCase& c, std::ostream* os) { *os << c.seconds << " s " << c.nanos << " ns"; }

class WholeMs : public ::testing::TestWithParam<MsCase> {};

TEST_P(WholeMs, NeverWraps) {
    EXPECT_EQ(voxlane_paste::whole_ms(GetParam().seconds, GetParam().nanos), GetParam().ms);
}

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
// Parts of a millisecond are dropped, so 999,999 ns gives 0. kMax / 1000 is 18446744073709551 s,
// which leaves room for 615 ms more: with 615,999,999 ns the result is exactly kMax, and one
// nanosecond more would pass it, so it stays at kMax.
INSTANTIATE_TEST_SUITE_P(Report, WholeMs,
                         ::testing::Values(MsCase{0, 999'999, 0}, MsCase{1, 500'000'000, 1500},
                                           MsCase{kMax / 1000, 615'999'999, kMax},
                                           MsCase{kMax / 1000, 616'000'000, kMax}, MsCase{kMax, 0, kMax}),
                         [](const auto& info) {
                             return std::to_string(info.param.seconds) + "s" + std::to_string(info.param.nanos) + "ns";
                         });

TEST(WholeMsSpan, NegativeSpanIsZero) { EXPECT_EQ(voxlane_paste::whole_ms(std::chrono::nanoseconds(-5)), 0u); }

}  // namespace
