/*
 * Runs CopyOnlyPaster against a fake clipboard and scheduler, once with a clipboard that takes the
 * text and once with one that refuses it. In both the paste ends in an error; the kind of error
 * and the count of notices tell the two apart.
 */
#include "voxlane_paste/testing/fakes.hpp"
#include "wayland/copy_only_paster.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace voxlane_paste::wayland {
namespace {

using testing::FakeClipboard;
using testing::FakeScheduler;

// The journal comes before the clipboard because the clipboard is built from it and members are
// initialised in order.
struct CopyOnly {
    testing::Journal journal = testing::make_journal();
    FakeClipboard clipboard{journal};
    int notices = 0;
    std::optional<paster::PasteResult> result;

    void paste(const std::string& text) {
        // The paster is gone when this returns and the tests run no loop afterwards, so the
        // callback must have set `result` by then.
        CopyOnlyPaster<FakeClipboard> paster(clipboard, [this] { ++notices; },
                                             paster::Loop{std::make_shared<FakeScheduler>(journal),
                                                          steps::PasteQueue::create()});
        paster.paste(text, [this](paster::PasteResult r) { result = std::move(r); });
    }
};

TEST(CopyOnlyPaster, LeavesTheTextOnTheClipboardTellsTheUserOnceAndReportsNothingPasted) {
    CopyOnly run;
    run.clipboard.state().contents = {{"text/plain", "the user's"}};
    run.paste("dictated");
    // The outer optional says that the callback ran, the inner result whether it was a paste.
    ASSERT_TRUE(run.result);
    ASSERT_FALSE(*run.result);
    EXPECT_TRUE(run.result->error().is_unsupported());
    EXPECT_EQ(run.notices, 1);
    const testing::Contents expected{{"text/plain;charset=utf-8", "dictated"}};
    EXPECT_EQ(run.clipboard.contents(), expected);
    // Nothing is typed and nothing is put back.
    EXPECT_EQ(*run.journal, std::vector<std::string>{"write"});
}

TEST(CopyOnlyPaster, AClipboardThatCannotBeWrittenIsTheErrorAndNoOneIsToldToPaste) {
    CopyOnly run;
    run.clipboard.state().write_error = error::PasteError::clipboard("wl-copy: no compositor");
    run.paste("dictated");
    ASSERT_TRUE(run.result);
    ASSERT_FALSE(*run.result);
    EXPECT_EQ(run.result->error(), error::PasteError::clipboard("wl-copy: no compositor"));
    EXPECT_EQ(run.notices, 0);
}

}  // namespace
}  // namespace voxlane_paste::wayland
