/*
 * Checks the tray's symbolic icons from both ends: as a StatusNotifierItem that a panel reads over
 * D-Bus, and as pixels drawn on light and dark bars. SetUp makes a private bus the session bus and
 * a temporary folder for the icon theme; each test then builds its tray, and a
 * StatusNotifierWatcher plays the panel where one is needed. Tray, watcher and property reader
 * live in this process and meet through the main loop, so a wait for any of them has to turn it.
 * The first test also saves a sheet of the drawn icons as a picture.
 */
#include "desktop/linux/indicator_tray.hpp"
#include "desktop/linux/system_tray.hpp"
#include "desktop/linux/tray_icon_drawing.hpp"
#include "desktop/tray_icons.hpp"

#include "../support/private_bus.hpp"
#include "../support/status_notifier_watcher.hpp"
#include "main_loop.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#ifndef DESKTOP_SCREENSHOT_DIR
#define DESKTOP_SCREENSHOT_DIR "."
#endif

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_loop_until;

struct Bar {
    const char* what;
    GdkRGBA background;
    std::optional<GdkRGBA> recolour;  // the panel's text colour; none: shown as drawn
};

// Weighted brightness of a colour with channels from 0 to 1. The weights add up to 1, so white
// gives 1 and black 0; the channel values go in as they are, without undoing their gamma.
double luminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// How far the icon's drawn pixels stand off the bar, 0 (invisible) to 1.
double contrast(GdkPixbuf* icon, const GdkRGBA& bar) {
    const int channels = gdk_pixbuf_get_n_channels(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    const guchar* pixels = gdk_pixbuf_get_pixels(icon);
    double sum = 0;
    int count = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(icon); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(icon); ++x) {
            // Rows may be padded, so a row starts at y * stride, not at y * width * channels.
            const guchar* p = pixels + y * stride + x * channels;
            // Faint edge pixels are left out, as they do not show their colour in full. A picture
            // without alpha or without a solid pixel counts nothing and ends at 0, which fails the
            // contrast check.
            if (channels < 4 || p[3] < 200) continue;
            sum += std::fabs(luminance(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0) -
                             luminance(bar.red, bar.green, bar.blue));
            ++count;
        }
    }
    return count > 0 ? sum / count : 0;
}

class TrayIcons : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display for GTK; run through scripts/test";
        if (!bus_.problem().empty()) GTEST_SKIP() << "no private D-Bus daemon: " << bus_.problem();
        // The indicator and the host watch know only the session bus.
        bus_.become_session_bus();
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "cannot start GTK";
        char pattern[] = "/tmp/desktop-tray-icons-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // A connection of its own, so that properties are read over the bus as a panel would read
        // them.
        reader_ = bus_.connect();
        ASSERT_NE(reader_, nullptr);
    }
    void TearDown() override {
        // The tray leaves while the watcher is still there, and the loop then runs briefly to let
        // both departures be handled before the reader goes.
        tray_.reset();
        watcher_.reset();
        testing::run_loop_for(50ms);
        if (reader_ != nullptr) g_object_unref(reader_);
        if (!root_.empty()) fs::remove_all(root_);
    }

    // What a host reads from the item: a property of its StatusNotifierItem.
    std::string item_property(const testing::StatusNotifierWatcher::Item& item, const char* property) {
        // The item is served by this same process from the main loop. A synchronous call would
        // block that loop and wait for an answer that cannot be given, so the call is asynchronous
        // and the loop runs until the callback has filled value.
        std::optional<std::string> value;
        struct Wait {
            std::optional<std::string>* value;
        } wait{&value};
        g_dbus_connection_call(
            reader_, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* wait = static_cast<Wait*>(data);
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                // Null stands for a D-Bus error or the call's own 5000 ms timeout; the placeholder
                // text then fails the caller's comparison.
                if (reply == nullptr) {
                    *wait->value = "<no answer>";
                    return;
                }
                GVariant* boxed = nullptr;
                // Unpacking v gives a new reference to the inner value, so both are released once
                // the string is copied.
                g_variant_get(reply, "(v)", &boxed);
                *wait->value = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ? g_variant_get_string(boxed, nullptr)
                                                                                 : "<not a string>";
                g_variant_unref(boxed);
                g_variant_unref(reply);
            },
            &wait);
        run_loop_until([&] { return value.has_value(); }, 5000ms);
        return value.value_or("<timeout>");
    }

    testing::PrivateBus bus_;
    GDBusConnection* reader_ = nullptr;
    std::unique_ptr<testing::StatusNotifierWatcher> watcher_;
    fs::path root_;
    std::unique_ptr<IndicatorTray> tray_;
};

TEST_F(TrayIcons, HostFindsSymbolicIconsThatShowOnLightAndDarkBars) {
    watcher_ = std::make_unique<testing::StatusNotifierWatcher>(bus_, true);
    ASSERT_TRUE(watcher_->running());
    auto made = make_indicator_tray("main", root_ / "icons");
    ASSERT_TRUE(made) << made.error().message;
    tray_ = std::move(*made);
    EXPECT_TRUE(run_loop_until([&] { return tray_->host_present(); }, 5000ms));
    ASSERT_TRUE(tray_->set_tooltip("voxlane · Ready"));
    ASSERT_FALSE(tray_->set_icon_name("no-such-icon"));
    ASSERT_TRUE(tray_->set_icon_name("voxlane-idle-symbolic"));
    ASSERT_TRUE(run_loop_until([&] { return !watcher_->items().empty(); }, 5000ms)) << "the item never registered";
    const auto item = watcher_->items().front();
    EXPECT_EQ(item_property(item, "IconName"), "voxlane-idle-symbolic");
    const std::string theme_path = item_property(item, "IconThemePath");
    EXPECT_EQ(theme_path, (root_ / "icons").string());

    // Every state's icon, drawn as hosts draw it from that theme path: in
    // the bar's text colour where the host recolours, as drawn where not.
    const Bar bars[] = {
        {"light bar, recoloured", {0.96, 0.96, 0.95, 1}, GdkRGBA{0.18, 0.20, 0.21, 1}},
        {"dark bar, recoloured", {0.11, 0.11, 0.11, 1}, GdkRGBA{1, 1, 1, 1}},
        {"dark bar, not recoloured", {0.11, 0.11, 0.11, 1}, std::nullopt},
    };
    // A theme of its own with that one folder as search path, so that an icon installed on the
    // system cannot stand in for a missing one.
    GtkIconTheme* theme = gtk_icon_theme_new();
    const gchar* path[] = {theme_path.c_str()};
    gtk_icon_theme_set_search_path(theme, path, 1);
    constexpr int size = 32;
    constexpr int cell = 48;
    const auto icons = tray_icon_files();
    ASSERT_EQ(icons.size(), 5u);
    // One 48-pixel cell per icon and bar: five columns and three rows make 240 by 144.
    cairo_surface_t* shot =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, cell * static_cast<int>(icons.size()), cell * 3);
    cairo_t* cr = cairo_create(shot);
    for (int row = 0; row < 3; ++row) {
        const Bar& bar = bars[row];
        gdk_cairo_set_source_rgba(cr, &bar.background);
        cairo_rectangle(cr, 0, row * cell, cell * static_cast<int>(icons.size()), cell);
        cairo_fill(cr);
        for (std::size_t column = 0; column < icons.size(); ++column) {
            const std::string name(icons[column].name);
            SCOPED_TRACE(std::string(bar.what) + " " + name);
            GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE);
            ASSERT_NE(info, nullptr) << "the host does not find the icon";
            GError* error = nullptr;
            gboolean symbolic = FALSE;
            // Symbolic loading replaces the drawing's colour with the bar's text colour and
            // reports through symbolic whether it did so; with no text colour the icon keeps the
            // colour of its file.
            GdkPixbuf* icon = bar.recolour ? gtk_icon_info_load_symbolic(info, &*bar.recolour, nullptr, nullptr,
                                                                         nullptr, &symbolic, &error)
                                           : gtk_icon_info_load_icon(info, &error);
            g_object_unref(info);
            ASSERT_NE(icon, nullptr) << error->message;
            if (bar.recolour) {
                EXPECT_TRUE(symbolic);
            }
            // For the recoloured light bar the background is about 0.96 and the text about 0.20, a
            // difference near 0.76. White on the dark bar gives about 0.89.
            EXPECT_GT(contrast(icon, bar.background), 0.6);
            // Centres the icon with (48 - 32) / 2 = 8 pixels around it; column 2 in row 1 lands at
            // 104, 56.
            gdk_cairo_set_source_pixbuf(cr, icon, static_cast<double>(column) * cell + (cell - size) / 2.0,
                                        row * cell + (cell - size) / 2.0);
            cairo_paint(cr);
            g_object_unref(icon);
        }
    }
    cairo_destroy(cr);
    const fs::path file = fs::path(DESKTOP_SCREENSHOT_DIR) / "tray_icons_on_bars.png";
    EXPECT_EQ(cairo_surface_write_to_png(shot, file.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(shot);
    g_object_unref(theme);

    // The theme goes with the tray.
    tray_.reset();
    EXPECT_FALSE(fs::exists(root_ / "icons" / "hicolor"));
}

// A system tray that shows pictures as they are gets each icon drawn from
// the same SVG in the colour that stands off its background, dark or light.
TEST_F(TrayIcons, DrawnForASystemTrayInAColourThatStandsOffItsBackground) {
    auto made = make_indicator_tray("main", root_ / "icons");
    ASSERT_TRUE(made) << made.error().message;
    tray_ = std::move(*made);
    const Rgb backgrounds[] = {{0x1b / 255.0, 0x1b / 255.0, 0x1b / 255.0},  // trayer tinted dark
                               {0xdc / 255.0, 0xda / 255.0, 0xd5 / 255.0},  // trayer as it comes
                               {0.5, 0.5, 0.5}};
    for (const Rgb& background : backgrounds) {
        const Rgb colour = drawing_colour_on(background);
        EXPECT_GE(contrast_ratio(colour, background), 3.0);
        for (const TrayIconFile& file : tray_icon_files()) {
            SCOPED_TRACE(std::string(file.name));
            auto image = draw_symbolic_icon(tray_->icon_folder(), std::string(file.name), 22, colour);
            ASSERT_TRUE(image) << image.error().message;
            EXPECT_EQ(image->width, 22u);
            EXPECT_EQ(image->height, 22u);
            std::size_t drawn = 0;
            for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
                // Softer edge pixels are skipped, because their stored colour may be rounded or
                // blended; the solid ones may differ by 2 of 255 from the colour asked for.
                if (image->rgba[i + 3] < 250) continue;
                ++drawn;
                EXPECT_NEAR(image->rgba[i], colour.red * 255, 2);
                EXPECT_NEAR(image->rgba[i + 2], colour.blue * 255, 2);
            }
            // Guards against an empty picture, for which the colour checks above would pass
            // without looking at a pixel.
            EXPECT_GT(drawn, 20u) << "nothing drawn";
        }
    }
    EXPECT_FALSE(draw_symbolic_icon(tray_->icon_folder(), "no-such-icon", 22, Rgb{}));
}

TEST_F(TrayIcons, TrayTellsWhenAPanelComesAndGoes) {
    auto made = make_indicator_tray("main", root_ / "icons");
    ASSERT_TRUE(made) << made.error().message;
    tray_ = std::move(*made);
    // No watcher exists yet, so the first known answer has to be false, not merely absent.
    std::optional<bool> first;
    tray_->when_host_known([&](bool present) { first = present; });
    ASSERT_TRUE(run_loop_until([&] { return first.has_value(); }, 5000ms));
    EXPECT_EQ(first, std::optional<bool>(false));
    EXPECT_FALSE(tray_->host_present());
    std::vector<bool> heard;
    // Installed after that first answer and before the watcher starts, so heard holds just the
    // coming and the going.
    tray_->set_host_handler([&](bool present) { heard.push_back(present); });
    watcher_ = std::make_unique<testing::StatusNotifierWatcher>(bus_, true);
    ASSERT_TRUE(run_loop_until([&] { return tray_->host_present(); }, 5000ms));
    watcher_->vanish();
    ASSERT_TRUE(run_loop_until([&] { return !tray_->host_present(); }, 5000ms));
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace desktop
