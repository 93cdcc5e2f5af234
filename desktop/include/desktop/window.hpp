#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <string>

namespace desktop {

enum class Theme { System, Light, Dark };

// A top-level window that hosts the page. Called on the main thread only.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual tl::expected<void, Error> show() = 0;
    virtual tl::expected<void, Error> hide() = 0;
    virtual tl::expected<void, Error> unminimize() = 0;
    virtual tl::expected<void, Error> set_focus() = 0;
    virtual tl::expected<void, Error> set_theme(Theme theme) = 0;
    // The interface language in force ("en", "de"): the page starts in it.
    virtual tl::expected<void, Error> set_language(const std::string& language) = 0;
    virtual tl::expected<void, Error> set_title(const std::string& title) = 0;
    virtual bool is_visible() const = 0;
};

}  // namespace desktop
