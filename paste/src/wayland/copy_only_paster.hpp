#pragma once

// Where nothing can type into other windows: the text is left on the
// clipboard for the user to paste, the user is told, and the paste ends as
// not done (Unsupported), so the caller never reports a paste that did not
// happen.

#include "voxlane_paste/paster.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace voxlane_paste::wayland {

template <paster::Clipboard C>
class CopyOnlyPaster final : public paster::Paster {
public:
    CopyOnlyPaster(C clipboard, std::function<void()> copied_only, paster::Loop loop)
        : shared_(std::make_shared<Shared>(Shared{std::move(clipboard), std::move(copied_only), std::move(loop)})) {}

    void paste(std::string text, Done done) override {
        shared_->loop.queue->run([shared = shared_, text = std::move(text), done = std::move(done)](
                                     std::function<void()> finished) mutable {
            auto written = shared->clipboard.write_text(text);
            if (written && shared->copied_only) shared->copied_only();
            if (done) {
                done(written ? paster::PasteResult(tl::unexpected(error::PasteError::unsupported()))
                             : paster::PasteResult(tl::unexpected(std::move(written.error()))));
            }
            finished();
        });
    }

private:
    struct Shared {
        C clipboard;
        std::function<void()> copied_only;
        paster::Loop loop;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace voxlane_paste::wayland
