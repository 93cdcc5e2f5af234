#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop {

// "com_velkorin_voxlane_si.sock" in the given private runtime folder.
std::filesystem::path single_instance_socket(const std::filesystem::path& runtime_folder);

// Whether the process at the other end of a connected Unix socket runs as
// the given user (SO_PEERCRED).
bool peer_is_user(int socket_fd, uid_t user);

// The running instance's end of the single-instance channel: it listens on
// the socket and hands every later launch of the same user to the handler,
// on the GLib main loop of the default context. Removes the socket when it
// goes, unless another instance has taken the name since.
class SingleInstance {
public:
    using SecondLaunch = std::function<void(std::vector<std::string> arguments, std::string working_folder)>;
    class Listener;

    // The outcome of a launch: handed_over when a running instance took it
    // (this process then ends with status 0); otherwise this is the first
    // instance, listening unless the socket could not be made.
    struct Claim {
        bool handed_over = false;
        std::unique_ptr<SingleInstance> instance;  // none when handed over or not listening
    };

    // Hands this launch to a running instance of the same user, or becomes
    // the first one. A file at the socket's place that is not a socket of
    // ours, or a socket nobody answers on, is removed and replaced.
    // `allowed_user` is whose launches are accepted (this process's user).
    static Claim claim(const std::filesystem::path& socket_path, const std::vector<std::string>& arguments,
                       SecondLaunch on_second_launch, uid_t allowed_user);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& socket_path() const;

private:
    explicit SingleInstance(std::unique_ptr<Listener> listener);
    std::unique_ptr<Listener> listener_;
};

}  // namespace desktop
