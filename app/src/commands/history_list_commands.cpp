// Listing, reading, pasting again and deleting stored transcripts.

#include "commands/history_common.hpp"

#include "dictation/state.hpp"

#include <voxlane_base/log.hpp>

namespace voxlane::history::commands {

namespace {

auto logger() { return voxlane_base::log::module_logger("voxlane::history::commands"); }

using History = voxlane_history::History;

// Checks that the id is there and is an integer, not that such an item exists; that is left to the
// history call. The error is the finished refusal text, which callers pass on unchanged.
tl::expected<voxlane_history::item::ItemId, std::string> item_id(const Args& args) {
    auto id = args.required<std::int64_t>("id");
    if (!id) return tl::make_unexpected(std::move(id.error()));
    return voxlane_history::item::ItemId{*id};
}

}  // namespace

// Reads both optional arguments before it looks up the hub, so a malformed one is refused even
// when no hub is registered. A failure of the list itself goes back as an error object instead of
// a refusal text.
Answer history_list(desktop::App& app, const Args& args) {
    auto query = args.optional<std::string>("query");
    if (!query) return Answer::refusal(query.error());
    std::optional<voxlane_history::SecretString> search;
    // The outer value says whether the argument could be read, the inner one whether it was given.
    // An absent query leaves search unset, while an empty string still counts as a given search
    // and reaches the history as an empty view.
    if (*query) search = take_secret(std::move(**query));

    std::optional<voxlane_history::item::Cursor> cursor;
    // A missing cursor and an explicit null mean the same: no cursor is passed to the list.
    if (const Json* raw = args.raw("cursor"); raw != nullptr && !raw->is_null()) {
        auto read = ipc::history::cursor_from_json(*raw);
        if (!read) return Answer::refusal(args.refusal("cursor", read.error()));
        cursor = read->to_history();
    }
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    auto page = (*hub)->with([&](History& h) {
        // The view points into search, which lives in the enclosing body and so outlasts this
        // call.
        return h.list(search ? std::optional<std::string_view>(search->view()) : std::nullopt, cursor);
    });
    if (!page) return failure(page.error());
    return Answer::success(ipc::history::to_json(*page));
}

Answer history_revisions(desktop::App& app, const Args& args) {
    auto id = item_id(args);
    if (!id) return Answer::refusal(id.error());
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    auto revisions = (*hub)->with([&](History& h) { return h.revisions(*id); });
    if (!revisions) return failure(revisions.error());
    // Starts as an array so that an item without revisions answers [] and not null.
    Json out = Json::array();
    for (const auto& revision : *revisions) out.push_back(ipc::history::to_json(revision));
    return Answer::success(std::move(out));
}

// Sets the item's revision, or passes an empty choice to the history when the revision argument is
// left out. The change is announced only after it succeeded, and the answer is the item as the
// history returned it.
Answer use_revision(desktop::App& app, const Args& args) {
    auto id = item_id(args);
    if (!id) return Answer::refusal(id.error());
    auto revision = args.optional<std::int64_t>("revision");
    if (!revision) return Answer::refusal(revision.error());
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    std::optional<voxlane_history::revision::RevisionId> chosen;
    // Two dereferences: the first opens the read result, the second the optional inside it.
    if (*revision) chosen = voxlane_history::revision::RevisionId{**revision};
    auto item = (*hub)->with([&](History& h) { return h.use_revision(*id, chosen); });
    if (!item) return failure(item.error());
    announce(**hub);
    return Answer::success(ipc::history::to_json(*item));
}

Answer history_delete(desktop::App& app, const Args& args) {
    auto id = item_id(args);
    if (!id) return Answer::refusal(id.error());
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    auto deleted = (*hub)->with([&](History& h) { return h.remove(*id); });
    // Leaves before the announcement, so a failed deletion sends no change event.
    if (!deleted) return failure(deleted.error());
    announce(**hub);
    return Answer::success(*deleted);
}

Answer history_delete_all(desktop::App& app, const Args& args) {
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    auto deleted = (*hub)->with([](History& h) { return h.delete_all(); });
    // The failure must be handled first: the log line and the answer below both read the count,
    // which exists only on success.
    if (!deleted) return failure(deleted.error());
    logger()->info("history: deleted all ({} items)", *deleted);
    announce(**hub);
    return Answer::success(*deleted);
}

// Asks the hub itself for the text instead of going through the history callback, then hands it to
// the dictation side to paste. It answers null and announces nothing.
Answer history_paste(desktop::App& app, const Args& args) {
    auto id = item_id(args);
    if (!id) return Answer::refusal(id.error());
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    auto text = (*hub)->paste_text(*id);
    if (!text) return failure(text.error());
    // Moves the transcript into the wiped buffer at once and clears the string the hub returned.
    const voxlane_history::SecretString held = take_secret(std::move(*text));
    // Logs the id and not the text, so that no transcript ends up in the log.
    logger()->info("history: pasting item {} again", *id);
    dictation::paste_text(app, std::string(held.view()));
    return Answer::success(nullptr);
}

}  // namespace voxlane::history::commands
