// The key store on a private session bus without a working Secret Service:
// none at all, and one that owns its name but never answers.

#include "voxlane_history/system_key.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using voxlane_history::key::KeyStoreError;
using voxlane_history::system_key::SystemKeyStore;

// A program started with its output on a pipe; ended when it goes.
class Child {
public:
    static std::optional<Child> start(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        Child child;
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                                      &child.pid_, nullptr, &out, nullptr, &error)) {
            g_error_free(error);
            return std::nullopt;
        }
        child.out_ = fdopen(out, "r");
        return child;
    }
    Child() = default;
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, 0)), out_(std::exchange(other.out_, nullptr)) {}
    Child& operator=(Child&&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) std::fclose(out_);
    }

    // The first line the program writes, without its end; empty at its end.
    std::string line() {
        std::string text;
        for (int c = std::fgetc(out_); c != EOF && c != '\n'; c = std::fgetc(out_)) text += static_cast<char>(c);
        return text;
    }

private:
    GPid pid_ = 0;
    std::FILE* out_ = nullptr;
};

class NoSecretService : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/voxlane-bus-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // No service folders: nothing on this bus can be started on demand.
        std::ofstream(dir_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir_.string() << R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        const char* daemon = "/usr/bin/dbus-daemon";
        if (access(daemon, X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
        auto bus = Child::start({daemon, "--nofork", "--print-address=1", "--config-file=" + (dir_ / "bus.conf").string()});
        ASSERT_TRUE(bus) << "dbus-daemon did not start";
        bus_.emplace(std::move(*bus));
        const std::string address = bus_->line();
        ASSERT_FALSE(address.empty()) << "dbus-daemon gave no address";
        // Before anything in this process opens the session bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override {
        bus_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    std::optional<Child> bus_;
};

// One test: the process keeps its first session bus connection.
TEST_F(NoSecretService, KeyStoreAnswersSoon) {
    const auto missing = SystemKeyStore::create();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), KeyStoreError::Kind::Other);
    // The bus itself answered that there is no such service.
    EXPECT_NE(missing.error().text().find("org.freedesktop.secrets"), std::string::npos) << missing.error().text();

    auto silent = Child::start({VOXLANE_SILENT_BUS_NAME, "org.freedesktop.secrets"});
    ASSERT_TRUE(silent);
    ASSERT_EQ(silent->line(), "ready");
    const auto hanging = SystemKeyStore::create();
    ASSERT_FALSE(hanging);
    EXPECT_EQ(hanging.error().kind(), KeyStoreError::Kind::Other);
    EXPECT_EQ(hanging.error().text(), "platform failure: the Secret Service did not answer within 5 seconds");
}

}  // namespace
