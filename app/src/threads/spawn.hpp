#pragma once

// Named threads whose end can be told apart from an abnormal one.

#include <voxlane_base/thread_name.hpp>

#include <tl/expected.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace voxlane::threads::spawn {

using voxlane_base::name_current_thread;

// A started thread and the value it returns; an exception that escapes the
// body counts as an abnormal end.
template <typename T>
class Joined {
public:
    Joined() = default;
    Joined(std::thread thread, std::future<T> result) : thread_(std::move(thread)), result_(std::move(result)) {}
    Joined(Joined&&) noexcept = default;
    Joined& operator=(Joined&& other) noexcept {
        if (this != &other) {
            if (thread_.joinable()) thread_.join();
            thread_ = std::move(other.thread_);
            result_ = std::move(other.result_);
        }
        return *this;
    }
    ~Joined() {
        if (thread_.joinable()) thread_.join();
    }

    bool joinable() const { return thread_.joinable(); }

    // Waits for the end; none when the body ended abnormally.
    std::optional<T> join() requires(!std::is_void_v<T>) {
        if (thread_.joinable()) thread_.join();
        try {
            return result_.get();
        } catch (...) {
            return std::nullopt;
        }
    }

    // Waits for the end; false when the body ended abnormally.
    bool join_ok() requires std::is_void_v<T> {
        if (thread_.joinable()) thread_.join();
        try {
            result_.get();
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    std::thread thread_;
    std::future<T> result_;
};

// Starts `body` on a thread named `name`; the system's error text when the
// thread cannot be started.
template <typename F, typename T = std::invoke_result_t<F&>>
tl::expected<Joined<T>, std::string> start(std::string name, F body) {
    std::packaged_task<T()> task(std::move(body));
    auto result = task.get_future();
    try {
        std::thread thread([name = std::move(name), task = std::move(task)]() mutable {
            name_current_thread(name);
            task();
        });
        return Joined<T>(std::move(thread), std::move(result));
    } catch (const std::system_error& error) {
        return tl::make_unexpected(error.code().message());
    }
}

}  // namespace voxlane::threads::spawn
