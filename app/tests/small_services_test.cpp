#include "fake_login_item.hpp"
#include "link/link.hpp"
#include "locale/locale.hpp"
#include "login/login.hpp"
#include "strings/fill.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <unistd.h>

namespace {

namespace link = voxlane::link;
using voxlane::locale::Lang;

TEST(Link, CheckTable) {
    const std::string long_path = "https://example.org/" + std::string(2048 - 20, 'a');
    ASSERT_EQ(long_path.size(), 2048u);
    struct Case {
        std::string address;
        bool opened;
    };
    const std::vector<Case> cases = {
        {"https://example.org/changelog#0.12.0", true},
        {"https://x", true},
        {"https://example.org/grüße", true},
        {long_path, true},
        {long_path + "a", false},
        {"https://", false},
        {"http://example.org", false},
        {"HTTPS://example.org", false},
        {"https://exa mple.org", false},
        {"https://example.org/\t", false},
        {"https://example.org/\u00a0", false},
        {"https://example.org/\u2028", false},
        {"https://example.org/\x7f", false},
        {"https://example.org/\u0085", false},
        {"https://@example.org", false},
        {"https:///example.org", false},
        {"https://#x", false},
        {"https://:443", false},
        {"https://?q", false},
        {" https://example.org", false},
        {"https://example.org/\xff", false},
    };
    for (const auto& c : cases) {
        const auto result = link::check(c.address);
        EXPECT_EQ(result.has_value(), c.opened) << c.address;
        if (!c.opened && !result) {
            EXPECT_TRUE(std::holds_alternative<link::Refused>(result.error().value));
        }
    }
}

TEST(Link, RefusalTextAndNothingLaunched) {
    const std::string address = "ftp://" + std::string(194, 'b');
    bool launched = false;
    const auto refused = link::open(address, [&](auto) { launched = true; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(link::to_string(refused.error()),
              "only https:// addresses are opened, not \"ftp://" + std::string(74, 'b') + "\"");
    EXPECT_EQ(link::to_string(link::LinkError{link::Refused{"a\"b\\\n"}}),
              R"(only https:// addresses are opened, not "a\"b\\\n")");
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(launched) << "a refused address reached the desktop";
    EXPECT_EQ(link::to_string(link::LinkError{link::Failed{"no handler"}}),
              "the system could not open the address: no handler");
}

TEST(Strings, FillTable) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string text;
        Pairs pairs;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"Model: {{model}} · {{status}}", {{"model", "base"}, {"status", "ready"}}, "Model: base · ready"},
        {"{{a}} and {{a}}", {{"a", "x"}}, "x and x"},
        {"{{a}}", {{"b", "x"}}, "{{a}}"},
        {"{{a}}{{b}}", {{"a", "{{b}}"}, {"b", "y"}}, "yy"},
        {"{{b}}{{a}}", {{"b", "{{a}}"}, {"a", "z"}}, "zz"},
        {"{{a}}", {{"a", "{{a}}"}}, "{{a}}"},
        {"{{{a}}}", {{"a", "1"}}, "{1}"},
        {"", {{"a", "1"}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(voxlane::strings::fill(c.text, c.pairs), c.want) << c.text;
}

TEST(Locale, KnownTable) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<Lang>>> cases = {
        {"de_DE.UTF-8", Lang::De}, {"de-AT", Lang::De}, {"EN_us", Lang::En}, {"en", Lang::En},
        {"de@euro", Lang::De},     {"en.UTF-8", Lang::En}, {"fr_FR", std::nullopt}, {"", std::nullopt},
        {std::nullopt, std::nullopt}, {"C", std::nullopt}, {"_DE", std::nullopt}, {"deu", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(voxlane::locale::known(text ? std::optional<std::string_view>(*text) : std::nullopt), want)
            << text.value_or("<none>");
    }
}

TEST(Login, SyncTable) {
    struct Case {
        bool enabled, wanted;
        std::optional<std::string> query_error, set_error;
        tl::expected<bool, std::string> result;
        bool enabled_after;
        int set_calls;
    };
    const std::vector<Case> cases = {
        {false, true, {}, {}, true, true, 1},
        {true, false, {}, {}, true, false, 1},
        {true, true, {}, {}, false, true, 0},
        {false, false, {}, {}, false, false, 0},
        {false, true, "no service", {}, tl::unexpected(std::string("no service")), false, 0},
        {false, true, {}, "denied", tl::unexpected(std::string("denied")), false, 1},
    };
    for (const auto& c : cases) {
        voxlane::testing::FakeLoginItem item;
        item.enabled = c.enabled;
        item.query_error = c.query_error;
        item.set_error = c.set_error;
        EXPECT_EQ(voxlane::login::sync(item, c.wanted), c.result);
        EXPECT_EQ(item.enabled, c.enabled_after);
        EXPECT_EQ(item.set_calls, c.set_calls);
    }
}

TEST(Login, AutostartEntryOnDisk) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("voxlane-autostart-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    voxlane::login::Autostart item(dir / "autostart", "/opt/vox lane/voxlane");
    EXPECT_EQ(item.is_enabled(), false);
    ASSERT_TRUE(voxlane::login::sync(item, true).value());
    EXPECT_EQ(item.is_enabled(), true);
    std::stringstream text;
    text << std::ifstream(item.entry_path()).rdbuf();
    EXPECT_NE(text.str().find("\nExec=\"/opt/vox lane/voxlane\"\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\nTryExec=/opt/vox lane/voxlane\n"), std::string::npos) << text.str();
    EXPECT_EQ(voxlane::login::sync(item, true), false);
    ASSERT_TRUE(item.set_enabled(false).has_value());
    EXPECT_FALSE(fs::exists(item.entry_path()));
    EXPECT_TRUE(item.set_enabled(false).has_value());
    fs::remove_all(dir);

    const std::string odd = voxlane::login::autostart_entry("/a/$x\"%");
    EXPECT_NE(odd.find("\nExec=sh -c \"exec \\\\\"\\\\$0\\\\\"\" \"/a/\\\\$x\\\\\"%%\"\n"), std::string::npos) << odd;
    EXPECT_NE(odd.find("\nTryExec=/a/$x\"%\n"), std::string::npos) << odd;
    // A line break in the path must not start a line of its own.
    const std::string entry = voxlane::login::autostart_entry("/a\nHidden=true\r\t/b");
    EXPECT_NE(entry.find("Exec=\"/a\\nHidden=true\\r\\t/b\"\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("\nHidden"), std::string::npos) << entry;
}

// Sets or clears environment variables for one case and puts them back.
class EnvGuard {
public:
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A temporary folder that goes away with the test.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

TEST(Login, AnEntryTheDesktopSwitchedOffReadsAsOff) {
    TempDir temp("voxlane-autostart-");
    ASSERT_FALSE(temp.path.empty());
    voxlane::login::Autostart item(temp.path / "autostart", "/usr/bin/voxlane");
    ASSERT_TRUE(item.set_enabled(true).has_value());
    const std::string ours = voxlane::login::autostart_entry("/usr/bin/voxlane");
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"ours", ours, true},
        {"hidden", ours + "Hidden=true\n", false},
        {"not hidden", ours + "Hidden=false\n", true},
        {"switched off in GNOME", "[Desktop Entry]\nType=Application\nExec=voxlane\nX-GNOME-Autostart-enabled=false\n",
         false},
        {"hidden in another group only", ours + "[Desktop Action x]\nHidden=true\n", true},
        {"no desktop entry group", "[Other]\nExec=voxlane\n", false},
        {"not a key file", "this is not an entry\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(item.entry_path(), std::ios::trunc) << c.text;
        EXPECT_EQ(item.is_enabled(), c.enabled);
        // Switching it on writes our own entry again.
        EXPECT_EQ(voxlane::login::sync(item, true), !c.enabled);
        EXPECT_EQ(item.is_enabled(), true);
    }
}

TEST(Login, WithoutAHomeFolderNothingIsWritten) {
    TempDir work("voxlane-autostart-cwd-");
    ASSERT_FALSE(work.path.empty());
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(work.path);
    struct Case {
        const char* xdg_config_home;
        const char* home;
    };
    for (const Case& c : {Case{nullptr, nullptr}, Case{"", ""}, Case{"relative", "also/relative"}}) {
        SCOPED_TRACE(std::string(c.xdg_config_home ? c.xdg_config_home : "<unset>") + ", " +
                     (c.home ? c.home : "<unset>"));
        EnvGuard env;
        env.set("XDG_CONFIG_HOME", c.xdg_config_home);
        env.set("HOME", c.home);
        auto item = voxlane::login::Autostart::for_user();
        EXPECT_EQ(item.is_enabled(), false);
        const auto on = item.set_enabled(true);
        ASSERT_FALSE(on.has_value());
        EXPECT_EQ(on.error(),
                  "the autostart folder is unknown: neither XDG_CONFIG_HOME nor HOME names an absolute folder");
        const auto synced = voxlane::login::sync(item, true);
        ASSERT_FALSE(synced.has_value());
        EXPECT_EQ(synced.error(), on.error());
        EXPECT_TRUE(item.set_enabled(false).has_value());
        EXPECT_TRUE(std::filesystem::is_empty(work.path)) << "something was written into the working folder";
    }
    std::filesystem::current_path(before);

    EnvGuard env;
    TempDir home("voxlane-autostart-home-");
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", home.path.c_str());
    auto item = voxlane::login::Autostart::for_user();
    EXPECT_EQ(item.entry_path(), home.path / ".config" / "autostart" / "com.velkorin.voxlane.desktop");
    env.set("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(voxlane::login::Autostart::for_user().entry_path(),
              std::filesystem::path("/xdg/config/autostart/com.velkorin.voxlane.desktop"));
}

}  // namespace

namespace {

TEST(Locale, SystemLocaleSkipsCAndPosix) {
    struct Case {
        const char* language;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {{"de_AT", "de_AT"}, {"POSIX:C:fr_FR", "fr_FR"}, {"C", std::nullopt}};
    const char* old_language = std::getenv("LANGUAGE");
    const std::optional<std::string> saved = old_language ? std::optional<std::string>(old_language) : std::nullopt;
    for (const auto& c : cases) {
        ::setenv("LANGUAGE", c.language, 1);
        EXPECT_EQ(voxlane::locale::system_locale(), c.want) << c.language;
    }
    if (saved) {
        ::setenv("LANGUAGE", saved->c_str(), 1);
    } else {
        ::unsetenv("LANGUAGE");
    }
}

}  // namespace
