/*
 * Makes sure a second launch passes its folder and arguments to the instance already running.
 * `claim` first tries `hand_over` on the Unix socket; if nobody listens there, it takes the lock
 * file, replaces the socket and builds a `Listener`. The listener serves connections from the GLib
 * main loop, each in two phases: read the request and answer `ready`, then wait for `go` and call
 * the handler. One deadline covers the launching side, while a timer per connection covers the
 * listening side.
 */
#include "desktop/linux/single_instance.hpp"

#include "linux/launch_wire.hpp"
#include "voxlane_base/log.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

namespace desktop {

namespace {

std::shared_ptr<spdlog::logger> logger() { return voxlane_base::log::module_logger("desktop::instance"); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    // The source is left at -1, so the descriptor is closed once, by its last owner.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The terminating NUL has to fit too; a longer path is refused rather than cut, as a cut one
    // would name another socket.
    if (text.size() + 1 > sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::string launch_message(const std::vector<std::string>& arguments) {
    // If the current folder cannot be read, the text is empty and the request goes out with an
    // empty working folder.
    std::error_code ec;
    return launch_wire::frame({std::filesystem::current_path(ec).string(), arguments});
}

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    // Never negative, since `poll` takes a negative timeout as no limit. Fractions are cut off:
    // with 0.4 ms left this gives 0, which callers treat as expired.
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

std::string wait_text(std::chrono::milliseconds wait) {
    // 2000 ms reads as "2 s", 1500 ms as "1500 ms".
    if (wait.count() % 1000 == 0) return fmt::format("{} s", wait.count() / 1000);
    return fmt::format("{} ms", wait.count());
}

// Sending and connecting give up at the deadline (SO_SNDTIMEO; a Unix
// socket's connect waits for room in the listener's queue under it). Zero
// would mean no limit at all.
bool limit_sending(int fd, Clock::time_point deadline) {
    const auto left = std::max(left_until(deadline), std::chrono::milliseconds(1));
    timeval limit{};
    // 2500 ms becomes 2 s and 500000 µs.
    limit.tv_sec = static_cast<time_t>(left.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((left.count() % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// A send may take only part of the data, so the rest is sent in further rounds, each limited to
// the time still left. On failure `errno` is left for `hand_over` to tell a timeout (EAGAIN) from
// a hang-up.
bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        if (!limit_sending(fd, deadline)) return false;
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR && left_until(deadline).count() > 0) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The instance's answer to the request, unless the deadline passed first or
// the instance hung up.
enum class Answer { Ready, HungUp, Late };

Answer read_answer(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd wanted{fd, POLLIN, 0};
        // The time left is worked out anew on each round, so interruptions do not stretch the
        // wait.
        const int polled = ::poll(&wanted, 1, static_cast<int>(left_until(deadline).count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return Answer::Late;
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        // End of stream, a receive error and an unexpected byte all count as a hang-up.
        return n == 1 && byte == launch_wire::ready ? Answer::Ready : Answer::HungUp;
    }
}

// Of these, `NoInstance` alone lets `claim` go on to become the instance; the others end it.
enum class Reach { HandedOver, NoInstance, Unanswered, Cancelled, Unreachable };

struct Reached {
    Reach reach;
    std::string problem;
};

pid_t peer_process(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // Used just to name the process in messages, so a failure gives 0 instead of an error.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return 0;
    return credentials.pid;
}

std::string hung_up(const std::string& who, const std::filesystem::path& path) {
    return fmt::format("{} closed the connection on {} without taking the launch", who, path.string());
}

// Tries to give this launch to the instance listening at the path, within
// the wait.
Reached hand_over(const std::filesystem::path& path, const sockaddr_un& address,
                  const std::vector<std::string>& arguments, uid_t user, Clock::time_point deadline,
                  std::chrono::milliseconds wait, const std::function<bool()>& before_go) {
    struct stat info {};
    // `lstat` does not follow links, so a symbolic link at the path fails the socket test below
    // even if it leads to a socket.
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {Reach::NoInstance, {}};
        return {Reach::Unreachable, fmt::format("cannot look at {}: {}", path.string(), std::strerror(errno))};
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != user) {
        // Not a socket of ours: never talk to it; it is replaced below.
        logger()->warn("instance: {} is not our socket, replacing it", path.string());
        return {Reach::NoInstance, {}};
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || !limit_sending(fd.get(), deadline)) {
        return {Reach::Unreachable, fmt::format("cannot make a socket: {}", std::strerror(errno))};
    }
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT) return {Reach::NoInstance, {}};  // left by a crash
        // An interrupted connect is tried again with the send timeout cut down to what is left.
        if (errno == EINTR && left_until(deadline).count() > 0 && limit_sending(fd.get(), deadline)) continue;
        // EAGAIN means the timeout ran out while the listener's queue was full: someone holds the
        // socket but is not accepting.
        if (errno == EAGAIN || errno == EINTR) {
            return {Reach::Unanswered, fmt::format("the running instance did not take the connection on {} within {}",
                                                   path.string(), wait_text(wait))};
        }
        return {Reach::Unreachable, fmt::format("cannot reach the running instance: {}", std::strerror(errno))};
    }
    // The file's owner was checked above, but the process listening may differ, so it is checked
    // as well before anything is sent.
    if (!peer_is_user(fd.get(), user)) {
        logger()->warn("instance: the socket's listener is another user, replacing it");
        return {Reach::NoInstance, {}};
    }
    const std::string who = fmt::format("the running instance (process {})", peer_process(fd.get()));
    if (!send_all(fd.get(), launch_message(arguments), deadline)) {
        // The request was not written whole, so the instance cannot have acted on it.
        if (errno == EAGAIN || errno == EINTR) {
            return {Reach::Unanswered, fmt::format("{} did not read the launch on {} within {}", who, path.string(),
                                                   wait_text(wait))};
        }
        // A listener that refuses us may hang up before our launch is written.
        if (errno == EPIPE || errno == ECONNRESET) {
            return {Reach::Unanswered, hung_up(who, path)};
        }
        return {Reach::Unreachable, fmt::format("cannot hand over to {}: {}", who, std::strerror(errno))};
    }
    const std::string late =
        fmt::format("{} did not answer on {} within {}", who, path.string(), wait_text(wait));
    switch (read_answer(fd.get(), deadline)) {
        case Answer::Ready: break;
        case Answer::HungUp: return {Reach::Unanswered, hung_up(who, path)};
        case Answer::Late: return {Reach::Unanswered, late};
    }
    // The instance acts on our word alone: it is given only while this launch
    // still waits, and once it is in the socket the launch has taken effect.
    if (before_go && !before_go()) return {Reach::Cancelled, "the launch was cancelled"};
    // `before_go` may have taken a while, so the deadline is checked once more before the launch
    // commits itself.
    if (left_until(deadline).count() == 0) return {Reach::Unanswered, late};
    // Does not wait: the byte goes into the socket now or the launch counts as unanswered. When
    // the instance has stopped reading in `on_silent`, this fails and both sides agree that
    // nothing was carried out.
    if (::send(fd.get(), &launch_wire::go, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        // The instance gave up on us first.
        return {Reach::Unanswered, hung_up(who, path)};
    }
    return {Reach::HandedOver, {}};
}

// Only one launch at a time becomes the instance: the one that holds the
// lock beside the socket, for as long as it runs. None when the lock cannot
// be had at all: the socket alone guards then.
enum class Locking { Taken, Busy, Failed };

Locking take_lock(const std::filesystem::path& socket_path, Fd& lock) {
    // `x.sock` is guarded by `x.lock`. The lock needs a file of its own because the socket file is
    // removed and made anew.
    const std::filesystem::path path = std::filesystem::path(socket_path).replace_extension(".lock");
    lock = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The lock belongs to the open descriptor, so the kernel releases it when the process ends,
    // even by a crash; a lock file left behind does not block anyone.
    if (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return Locking::Taken;
    // Read before anything else can change `errno`. Only a lock held elsewhere is `Busy`, which
    // makes `claim` try again; other failures let it go on without a lock.
    const bool busy = lock.get() >= 0 && errno == EWOULDBLOCK;
    if (!busy) logger()->warn("instance: cannot lock {}: {}", path.string(), std::strerror(errno));
    lock.reset();
    return busy ? Locking::Busy : Locking::Failed;
}

}  // namespace

std::filesystem::path single_instance_socket(const std::filesystem::path& runtime_folder) {
    return runtime_folder / "com_velkorin_voxlane_si.sock";
}

bool peer_is_user(int socket_fd, uid_t user) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // The kernel supplies these credentials, not the peer's messages. If they cannot be read, the
    // answer is no.
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
        return false;
    }
    return credentials.uid == user;
}

// Accepts launches and carries each through its two phases on the main loop. The callbacks get raw
// pointers to the listener and to entries of `connections_`; a map does not move its entries, so
// these hold until `finish` erases one. Every source must be removed before what it points to goes
// away.
class SingleInstance::Listener {
public:
    Listener(std::filesystem::path path, Fd fd, Fd lock, ino_t inode, SecondLaunch handler, uid_t user,
             const Options& options)
        : path_(std::move(path)),
          lock_(std::move(lock)),
          fd_(std::move(fd)),
          inode_(inode),
          handler_(std::move(handler)),
          user_(user),
          max_open_(std::max<std::size_t>(options.max_open, 1)),
          silent_wait_(options.silent_wait) {
        listen_again();
    }

    ~Listener() {
        // The sources go first, as their callbacks would otherwise run on a destroyed listener.
        if (source_ != 0) g_source_remove(source_);
        for (auto& [fd, connection] : connections_) forget_sources(connection);
        fd_.reset();
        // Only our own socket: a later instance may have replaced it.
        struct stat info {};
        // Compares with the inode noted when the socket was bound, so a file that someone else put
        // at the path stays.
        if (lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
    }

    const std::filesystem::path& path() const { return path_; }

private:
    struct Connection {
        Listener* owner = nullptr;
        // The descriptor's number. It stays unique in the map because the entry owns the
        // descriptor and closes it when erased.
        int key = -1;
        Fd fd;
        guint source = 0;
        guint timer = 0;
        std::string received;
        // Read whole and answered: carried out once the launch says go.
        std::optional<launch_wire::Request> request;
    };

    // What a connection asks of us after a read.
    struct Step {
        bool done = false;
        std::optional<launch_wire::Request> carry_out;
    };

    void listen_again() {
        // Does nothing while the watch is in place, so `finish` can call it after each connection.
        if (source_ == 0) source_ = g_unix_fd_add(fd_.get(), G_IO_IN, &Listener::on_incoming, this);
    }

    static gboolean on_incoming(gint, GIOCondition, gpointer self) {
        auto& listener = *static_cast<Listener*>(self);
        listener.accept_one();
        // With `max_open_` at 2, the second open connection stops the watch, and the first to
        // finish brings it back.
        if (listener.connections_.size() < listener.max_open_) return G_SOURCE_CONTINUE;
        // Full: later launches wait in the socket's queue until one is done.
        listener.source_ = 0;
        return G_SOURCE_REMOVE;
    }

    void accept_one() {
        // Non-blocking, so a read on a connection cannot hold up the main loop.
        Fd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (fd.get() < 0) return;
        if (!peer_is_user(fd.get(), user_)) {
            logger()->warn("instance: refused a launch of another user");
            return;
        }
        const int key = fd.get();
        Connection& connection = connections_[key];
        connection.owner = this;
        connection.key = key;
        connection.fd = std::move(fd);
        connection.source = g_unix_fd_add(key, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          &Listener::on_readable, &connection);
        start_timer(connection);
    }

    // Called on accepting and again after `ready`, so the launch gets the full wait once for its
    // request and once for its `go`. Bytes that trickle in do not extend it.
    void start_timer(Connection& connection) {
        if (connection.timer != 0) g_source_remove(connection.timer);
        connection.timer = g_timeout_add(static_cast<guint>(silent_wait_.count()), &Listener::on_silent, &connection);
    }

    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        Listener& owner = *connection->owner;
        Step step = owner.read_from(fd, *connection);
        if (!step.done) return G_SOURCE_CONTINUE;
        // Zeroed so that `finish` does not remove the source that is running now.
        connection->source = 0;  // removed by returning
        // This erases the entry, so `connection` must not be used afterwards; the request was
        // moved into `step` and survives.
        owner.finish(connection->key, std::move(step.carry_out));
        return G_SOURCE_REMOVE;
    }

    static gboolean on_silent(gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        Listener& owner = *connection->owner;
        connection->timer = 0;  // removed by returning
        std::optional<launch_wire::Request> carry_out;
        if (connection->request) {
            // The launch cannot say go once we stop reading; a go already
            // sent was said while it waited, and counts.
            ::shutdown(connection->key, SHUT_RD);
            char byte = 0;
            // Bytes already queued can still be read after the shutdown, so a `go` that arrived
            // just before it is honoured.
            if (::recv(connection->key, &byte, 1, MSG_DONTWAIT) == 1 && byte == launch_wire::go) {
                carry_out = std::move(connection->request);
            } else {
                logger()->warn("instance: dropped a launch that did not go ahead within {} of the answer",
                               wait_text(owner.silent_wait_));
            }
        } else {
            logger()->warn("instance: dropped a launch that did not send itself within {}",
                           wait_text(owner.silent_wait_));
        }
        owner.finish(connection->key, std::move(carry_out));
        return G_SOURCE_REMOVE;
    }

    static void forget_sources(Connection& connection) {
        // The ids are zeroed as they are removed, so no source is removed twice.
        if (connection.source != 0) g_source_remove(std::exchange(connection.source, 0));
        if (connection.timer != 0) g_source_remove(std::exchange(connection.timer, 0));
    }

    // Closes the connection, then carries out its launch, if any: the
    // handler may take its time, and the launch is answered already.
    void finish(int key, std::optional<launch_wire::Request> carry_out) {
        // The key is taken by value since the entry it came from is erased here, which also closes
        // the descriptor.
        const auto found = connections_.find(key);
        if (found != connections_.end()) {
            forget_sources(found->second);
            connections_.erase(found);
        }
        // Accepting resumes before the handler runs, so the freed place is already open to the
        // next launch.
        if (connections_.size() < max_open_) listen_again();
        if (carry_out && handler_) handler_(std::move(carry_out->arguments), std::move(carry_out->working_folder));
    }

    Step read_from(int fd, Connection& connection) {
        char buffer[4096];
        // Before the request is whole, up to 4096 bytes are taken per call, so a framed request of
        // 10000 bytes needs at least three. Afterwards a single byte is expected.
        const ssize_t n = ::read(fd, buffer, connection.request ? 1 : sizeof buffer);
        // Nothing to read yet: the watch stays and the connection goes on as it was.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {};
        if (n <= 0) {
            // Ended before it went ahead (or sent nothing at all): nothing to do.
            if (connection.request) logger()->info("instance: a launch gave up before it went ahead");
            return {true, std::nullopt};
        }
        if (connection.request) {
            if (buffer[0] == launch_wire::go) return {true, std::move(connection.request)};
            logger()->warn("instance: dropped a launch that said something else than go");
            return {true, std::nullopt};
        }
        connection.received.append(buffer, static_cast<std::size_t>(n));
        launch_wire::Request request;
        // Parses all that has come in so far each time. An oversized length is refused as soon as
        // the header is there, and so are surplus bytes, which keeps `received` bounded.
        switch (launch_wire::read(connection.received, request)) {
            case launch_wire::Reading::Incomplete: return {};
            case launch_wire::Reading::Invalid:
                logger()->warn("instance: dropped a launch that is not one of ours");
                return {true, std::nullopt};
            case launch_wire::Reading::Whole: break;
        }
        // If the answer cannot be sent at once, the connection is dropped and the request is not
        // carried out.
        if (::send(fd, &launch_wire::ready, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return {true, std::nullopt};
        // Storing the request is what switches the connection to its second phase, for `read_from`
        // and `on_silent` alike.
        connection.request = std::move(request);
        connection.received.clear();
        start_timer(connection);
        return {};
    }

    std::filesystem::path path_;
    // Released last, once the socket is gone.
    Fd lock_;
    Fd fd_;
    // Identifies the socket file as this listener's own when it is time to remove it.
    ino_t inode_;
    SecondLaunch handler_;
    uid_t user_;
    std::size_t max_open_;
    std::chrono::milliseconds silent_wait_;
    guint source_ = 0;
    std::map<int, Connection> connections_;
};

SingleInstance::SingleInstance(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

// Defined here, where `Listener` is complete, since the owning pointer has to delete it.
SingleInstance::~SingleInstance() = default;

const std::filesystem::path& SingleInstance::socket_path() const { return listener_->path(); }

// Either gives this launch away or makes this process the instance. `First` with a null instance
// means that the socket could not be set up: the program may run, but later launches will not
// reach it.
SingleInstance::Claim SingleInstance::claim(const std::filesystem::path& socket_path,
                                            const std::vector<std::string>& arguments, SecondLaunch on_second_launch,
                                            uid_t allowed_user, const Options& options) {
    using Outcome = Claim::Outcome;
    const auto address = address_of(socket_path);
    if (!address) {
        return {Outcome::Unreachable, nullptr, fmt::format("the socket path {} is too long", socket_path.string())};
    }
    // Set once for the whole loop, so repeated tries share one wait instead of starting it afresh.
    const auto deadline = Clock::now() + options.answer_wait;
    Fd lock;
    for (;;) {
        auto reached = hand_over(socket_path, *address, arguments, allowed_user, deadline, options.answer_wait,
                                 options.before_go);
        switch (reached.reach) {
            case Reach::HandedOver: return {Outcome::HandedOver, nullptr, {}};
            case Reach::Unanswered: return {Outcome::Unanswered, nullptr, std::move(reached.problem)};
            case Reach::Cancelled: return {Outcome::Cancelled, nullptr, std::move(reached.problem)};
            case Reach::Unreachable: return {Outcome::Unreachable, nullptr, std::move(reached.problem)};
            case Reach::NoInstance: break;
        }
        // Decided before the lock and the socket are touched, so a caller that will not listen
        // leaves both as they are.
        if (!options.listen_when_alone) return {Outcome::Alone, nullptr, {}};
        // `Taken` and `Failed` both leave the loop; the lock, if held, later moves into the
        // listener.
        if (take_lock(socket_path, lock) != Locking::Busy) break;
        // Another launch is becoming the instance this moment, or ending as
        // one: hand over to it once it listens.
        if (left_until(deadline).count() == 0) {
            return {Outcome::Unanswered, nullptr,
                    fmt::format("another instance holds the lock beside {} but did not listen there within {}",
                                socket_path.string(), wait_text(options.answer_wait))};
        }
        // A short pause between tries: a wait of 1 s allows about 50 of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // `bind` fails on a path that exists, so a leftover file must go first. One that is already
    // gone is fine.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        logger()->warn("instance: cannot remove the stale socket {}: {}", socket_path.string(), std::strerror(errno));
        return {Outcome::First, nullptr, {}};
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    struct stat info {};
    // The order matters: `bind` creates the file, `listen` lets launches connect, and `lstat` then
    // notes the inode that the listener's destructor compares. The chain stops at the first
    // failure, so `errno` describes that step.
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::listen(fd.get(), 16) != 0 || lstat(socket_path.c_str(), &info) != 0) {
        logger()->warn("instance: cannot listen on {}: {}", socket_path.string(), std::strerror(errno));
        return {Outcome::First, nullptr, {}};
    }
    // The constructor starts the watch, so launches queued since `listen` are accepted once the
    // main loop runs.
    auto listener = std::make_unique<Listener>(socket_path, std::move(fd), std::move(lock), info.st_ino,
                                               std::move(on_second_launch), allowed_user, options);
    return {Outcome::First, std::unique_ptr<SingleInstance>(new SingleInstance(std::move(listener))), {}};
}

}  // namespace desktop
