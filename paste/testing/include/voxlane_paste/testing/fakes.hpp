#pragma once

// In-memory stand-ins for the clipboard, the key stroke and the step loop,
// each able to fail on demand. They share a journal, so a test can read the
// order in which a paste touched them.

#include "voxlane_paste/error.hpp"
#include "voxlane_paste/paster.hpp"
#include "voxlane_paste/steps.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlane_paste::testing {

using Journal = std::shared_ptr<std::vector<std::string>>;
inline Journal make_journal() { return std::make_shared<std::vector<std::string>>(); }

// Clipboard contents: (type, data) pairs in order.
using Contents = std::vector<std::pair<std::string, std::string>>;

// A clipboard whose token is a change count, as on a pasteboard. Copies share
// one clipboard, so a test keeps a copy to look inside after the paste.
class FakeClipboard {
public:
    using Snapshot = Contents;
    using Token = std::int64_t;

    struct State {
        Contents contents;
        std::int64_t changes = 0;
        std::optional<error::PasteError> snapshot_error;
        bool snapshot_not_whole = false;  // the contents exceed what a snapshot keeps
        std::optional<error::PasteError> write_error;
        std::optional<error::PasteError> token_error;
        std::optional<error::PasteError> restore_error;
        std::optional<std::uint64_t> reads;  // none: the clipboard cannot tell its reads
    };

    explicit FakeClipboard(Journal journal = make_journal());

    State& state() { return *state_; }
    const Contents& contents() const { return state_->contents; }
    // Another application writes the clipboard.
    void write_by_other(Contents contents);

    tl::expected<std::optional<Snapshot>, error::PasteError> snapshot();
    tl::expected<Token, error::PasteError> write_text(std::string_view text);
    tl::expected<Token, error::PasteError> token();
    tl::expected<void, error::PasteError> restore(Snapshot snapshot);
    // Polled while the paste waits for the window: not journaled.
    std::optional<std::uint64_t> reads() const { return state_->reads; }

private:
    std::shared_ptr<State> state_;
    Journal journal_;
};

class FakeKeystroke {
public:
    explicit FakeKeystroke(Journal journal = make_journal());

    void fail_with(std::optional<error::PasteError> error) { *error_ = std::move(error); }
    tl::expected<void, error::PasteError> paste_shortcut();

private:
    std::shared_ptr<std::optional<error::PasteError>> error_;
    Journal journal_;
};

// A loop with a clock of its own. By default every wait passes at once (the
// clock moves on by the wait); held, the steps queue until run_next().
class FakeScheduler final : public steps::Scheduler {
public:
    explicit FakeScheduler(Journal journal = make_journal());

    void hold(bool held) { held_ = held; }
    // Called with each wait before its step runs (to act "during" a wait).
    void on_wait(std::function<void(std::chrono::milliseconds)> hook) { hook_ = std::move(hook); }
    void advance(std::chrono::nanoseconds span) { now_ += span; }
    bool run_next();
    std::size_t pending() const { return pending_.size(); }

    steps::Clock::time_point now() override { return now_; }
    void after(std::chrono::milliseconds wait, std::function<void()> step) override;

private:
    void run(std::chrono::milliseconds wait, std::function<void()> step);

    Journal journal_;
    steps::Clock::time_point now_{};
    bool held_ = false;
    std::function<void(std::chrono::milliseconds)> hook_;
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> pending_;
};

// A paster for the application's tests: records the texts and answers each
// paste with the next scripted result (a report with restored true when none
// is left). Held, the answers wait for complete_next().
class FakePaster final : public paster::Paster {
public:
    struct State {
        std::vector<std::string> texts;
        std::deque<paster::PasteResult> results;
        bool held = false;
        std::deque<std::pair<paster::PasteResult, Done>> waiting;
    };

    FakePaster() : state_(std::make_shared<State>()) {}
    // Copies share one state: keep one, hand the other over as the paster.
    std::shared_ptr<State> state() const { return state_; }

    void script(paster::PasteResult result) { state_->results.push_back(std::move(result)); }
    void hold(bool held) { state_->held = held; }
    bool complete_next();
    const std::vector<std::string>& texts() const { return state_->texts; }

    void paste(std::string text, Done done) override;

private:
    std::shared_ptr<State> state_;
};

}  // namespace voxlane_paste::testing
