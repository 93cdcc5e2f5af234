#include "voxlane_stt/thread.hpp"

#include "logger.hpp"
#include <voxlane_base/thread_name.hpp>

#include <limits>
#include <system_error>

namespace voxlane_stt::thread {

namespace {

using transcriber::Transcriber;
using Result = tl::expected<transcript::Decoded, error::SttError>;

class Worker {
public:
    Worker(voxlane_base::channel::Sender<SttEvent> events, std::shared_ptr<inbox::Inbox> inbox, transcriber::Loader loader)
        : events_(std::move(events)), inbox_(std::move(inbox)), loader_(std::move(loader)) {}

    void run() {
        std::unique_ptr<Transcriber>& model = model_;
        if (auto loaded = load()) {
            model = std::move(*loaded);
        } else {
            events_.send(event::Failed{std::move(loaded.error())});
        }
        auto last_activity = inbox_->time().now();

        while (true) {
            auto outcome = inbox_->wait(model != nullptr, last_activity);
            if (std::holds_alternative<inbox::Shutdown>(outcome)) break;
            if (std::holds_alternative<inbox::IdleTimeout>(outcome)) {
                model.reset();
                events_.send(event::Unloaded{});
                continue;
            }
            auto& job = std::get<inbox::Job>(outcome);
            running_epoch_ = job.epoch;
            Result result = run_job(model, job);
            running_epoch_.reset();
            if (auto event = decide(job, std::move(result))) events_.send(std::move(*event));
            last_activity = inbox_->time().now();
        }
        // Queued jobs and the model go with the thread, unreported.
        mark_ended();
    }

    // A fault ended the thread: the job it ran fails (or the load, when it was
    // loading), so that no caller waits for it, and the handle reports the
    // thread as ended so that its owner can start a new one.
    void fault(const std::string& what) {
        std::optional<SttEvent> event;
        {
            std::lock_guard lock(inbox_->mutex);
            auto& state = inbox_->state;
            const std::string message = fmt::format("the transcriber thread ended by a fault: {}", what);
            if (state.shutdown) {
                // Nobody waits for a report any more.
            } else if (running_epoch_) {
                if (*running_epoch_ == state.epoch) event = event::Failed{error::SttError::decode(message)};
            } else if (loading_) {
                event = event::Failed{error::SttError::load(message)};
            }
            state.current.reset();
            state.queue.clear();
            state.ended = true;
        }
        inbox_->wake.notify_all();
        model_.reset();
        if (event) events_.send(std::move(*event));
    }

private:
    void mark_ended() {
        std::lock_guard lock(inbox_->mutex);
        inbox_->state.ended = true;
    }

    tl::expected<std::unique_ptr<Transcriber>, error::SttError> load() {
        const auto start = inbox_->time().now();
        loading_ = true;
        auto loaded = loader_();
        loading_ = false;
        if (!loaded) return loaded;
        const auto backend = (*loaded)->backend();
        events_.send(event::Loaded{whole_ms(inbox_->time().now() - start), backend});
        return loaded;
    }

    Result run_job(std::unique_ptr<Transcriber>& model, const inbox::Job& job) {
        if (!model) {
            auto loaded = load();
            if (!loaded) return tl::unexpected(std::move(loaded.error()));
            model = std::move(*loaded);
        }
        JobOptions options = job.options.job;
        options.partial = false;
        return model->transcribe(job.samples, options, *job.cancel);
    }

    std::optional<SttEvent> decide(const inbox::Job& job, Result result) {
        std::optional<SttEvent> event;
        {
            std::lock_guard lock(inbox_->mutex);
            auto& state = inbox_->state;
            state.current.reset();
            if (state.shutdown || job.epoch != state.epoch) {
                // Cancelled or shut down meanwhile: the outcome is discarded.
            } else if (!result) {
                event = event::Failed{std::move(result.error())};
            } else {
                event = event::Decoded{FinalResult{std::move(*result), job.id}};
            }
        }
        inbox_->wake.notify_all();
        return event;
    }

    voxlane_base::channel::Sender<SttEvent> events_;
    std::shared_ptr<inbox::Inbox> inbox_;
    transcriber::Loader loader_;
    std::unique_ptr<Transcriber> model_;
    std::optional<std::uint64_t> running_epoch_;  // of the job in progress
    bool loading_ = false;
};

}  // namespace

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
    if (elapsed.count() < 0) return 0;
    const auto ns = static_cast<std::uint64_t>(elapsed.count());
    const std::uint64_t seconds = ns / 1'000'000'000;
    const std::uint64_t rest = ns % 1'000'000'000;
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - rest / 1'000'000) / 1000) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return seconds * 1000 + rest / 1'000'000;
}

SttHandle::SttHandle(std::shared_ptr<inbox::Inbox> inbox, std::thread thread)
    : inbox_(std::move(inbox)), thread_(std::move(thread)) {}

SttHandle::~SttHandle() { shutdown(); }

std::uint64_t SttHandle::finalize(std::vector<float> samples) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(inbox_->mutex);
        auto& state = inbox_->state;
        id = state.seq;
        state.queue.push_back({std::move(samples), id});
    }
    inbox_->wake.notify_one();
    return id;
}

void SttHandle::cancel() {
    {
        std::lock_guard lock(inbox_->mutex);
        auto& state = inbox_->state;
        state.queue.clear();
        state.epoch += 1;
        if (state.current) (*state.current)->store(true, std::memory_order_release);
    }
    inbox_->wake.notify_one();
}

void SttHandle::configure(ThreadOptions options) {
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->state.options = std::move(options);
    }
    inbox_->wake.notify_one();
}

bool SttHandle::ended() const {
    if (!inbox_) return true;
    std::lock_guard lock(inbox_->mutex);
    return inbox_->state.ended;
}

void SttHandle::shutdown() {
    if (!inbox_) return;
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->state.shutdown = true;
        if (inbox_->state.current) (*inbox_->state.current)->store(true, std::memory_order_release);
    }
    inbox_->wake.notify_one();
    if (thread_.joinable()) thread_.join();
}

tl::expected<Spawned, error::SttError> SttThread::spawn(transcriber::Loader loader, ThreadOptions options) {
    return spawn(std::move(loader), std::move(options), voxlane_base::clock::steady());
}

tl::expected<Spawned, error::SttError> SttThread::spawn(transcriber::Loader loader, ThreadOptions options,
                                                        std::shared_ptr<voxlane_base::clock::Clock> clock) {
    auto inbox = std::make_shared<inbox::Inbox>(std::move(options), std::move(clock));
    auto [sender, receiver] = voxlane_base::channel::unbounded<SttEvent>();
    std::thread thread;
    try {
        thread = std::thread([worker = Worker(std::move(sender), inbox, std::move(loader))]() mutable {
            voxlane_base::name_current_thread(kThreadName);
            // A fault ends this thread only; the handle's drop still joins it.
            std::string fault;
            try {
                worker.run();
                return;
            } catch (const std::exception& e) {
                fault = e.what();
            } catch (...) {
                fault = "unknown exception";
            }
            module_logger("voxlane_stt::thread")->error("model: the transcriber thread ended by a fault: {}", fault);
            worker.fault(fault);
        });
    } catch (const std::system_error& e) {
        return tl::unexpected(error::SttError::io(fmt::format("cannot start the transcriber thread: {}", e.code().message())));
    }
    return Spawned{SttHandle(std::move(inbox), std::move(thread)), std::move(receiver)};
}

}  // namespace voxlane_stt::thread
