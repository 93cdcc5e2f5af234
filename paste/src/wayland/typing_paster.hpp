#pragma once

// Types the text into the focused window instead of pasting it: no paste key
// to guess (terminals paste with other keys, or none), and the clipboard is
// not touched. When the typing fails the text is left on the clipboard and
// the user is told, since some or none of it may have arrived.

#include "voxlane_paste/paster.hpp"

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace voxlane_paste::wayland {

template <typename T>
concept Typer = std::movable<T> && requires(T& t, std::string_view text) {
    { t.type(text) } -> std::same_as<tl::expected<void, error::PasteError>>;
};

template <Typer T, paster::Clipboard C>
class TypingPaster final : public paster::Paster {
public:
    TypingPaster(T typer, C clipboard, std::function<void()> copied_only, paster::Loop loop)
        : shared_(std::make_shared<Shared>(
              Shared{std::move(typer), std::move(clipboard), std::move(copied_only), std::move(loop)})) {}

    void paste(std::string text, Done done) override {
        shared_->loop.queue->run([shared = shared_, text = std::move(text), done = std::move(done)](
                                     std::function<void()> finished) mutable {
            const auto start = shared->loop.scheduler->now();
            auto typed = shared->typer.type(text);
            paster::PasteResult result = PasteReport{whole_ms(shared->loop.scheduler->now() - start), false,
                                                     NotRestored::NeverTaken};
            if (!typed) {
                if (shared->clipboard.write_text(text) && shared->copied_only) shared->copied_only();
                result = tl::unexpected(std::move(typed.error()));
            }
            if (done) done(std::move(result));
            finished();
        });
    }

private:
    struct Shared {
        T typer;
        C clipboard;
        std::function<void()> copied_only;
        paster::Loop loop;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace voxlane_paste::wayland
