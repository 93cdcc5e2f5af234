#include "wayland/tool_run.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace voxlane_paste::wayland {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
}

int OwnedFd::release() { return std::exchange(fd_, -1); }

namespace {

using Clock = std::chrono::steady_clock;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};

// The input goes through an anonymous memory file: the tool reads it at its
// own pace, and a tool that dies early cannot stop us with SIGPIPE.
OwnedFd input_file(std::string_view input) {
    OwnedFd fd(memfd_create("voxlane-paste", MFD_CLOEXEC));
    if (!fd) return fd;
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(fd.get(), input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return OwnedFd();
        written += static_cast<std::size_t>(n);
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return OwnedFd();
    return fd;
}

int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// What a tool wrote, in chunks that are each wiped: growing one buffer would
// leave unwiped copies of clipboard data behind.
struct Collected {
    std::vector<x11::WipedBytes> chunks;
    std::size_t size = 0;
    std::size_t max = 0;
    bool too_large = false;

    x11::WipedBytes joined() const { return x11::joined(chunks); }
};

// Reads what is there; false once the stream is at its end (or too long).
bool drain(int fd, Collected& into) {
    std::array<unsigned char, 4096> chunk{};
    bool open = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            into.size += static_cast<std::size_t>(n);
            if (into.size > into.max) {
                into.too_large = true;
                open = false;
                break;
            }
            into.chunks.emplace_back(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        open = n < 0 && (errno == EAGAIN || errno == EINTR);
        break;
    }
    x11::wipe_memory(chunk.data(), chunk.size());
    return open;
}

std::string text_of(const Collected& collected) {
    std::string text;
    for (const auto& chunk : collected.chunks) text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return text;
}

// Waits for the child itself to end; kills it at the deadline.
std::optional<int> reap(GPid pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

tl::expected<ToolOutcome, std::string> run_tool(ToolRun run) {
    const Clock::time_point spawned = Clock::now();
    OwnedFd input;
    if (run.input) {
        input = input_file(*run.input);
        if (!input) return tl::unexpected(std::string("no memory file for the tool's input"));
    }
    std::vector<gchar*> argv;
    for (auto& arg : run.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);

    GPid pid = 0;
    gint out_fd = -1;
    gint err_fd = -1;
    GError* raw_error = nullptr;
    // GLib closes every other descriptor in the child, so a server it forks
    // holds no pipe of an earlier run open.
    const gboolean started = g_spawn_async_with_pipes_and_fds(
        nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
        nullptr, nullptr, input ? input.get() : -1, -1, -1, nullptr, nullptr, 0, &pid, nullptr, &out_fd, &err_fd,
        &raw_error);
    std::unique_ptr<GError, GErrorDeleter> error(raw_error);
    if (!started) return tl::unexpected(std::string(error ? error->message : "cannot start the tool"));
    OwnedFd out(out_fd);
    OwnedFd err(err_fd);
    set_nonblocking(out.get());
    set_nonblocking(err.get());

    ToolOutcome outcome;
    Collected output{{}, 0, run.max_output};
    Collected errors{{}, 0, 64 * 1024};
    bool out_open = true;
    bool err_open = true;
    // The limit counts from the tool's first sign of life (it read its
    // input, wrote something or ended): on a loaded machine a tool can take
    // seconds just to start, and that is not a tool that fails to answer.
    std::optional<Clock::time_point> answering;
    const auto deadline = [&] { return answering ? *answering + run.limit : spawned + run.start_limit; };
    const auto look_for_life = [&] {
        if (answering) return;
        const bool read_input = input && ::lseek(input.get(), 0, SEEK_CUR) > 0;
        if (read_input || output.size > 0 || errors.size > 0) answering = Clock::now();
    };
    while (out_open && ms_left(deadline()) > 0) {
        std::array<pollfd, 2> fds{{{out.get(), POLLIN, 0}, {err_open ? err.get() : -1, POLLIN, 0}}};
        // The input's offset moves without an event: look at it now and then.
        const int wait = !answering && input ? std::min(ms_left(deadline()), 5) : ms_left(deadline());
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) out_open = drain(out.get(), output);
        if (err_open && fds[1].revents != 0) err_open = drain(err.get(), errors);
        look_for_life();
    }
    // The standard output closed: the tool is ending, give it its full limit to do so.
    if (!out_open && !answering) answering = Clock::now();
    const bool too_large = output.too_large;
    if (out_open || too_large) ::kill(pid, SIGKILL);
    const auto status = reap(pid, deadline());
    if (err_open) drain(err.get(), errors);
    if (!too_large) outcome.output = output.joined();
    outcome.errors = trimmed(text_of(errors));
    if (too_large) {
        outcome.end = ToolOutcome::End::TooLarge;
    } else if (out_open || !status) {
        outcome.end = ToolOutcome::End::TimedOut;
    } else {
        outcome.status = *status;
    }
    if (run.keeps_serving && outcome.end == ToolOutcome::End::Exited && outcome.status == 0) {
        outcome.serving = std::move(err);
    }
    return outcome;
}

std::string describe_failure(const ToolOutcome& outcome) {
    switch (outcome.end) {
        case ToolOutcome::End::TimedOut: return "no answer in time";
        case ToolOutcome::End::TooLarge: return "too large";
        case ToolOutcome::End::Exited: break;
    }
    if (!outcome.errors.empty()) return outcome.errors;
    return "exit status " + std::to_string(outcome.status);
}

bool still_serving(const OwnedFd& serving) {
    if (!serving) return false;
    pollfd fd{serving.get(), POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) return true;
    if ((fd.revents & (POLLHUP | POLLERR)) != 0) return false;
    // Something written to it (a warning): read it away and look again.
    Collected ignored{{}, 0, 64 * 1024};
    return drain(serving.get(), ignored) && (::poll(&fd, 1, 0) <= 0 || (fd.revents & POLLHUP) == 0);
}

}  // namespace voxlane_paste::wayland
