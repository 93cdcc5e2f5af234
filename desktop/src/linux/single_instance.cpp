#include "desktop/linux/single_instance.hpp"

#include "voxlane_base/log.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

namespace desktop {

namespace {

// A launch sends a few paths; anything far larger is not one of ours.
constexpr std::size_t max_message_bytes = 64 * 1024;

std::shared_ptr<spdlog::logger> logger() { return voxlane_base::log::module_logger("desktop::instance"); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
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
    if (text.size() + 1 > sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::string launch_message(const std::vector<std::string>& arguments) {
    std::string message;
    std::error_code ec;
    message += std::filesystem::current_path(ec).string();
    message.push_back('\0');
    for (const auto& argument : arguments) {
        message += argument;
        message.push_back('\0');
    }
    return message;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class Reach { HandedOver, NoInstance, Unreachable };

// Tries to give this launch to the instance listening at the path.
Reach hand_over(const std::filesystem::path& path, const sockaddr_un& address, const std::vector<std::string>& arguments,
                uid_t user) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return Reach::NoInstance;
        logger()->warn("instance: cannot look at {}: {}", path.string(), std::strerror(errno));
        return Reach::Unreachable;
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != user) {
        // Not a socket of ours: never talk to it; it is replaced below.
        logger()->warn("instance: {} is not our socket, replacing it", path.string());
        return Reach::NoInstance;
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Reach::Unreachable;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT) return Reach::NoInstance;  // left by a crash
        logger()->warn("instance: cannot reach the running instance: {}", std::strerror(errno));
        return Reach::Unreachable;
    }
    if (!peer_is_user(fd.get(), user)) {
        logger()->warn("instance: the socket's listener is another user, replacing it");
        return Reach::NoInstance;
    }
    if (!send_all(fd.get(), launch_message(arguments))) {
        logger()->warn("instance: cannot hand over to the running instance: {}", std::strerror(errno));
        return Reach::Unreachable;
    }
    return Reach::HandedOver;
}

}  // namespace

std::filesystem::path single_instance_socket(const std::filesystem::path& runtime_folder) {
    return runtime_folder / "com_velkorin_voxlane_si.sock";
}

bool peer_is_user(int socket_fd, uid_t user) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
        return false;
    }
    return credentials.uid == user;
}

class SingleInstance::Listener {
public:
    Listener(std::filesystem::path path, Fd fd, ino_t inode, SecondLaunch handler, uid_t user)
        : path_(std::move(path)), fd_(std::move(fd)), inode_(inode), handler_(std::move(handler)), user_(user) {
        source_ = g_unix_fd_add(fd_.get(), G_IO_IN, &Listener::on_incoming, this);
    }

    ~Listener() {
        if (source_ != 0) g_source_remove(source_);
        for (auto& [fd, connection] : connections_) g_source_remove(connection.source);
        fd_.reset();
        // Only our own socket: a later instance may have replaced it.
        struct stat info {};
        if (lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
    }

    const std::filesystem::path& path() const { return path_; }

private:
    struct Connection {
        Listener* owner = nullptr;
        Fd fd;
        guint source = 0;
        std::string data;
    };

    static gboolean on_incoming(gint, GIOCondition, gpointer self) {
        static_cast<Listener*>(self)->accept_one();
        return G_SOURCE_CONTINUE;
    }

    void accept_one() {
        Fd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (fd.get() < 0) return;
        if (!peer_is_user(fd.get(), user_)) {
            logger()->warn("instance: refused a launch of another user");
            return;
        }
        const int key = fd.get();
        Connection& connection = connections_[key];
        connection.owner = this;
        connection.fd = std::move(fd);
        connection.source = g_unix_fd_add(key, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          &Listener::on_readable, &connection);
    }

    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        return connection->owner->read_from(fd, *connection) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    // False once the connection is done; it is then forgotten.
    bool read_from(int fd, Connection& connection) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n > 0) {
            connection.data.append(buffer, static_cast<std::size_t>(n));
            if (connection.data.size() <= max_message_bytes) return true;
            logger()->warn("instance: dropped an oversized launch message");
        } else if (n == 0) {
            deliver(connection.data);
        }
        connections_.erase(fd);
        return false;
    }

    void deliver(const std::string& message) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start < message.size()) {
            const std::size_t end = message.find('\0', start);
            if (end == std::string::npos) break;
            parts.push_back(message.substr(start, end - start));
            start = end + 1;
        }
        std::string working_folder;
        if (!parts.empty()) {
            working_folder = std::move(parts.front());
            parts.erase(parts.begin());
        }
        if (handler_) handler_(std::move(parts), std::move(working_folder));
    }

    std::filesystem::path path_;
    Fd fd_;
    ino_t inode_;
    SecondLaunch handler_;
    uid_t user_;
    guint source_ = 0;
    std::map<int, Connection> connections_;
};

SingleInstance::SingleInstance(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() = default;

const std::filesystem::path& SingleInstance::socket_path() const { return listener_->path(); }

SingleInstance::Claim SingleInstance::claim(const std::filesystem::path& socket_path,
                                            const std::vector<std::string>& arguments, SecondLaunch on_second_launch,
                                            uid_t allowed_user) {
    const auto address = address_of(socket_path);
    if (!address) {
        logger()->warn("instance: the socket path {} is too long; running without the guard", socket_path.string());
        return {};
    }
    switch (hand_over(socket_path, *address, arguments, allowed_user)) {
        case Reach::HandedOver: return Claim{true, nullptr};
        case Reach::Unreachable: return {};
        case Reach::NoInstance: break;
    }
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        logger()->warn("instance: cannot remove the stale socket {}: {}", socket_path.string(), std::strerror(errno));
        return {};
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    struct stat info {};
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::listen(fd.get(), 8) != 0 || lstat(socket_path.c_str(), &info) != 0) {
        logger()->warn("instance: cannot listen on {}: {}", socket_path.string(), std::strerror(errno));
        return {};
    }
    auto listener = std::make_unique<Listener>(socket_path, std::move(fd), info.st_ino, std::move(on_second_launch),
                                               allowed_user);
    return Claim{false, std::unique_ptr<SingleInstance>(new SingleInstance(std::move(listener)))};
}

}  // namespace desktop
