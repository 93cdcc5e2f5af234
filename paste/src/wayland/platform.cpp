#include "linux/main_loop.hpp"
#include "wayland/both_selections.hpp"
#include "voxlane_paste/wayland.hpp"
#include "wayland/copy_only_paster.hpp"
#include "wayland/typing_paster.hpp"
#include "wayland/wl_clipboard.hpp"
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

}  // namespace

tl::expected<std::unique_ptr<paster::Paster>, error::PasteError> paster_for(
    const Capabilities& found, PasteOptions options, std::function<void()> copied_only,
    std::function<tl::expected<void, error::PasteError>()> portal_keystroke) {
    if (found.can_paste()) {
        return std::make_unique<TypingPaster<WtypeText, WlClipboard>>(WtypeText(), WlClipboard(),
                                                                     std::move(copied_only), x11::main_loop());
    }
    if (found.can_copy() && portal_keystroke) {
        using Portal = paster::ClipboardPaster<BothSelections, PortalKeystroke>;
        const WlClipboard primary(WlClipboard::kLimit, WlClipboard::kMaxTypeBytes, WlClipboard::Route::Detect,
                                  Selection::Primary);
        return std::make_unique<Portal>(options, BothSelections(WlClipboard(), primary),
                                        PortalKeystroke{std::move(portal_keystroke)},
                                        [] { return true; }, x11::main_loop());
    }
    if (found.can_copy()) {
        return std::make_unique<CopyOnlyPaster<WlClipboard>>(WlClipboard(), std::move(copied_only), x11::main_loop());
    }
    return tl::unexpected(error::PasteError::unsupported());
}

}  // namespace voxlane_paste::wayland
