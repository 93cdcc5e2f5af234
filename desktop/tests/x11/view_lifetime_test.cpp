// The web view lives only while it is wanted: none after a hidden start (not
// even WebKit's library), made by the first showing, let go after a hidden
// spell and made again.
#include "shell_fixture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace desktop::testing {
namespace {

// WebKit's helper processes started by this test program and still running.
std::vector<std::string> webkit_children() {
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && state != 'Z' && name.rfind("WebKit", 0) == 0) found.push_back(name);
    }
    closedir(proc);
    return found;
}

// Sanitizer builds link WebKit from the start.
#ifdef DESKTOP_WEBKIT_LINKED
constexpr bool webkit_linked = true;
#else
constexpr bool webkit_linked = false;
#endif

// Whether WebKit's library is mapped into this test program.
bool webkit_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libwebkit2gtk") != std::string::npos) return true;
    }
    return false;
}

// The colour of one pixel of the shown window, as 0xRRGGBB.
std::uint32_t pixel_at(GtkWindow* window, int x, int y, const std::string& screenshot) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(window)), 0, 0, 720, 520);
    if (shot == nullptr) return 0xffffffff;
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    const guchar* at = pixels + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    const std::uint32_t rgb = (std::uint32_t{at[0]} << 16) | (std::uint32_t{at[1]} << 8) | at[2];
    const std::string path = std::string(DESKTOP_SCREENSHOT_DIR) + "/" + screenshot + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(shot);
    return rgb;
}

class ViewLifetimeTest : public ShellTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
        AppConfig config = test_config();
        config.release_hidden_view_after = std::chrono::milliseconds(300);
        auto made = GtkApp::create(std::move(config), Platform{});
        if (!made) GTEST_SKIP() << "cannot start GTK: " << made.error().message;
        app = std::move(*made);
        app->set_page_loaded_hook([this](std::string_view) { ++loads; });
        app->set_command_handler([this](Invocation invocation) { return handle(std::move(invocation)); });
    }

    std::string round_trip() { return page("return await window.__VOXLANE__.invoke('echo', '{\"n\":7}');"); }

    GtkWindow* toplevel() { return app->gtk_window("main"); }
};

TEST_F(ViewLifetimeTest, HiddenStartRunsNoWebKitProcessAndAnswersScriptsWithAnError) {
    app->start({});
    spin_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(app->has_view("main"));
    EXPECT_EQ(webkit_children(), std::vector<std::string>{});
    EXPECT_EQ(webkit_mapped(), webkit_linked);
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(page("return 1;"), "<error: the window main has no page>");
    EXPECT_FALSE(app->load_foreign_document("main", "<p>x</p>", "https://other.example/"));
    // Said while nobody looks: dropped, the page asks for its state itself.
    EXPECT_TRUE(app->emit("tick", R"({"n":1})"));
    spin_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(app->has_view("main"));
}

TEST_F(ViewLifetimeTest, FirstShowMakesThePageAndWearsItsBackgroundAtOnce) {
    app->start({});
    EXPECT_EQ(webkit_mapped(), webkit_linked);
    ASSERT_TRUE(app->window("main")->show());
    EXPECT_TRUE(app->has_view("main"));
    EXPECT_TRUE(webkit_mapped());
    // Said before the page could listen (the view to open, from the tray).
    ASSERT_TRUE(app->emit("navigate", R"("settings")"));
    ASSERT_TRUE(spin_until([&] {
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(toplevel()));
        return surface != nullptr && gdk_window_is_viewable(surface);
    }));
    // Mapped is not yet drawn: an X window reads black until its first paint.
    std::uint32_t first = 0;
    ASSERT_TRUE(spin_until([&] {
        spin_for(std::chrono::milliseconds(30));
        first = pixel_at(toplevel(), 4, 4, "view-first-show");
        return first != 0;
    }));
    // Never white: the page's background (#f6f7f9), give or take the
    // shading a first frame under load may show.
    const auto near = [](std::uint32_t a, std::uint32_t b) {
        for (int shift : {0, 8, 16}) {
            const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
            if (d < -10 || d > 10) return false;
        }
        return true;
    };
    EXPECT_TRUE(near(first, 0xf6f7f9u)) << std::hex << first << ": not the page's background right after the show";

    // A script waits for the page; the kept event reaches its first listener.
    EXPECT_EQ(page(R"js(
        return await new Promise((resolve) => window.__VOXLANE__.listen('navigate', resolve));
    )js"),
              R"("\"settings\"")");
    EXPECT_EQ(round_trip(), R"("{\"n\":7}")");
    EXPECT_FALSE(webkit_children().empty());
    ASSERT_EQ(page("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;"), "0");
    spin_for(std::chrono::milliseconds(200));
    const std::uint32_t painted = pixel_at(toplevel(), 4, 4, "view-painted");
    EXPECT_EQ(painted, 0xf6f7f9u) << std::hex << painted;
}

TEST_F(ViewLifetimeTest, HiddenSpellLetsTheViewAndItsProcessesGoAndTheNextShowMakesThemAgain) {
    app->start({});
    Window* window = app->window("main");
    ASSERT_TRUE(window->show());
    ASSERT_EQ(round_trip(), R"("{\"n\":7}")");

    // Shown again before the spell is over: the page stays.
    ASSERT_TRUE(window->hide());
    spin_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(window->show());
    spin_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(app->has_view("main"));
    EXPECT_EQ(loads, 1);

    ASSERT_TRUE(window->hide());
    ASSERT_TRUE(spin_until([&] { return !app->has_view("main"); }, std::chrono::seconds(5)));
    ASSERT_TRUE(spin_until([&] { return webkit_children().empty(); }, std::chrono::seconds(20)))
        << "still running: " << ::testing::PrintToString(webkit_children());
    EXPECT_EQ(page("return 1;"), "<error: the window main has no page>");

    // GTK restyles at a change of its dark preference: a hidden window without
    // a view leaves that for its showing.
    const auto gtk_prefers_dark = [] {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark != FALSE;
    };
    ASSERT_FALSE(gtk_prefers_dark());
    ASSERT_TRUE(window->set_theme(Theme::Dark));
    EXPECT_FALSE(gtk_prefers_dark());
    ASSERT_TRUE(window->show());
    EXPECT_TRUE(gtk_prefers_dark());
    EXPECT_EQ(round_trip(), R"("{\"n\":7}")");
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(page("return matchMedia('(prefers-color-scheme: dark)').matches;"), "true");
    ASSERT_EQ(page("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;"), "0");
    spin_for(std::chrono::milliseconds(200));
    const std::uint32_t painted = pixel_at(toplevel(), 4, 4, "view-made-again-dark");
    EXPECT_EQ(painted, 0x15191eu) << std::hex << painted;
    ASSERT_TRUE(window->set_theme(Theme::System));
}

}  // namespace
}  // namespace desktop::testing
