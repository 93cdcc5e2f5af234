// Reading and changing the history's protection: state, encryption switch,
// passphrase, lock and unlock, reset.

#include "commands/history_common.hpp"

#include "glue/put_settings.hpp"

#include <voxlane_base/log.hpp>

namespace voxlane::history::commands {

namespace {

auto logger() { return voxlane_base::log::module_logger("voxlane::history::commands"); }

using History = voxlane_history::History;

// Reads one passphrase argument into a wiped buffer.
tl::expected<voxlane_history::SecretString, std::string> secret_arg(const Args& args, std::string_view key) {
    // The argument arrives as an ordinary string; take_secret wipes that string while it builds
    // the secret, so callers hold just the buffer.
    auto text = args.required<std::string>(key);
    if (!text) return tl::make_unexpected(std::move(text.error()));
    return take_secret(std::move(*text));
}

// The end of a protection change: the history's failure as it is, or the
// line in the log and the new state announced.
Answer protection_changed(HistoryHub& hub, const tl::expected<void, error::AppError>& changed, std::string_view done) {
    // A failed change returns here, with neither a log line nor an announcement.
    if (!changed) return failure(changed.error());
    // The line is passed as an argument and not as the format, so braces in it would be printed as
    // they are.
    logger()->info("{}", done);
    announce(hub);
    return Answer::success(nullptr);
}

}  // namespace

// Reads the hub's state without entering the history callback, and announces nothing because it
// changes nothing.
Answer history_state(desktop::App& app, const Args& args) {
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    return Answer::success(ipc::history::to_json((*hub)->state()));
}

// On success the answer is the number of held finals that were stored by unlocking. Unlike the
// passphrase commands that end in protection_changed, it announces after a failure as well.
Answer unlock_history(desktop::App& app, const Args& args) {
    auto passphrase = secret_arg(args, "passphrase");
    if (!passphrase) return Answer::refusal(passphrase.error());
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    // The view borrows from passphrase, which must stay alive until the callback has returned.
    auto stored = (*hub)->with([&](History& h) { return h.unlock(passphrase->view()); });
    if (stored) {
        logger()->info("history: unlocked, {} held finals stored", *stored);
    } else {
        // Logs just the name of the error kind; the full error goes to the page in the answer.
        logger()->info("history: not unlocked: {}", error::name(stored.error().kind));
    }
    announce(**hub);
    return answer(stored);
}

// Reads the passphrase before looking up the hub, so a missing argument is refused first. The
// history decides whether one may be set now, and its error goes back unchanged.
Answer set_history_passphrase(desktop::App& app, const Args& args) {
    auto passphrase = secret_arg(args, "passphrase");
    if (!passphrase) return Answer::refusal(passphrase.error());
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    auto set = (*hub)->with([&](History& h) { return h.set_passphrase(passphrase->view()); });
    return protection_changed(**hub, set, "history: passphrase set");
}

// Takes both passphrases before touching the history, so a call lacking the new one is refused
// with nothing changed.
Answer change_history_passphrase(desktop::App& app, const Args& args) {
    auto old_passphrase = secret_arg(args, "old");
    if (!old_passphrase) return Answer::refusal(old_passphrase.error());
    auto new_passphrase = secret_arg(args, "new");
    if (!new_passphrase) return Answer::refusal(new_passphrase.error());
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    // The old passphrase goes first. Both have the same type, so the compiler would not notice a
    // swap.
    auto changed = (*hub)->with(
        [&](History& h) { return h.change_passphrase(old_passphrase->view(), new_passphrase->view()); });
    return protection_changed(**hub, changed, "history: passphrase changed");
}

// Needs the passphrase as an argument and hands it to the history, whose error comes back if the
// removal fails.
Answer remove_history_passphrase(desktop::App& app, const Args& args) {
    auto passphrase = secret_arg(args, "passphrase");
    if (!passphrase) return Answer::refusal(passphrase.error());
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    auto removed = (*hub)->with([&](History& h) { return h.remove_passphrase(passphrase->view()); });
    return protection_changed(**hub, removed, "history: passphrase removed");
}

Answer lock_history(desktop::App& app, const Args& args) {
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    // The result of lock() is not used, so the callback returns an empty success of its own. That
    // gives protection_changed the same kind of result as the other changes; the return type must
    // be spelled out, since {} alone has none to deduce.
    auto locked = (*hub)->with([](History& h) -> voxlane_history::Result<void> {
        h.lock();
        return {};
    });
    return protection_changed(**hub, locked, "history: locked");
}

// Switches the encryption and answers with the number of items rewritten. Success and failure
// differ in the log line and the answer alone: the two steps after them run in both cases.
Answer set_history_encryption(desktop::App& app, const Args& args) {
    auto on = args.required<bool>("on");
    if (!on) return Answer::refusal(on.error());
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    auto rewritten = (*hub)->with([&](History& h) { return h.set_encryption(*on); });
    if (rewritten) {
        logger()->info("history: encryption {} ({} items rewritten)", *on ? "on" : "off", *rewritten);
    } else {
        logger()->warn("history: encryption not switched: {}", rewritten.error().detail);
    }
    // A failed switch can still have changed the file; the settings say what it is.
    glue::follow_history_encryption(app);
    // Comes after the settings have followed, so that whoever reads them on this event finds them
    // already adjusted. The event is sent after a failure too.
    announce(**hub);
    return answer(rewritten);
}

// Takes no passphrase. The hub does the reset itself, and the answer is the number of items
// deleted.
Answer history_reset(desktop::App& app, const Args& args) {
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    auto deleted = (*hub)->reset();
    if (deleted) {
        logger()->info("history: reset, {} items deleted, plain and unlocked", *deleted);
    } else {
        logger()->warn("history: not reset: {}", deleted.error().detail);
    }
    // Runs after a failed reset as well, as in set_history_encryption, and again before the
    // announcement.
    glue::follow_history_encryption(app);
    announce(**hub);
    return answer(deleted);
}

}  // namespace voxlane::history::commands
