#include "wayland/wtype_keystroke.hpp"

#include "wayland/tool_run.hpp"

#include <fmt/format.h>

namespace voxlane_paste::wayland {

tl::expected<void, error::PasteError> WtypeKeystroke::paste_shortcut() {
    // wtype's keymap holds only the keys it types, and GTK 3 finds no key
    // binding on the last key of a keymap: a Control tap after the V (with
    // Control still down, so it means nothing) keeps the V off that place.
    auto typed = run_tool({{"wtype", "-M", "ctrl", "-P", "v", "-p", "v", "-P", "Control_L", "-p", "Control_L", "-m", "ctrl"},
                           std::nullopt,
                           limit_});
    if (!typed) return tl::unexpected(error::PasteError::keystroke(fmt::format("cannot run wtype: {}", typed.error())));
    if (typed->end == ToolOutcome::End::Exited && typed->status == 0) return {};
    return tl::unexpected(error::PasteError::keystroke(fmt::format("wtype: {}", describe_failure(*typed))));
}

}  // namespace voxlane_paste::wayland
