/*
 * Runs wtype once to press Shift+Insert and gives back a keystroke error unless wtype exits with
 * status 0.
 */
#include "wayland/wtype_keys.hpp"

#include "wayland/tool_run.hpp"

#include <fmt/format.h>

namespace voxlane_paste::wayland {

tl::expected<void, error::PasteError> WtypeShiftInsert::paste_shortcut() {
    // -m lets shift go after the Insert tap; nullopt means wtype gets no input.
    auto pressed = run_tool({{"wtype", "-M", "shift", "-k", "Insert", "-m", "shift"}, std::nullopt,
                             std::chrono::milliseconds(5000)});
    if (!pressed) return tl::unexpected(error::PasteError::keystroke(fmt::format("cannot run wtype: {}", pressed.error())));
    if (pressed->end == ToolOutcome::End::Exited && pressed->status == 0) return {};
    return tl::unexpected(error::PasteError::keystroke(fmt::format("wtype: {}", describe_failure(*pressed))));
}

}  // namespace voxlane_paste::wayland
