/*
 * In-memory clipboard, keystroke, scheduler and paster that note what they are asked to do and
 * fail or answer as a test has set them. A call is journaled before its error is looked at, so a
 * failed step still shows in the order. The clipboard's change count is its token: writes and
 * restores raise it, a failed call leaves it alone. The scheduler moves its own clock instead of
 * sleeping.
 */
#include "voxlane_paste/testing/fakes.hpp"

#include <fmt/format.h>

namespace voxlane_paste::testing {

FakeClipboard::FakeClipboard(Journal journal) : state_(std::make_shared<State>()), journal_(std::move(journal)) {}

void FakeClipboard::write_by_other(Contents contents) {
    state_->contents = std::move(contents);
    ++state_->changes;
}

tl::expected<std::optional<FakeClipboard::Snapshot>, error::PasteError> FakeClipboard::snapshot() {
    journal_->push_back("snapshot");
    if (state_->snapshot_error) return tl::unexpected(*state_->snapshot_error);
    if (state_->snapshot_not_whole) return std::nullopt;
    return state_->contents;
}

tl::expected<FakeClipboard::Token, error::PasteError> FakeClipboard::write_text(std::string_view text) {
    journal_->push_back("write");
    if (state_->write_error) return tl::unexpected(*state_->write_error);
    state_->contents = {{"text/plain;charset=utf-8", std::string(text)}};
    return ++state_->changes;
}

tl::expected<FakeClipboard::Token, error::PasteError> FakeClipboard::token() {
    journal_->push_back("token");
    if (state_->token_error) return tl::unexpected(*state_->token_error);
    return state_->changes;
}

tl::expected<void, error::PasteError> FakeClipboard::restore(Snapshot snapshot) {
    journal_->push_back("restore");
    if (state_->restore_error) return tl::unexpected(*state_->restore_error);
    state_->contents = std::move(snapshot);
    ++state_->changes;
    return {};
}

FakeKeystroke::FakeKeystroke(Journal journal)
    : error_(std::make_shared<std::optional<error::PasteError>>()), journal_(std::move(journal)) {}

tl::expected<void, error::PasteError> FakeKeystroke::paste_shortcut() {
    journal_->push_back("keystroke");
    // Copies share the error, so fail_with() on the test's copy also reaches the one a paster
    // holds.
    if (*error_) return tl::unexpected(**error_);
    return {};
}

FakeScheduler::FakeScheduler(Journal journal) : journal_(std::move(journal)) {}

void FakeScheduler::after(std::chrono::milliseconds wait, std::function<void()> step) {
    if (held_) {
        pending_.emplace_back(wait, std::move(step));
        return;
    }
    run(wait, std::move(step));
}

bool FakeScheduler::run_next() {
    if (pending_.empty()) return false;
    auto [wait, step] = std::move(pending_.front());
    // Taken off the queue before it runs, because the step may call after() and queue the next
    // one.
    pending_.pop_front();
    run(wait, std::move(step));
    return true;
}

void FakeScheduler::run(std::chrono::milliseconds wait, std::function<void()> step) {
    journal_->push_back(fmt::format("wait {}", wait.count()));
    // The clock moves first, so the hook and the step both see the time at the end of the wait.
    now_ += wait;
    if (hook_) hook_(wait);
    step();
}

bool FakePaster::complete_next() {
    if (state_->waiting.empty()) return false;
    auto [result, done] = std::move(state_->waiting.front());
    state_->waiting.pop_front();
    if (done) done(std::move(result));
    return true;
}

void FakePaster::paste(std::string text, Done done) {
    state_->texts.push_back(std::move(text));
    auto next = [this]() -> paster::PasteResult {
        if (state_->results.empty()) return PasteReport{0, true};
        paster::PasteResult scripted = std::move(state_->results.front());
        state_->results.pop_front();
        return scripted;
    };
    // Taken even when the answer is held, so results go to pastes in the order they were asked
    // for.
    paster::PasteResult result = next();
    if (state_->held) {
        state_->waiting.emplace_back(std::move(result), std::move(done));
        return;
    }
    if (done) done(std::move(result));
}

}  // namespace voxlane_paste::testing
