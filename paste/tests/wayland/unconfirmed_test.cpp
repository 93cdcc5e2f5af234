/*
 * Pastes through an UnconfirmedPaster wrapped around a ClipboardPaster on fakes, then checks the
 * reported error, the number of notices and what the clipboard holds. Each case injects at most
 * one failure, in the clipboard write or in the key stroke. Even the case without a failure ends
 * in an error, unsupported.
 */
#include "voxlane_paste/testing/fakes.hpp"
#include "wayland/unconfirmed_paster.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace voxlane_paste::wayland {
namespace {

using testing::FakeClipboard;
using testing::FakeKeystroke;
using testing::FakeScheduler;

TEST(UnconfirmedPaster, TheTextStaysOnTheClipboardTheUserIsToldAndNothingCountsAsPasted) {
    struct Case {
        const char* what;
        std::optional<error::PasteError> write_error;
        std::optional<error::PasteError> stroke_error;
        // One notice is due once the text is on the clipboard, whether or not the stroke went out.
        // A failed write expects 0 and leaves the user's contents in place.
        int notices;
        error::PasteError reported;
        testing::Contents left;
    };
    const testing::Contents theirs{{"text/plain", "the user's"}};
    const testing::Contents dictated{{"text/plain;charset=utf-8", "dictated"}};
    const Case cases[] = {
        {"the stroke was sent", std::nullopt, std::nullopt, 1, error::PasteError::unsupported(), dictated},
        {"the stroke failed", std::nullopt, error::PasteError::keystroke("no portal"), 1,
         error::PasteError::keystroke("no portal"), dictated},
        {"the clipboard took nothing", error::PasteError::clipboard("wl-copy: gone"), std::nullopt, 0,
         error::PasteError::clipboard("wl-copy: gone"), theirs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto journal = testing::make_journal();
        FakeClipboard clipboard(journal);
        clipboard.state().contents = theirs;
        clipboard.state().write_error = c.write_error;
        FakeKeystroke keystroke(journal);
        keystroke.fail_with(c.stroke_error);
        using Inner = paster::ClipboardPaster<FakeClipboard, FakeKeystroke>;
        const paster::Loop loop{std::make_shared<FakeScheduler>(journal), steps::PasteQueue::create()};
        // Declared before the paster, whose callback holds a reference to it, so that it outlives
        // the paster.
        int notices = 0;
        UnconfirmedPaster paster(
            std::make_unique<Inner>(PasteOptions{}, clipboard, keystroke, [] { return true; }, loop),
            [&notices] { ++notices; });
        std::optional<paster::PasteResult> result;
        paster.paste("dictated", [&result](paster::PasteResult r) { result = std::move(r); });
        // No loop runs between the paste and this check, so the callback must have been called
        // before paste returned.
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error(), c.reported);
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(clipboard.contents(), c.left);
    }
}

}  // namespace
}  // namespace voxlane_paste::wayland
