#pragma once

// The two global shortcuts as the settings want them and as they are bound
// now, with a rollback when a change cannot be bound completely.

#include "shortcut/error.hpp"
#include "shortcut/source.hpp"

#include <voxlane_core/config.hpp>

#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlane::shortcut::shortcuts {

struct Bindings {
    std::optional<std::string> hotkey;
    std::optional<std::string> paste_last;

    // Blank texts give no binding.
    static Bindings of(const voxlane_core::config::Config& config);
    bool operator==(const Bindings&) const = default;
};

// A wanted role that is not bound.
struct Failure {
    error::Role role;
    std::string shortcut;
    error::ShortcutError error;
    bool operator==(const Failure&) const = default;
};

class Shortcuts {
public:
    explicit Shortcuts(std::unique_ptr<source::ShortcutSource> source) : source_(std::move(source)) {}

    const std::vector<Failure>& start(Bindings bindings);
    void register_missing();
    tl::expected<void, error::ShortcutError> change(const Bindings& next);
    void suspend();
    // Clears the flag and registers what is wanted; false when not suspended.
    bool resume();
    // Registers the text for the role and unregisters it at once: whether it
    // could be bound now. Changes no binding and no failure.
    tl::expected<void, error::ShortcutError> trial(error::Role role, const std::string& text);

    bool suspended() const { return suspended_; }
    const std::vector<Failure>& failures() const { return failures_; }
    const Bindings& wanted() const { return wanted_; }
    const Bindings& bound() const { return bound_; }

private:
    std::unique_ptr<source::ShortcutSource> source_;
    Bindings wanted_;
    Bindings bound_;
    std::vector<Failure> failures_;
    bool suspended_ = false;
};

}  // namespace voxlane::shortcut::shortcuts
