/*
 * Passes a selection's contents to a wl-copy child process before this one exits. Both selections
 * go through the same steps: ask data_control for the offer still being served, let type_to_keep
 * choose one of its types, feed that type's bytes to wl-copy, then compare the other types with
 * what was sent to log the loss. A selection without such an offer is left alone.
 */
#include "wayland/hand_on.hpp"

#include "wayland/data_control.hpp"
#include "wayland/tool_run.hpp"
#include "wayland/wl_clipboard.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <voxlane_base/log.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane_paste::wayland {

namespace {

auto logger() { return voxlane_base::log::module_logger("voxlane_paste::wayland"); }

void hand_on(Selection which) {
    const auto offer = data_control::still_served(which);
    if (!offer) return;
    const std::string_view name = which == Selection::Primary ? "primary selection" : "clipboard";
    std::vector<std::string> types;
    for (const auto& [type, index] : offer->types) types.push_back(type);
    const auto kept = type_to_keep(types);
    if (!kept) return;
    // The search cannot fail, because kept was picked from these same names. Its index points into
    // entries, where several names may share one item.
    const auto named = std::find_if(offer->types.begin(), offer->types.end(),
                                    [&](const auto& typed) { return typed.first == *kept; });
    const auto& data = offer->entries[named->second].data;
    std::vector<std::string> argv{"wl-copy", "--type", *kept};
    if (which == Selection::Primary) argv.insert(argv.begin() + 1, "--primary");
    // The tool gets 5000 ms to show a first sign of life and 2000 ms from then on, which bounds
    // the delay at exit.
    auto copied = run_tool({argv, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                            std::chrono::milliseconds(2000), std::size_t{1} << 16, true, std::chrono::milliseconds(5000)});
    if (!copied || copied->end != ToolOutcome::End::Exited || copied->status != 0) {
        logger()->warn("paste: the {} empties as the program ends: wl-copy did not take it ({})", name,
                       copied ? describe_failure(*copied) : copied.error());
        return;
    }
    // wl-copy serves one type (with the other names of text): a type that
    // held other data is lost.
    const auto same = [&](const x11::WipedBytes& other) {
        // Sizes are compared first because std::equal would run past the end of a shorter other.
        return other.size() == data.size() && std::equal(data.view().begin(), data.view().end(), other.view().begin());
    };
    std::vector<std::string> lost;
    for (const auto& [type, index] : offer->types) {
        if (!same(offer->entries[index].data)) lost.push_back(type);
    }
    if (lost.empty()) {
        logger()->info("paste: the {} goes to wl-copy as the program ends", name);
    } else {
        logger()->warn("paste: the {} goes to wl-copy as the program ends, as {} alone; not kept: {}", name, *kept,
                       fmt::join(lost, ", "));
    }
}

}  // namespace

void hand_on_served() {
    hand_on(Selection::Clipboard);
    hand_on(Selection::Primary);
}

}  // namespace voxlane_paste::wayland
