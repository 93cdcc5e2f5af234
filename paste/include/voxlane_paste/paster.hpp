#pragma once

#include "voxlane_paste/error.hpp"
#include "voxlane_paste/report.hpp"
#include "voxlane_paste/steps.hpp"

#include <tl/expected.hpp>

#include <concepts>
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

// Writes the text, sends the key stroke and, when asked to, puts the old
// clipboard back unless someone else wrote it meanwhile.
template <Clipboard C, Keystroke K>
class ClipboardPaster final : public Paster {
public:
    // The clipboard and key stroke of one paste. The application in front
    // decides them (a terminal pastes with other keys, some from another
    // selection), so they are chosen as each paste begins.
    struct Route {
        C clipboard;
        K keystroke;
    };
    using Aim = std::function<Route()>;

    ClipboardPaster(PasteOptions options, Aim aim, std::function<bool()> trusted, Loop loop)
        : shared_(std::make_shared<Shared>(Shared{options.settle, options.restore_delay, options.restore,
                                                  std::move(aim), std::move(trusted), std::move(loop)})) {}

    // Every paste takes the same route.
    ClipboardPaster(PasteOptions options, C clipboard, K keystroke, std::function<bool()> trusted, Loop loop)
        requires std::copy_constructible<C> && std::copy_constructible<K>
        : ClipboardPaster(
              options, [clipboard = std::move(clipboard), keystroke = std::move(keystroke)] {
                  return Route{clipboard, keystroke};
              },
              std::move(trusted), std::move(loop)) {}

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
            stroke = route->keystroke.paste_shortcut();
            if (!snapshot) {
                if (!stroke) return finish(tl::unexpected(std::move(stroke.error())));
                return finish_report(false);
            }
            // A failed stroke pasted nothing, so there is nothing to wait for.
            if (!stroke) return check_and_restore();
            shared->loop.scheduler->after(shared->restore_delay,
                                          [self = this->shared_from_this()] { self->check_and_restore(); });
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
            finish_report(restored.has_value());
        }

        void finish_report(bool restored) {
            finish(PasteReport{whole_ms(shared->loop.scheduler->now() - start), restored});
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
        std::optional<Route> route;
        std::optional<typename C::Snapshot> snapshot;
        std::optional<typename C::Token> written;
        tl::expected<void, error::PasteError> stroke;
    };

    std::shared_ptr<Shared> shared_;
};

}  // namespace voxlane_paste::paster
