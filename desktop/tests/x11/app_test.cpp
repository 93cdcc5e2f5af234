// The application: main queue, task pool, exit requests, window and state.
#include "shell_fixture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace desktop::testing {
namespace {

class AppTest : public ShellTest {};

TEST_F(AppTest, PostMainAlwaysQueuesAndKeepsOrder) {
    std::vector<int> order;
    // The closure posts 4 while it runs itself. Were post_main to call directly when already on
    // the main thread, 4 would land between 1 and 2.
    app->post_main([&] {
        order.push_back(1);
        app->post_main([&] { order.push_back(4); });
        order.push_back(2);
    });
    std::thread other([&] { app->post_main([&] { order.push_back(3); }); });
    // Joined before the loop turns, so 3 is already queued when the first closure runs and posts 4
    // behind it. That makes 1, 2, 3, 4 the one right order.
    other.join();
    // Nothing may have run yet: posting from the main thread only queues.
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(spin_until([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(AppTest, TasksRunOffTheMainThread) {
    const auto main_thread = std::this_thread::get_id();
    // Atomic because the tasks count from other threads while this one polls.
    std::atomic<int> off_main{0};
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(app->spawn_task([&] {
            // A task run on the main thread is not counted, so the total would stay below 8 and
            // the wait below would fail.
            if (std::this_thread::get_id() != main_thread) ++off_main;
        }));
    }
    ASSERT_TRUE(spin_until([&] { return off_main.load() == 8; }));
}

TEST_F(AppTest, ExitRequestWithoutCodeCanBeCancelledOneWithCodeEnds) {
    std::vector<std::string> seen;
    // The hook records each event in order and vetoes only the exit request that carries no code.
    app->set_run_event_hook([&](App&, RunEvent& event) {
        switch (event.kind) {
            case RunEvent::Kind::Ready: seen.push_back("ready"); break;
            case RunEvent::Kind::ExitRequested:
                seen.push_back(event.exit_code ? "exit requested " + std::to_string(*event.exit_code)
                                               : "exit requested");
                if (!event.exit_code) event.prevent_exit = true;
                break;
            case RunEvent::Kind::Exit: seen.push_back("exit"); break;
        }
    });
    start();
    app->request_exit(std::nullopt);
    // Gives the cancelled request time to be handled, so that an exit it wrongly caused would be
    // recorded before the request with code 3.
    spin_for(std::chrono::milliseconds(50));
    app->request_exit(3);
    // Four entries are ready, the cancelled request, the request with 3, and exit. A veto that was
    // ignored would change the list compared below.
    ASSERT_TRUE(spin_until([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "exit requested", "exit requested 3", "exit"}));
}

TEST_F(AppTest, ClosingTheWindowGoesThroughTheHookAndOnlyHidesIt) {
    int close_requests = 0;
    app->set_window_event_hook([&](App&, Window& window, WindowEvent& event) {
        if (event.kind == WindowEvent::Kind::CloseRequested && window.label() == "main") {
            ++close_requests;
            // Without this the close would go on to its default handling; hiding is left to the
            // hook itself.
            event.prevent_close = true;
            window.hide();
        }
    });
    start();
    Window* window = app->window("main");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(spin_until([&] { return window->is_visible(); }));
    GtkWidget* toplevel = nullptr;
    // The window wrapper is not asked for its GTK widget here: the visible toplevel is looked up
    // in GTK's own list, which is why the window must be shown first.
    for (GList* item = gtk_window_list_toplevels(); item != nullptr; item = item->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(item->data))) toplevel = GTK_WIDGET(item->data);
    }
    ASSERT_NE(toplevel, nullptr);
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own;
    // otherwise the toplevel's GdkWindow would lose a reference it still relies on.
    close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
    // Delivers the event directly, as if the window manager had asked for the close, so the hook
    // has run when this returns and the checks need no loop.
    gtk_main_do_event(close);
    gdk_event_free(close);
    EXPECT_EQ(close_requests, 1);
    EXPECT_FALSE(window->is_visible());
    // The label still leads to the same object, so the hidden window can be shown again.
    EXPECT_EQ(app->window("main"), window);
}

TEST_F(AppTest, WindowOpensAt720By520AndKeepsItsMinimumAndSavesAScreenshot) {
    start();
    Window* window = app->window("main");
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->unminimize());
    ASSERT_TRUE(window->set_focus());
    GtkWindow* toplevel = nullptr;
    for (GList* item = gtk_window_list_toplevels(); item != nullptr; item = item->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(item->data))) toplevel = GTK_WINDOW(item->data);
    }
    ASSERT_NE(toplevel, nullptr);
    // Dialogs find their parent by the window's label.
    EXPECT_EQ(app->gtk_window("main"), toplevel);
    // An unknown label gives null, not some other window.
    EXPECT_EQ(app->gtk_window("settings"), nullptr);
    int width = 0;
    int height = 0;
    // The size settles only as the loop handles the window system's answers, so it is polled. The
    // last size read is printed if the wait fails.
    ASSERT_TRUE(spin_until([&] {
        gtk_window_get_size(toplevel, &width, &height);
        return width == 720 && height == 520;
    })) << width << "x" << height;
    EXPECT_STREQ(gtk_window_get_title(toplevel), "voxlane");
    ASSERT_TRUE(window->set_title("voxlane 0.12.0 (0123456789ab)"));
    EXPECT_STREQ(gtk_window_get_title(toplevel), "voxlane 0.12.0 (0123456789ab)");
    ASSERT_NE(gtk_window_get_icon(toplevel), nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(gtk_window_get_icon(toplevel)), 32);

    // Let the page paint (the stamp line is answered by nobody here).
    spin_for(std::chrono::milliseconds(800));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(toplevel));
    // Reads the pixels of the window as drawn on the display, hence the pause above for the page
    // to paint.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, 0, 0, 720, 520);
    ASSERT_NE(shot, nullptr);
    const std::string path = std::string(DESKTOP_SCREENSHOT_DIR) + "/main-window.png";
    ASSERT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
    EXPECT_TRUE(std::filesystem::exists(path));

    // Asks for less than the minimum in both directions; the window must stop at 600 by 420 or
    // above.
    gtk_window_resize(toplevel, 300, 200);
    spin_for(std::chrono::milliseconds(300));
    gtk_window_get_size(toplevel, &width, &height);
    EXPECT_GE(width, 600);
    EXPECT_GE(height, 420);
}

TEST_F(AppTest, ThemeReachesThePagesColourScheme) {
    start();
    Window* window = app->window("main");
    ASSERT_TRUE(window->set_theme(Theme::Dark));
    // page() answers the script's result as JSON text, so a boolean is compared as a word. The
    // page learns of the theme some time after set_theme returns, hence the polling.
    ASSERT_TRUE(spin_until([&] { return page("return matchMedia('(prefers-color-scheme: dark)').matches;") == "true"; }));
    ASSERT_TRUE(window->set_theme(Theme::Light));
    ASSERT_TRUE(spin_until([&] { return page("return matchMedia('(prefers-color-scheme: dark)').matches;") == "false"; }));
    ASSERT_TRUE(window->set_theme(Theme::Dark));
    ASSERT_TRUE(window->set_theme(Theme::System));
    // Xvfb's desktop has no dark preference.
    ASSERT_TRUE(spin_until([&] { return page("return matchMedia('(prefers-color-scheme: dark)').matches;") == "false"; }));
}

TEST_F(AppTest, HidingTheApplicationHidesItsWindows) {
    start();
    Window* window = app->window("main");
    ASSERT_TRUE(window->show());
    app->hide_application();
    // Checked without running the loop: the window must count as hidden as soon as the call
    // returns.
    EXPECT_FALSE(window->is_visible());
}

TEST_F(AppTest, ManagedStateIsOnePerTypeAndPlatformGapsFailClearly) {
    // A type local to this test, so nothing else can have put a state of it into the application.
    struct Counter {
        int value = 0;
    };
    EXPECT_EQ(app->state<Counter>(), nullptr);
    EXPECT_TRUE(app->manage(std::make_shared<Counter>(Counter{4})));
    // The second object of the same type is refused and the first stays, so the value read below
    // is 4 and not 5.
    EXPECT_FALSE(app->manage(std::make_shared<Counter>(Counter{5})));
    ASSERT_NE(app->state<Counter>(), nullptr);
    EXPECT_EQ(app->state<Counter>()->value, 4);

    // What the platform does not offer is reported through the return value, as a failed result or
    // nullopt, and must not crash or block.
    EXPECT_FALSE(app->tray("main"));
    EXPECT_FALSE(app->global_shortcuts().register_shortcut("Alt+Space", [](bool) {}));
    EXPECT_EQ(app->file_dialog().pick_file("Choose", FileFilter{"ggml", {"bin"}}, "main"), std::nullopt);
    EXPECT_EQ(app->window("other"), nullptr);
}

}  // namespace
}  // namespace desktop::testing
