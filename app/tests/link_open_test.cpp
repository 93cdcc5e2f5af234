/*
 * Opens web addresses through the desktop's handler and checks that the call reports the launch
 * without waiting for the browser to end. A fake desktop in a temporary folder replaces the
 * environment variables that decide which handler is found, and can install a shell script as the
 * browser. Test and script signal each other through files, while the launch outcome arrives by
 * callback from the default main context, which the test has to run itself.
 */
#include "link/link.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace link = voxlane::link;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Runs the default main context until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // The iteration does not block, because a condition may depend on a file that wakes no
        // event source. The pause applies only when nothing was dispatched, so pending events run
        // without delay.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(10ms);
    }
    // Asked once more, so that a condition met just as the time ran out still counts.
    return done();
}

// A desktop of its own in a temporary folder: home, data and configuration
// folders, and (when asked for) one https handler, a script that notes the
// address and then stays until the test lets it go, as a browser would.
class FakeDesktop {
public:
    explicit FakeDesktop(bool with_handler) {
        // `mkdtemp` replaces the six X characters in place, so it needs a writable buffer. If it
        // fails, `root_` stays empty and `ready()` is false.
        std::string pattern = (fs::temp_directory_path() / "voxlane-link-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        for (const char* dir : {"home", "data/applications", "config", "system"}) fs::create_directories(root_ / dir);
        set("HOME", root_ / "home");
        set("XDG_DATA_HOME", root_ / "data");
        set("XDG_CONFIG_HOME", root_ / "config");
        // No system handler (a real browser) may answer instead of ours.
        set("XDG_DATA_DIRS", root_ / "system");
        set("XDG_CONFIG_DIRS", root_ / "system");
        // No session bus to announce the launch on, and none started for it.
        set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
        if (!with_handler) return;

        const fs::path script = root_ / "browser.sh";
        // The address goes to a temporary name first and is then moved, so once "opened" exists it
        // holds the full text. After that the script looks for "release" every 0.05 seconds and
        // leaves "exited" as its last act.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s' \"$1\" > '" << (root_ / "opened.tmp").string() << "'\n"
                              << "mv '" << (root_ / "opened.tmp").string() << "' '" << opened().string() << "'\n"
                              << "while [ ! -e '" << release().string() << "' ]; do sleep 0.05; done\n"
                              << "touch '" << exited().string() << "'\n";
        ::chmod(script.c_str(), 0700);
        std::ofstream(root_ / "data/applications/voxlane-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;\n";
        // Names the script's desktop entry as the default for https, so the choice does not depend
        // on how handlers are ranked.
        std::ofstream(root_ / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=voxlane-test-browser.desktop\n";
    }

    ~FakeDesktop() {
        // Let a handler still running go before its folder goes away.
        if (fs::exists(opened()) && !fs::exists(exited())) {
            // The script waits for this file. Without it the script would outlive the test and go
            // on looking in a removed folder.
            std::ofstream(release()).flush();
            pump_until([&] { return fs::exists(exited()); }, 10s);
        }
        // A variable that was not set before is removed again instead of being left empty, which
        // programs may treat differently.
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    bool ready() const { return !root_.empty(); }
    fs::path opened() const { return root_ / "opened"; }
    fs::path release() const { return root_ / "release"; }
    fs::path exited() const { return root_ / "exited"; }

private:
    void set(const std::string& name, const fs::path& value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before `setenv`, which may invalidate the pointer from `getenv`.
        // `emplace` keeps an existing entry, so setting a name twice would still restore the first
        // value.
        saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(LinkOpen, ReturnsWithoutWaitingForTheBrowser) {
    FakeDesktop desktop(true);
    ASSERT_TRUE(desktop.ready());
    // Shell syntax in the address stays text: no shell sees it.
    const std::string address = "https://example.org/a?b=$(touch%20x)&c=`id`;d='e'|f";
    std::optional<tl::expected<void, link::LinkError>> launched;

    // A value returned here means only that the launch was begun. The outcome reaches `launched`
    // later, while `pump_until` runs the main context.
    ASSERT_TRUE(link::open(address, [&](auto outcome) { launched = std::move(outcome); }).has_value());

    ASSERT_TRUE(pump_until([&] { return launched.has_value(); })) << "the launch was never reported";
    ASSERT_TRUE(launched->has_value()) << link::to_string(launched->error());
    ASSERT_TRUE(pump_until([&] { return fs::exists(desktop.opened()); })) << "the handler never ran";
    EXPECT_EQ(read_all(desktop.opened()), address);
    // The script cannot end before "release" exists, so a launch reported by now was reported
    // while the handler was still running.
    EXPECT_FALSE(fs::exists(desktop.exited())) << "the handler had already ended";

    std::ofstream(desktop.release()).flush();
    EXPECT_TRUE(pump_until([&] { return fs::exists(desktop.exited()); }));
}

TEST(LinkOpen, NoHandlerIsReportedAsAFailure) {
    FakeDesktop desktop(false);
    ASSERT_TRUE(desktop.ready());
    std::optional<tl::expected<void, link::LinkError>> launched;

    // Even with no handler the call itself succeeds; the failure comes through the callback, so a
    // caller has to look at both.
    ASSERT_TRUE(link::open("https://example.org", [&](auto outcome) { launched = std::move(outcome); }).has_value());

    ASSERT_TRUE(pump_until([&] { return launched.has_value(); })) << "the launch was never reported";
    ASSERT_FALSE(launched->has_value());
    EXPECT_TRUE(std::holds_alternative<link::Failed>(launched->error().value)) << link::to_string(launched->error());
}

}  // namespace
