#include "shortcut/shortcuts.hpp"

#include "shortcut/combo.hpp"
#include "logging/log.hpp"
#include "strings/white_space.hpp"

#include <algorithm>
#include <array>

namespace voxlane::shortcut::shortcuts {

namespace {

using error::Role;

auto logger() { return logging::module_logger("voxlane::hotkey::shortcuts"); }

constexpr std::array<Role, 2> kRoles = {Role::Hotkey, Role::PasteLast};

std::optional<std::string>& slot(Bindings& b, Role role) { return role == Role::Hotkey ? b.hotkey : b.paste_last; }
const std::optional<std::string>& slot(const Bindings& b, Role role) {
    return role == Role::Hotkey ? b.hotkey : b.paste_last;
}

std::optional<std::string> present(const std::optional<std::string>& text) {
    if (!text || strings::trim_white_space(*text).empty()) return std::nullopt;
    return text;
}

}  // namespace

Bindings Bindings::of(const voxlane_core::config::Config& config) {
    return Bindings{present(config.dictation.hotkey), present(config.dictation.paste_last_hotkey)};
}

const std::vector<Failure>& Shortcuts::start(Bindings bindings) {
    wanted_ = std::move(bindings);
    register_missing();
    return failures_;
}

void Shortcuts::register_missing() {
    failures_.clear();
    if (suspended_) return;
    for (Role role : kRoles) {
        const auto& text = slot(wanted_, role);
        if (!text || slot(bound_, role)) continue;
        tl::expected<void, error::ShortcutError> outcome;
        if (auto parsed = combo::Combo::parse(*text); !parsed) {
            outcome = tl::unexpected(parsed.error());
        } else if (role == Role::PasteLast && wanted_.hotkey && combo::same(*wanted_.hotkey, *text)) {
            outcome = tl::unexpected(error::ShortcutError{error::Same{*text}});
        } else {
            outcome = source_->register_shortcut(role, *text);
            if (outcome) slot(bound_, role) = *text;
        }
        if (!outcome) {
            logger()->warn("hotkey: {} not registered: {}", error::log_text(role), outcome.error());
            failures_.push_back(Failure{role, *text, outcome.error()});
        }
    }
}

tl::expected<void, error::ShortcutError> Shortcuts::change(const Bindings& next) {
    for (Role role : kRoles) {
        if (const auto& text = slot(next, role)) {
            if (auto parsed = combo::Combo::parse(*text); !parsed) return tl::unexpected(parsed.error());
        }
    }
    if (next.hotkey && next.paste_last && combo::same(*next.hotkey, *next.paste_last)) {
        return tl::unexpected(error::ShortcutError{error::Same{*next.paste_last}});
    }
    std::vector<Role> changed;
    for (Role role : kRoles) {
        if (slot(next, role) != slot(wanted_, role)) changed.push_back(role);
    }

    if (suspended_) {
        for (Role role : changed) {
            const auto& text = slot(next, role);
            if (!text) continue;
            if (auto tried = source_->register_shortcut(role, *text); !tried) return tried;
            source_->unregister_shortcut(*text);
        }
    } else {
        const Bindings old = bound_;
        for (Role role : changed) {
            if (auto& bound = slot(bound_, role)) {
                source_->unregister_shortcut(*bound);
                bound.reset();
            }
        }
        for (Role role : changed) {
            const auto& text = slot(next, role);
            if (!text) continue;
            auto registered = source_->register_shortcut(role, *text);
            if (registered) {
                slot(bound_, role) = *text;
                continue;
            }
            // Put every changed role back the way it was.
            for (Role back : changed) {
                if (auto& bound = slot(bound_, back)) {
                    source_->unregister_shortcut(*bound);
                    bound.reset();
                }
                if (const auto& previous = slot(old, back)) {
                    if (auto again = source_->register_shortcut(back, *previous)) {
                        slot(bound_, back) = *previous;
                    } else {
                        logger()->warn("hotkey: cannot put back {}: {}", error::log_text(back), again.error());
                    }
                }
            }
            return registered;
        }
    }
    std::erase_if(failures_, [&](const Failure& f) {
        return std::find(changed.begin(), changed.end(), f.role) != changed.end();
    });
    wanted_ = next;
    return {};
}

tl::expected<void, error::ShortcutError> Shortcuts::trial(error::Role role, const std::string& text) {
    auto registered = source_->register_shortcut(role, text);
    if (registered) source_->unregister_shortcut(text);
    return registered;
}

void Shortcuts::suspend() {
    if (suspended_) return;
    for (Role role : kRoles) {
        if (auto& bound = slot(bound_, role)) {
            source_->unregister_shortcut(*bound);
            bound.reset();
        }
    }
    suspended_ = true;
    logger()->info("hotkey: shortcuts suspended");
}

bool Shortcuts::resume() {
    if (!suspended_) return false;
    suspended_ = false;
    logger()->info("hotkey: shortcuts resumed");
    register_missing();
    return true;
}

}  // namespace voxlane::shortcut::shortcuts
