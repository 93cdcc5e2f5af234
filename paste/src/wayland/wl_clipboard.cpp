/*
 * Reads, replaces and puts back one Wayland selection, either through the compositor's
 * data-control protocol or by running wl-copy and wl-paste. own_protocol() picks the route, and
 * snapshot(), write_text() and restore() branch on it. snapshot() has to come before write_text(),
 * which replaces what it would read; its result is what restore() takes. state_ ties the calls
 * together: writing sets the serial and whatever is serving now, and token() and reads() report
 * from it.
 */
#include "wayland/wl_clipboard.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>
#include <voxlane_base/log.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

namespace voxlane_paste::wayland {

namespace {

auto logger() { return voxlane_base::log::module_logger("voxlane_paste::wayland"); }

std::string_view selection_name(Selection which) {
    return which == Selection::Primary ? "primary selection" : "clipboard";
}

constexpr std::string_view kTextType = "text/plain;charset=utf-8";
// What the dictated text is offered as: UTF-8 under every name text goes by.
constexpr std::string_view kTextTypes[] = {kTextType, "text/plain", "UTF8_STRING", "STRING", "TEXT"};

// substr clamps to the length, so a type shorter than five characters is compared whole and does
// not throw.
bool is_text(std::string_view type) {
    return type.substr(0, 5) == "text/" || type == "UTF8_STRING" || type == "STRING" || type == "TEXT";
}

// wl-paste says so, and fails, when nothing is on the clipboard.
bool says_empty(const ToolOutcome& outcome) {
    return outcome.end == ToolOutcome::End::Exited && outcome.status != 0 &&
           (outcome.errors.find("No selection") != std::string::npos ||
            outcome.errors.find("Nothing is copied") != std::string::npos);
}

// Blank lines are skipped and a last line without a newline still counts: "a\n\nb" gives "a" and
// "b".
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

std::string_view view_of(const x11::WipedBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// How soon the desktop itself reads a new clipboard, where it does.
constexpr std::chrono::milliseconds kCopiedByDesktopWithin{250};

// wl-copy 2.1 makes its buffer folder in /tmp whatever TMPDIR says.
const std::filesystem::path kCopyBufferFolder = "/tmp";

}  // namespace

// Preference goes by the order of the wanted names, not by the order offered: image/png,
// text/html, UTF8_STRING gives UTF8_STRING. Without a wanted name the first text type wins, so
// image/png, text/html gives text/html, and failing that the first type of any kind. Only an empty
// list gives nullopt.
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

// Deletes the folders in which wl-copy keeps its input, but only those whose stdin file holds
// exactly these bytes, so the buffer of a wl-copy serving something else stays.
void remove_copy_buffers(const std::filesystem::path& folder, std::string_view data) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind("wl-copy-buffer-", 0) != 0) continue;
        struct stat info {};
        // lstat does not follow links, so a symbolic link with the right name is passed over, as
        // is a folder of another user.
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        const auto buffer = entry.path() / "stdin";
        std::error_code size_error;
        // The cheap size check spares reading files that cannot match, and it guarantees that the
        // comparison below reads no further than the file's end.
        if (std::filesystem::file_size(buffer, size_error) != data.size() || size_error) continue;
        std::ifstream in(buffer, std::ios::binary);
        const bool same = std::equal(data.begin(), data.end(), std::istreambuf_iterator<char>(in));
        in.close();
        if (same) std::filesystem::remove_all(entry.path(), error);
    }
}

WlClipboard::WlClipboard(std::chrono::milliseconds limit, std::size_t max_bytes, Route route, Selection selection)
    : selection_(selection), limit_(limit), max_bytes_(max_bytes), state_(std::make_shared<State>()) {
    // With Route::Detect the value stays unset, and own_protocol() fills it on first use.
    if (route == Route::Tools) state_->own_protocol = false;
}

// The compositor is asked once and the answer is kept, so later calls on this state take the same
// route. Availability is asked for this selection in particular.
bool WlClipboard::own_protocol() {
    if (!state_->own_protocol) state_->own_protocol = data_control::available(selection_);
    return *state_->own_protocol;
}

std::vector<std::string> WlClipboard::tool(std::initializer_list<std::string> argv) const {
    std::vector<std::string> command(argv);
    // The option goes after the program name, which run_tool needs in front: wl-paste --list-types
    // becomes wl-paste --primary --list-types.
    if (selection_ == Selection::Primary) command.insert(command.begin() + 1, "--primary");
    return command;
}

// The result has three meanings. An error says the tools could not do their work; nullopt says
// there is something that could not be kept; an empty Snapshot says there was nothing, which
// restore() answers by clearing the selection. On the protocol route a failed read is logged and
// becomes nullopt, not an error.
tl::expected<std::optional<WlClipboard::Snapshot>, error::PasteError> WlClipboard::snapshot(
    std::chrono::milliseconds within) {
    if (!own_protocol()) return snapshot_by_tools(within);
    auto read = data_control::read({max_bytes_, within}, selection_);
    if (!read) {
        logger()->warn("paste: the {} is not kept: {}", selection_name(selection_), read.error());
        return std::nullopt;
    }
    if (!read->left_out.empty()) {
        logger()->warn("paste: the {} is kept without {}{}", selection_name(selection_),
                       fmt::join(read->left_out, ", "),
                       read->entries.empty() ? "; nothing of it could be kept, the dictated text stays there" : "");
    }
    // Nothing could be kept: the text stays rather than an empty clipboard.
    if (read->entries.empty() && !read->left_out.empty()) return std::nullopt;
    return std::move(read->entries);
}

tl::expected<std::optional<WlClipboard::Snapshot>, error::PasteError> WlClipboard::snapshot_by_tools(
    std::chrono::milliseconds within) {
    // One type, read by a tool that takes a while to start on a busy
    // machine: each run has the tools' own limit.
    (void)within;
    const auto left = [this] { return limit_; };
    auto listed = run_tool({tool({"wl-paste", "--list-types"}), std::nullopt, left()});
    if (!listed) return tl::unexpected(error::PasteError::clipboard(fmt::format("cannot run wl-paste: {}", listed.error())));
    // This has to come before the status check: wl-paste exits with a failure on an empty
    // selection, which would otherwise be reported as an error.
    if (says_empty(*listed)) return Snapshot{};
    if (listed->end != ToolOutcome::End::Exited) {
        logger()->warn("paste: the {} is not kept: its owner named no types within {} ms", selection_name(selection_),
                       limit_.count());
        return std::nullopt;
    }
    if (listed->status != 0) {
        return tl::unexpected(error::PasteError::clipboard(fmt::format("wl-paste: {}", describe_failure(*listed))));
    }
    const auto offered = lines(listed->output);
    const auto type = type_to_keep(offered);
    if (!type) return Snapshot{};
    // Without --no-newline wl-paste may add a line break to text, and restore() would then put
    // back something other than what was there. Output beyond max_bytes_ ends the run as TooLarge.
    auto read = run_tool({tool({"wl-paste", "--no-newline", "--type", *type}), std::nullopt, left(), max_bytes_});
    if (!read) return tl::unexpected(error::PasteError::clipboard(fmt::format("cannot run wl-paste: {}", read.error())));
    if (says_empty(*read)) return Snapshot{};
    // Too slow, too large or gone meanwhile: the text stays instead.
    if (read->end != ToolOutcome::End::Exited || read->status != 0) {
        logger()->warn("paste: the {} is not kept: its {} {}", selection_name(selection_), *type,
                       read->end == ToolOutcome::End::TooLarge ? fmt::format("is over {} bytes", max_bytes_)
                                                               : describe_failure(*read));
        return std::nullopt;
    }
    // wl-copy serves one type (with the other names of text): say what else is lost.
    std::vector<std::string> lost;
    for (const auto& other : offered) {
        // With text/plain;charset=utf-8 kept, an offered STRING is not listed as lost but
        // image/png is.
        if (other != *type && !(is_text(other) && is_text(*type))) lost.push_back(other);
    }
    if (!lost.empty()) {
        logger()->warn("paste: the {} is kept as {} alone (wl-clipboard keeps one type); not kept: {}",
                       selection_name(selection_), *type, fmt::join(lost, ", "));
    }
    Snapshot kept;
    kept.push_back(ClipboardEntry{*type, std::move(read->output)});
    return kept;
}

// The old offer is dropped before the new one is made, so after a failure nothing is served from
// here. The serial rises either way, which sets tokens taken earlier apart from later ones.
tl::expected<void, error::PasteError> WlClipboard::serve(data_control::Offer offer) {
    ++state_->serial;
    state_->serving.reset();
    auto served = data_control::serve(std::move(offer), selection_);
    if (!served) return tl::unexpected(error::PasteError::clipboard(served.error()));
    state_->serving = std::move(*served);
    return {};
}

tl::expected<void, error::PasteError> WlClipboard::serve_by_tool(const std::string& type, std::string_view data) {
    ++state_->serial;
    state_->tool_serving = OwnedFd();
    state_->tool_reads = CopyReads();
    // A wiped copy of the data is kept because token() needs the bytes later to recognise a buffer
    // left behind.
    state_->tool_data = x11::WipedBytes(data.data(), data.size());
    // The folders are listed before wl-copy starts, so that watch() below can be given what was
    // already there.
    const auto before = CopyReads::buffers(kCopyBufferFolder);
    auto copied = run_tool({tool({"wl-copy", "--type", type}), data, limit_, std::size_t{1} << 16, true});
    if (!copied) return tl::unexpected(error::PasteError::clipboard(fmt::format("cannot run wl-copy: {}", copied.error())));
    if (copied->end != ToolOutcome::End::Exited || copied->status != 0) {
        remove_copy_buffers(kCopyBufferFolder, data);
        return tl::unexpected(error::PasteError::clipboard(fmt::format("wl-copy: {}", describe_failure(*copied))));
    }
    state_->tool_serving = std::move(copied->serving);
    state_->tool_reads = CopyReads::watch(kCopyBufferFolder, before, data);
    // GNOME's compositor copies every new clipboard at once, to keep it
    // when its owner quits: that read comes before any window's and must
    // not be taken for one. Elsewhere nobody reads it, and the wait ends.
    if (selection_ == Selection::Clipboard) {
        const auto until = std::chrono::steady_clock::now() + kCopiedByDesktopWithin;
        // A count of 0 keeps the loop waiting in steps of 2 ms, for 250 ms at most. Reads that
        // cannot be counted are taken as 1, so the wait ends at once.
        while (state_->tool_reads.count().value_or(1) == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return {};
}

// An offer served over the protocol has its own counter and goes first; otherwise the watched
// wl-copy buffer is asked. nullopt means the reads cannot be counted, which is different from 0.
std::optional<std::uint64_t> WlClipboard::reads() {
    if (state_->serving) return state_->serving->reads.load();
    return state_->tool_reads.count();
}

tl::expected<WlClipboard::Token, error::PasteError> WlClipboard::write_text(std::string_view text) {
    tl::expected<void, error::PasteError> served;
    if (own_protocol()) {
        data_control::Offer offer;
        offer.entries.push_back(ClipboardEntry{std::string(kTextType), x11::WipedBytes(text.data(), text.size())});
        // All five names point to index 0, so the text is held once however it is asked for.
        for (auto type : kTextTypes) offer.types.emplace_back(std::string(type), 0);
        served = serve(std::move(offer));
    } else {
        served = serve_by_tool(std::string(kTextType), text);
    }
    if (!served) return tl::unexpected(std::move(served.error()));
    return token();
}

// Pairs the serial of the latest write with whether that content is still being served. A change
// in either half shows that the selection has moved on.
tl::expected<WlClipboard::Token, error::PasteError> WlClipboard::token() {
    if (state_->serving) return Token{state_->serial, state_->serving->serving.load()};
    const bool served = still_serving(state_->tool_serving);
    // A wl-copy that was killed leaves its buffer behind.
    if (!served && state_->tool_data.size() > 0) {
        remove_copy_buffers(kCopyBufferFolder, view_of(state_->tool_data));
        // Emptying the copy makes the folder search run once per lost wl-copy, not on each later
        // call.
        state_->tool_data = x11::WipedBytes();
    }
    return Token{state_->serial, served};
}

tl::expected<void, error::PasteError> WlClipboard::restore(Snapshot snapshot) {
    if (own_protocol()) {
        if (snapshot.empty()) {
            ++state_->serial;
            state_->serving.reset();
            auto cleared = data_control::clear(selection_);
            if (!cleared) return tl::unexpected(error::PasteError::clipboard(cleared.error()));
            return {};
        }
        data_control::Offer offer;
        for (auto& entry : snapshot) {
            // The index is taken before the entry is added, so the first gets 0 and the second 1.
            // The type is copied here because the next line moves the entry away.
            offer.types.emplace_back(entry.type, offer.entries.size());
            offer.entries.push_back(std::move(entry));
        }
        return serve(std::move(offer));
    }
    if (snapshot.empty()) {
        auto cleared = run_tool({tool({"wl-copy", "--clear"}), std::nullopt, limit_});
        ++state_->serial;
        // tool_data is left as it is: the next token() finds nothing serving and removes a buffer
        // that still holds those bytes.
        state_->tool_serving = OwnedFd();
        if (!cleared) return tl::unexpected(error::PasteError::clipboard(fmt::format("cannot run wl-copy: {}", cleared.error())));
        if (cleared->end != ToolOutcome::End::Exited || cleared->status != 0) {
            return tl::unexpected(error::PasteError::clipboard(fmt::format("wl-copy: {}", describe_failure(*cleared))));
        }
        return {};
    }
    // wl-copy takes one type, and snapshot_by_tools() keeps no more than one entry, so the first
    // is the whole snapshot on this route.
    const auto& entry = snapshot.front();
    return serve_by_tool(entry.type, view_of(entry.data));
}

}  // namespace voxlane_paste::wayland
