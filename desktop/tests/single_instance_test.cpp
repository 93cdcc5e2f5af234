/*
 * Tests how launches of the program find each other over a Unix socket: the first claim becomes
 * the instance, later ones hand it their arguments and working folder or report why they could
 * not. A launch sends its request, waits for the ready answer and then says go, after which the
 * instance's callback adds it to launches_. The instance answers while the default GLib main loop
 * runs, so a test that expects an answer launches from another thread or process and runs the loop
 * itself. Leaving the loop alone plays a frozen instance.
 */
#include "desktop/linux/single_instance.hpp"
#include "linux/launch_wire.hpp"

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

// One launch as the callback received it, kept so that tests can check content, order and number.
struct Launch {
    std::vector<std::string> arguments;
    std::string working_folder;
};

// The callbacks hold a pointer to this fixture. Tests keep their claims as locals, so the instance
// ends before TearDown removes the folder and before launches_ is gone.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal. The
        // short path also leaves room for the socket name in sun_path, which the strcpy calls
        // below depend on.
        char pattern[] = "/tmp/desktop-si-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        socket_ = single_instance_socket(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The allowed user is the one whose connections the instance takes. A test can pass a
    // different id to turn its own launches into strangers.
    SingleInstance::Claim claim_first(uid_t allowed = getuid()) {
        return SingleInstance::claim(socket_, {}, [this](std::vector<std::string> a, std::string w) {
            launches_.push_back({std::move(a), std::move(w)});
        }, allowed);
    }

    // A later launch, made on a thread of its own while this one runs the
    // main loop that answers it and, once handed over, carries it out.
    SingleInstance::Claim launch(std::vector<std::string> arguments, SingleInstance::Options options = {}) {
        std::atomic<bool> done{false};
        SingleInstance::Claim claim;
        // Earlier launches may still be in the list, so the wait below looks for one more than
        // this and not for a list that is no longer empty.
        const std::size_t before = launches_.size();
        std::thread launcher([&] {
            claim = SingleInstance::claim(socket_, arguments, nullptr, getuid(), options);
            // Set after the claim is stored, so the loop below cannot stop too early. That loop
            // never blocks, or it could sleep through this flag.
            done = true;
        });
        while (!done) g_main_context_iteration(nullptr, FALSE);
        launcher.join();
        // The launcher is finished once it has said go, but the instance reads that in a later
        // pass of the main loop. Without this wait callers would sometimes find launches_ still
        // empty. After three seconds it returns anyway and the caller's own check fails.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (claim.outcome == SingleInstance::Claim::Outcome::HandedOver && launches_.size() == before &&
               std::chrono::steady_clock::now() < end) {
            g_main_context_iteration(nullptr, FALSE);
        }
        return claim;
    }

    // Without blocking, a connect to a full queue fails at once and does not hang the thread that
    // has to run the main loop. The caller closes the descriptor.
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
        // Where no launch is expected the whole limit passes, so such a test gives a short one.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (launches_.empty() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    }

    // A socket file at our place as a crashed instance, or another user's
    // listener, leaves it: bound, and listening when asked.
    int leave_socket(bool listening) {
        // Non-blocking, so that accept on it returns at once when nobody has connected. Closing
        // the descriptor leaves the socket file in place, just as a crash does.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A socket that is bound but not listening refuses connections, which is how a launch
        // finds a dead one.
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
    // Both ends of a socket pair carry the credentials of this process, so our own id matches and
    // the next higher one does not.
    EXPECT_TRUE(peer_is_user(pair[0], getuid()));
    EXPECT_FALSE(peer_is_user(pair[0], getuid() + 1));
    ::close(pair[0]);
    ::close(pair[1]);
    // A descriptor without a peer counts as a stranger, not as a match.
    EXPECT_FALSE(peer_is_user(-1, getuid()));
}

TEST_F(SingleInstanceTest, SecondLaunchHandsOverAndExitsZeroAndTheFirstIsTold) {
    auto first = claim_first();
    ASSERT_EQ(first.outcome, SingleInstance::Claim::Outcome::First);
    ASSERT_NE(first.instance, nullptr);
    // A real second process, since that is how a later launch happens outside the tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto second = SingleInstance::claim(socket_, {"--x", "y z"}, nullptr, getuid());
        // _exit runs no destructors. A normal exit could end the child's copy of the first
        // instance, and the test runner would go on in the child as well.
        _exit(second.outcome == SingleInstance::Claim::Outcome::HandedOver && second.instance == nullptr ? 0 : 1);
    }
    // The child waits for our answer, which the main loop gives.
    int status = 0;
    // WNOHANG returns 0 while the child still runs, so the main loop gets a pass between two
    // looks. A blocking wait would keep the answer from the child.
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0) g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child can be gone before its go was read, so the loop runs on until the launch shows up.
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
        // Giving a file to another user needs root, so without it this row is left out and the
        // others still run.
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
            // Only the file changes its owner; the listener itself still belongs to this process.
            // So the claim has to judge by the file before it connects.
            ASSERT_EQ(chown(socket_.c_str(), 4242, 4242), 0);
        }
        // Ends with this round of the loop and takes its socket file along, so the next case can
        // put its own file at the same path.
        auto first = claim_first();
        EXPECT_EQ(first.outcome, SingleInstance::Claim::Outcome::First);
        ASSERT_NE(first.instance, nullptr);
        if (c.listening) {
            // The other user's listener never got a connection from us.
            EXPECT_LT(::accept(left, nullptr, nullptr), 0);
            // EAGAIN means the queue was empty. Any other error would say nothing about whether
            // someone had connected.
            EXPECT_EQ(errno, EAGAIN);
        }
        // The new socket works: a later launch reaches us.
        auto second = launch({"again"});
        EXPECT_EQ(second.outcome, SingleInstance::Claim::Outcome::HandedOver) << second.problem;
        ASSERT_EQ(launches_.size(), 1u);
        // The next case counts from none again.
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
    // Unanswered covers several failures. This text tells a connection that was closed on us from
    // one that ran out of time.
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
    // Connecting needs write access to the socket file, and the folder above must be open to be
    // passed through.
    chmod(socket_.c_str(), 0777);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. Each
        // failing step has an exit code of its own, so the parent's check shows where the child
        // stopped.
        if (setgid(4242) != 0 || setuid(4242) != 0) _exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
        // The array ends in an extra zero that the compiler adds, and sizeof message - 1 leaves it
        // out: a slash, a zero, six characters and a zero make 9 bytes.
        const char message[] = "/\0--show\0";
        if (::write(fd, message, sizeof message - 1) < 0) _exit(4);
        _exit(0);
    }
    int status = 0;
    // A blocking wait is fine here, since the child does not wait for an answer. Its connection
    // and bytes stay in the socket until the main loop runs.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The instance first sees the connection now, with its sender already gone, and must still
    // know whose it was.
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
        // The path stays the same but the file behind it is a new one. Ending the instance must
        // notice that and not delete by name alone.
        fs::remove(socket_);
        const int other = leave_socket(true);
        // Ended by hand, so that the check below runs while the other socket is still there.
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
    // With a full queue the connect itself cannot finish. In the other two cases the system
    // completes the connect without the listener's help, and the missing answer is what the launch
    // runs into.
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
    // Short, to keep the test quick; the same number has to appear in the problem text below.
    options.answer_wait = std::chrono::milliseconds(300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the round before is still there, and bind fails on a path that exists. The
        // socket is left not listening so that the queue length can be chosen here.
        fs::remove(socket_);
        const int listener = leave_socket(false);
        // A queue of none still lets one connection wait in it.
        ASSERT_EQ(::listen(listener, c.listener == Listener::QueueFull ? 0 : 4), 0);
        int filler = -1;
        // The filler takes that one place, so the launch finds no room and waits until it gives
        // up.
        if (c.listener == Listener::QueueFull) filler = connect_to_socket(false);
        std::atomic<bool> stop{false};
        std::thread acceptor;
        if (c.listener == Listener::AcceptsAndSaysNothing) {
            // Accept returns at once on this listener, so the thread keeps looking and notices the
            // stop flag. The connections are held open because closing them would look like a
            // refusal and not like silence.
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
        // Joined before the listener is closed, as the thread still uses it.
        if (acceptor.joinable()) acceptor.join();
        EXPECT_EQ(claim.outcome, SingleInstance::Claim::Outcome::Unanswered);
        EXPECT_EQ(claim.instance, nullptr);
        EXPECT_NE(claim.problem.find(c.said), std::string::npos) << claim.problem;
        EXPECT_NE(claim.problem.find(socket_.string()), std::string::npos) << claim.problem;
        EXPECT_NE(claim.problem.find("within 300 ms"), std::string::npos) << claim.problem;
        // The process id comes from the connected peer, so there is none to name while the connect
        // has not gone through. The listener lives in this process, hence getpid.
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
    // With this off, a launch that finds no instance reports Alone and does not become one. It
    // suits a launch like --stop, which has nothing to do by itself.
    options.listen_when_alone = false;
    auto alone = SingleInstance::claim(socket_, {"--stop"}, nullptr, getuid(), options);
    EXPECT_EQ(alone.outcome, SingleInstance::Claim::Outcome::Alone);
    EXPECT_EQ(alone.instance, nullptr);
    EXPECT_FALSE(fs::exists(socket_));

    // A dead socket also means alone, yet the file must stay: clearing it away is left to a launch
    // that will listen.
    const int crashed = leave_socket(false);
    alone = SingleInstance::claim(socket_, {"--stop"}, nullptr, getuid(), options);
    EXPECT_EQ(alone.outcome, SingleInstance::Claim::Outcome::Alone);
    EXPECT_TRUE(fs::is_socket(socket_));
    ::close(crashed);
}

std::size_t open_files() {
    // Reading the folder opens a descriptor that is counted too. Callers take the difference of
    // two counts, where it cancels out.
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
    // A few passes come first, so that anything the main loop opens on its first runs is part of
    // the count below.
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
    const std::size_t before = open_files();

    constexpr std::size_t silent = 12;
    std::vector<int> clients;
    // The loop is not running yet, so all twelve connections wait in the queue and outnumber the
    // four the instance may hold.
    for (std::size_t i = 0; i < silent; ++i) clients.push_back(connect_to_socket(false));
    std::size_t most_held = 0;
    std::vector<bool> dropped(silent, false);
    // Twelve launches at four a time and 200 ms each need about 600 ms. The 20 seconds are there
    // for slow machines.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::count(dropped.begin(), dropped.end(), true) < static_cast<long>(silent) &&
           std::chrono::steady_clock::now() < limit) {
        g_main_context_iteration(nullptr, FALSE);
        // Our own ends of the connections are open files of this process as well, so they are
        // taken off. With 10 files before, 12 clients and 26 open now, the instance holds 26 - 10
        // - 12 = 4.
        most_held = std::max(most_held, open_files() - before - clients.size());
        for (std::size_t i = 0; i < silent; ++i) {
            char byte = 0;
            // A result of 0 means the instance closed the connection. While it is open or still
            // queued, recv gives -1 and the client is looked at again in the next pass.
            if (!dropped[i] && ::recv(clients[i], &byte, 1, MSG_DONTWAIT) == 0) dropped[i] = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), true), static_cast<long>(silent));
    EXPECT_LE(most_held, options.max_open);
    // Had the count never risen above zero, the bound above would hold without proving anything.
    EXPECT_GT(most_held, 0u);
    for (int fd : clients) ::close(fd);
    EXPECT_TRUE(launches_.empty());

    // The dropped connections must have freed their places, or this launch would not get in.
    auto real = launch({"--toggle"});
    EXPECT_EQ(real.outcome, SingleInstance::Claim::Outcome::HandedOver) << real.problem;
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].arguments, std::vector<std::string>{"--toggle"});
}

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

// A launch of our own making, one step at a time, to stop at any point.
class RawLaunch {
public:
    // The connect finishes once the connection is queued, before the main loop has run, so no
    // second thread is needed. A failure is kept for connected() to report.
    explicit RawLaunch(const fs::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawLaunch() { close(); }
    RawLaunch(const RawLaunch&) = delete;
    RawLaunch& operator=(const RawLaunch&) = delete;

    bool connected() const { return connected_; }
    // Writing to a connection the instance has closed would raise SIGPIPE and end the test
    // program. MSG_NOSIGNAL turns that into a failed send and so into false.
    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool send_request(std::vector<std::string> arguments) {
        return send(launch_wire::frame({fs::current_path().string(), std::move(arguments)}));
    }
    // The instance's answer, while the main loop runs.
    std::optional<char> answer(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        // Runs the instance and reads its answer in turns on one thread. Nothing comes back both
        // when the instance closed the connection and when the time is up.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            g_main_context_iteration(nullptr, FALSE);
            char byte = 0;
            const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
            if (n == 1) return byte;
            if (n == 0) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }
    // Marks the descriptor as gone, so that the destructor does not close the same number twice,
    // which might belong to another file by then.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool connected_ = false;
};

// Runs the main loop for the whole time whatever happens, which gives an unwanted launch the
// chance to show up. The short sleep keeps the loop from using a full processor.
void pump_for(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A launch is carried out only when it says go after the instance's answer;
// every launch that stops short of it, at any step, is nothing.
TEST_F(SingleInstanceTest, OnlyALaunchThatGoesAheadAfterTheAnswerIsCarriedOut) {
    enum class Step { Nothing, HalfARequest, Request, Answer, GoBeforeTheAnswer, Other, Go };
    struct Case {
        const char* what;
        // How far the launch gets before its connection is closed.
        Step last;
        bool carried_out;
    };
    const Case cases[] = {
        {"connects and closes", Step::Nothing, false},
        {"sends half its request", Step::HalfARequest, false},
        {"sends its request and closes", Step::Request, false},
        {"reads the answer and closes", Step::Answer, false},
        {"says go without waiting for the answer", Step::GoBeforeTheAnswer, false},
        {"answers with something else than go", Step::Other, false},
        {"says go after the answer", Step::Go, true},
    };
    auto first = claim_first();
    ASSERT_NE(first.instance, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The block closes the connection at its end, before the probe starts, so the instance
            // meets the broken-off launch first.
            RawLaunch raw(socket_);
            ASSERT_TRUE(raw.connected());
            const std::string request = launch_wire::frame({"/", {"--toggle"}});
            switch (c.last) {
                case Step::Nothing: break;
                case Step::HalfARequest: ASSERT_TRUE(raw.send(request.substr(0, request.size() / 2))); break;
                case Step::Request: ASSERT_TRUE(raw.send(request)); break;
                case Step::GoBeforeTheAnswer:
                    // Sent in one piece, so the go is already there when the instance has read the
                    // request. It must close the connection and not send its ready answer.
                    ASSERT_TRUE(raw.send(request + launch_wire::go));
                    EXPECT_EQ(raw.answer(), std::nullopt);
                    break;
                case Step::Answer:
                case Step::Other:
                case Step::Go:
                    ASSERT_TRUE(raw.send(request));
                    // The instance has to be ready before the last byte is sent. Otherwise these
                    // cases would be the same as going ahead too early.
                    ASSERT_EQ(raw.answer(), std::optional<char>(launch_wire::ready));
                    if (c.last == Step::Other) {
                        ASSERT_TRUE(raw.send("\x01"));
                    }
                    if (c.last == Step::Go) {
                        ASSERT_TRUE(raw.send(std::string(1, launch_wire::go)));
                    }
                    break;
            }
        }
        // A real launch made afterwards is carried out after it.
        auto probe = launch({"--probe"});
        ASSERT_EQ(probe.outcome, SingleInstance::Claim::Outcome::HandedOver) << probe.problem;
        // Something carried out late would still turn up in this time.
        pump_for(std::chrono::milliseconds(50));
        std::vector<std::vector<std::string>> carried_out;
        for (const auto& l : launches_) carried_out.push_back(l.arguments);
        std::vector<std::vector<std::string>> expected;
        // Order counts: for the last case the list must be --toggle and then --probe, for the
        // others --probe alone.
        if (c.carried_out) expected.push_back({"--toggle"});
        expected.push_back({"--probe"});
        EXPECT_EQ(carried_out, expected);
        launches_.clear();
    }
}

// The instance gives up on a launch that did not go ahead in time; a go
// already in the socket then still counts, one sent later fails at the
// launch's end.
TEST_F(SingleInstanceTest, AGoThatRacesTheInstanceGivingUpIsCarriedOutExactlyWhenItWasSent) {
    SingleInstance::Options options;
    // Well below the 300 ms the instance is kept busy, so its wait is over by the time the loop
    // runs again.
    options.silent_wait = std::chrono::milliseconds(100);
    auto first = SingleInstance::claim(socket_, {}, [this](std::vector<std::string> a, std::string w) {
        launches_.push_back({std::move(a), std::move(w)});
    }, getuid(), options);
    ASSERT_NE(first.instance, nullptr);
    for (const bool go_first : {true, false}) {
        SCOPED_TRACE(go_first ? "go sent before the instance looked again" : "go sent after the instance gave up");
        RawLaunch raw(socket_);
        ASSERT_TRUE(raw.send_request({"--toggle"}));
        ASSERT_EQ(raw.answer(), std::optional<char>(launch_wire::ready));
        // The instance busy beyond its wait: no main loop meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bool sent = false;
        // When the loop returns, both the go and the end of the wait are pending. The instance
        // must look into the socket before it gives up, since this sender was told that its go
        // went out.
        if (go_first) sent = raw.send(std::string(1, launch_wire::go));
        pump_for(std::chrono::milliseconds(200));
        // By now the instance has closed the connection, so the send fails and the launch knows
        // that it was not taken.
        if (!go_first) sent = raw.send(std::string(1, launch_wire::go));
        pump_for(std::chrono::milliseconds(50));
        EXPECT_EQ(sent, go_first);
        // Both sides must agree: a go that was sent is carried out once, a failed one not at all.
        EXPECT_EQ(launches_.size(), sent ? 1u : 0u);
        launches_.clear();
    }
}

// Launches made while the instance is frozen (its main loop does not run):
// each gives up at its wait or is ended by a signal, and once the instance
// runs again none of them is carried out, nor one cancelled at the last
// moment.
TEST_F(SingleInstanceTest, LaunchesThatGaveUpOnAFrozenInstanceAreNeverCarriedOut) {
    // No main loop runs until all kinds are through, so the launches below reach a listener that
    // never reacts.
    auto first = claim_first();
    ASSERT_NE(first.instance, nullptr);
    SingleInstance::Options quick;
    quick.answer_wait = std::chrono::milliseconds(300);
    for (const char* kind : {"--toggle", "--start", "--stop", "(plain)"}) {
        SCOPED_TRACE(kind);
        std::vector<std::string> arguments;
        // The plain kind stands for a launch without arguments.
        if (std::string(kind) != "(plain)") arguments.push_back(kind);
        // Gives up at its wait.
        const auto late = SingleInstance::claim(socket_, arguments, nullptr, getuid(), quick);
        EXPECT_EQ(late.outcome, SingleInstance::Claim::Outcome::Unanswered) << late.problem;
        EXPECT_NE(late.problem.find("within 300 ms"), std::string::npos) << late.problem;
        // Ended by a signal while it waits.
        for (const int signal : {SIGINT, SIGTERM}) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                SingleInstance::claim(socket_, arguments, nullptr, getuid());
                _exit(0);
            }
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (std::chrono::steady_clock::now() < end) {
                // Entries can vanish between listing and reading them. With an error code that
                // gives an empty name and not an exception.
                std::error_code ec;
                bool has_socket = false;
                for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", child), ec)) {
                    // The link of an open socket reads like socket:[12345], so a match at position
                    // 0 is enough.
                    if (fs::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0) has_socket = true;
                }
                if (has_socket) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // A little more time, so that the signal meets the child in its wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(child, signal);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // The child must die of the signal itself. If claim caught it and returned, the child
            // would leave through _exit(0) and fail here.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        }
    }
    // The instance runs again and answers; a launch cancelled right before
    // it says go is nothing either.
    SingleInstance::Options cancelled;
    // Called after the instance's answer and before the go; false stops the launch there.
    cancelled.before_go = [] { return false; };
    std::atomic<bool> done{false};
    SingleInstance::Claim last;
    std::thread launcher([&] {
        last = SingleInstance::claim(socket_, {"--toggle"}, nullptr, getuid(), cancelled);
        done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE);
    launcher.join();
    EXPECT_EQ(last.outcome, SingleInstance::Claim::Outcome::Cancelled);
    auto probe = launch({"--probe"});
    ASSERT_EQ(probe.outcome, SingleInstance::Claim::Outcome::HandedOver) << probe.problem;
    pump_for(std::chrono::milliseconds(200));
    // Four kinds with three launches each, one given up and two ended by a signal, make 12 that
    // the instance finds waiting, and a cancelled one follows. Of all these none may be in the
    // list, just the probe.
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].arguments, std::vector<std::string>{"--probe"});
}

// Many launches at once while the instance stalls now and then for longer
// than they wait: exactly those that were told they were handed over are
// carried out.
TEST_F(SingleInstanceTest, ParallelLaunchesAreCarriedOutExactlyWhenTheyReportedSuccess) {
    auto first = claim_first();
    ASSERT_NE(first.instance, nullptr);
    SingleInstance::Options options;
    // Shorter than the 200 ms stall and longer than nothing, so the moment a launch starts decides
    // whether it gets its answer.
    options.answer_wait = std::chrono::milliseconds(150);
    constexpr int launches = 64;
    std::atomic<int> handed_over{0};
    std::atomic<int> ended{0};
    std::vector<std::thread> launchers;
    for (int i = 0; i < launches; ++i) {
        launchers.emplace_back([&, i] {
            // Spreads the starts over 441 ms, across running and stalled times. A launch at about
            // 110 ms gives up near 260 ms, before the loop is back at 300; one at about 200 ms is
            // still waiting then and gets its answer.
            std::this_thread::sleep_for(std::chrono::milliseconds(i * 7));
            const auto claim = SingleInstance::claim(socket_, {"--toggle"}, nullptr, getuid(), options);
            if (claim.outcome == SingleInstance::Claim::Outcome::HandedOver) ++handed_over;
            ++ended;
        });
    }
    // Runs 100 ms, stalls 200 ms, over and over.
    while (ended < launches) {
        pump_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (auto& t : launchers) t.join();
    // The last launchers may have said go during a stall, so those still have to be read before
    // counting.
    pump_for(std::chrono::milliseconds(300));
    std::cout << handed_over << " of " << launches << " launches handed over\n";
    EXPECT_GT(handed_over, 0);
    // Some launches must succeed and some must fail, or the comparison below would have tested
    // just one of the two.
    EXPECT_LT(handed_over, launches);
    EXPECT_EQ(static_cast<int>(launches_.size()), handed_over.load());
}

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

// Launches that all find no instance at the same moment: one becomes it, the
// others hand over to it. A few rounds, since the moment is short.
TEST_F(SingleInstanceTest, LaunchesThatStartTogetherMakeOneInstance) {
    constexpr int launches = 8;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // A path of its own for each round, so that every round starts without an instance.
        const fs::path socket = folder_ / fmt::format("round-{}.sock", round);
        // Holds the instance as well, so it lives until the round has been counted. Each thread
        // writes to its own element and needs no lock.
        std::vector<SingleInstance::Claim> claims(launches);
        std::atomic<int> waiting{launches};
        std::atomic<int> ended{0};
        std::vector<std::thread> launchers;
        for (int i = 0; i < launches; ++i) {
            launchers.emplace_back([&, i] {
                // The threads wait for each other here and are let go together when the last one
                // arrives. Started one by one, the first could be listening before the others
                // begin.
                --waiting;
                while (waiting > 0) std::this_thread::yield();
                // Every launcher brings the callback, since any of them may become the instance.
                // It runs in the main loop of the test's thread, so launches_ is not written from
                // several threads.
                claims[i] = SingleInstance::claim(socket, {"--start"}, [this](std::vector<std::string> a, std::string w) {
                    launches_.push_back({std::move(a), std::move(w)});
                }, getuid());
                ++ended;
            });
        }
        // The instance answers on this thread's main loop, whichever made it.
        while (ended < launches) g_main_context_iteration(nullptr, FALSE);
        for (auto& t : launchers) t.join();
        pump_for(std::chrono::milliseconds(50));
        int first = 0;
        int handed_over = 0;
        for (const auto& claim : claims) {
            if (claim.outcome == SingleInstance::Claim::Outcome::First && claim.instance) ++first;
            if (claim.outcome == SingleInstance::Claim::Outcome::HandedOver) ++handed_over;
        }
        // Of 8 launches one must be the instance and 7 must have handed over, with 7 launches
        // carried out. Two instances would mean that one had replaced the other's fresh socket.
        EXPECT_EQ(first, 1);
        EXPECT_EQ(handed_over, launches - 1);
        EXPECT_EQ(static_cast<int>(launches_.size()), launches - 1);
        launches_.clear();
    }
}

}  // namespace
}  // namespace desktop
