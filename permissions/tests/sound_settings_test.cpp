#include "voxlane_permissions/sound_settings.hpp"
#include "voxlane_permissions/system.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace sound_settings = voxlane_permissions::sound_settings;
using voxlane_permissions::permission::Permission;

// Folders of stand-in settings programs: each writes its arguments into
// "<name>.args" beside it, then stays until "release" appears there, as a
// settings window stays open until the user closes it.
class SoundSettings : public ::testing::Test {
protected:
    SoundSettings() {
        std::string pattern = (fs::temp_directory_path() / "voxlane-sound-XXXXXX").string();
        root_ = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    ~SoundSettings() override {
        if (!root_.empty()) {
            std::ofstream(root_ / "bin" / "release").close();
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        }
    }

    void SetUp() override { ASSERT_FALSE(root_.empty()) << "no temporary folder"; }

    fs::path folder(const std::string& name) const { return root_ / name; }

    void install(const std::string& program, const std::string& in = "bin", bool executable = true) {
        const fs::path dir = folder(in);
        fs::create_directories(dir);
        const fs::path file = dir / program;
        std::ofstream(file) << "#!/bin/sh\n"
                               "PATH=/usr/bin:/bin\n"
                               "here=$(dirname \"$0\")\n"
                               "printf '%s\\n' \"$@\" > \"$here/" << program << ".args.part\"\n"
                               "mv \"$here/" << program << ".args.part\" \"$here/" << program << ".args\"\n"
                               "n=0\n"
                               "while [ ! -e \"$here/release\" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                               "touch \"$here/" << program << ".ended\"\n";
        fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }

    // The found command with the folder left out of the program's path.
    std::optional<std::vector<std::string>> found(const std::string& path, const std::string& desktop) const {
        auto command = sound_settings::find(path, desktop);
        if (command && !command->empty()) (*command)[0] = fs::path((*command)[0]).lexically_relative(root_).string();
        return command;
    }

    fs::path root_;
};

TEST_F(SoundSettings, TheDesktopsOwnComesFirstThenTheOthersInOrder) {
    for (const char* program : {"gnome-control-center", "systemsettings", "pavucontrol"}) install(program, "all");
    install("gnome-control-center", "gnome");
    install("pavucontrol", "gnome");
    install("gnome-control-center", "gnome-only");
    install("pavucontrol", "broken", false);
    install("pavucontrol", "later");

    using Command = std::vector<std::string>;
    const Command gnome = {"all/gnome-control-center", "sound"};
    const Command kde = {"all/systemsettings", "kcm_pulseaudio"};
    struct Case {
        std::string path;
        std::string desktop;
        std::optional<Command> command;
    };
    const std::string all = folder("all").string();
    const Case cases[] = {
        {all, "GNOME", gnome},
        {all, "ubuntu:GNOME", gnome},
        {all, "gnome", gnome},
        {all, "Unity", gnome},
        {all, "KDE", kde},
        // Outside GNOME its control centre refuses to start.
        {all, "", kde},
        {all, "XFCE", kde},
        {folder("gnome").string(), "XFCE", Command{"gnome/pavucontrol", "--tab=4"}},
        {folder("gnome").string(), "GNOME", Command{"gnome/gnome-control-center", "sound"}},
        {folder("gnome-only").string(), "XFCE", std::nullopt},
        {folder("gnome-only").string(), "X-Cinnamon:GNOMEish", std::nullopt},
        // Not executable, then the next folder.
        {folder("broken").string() + ":" + folder("later").string(), "", Command{"later/pavucontrol", "--tab=4"}},
        // The working folder (an empty or relative entry) is never searched.
        {":later:" + folder("nowhere").string(), "", std::nullopt},
        {"", "GNOME", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("PATH=" + c.path + " XDG_CURRENT_DESKTOP=" + c.desktop);
        EXPECT_EQ(found(c.path, c.desktop), c.command);
    }
}

// Sets environment variables while it lives.
class Environment {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
        setenv(name, value.c_str(), 1);
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first, it->second->c_str(), 1);
            } else {
                unsetenv(it->first);
            }
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

bool appears(const fs::path& file) {
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file);
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(SoundSettings, TheMicrophonesSettingsOpenWithoutWaitingForThem) {
    install("gnome-control-center");
    Environment environment;
    environment.set("PATH", folder("bin").string());
    environment.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");

    voxlane_permissions::system::SystemPermissions permissions;
    EXPECT_TRUE(permissions.has_settings(Permission::Microphone));
    EXPECT_FALSE(fs::exists(folder("bin") / "gnome-control-center.args")) << "asking must not open anything";
    const auto opened = permissions.open_settings(Permission::Microphone);
    ASSERT_TRUE(opened) << to_string(opened.error());
    // Back while the settings are still open.
    EXPECT_FALSE(fs::exists(folder("bin") / "gnome-control-center.ended"));
    ASSERT_TRUE(appears(folder("bin") / "gnome-control-center.args"));
    EXPECT_EQ(read_text(folder("bin") / "gnome-control-center.args"), "sound\n");

    std::ofstream(folder("bin") / "release").close();
    EXPECT_TRUE(appears(folder("bin") / "gnome-control-center.ended"));

    // Nothing installed: nothing to offer, and the command says so.
    environment.set("PATH", folder("nowhere").string());
    EXPECT_FALSE(permissions.has_settings(Permission::Microphone));
    EXPECT_TRUE(permissions.open_settings(Permission::Microphone).error().is_no_settings_pane());
}

TEST_F(SoundSettings, AProgramThatCannotStartIsAnError) {
    install("pavucontrol", "bin", false);
    const auto started = sound_settings::start({(folder("bin") / "pavucontrol").string(), "--tab=4"});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("Permission denied"), std::string::npos) << started.error();
    EXPECT_FALSE(sound_settings::start({}));
}

}  // namespace
