/*
 * Starts foot with a small shell script that sets the terminal up, marks it ready with an empty
 * file and lets dd copy the input to a second file. A test waits for ready(), sends its keys and
 * then polls typed(), which rereads that file from the start each time. Both files lie in folder_.
 */
#pragma once

// A foot terminal on $WAYLAND_DISPLAY whose program writes every byte it
// gets, raw, to a file: what a shell in a terminal would be handed.

#include <glib.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace voxlane_paste::testing {

class FootTerminal {
public:
    explicit FootTerminal(std::filesystem::path folder) : folder_(std::move(folder)) {
        // The ready file is made only after stty succeeded, so no input is sent while the terminal
        // would still echo or translate it. With bs=1 dd passes on each byte as it comes, so
        // typed() can see a text that is half there.
        const std::string script = "stty raw -echo && : >\"$1.ready\" && exec dd bs=1 of=\"$1\" 2>/dev/null";
        const std::string out = (folder_ / "typed").string();
        // The second "sh" becomes $0 in the script, and `out` becomes $1.
        std::vector<std::string> args{"foot", "-o", "main.font=monospace:size=8", "sh", "-c", script, "sh", out};
        std::vector<gchar*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        started_ = g_spawn_async(nullptr, argv.data(), nullptr,
                                 static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                          G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                 nullptr, nullptr, &pid_, nullptr);
    }
    // In a temporary folder of its own, removed with it.
    FootTerminal() : FootTerminal(temporary_folder()) { owns_folder_ = true; }
    ~FootTerminal() {
        if (started_) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        // A folder handed in by the caller is left alone.
        if (owns_folder_) std::filesystem::remove_all(folder_, ignored);
    }
    FootTerminal(const FootTerminal&) = delete;
    FootTerminal& operator=(const FootTerminal&) = delete;

    bool ready() const { return started_ && std::filesystem::exists(folder_ / "typed.ready"); }
    std::string typed() const {
        std::ifstream in(folder_ / "typed", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static std::filesystem::path temporary_folder() {
        char name[] = "/tmp/voxlane-foot-XXXXXX";
        // Without a folder the script cannot create its ready file, so ready() stays false.
        return ::mkdtemp(name) != nullptr ? std::filesystem::path(name) : std::filesystem::path("/nonexistent");
    }

    std::filesystem::path folder_;
    bool owns_folder_ = false;
    GPid pid_ = 0;
    bool started_ = false;
};

}  // namespace voxlane_paste::testing
