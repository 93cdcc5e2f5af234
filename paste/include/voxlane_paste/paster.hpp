#pragma once

#include "voxlane_paste/error.hpp"
#include "voxlane_paste/report.hpp"
#include "voxlane_paste/steps.hpp"

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace voxlane_paste::paster {

using PasteResult = tl::expected<PasteReport, error::PasteError>;

// Puts a text into the frontmost application. The paste ends on the loop that
// runs its steps; `done` receives the outcome exactly once, on that loop. A
// paste that fails before its first wait (no trust, clipboard not readable or
// not writable) calls `done` before paste() returns.
class Paster {
public:
    using Done = std::function<void(PasteResult)>;
    virtual ~Paster() = default;
    virtual void paste(std::string text, Done done) = 0;
};

// The clipboard as the paster sees it. The token changes whenever anyone else
// writes the clipboard, so a restore can tell whether it would overwrite them.
// A snapshot is empty (nullopt) when the contents could not be kept whole (too
// large, too many types, an owner too slow to answer): the paste then leaves
// the clipboard with the text instead of putting back only a part.
template <typename C>
concept Clipboard = std::movable<C> && std::movable<typename C::Snapshot> &&
                    std::equality_comparable<typename C::Token> &&
                    requires(C& c, typename C::Snapshot snapshot, std::string_view text) {
                        {
                            c.snapshot()
                            } -> std::same_as<tl::expected<std::optional<typename C::Snapshot>, error::PasteError>>;
                        { c.write_text(text) } -> std::same_as<tl::expected<typename C::Token, error::PasteError>>;
                        { c.token() } -> std::same_as<tl::expected<typename C::Token, error::PasteError>>;
                        { c.restore(std::move(snapshot)) } -> std::same_as<tl::expected<void, error::PasteError>>;
                    };

// A clipboard that can tell how often another client has read what it put
// there last (none: it cannot tell this time).
template <typename C>
concept TellsReads = requires(C& c) {
    { c.reads() } -> std::same_as<std::optional<std::uint64_t>>;
};

// The paste key stroke.
template <typename K>
concept Keystroke = std::movable<K> && requires(K& k) {
    { k.paste_shortcut() } -> std::same_as<tl::expected<void, error::PasteError>>;
};

// Where the steps run: the waits, the clock and the one-at-a-time order.
struct Loop {
    std::shared_ptr<steps::Scheduler> scheduler;
    std::shared_ptr<steps::PasteQueue> queue;
};

// What a paste does when the window has not read the text in time.
struct Unread {
    static constexpr std::chrono::milliseconds kLimit{3000};
    std::chrono::milliseconds within = kLimit;
    // Tells the user the text waits on the clipboard.
    std::function<void()> tell;
    // Where the key may have reached a window that does not paste on it:
    // types the text instead (the old clipboard comes back after it).
    std::function<tl::expected<void, error::PasteError>(std::string_view)> type_instead;
};

// Writes the text, sends the key stroke and, when asked to, puts the old
// clipboard back unless someone else wrote it meanwhile. Where the clipboard
// tells its reads, the old one comes back only once the window has read the
// text, after the restore delay; a text nobody reads in time is typed
// instead where the route can, else it stays on the clipboard, the user is
// told and the paste fails: a key that comes later still pastes the text,
// never the old clipboard. Elsewhere the restore delay is all the wait.
template <Clipboard C, Keystroke K>
class ClipboardPaster final : public Paster {
public:
    static constexpr std::chrono::milliseconds kReadPoll{10};

    // The clipboard and key stroke of one paste. The application in front
    // decides them (a terminal pastes with other keys, some from another
    // selection), so they are chosen as each paste begins.
    struct Route {
        C clipboard;
        K keystroke;
    };
    using Aim = std::function<Route()>;

    ClipboardPaster(PasteOptions options, Aim aim, std::function<bool()> trusted, Loop loop, Unread unread = {})
        : shared_(std::make_shared<Shared>(Shared{options.settle, options.restore_delay, options.restore,
                                                  std::move(aim), std::move(trusted), std::move(loop),
                                                  std::move(unread)})) {}

    // Every paste takes the same route.
    ClipboardPaster(PasteOptions options, C clipboard, K keystroke, std::function<bool()> trusted, Loop loop,
                    Unread unread = {})
        requires std::copy_constructible<C> && std::copy_constructible<K>
        : ClipboardPaster(
              options, [clipboard = std::move(clipboard), keystroke = std::move(keystroke)] {
                  return Route{clipboard, keystroke};
              },
              std::move(trusted), std::move(loop), std::move(unread)) {}

    // The paste keeps what it needs alive, so the paster may be dropped
    // before `done` is called.
    void paste(std::string text, Done done) override {
        auto queue = shared_->loop.queue;
        queue->run([shared = shared_, text = std::move(text), done = std::move(done)](
                       std::function<void()> finished) mutable {
            auto run = std::make_shared<Run>(std::move(shared), std::move(text), std::move(done), std::move(finished));
            run->begin();
        });
    }

private:
    struct Shared {
        std::chrono::milliseconds settle;
        std::chrono::milliseconds restore_delay;
        bool restore;
        Aim aim;
        std::function<bool()> trusted;
        Loop loop;
        Unread unread;
    };

    struct Run : std::enable_shared_from_this<Run> {
        Run(std::shared_ptr<Shared> s, std::string t, Done d, std::function<void()> f)
            : shared(std::move(s)), text(std::move(t)), done(std::move(d)), finished(std::move(f)) {}

        void begin() {
            start = shared->loop.scheduler->now();
            if (!shared->trusted()) return finish(tl::unexpected(error::PasteError::no_accessibility()));
            route.emplace(shared->aim());
            if (shared->restore) {
                auto taken = route->clipboard.snapshot();
                if (!taken) return finish(tl::unexpected(std::move(taken.error())));
                snapshot = std::move(*taken);
            }
            auto token = route->clipboard.write_text(text);
            if (!token) {
                snapshot.reset();
                return finish(tl::unexpected(std::move(token.error())));
            }
            written.emplace(std::move(*token));
            shared->loop.scheduler->after(shared->settle, [self = this->shared_from_this()] { self->send_stroke(); });
        }

        void send_stroke() {
            // Reads before the stroke are not the window's: a clipboard
            // manager takes a copy of every new clipboard.
            std::optional<std::uint64_t> reads_before;
            if constexpr (TellsReads<C>) {
                if (snapshot) reads_before = route->clipboard.reads();
            }
            stroke = route->keystroke.paste_shortcut();
            if (!snapshot) {
                if (!stroke) return finish(tl::unexpected(std::move(stroke.error())));
                return finish_report(false, shared->restore ? NotRestored::NotKept : NotRestored::ChangedMeanwhile);
            }
            // A failed stroke pasted nothing, so there is nothing to wait for.
            if (!stroke) return check_and_restore();
            if (reads_before) {
                stroke_sent = shared->loop.scheduler->now();
                return wait_for_read(*reads_before);
            }
            shared->loop.scheduler->after(shared->restore_delay,
                                          [self = this->shared_from_this()] { self->check_and_restore(); });
        }

        void wait_for_read(std::uint64_t before) {
            if constexpr (TellsReads<C>) {
                const auto reads = route->clipboard.reads();
                const auto current = route->clipboard.token();
                const bool taken_by_other = !current || !(*current == *written);
                if (taken_by_other) return check_and_restore();
                if (!reads || *reads > before) {
                    return shared->loop.scheduler->after(
                        shared->restore_delay, [self = this->shared_from_this()] { self->check_and_restore(); });
                }
                if (shared->loop.scheduler->now() - stroke_sent >= shared->unread.within) return left_unread();
                shared->loop.scheduler->after(kReadPoll, [self = this->shared_from_this(), before] {
                    self->wait_for_read(before);
                });
            }
        }

        // Putting the old clipboard back now would let a late key paste it.
        void left_unread() {
            if (shared->unread.type_instead) {
                // The text stays on the clipboard while it is typed: a paste
                // that comes after all gets it, never the old clipboard.
                if (auto typed = shared->unread.type_instead(text)) return check_and_restore();
            }
            snapshot.reset();
            if (shared->unread.tell) shared->unread.tell();
            finish(tl::unexpected(error::PasteError::keystroke(
                fmt::format("the window did not read the text within {} ms; it stays on the clipboard",
                            shared->unread.within.count()))));
        }

        void check_and_restore() {
            auto current = route->clipboard.token();
            std::optional<tl::expected<void, error::PasteError>> restored;
            if (current && *current == *written) {
                restored = route->clipboard.restore(std::move(*snapshot));
            }
            // Someone else wrote the clipboard (or it cannot be read): theirs stays.
            snapshot.reset();
            if (!stroke) return finish(tl::unexpected(std::move(stroke.error())));
            if (restored && !*restored) return finish(tl::unexpected(std::move(restored->error())));
            finish_report(restored.has_value(), NotRestored::ChangedMeanwhile);
        }

        void finish_report(bool restored, NotRestored why_not) {
            PasteReport report{whole_ms(shared->loop.scheduler->now() - start), restored};
            if (!restored) report.why_not = why_not;
            finish(report);
        }

        void finish(PasteResult result) {
            auto report = std::move(done);
            auto next = std::move(finished);
            if (report) report(std::move(result));
            if (next) next();
        }

        std::shared_ptr<Shared> shared;
        std::string text;
        Done done;
        std::function<void()> finished;
        steps::Clock::time_point start{};
        steps::Clock::time_point stroke_sent{};
        std::optional<Route> route;
        std::optional<typename C::Snapshot> snapshot;
        std::optional<typename C::Token> written;
        tl::expected<void, error::PasteError> stroke;
    };

    std::shared_ptr<Shared> shared_;
};

}  // namespace voxlane_paste::paster
