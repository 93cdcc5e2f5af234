#pragma once

// An unbounded channel with any number of senders and one receiver. Sending
// never blocks; once the receiver is gone a send reports failure and drops
// the value. The receiver sees the end once every sender is gone and
// everything sent was taken.

#include "voxlane_base/clock.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace voxlane_base::channel {

namespace detail {

template <typename T>
struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    bool senders_gone = false;
    bool receiver_gone = false;
};

// Shared by every copy of a sender: the last copy to go closes the queue.
template <typename T>
struct SendSide {
    explicit SendSide(std::shared_ptr<Queue<T>> queue) : queue(std::move(queue)) {}
    SendSide(const SendSide&) = delete;
    SendSide& operator=(const SendSide&) = delete;
    ~SendSide() {
        {
            std::lock_guard lock(queue->mutex);
            queue->senders_gone = true;
        }
        queue->ready.notify_all();
    }
    std::shared_ptr<Queue<T>> queue;
};

}  // namespace detail

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::Queue<T>> queue)
        : side_(std::make_shared<detail::SendSide<T>>(std::move(queue))) {}

    // A sender that does not keep the channel open: once every other sender
    // is gone the receiver sees the end, and its sends fail.
    Sender weak() const {
        Sender copy = *this;
        copy.weak_ = side_ ? std::weak_ptr(side_) : weak_;
        copy.side_.reset();
        return copy;
    }

    // False when the receiver is gone; the value is dropped.
    bool send(T value) const {
        auto side = side_ ? side_ : weak_.lock();
        if (!side) return false;
        auto& queue = *side->queue;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.receiver_gone || queue.senders_gone) return false;
            queue.items.push_back(std::move(value));
        }
        queue.ready.notify_one();
        return true;
    }

private:
    std::shared_ptr<detail::SendSide<T>> side_;
    std::weak_ptr<detail::SendSide<T>> weak_;
};

template <typename T>
class Receiver {
public:
    enum class Status { Message, Timeout, Closed };

    explicit Receiver(std::shared_ptr<detail::Queue<T>> queue) : queue_(std::move(queue)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!queue_) return;
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_gone = true;
        queue_->items.clear();
    }

    // The next value; none once every sender is gone and nothing is left.
    std::optional<T> recv() {
        std::unique_lock lock(queue_->mutex);
        queue_->ready.wait(lock, [&] { return !queue_->items.empty() || queue_->senders_gone; });
        return take();
    }

    // As recv, but none also when nothing arrives within `timeout` (real time).
    template <typename Rep, typename Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(queue_->mutex);
        queue_->ready.wait_for(lock, timeout, [&] { return !queue_->items.empty() || queue_->senders_gone; });
        return take();
    }

    // The next value if one is waiting; never blocks.
    std::optional<T> try_recv() {
        std::lock_guard lock(queue_->mutex);
        return take();
    }

    // The next value, waiting on `clock` until `deadline` at most; `status`
    // tells a timeout from a closed channel.
    std::optional<T> recv_until(clock::Clock& clock, clock::TimePoint deadline, Status& status) {
        std::unique_lock lock(queue_->mutex);
        for (;;) {
            if (!queue_->items.empty()) {
                status = Status::Message;
                return take();
            }
            if (queue_->senders_gone) {
                status = Status::Closed;
                return std::nullopt;
            }
            if (clock.now() >= deadline) {
                status = Status::Timeout;
                return std::nullopt;
            }
            clock.wait_until(lock, queue_->ready, deadline);
        }
    }

    // True once every sender is gone and everything sent was taken.
    bool closed() const {
        std::lock_guard lock(queue_->mutex);
        return queue_->senders_gone && queue_->items.empty();
    }

private:
    std::optional<T> take() {
        if (queue_->items.empty()) return std::nullopt;
        T value = std::move(queue_->items.front());
        queue_->items.pop_front();
        return value;
    }

    std::shared_ptr<detail::Queue<T>> queue_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    auto queue = std::make_shared<detail::Queue<T>>();
    return {Sender<T>(queue), Receiver<T>(queue)};
}

}  // namespace voxlane_base::channel
