#include "desktop/linux/single_instance.hpp"

#include <glib.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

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

    // A later launch, made on a thread of its own while this one runs the
    // main loop that answers it.
    SingleInstance::Claim launch(std::vector<std::string> arguments, SingleInstance::Options options = {}) {
        std::atomic<bool> done{false};
        SingleInstance::Claim claim;
        std::thread launcher([&] {
            claim = SingleInstance::claim(socket_, arguments, nullptr, getuid(), options);
            done = true;
        });
        while (!done) g_main_context_iteration(nullptr, FALSE);
        launcher.join();
        return claim;
    }

    int connect_to_socket(bool blocking = true) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        return fd;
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
    ASSERT_EQ(first.outcome, SingleInstance::Claim::Outcome::First);
    ASSERT_NE(first.instance, nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto second = SingleInstance::claim(socket_, {"--x", "y z"}, nullptr, getuid());
        _exit(second.outcome == SingleInstance::Claim::Outcome::HandedOver && second.instance == nullptr ? 0 : 1);
    }
    // The child waits for our answer, which the main loop gives.
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0) g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(ended, child);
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
        EXPECT_EQ(first.outcome, SingleInstance::Claim::Outcome::First);
        ASSERT_NE(first.instance, nullptr);
        if (c.listening) {
            // The other user's listener never got a connection from us.
            EXPECT_LT(::accept(left, nullptr, nullptr), 0);
            EXPECT_EQ(errno, EAGAIN);
        }
        // The new socket works: a later launch reaches us.
        auto second = launch({"again"});
        EXPECT_EQ(second.outcome, SingleInstance::Claim::Outcome::HandedOver) << second.problem;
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
    auto second = launch({});
    EXPECT_EQ(second.outcome, SingleInstance::Claim::Outcome::Unanswered);
    EXPECT_NE(second.problem.find("without taking the launch"), std::string::npos) << second.problem;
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

namespace desktop {
namespace {

// A running instance that does not take a launch: the launch gives up at its
// wait and says which socket and which process did not answer.
TEST_F(SingleInstanceTest, ALaunchGivesUpOnAnInstanceThatDoesNotAnswer) {
    enum class Listener { QueueFull, NeverAccepts, AcceptsAndSaysNothing };
    struct Case {
        const char* what;
        Listener listener;
        const char* said;
    };
    const Case cases[] = {
        {"queue full, never accepting", Listener::QueueFull, "did not take the connection"},
        {"never accepting", Listener::NeverAccepts, "did not answer"},
        {"accepting, never answering", Listener::AcceptsAndSaysNothing, "did not answer"},
    };
    SingleInstance::Options options;
    options.answer_wait = std::chrono::milliseconds(300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(socket_);
        const int listener = leave_socket(false);
        // A queue of none still lets one connection wait in it.
        ASSERT_EQ(::listen(listener, c.listener == Listener::QueueFull ? 0 : 4), 0);
        int filler = -1;
        if (c.listener == Listener::QueueFull) filler = connect_to_socket(false);
        std::atomic<bool> stop{false};
        std::thread acceptor;
        if (c.listener == Listener::AcceptsAndSaysNothing) {
            acceptor = std::thread([&] {
                std::vector<int> held;
                while (!stop) {
                    const int fd = ::accept(listener, nullptr, nullptr);
                    if (fd >= 0) held.push_back(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                for (int fd : held) ::close(fd);
            });
        }
        const auto claim = SingleInstance::claim(socket_, {"--toggle"}, nullptr, getuid(), options);
        stop = true;
        if (acceptor.joinable()) acceptor.join();
        EXPECT_EQ(claim.outcome, SingleInstance::Claim::Outcome::Unanswered);
        EXPECT_EQ(claim.instance, nullptr);
        EXPECT_NE(claim.problem.find(c.said), std::string::npos) << claim.problem;
        EXPECT_NE(claim.problem.find(socket_.string()), std::string::npos) << claim.problem;
        EXPECT_NE(claim.problem.find("within 300 ms"), std::string::npos) << claim.problem;
        if (c.listener != Listener::QueueFull) {
            EXPECT_NE(claim.problem.find(fmt::format("(process {})", getpid())), std::string::npos) << claim.problem;
        }
        // The socket is still the other one's: a launch never takes it over.
        EXPECT_TRUE(fs::exists(socket_));
        if (filler >= 0) ::close(filler);
        ::close(listener);
    }
}

TEST_F(SingleInstanceTest, ALaunchThatMustNotListenLeavesEverythingAsItWas) {
    SingleInstance::Options options;
    options.listen_when_alone = false;
    auto alone = SingleInstance::claim(socket_, {"--stop"}, nullptr, getuid(), options);
    EXPECT_EQ(alone.outcome, SingleInstance::Claim::Outcome::Alone);
    EXPECT_EQ(alone.instance, nullptr);
    EXPECT_FALSE(fs::exists(socket_));

    const int crashed = leave_socket(false);
    alone = SingleInstance::claim(socket_, {"--stop"}, nullptr, getuid(), options);
    EXPECT_EQ(alone.outcome, SingleInstance::Claim::Outcome::Alone);
    EXPECT_TRUE(fs::is_socket(socket_));
    ::close(crashed);
}

std::size_t open_files() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// Launches that connect and send nothing cost the running instance at most
// its bound of open files, each only for a while; real launches still pass.
TEST_F(SingleInstanceTest, SilentLaunchesAreBoundedAndDropped) {
    SingleInstance::Options options;
    options.max_open = 4;
    options.silent_wait = std::chrono::milliseconds(200);
    auto first = SingleInstance::claim(socket_, {}, [this](std::vector<std::string> a, std::string w) {
        launches_.push_back({std::move(a), std::move(w)});
    }, getuid(), options);
    ASSERT_NE(first.instance, nullptr);
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
    const std::size_t before = open_files();

    constexpr std::size_t silent = 12;
    std::vector<int> clients;
    for (std::size_t i = 0; i < silent; ++i) clients.push_back(connect_to_socket(false));
    std::size_t most_held = 0;
    std::vector<bool> dropped(silent, false);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::count(dropped.begin(), dropped.end(), true) < static_cast<long>(silent) &&
           std::chrono::steady_clock::now() < limit) {
        g_main_context_iteration(nullptr, FALSE);
        most_held = std::max(most_held, open_files() - before - clients.size());
        for (std::size_t i = 0; i < silent; ++i) {
            char byte = 0;
            if (!dropped[i] && ::recv(clients[i], &byte, 1, MSG_DONTWAIT) == 0) dropped[i] = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), true), static_cast<long>(silent));
    EXPECT_LE(most_held, options.max_open);
    EXPECT_GT(most_held, 0u);
    for (int fd : clients) ::close(fd);
    EXPECT_TRUE(launches_.empty());

    auto real = launch({"--toggle"});
    EXPECT_EQ(real.outcome, SingleInstance::Claim::Outcome::HandedOver) << real.problem;
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].arguments, std::vector<std::string>{"--toggle"});
}

}  // namespace
}  // namespace desktop
