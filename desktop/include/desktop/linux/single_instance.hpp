#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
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
// the socket and hands later launches of the same user to the handler, on
// the GLib main loop of the default context. A launch is carried out only
// when it still waits for the answer: the instance answers first, and acts
// once the launch has said to go ahead. A launch that gave up, was ended, or
// sent nothing is never carried out, however late the instance gets to it.
// Removes the socket when it goes, unless another instance has taken the
// name since.
class SingleInstance {
public:
    using SecondLaunch = std::function<void(std::vector<std::string> arguments, std::string working_folder)>;
    class Listener;

    struct Options {
        // How long a launch waits for the running instance to take it, from
        // connecting to its answer. A busy or stopped instance must not hold
        // a launch for ever.
        std::chrono::milliseconds answer_wait{5000};
        // False: a launch that finds no instance does not become one.
        bool listen_when_alone = true;
        // The running instance keeps at most this many launches open at once
        // (more wait in the socket's queue) and drops one that has not sent
        // itself whole, or not said to go ahead after the answer, within
        // silent_wait.
        std::size_t max_open = 32;
        std::chrono::milliseconds silent_wait{3000};
        // Called once the running instance has answered, right before the
        // launch tells it to go ahead: from then on the launch takes effect,
        // so the caller makes the signals that would end this process
        // harmless here, and returns false when the launch was cancelled
        // meanwhile. None: go ahead.
        std::function<bool()> before_go;
    };

    struct Claim {
        enum class Outcome {
            HandedOver,   // a running instance took the launch: this process ends with status 0
            First,        // no instance ran: this is it, listening unless the socket could not be made
            Alone,        // no instance ran, and listen_when_alone was false
            Unanswered,   // an instance is there but did not take the launch in time: nothing was done
            Cancelled,    // before_go said no: nothing was done
            Unreachable,  // the channel failed otherwise
        };
        Outcome outcome = Outcome::Unreachable;
        std::unique_ptr<SingleInstance> instance;  // First only, and only when listening
        std::string problem;                      // Unanswered and Unreachable: what went wrong, in words
    };

    // Hands this launch to a running instance of the same user, or becomes
    // the first one. A file at the socket's place that is not a socket of
    // ours, or a socket nobody listens on, is removed and replaced. Launches
    // that find no instance at the same moment make one: the others hand
    // over to it (a lock file beside the socket, held while it runs).
    // `allowed_user` is whose launches are accepted (this process's user).
    static Claim claim(const std::filesystem::path& socket_path, const std::vector<std::string>& arguments,
                       SecondLaunch on_second_launch, uid_t allowed_user, const Options& options);
    static Claim claim(const std::filesystem::path& socket_path, const std::vector<std::string>& arguments,
                       SecondLaunch on_second_launch, uid_t allowed_user) {
        return claim(socket_path, arguments, std::move(on_second_launch), allowed_user, Options{});
    }

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& socket_path() const;

private:
    explicit SingleInstance(std::unique_ptr<Listener> listener);
    std::unique_ptr<Listener> listener_;
};

}  // namespace desktop
