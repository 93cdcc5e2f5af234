#include "voxlane_app_testing/fakes.hpp"

#include "logging/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace voxlane::testing {

using threads::clock::TimePoint;

TimePoint FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) {
    {
        std::lock_guard own(mutex_);
        if (now_ >= deadline) return;
        ++waits_;
        waiting_.push_back({&cv, moves_});
    }
    waits_changed_.notify_all();
    // advance() wakes the waiter at once; the short slice only covers a move
    // between the check above and the wait (the caller re-checks either way,
    // so what it sees depends on the time set, never on real time).
    cv.wait_for(lock, std::chrono::milliseconds(2));
    std::lock_guard own(mutex_);
    waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiter& w) { return w.cv == &cv; }));
}

bool FakeClock::wait_for_waiter(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto seen = waits_;
    // A thread already waiting since the last move counts: its deadline was
    // computed from the time now.
    return waits_changed_.wait_for(lock, timeout, [&] {
        return waits_ > seen || std::any_of(waiting_.begin(), waiting_.end(),
                                            [&](const Waiter& w) { return w.moves == moves_; });
    });
}

void FakeClock::moved() {
    ++moves_;
    // Notified under the clock's lock: a waiter leaves the list only under it,
    // so every condition in the list is still alive.
    for (const auto& w : waiting_) w.cv->notify_all();
}

void FakeClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    moved();
}

void FakeClock::set_elapsed(std::chrono::nanoseconds since) {
    std::lock_guard lock(mutex_);
    now_ = start_ + since;
    moved();
}

void Recorder::add(std::string line) {
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    changed_.notify_all();
}

bool Recorder::has(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::vector<std::string> Recorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool Recorder::wait(const std::function<bool(const std::vector<std::string>&)>& pred,
                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(lines_); });
}

bool Recorder::wait_for_line(const std::string& line) const {
    return wait([&](const auto& lines) { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
}

void FakeShell::show(const tray_state::TrayState& tray, const voxlane_core::dictation::State& state,
                     ipc::status::ModelState model) {
    calls.add(fmt::format("show {} {} {}", tray, state, ipc::status::log_text(model)));
}

void FakeShell::level(float dbfs) {
    std::lock_guard lock(mutex_);
    levels_.push_back(dbfs);
}

void FakeShell::last(const ipc::status::LastDictation& last) {
    {
        std::lock_guard lock(mutex_);
        lasts_.push_back(last);
    }
    calls.add(fmt::format("last {} {}/{}/{}/{}", last.text, last.latency.audio_ms, last.latency.speech_ms,
                          last.latency.decode_ms, last.latency.paste_ms));
}

void FakeShell::open_window(voxlane_core::dictation::Window window) { calls.add(fmt::format("open {}", window)); }

void FakeShell::input_fallback(const std::optional<std::string>& saved) {
    calls.add(fmt::format("fallback {}", saved.value_or("none")));
}

void FakeShell::own_loaded(const std::filesystem::path& path) { calls.add("own_loaded " + path.string()); }

void FakeShell::own_failed(const std::filesystem::path& path) { calls.add("own_failed " + path.string()); }
void FakeShell::engine_damaged(const std::filesystem::path& folder) { calls.add("engine_damaged " + folder.string()); }

std::vector<float> FakeShell::levels() const {
    std::lock_guard lock(mutex_);
    return levels_;
}

std::vector<ipc::status::LastDictation> FakeShell::lasts() const {
    std::lock_guard lock(mutex_);
    return lasts_;
}

void SourceScript::push(std::vector<float> block) {
    {
        std::lock_guard lock(mutex);
        blocks.push_back(std::move(block));
        empty_drains = 0;
    }
    changed.notify_all();
}

void SourceScript::lose(dictation::ports::Loss what) {
    {
        std::lock_guard lock(mutex);
        loss = what;
    }
    changed.notify_all();
}

bool SourceScript::wait_drained(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return blocks.empty() && (empty_drains > 0 || !open); });
}

bool SourceScript::wait_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return !open; });
}

bool SourceScript::wait_drains_above(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return drains > count; });
}

std::uint64_t SourceScript::drain_count() {
    std::lock_guard lock(mutex);
    return drains;
}

FakeSource::FakeSource(std::shared_ptr<SourceScript> script) : script_(std::move(script)) {
    std::lock_guard lock(script_->mutex);
    script_->open = true;
}

FakeSource::~FakeSource() {
    {
        std::lock_guard lock(script_->mutex);
        script_->open = false;
    }
    script_->changed.notify_all();
}

std::uint32_t FakeSource::rate() const {
    std::lock_guard lock(script_->mutex);
    return script_->rate;
}

void FakeSource::drain(std::vector<float>& out) {
    {
        std::lock_guard lock(script_->mutex);
        ++script_->drains;
        if (!script_->blocks.empty()) {
            const auto& block = script_->blocks.front();
            out.insert(out.end(), block.begin(), block.end());
            script_->blocks.pop_front();
        } else if (!script_->endless.empty()) {
            out.insert(out.end(), script_->endless.begin(), script_->endless.end());
        } else {
            ++script_->empty_drains;
        }
    }
    script_->changed.notify_all();
}

std::optional<dictation::ports::Loss> FakeSource::lost() {
    std::lock_guard lock(script_->mutex);
    auto loss = script_->loss;
    script_->loss.reset();
    return loss;
}

tl::expected<dictation::ports::Opened, std::string> FakeAudioInput::open(const std::optional<std::string>& saved) {
    calls.add(fmt::format("open {}", saved.value_or("none")));
    if (error) return tl::make_unexpected(*error);
    return dictation::ports::Opened{std::make_unique<FakeSource>(script), fell_back};
}

voxlane_stt::transcriber::Loader FakeEngine::loader(const model_file::ModelFiles& files) {
    calls.add("loader " + files.model.string());
    return voxlane_stt::testing::TranscriberScript::loader(script);
}

void FakePasteRunner::paste(std::string text, voxlane_paste::PasteOptions options, dictation::ports::PasteDone done) {
    dictation::ports::PasteResult result = std::uint64_t{0};
    std::optional<std::string> app;
    {
        std::lock_guard lock(state->mutex);
        state->pastes.emplace_back(text, options);
        if (state->hold) {
            state->held.push_back(std::move(done));
            state->calls.add("paste " + text);
            return;
        }
        result = state->result;
        app = state->app;
    }
    state->calls.add("paste " + text);
    done(result, app);
}

bool FakePasteRunner::State::complete(dictation::ports::PasteResult result, std::optional<std::string> app) {
    dictation::ports::PasteDone done;
    {
        std::lock_guard lock(mutex);
        if (held.empty()) return false;
        done = std::move(held.front());
        held.erase(held.begin());
    }
    done(result, std::move(app));
    return true;
}

void FakeHistory::dictation(bool busy) { calls.add(busy ? "busy 1" : "busy 0"); }

void FakeHistory::store(voxlane_history::item::NewItem item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(item);
    }
    calls.add("store " + item.text);
}

std::vector<voxlane_history::item::NewItem> FakeHistory::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

namespace {

class RecorderSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RecorderSink(Recorder& out) : out_(out) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        out_.add(fmt::format("{} {}: {}", spdlog::level::to_string_view(msg.level), msg.logger_name,
                             std::string_view(msg.payload.data(), msg.payload.size())));
    }
    void flush_() override {}

private:
    Recorder& out_;
};

}  // namespace

LogCapture::LogCapture(std::vector<std::string> loggers) : names_(std::move(loggers)) {
    sink_ = std::make_shared<RecorderSink>(lines);
    for (const auto& name : names_) {
        auto logger = logging::module_logger(name);
        logger->sinks().push_back(sink_);
        logger->set_level(spdlog::level::info);
    }
}

LogCapture::~LogCapture() {
    for (const auto& name : names_) {
        auto& sinks = logging::module_logger(name)->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (const auto& line : lines.lines()) {
        const auto at = line.find(": ");
        out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
}

bool LogCapture::wait_for(const std::string& message) const {
    return lines.wait([&](const auto& all) {
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
            const auto at = line.find(": ");
            return at != std::string::npos && line.substr(at + 2) == message;
        });
    });
}

}  // namespace voxlane::testing
