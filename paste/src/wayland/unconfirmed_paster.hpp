#pragma once

// A paste key stroke whose effect cannot be seen: the window in front may
// paste with other keys (a terminal) or not at all. So the text stays on the
// clipboard, the user is told to paste it if it did not arrive, and the paste
// never counts as done (Unsupported).

#include "voxlane_paste/paster.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace voxlane_paste::wayland {

class UnconfirmedPaster final : public paster::Paster {
public:
    // `inner` writes the text and sends the stroke, and leaves the text on
    // the clipboard (no restore).
    UnconfirmedPaster(std::unique_ptr<paster::Paster> inner, std::function<void()> copied_only)
        : inner_(std::move(inner)), copied_only_(std::move(copied_only)) {}

    void paste(std::string text, Done done) override {
        inner_->paste(std::move(text), [copied_only = copied_only_, done = std::move(done)](paster::PasteResult result) {
            // A clipboard that took nothing has nothing for the user to paste.
            const bool on_clipboard = result || !result.error().is_clipboard();
            if (on_clipboard && copied_only) copied_only();
            if (!done) return;
            if (result) return done(tl::unexpected(error::PasteError::unsupported()));
            done(std::move(result));
        });
    }

private:
    std::unique_ptr<paster::Paster> inner_;
    std::function<void()> copied_only_;
};

}  // namespace voxlane_paste::wayland
