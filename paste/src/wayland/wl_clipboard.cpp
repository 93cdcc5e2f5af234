#include "wayland/wl_clipboard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace voxlane_paste::wayland {

namespace {

constexpr std::string_view kTextType = "text/plain;charset=utf-8";

bool is_text(std::string_view type) {
    return type.substr(0, 5) == "text/" || type == "UTF8_STRING" || type == "STRING" || type == "TEXT";
}

// wl-paste says so, and fails, when nothing is on the clipboard.
bool says_empty(const ToolOutcome& outcome) {
    return outcome.end == ToolOutcome::End::Exited && outcome.status != 0 &&
           (outcome.errors.find("No selection") != std::string::npos ||
            outcome.errors.find("Nothing is copied") != std::string::npos);
}

std::vector<std::string> lines(const x11::WipedBytes& bytes) {
    std::vector<std::string> result;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty()) result.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

}  // namespace

std::optional<std::string> type_to_keep(const std::vector<std::string>& offered) {
    for (std::string_view wanted : {kTextType, std::string_view("text/plain"), std::string_view("UTF8_STRING")}) {
        if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return std::string(wanted);
    }
    for (const auto& type : offered) {
        if (is_text(type)) return type;
    }
    if (offered.empty()) return std::nullopt;
    return offered.front();
}

WlClipboard::WlClipboard(std::chrono::milliseconds limit) : limit_(limit), state_(std::make_shared<State>()) {}

tl::expected<std::optional<WlClipboard::Snapshot>, error::PasteError> WlClipboard::snapshot() {
    auto listed = run_tool({{"wl-paste", "--list-types"}, std::nullopt, limit_});
    if (!listed) return tl::unexpected(error::PasteError::clipboard(fmt::format("cannot run wl-paste: {}", listed.error())));
    if (says_empty(*listed)) return Snapshot{};
    if (listed->end != ToolOutcome::End::Exited) return std::nullopt;
    if (listed->status != 0) {
        return tl::unexpected(error::PasteError::clipboard(fmt::format("wl-paste: {}", describe_failure(*listed))));
    }
    const auto type = type_to_keep(lines(listed->output));
    if (!type) return Snapshot{};
    auto read = run_tool({{"wl-paste", "--no-newline", "--type", *type}, std::nullopt, limit_});
    if (!read) return tl::unexpected(error::PasteError::clipboard(fmt::format("cannot run wl-paste: {}", read.error())));
    if (says_empty(*read)) return Snapshot{};
    // Too slow, too large or gone meanwhile: the text stays instead.
    if (read->end != ToolOutcome::End::Exited || read->status != 0) return std::nullopt;
    return Snapshot{ClipboardEntry{*type, std::move(read->output)}};
}

tl::expected<void, error::PasteError> WlClipboard::serve(const std::string& type, std::string_view data) {
    auto copied = run_tool({{"wl-copy", "--type", type}, data, limit_, std::size_t{1} << 16, true});
    ++state_->serial;
    state_->serving = OwnedFd();
    if (!copied) return tl::unexpected(error::PasteError::clipboard(fmt::format("cannot run wl-copy: {}", copied.error())));
    if (copied->end != ToolOutcome::End::Exited || copied->status != 0) {
        return tl::unexpected(error::PasteError::clipboard(fmt::format("wl-copy: {}", describe_failure(*copied))));
    }
    state_->serving = std::move(copied->serving);
    return {};
}

tl::expected<WlClipboard::Token, error::PasteError> WlClipboard::write_text(std::string_view text) {
    if (auto served = serve(std::string(kTextType), text); !served) return tl::unexpected(std::move(served.error()));
    return token();
}

tl::expected<WlClipboard::Token, error::PasteError> WlClipboard::token() {
    return Token{state_->serial, still_serving(state_->serving)};
}

tl::expected<void, error::PasteError> WlClipboard::restore(Snapshot snapshot) {
    if (!snapshot) {
            auto cleared = run_tool({{"wl-copy", "--clear"}, std::nullopt, limit_});
        ++state_->serial;
        state_->serving = OwnedFd();
        if (!cleared) return tl::unexpected(error::PasteError::clipboard(fmt::format("cannot run wl-copy: {}", cleared.error())));
        if (cleared->end != ToolOutcome::End::Exited || cleared->status != 0) {
            return tl::unexpected(error::PasteError::clipboard(fmt::format("wl-copy: {}", describe_failure(*cleared))));
        }
        return {};
    }
    const auto& data = snapshot->data;
    return serve(snapshot->type, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace voxlane_paste::wayland
