#include "voxlane_app_testing/services.hpp"

#include "stamp/stamp.hpp"
#include "tray/icons.hpp"
#include "tray_state/menu.hpp"
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace ts = tray_state::tray_state;
using desktop::MenuItem;
using voxlane_core::dictation::ErrorKind;

std::string describe(const MenuItem& item) {
    switch (item.kind) {
        case MenuItem::Kind::Separator: return "---";
        case MenuItem::Kind::Check: return (item.checked ? "[x] " : "[ ] ") + item.label + " #" + item.id;
        case MenuItem::Kind::Submenu: {
            std::string out = item.label + " >";
            for (const auto& child : item.children) out += " {" + describe(child) + "}";
            return out;
        }
        case MenuItem::Kind::Normal: return item.enabled ? item.label + " #" + item.id : "(" + item.label + ")";
    }
    return "?";
}

std::vector<std::string> describe(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(describe(item));
    return out;
}

std::string version_line() {
    const auto stamp = stamp::Stamp::current();
    return "(Version " + stamp.version + " (" + stamp.sha + "))";
}

vt::Services::Options ready(const vt::TempDir& files) {
    vt::Services::Options options;
    options.config = vt::ready_config(files);
    options.config.dictation.model_path = files.file("my-q5-model.bin");
    return options;
}

TEST(TrayMenu, ItemsChecksAndSubmenuForEveryState) {
    vt::TempDir files;
    vt::Services svc(ready(files));
    struct Case {
        tray_state::TrayState state;
        std::string first;
        std::string model_status;
        bool cancel;
        std::string icon;
    };
    const std::vector<Case> cases = {
        {ts::Idle{}, "Ready", "ready", false, "voxlane-idle-symbolic"},
        {ts::Recording{}, "Listening\u2026", "ready", true, "voxlane-recording-symbolic"},
        {ts::Transcribing{}, "Transcribing\u2026", "ready", false, "voxlane-transcribing-symbolic"},
        {ts::Error{ErrorKind::NoAccessibility}, "Error: Accessibility access is off", "ready", false, "voxlane-error-symbolic"},
        {ts::Error{ErrorKind::MicrophoneOff}, "Error: no sound from the microphone", "ready", false, "voxlane-error-symbolic"},
        {ts::ModelLoading{}, "Loading the speech model\u2026", "loading", false, "voxlane-model-symbolic"},
        {ts::ModelMissing{}, "No speech model yet", "not downloaded", false, "voxlane-model-symbolic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tray_state::log_text(c.state));
        tray::set_state(svc.app, c.state);
        std::vector<std::string> expected = {
            "(" + c.first + ")",
            "(Hotkey: Ctrl+Alt+Space)",
            "---",
            "Dictation language > {[x] Auto-detect #language.auto} {[ ] Deutsch #language.de} {[ ] English #language.en}",
            "(Model: my q5-model.bin \u00b7 " + c.model_status + ")",
            "---",
            "Open voxlane #open",
            "Settings\u2026 #settings",
            "Changelog\u2026 #changelog",
        };
        if (c.cancel) expected.push_back("Cancel dictation #cancel");
        expected.insert(expected.end(), {"---", version_line(), "Quit voxlane #quit"});
        EXPECT_EQ(describe(svc.tray().menu()), expected);
        EXPECT_EQ(svc.tray().tooltip(), "voxlane \u00b7 " + c.first);
        // By name, so that the panel draws it in its own text colour.
        EXPECT_EQ(svc.tray().icon_name(), c.icon);
        EXPECT_FALSE(svc.tray().icon());
    }
}

TEST(TrayMenu, GermanTextsAndAnEmptyShortcut) {
    vt::TempDir files;
    auto options = ready(files);
    options.config.ui.language = voxlane_core::config::ui::UiLanguage::System;
    options.config.dictation.hotkey = "";
    options.locale = "de_AT.UTF-8";
    options.shortcuts = false;
    vt::Services svc(options);
    const auto menu = describe(svc.tray().menu());
    EXPECT_EQ(menu.at(0), "(Bereit)");
    EXPECT_EQ(menu.at(1), "(Kurzbefehl: )");
    EXPECT_EQ(menu.at(6), "voxlane \u00f6ffnen #open");
    EXPECT_EQ(svc.tray().tooltip(), "voxlane \u00b7 Bereit");
}

TEST(TrayMenu, ShortcutKeysCarryTheNamesOnAPcKeyboard) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Ctrl+Alt+Space", {"Ctrl", "Alt", "Space"}},
        {"option + control+K", {"Alt", "Ctrl", "K"}},
        {"cmd+Shift+F5", {"Super", "Shift", "F5"}},
        {"CmdOrCtrl+meta+super+Command+x", {"Super", "Super", "Super", "Super", "x"}},
    };
    for (const auto& [text, keys] : cases) EXPECT_EQ(tray_state::hotkey_keys(text), keys) << text;
}

TEST(TrayMenu, ChoosingALanguageAppliesTheSettingsAndRedraws) {
    vt::TempDir files;
    vt::Services svc(ready(files));
    svc.app.clear_events();
    ASSERT_TRUE(svc.tray().choose("language.de"));
    svc.app.drain();
    EXPECT_EQ(svc.config().dictation.language, voxlane_core::config::Language::De);
    EXPECT_EQ(describe(svc.tray().menu()).at(3),
              "Dictation language > {[ ] Auto-detect #language.auto} {[x] Deutsch #language.de} {[ ] English #language.en}");
    EXPECT_EQ(svc.app.event_names(), (std::vector<std::string>{"settings-changed", "status-changed", "models-changed"}));

    // The same language again still applies and redraws.
    const int menus = svc.tray().menu_sets();
    ASSERT_TRUE(svc.tray().choose("language.de"));
    EXPECT_GT(svc.tray().menu_sets(), menus);
}

TEST(TrayMenu, ActionsOpenCancelAndQuit) {
    vt::TempDir files;
    vt::LogCapture log{{"voxlane::tray"}};
    vt::Services svc(ready(files));
    tray::set_state(svc.app, ts::Recording{});
    ASSERT_TRUE(svc.tray().choose("cancel"));
    EXPECT_TRUE(log.wait_for("tray: cancel with no dictation runtime"));
    int cancels = 0;
    tray::on_cancel(svc.app, [&] { ++cancels; });
    ASSERT_TRUE(svc.tray().choose("cancel"));
    EXPECT_EQ(cancels, 1);

    ASSERT_TRUE(svc.tray().choose("settings"));
    EXPECT_EQ(svc.app.payloads("navigate"), std::vector<std::string>{"\"settings\""});
    EXPECT_TRUE(svc.app.fake_window("main")->is_visible());

    tray::on_menu_event(svc.app, "no.such.item");
    ASSERT_TRUE(svc.tray().choose("quit"));
    svc.app.drain();
    EXPECT_EQ(svc.app.exit_code(), 0);
}

TEST(TrayMenu, ARedrawFailureKeepsWhatWasSet) {
    vt::TempDir files;
    vt::LogCapture log{{"voxlane::tray"}};
    vt::Services svc(ready(files));
    svc.tray().failures.set("tooltip", "no tray host");
    tray::set_state(svc.app, ts::Transcribing{});
    EXPECT_TRUE(log.wait_for("tray: cannot redraw: no tray host"));
    EXPECT_EQ(svc.tray().tooltip(), "voxlane \u00b7 Ready");
}

TEST(TrayIcons, FivePicturesBlackOnTransparent) {
    std::set<std::vector<std::uint8_t>> distinct;
    const std::vector<tray_state::TrayState> states = {ts::Idle{}, ts::Recording{}, ts::Transcribing{},
                                                        ts::Error{ErrorKind::PasteFailed}, ts::ModelLoading{},
                                                        ts::ModelMissing{}};
    for (const auto& state : states) {
        const auto& image = tray::icons::icon(state);
        ASSERT_EQ(image.rgba.size(), 36u * 32u * 4u);
        std::size_t drawn = 0;
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
            EXPECT_EQ(image.rgba[i] | image.rgba[i + 1] | image.rgba[i + 2], 0);
            if (image.rgba[i + 3] != 0) ++drawn;
        }
        EXPECT_GT(drawn, 50u);
        distinct.insert(image.rgba);
    }
    EXPECT_EQ(distinct.size(), 5u);
}

}  // namespace

namespace {

// A PNG file of RGBA pixels, written without compression, so that a person
// can look at the pictures.
void write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
               const std::vector<std::uint8_t>& rgba) {
    auto crc32 = [](const std::string& data) {
        std::uint32_t crc = 0xffffffffu;
        for (unsigned char c : data) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    };
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
    };
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&rgba[y * width * 4]), width * 4);
    }
    std::string z = "\x78\x01";
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(65535, raw.size() - at));
        z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
        z += static_cast<char>(n & 0xff);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xff);
        z += static_cast<char>((~n >> 8) & 0xff);
        z += raw.substr(at, n);
    }
    z += be32((b << 16) | a);
    std::string ihdr = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
    std::ofstream out(path, std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr) << chunk("IDAT", z) << chunk("IEND", "");
}

TEST(TrayIcons, SavedForALookOnALightBar) {
    namespace ts = voxlane::tray_state::tray_state;
    const std::vector<voxlane::tray_state::TrayState> states = {
        ts::Idle{}, ts::Recording{}, ts::Transcribing{}, ts::Error{voxlane_core::dictation::ErrorKind::PasteFailed},
        ts::ModelMissing{}};
    constexpr std::uint32_t scale = 4, w = 36 * scale, h = 32 * scale;
    const std::uint32_t width = w * static_cast<std::uint32_t>(states.size());
    std::vector<std::uint8_t> strip(width * h * 4, 0);
    for (std::size_t i = 0; i < states.size(); ++i) {
        const auto& icon = voxlane::tray::icons::icon(states[i]);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const auto alpha = icon.rgba[((y / scale) * 36 + x / scale) * 4 + 3];
                auto* px = &strip[(y * width + static_cast<std::uint32_t>(i) * w + x) * 4];
                // Drawn on a light bar, as the system would.
                const auto shade = static_cast<std::uint8_t>(235 - alpha * 235 / 255);
                px[0] = px[1] = px[2] = shade;
                px[3] = 255;
            }
        }
    }
    const auto path = std::filesystem::current_path() / "tray-icons.png";
    write_png(path, width, h, strip);
    EXPECT_GT(std::filesystem::file_size(path), width * h * 4);
}

}  // namespace
