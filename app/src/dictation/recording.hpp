#pragma once

// One take on its own thread, "voxlane-recording": opens the microphone,
// drains it into the audio pipeline, reports the level and the segmenter's
// events, and on Finish returns the take's 16 kHz speech.

#include "dictation/worker.hpp"
#include "threads/channel.hpp"
#include "dictation/ports.hpp"
#include "threads/spawn.hpp"

#include <voxlane_core/config.hpp>
#include <voxlane_core/segment.hpp>

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace voxlane::dictation::recording {

inline constexpr std::string_view kThreadName = "voxlane-recording";

namespace cmd {
// Whether a pause may end the take.
struct AutoStop {
    bool on = false;
};
// Stop and return the audio.
struct Finish {};
// Stop and drop the audio.
struct Discard {};
}  // namespace cmd

using Cmd = std::variant<cmd::AutoStop, cmd::Finish, cmd::Discard>;
using Audio = std::optional<std::vector<float>>;

struct Start {
    std::shared_ptr<ports::AudioInput> input;
    std::optional<std::string> device;  // the saved input device
    voxlane_core::config::Config config;
    dictation::worker::Feed feed;
    std::shared_ptr<ports::Shell> shell;
    std::chrono::nanoseconds poll{std::chrono::milliseconds(10)};
    std::chrono::nanoseconds dead_after{std::chrono::seconds(5)};
};

// The running take. Dropping it discards the take and waits for the thread.
class Recording {
public:
    // Starts the thread; the system's error text when it cannot start.
    static tl::expected<Recording, std::string> start(Start start, threads::channel::Sender<Cmd> sender,
                                                      threads::channel::Receiver<Cmd> receiver);

    Recording(Recording&&) noexcept = default;
    Recording& operator=(Recording&&) = delete;
    ~Recording();

    // Sends without waiting; a take that has ended ignores it.
    void send(Cmd command) const {
        if (sender_) (void)sender_->send(std::move(command));
    }

    // Sends `command` (a failed send is ignored), waits for the thread and
    // returns its audio; none when it ended abnormally (logged).
    Audio stop(Cmd command);

private:
    Recording(threads::channel::Sender<Cmd> sender, threads::spawn::Joined<Audio> thread)
        : sender_(std::move(sender)), thread_(std::move(thread)) {}

    std::optional<threads::channel::Sender<Cmd>> sender_;
    threads::spawn::Joined<Audio> thread_;
};

// What a segmenter event means for the take.
namespace outcome {
struct GoOn {};
struct WithAudio {
    std::vector<float> samples;
};
struct WithoutAudio {};
}  // namespace outcome

using Outcome = std::variant<outcome::GoOn, outcome::WithAudio, outcome::WithoutAudio>;

// The thread body.
Audio run(Start start, threads::channel::Receiver<Cmd>& commands);

// The take cannot run: reports dead input and waits for the ending command.
Audio dead(const dictation::worker::Feed& feed, threads::channel::Receiver<Cmd>& commands);

// Sends the signal for `event` and tells whether the take goes on.
Outcome signal(voxlane_core::segment::Event event, const dictation::worker::Feed& feed);

// Input level in dBFS of a peak, between -100 and 0.
float level_dbfs(float peak);

}  // namespace voxlane::dictation::recording
