/*
 * The constructor claims the clipboard for the given types; from then on serve() dispatches the
 * compositor's events, and a request for a known type starts a writer that follows that Type's
 * delay, data and repetition. stop_ is shared by serve() and the writers and ends both. A failed
 * setup shows only in ok(), so a test checks that first.
 */
#pragma once

// Another application that owns the clipboard and answers as it likes:
// slowly, endlessly or with a lot. It speaks the compositor's data-control
// protocol on a connection and thread of its own, and hands each read to a
// thread of its own, as a busy application would.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wlr-data-control-client.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace voxlane_paste::testing {

class HostileOwner {
public:
    struct Type {
        std::string name;
        std::string data;
        std::chrono::milliseconds delay{0};  // before the first byte
        bool endless = false;                 // writes `data` again and again
        // Whole copies of `data` are written, so the total is rounded up: 65536 bytes of data with
        // a size of 33000000 take 504 passes, 33030144 bytes. Zero means a single pass.
        std::size_t size = 0;                 // else, when set: `data` again and again up to this size
    };

    explicit HostileOwner(std::vector<Type> types) : types_(std::move(types)) {
        display_ = wl_display_connect(nullptr);
        // An early return leaves ok_ false and the later pointers null, which is why the
        // destructor tests each one.
        if (display_ == nullptr) return;
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistry, this);
        // on_global runs inside this round trip, so afterwards seat_ and manager_ are either bound
        // or not to be had.
        if (wl_display_roundtrip(display_) < 0 || seat_ == nullptr || manager_ == nullptr) return;
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
        source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
        zwlr_data_control_source_v1_add_listener(source_, &kSource, this);
        for (const auto& type : types_) zwlr_data_control_source_v1_offer(source_, type.name.c_str());
        zwlr_data_control_device_v1_set_selection(device_, source_);
        // Once this returns the compositor has handled the claim, so a test can read the clipboard
        // right after construction.
        if (wl_display_roundtrip(display_) < 0) return;
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        ok_ = true;
        thread_ = std::thread([this] { serve(); });
    }

    ~HostileOwner() {
        stop_ = true;
        if (thread_.joinable()) {
            // serve() waits in poll without a time limit and would not notice stop_ by itself; the
            // eventfd wakes it.
            const std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            thread_.join();
        }
        // This comes after the join of serve(), whose thread adds to writers_ through on_send. The
        // writers use types_ and stop_, so they must end before the members are destroyed.
        for (auto& writer : writers_) writer.join();
        if (wake_ >= 0) ::close(wake_);
        if (source_ != nullptr) zwlr_data_control_source_v1_destroy(source_);
        if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
        if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
        if (seat_ != nullptr) wl_seat_destroy(seat_);
        if (registry_ != nullptr) wl_registry_destroy(registry_);
        if (display_ != nullptr) wl_display_disconnect(display_);
    }
    HostileOwner(const HostileOwner&) = delete;
    HostileOwner& operator=(const HostileOwner&) = delete;

    bool ok() const { return ok_; }
    bool cancelled() const { return cancelled_; }

private:
    static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto& self = *static_cast<HostileOwner*>(data);
        const std::string_view wanted(interface);
        if (wanted == wl_seat_interface.name && self.seat_ == nullptr) {
            self.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (wanted == zwlr_data_control_manager_v1_interface.name && self.manager_ == nullptr) {
            self.manager_ = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
        }
    }
    static void on_global_remove(void*, wl_registry*, uint32_t) {}
    // libwayland keeps the pointer to a listener, not a copy, so the table must outlive the proxy.
    static constexpr wl_registry_listener kRegistry{&on_global, &on_global_remove};

    static void on_send(void* data, zwlr_data_control_source_v1*, const char* name, int32_t fd) {
        auto& self = *static_cast<HostileOwner*>(data);
        const Type* type = nullptr;
        // If two types share a name, the last one answers. The pointer stays good because types_
        // does not change after construction.
        for (const auto& t : self.types_) {
            if (t.name == name) type = &t;
        }
        if (type == nullptr) {
            ::close(fd);
            return;
        }
        // The writer owns fd from here on. The reader sees the end of the data only when it is
        // closed.
        self.writers_.emplace_back([&self, type, fd] {
            const auto waited = std::chrono::steady_clock::now() + type->delay;
            while (!self.stop_ && std::chrono::steady_clock::now() < waited) {
                // Short naps let a long delay, such as 1500 ms, end soon after stop_ is set.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::size_t total = 0;
            do {
                std::size_t written = 0;
                while (!self.stop_ && written < type->data.size()) {
                    const ssize_t n = ::write(fd, type->data.data() + written, type->data.size() - written);
                    if (n <= 0) break;
                    written += static_cast<std::size_t>(n);
                }
                // Less than a full copy means stop_ was set or the write failed, for instance
                // because the reader closed its end; an endless type ends here too.
                if (written < type->data.size()) break;
                total += written;
            } while ((type->endless || total < type->size) && !self.stop_);
            ::close(fd);
        });
    }
    static void on_cancelled(void* data, zwlr_data_control_source_v1*) {
        static_cast<HostileOwner*>(data)->cancelled_ = true;
    }
    static constexpr zwlr_data_control_source_v1_listener kSource{&on_send, &on_cancelled};

    void serve() {
        // A reader that goes away is no reason to end.
        sigset_t pipe_signal;
        // Writers started from this thread inherit the mask, so a write to a closed pipe returns
        // an error instead of a signal that would end the whole test process.
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        while (!stop_) {
            // Requests still buffered in the client must go out before the unlimited wait below.
            wl_display_flush(display_);
            pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) break;
            if (wl_display_dispatch(display_) < 0) break;
        }
    }

    std::vector<Type> types_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    zwlr_data_control_source_v1* source_ = nullptr;
    int wake_ = -1;
    bool ok_ = false;
    // Atomic, as the destructor sets it while serve() and the writers read it.
    std::atomic<bool> stop_{false};
    std::atomic<bool> cancelled_{false};
    std::vector<std::thread> writers_;
    std::thread thread_;
};

}  // namespace voxlane_paste::testing
