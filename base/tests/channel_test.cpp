/*
 * Checks how the channel ends and waits: queued messages outlive the last strong sender, sends
 * fail without a receiver, and a timed receive reports message, timeout or closed through its
 * status argument. A further test reads back a thread name that was too long.
 */
#include "voxlane_base/channel.hpp"
#include "voxlane_base/thread_name.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <thread>

namespace {

using namespace voxlane_base;
using Status = channel::Receiver<int>::Status;

TEST(Channel, EndsOnceEveryStrongSenderIsGoneAndEverythingWasTaken) {
    auto [sender, receiver] = channel::unbounded<int>();
    const auto weak = sender.weak();
    {
        const auto copy = sender;
        EXPECT_TRUE(copy.send(1));
    }
    EXPECT_TRUE(weak.send(2));
    { auto gone = std::move(sender); }
    EXPECT_FALSE(weak.send(3)) << "a weak sender kept the channel open";
    // Not closed yet: messages 1 and 2 are still queued, and closed() turns true once they are
    // taken.
    EXPECT_FALSE(receiver.closed());
    EXPECT_EQ(receiver.try_recv(), 1);
    EXPECT_EQ(receiver.recv(), 2);
    EXPECT_EQ(receiver.recv(), std::nullopt);
    EXPECT_TRUE(receiver.closed());
}

TEST(Channel, SendsFailOnceTheReceiverIsGone) {
    auto [sender, receiver] = channel::unbounded<int>();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(1));
}

TEST(Channel, WaitsUntilADeadlineOnTheGivenClock) {
    auto [sender, receiver] = channel::unbounded<int>();
    const auto clock = clock::steady();
    // Starts at a value the timeout must overwrite, so an untouched status fails the test.
    auto status = Status::Message;
    EXPECT_EQ(receiver.recv_until(*clock, clock->now() + std::chrono::milliseconds(5), status), std::nullopt);
    EXPECT_EQ(status, Status::Timeout);

    std::thread later([&sender] { sender.send(7); });
    // Thirty seconds is an upper bound: the send, before or during the wait, ends it.
    EXPECT_EQ(receiver.recv_until(*clock, clock->now() + std::chrono::seconds(30), status), 7);
    EXPECT_EQ(status, Status::Message);
    later.join();
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.recv_until(*clock, clock->now() + std::chrono::seconds(30), status), std::nullopt);
    EXPECT_EQ(status, Status::Closed);
}

TEST(ThreadName, LongNamesAreCutToTheLinuxLimit) {
    std::array<char, 32> name{};
    std::thread named([&name] {
        name_current_thread("voxlane-stt-events");
        pthread_getname_np(pthread_self(), name.data(), name.size());
    });
    named.join();
    // Linux allows 15 characters plus the terminating zero, so "voxlane-stt-events" loses its last
    // three.
    EXPECT_STREQ(name.data(), "voxlane-stt-eve");
}

}  // namespace
