#include "wayland/wtype_text.hpp"

#include "wayland/tool_run.hpp"

#include <fmt/format.h>

namespace voxlane_paste::wayland {

tl::expected<void, error::PasteError> WtypeText::type(std::string_view text) {
    if (text.empty()) return {};
    // wtype gives each new character a key of its keymap and sends the keymap
    // again: about 7 ms a character on an idle machine, several times that on
    // a busy one. The user sees the text come, so the limit only catches a
    // wtype that hangs.
    const auto limit = limit_ + std::chrono::milliseconds(50) * static_cast<long>(text.size());
    auto typed = run_tool({{"wtype", "-"}, text, limit});
    if (!typed) return tl::unexpected(error::PasteError::keystroke(fmt::format("cannot run wtype: {}", typed.error())));
    if (typed->end == ToolOutcome::End::Exited && typed->status == 0) return {};
    return tl::unexpected(error::PasteError::keystroke(fmt::format("wtype: {}", describe_failure(*typed))));
}

}  // namespace voxlane_paste::wayland
