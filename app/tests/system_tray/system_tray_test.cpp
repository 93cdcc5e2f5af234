// The built program in an old system tray (XEmbed), which shows icons as
// windows of their own: trayer, and Xfce's panel with the program on a bus
// of its own (so that it finds no StatusNotifier host there). Each run has
// a display, a bus and a home of its own. The program counts the tray as a
// tray (it starts hidden, and closing its window does not end it), and its
// icon stands off the tray by a contrast of at least 3:1. Saves
// system-tray-<tray>.png (the bar, four times enlarged) for a look.
#include "../e2e/process.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#ifndef VOXLANE_SCREENSHOT_DIR
#define VOXLANE_SCREENSHOT_DIR "."
#endif

namespace voxlane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 320;
constexpr int kBarHeight = 26;

bool on_path(const std::string& tool) {
    const std::string command = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The first line a child wrote to `file`, once it has.
std::string first_line(const fs::path& file, std::chrono::milliseconds limit) {
    std::string line;
    pump_until(
        [&] {
            std::ifstream in(file);
            return static_cast<bool>(std::getline(in, line)) && !line.empty();
        },
        limit);
    return line;
}

// A program started through the shell with its fd 3 going to `file`.
Process with_fd3(const std::string& command, const fs::path& file, const std::vector<std::string>& env,
                 const fs::path& output) {
    return Process::start({"sh", "-c", "exec " + command + " 3>\"$0\"", file.string()}, env, output);
}

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

double luminance(const Rgb& c) {
    auto lin = [](int v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// The bar's strip of the screen: its most common colour is the bar, the
// pixel farthest from it in luminance the icon's full colour.
struct Strip {
    std::vector<Rgb> pixels;
    Rgb bar;
    double contrast = 1;
};

std::optional<Strip> read_strip(Display* display) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, kScreenWidth, kBarHeight, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Strip strip;
    std::map<Rgb, int> counts;
    for (int y = 0; y < kBarHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const Rgb c{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
            strip.pixels.push_back(c);
            ++counts[c];
        }
    }
    XDestroyImage(image);
    strip.bar = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const double bar = luminance(strip.bar);
    double far = bar;
    for (const auto& [c, n] : counts) {
        if (std::fabs(luminance(c) - bar) > std::fabs(far - bar)) far = luminance(c);
    }
    strip.contrast = (std::max(far, bar) + 0.05) / (std::min(far, bar) + 0.05);
    return strip;
}

void save_enlarged(const Strip& strip, const fs::path& path) {
    constexpr int scale = 4;
    GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kScreenWidth * scale, kBarHeight * scale);
    const int stride = gdk_pixbuf_get_rowstride(out);
    guchar* data = gdk_pixbuf_get_pixels(out);
    for (int y = 0; y < kBarHeight * scale; ++y) {
        for (int x = 0; x < kScreenWidth * scale; ++x) {
            const Rgb& c = strip.pixels[(y / scale) * kScreenWidth + x / scale];
            guchar* p = data + y * stride + x * 3;
            p[0] = static_cast<guchar>(c.r);
            p[1] = static_cast<guchar>(c.g);
            p[2] = static_cast<guchar>(c.b);
        }
    }
    gdk_pixbuf_save(out, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(out);
}

// Windows the test looks at come and go while it looks (the panel's, the
// program's): a window gone meanwhile is skipped, not an end to the test.
int skip_x_errors(Display*, XErrorEvent*) { return 0; }

// The program's window "main", titled "voxlane <version> (<revision>)",
// while it is shown.
Window shown_main_window(Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            if (std::string(name).rfind("voxlane ", 0) == 0 && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// What a window manager sends when the user closes a window.
void ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

struct Tray {
    const char* name;
    std::vector<std::string> command;
    // Xfce's panel: its settings in the home, and a bus of its own.
    std::optional<bool> xfce_dark;
};

void write_xfce_panel(const fs::path& config, bool dark) {
    const fs::path folder = config / "xfce4" / "xfconf" / "xfce-perchannel-xml";
    fs::create_directories(folder);
    // One panel along the top with nothing but the status tray.
    std::ifstream in(VOXLANE_XFCE_PANEL_XML);
    std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto at = xml.find("DARK_MODE");
    ASSERT_NE(at, std::string::npos) << VOXLANE_XFCE_PANEL_XML;
    xml.replace(at, std::string_view("DARK_MODE").size(), dark ? "true" : "false");
    std::ofstream(folder / "xfce4-panel.xml") << xml;
}

class SystemTray : public ::testing::TestWithParam<Tray> {};

TEST_P(SystemTray, CountsAsATrayAndShowsTheIconOnIt) {
    const Tray& tray = GetParam();
    for (const std::string& tool : {std::string("Xvfb"), std::string("dbus-daemon"), tray.command.front()}) {
        if (!on_path(tool)) GTEST_SKIP() << "no " << tool << " on this machine";
    }
    char pattern[] = "/tmp/voxlane-system-tray-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path home = pattern;
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{home};
    for (const char* folder : {"config", "data", "state", "cache"}) fs::create_directories(home / folder);
    fs::create_directory(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    // Onboarding done: with a tray the program starts hidden.
    fs::create_directories(home / "config" / kAppFolder);
    std::ofstream(home / "config" / kAppFolder / "settings.json") << R"({"ui":{"language":"en","onboarding_done":true}})";
    if (tray.xfce_dark) write_xfce_panel(home / "config", *tray.xfce_dark);

    const auto base_env = program_environment(home, "");
    Process xvfb = with_fd3("Xvfb -displayfd 3 -screen 0 " + std::to_string(kScreenWidth) + "x60x24 -nolisten tcp",
                            home / "display", base_env, home / "xvfb.out");
    const std::string number = first_line(home / "display", 10s);
    if (number.empty()) GTEST_SKIP() << "Xvfb did not start: " << read_text(home / "xvfb.out");
    const std::string display_name = ":" + number;
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(display_name.c_str()), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(skip_x_errors);

    // Each on its own bus: the program finds no StatusNotifier host, only
    // the system tray on the display.
    const auto bus_env = program_environment(home, "", {{"DISPLAY", display_name}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    Process panel_bus = with_fd3("dbus-daemon --session --nofork --print-address=3", home / "panel-bus", bus_env,
                                 home / "panel-bus.out");
    Process program_bus = with_fd3("dbus-daemon --session --nofork --print-address=3", home / "program-bus",
                                   bus_env, home / "program-bus.out");
    const std::string panel_address = first_line(home / "panel-bus", 10s);
    const std::string program_address = first_line(home / "program-bus", 10s);
    if (panel_address.empty() || program_address.empty()) GTEST_SKIP() << "dbus-daemon did not start";

    const std::map<std::string, std::optional<std::string>> session{
        {"DISPLAY", display_name}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", "x11"},
        {"XDG_CURRENT_DESKTOP", std::nullopt}, {"GDK_BACKEND", std::nullopt}};
    auto panel_session = session;
    Process panel = Process::start(tray.command, program_environment(home, panel_address, panel_session),
                                   home / "panel.out");
    ASSERT_TRUE(panel.started());
    // The tray is up once it owns the screen's system tray selection.
    ASSERT_TRUE(pump_until(
        [&] { return XGetSelectionOwner(display.get(), XInternAtom(display.get(), "_NET_SYSTEM_TRAY_S0", False)) != None; },
        20s))
        << read_text(home / "panel.out");

    const fs::path log = home / "state" / kAppFolder / "voxlane.log";
    const auto program_env = program_environment(home, program_address, session);
    Process program = Process::start({VOXLANE_PROGRAM}, program_env, home / "program.out");
    ASSERT_TRUE(program.started());
    auto log_shows = [&](const std::string& line, std::chrono::milliseconds limit) {
        return pump_until([&] { return read_text(log).find(line) != std::string::npos; }, limit);
    };
    EXPECT_TRUE(log_shows("tray: the icon sits in the system tray", 30s)) << read_text(log);
    EXPECT_TRUE(log_shows("tray: a panel shows the icon", 10s)) << read_text(log);
    EXPECT_EQ(read_text(log).find("tray: no panel shows tray icons"), std::string::npos) << read_text(log);

    // The icon is drawn once the tray has sized it.
    std::optional<Strip> strip;
    pump_until(
        [&] {
            strip = read_strip(display.get());
            return strip && strip->contrast >= 3;
        },
        10s);
    std::this_thread::sleep_for(500ms);  // a last redraw at the tray's size
    strip = read_strip(display.get());
    ASSERT_TRUE(strip);
    save_enlarged(*strip, fs::path(VOXLANE_SCREENSHOT_DIR) / (std::string("system-tray-") + tray.name + ".png"));
    std::printf("system tray %s: contrast %.2f:1 on #%02x%02x%02x\n", tray.name, strip->contrast, strip->bar.r,
                strip->bar.g, strip->bar.b);
    EXPECT_GE(strip->contrast, 3.0) << "the icon does not stand off the tray";
    EXPECT_EQ(shown_main_window(display.get()), 0u) << "the window showed as if there were no tray";

    // A second launch shows the window; closing it leaves the program in
    // the tray.
    // The launch waits until the window's web view is up: slow on a busy
    // machine.
    Process second = Process::start({VOXLANE_PROGRAM}, program_env, home / "second.out");
    Window window = 0;
    ASSERT_TRUE(pump_until([&] { return (window = shown_main_window(display.get())) != 0; }, 90s)) << read_text(log);
    EXPECT_EQ(second.wait(90s), 0);
    ask_to_close(display.get(), window);
    EXPECT_TRUE(pump_until([&] { return shown_main_window(display.get()) == 0; }, 10s));
    pump_until([] { return false; }, 1s);
    EXPECT_TRUE(program.running()) << "closing the window ended the program:\n" << read_text(log);
    EXPECT_EQ(read_text(log).find("quitting"), std::string::npos) << read_text(log);
    EXPECT_EQ(read_text(log).find("][ERROR]"), std::string::npos) << read_text(log);
}

// Along the top, across the screen, so that the strip read is all tray.
const std::vector<std::string> trayer = {"trayer", "--edge", "top", "--align", "left", "--widthtype", "percent",
                                         "--width", "100", "--heighttype", "pixel", "--height", "26"};

std::vector<std::string> with(std::vector<std::string> command, const std::vector<std::string>& more) {
    command.insert(command.end(), more.begin(), more.end());
    return command;
}

INSTANTIATE_TEST_SUITE_P(
    Trays, SystemTray,
    ::testing::Values(Tray{"trayer-dark", with(trayer, {"--transparent", "true", "--tint", "0x1c1c1c", "--alpha", "0"}), std::nullopt},
                      Tray{"trayer-light", trayer, std::nullopt},
                      Tray{"xfce-dark", {"xfce4-panel", "--disable-wm-check"}, true},
                      Tray{"xfce-light", {"xfce4-panel", "--disable-wm-check"}, false}),
    [](const ::testing::TestParamInfo<Tray>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
}  // namespace voxlane::e2e
