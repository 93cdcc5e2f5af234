/*
 * Keeps one transcript history usable from several threads while its file is being opened, could
 * not be opened or is being closed. Operations run through with(), which waits for an opening and
 * retries a failed one; finals reach it over a channel and a worker thread, re-transcriptions from
 * a thread of their own. Listeners get a fresh state() snapshot from notify_state().
 * history_mutex_ guards the history and its opening, running_mutex_ the current re-transcription,
 * worker_mutex_ the channel's sender. A shared_ptr must own the hub before any of its threads
 * start, because they take their references from it.
 */
#include "history/hub.hpp"

#include "model_file/model_file.hpp"
#include "logging/log.hpp"
#include "threads/app_reach.hpp"
#include "threads/spawn.hpp"
#include "settings/settings.hpp"

#include <voxlane_history/system_key.hpp>
#include <voxlane_models/catalogue.hpp>
#include <voxlane_models/store.hpp>

namespace voxlane::history {

namespace {

auto logger() { return logging::module_logger("voxlane::history"); }

using voxlane_history::item::ItemId;
using voxlane_history::key::KeyStoreError;

// The longest the worker sleeps without a final before it checks whether the history can be
// locked, so an idle lock may come up to this much late.
constexpr std::chrono::seconds kWorkerWait{30};

}  // namespace

tl::expected<voxlane_history::SecureBytes, KeyStoreError> NoKeyStore::get(std::string_view) {
    return tl::unexpected(KeyStoreError::other(reason_));
}
tl::expected<void, KeyStoreError> NoKeyStore::set(std::string_view, std::span<const std::uint8_t>) {
    return tl::unexpected(KeyStoreError::other(reason_));
}
tl::expected<void, KeyStoreError> NoKeyStore::remove(std::string_view) {
    return tl::unexpected(KeyStoreError::other(reason_));
}

error::AppError not_open(const voxlane_history::error::HistoryError& error) {
    auto out = error::AppError::make(error::AppErrorKind::HistoryUnavailable, voxlane_history::error::to_string(error));
    // The view says why: once there is room again the history opens by itself.
    if (error.is_disk_full()) out.message_key = "errors.historyDiskFull";
    return out;
}

error::AppError opening() {
    auto out = error::AppError::make(error::AppErrorKind::HistoryUnavailable, "the history is being opened");
    out.message_key = "errors.historyOpening";
    return out;
}

// retrying_ reads the member reopen_, not the parameter, which has been moved from by then. That
// relies on reopen_ being declared before retrying_ in the class.
HistoryHub::HistoryHub(std::optional<error::AppError> open_error, std::optional<voxlane_history::History> history,
                       Notify notify, std::shared_ptr<voxlane_history::speech::SpeechEngine> engine, Opener reopen)
    : open_error_(std::move(open_error)),
      reopen_(std::move(reopen)),
      retrying_(static_cast<bool>(reopen_)),
      notify_(std::move(notify)),
      engine_(std::move(engine)),
      history_(std::move(history)) {}

// The opening and the re-transcription hold a shared_ptr to the hub, and the worker takes one for
// each round, so the last reference may be dropped on one of these threads. The destructor then
// runs there, and a thread cannot join itself; it is detached instead.
HistoryHub::~HistoryHub() {
    if (opener_.joinable()) {
        if (opener_.get_id() == std::this_thread::get_id()) {
            opener_.detach();
        } else {
            opener_.join();
        }
    }
    // The worker holds only a weak reference: once the hub is gone it ends.
    {
        // The sender has to go before the join below: closing the channel wakes a worker that
        // would otherwise sleep out its wait.
        std::lock_guard lock(worker_mutex_);
        worker_.reset();
    }
    if (worker_thread_.joinable()) {
        if (worker_thread_.get_id() == std::this_thread::get_id()) {
            worker_thread_.detach();
        } else {
            worker_thread_.join();
        }
    }
    // Moved out under the lock but joined after it is released, because finish_retranscribe needs
    // running_mutex_ before it can end.
    std::thread retranscribe;
    {
        std::lock_guard lock(running_mutex_);
        if (running_) running_->canceller.cancel();
        retranscribe = std::move(retranscribe_thread_);
    }
    if (retranscribe.joinable()) {
        if (retranscribe.get_id() == std::this_thread::get_id()) {
            retranscribe.detach();
        } else {
            retranscribe.join();
        }
    }
}

error::AppError HistoryHub::unavailable() const {
    if (open_error_) return *open_error_;
    return error::AppError::make(error::AppErrorKind::HistoryUnavailable, "the history is not open");
}

// Does nothing once a history is open, without an opener, or after a failure that is not a full
// disk. With a full disk on the first try and another error on the second, retrying_ turns false
// and the third call returns at once.
bool HistoryHub::open_again() {
    if (history_ || !reopen_ || !retrying_) return false;
    auto opened = reopen_();
    if (!opened) {
        open_error_ = not_open(opened.error());
        // Only room on the disk is worth waiting for; other failures stay.
        retrying_ = opened.error().is_disk_full();
        return false;
    }
    // The opener applies only the settings it was created with; settings_ holds the ones apply()
    // received since, so they go on top. If they cannot be applied the history is opened all the
    // same.
    if (settings_) {
        if (auto applied = opened->apply(*settings_); !applied) {
            logger()->warn("history: cannot apply the settings: {}", applied.error());
        }
    }
    history_.emplace(std::move(*opened));
    open_error_.reset();
    logger()->info("history: opened on a later try");
    return true;
}

// Locks the two mutexes one after the other, never together, so the running item and the rest of
// the snapshot may come from slightly different moments.
ipc::history::HistoryState HistoryHub::state() {
    ipc::history::HistoryState out;
    {
        std::lock_guard lock(running_mutex_);
        if (running_) out.retranscribing = running_->item.value;
    }
    std::lock_guard lock(history_mutex_);
    if (opening_) {
        out.error = opening();
        return out;
    }
    // The result is not needed: the caller sees a history that has just opened in the state
    // returned here. Calling notify_state() at this point would lock history_mutex_ a second time.
    open_again();
    if (!history_) {
        out.error = unavailable();
        return out;
    }
    // A failed count leaves out.count at its default and the other fields are still filled in.
    if (auto count = history_->count()) {
        out.count = *count;
    } else {
        logger()->warn("history: cannot count the items: {}", count.error());
    }
    out.encryption = history_->encryption();
    out.passphrase = history_->passphrase_set();
    out.read_only = history_->read_only();
    out.held = history_->lock_state().held.size();
    return out;
}

// Every state other than Off counts as encrypted. An empty answer means that nothing is known, and
// callers must not read it as unencrypted.
std::optional<bool> HistoryHub::encrypted() {
    std::lock_guard lock(history_mutex_);
    // Not known yet: the opening tells the settings once it is.
    if (opening_ || !history_) return std::nullopt;
    return history_->encryption() != voxlane_history::EncryptionState::Off;
}

// state() locks running_mutex_ and then history_mutex_, so a caller must hold neither of them. It
// may also try to open the history again.
void HistoryHub::notify_state(std::optional<ipc::history::RetranscribeOutcome> outcome) {
    if (notify_) notify_(ipc::history::HistoryChanged{state(), std::move(outcome)});
}

void HistoryHub::apply(const voxlane_core::config::HistoryConfig& settings) {
    {
        std::lock_guard lock(history_mutex_);
        // Kept even while no history is open, so that finish_open() or open_again() can apply the
        // latest settings instead of those from the start.
        settings_ = settings;
        // The opening applies them; nobody waits for it here.
        if (opening_) return;
    }
    auto applied = with([&](voxlane_history::History& h) { return h.apply(settings); });
    if (!applied) logger()->warn("history: cannot apply the settings: {}", applied.error().detail);
    notify_state();
}

// The cancel only sets a signal and does not wait for the thread. A job that finds itself
// cancelled in finish_retranscribe() leaves the history alone, so its revision is not written
// after the reset.
tl::expected<std::uint64_t, error::AppError> HistoryHub::reset() {
    if (cancel_retranscribe()) logger()->info("history: the re-transcribe is cancelled for the reset");
    return with([](voxlane_history::History& h) { return h.reset(); });
}

// Refused while a dictation runs. An item without a shown_text falls back to its text.
tl::expected<std::string, error::AppError> HistoryHub::paste_text(ItemId id) {
    if (dictating_.load()) return tl::unexpected(error::AppError::from(voxlane_history::error::HistoryError::dictation_running()));
    auto item = with([&](voxlane_history::History& h) { return h.item(id); });
    if (!item) return tl::unexpected(item.error());
    return item->shown_text ? *item->shown_text : item->text;
}

// Returns as soon as the thread runs; the result comes later as the outcome in a HistoryChanged. A
// second request during a re-transcription gets the same error as one made during a dictation.
tl::expected<ItemId, error::AppError> HistoryHub::begin_retranscribe_with(
    ItemId id, const voxlane_history::retranscribe::RetranscribeRequest& request) {
    using voxlane_history::error::HistoryError;
    std::unique_lock running_lock(running_mutex_);
    if (running_) return tl::unexpected(error::AppError::from(HistoryError::dictation_running()));
    if (!engine_) {
        return tl::unexpected(error::AppError::from(
            HistoryError::stt(voxlane_history::speech::SpeechError{{}, "voxlane-stt: no transcriber for the history"})));
    }
    auto job = with([&](voxlane_history::History& h) {
        return h.begin_retranscribe(id, request, dictating_.load(), *engine_);
    });
    if (!job) return tl::unexpected(job.error());
    // Taken before the job moves into the thread: running_ needs it to cancel from outside, and so
    // does the failure path below.
    auto canceller = job->canceller();
    // The previous thread has taken its job out of the slot; it ends at once.
    if (retranscribe_thread_.joinable()) retranscribe_thread_.join();
    try {
        // The captured shared_ptr keeps the hub alive until the job has been finished and
        // reported.
        retranscribe_thread_ = std::thread([self = shared_from_this(), id, job = std::move(*job)]() mutable {
            threads::spawn::name_current_thread("voxlane-retranscribe");
            self->finish_retranscribe(id, std::move(job));
        });
    } catch (const std::system_error& e) {
        canceller.cancel();
        return tl::unexpected(error::AppError::from(
            HistoryError::stt(voxlane_history::speech::SpeechError{{}, "voxlane-stt: i/o error: " + e.code().message()})));
    }
    // Still under running_mutex_, so the new thread cannot clear the slot in finish_retranscribe()
    // before it is filled. Filled too late, it would stay taken and refuse every later request.
    running_ = Running{canceller, id};
    running_lock.unlock();
    logger()->info("history: re-transcribing item {}", id);
    notify_state();
    return id;
}

// Runs on the re-transcription's thread and blocks until the job ends. A failed wait is reported
// as its own error, a cancelled job as cancelled, and only a job that is neither is written to the
// history.
void HistoryHub::finish_retranscribe(ItemId id, voxlane_history::retranscribe::Retranscription job) {
    auto waited = std::move(job).wait();
    bool cancelled = false;
    {
        // The flag is read and the slot cleared under one lock: a cancel either comes before and
        // is seen here, or comes after and gets false from cancel_retranscribe().
        std::lock_guard lock(running_mutex_);
        if (running_) cancelled = running_->canceller.is_cancelled();
        running_.reset();
    }
    // Starts out as cancelled, which is what remains when the wait succeeded but the job had been
    // cancelled.
    tl::expected<voxlane_history::revision::Revision, error::AppError> result =
        tl::unexpected(error::AppError::from(voxlane_history::error::HistoryError::cancelled()));
    if (!waited) {
        result = tl::unexpected(error::AppError::from(waited.error()));
    } else if (!cancelled) {
        result = with([&](voxlane_history::History& h) { return h.finish_retranscribe(std::move(*waited)); });
    }
    ipc::history::RetranscribeOutcome outcome{id.value, std::nullopt, std::nullopt};
    if (result) {
        logger()->info("history: item {} re-transcribed into revision {}", id, result->id.value);
        outcome.revision = result->id.value;
    } else {
        logger()->info("history: re-transcribing item {} ended: {}", id, result.error().detail);
        outcome.error = result.error();
    }
    notify_state(std::move(outcome));
}

// Only signals; the slot stays filled until finish_retranscribe() clears it, so a second call
// before that returns true as well.
bool HistoryHub::cancel_retranscribe() {
    std::lock_guard lock(running_mutex_);
    if (!running_) return false;
    running_->canceller.cancel();
    return true;
}

void HistoryHub::dictation(bool busy) {
    // The flag is set before cancel_retranscribe() waits for running_mutex_. A re-transcription
    // being started under that mutex therefore either reads the flag as true or, once started, is
    // in running_ when the cancel gets the lock. Only the change from idle to busy cancels; a
    // repeated busy does not.
    const bool was = dictating_.exchange(busy);
    if (!was && busy && cancel_retranscribe()) {
        logger()->info("history: a dictation started, the re-transcribe is cancelled (D4)");
    }
}

void HistoryHub::store(voxlane_history::item::NewItem item) {
    auto msg = std::make_shared<voxlane_history::item::NewItem>(std::move(item));
    {
        std::lock_guard lock(worker_mutex_);
        if (worker_ && worker_->send(msg)) return;
    }
    // Reached when there is no worker, because it did not start or shutdown() has closed the
    // channel, or when the send failed. The caller then stores the final itself, outside
    // worker_mutex_, since with() may wait for an opening.
    store_now(std::move(*msg));
}

// Waits in with() while the history is being opened, so finals sent meanwhile line up in the
// channel. A failure is logged and not tried again; an outcome that is neither Saved nor Queued
// changes nothing and is not announced.
void HistoryHub::store_now(voxlane_history::item::NewItem item) {
    auto stored = with([&](voxlane_history::History& h) { return h.store(std::move(item)); });
    if (!stored) {
        logger()->warn("history: the final was not stored: {}", stored.error().detail);
        return;
    }
    if (const auto* saved = std::get_if<voxlane_history::StoreOutcome::Saved>(&stored->value)) {
        logger()->info("history: stored item {}", saved->id);
        notify_state();
    } else if (std::holds_alternative<voxlane_history::StoreOutcome::Queued>(stored->value)) {
        logger()->info("history: locked, the final waits in memory");
        notify_state();
    }
}

// Looks at history_ directly instead of using with(), so the worker's regular check neither waits
// for an opening nor tries a failed one again. The notice goes out after the lock is released
// because state() takes it too.
void HistoryHub::lock_if_idle() {
    bool locked = false;
    {
        std::lock_guard lock(history_mutex_);
        if (history_) locked = history_->lock_if_idle();
    }
    if (locked) {
        logger()->info("history: locked after the idle time");
        notify_state();
    }
}

// The sender is published only after the thread exists. Until then, and for good when the thread
// cannot start, store() finds no worker_ and stores on its caller's thread.
bool HistoryHub::start_worker(std::shared_ptr<threads::clock::Clock> clock) {
    auto [sender, receiver] = threads::channel::unbounded<Msg>();
    try {
        worker_thread_ = std::thread(
            [weak = weak_from_this(), receiver = std::move(receiver), clock = std::move(clock)]() mutable {
                threads::spawn::name_current_thread("voxlane-history");
                run_worker(std::move(weak), std::move(receiver), std::move(clock));
            });
    } catch (const std::system_error& e) {
        logger()->warn("history: cannot start its worker, finals are stored on the paste's thread: {}",
                       e.code().message());
        return false;
    }
    std::lock_guard lock(worker_mutex_);
    worker_.emplace(std::move(sender));
    return true;
}

// Each final starts a new wait, so the idle check comes only after 30 seconds without one. With
// finals at 10 s and 35 s after the start, the wait is moved to 40 s and then 65 s, and the check
// runs at 65 s.
void HistoryHub::run_worker(std::weak_ptr<HistoryHub> weak, threads::channel::Receiver<Msg> receiver,
                            std::shared_ptr<threads::clock::Clock> clock) {
    for (;;) {
        using Status = threads::channel::Receiver<Msg>::Status;
        Status status = Status::Timeout;
        auto msg = receiver.recv_until(*clock, clock->now() + kWorkerWait, status);
        if (status == Status::Closed) return;
        // Held for one round only, so that a sleeping worker does not keep the hub alive. If this
        // is the last reference, the hub is destroyed here at the end of the round; the loop goes
        // on with its own receiver and clock, finds the channel closed and returns.
        auto hub = weak.lock();
        if (!hub) return;
        if (msg && *msg) {
            hub->store_now(std::move(**msg));
        } else {
            hub->lock_if_idle();
        }
    }
}

void HistoryHub::begin_opening() {
    std::lock_guard lock(history_mutex_);
    opening_ = true;
}

void HistoryHub::open_later(std::function<Opened()> open, std::function<void()> done, std::function<void()> stop) {
    // opening_history() has already done this for its hub; repeating it is harmless and covers a
    // direct call.
    begin_opening();
    {
        std::lock_guard lock(history_mutex_);
        stop_ = std::move(stop);
    }
    // Shared, so that it is still there to run here when no thread starts.
    auto run = std::make_shared<std::function<void()>>(
        [self = shared_from_this(), open = std::move(open), done = std::move(done)] {
            // The outcome is in the hub and waiting callers are woken before `done` runs, so
            // `done` may use the history without waiting for itself.
            self->finish_open(open());
            if (done) done();
        });
    try {
        opener_ = std::thread([run] {
            threads::spawn::name_current_thread("voxlane-open");
            (*run)();
        });
    } catch (const std::system_error& e) {
        logger()->warn("history: cannot open it on a thread of its own: {}", e.code().message());
        (*run)();
    }
}

// Takes over the whole outcome and clears opening_ under one lock, so whoever wakes sees either a
// history or the error that goes with its absence.
void HistoryHub::finish_open(Opened opened) {
    {
        std::lock_guard lock(history_mutex_);
        if (opened.history && settings_) {
            // Settings changed while it was being opened.
            if (auto applied = opened.history->apply(*settings_); !applied) {
                logger()->warn("history: cannot apply the settings: {}", applied.error());
            }
        }
        history_ = std::move(opened.history);
        open_error_ = std::move(opened.error);
        reopen_ = std::move(opened.reopen);
        retrying_ = static_cast<bool>(reopen_);
        opening_ = false;
    }
    // Wakes the operations waiting in with() as well as a shutdown() waiting for the opening.
    opened_.notify_all();
    notify_state();
}

// The order matters: the opening is stopped first, then waiting operations are released, and only
// then are the threads joined that may be among them.
bool HistoryHub::shutdown(std::chrono::milliseconds opening_wait) {
    bool ended = true;
    std::function<void()> stop;
    {
        std::lock_guard lock(history_mutex_);
        // Copied so that it is called without history_mutex_, which the opening needs in order to
        // finish.
        stop = stop_;
    }
    // A prompt of the key store may wait for a person as long as they like.
    if (stop) stop();
    if (opener_.joinable() && opener_.get_id() != std::this_thread::get_id()) {
        bool opened = false;
        {
            std::unique_lock lock(history_mutex_);
            opened = opened_.wait_for(lock, opening_wait, [this] { return !opening_; });
        }
        if (opened) {
            // opening_ is already false, but the thread may still be in notify_state() or `done`;
            // the join waits for both, beyond opening_wait if need be.
            opener_.join();
        } else {
            logger()->warn("history: still opening after {} ms; the program ends without it", opening_wait.count());
            opener_.detach();
            ended = false;
        }
    }
    // Whatever waits for the opening now finds no history.
    {
        std::lock_guard lock(history_mutex_);
        // After a detach opening_ is still true, and the worker or a re-transcription could wait
        // in with() for as long as the opening lasts. The joins below would then wait with them.
        closing_ = true;
    }
    opened_.notify_all();
    cancel_retranscribe();
    std::thread retranscribe;
    {
        std::lock_guard lock(running_mutex_);
        retranscribe = std::move(retranscribe_thread_);
    }
    if (retranscribe.joinable()) retranscribe.join();
    // Closing the channel lets the worker store what it holds, then end.
    {
        std::lock_guard lock(worker_mutex_);
        worker_.reset();
    }
    // The hub is still alive here, so the worker's weak reference would not end it; only the
    // closed channel does.
    if (worker_thread_.joinable()) worker_thread_.join();
    return ended;
}

namespace commands {

tl::expected<voxlane_history::retranscribe::RetranscribeRequest, error::AppError> request(
    const voxlane_core::config::DictationConfig& dictation, const std::filesystem::path& models_dir,
    const std::string& name, voxlane_core::config::Language language) {
    voxlane_history::retranscribe::RetranscribeRequest out;
    auto store = voxlane_models::store::Store::make(models_dir);
    // A model file set by path wins over a catalogue model of the same name.
    if (dictation.model_path && model_file::name(dictation) == name) {
        out.model_path = *dictation.model_path;
    } else {
        const auto* model = voxlane_models::catalogue::Model::find(name);
        if (model == nullptr) {
            return tl::unexpected(error::AppError::make(error::AppErrorKind::ModelUnknown,
                                                        fmt::format("no model named {}", name))
                                      .with("model", name));
        }
        // Whether this model is installed is not checked here. The VAD model below is checked, and
        // is left out of the request when it is not installed.
        out.model_path = store.path(*model);
    }
    const auto& vad = voxlane_models::catalogue::VAD_MODEL;
    if (store.state(vad) == voxlane_models::store::State::installed()) out.vad = store.path(vad);
    out.model = name;
    out.language = language;
    return out;
}

}  // namespace commands

namespace {

// Tries the given store, then the given maker, then the system's. `cancel` reaches only the
// system's store. Failure there still yields a store, so an unencrypted history does not depend on
// it.
std::shared_ptr<voxlane_history::key::KeyStore> key_store(const OpenParts& parts,
                                                          const voxlane_history::system_key::Cancel& cancel) {
    if (parts.keys) return parts.keys;
    if (parts.make_keys) return parts.make_keys();
    auto system = voxlane_history::system_key::SystemKeyStore::create(cancel);
    if (system) return *system;
    const auto reason = voxlane_history::key::to_string(system.error());
    logger()->warn("history: no secret store ({}); an encrypted history stays closed", reason);
    return std::make_shared<NoKeyStore>(reason);
}

// Makes the key store and opens the file with the start settings; the hub
// applies later ones itself.
Opened open_file(const std::filesystem::path& data_dir, const voxlane_core::config::HistoryConfig& start,
                 const OpenParts& parts, const voxlane_history::system_key::Cancel& cancel = {}) {
    auto keys = key_store(parts, cancel);
    auto clock = parts.clock ? parts.clock : std::make_shared<voxlane_history::clock::SystemClock>();
    // Captures everything by value because it may outlive this call as `reopen`. Later tries use
    // the same key store and clock, and the start settings again.
    Opener open = [path = data_dir / "history.sqlite", clock, keys, start] {
        auto opened = voxlane_history::History::open(path, clock, keys);
        if (!opened) return opened;
        if (auto applied = opened->apply(start); !applied) {
            logger()->warn("history: cannot apply the settings: {}", applied.error());
        }
        return opened;
    };
    Opened out;
    auto opened = open();
    if (opened) {
        out.history.emplace(std::move(*opened));
        return out;
    }
    out.error = not_open(opened.error());
    logger()->warn("history: not available, dictation pastes without it: {}", out.error->detail);
    // A full disk may clear while the program runs; other failures stay.
    if (opened.error().is_disk_full()) out.reopen = std::move(open);
    return out;
}

// Called from the hub's threads, which may outlive the application.
Notify notify_page(desktop::App& app) {
    return [reach = threads::reach_of(app)](const ipc::history::HistoryChanged& changed) {
        reach->with([&changed](desktop::App& running) {
            if (auto sent = running.emit("history-changed", ipc::history::to_json(changed).dump()); !sent) {
                logger()->warn("history: cannot tell the UI: {}", sent.error());
            }
        });
    };
}

}  // namespace

std::shared_ptr<HistoryHub> open_history(desktop::App& app, const std::filesystem::path& data_dir,
                                         settings::Settings& settings, OpenParts parts) {
    auto opened = open_file(data_dir, settings.config().history, parts);
    auto hub = std::make_shared<HistoryHub>(std::move(opened.error), std::move(opened.history), notify_page(app),
                                            std::move(parts.engine), std::move(opened.reopen));
    // The result can be ignored: without a worker, store() does the work on its caller's thread.
    hub->start_worker(parts.worker_clock);
    // A history that did not open gives no answer and leaves the settings alone. With an encrypted
    // file and `encrypt` false in the settings, the settings are changed to true, not the file.
    if (auto encrypted = hub->encrypted(); encrypted && *encrypted != settings.config().history.encrypt) {
        logger()->info("history: the file's encryption ({}) wins over the settings", *encrypted);
        auto config = settings.config();
        config.history.encrypt = *encrypted;
        if (auto updated = settings.update(std::move(config)); !updated) {
            logger()->warn("settings: cannot follow the history's encryption: {}", updated.error());
        }
    }
    return hub;
}

std::shared_ptr<HistoryHub> opening_history(desktop::App& app, const OpenParts& parts) {
    auto hub = std::make_shared<HistoryHub>(std::nullopt, std::nullopt, notify_page(app), parts.engine);
    // Marked before the worker starts and before anyone else has the hub, so early callers wait
    // for the opening instead of being told that there is no history.
    hub->begin_opening();
    hub->start_worker(parts.worker_clock);
    return hub;
}

void open_history_later(HistoryHub& hub, const std::filesystem::path& data_dir,
                        const voxlane_core::config::HistoryConfig& start, OpenParts parts, std::function<void()> done) {
    // One Cancel goes both to the key store's creation and into the `stop` that shutdown() calls.
    // Unlike open_history(), nothing here makes the settings follow the file's encryption;
    // encrypted() can answer by the time `done` runs.
    const voxlane_history::system_key::Cancel cancel;
    hub.open_later([data_dir, start, parts = std::move(parts), cancel] { return open_file(data_dir, start, parts, cancel); },
                   std::move(done), [cancel] { cancel.cancel(); });
}

}  // namespace voxlane::history
