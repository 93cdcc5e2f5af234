/*
 * Records one take on its own thread, in a loop that waits briefly for a command, then drains the
 * microphone into the pipeline and turns the pipeline's events into signals. The loop never ends a
 * take by itself: when speech ends or the input fails, it closes the microphone, keeps the outcome
 * and waits until the owner sends Finish or Discard or drops the sender. Only Finish can return
 * audio. Recording is the owner's side, holding the sender and the thread.
 */
#include "dictation/recording.hpp"

#include "logging/log.hpp"

#include <voxlane_core/pipeline.hpp>

#include <algorithm>
#include <cmath>

namespace voxlane::dictation::recording {

namespace segment = voxlane_core::segment;
using Status = threads::channel::Receiver<Cmd>::Status;

namespace {

std::shared_ptr<spdlog::logger> logger() { return logging::module_logger("voxlane::runtime::recording"); }

void send_signal(const dictation::worker::Feed& feed, voxlane_core::dictation::SignalKind kind) {
    feed.input(voxlane_core::dictation::input::Signal{kind});
}

// The shortest time between two level reports; the loop itself turns more often.
constexpr auto kLevelEvery = std::chrono::milliseconds(50);

// The audio a finished pipeline delivers.
Audio finish_pipeline(voxlane_core::pipeline::Pipeline& pipeline) {
    // Stays empty unless the pipeline's end yields a segment, so a take without speech returns
    // none. Audio delivered before an error is still returned.
    Audio audio;
    auto done = pipeline.finish([&](segment::Event&& event) {
        if (auto* seg = std::get_if<segment::Segment>(&event)) audio = std::move(seg->samples);
    });
    if (!done) logger()->warn("recording: the pipeline's end failed: {}", done.error());
    return audio;
}

}  // namespace

float level_dbfs(float peak) {
    // Written as a negation so that NaN lands here too, along with zero, whose logarithm has no
    // finite value.
    if (!(peak > 0.0f)) return -100.0f;
    const float db = 20.0f * std::log10(peak);
    // A peak of 0.1 gives -20 and 1.0 gives 0. A peak of 2.0 would give about +6 and is cut to 0;
    // 0.000001 would give -120 and is raised to -100.
    return std::clamp(db, -100.0f, 0.0f);
}

Outcome signal(segment::Event event, const dictation::worker::Feed& feed) {
    return std::visit(
        [&](auto& e) -> Outcome {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, segment::SpeechStarted>) {
                send_signal(feed, voxlane_core::dictation::signal::SpeechStarted{});
                return outcome::GoOn{};
            } else if constexpr (std::is_same_v<E, segment::Segment>) {
                send_signal(feed, voxlane_core::dictation::signal::Ended{e.end});
                // The samples are moved out of the event, which is why it is taken by value.
                return outcome::WithAudio{std::move(e.samples)};
            } else if constexpr (std::is_same_v<E, segment::NoSpeech>) {
                send_signal(feed, voxlane_core::dictation::signal::NoSpeech{});
                return outcome::WithoutAudio{};
            } else {
                send_signal(feed, voxlane_core::dictation::signal::DeadInput{});
                return outcome::WithoutAudio{};
            }
        },
        event);
}

Audio dead(const dictation::worker::Feed& feed, threads::channel::Receiver<Cmd>& commands) {
    send_signal(feed, voxlane_core::dictation::signal::DeadInput{});
    // Waits so that the owner still finds a take to end. AutoStop does not end it; Finish, Discard
    // or a closed channel does, and even Finish gets no audio.
    while (auto command = commands.recv()) {
        if (!std::holds_alternative<cmd::AutoStop>(*command)) break;
    }
    return std::nullopt;
}

Audio run(Start start, threads::channel::Receiver<Cmd>& commands) {
    const auto& feed = start.feed;
    auto& clock = *feed.clock();

    auto opened = start.input->open(start.device);
    if (!opened) {
        logger()->warn("recording: no input: {}", opened.error());
        return dead(feed, commands);
    }
    // Called after every successful open, so that a take which got its saved input clears the
    // notice of an earlier one.
    start.shell->input_fallback(opened->fell_back ? start.device : std::nullopt);
    std::unique_ptr<ports::Source> source = std::move(opened->source);

    const auto rate = source->rate();
    auto built = voxlane_core::pipeline::Pipeline::create(start.config, rate);
    if (!built) {
        logger()->warn("recording: no pipeline at {} Hz: {}", rate, built.error());
        // Closes the microphone before the wait in dead(), which lasts until the owner ends the
        // take.
        source.reset();
        return dead(feed, commands);
    }
    auto& pipeline = *built;
    // Until the driver allows it, a pause does not end the take.
    pipeline.set_auto_stop(false);

    // Read together with source. GoOn with a source: recording. GoOn without one: the microphone
    // was lost, but the pipeline still holds speech. Anything else: the outcome is settled and the
    // source is gone.
    Outcome result = outcome::GoOn{};
    auto last_samples = clock.now();
    auto next_level = last_samples;
    float peak = 0.0f;
    std::vector<float> buffer;
    std::vector<segment::Event> events;

    for (;;) {
        auto status = Status::Timeout;
        // This wait also paces the loop: without a command, the microphone is drained about once
        // per poll interval.
        auto command = commands.recv_until(clock, clock.now() + start.poll, status);
        // The owner dropped its sender without a Finish, which counts as a discard.
        if (status == Status::Closed) return std::nullopt;
        if (command) {
            if (const auto* stop = std::get_if<cmd::AutoStop>(&*command)) {
                pipeline.set_auto_stop(stop->on);
                if (!source) continue;
            } else if (std::holds_alternative<cmd::Finish>(*command)) {
                // Speech that no pause has closed yet is still inside the pipeline and has to be
                // flushed out. If the segment had already ended, its samples were kept in the
                // result.
                if (std::holds_alternative<outcome::GoOn>(result)) return finish_pipeline(pipeline);
                if (auto* with = std::get_if<outcome::WithAudio>(&result)) return std::move(with->samples);
                return std::nullopt;
            } else {
                return std::nullopt;
            }
        } else if (!source || !std::holds_alternative<outcome::GoOn>(result)) {
            // Nothing is left to record; only a command can move the take on.
            continue;
        }

        buffer.clear();
        // Drained before asking for a loss, so the last samples of a vanishing device still reach
        // the pipeline.
        source->drain(buffer);
        const auto loss = source->lost();
        const auto now = clock.now();

        if (!buffer.empty()) {
            // The peak builds up over all polls since the last report, so a short loud sound
            // between two reports still shows.
            for (const float s : buffer) peak = std::max(peak, std::fabs(s));
            if (now >= next_level) {
                next_level = now + kLevelEvery;
                start.shell->level(level_dbfs(peak));
                peak = 0.0f;
            }
            events.clear();
            auto pushed = pipeline.push(buffer, [&](segment::Event&& event) { events.push_back(std::move(event)); });
            if (!pushed) logger()->warn("recording: the pipeline failed: {}", pushed.error());
            // The first event that settles the take wins; later ones from the same push are
            // dropped and send no signal.
            for (auto& event : events) {
                auto meant = signal(std::move(event), feed);
                if (!std::holds_alternative<outcome::GoOn>(meant)) {
                    result = std::move(meant);
                    source.reset();
                    break;
                }
            }
            // The end was signalled just now, so a loss noticed in the same turn is not reported
            // on top of it.
            if (!source) continue;
        }

        if (loss) {
            logger()->warn("recording: the microphone was lost ({}), the recording ends", *loss);
            // The result stays GoOn, so a following Finish still returns the speech recorded up to
            // the loss.
            source.reset();
            send_signal(feed, voxlane_core::dictation::signal::InputLost{});
            continue;
        }

        if (!buffer.empty()) {
            last_samples = now;
        } else if (now - last_samples >= start.dead_after) {
            logger()->warn("recording: the input delivered nothing for {} s",
                           std::chrono::duration_cast<std::chrono::seconds>(start.dead_after).count());
            send_signal(feed, voxlane_core::dictation::signal::DeadInput{});
            result = outcome::WithoutAudio{};
            source.reset();
        }
    }
}

tl::expected<Recording, std::string> Recording::start(Start start, threads::channel::Sender<Cmd> sender,
                                                      threads::channel::Receiver<Cmd> receiver) {
    // The receiver moves into the thread and the sender stays with the owner, so dropping the
    // Recording's sender closes the channel for run().
    auto thread = threads::spawn::start(std::string(kThreadName),
                               [start = std::move(start), receiver = std::move(receiver)]() mutable {
                                   return run(std::move(start), receiver);
                               });
    if (!thread) return tl::make_unexpected(std::move(thread.error()));
    return Recording(std::move(sender), std::move(*thread));
}

Recording::~Recording() {
    // Skipped after stop() has joined the thread, so a take that was ended properly is not ended
    // twice.
    if (thread_.joinable()) stop(cmd::Discard{});
}

Audio Recording::stop(Cmd command) {
    if (sender_) {
        (void)sender_->send(std::move(command));
        // Closing the channel lets the join below return even if the command was AutoStop, which
        // on its own ends nothing.
        sender_.reset();
    }
    auto audio = thread_.join();
    // Two layers: the outer one tells whether the thread ended normally, the inner one whether the
    // take has audio.
    if (!audio) {
        logger()->warn("recording: the thread panicked");
        return std::nullopt;
    }
    return std::move(*audio);
}

}  // namespace voxlane::dictation::recording
