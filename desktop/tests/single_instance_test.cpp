#include "desktop/linux/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace desktop {
namespace {

namespace fs = std::filesystem;

struct Launch {
    std::vector<std::string> arguments;
    std::string working_folder;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/desktop-si-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        socket_ = single_instance_socket(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    SingleInstance::Claim claim_first(uid_t allowed = getuid()) {
        return SingleInstance::claim(socket_, {}, [this](std::vector<std::string> a, std::string w) {
            launches_.push_back({std::move(a), std::move(w)});
        }, allowed);
    }

    // Runs the default main loop until a launch arrived or the time is up.
    void run_until_launch(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (launches_.empty() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    }

    // A socket file at our place as a crashed instance, or another user's
    // listener, leaves it: bound, and listening when asked.
    int leave_socket(bool listening) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd, 4), 0);
        }
        return fd;
    }

    fs::path folder_;
    fs::path socket_;
    std::vector<Launch> launches_;
};

TEST(PeerCheck, AcceptsOnlyTheGivenUser) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(peer_is_user(pair[0], getuid()));
    EXPECT_FALSE(peer_is_user(pair[0], getuid() + 1));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(peer_is_user(-1, getuid()));
}

TEST_F(SingleInstanceTest, SecondLaunchHandsOverAndExitsZeroAndTheFirstIsTold) {
    auto first = claim_first();
    ASSERT_FALSE(first.handed_over);
    ASSERT_NE(first.instance, nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto second = SingleInstance::claim(socket_, {"--x", "y z"}, nullptr, getuid());
        _exit(second.handed_over && second.instance == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    run_until_launch();
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].arguments, (std::vector<std::string>{"--x", "y z"}));
    EXPECT_EQ(launches_[0].working_folder, fs::current_path().string());
}

TEST_F(SingleInstanceTest, StaleOrForeignFilesAreReplacedWithoutBeingTalkedTo) {
    struct Case {
        const char* what;
        bool socket;
        bool listening;
        bool foreign_owner;  // needs root to set up
    };
    const Case cases[] = {
        {"socket left by a crash", true, false, false},
        {"plain file", false, false, false},
        {"listening socket of another user", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.foreign_owner && geteuid() != 0) {
            std::cout << "skipping '" << c.what << "': needs root to make a file of another user\n";
            continue;
        }
        int left = -1;
        if (c.socket) {
            left = leave_socket(c.listening);
        } else {
            std::ofstream(socket_) << "x";
        }
        if (c.foreign_owner) {
            ASSERT_EQ(chown(socket_.c_str(), 4242, 4242), 0);
        }
        auto first = claim_first();
        EXPECT_FALSE(first.handed_over);
        ASSERT_NE(first.instance, nullptr);
        if (c.listening) {
            // The other user's listener never got a connection from us.
            EXPECT_LT(::accept(left, nullptr, nullptr), 0);
            EXPECT_EQ(errno, EAGAIN);
        }
        // The new socket works: a later launch reaches us.
        auto second = SingleInstance::claim(socket_, {"again"}, nullptr, getuid());
        EXPECT_TRUE(second.handed_over);
        run_until_launch();
        ASSERT_EQ(launches_.size(), 1u);
        launches_.clear();
        if (left >= 0) ::close(left);
    }
}

TEST_F(SingleInstanceTest, ConnectionOfAnotherUserIsRefused) {
    // The listener accepts only a user other than ours: our own launch is
    // then the stranger.
    auto first = claim_first(getuid() + 1);
    ASSERT_NE(first.instance, nullptr);
    auto second = SingleInstance::claim(socket_, {}, nullptr, getuid());
    EXPECT_TRUE(second.handed_over);  // it cannot tell; the listener drops it
    run_until_launch(std::chrono::milliseconds(300));
    EXPECT_TRUE(launches_.empty());
}

TEST_F(SingleInstanceTest, ConnectionOfARealOtherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto first = claim_first();
    ASSERT_NE(first.instance, nullptr);
    // Let the stranger reach the socket at all, so that only the peer check
    // stands in the way.
    chmod(folder_.c_str(), 0755);
    chmod(socket_.c_str(), 0777);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(4242) != 0 || setuid(4242) != 0) _exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
        const char message[] = "/\0--show\0";
        if (::write(fd, message, sizeof message - 1) < 0) _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    run_until_launch(std::chrono::milliseconds(300));
    EXPECT_TRUE(launches_.empty());
}

TEST_F(SingleInstanceTest, EndingRemovesOurSocketButNotOneThatReplacedIt) {
    {
        auto first = claim_first();
        ASSERT_TRUE(fs::exists(socket_));
    }
    EXPECT_FALSE(fs::exists(socket_));
    {
        auto first = claim_first();
        ASSERT_NE(first.instance, nullptr);
        fs::remove(socket_);
        const int other = leave_socket(true);
        first.instance.reset();
        EXPECT_TRUE(fs::exists(socket_));
        ::close(other);
    }
}

}  // namespace
}  // namespace desktop
