#include "glue/session_paste.hpp"

#include "logging/log.hpp"

#include <desktop/linux/notifications.hpp>
#include <voxlane_paste/platform.hpp>

namespace voxlane::glue {

namespace {

auto logger() { return logging::module_logger("voxlane::runtime::glue"); }

using voxlane_core::dictation::PasteFailure;

PasteFailure failure_of(const voxlane_paste::error::PasteError& error) {
    using Kind = voxlane_paste::error::PasteError::Kind;
    switch (error.kind()) {
        case Kind::NoAccessibility: return PasteFailure::NoAccess;
        case Kind::Unsupported: return PasteFailure::Unsupported;
        default: return PasteFailure::Failed;
    }
}

void tell_copied(locale::Lang lang) {
    logger()->info("paste: nothing here can type the text; it waits on the clipboard");
    desktop::send_notification({"voxlane", std::string(copied_notice(lang)), "", "com.velkorin.voxlane"},
                               [](tl::expected<std::uint32_t, desktop::Error> shown) {
                                   if (!shown) logger()->warn("paste: {}", shown.error());
                               });
}

}  // namespace

std::string_view copied_notice(locale::Lang lang) {
    return lang == locale::Lang::De ? "Kopiert: Strg+V drücken" : "Copied: press Ctrl+V";
}

void paste_through(const MakePaster& make, std::string text, voxlane_paste::PasteOptions options,
                   dictation::ports::PasteDone done) {
    auto paster = make(options);
    if (!paster) {
        logger()->warn("paste: {}", paster.error());
        done(tl::unexpected(failure_of(paster.error())), std::nullopt);
        return;
    }
    const bool restore = options.restore;
    (*paster)->paste(std::move(text), [restore, done = std::move(done)](voxlane_paste::paster::PasteResult result) {
        if (!result) {
            logger()->warn("paste: {}", result.error());
            done(tl::unexpected(failure_of(result.error())), std::nullopt);
            return;
        }
        if (restore && !result->restored) logger()->info("paste: the clipboard changed meanwhile, not restored");
        done(result->ms, std::nullopt);
    });
}

desktop::SessionKind program_session() { return desktop::detect_session(desktop::session_environment()).kind; }

ipc::SessionStatus session_status(desktop::SessionKind session, const Probe& probe) {
    if (session != desktop::SessionKind::Wayland) return ipc::SessionStatus{};
    const bool types = probe().can_paste();
    return ipc::SessionStatus{session, types ? ipc::PasteMethod::Wlroots : ipc::PasteMethod::None, types};
}

PasteNow session_paste(desktop::SessionKind session, std::function<locale::Lang()> lang, Probe probe) {
    if (session != desktop::SessionKind::Wayland) {
        return [](std::string text, voxlane_paste::PasteOptions options, dictation::ports::PasteDone done) {
            paste_through(voxlane_paste::platform_paster_with, std::move(text), options, std::move(done));
        };
    }
    return [lang = std::move(lang), probe = std::move(probe)](std::string text, voxlane_paste::PasteOptions options,
                                                              dictation::ports::PasteDone done) {
        const auto found = probe();
        if (!found.can_paste()) {
            // Nothing here types (whether or not the clipboard took the text):
            // the paste is not supported here, and the take is kept.
            done = [done = std::move(done)](dictation::ports::PasteResult result, std::optional<std::string> app) {
                done(result ? result : tl::unexpected(PasteFailure::Unsupported), std::move(app));
            };
        }
        const MakePaster make = [&found, &lang](voxlane_paste::PasteOptions chosen) {
            return voxlane_paste::wayland::paster_for(found, chosen, [lang] { tell_copied(lang()); });
        };
        paste_through(make, std::move(text), options, std::move(done));
    };
}

}  // namespace voxlane::glue
