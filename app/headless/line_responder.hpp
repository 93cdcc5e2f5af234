#pragma once

#include "line_output.hpp"

#include <desktop/invocation.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace voxlane::headless {

// The calls sent to the dispatcher and not answered yet.
class Outstanding {
public:
    void add();
    void done();
    // False when some are still unanswered after `timeout`.
    bool wait_all(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Prints the messages sent on a channel the page handed to a command.
class PrintingChannel final : public desktop::Channel {
public:
    PrintingChannel(LineOutput& output, Json reference) : output_(output), reference_(std::move(reference)) {}
    tl::expected<void, desktop::Error> send(std::string json) override;

private:
    LineOutput& output_;
    Json reference_;
};

// Answers one call as a reply line with the call's id.
class LineResponder final : public desktop::InvocationResponder {
public:
    LineResponder(LineOutput& output, Outstanding& outstanding, Json id)
        : output_(output), outstanding_(outstanding), id_(std::move(id)) {}

    void answer(bool ok, std::string json) override;
    // As the real shell: a channel is named by a positive integer.
    tl::expected<std::shared_ptr<desktop::Channel>, desktop::Error> channel(const Json& reference) override;

private:
    LineOutput& output_;
    Outstanding& outstanding_;
    Json id_;
};

}  // namespace voxlane::headless
