#pragma once

// An X display of the test's own (Xvfb), for tests that change what the
// whole display shares, such as its keyboard layout.

#include <glib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace desktop::testing {

class PrivateDisplay {
public:
    PrivateDisplay() {
        const char* argv[] = {"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr};
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                               G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
            problem_ = error->message;
            g_error_free(error);
            return;
        }
        std::string number;
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') number += c;
        close(out);
        if (number.empty()) {
            problem_ = "Xvfb printed no display number";
        } else {
            name_ = ":" + number;
        }
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Empty when the display is up; else why not (the test skips).
    const std::string& problem() const { return problem_; }
    const std::string& name() const { return name_; }

    // Runs a program against this display; true when it exits with 0.
    bool run(std::vector<std::string> command) const {
        std::vector<char*> argv;
        for (auto& part : command) argv.push_back(part.data());
        argv.push_back(nullptr);
        gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", name_.c_str(), TRUE);
        gint status = -1;
        const gboolean ran = g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                          nullptr, &status, nullptr);
        g_strfreev(env);
        return ran && g_spawn_check_wait_status(status, nullptr);
    }

private:
    GPid pid_ = 0;
    std::string name_;
    std::string problem_;
};

}  // namespace desktop::testing
