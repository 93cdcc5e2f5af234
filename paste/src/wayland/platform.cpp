#include "linux/main_loop.hpp"
#include "wayland/both_selections.hpp"
#include "voxlane_paste/wayland.hpp"
#include "wayland/copy_only_paster.hpp"
#include "wayland/data_control.hpp"
#include "wayland/typing_paster.hpp"
#include "wayland/wl_clipboard.hpp"
#include "wayland/wtype_keys.hpp"
#include "wayland/wtype_text.hpp"

namespace voxlane_paste::wayland {

tl::expected<std::unique_ptr<paster::Paster>, error::PasteError> paster_with(PasteOptions options,
                                                                              std::function<void()> copied_only) {
    return paster_for(probe(), options, std::move(copied_only));
}

namespace {

struct PortalKeystroke {
    std::function<tl::expected<void, error::PasteError>()> press;
    tl::expected<void, error::PasteError> paste_shortcut() { return press(); }
};

BothSelections both_selections() {
    const WlClipboard primary(WlClipboard::kLimit, WlClipboard::kMaxBytes, WlClipboard::Route::Detect,
                              Selection::Primary);
    return BothSelections(WlClipboard(), primary);
}

// wtype types short texts about as fast as a paste; a longer one is
// pasted, which takes the same time at any length. wtype's keys have
// reached the window when it ends, and a window that pastes on them reads
// the text at once; one that has not read it by `kPasteAnswer` does not
// paste on them (GTK 3 binds no key that comes with wtype's own keymap),
// and gets the text typed.
class TypedOrPasted final : public paster::Paster {
public:
    static constexpr std::chrono::milliseconds kPasteAnswer{1000};

    TypedOrPasted(PasteOptions options, std::function<void()> copied_only)
        : typed_(WtypeText(), WlClipboard(), copied_only, x11::main_loop()),
          pasted_(pasted_options(options), both_selections(), WtypeShiftInsert{}, [] { return true; },
                  x11::main_loop(), paster::Unread{kPasteAnswer, std::move(copied_only), type_with_wtype}) {}

    void paste(std::string text, Done done) override {
        // Terminals paste the primary selection: without it they would get
        // an older one.
        if (text.size() > kTypedAtMost && data_control::available(Selection::Primary)) {
            return pasted_.paste(std::move(text), std::move(done));
        }
        typed_.paste(std::move(text), std::move(done));
    }

private:
    // The compositor has the selections once they are written: no settle.
    static PasteOptions pasted_options(PasteOptions options) {
        options.settle = std::chrono::milliseconds(0);
        return options;
    }
    static tl::expected<void, error::PasteError> type_with_wtype(std::string_view text) {
        return WtypeText().type(text);
    }

    TypingPaster<WtypeText, WlClipboard> typed_;
    paster::ClipboardPaster<BothSelections, WtypeShiftInsert> pasted_;
};

}  // namespace

tl::expected<std::unique_ptr<paster::Paster>, error::PasteError> paster_for(
    const Capabilities& found, PasteOptions options, std::function<void()> copied_only,
    std::function<tl::expected<void, error::PasteError>()> portal_keystroke) {
    if (found.can_paste()) {
        if (found.data_control) return std::make_unique<TypedOrPasted>(options, std::move(copied_only));
        return std::make_unique<TypingPaster<WtypeText, WlClipboard>>(WtypeText(), WlClipboard(),
                                                                     std::move(copied_only), x11::main_loop());
    }
    if (found.can_copy() && portal_keystroke) {
        using Portal = paster::ClipboardPaster<BothSelections, PortalKeystroke>;
        return std::make_unique<Portal>(options, both_selections(), PortalKeystroke{std::move(portal_keystroke)},
                                        [] { return true; }, x11::main_loop(),
                                        paster::Unread{paster::Unread::kLimit, std::move(copied_only), {}});
    }
    if (found.can_copy()) {
        return std::make_unique<CopyOnlyPaster<WlClipboard>>(WlClipboard(), std::move(copied_only), x11::main_loop());
    }
    return tl::unexpected(error::PasteError::unsupported());
}

}  // namespace voxlane_paste::wayland
