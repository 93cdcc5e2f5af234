/*
 * Drives the tray object returned by make_indicator_tray against real GTK widgets on an X display
 * and checks its menu, icon files and choice callbacks. The fixture gives each test that is not
 * skipped a fresh temporary folder. Tests then call make() before touching the tray, feed it
 * images and menus from the small builders, and read the result back through native_menu() and
 * icon_folder(). Activated menu items travel back through the handler into chosen_. Some effects
 * only show once the GTK main loop has run, which is why tests pump it with run_loop_for.
 */
#include "desktop/linux/indicator_tray.hpp"

#include "main_loop.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef DESKTOP_SCREENSHOT_DIR
// Without a definition from the build, the screenshot lands in the directory the test is run from.
#define DESKTOP_SCREENSHOT_DIR "."
#endif

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::run_loop_for;

// Only alpha is written, so the shape is black on a fully transparent ground. The buffer is
// tightly packed RGBA, so pixel x=4, y=8 has its alpha at (8 * 36 + 4) * 4 + 3 = 1171 of 4608
// bytes. Two different alpha values give two images that differ in content but not in size.
Image pill(std::uint8_t alpha) {
    Image image{36, 32, std::vector<std::uint8_t>(36 * 32 * 4, 0)};
    for (std::uint32_t y = 8; y < 24; ++y) {
        for (std::uint32_t x = 4; x < 32; ++x) image.rgba[(y * 36 + x) * 4 + 3] = alpha;
    }
    return image;
}

// The menu the program shows, in its shape: labels, a language submenu of
// check items, actions, separators.
std::vector<MenuItem> program_menu(const std::string& language, bool recording) {
    auto check = [&](const char* id, const char* label) {
        // The id is compared with the language by content, so at most one of the three entries is
        // checked, and none is for an unknown language.
        return MenuItem{MenuItem::Kind::Check, id, label, true, language == id, {}};
    };
    std::vector<MenuItem> items{
        {MenuItem::Kind::Normal, "", recording ? "Listening…" : "Ready", false, false, {}},
        {MenuItem::Kind::Normal, "", "Hotkey: ⌥Space", false, false, {}},
        {MenuItem::Kind::Separator, "", "", true, false, {}},
        {MenuItem::Kind::Submenu, "", "Dictation language", true, false,
         {check("language.auto", "Auto-detect"), check("language.de", "Deutsch"), check("language.en", "English")}},
        {MenuItem::Kind::Normal, "", "Model: Base · ready", false, false, {}},
        {MenuItem::Kind::Separator, "", "", true, false, {}},
        {MenuItem::Kind::Normal, "open", "Open voxlane", true, false, {}},
        {MenuItem::Kind::Normal, "settings", "Settings…", true, false, {}},
        {MenuItem::Kind::Normal, "changelog", "Changelog…", true, false, {}},
    };
    if (recording) items.push_back({MenuItem::Kind::Normal, "cancel", "Cancel dictation", true, false, {}});
    items.push_back({MenuItem::Kind::Separator, "", "", true, false, {}});
    items.push_back({MenuItem::Kind::Normal, "", "Version 0.1.0", false, false, {}});
    items.push_back({MenuItem::Kind::Normal, "quit", "Quit voxlane", true, false, {}});
    return items;
}

// The widgets are borrowed from the container: only the list cells are freed here. The pointers
// must not be used once the menu that owns them has been destroyed.
std::vector<GtkWidget*> children(GtkWidget* shell) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(list);
    return out;
}

// GTK returns null for an item without a label, which a std::string cannot be built from, so that
// case becomes an empty string.
std::string label_of(GtkWidget* item) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    return text != nullptr ? text : "";
}

class IndicatorTrayX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves root_ empty and tray_ null, and TearDown still runs, so it has to
        // cope with both.
        if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
            GTEST_SKIP() << "no X display for GTK; run through scripts/test";
        }
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/desktop-tray-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // The tray goes first, while its icon folder still exists; the loop then gets a moment to
        // finish deferred work before the folder is deleted.
        tray_.reset();
        run_loop_for(50ms);
        if (!root_.empty()) fs::remove_all(root_);
    }

    void make() {
        auto made = make_indicator_tray("main", root_ / "icons");
        ASSERT_TRUE(made) << made.error().message;
        tray_ = std::move(*made);
        tray_->set_handler([this](const std::string& id) { chosen_.push_back(id); });
    }

    // Looks the item up in the current menu on each call, because a rebuilt menu has new widgets
    // and an earlier pointer would be stale. Gives null when no label matches.
    GtkWidget* language_item(const char* label) {
        GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(children(tray_->native_menu())[3]));
        for (GtkWidget* item : children(submenu)) {
            if (label_of(item) == label) return item;
        }
        return nullptr;
    }

    fs::path root_;
    std::unique_ptr<IndicatorTray> tray_;
    std::vector<std::string> chosen_;
};

TEST_F(IndicatorTrayX11, BuildsWithoutATrayHost) {
    // The test bus, when there is one, has no StatusNotifierWatcher.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
            nullptr, nullptr);
        // With no session bus or no answer within two seconds, the check is left out and the tray
        // is still tested.
        if (reply != nullptr) {
            gboolean has = TRUE;
            g_variant_get(reply, "(b)", &has);
            EXPECT_FALSE(has) << "this bus has a tray host; the test means to run without one";
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    make();
    EXPECT_TRUE(tray_->set_tooltip("voxlane · Ready"));
    EXPECT_TRUE(tray_->set_icon(pill(255)));
    EXPECT_TRUE(tray_->set_menu(program_menu("language.auto", false)));
    run_loop_for(300ms);  // the indicator looks for a host and settles
    EXPECT_EQ(children(tray_->native_menu()).size(), 12u);
}

TEST_F(IndicatorTrayX11, IconsArePrivatePngFilesOnePerDistinctImage) {
    make();
    ASSERT_TRUE(tray_->set_icon(pill(255)));
    ASSERT_TRUE(tray_->set_icon(pill(128)));
    // Repeats the first image after a different one, so the tray has to recognise it and add no
    // third file.
    ASSERT_TRUE(tray_->set_icon(pill(255)));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(tray_->icon_folder())) {
        if (entry.is_regular_file()) files.push_back(entry.path());  // beside the symbolic icons' theme
    }
    ASSERT_EQ(files.size(), 2u);
    struct stat info {};
    ASSERT_EQ(stat(tray_->icon_folder().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: the folder is open to its owner
    // alone, and the files below may be read and written by the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const auto& file : files) {
        EXPECT_EQ(file.extension(), ".png");
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(loaded), 36);
        EXPECT_EQ(gdk_pixbuf_get_height(loaded), 32);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(loaded));
        g_object_unref(loaded);
    }
    // Ten bytes cannot fill 36 x 32 RGBA pixels, which need 4608, so the image has to be refused.
    EXPECT_FALSE(tray_->set_icon(Image{36, 32, std::vector<std::uint8_t>(10)}));
    tray_.reset();
    // is_empty throws for a missing path, so this expects the tray to clear its own content but
    // leave the parent folder in place.
    EXPECT_TRUE(fs::is_empty(root_ / "icons"));
}

TEST_F(IndicatorTrayX11, MenuIsRebuiltOnlyWhenItChanges) {
    make();
    ASSERT_TRUE(tray_->set_menu(program_menu("language.auto", false)));
    GtkWidget* first = tray_->native_menu();
    ASSERT_TRUE(tray_->set_menu(program_menu("language.auto", false)));
    // Equal content must keep the very same widget; the pointer serves as the menu's identity.
    EXPECT_EQ(tray_->native_menu(), first);
    ASSERT_TRUE(tray_->set_menu(program_menu("language.auto", true)));
    ASSERT_NE(tray_->native_menu(), first);
    const auto items = children(tray_->native_menu());
    ASSERT_EQ(items.size(), 13u);
    EXPECT_EQ(label_of(items[0]), "Listening…");
    EXPECT_FALSE(gtk_widget_get_sensitive(items[0]));
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[2]));
    EXPECT_NE(gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[3])), nullptr);
    EXPECT_EQ(label_of(items[9]), "Cancel dictation");
    EXPECT_TRUE(gtk_widget_get_sensitive(items[9]));
    run_loop_for(50ms);  // the old menu goes on the loop

    // The user's choice reaches the handler with the item's id.
    gtk_menu_item_activate(GTK_MENU_ITEM(items[9]));
    // gtk_menu_item_activate emits the signal even on an insensitive item, so this does reach the
    // tray, which must drop it.
    gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));  // a label has no id
    EXPECT_EQ(chosen_, (std::vector<std::string>{"cancel"}));
}

TEST_F(IndicatorTrayX11, CheckItemsSetByCodeDoNotFire) {
    make();
    ASSERT_TRUE(tray_->set_menu(program_menu("language.de", false)));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(language_item("Deutsch"))));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(language_item("English"))));
    // Moving the check mark from German to English must stay silent, although GTK emits activate
    // when a check item's state is set from code.
    ASSERT_TRUE(tray_->set_menu(program_menu("language.en", false)));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(language_item("English"))));
    EXPECT_TRUE(chosen_.empty());

    // A choice by the user fires once; the handler rebuilding the menu from
    // inside the choice is fine and fires nothing more.
    tray_->set_handler([this](const std::string& id) {
        chosen_.push_back(id);
        // Runs while the clicked item is still emitting its signal, so the old menu must outlive
        // this call even though a new one replaces it.
        ASSERT_TRUE(tray_->set_menu(program_menu(id, false)));
    });
    gtk_menu_item_activate(GTK_MENU_ITEM(language_item("Auto-detect")));
    EXPECT_EQ(chosen_, (std::vector<std::string>{"language.auto"}));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(language_item("Auto-detect"))));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(language_item("English"))));
    run_loop_for(50ms);
}

TEST_F(IndicatorTrayX11, ScreenshotOfTheOpenMenu) {
    make();
    ASSERT_TRUE(tray_->set_icon(pill(255)));
    ASSERT_TRUE(tray_->set_menu(program_menu("language.de", true)));
    // A small window stands in for the panel the menu drops from.
    GtkWidget* anchor = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(anchor), 40, 20);
    gtk_window_resize(GTK_WINDOW(anchor), 36, 24);
    gtk_widget_show_all(anchor);
    run_loop_for(100ms);
    GtkMenu* menu = GTK_MENU(tray_->native_menu());
    // Pins the menu's top left corner to the anchor's bottom left, which is at x 40, y 20 + 24 =
    // 44. The pixel samples below start just inside that corner.
    gtk_menu_popup_at_widget(menu, anchor, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    run_loop_for(200ms);
    gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), children(GTK_WIDGET(menu))[3]);
    run_loop_for(600ms);  // the submenu opens after a short delay

    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, 640, 480);
    ASSERT_NE(shot, nullptr);
    const fs::path path = fs::path(DESKTOP_SCREENSHOT_DIR) / "tray_menu.png";
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
    // Something was drawn where the menu is: not one flat colour.
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    int differing = 0;
    for (int y = 50; y < 250; y += 4) {
        for (int x = 45; x < 200; x += 4) {
            // Rows may be padded, so the offset uses the rowstride and not width times channels.
            // The loops take 50 rows of 39 samples, 1950 in all, and compare each with the
            // screen's top left pixel, which lies outside the anchor; more than 100 must differ.
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] != pixels[0] || p[1] != pixels[1] || p[2] != pixels[2]) ++differing;
        }
    }
    EXPECT_GT(differing, 100);
    g_object_unref(shot);
    gtk_menu_popdown(menu);
    gtk_widget_destroy(anchor);
}

}  // namespace
}  // namespace desktop
