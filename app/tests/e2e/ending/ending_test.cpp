// The built program ended at any moment of its start, as a log-out or a user
// ends it: SIGTERM and SIGINT while the user's own model file loads, the
// window closed on a desktop without a tray, and Quit from the tray while
// the key store shows an unlock prompt or does not answer at all. Each time
// the program ends by itself with its own code, and the settings and the
// history are as they were.
#include "process.hpp"
#include "temporary_home.hpp"
#include "tray_menu.hpp"

#include <voxlane_base/testing/environment.hpp>
#include <voxlane_base/testing/test_data.hpp>
#include <voxlane_core/config.hpp>
#include <voxlane_history/clock.hpp>
#include <voxlane_history/history.hpp>
#include <voxlane_history/system_key.hpp>
#include <voxlane_history/testing/fakes.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

// Last: Xlib's macros (None, Bool, ...) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace voxlane::e2e;
using voxlane_base::testing::environment_with;

// Generous: the suite runs on two busy cores beside other tests.
constexpr auto kStepLimit = 60s;
// The program ends itself hard 5 s after a signal; well past that it hangs.
constexpr auto kEndLimit = 20s;
constexpr const char* kItemText = "Kept across every ending.";

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The viewable top-level windows on the display whose WM_CLASS names
// `res_class` (any when empty) and whose title starts with `title`.
std::vector<Window> shown_windows(const std::string& res_class, const std::string& title = {}) {
    Display* display = xdisplay();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
                continue;
            }
            bool match = res_class.empty();
            XClassHint hint{};
            if (XGetClassHint(display, children[i], &hint) != 0) {
                match = match || (hint.res_class != nullptr && res_class == hint.res_class);
                if (hint.res_name != nullptr) XFree(hint.res_name);
                if (hint.res_class != nullptr) XFree(hint.res_class);
            }
            if (match) {
                char* name = nullptr;
                match = XFetchName(display, children[i], &name) != 0 && name != nullptr &&
                        std::string(name).starts_with(title);
                if (name != nullptr) XFree(name);
            }
            if (match) found.push_back(children[i]);
        }
        if (children != nullptr) XFree(children);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    return found;
}

// What a window manager sends when the user closes a window.
void ask_to_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(xdisplay(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(xdisplay(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    XSendEvent(xdisplay(), window, False, NoEventMask, &event);
    XSync(xdisplay(), False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

class Ending : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "DISPLAY is not set (scripts/test starts Xvfb)";
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "cannot open the X display " << display;
        ASSERT_FALSE(home_.path().empty()) << "no temporary folder";
        model_ = voxlane_base::testing::data_dir() / "for-tests-ggml-tiny.en.bin";
        vad_ = voxlane_base::testing::data_dir() / "for-tests-silero-v6.2.0-ggml.bin";
        if (!fs::is_regular_file(model_) || !fs::is_regular_file(vad_)) {
            // No model to load: a file that fails to load stands in, and
            // the start and the ending are tried all the same.
            std::cout << "the test models are missing in " << voxlane_base::testing::data_dir()
                      << ": the own model file is a stand-in that does not load\n";
            model_ = home_.path() / "stand-in-model.bin";
            std::ofstream(model_) << "not a model";
            vad_.clear();
        }
    }

    void TearDown() override {
        if (HasFailure() && !home_.path().empty()) {
            std::cout << "--- program output\n" << read_text(dir("program.out")) << "--- log\n" << log();
        }
    }

    // A session bus of the test's own, with `extra` in its environment (and
    // so in what it starts on demand).
    void start_bus(const std::string& name, const std::map<std::string, std::optional<std::string>>& extra = {}) {
        const fs::path socket = home_.path() / (name + ".socket");
        bus_address_ = "unix:path=" + socket.string();
        bus_ = Process::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
                              environment_with(extra), home_.path() / (name + ".out"));
        if (!bus_.started()) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(pump_until([&] { return fs::exists(socket) || !bus_.running(); }, kStepLimit) && bus_.running())
            << "the test's D-Bus daemon did not start: " << read_text(home_.path() / (name + ".out"));
    }

    fs::path dir(const char* name) const { return home_.path() / name; }
    fs::path settings_file() const { return dir("config") / kAppFolder / "settings.json"; }
    fs::path history_file() const { return dir("data") / kAppFolder / "history.sqlite"; }
    std::string log() const { return read_text(dir("state") / kAppFolder / "voxlane.log"); }

    // What a user who finished onboarding and chose their own model file has,
    // with `encrypt` for the history.
    void write_settings(bool encrypt) {
        for (const char* name : {"config", "data", "state", "run"}) fs::create_directories(dir(name));
        ::chmod(dir("run").c_str(), 0700);
        voxlane_core::config::Config config;
        config.ui.onboarding_done = true;
        config.ui.language = voxlane_core::config::ui::UiLanguage::En;
        config.dictation.model_path = home_.path() / "own-model.bin";
        config.dictation.language = voxlane_core::config::Language::En;
        config.history.encrypt = encrypt;
        fs::copy_file(model_, *config.dictation.model_path);
        const auto text = config.to_pretty_text();
        ASSERT_TRUE(text.has_value());
        fs::create_directories(dir("config") / kAppFolder);
        std::ofstream(settings_file()) << *text;
        // The voice-activity model beside the speech models, as a download
        // leaves it: nothing is fetched.
        fs::create_directories(dir("data") / kAppFolder / "models");
        if (!vad_.empty()) fs::copy_file(vad_, dir("data") / kAppFolder / "models" / "ggml-silero-v6.2.0.bin");
    }

    // One stored take in the history, sealed when `keys` keeps its key.
    void store_item(const std::shared_ptr<voxlane_history::key::KeyStore>& keys, bool encrypt) {
        auto history = voxlane_history::History::open(history_file(),
                                                      std::make_shared<voxlane_history::clock::SystemClock>(), keys);
        ASSERT_TRUE(history.has_value()) << voxlane_history::error::to_string(history.error());
        if (encrypt) {
            ASSERT_TRUE(history->set_encryption(true).has_value());
        }
        voxlane_history::item::NewItem item;
        item.text = kItemText;
        item.language = "en";
        item.model = "own-model.bin";
        ASSERT_TRUE(history->store(item).has_value());
    }

    // The history holds the one take, readable with `keys`.
    void expect_history(const std::shared_ptr<voxlane_history::key::KeyStore>& keys) {
        auto history = voxlane_history::History::open(history_file(),
                                                      std::make_shared<voxlane_history::clock::SystemClock>(), keys);
        ASSERT_TRUE(history.has_value()) << voxlane_history::error::to_string(history.error());
        const auto stored = history->list(std::nullopt, std::nullopt);
        ASSERT_TRUE(stored.has_value());
        ASSERT_EQ(stored->entries.size(), 1u);
        const auto* item = std::get_if<voxlane_history::item::Item>(&stored->entries.front());
        ASSERT_NE(item, nullptr) << "the take is no longer readable";
        EXPECT_EQ(item->text, kItemText);
    }

    Process start_program(const char* output = "program.out") {
        auto program = Process::start({VOXLANE_PROGRAM}, program_environment(home_.path(), bus_address_), dir(output));
        EXPECT_TRUE(program.started()) << "cannot start " << VOXLANE_PROGRAM;
        return program;
    }

    // Quit from the tray's menu, as a panel sends it.
    ::testing::AssertionResult quit_from_tray(Process& program) {
        auto menu = TrayMenu::connect(bus_address_);
        if (!menu) return ::testing::AssertionFailure() << menu.error();
        tl::expected<int, std::string> quit = tl::unexpected(std::string("not looked for"));
        std::string owner, path;
        pump_until(
            [&] {
                auto found_owner = menu->connection_of(program.pid());
                if (!found_owner) return false;
                auto found_path = menu->menu_path(*found_owner);
                if (!found_path) return false;
                owner = *found_owner;
                path = *found_path;
                quit = menu->item_id(owner, path, "Quit voxlane");
                return quit.has_value();
            },
            kStepLimit);
        if (!quit) return ::testing::AssertionFailure() << "no Quit item: " << quit.error();
        if (auto clicked = menu->click(owner, path, *quit); !clicked) {
            return ::testing::AssertionFailure() << clicked.error();
        }
        return ::testing::AssertionSuccess();
    }

    TemporaryHome home_{"voxlane-ending"};
    fs::path model_, vad_;
    std::string bus_address_;
    Process bus_;
};

// SIGTERM and SIGINT every 100 ms over the first 2 s: through the start, the
// loading of the own model file and the first moments of the running program.
TEST_F(Ending, SignalsAtEveryMomentOfTheOwnModelsLoad) {
    ASSERT_NO_FATAL_FAILURE(start_bus("bus"));
    ASSERT_NO_FATAL_FAILURE(write_settings(false));
    ASSERT_NO_FATAL_FAILURE(store_item(std::make_shared<voxlane_history::testing::FakeKeyStore>(), false));
    const std::string settings = read_text(settings_file());

    std::vector<std::string> failures;
    std::size_t loaded_before_the_signal = 0;
    for (const int signal : {SIGTERM, SIGINT}) {
        for (int ms = 100; ms <= 2000; ms += 100) {
            const std::size_t loaded = count_of(log(), "model: the own file loaded");
            auto program = start_program();
            pump_until([] { return false; }, std::chrono::milliseconds(ms));
            if (count_of(log(), "model: the own file loaded") > loaded) ++loaded_before_the_signal;
            ::kill(program.pid(), signal);
            const auto code = program.wait(kEndLimit);
            const std::string moment = fmt::format("{} at {} ms", strsignal(signal), ms);
            if (!code) {
                failures.push_back(moment + ": still running");
            } else if (*code != 128 + signal) {
                failures.push_back(fmt::format("{}: ended with {}", moment, *code));
            }
        }
    }
    EXPECT_TRUE(failures.empty()) << fmt::format("{} of 40 runs failed:\n{}", failures.size(),
                                                 fmt::join(failures, "\n"));
    std::cout << loaded_before_the_signal << " of 40 signals came after the model had loaded\n";
    EXPECT_EQ(read_text(settings_file()), settings);
    expect_history(std::make_shared<voxlane_history::testing::FakeKeyStore>());
}

// No panel on the test's bus shows tray icons: the window shows at start and
// closing it quits, while the model may still be loading.
TEST_F(Ending, WindowClosedWithoutATrayWhileTheModelLoads) {
    ASSERT_NO_FATAL_FAILURE(start_bus("bus"));
    ASSERT_NO_FATAL_FAILURE(write_settings(false));
    ASSERT_NO_FATAL_FAILURE(store_item(std::make_shared<voxlane_history::testing::FakeKeyStore>(), false));
    const std::string settings = read_text(settings_file());

    std::vector<std::string> failures;
    for (int ms = 0; ms <= 400; ms += 100) {
        auto program = start_program();
        std::vector<Window> windows;
        ASSERT_TRUE(pump_until(
            [&] {
                windows = shown_windows({}, "voxlane ");
                return !windows.empty() || !program.running();
            },
            kStepLimit) &&
                    !windows.empty())
            << "no window at start";
        pump_until([] { return false; }, std::chrono::milliseconds(ms));
        ask_to_close(windows.front());
        const auto code = program.wait(kEndLimit);
        if (!code) {
            failures.push_back(fmt::format("closed {} ms after it showed: still running", ms));
        } else if (*code != 0) {
            failures.push_back(fmt::format("closed {} ms after it showed: ended with {}", ms, *code));
        }
    }
    EXPECT_TRUE(failures.empty()) << fmt::format("{}", fmt::join(failures, "\n"));
    EXPECT_GE(count_of(log(), "tray: no panel shows tray icons"), 1u);
    EXPECT_EQ(read_text(settings_file()), settings);
    expect_history(std::make_shared<voxlane_history::testing::FakeKeyStore>());
}

// A gnome-keyring of the test's own whose prompts a real prompter shows on
// the test's display.
class KeyringEnding : public Ending {
protected:
    void SetUp() override {
        Ending::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
        if (access("/usr/libexec/gcr-prompter", X_OK) != 0) GTEST_SKIP() << "gcr-prompter is not installed";
    }

    // The key ring's daemon on the test's bus, its login key ring unlocked
    // with a password of the test.
    void start_keyring() {
        fs::create_directories(dir("keyring-data"));
        fs::create_directories(dir("keyring-run"));
        ::chmod(dir("keyring-run").c_str(), 0700);
        const std::string command = "printf %s '" + std::string(kPassword) +
                                    "' | gnome-keyring-daemon --unlock --components=secrets";
        auto daemon = Process::start({"sh", "-c", command},
                                     environment_with({{"DBUS_SESSION_BUS_ADDRESS", bus_address_},
                                                       {"XDG_DATA_HOME", dir("keyring-data").string()},
                                                       {"XDG_RUNTIME_DIR", dir("keyring-run").string()}}),
                                     dir("keyring.out"));
        ASSERT_TRUE(daemon.started());
        ASSERT_EQ(daemon.wait(kStepLimit), 0) << read_text(dir("keyring.out"));
        // This process talks to the key ring on the test's bus from now on.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
        auto keys = voxlane_history::system_key::SystemKeyStore::create();
        ASSERT_TRUE(keys.has_value()) << voxlane_history::key::to_string(keys.error());
        keys_ = *keys;
    }

    // Locks the default collection, so that reading the history's key asks
    // for the password.
    void lock_keyring() {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        ASSERT_NE(service, nullptr) << error->message;
        SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_NE(collection, nullptr) << error->message;
        GList* objects = g_list_append(nullptr, collection);
        const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr);
        g_list_free(objects);
        g_object_unref(collection);
        g_object_unref(service);
        ASSERT_EQ(locked, 1) << "the key ring did not lock";
    }

    static constexpr const char* kPassword = "voxlane-ending-test";
    std::shared_ptr<voxlane_history::key::KeyStore> keys_;
};

// With an encrypted history and a locked key ring the program asks for the
// password at start; Quit ends it while the prompt is still open, and the
// history keeps its sealed take.
TEST_F(KeyringEnding, QuitWhileTheUnlockPromptIsOpen) {
    ASSERT_NO_FATAL_FAILURE(start_bus("bus", {{"DISPLAY", std::getenv("DISPLAY")}}));
    ASSERT_NO_FATAL_FAILURE(start_keyring());
    ASSERT_NO_FATAL_FAILURE(write_settings(true));
    ASSERT_NO_FATAL_FAILURE(store_item(keys_, true));
    const std::string settings = read_text(settings_file());
    // The history's key as the key ring keeps it, to read the history after.
    auto key = keys_->get(voxlane_history::key::data_key_name);
    ASSERT_TRUE(key.has_value()) << voxlane_history::key::to_string(key.error());
    auto key_copy = std::make_shared<voxlane_history::testing::FakeKeyStore>();
    ASSERT_TRUE(key_copy->set(voxlane_history::key::data_key_name, *key).has_value());
    ASSERT_NO_FATAL_FAILURE(lock_keyring());

    auto program = start_program();
    ASSERT_TRUE(pump_until([&] { return !shown_windows("Gcr-prompter").empty() || !program.running(); }, kStepLimit) &&
                program.running())
        << "the key ring never asked for its password";
    ASSERT_TRUE(quit_from_tray(program));
    const auto asked = std::chrono::steady_clock::now();
    const auto code = program.wait(kEndLimit);
    ASSERT_TRUE(code.has_value()) << "Quit did not end the program while the prompt was open";
    EXPECT_EQ(*code, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::cout << "quit with the unlock prompt open took " << took.count() << " ms\n";
    EXPECT_TRUE(log().find("][ERROR]") == std::string::npos) << log();

    EXPECT_TRUE(pump_until([] { return shown_windows("Gcr-prompter").empty(); }, kStepLimit))
        << "the prompt stayed open after the program went";
    // Whole and sealed with the key it had.
    EXPECT_EQ(read_text(settings_file()), settings);
    expect_history(key_copy);
}

// A Secret Service that owns its name but never answers: Quit does not wait
// for its time-out.
TEST_F(KeyringEnding, QuitWhileTheKeyStoreDoesNotAnswer) {
    ASSERT_NO_FATAL_FAILURE(start_bus("silent-bus"));
    auto silent = Process::start({VOXLANE_SILENT_BUS_NAME, "org.freedesktop.secrets"},
                                 environment_with({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}}), dir("silent.out"));
    ASSERT_TRUE(silent.started());
    ASSERT_TRUE(pump_until([&] { return read_text(dir("silent.out")).starts_with("ready"); }, kStepLimit))
        << read_text(dir("silent.out"));
    ASSERT_NO_FATAL_FAILURE(write_settings(false));
    ASSERT_NO_FATAL_FAILURE(store_item(std::make_shared<voxlane_history::testing::FakeKeyStore>(), false));

    auto program = start_program();
    ASSERT_TRUE(quit_from_tray(program));
    const auto code = program.wait(kEndLimit);
    ASSERT_TRUE(code.has_value()) << "Quit did not end the program";
    EXPECT_EQ(*code, 0);
    const std::string ended = log();
    // It did not sit out the key store's own time-out.
    EXPECT_EQ(count_of(ended, "did not answer within 5 seconds"), 0u) << ended;
    expect_history(std::make_shared<voxlane_history::testing::FakeKeyStore>());
}

}  // namespace
