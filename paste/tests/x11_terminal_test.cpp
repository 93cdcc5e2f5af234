// Pastes into real terminal emulators on the X server: xterm, a VTE
// terminal, zutty and PuTTY's pterm, each running `cat` into a file.
#include "x11_support.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

// Fontconfig, under GTK, keeps its caches until exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace fs = std::filesystem;
using namespace paste_test;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A mapped top-level window of the given WM_CLASS class name, or None.
Window find_window(const char* class_name) {
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(xdisplay(), DefaultRootWindow(xdisplay()), &root_return, &parent, &children, &count) == 0) {
        return None;
    }
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(xdisplay(), children[i], &attributes) == 0) continue;
        if (attributes.map_state != IsViewable) continue;
        XClassHint hint{};
        if (XGetClassHint(xdisplay(), children[i], &hint) == 0) continue;
        if (hint.res_class != nullptr && g_ascii_strcasecmp(hint.res_class, class_name) == 0) found = children[i];
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    if (children != nullptr) XFree(children);
    return found;
}

void save_screenshot(Window window, const std::string& name) {
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), window);
    if (foreign == nullptr) return;
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(foreign, 0, 0, gdk_window_get_width(foreign),
                                                     gdk_window_get_height(foreign))) {
        const fs::path path = fs::path(PASTE_SCREENSHOT_DIR) / (name + ".png");
        gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
    g_object_unref(foreign);
}

struct Terminal {
    const char* name;
    const char* program;
    const char* window_class;
    // The command line around the shell script that runs inside.
    std::vector<std::string> (*command)(const std::string& script);
};

std::vector<std::string> xterm_command(const std::string& script) {
    return {"xterm", "-geometry", "60x8+0+0", "-e", "sh", "-c", script};
}

// Sakura takes the whole command as one string and splits it as a shell would.
std::vector<std::string> sakura_command(const std::string& script) {
    gchar* quoted = g_shell_quote(script.c_str());
    std::vector<std::string> command{"sakura", "-c", "60", "-r", "8", "-x", fmt::format("sh -c {}", quoted)};
    g_free(quoted);
    return command;
}

// Zutty's default bitmap font is not installed everywhere; DejaVu comes with GTK.
std::vector<std::string> zutty_command(const std::string& script) {
    return {"zutty", "-fontpath", "/usr/share/fonts/truetype/dejavu", "-font", "DejaVuSansMono",
            "-geometry", "60x8", "-e", "sh", "-c", script};
}

std::vector<std::string> pterm_command(const std::string& script) {
    return {"pterm", "-geometry", "60x8+0+0", "-e", "sh", "-c", script};
}

void PrintTo(const Terminal& terminal, std::ostream* os) { *os << terminal.name; }

const Terminal kTerminals[] = {
    {"xterm", "xterm", "XTerm", xterm_command},
    {"sakura", "sakura", "Sakura", sakura_command},
    {"zutty", "zutty", "Zutty", zutty_command},
    {"pterm", "pterm", "Pterm", pterm_command},
};

class TerminalPaste : public ::testing::TestWithParam<Terminal> {
protected:
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') GTEST_SKIP() << "DISPLAY is not set (scripts/test starts Xvfb)";
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "cannot open the X display " << name;
        const Terminal& terminal = GetParam();
        gchar* program = g_find_program_in_path(terminal.program);
        if (program == nullptr) GTEST_SKIP() << terminal.program << " is not installed (scripts/setup installs it)";
        g_free(program);

        gchar* dir = g_dir_make_tmp("voxlane-terminal-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        dir_ = dir;
        g_free(dir);
        // Character at a time, so the text reaches the file without an Enter.
        const std::string script = fmt::format("stty -icanon; : > '{0}/ready'; exec cat > '{0}/typed'", dir_.string());
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", dir_.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "NO_AT_BRIDGE", "1", TRUE);
        std::vector<const gchar*> argv;
        const std::vector<std::string> command = terminal.command(script);
        for (const std::string& part : command) argv.push_back(part.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        ASSERT_NE(process_, nullptr) << error->message;

        ASSERT_TRUE(pump_until([&] {
            window_ = find_window(terminal.window_class);
            return window_ != None && fs::exists(dir_ / "ready");
        })) << terminal.name << " never showed its window or never ran the shell";
        // No window manager on Xvfb: focus the terminal and name it active.
        XSetInputFocus(xdisplay(), window_, RevertToParent, CurrentTime);
        XSync(xdisplay(), False);
        active_.emplace(window_);
    }

    void TearDown() override {
        active_.reset();
        if (process_ != nullptr) {
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(process_);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string typed() const { return read_file(dir_ / "typed"); }

    fs::path dir_;
    GSubprocess* process_ = nullptr;
    Window window_ = None;
    std::optional<ActiveWindow> active_;
};

// The text arrives as typed, never a Ctrl+V (a quoted insert in the shell),
// and both selections the terminal might read hold their old contents after.
TEST_P(TerminalPaste, TheDictatedTextArrivesAndTheSelectionsComeBack) {
    OtherClient primary(Targets{{"UTF8_STRING", "old selection"}}, Answers::All, "PRIMARY");
    OtherClient clipboard(Targets{{"UTF8_STRING", "old contents"}});
    ASSERT_TRUE(primary.owns());
    ASSERT_TRUE(clipboard.owns());

    const std::string dictated = "dictated text, grüße";
    auto result = run_paste({50ms, 1000ms, true}, dictated);

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_TRUE(pump_until([&] { return typed() == dictated; }, 5s)) << "the terminal got: " << typed();
    save_screenshot(window_, fmt::format("terminal-{}", GetParam().name));
    EXPECT_TRUE(result->restored);
    EXPECT_EQ(clipboard_text(), "old contents");
    EXPECT_EQ(clipboard_text(GDK_SELECTION_PRIMARY), "old selection");
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalPaste, ::testing::ValuesIn(kTerminals),
                         [](const ::testing::TestParamInfo<Terminal>& info) { return std::string(info.param.name); });

}  // namespace
