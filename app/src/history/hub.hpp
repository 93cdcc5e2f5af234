#pragma once

// The application's side of the transcript history: the open history behind
// its mutex, a worker that stores finals and locks an idle history, one
// re-transcription at a time, and "history-changed" after every change.

#include "error/app_error.hpp"
#include "history/sink.hpp"
#include "ipc/history.hpp"
#include "threads/channel.hpp"
#include "threads/clock.hpp"

#include <voxlane_core/config.hpp>
#include <voxlane_history/history.hpp>
#include <voxlane_history/key.hpp>
#include <voxlane_history/retranscribe.hpp>
#include <voxlane_history/speech.hpp>

#include <desktop/app.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace voxlane::settings {
class Settings;
}

namespace voxlane::history {

using Notify = std::function<void(const ipc::history::HistoryChanged&)>;

struct Running {
    voxlane_history::retranscribe::Canceller canceller;
    voxlane_history::item::ItemId item;
};

// One final for the worker; shared so that a failed send still leaves it to the caller.
using Msg = std::shared_ptr<voxlane_history::item::NewItem>;

// The key store used when the system's cannot be made: every call fails with the reason.
class NoKeyStore final : public voxlane_history::key::KeyStore {
public:
    explicit NoKeyStore(std::string reason) : reason_(std::move(reason)) {}
    tl::expected<voxlane_history::SecureBytes, voxlane_history::key::KeyStoreError> get(std::string_view) override;
    tl::expected<void, voxlane_history::key::KeyStoreError> set(std::string_view, std::span<const std::uint8_t>) override;
    tl::expected<void, voxlane_history::key::KeyStoreError> remove(std::string_view) override;

private:
    std::string reason_;
};

// Opens the history file; called again while it has not opened.
using Opener = std::function<voxlane_history::Result<voxlane_history::History>()>;

// The error the history view shows while the history is not open.
error::AppError not_open(const voxlane_history::error::HistoryError& error);
// What the history view shows while the history is being opened.
error::AppError opening();

// The outcome of opening the history file: the history, or the error and,
// where waiting may help, how to try again.
struct Opened {
    std::optional<voxlane_history::History> history;
    std::optional<error::AppError> error;
    Opener reopen;
};

class HistoryHub final : public Sink, public std::enable_shared_from_this<HistoryHub> {
public:
    // Without a history, `reopen` (when set) tries again at the next store,
    // the next operation and whenever the state is asked for, for as long as
    // the disk is what it fails on.
    HistoryHub(std::optional<error::AppError> open_error, std::optional<voxlane_history::History> history,
               Notify notify, std::shared_ptr<voxlane_history::speech::SpeechEngine> engine, Opener reopen = {});
    ~HistoryHub() override;

    // Runs `op` on the open history under its lock; history errors become
    // AppErrors. A history that failed to open is tried again first.
    template <typename F>
    auto with(F&& op) -> tl::expected<typename std::invoke_result_t<F, voxlane_history::History&>::value_type,
                                       error::AppError> {
        std::unique_lock lock(history_mutex_);
        opened_.wait(lock, [this] { return !opening_ || closing_; });
        const bool reopened = open_again();
        if (!history_) return tl::unexpected(unavailable());
        auto result = op(*history_);
        lock.unlock();
        if (reopened) notify_state();
        if (!result) return tl::unexpected(error::AppError::from(result.error()));
        if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
            return {};
        } else {
            return std::move(*result);
        }
    }

    ipc::history::HistoryState state();
    std::optional<bool> encrypted();
    void apply(const voxlane_core::config::HistoryConfig& settings);
    tl::expected<std::uint64_t, error::AppError> reset();
    tl::expected<std::string, error::AppError> paste_text(voxlane_history::item::ItemId id);
    tl::expected<voxlane_history::item::ItemId, error::AppError> begin_retranscribe_with(
        voxlane_history::item::ItemId id, const voxlane_history::retranscribe::RetranscribeRequest& request);
    bool cancel_retranscribe();
    void store_now(voxlane_history::item::NewItem item);
    void notify_state(std::optional<ipc::history::RetranscribeOutcome> outcome = std::nullopt);

    // Sink
    void dictation(bool busy) override;
    void store(voxlane_history::item::NewItem item) override;

    // From now until open_later is done the state says the history is being
    // opened and every use of the history waits for it.
    void begin_opening();
    // Opens the history on a thread of its own; `done` runs on that thread
    // once the hub holds the outcome. `stop` (any thread) ends what the
    // opening and the history's later calls wait on outside (the key store).
    void open_later(std::function<Opened()> open, std::function<void()> done, std::function<void()> stop = {});

    // Starts "voxlane-history" waiting on `clock`; false when it could not start.
    bool start_worker(std::shared_ptr<threads::clock::Clock> clock = threads::clock::steady());
    // Quitting: stops the key store's calls and waits up to `opening_wait`
    // for an opening (one that is not done by then is left to end with the
    // process, and the history stays closed), cancels a re-transcription and
    // waits for its thread, lets the worker store every final it holds and
    // waits for it. False when a thread was left running.
    bool shutdown(std::chrono::milliseconds opening_wait = std::chrono::seconds(1));

private:
    void finish_open(Opened opened);
    void finish_retranscribe(voxlane_history::item::ItemId id, voxlane_history::retranscribe::Retranscription job);
    static void run_worker(std::weak_ptr<HistoryHub> hub, threads::channel::Receiver<Msg> receiver,
                           std::shared_ptr<threads::clock::Clock> clock);
    void lock_if_idle();
    // With history_mutex_ held: opens a history that is not open yet; true
    // when it opened now.
    bool open_again();
    error::AppError unavailable() const;

    std::optional<error::AppError> open_error_;  // guarded by history_mutex_
    Opener reopen_;                              // guarded by history_mutex_
    bool retrying_;                              // guarded by history_mutex_
    bool opening_ = false;                       // guarded by history_mutex_
    bool closing_ = false;                       // guarded by history_mutex_: nobody waits for an opening
    std::function<void()> stop_;                 // guarded by history_mutex_
    std::condition_variable opened_;
    std::thread opener_;
    std::optional<voxlane_core::config::HistoryConfig> settings_;  // guarded by history_mutex_
    const Notify notify_;
    const std::shared_ptr<voxlane_history::speech::SpeechEngine> engine_;
    std::mutex history_mutex_;
    std::optional<voxlane_history::History> history_;
    std::mutex running_mutex_;
    std::optional<Running> running_;
    std::thread retranscribe_thread_;  // guarded by running_mutex_
    std::mutex worker_mutex_;
    std::optional<threads::channel::Sender<Msg>> worker_;
    std::thread worker_thread_;
    std::atomic<bool> dictating_{false};

};

namespace commands {

// The request for re-transcribing with the model named `name`.
tl::expected<voxlane_history::retranscribe::RetranscribeRequest, error::AppError> request(
    const voxlane_core::config::DictationConfig& dictation, const std::filesystem::path& models_dir,
    const std::string& name, voxlane_core::config::Language language);

}  // namespace commands

// The parts of opening the history that tests replace.
struct OpenParts {
    std::shared_ptr<voxlane_history::clock::Clock> clock;
    std::shared_ptr<voxlane_history::key::KeyStore> keys;  // none: the system's key store
    std::shared_ptr<voxlane_history::speech::SpeechEngine> engine;
    std::shared_ptr<threads::clock::Clock> worker_clock = threads::clock::steady();
    // Makes the key store where `keys` is none; none: the system's.
    std::function<std::shared_ptr<voxlane_history::key::KeyStore>()> make_keys = nullptr;
};

// Opens "history.sqlite" in `data_dir`, starts the worker, and makes the
// settings follow the file's encryption.
std::shared_ptr<HistoryHub> open_history(desktop::App& app, const std::filesystem::path& data_dir,
                                         settings::Settings& settings, OpenParts parts);

// The same without waiting, in two steps: a hub (its worker running) whose
// history is being opened, and then the opening of the key store and the
// file on a thread of their own (the system's key store may take seconds to
// answer); `done` runs on that thread once the hub holds the outcome.
std::shared_ptr<HistoryHub> opening_history(desktop::App& app, const OpenParts& parts);
void open_history_later(HistoryHub& hub, const std::filesystem::path& data_dir,
                        const voxlane_core::config::HistoryConfig& start, OpenParts parts, std::function<void()> done);

}  // namespace voxlane::history
