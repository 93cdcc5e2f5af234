/*
 * Implements in-memory doubles of the desktop interfaces: they log the calls they get, keep the
 * resulting state for a test to read, and can be told to fail by operation name. Work posted to
 * the main loop waits in a queue that a test runs itself with drain or run_pending, or gives to a
 * real thread with start_main_thread. Spawned tasks wait in a list of their own or get one thread
 * each. State is guarded by mutexes, and handlers are copied out under the lock and called after
 * its release, so they may call back into the same object.
 */
#include "desktop/testing/fake_app.hpp"

#include <algorithm>
#include <utility>

namespace desktop::testing {

namespace {

const char* theme_name(Theme theme) {
    switch (theme) {
        case Theme::System: return "System";
        case Theme::Light: return "Light";
        case Theme::Dark: return "Dark";
    }
    // Reached only by a value outside the three enumerators; set_theme would then log "theme ?".
    return "?";
}

// Searches depth first. A submenu is never matched by its own id, only searched, and a disabled
// one hides its whole subtree: an enabled "quit" inside a disabled submenu is not found. If an id
// occurs twice, one reachable enabled item is enough.
bool has_enabled_item(const std::vector<MenuItem>& items, const std::string& id) {
    for (const auto& item : items) {
        if (item.kind == MenuItem::Kind::Submenu) {
            if (item.enabled && has_enabled_item(item.children, id)) return true;
        } else if (item.kind != MenuItem::Kind::Separator && item.enabled && item.id == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

// --- Failures ---

void Failures::set(const std::string& op, std::string message) {
    std::lock_guard lock(mutex_);
    // One message is kept per operation, so setting the same operation again replaces the text.
    errors_[op] = std::move(message);
}

void Failures::clear(const std::string& op) {
    std::lock_guard lock(mutex_);
    errors_.erase(op);
}

// A failure is not used up by being reported: each check of that operation fails until clear
// removes it. Operations without an entry succeed.
tl::expected<void, Error> Failures::check(const std::string& op) const {
    std::lock_guard lock(mutex_);
    auto it = errors_.find(op);
    if (it == errors_.end()) return {};
    return tl::unexpected(Error{it->second});
}

// --- FakeWindow ---

tl::expected<void, Error> FakeWindow::record(const std::string& op, const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        // Logged before the failure is looked up, so calls() also shows attempts that were made to
        // fail.
        calls_.push_back(line);
    }
    return failures.check(op);
}

tl::expected<void, Error> FakeWindow::show() {
    auto ok = record("show", "show");
    // State changes only on success: a failed show is in the log, but is_visible() keeps its old
    // answer. The other setters here follow the same rule.
    if (ok) {
        std::lock_guard lock(mutex_);
        visible_ = true;
    }
    return ok;
}

tl::expected<void, Error> FakeWindow::hide() {
    auto ok = record("hide", "hide");
    if (ok) {
        std::lock_guard lock(mutex_);
        visible_ = false;
        // A hidden window cannot keep the focus, and show does not give it back; that takes
        // another set_focus.
        focused_ = false;
    }
    return ok;
}

// Changes no state, so the call log is the only trace of it.
tl::expected<void, Error> FakeWindow::unminimize() { return record("unminimize", "unminimize"); }

tl::expected<void, Error> FakeWindow::set_focus() {
    // The key for Failures is "focus", not the method's name. Visibility is not looked at:
    // focusing a hidden window succeeds and leaves it hidden.
    auto ok = record("focus", "focus");
    if (ok) {
        std::lock_guard lock(mutex_);
        focused_ = true;
    }
    return ok;
}

tl::expected<void, Error> FakeWindow::set_theme(Theme theme) {
    // The first argument is the key for Failures, the second the log line, so one entry for
    // "theme" fails the call for every theme while the log still tells them apart.
    auto ok = record("theme", std::string("theme ") + theme_name(theme));
    if (ok) {
        std::lock_guard lock(mutex_);
        theme_ = theme;
    }
    return ok;
}

tl::expected<void, Error> FakeWindow::set_language(const std::string& language) {
    auto ok = record("language", "language " + language);
    if (ok) {
        std::lock_guard lock(mutex_);
        language_ = language;
    }
    return ok;
}

std::string FakeWindow::language() const {
    std::lock_guard lock(mutex_);
    return language_;
}

tl::expected<void, Error> FakeWindow::set_title(const std::string& title) {
    auto ok = record("title", "title " + title);
    if (ok) {
        std::lock_guard lock(mutex_);
        title_ = title;
    }
    return ok;
}

bool FakeWindow::is_visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

bool FakeWindow::focused() const {
    std::lock_guard lock(mutex_);
    return focused_;
}

Theme FakeWindow::theme() const {
    std::lock_guard lock(mutex_);
    return theme_;
}

std::string FakeWindow::title() const {
    std::lock_guard lock(mutex_);
    return title_;
}

std::vector<std::string> FakeWindow::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// --- FakeTray ---

tl::expected<void, Error> FakeTray::set_icon(const Image& image) {
    // An expected that holds an error tests as false, so this branch returns the error and leaves
    // the tray untouched, counter included.
    if (auto failed = failures.check("icon"); !failed) return failed;
    std::lock_guard lock(mutex_);
    icon_ = image;
    // Image and name exclude each other: setting one drops the other, so a test sees only the
    // latest kind.
    icon_name_.clear();
    ++icon_sets_;
    return {};
}

tl::expected<void, Error> FakeTray::set_icon_name(const std::string& name) {
    // Shares the "icon" failure with set_icon, and the counter below too: one image and then one
    // name make icon_sets() 2.
    if (auto failed = failures.check("icon"); !failed) return failed;
    std::lock_guard lock(mutex_);
    icon_.reset();
    icon_name_ = name;
    ++icon_sets_;
    return {};
}

std::string FakeTray::icon_name() const {
    std::lock_guard lock(mutex_);
    return icon_name_;
}

tl::expected<void, Error> FakeTray::set_tooltip(const std::string& text) {
    if (auto failed = failures.check("tooltip"); !failed) return failed;
    std::lock_guard lock(mutex_);
    tooltip_ = text;
    // The history keeps repeats, so setting the same text twice shows up as two entries while
    // tooltip() looks unchanged.
    tooltips_.push_back(text);
    return {};
}

tl::expected<void, Error> FakeTray::set_menu(std::vector<MenuItem> items) {
    if (auto failed = failures.check("menu"); !failed) return failed;
    std::lock_guard lock(mutex_);
    menu_ = std::move(items);
    ++menu_sets_;
    return {};
}

void FakeTray::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool FakeTray::host_present() const {
    std::lock_guard lock(mutex_);
    return host_present_;
}

void FakeTray::set_host_handler(HostHandler handler) {
    std::lock_guard lock(mutex_);
    host_handler_ = std::move(handler);
}

// Calls back once with whether a host is present: at once if that is known, otherwise when
// set_host_present first tells.
void FakeTray::when_host_known(HostHandler then) {
    {
        std::lock_guard lock(mutex_);
        if (!host_known_) {
            when_host_known_.push_back(std::move(then));
            return;
        }
    }
    // Outside the lock, because host_present takes the same mutex and the callback may use the
    // tray.
    then(host_present());
}

// Goes back to the state before any answer. Nobody is notified, and the next set_host_present
// counts as a first answer again.
void FakeTray::set_host_unknown() {
    std::lock_guard lock(mutex_);
    host_known_ = false;
    host_present_ = false;
}

// The first answer goes only to the callbacks waiting in when_host_known_; later changes go only
// to the host handler. From unknown, the calls true, true, false give the waiting callbacks true,
// then nothing, then the host handler false.
void FakeTray::set_host_present(bool present) {
    HostHandler handler;
    {
        std::unique_lock lock(mutex_);
        if (!host_known_) {
            host_known_ = true;
            host_present_ = present;
            // Emptying the member makes each waiting callback run once, and the local list can be
            // walked without the lock. A callback that calls when_host_known again is answered
            // directly, since host_known_ is already set.
            auto waiting = std::exchange(when_host_known_, {});
            lock.unlock();
            for (HostHandler& then : waiting) then(present);
            return;
        }
        // Repeating the present state is no change and notifies nobody.
        if (host_present_ == present) return;
        host_present_ = present;
        handler = host_handler_;
    }
    if (handler) handler(present);
}

std::optional<Image> FakeTray::icon() const {
    std::lock_guard lock(mutex_);
    return icon_;
}

std::string FakeTray::tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

std::vector<std::string> FakeTray::tooltips() const {
    std::lock_guard lock(mutex_);
    return tooltips_;
}

std::vector<MenuItem> FakeTray::menu() const {
    std::lock_guard lock(mutex_);
    return menu_;
}

int FakeTray::icon_sets() const {
    std::lock_guard lock(mutex_);
    return icon_sets_;
}

int FakeTray::menu_sets() const {
    std::lock_guard lock(mutex_);
    return menu_sets_;
}

// Acts as the user's click: it reaches the handler only for an item that could be clicked in the
// current menu. False means that there is no handler or no such enabled item.
bool FakeTray::choose(const std::string& item_id) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (!handler_ || !has_enabled_item(menu_, item_id)) return false;
        handler = handler_;
    }
    // Outside the lock: the handler redraws the menu.
    handler(item_id);
    return true;
}

// --- FakeGlobalShortcuts ---

std::string FakeGlobalShortcuts::key_label(const std::string& key_name) {
    std::lock_guard lock(mutex_);
    const auto found = labels_.find(key_name);
    // A key the layout gives no label is shown by its own name.
    return found != labels_.end() ? found->second : key_name;
}

void FakeGlobalShortcuts::set_layout_handler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    layout_handler_ = std::move(handler);
}

void FakeGlobalShortcuts::change_layout(std::map<std::string, std::string> labels) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // Replaces the whole map, so keys left out fall back to their names. The handler runs
        // after this and already reads the new labels through key_label.
        labels_ = std::move(labels);
        handler = layout_handler_;
    }
    if (handler) handler();
}

tl::expected<void, Error> FakeGlobalShortcuts::register_shortcut(const std::string& combination, Handler handler) {
    std::lock_guard lock(mutex_);
    // Logged first, so refused attempts are counted too. After that a failure set by the test
    // comes before the check for a combination already taken.
    calls_.push_back("register " + combination);
    if (auto failed = failures.check("register"); !failed) return failed;
    // Combinations are compared as exact text. One held elsewhere and one registered here get the
    // same error.
    if (elsewhere_.count(combination) != 0 || handlers_.count(combination) != 0) {
        return tl::unexpected(Error{combination + " is already registered"});
    }
    handlers_[combination] = std::move(handler);
    return {};
}

tl::expected<void, Error> FakeGlobalShortcuts::unregister_shortcut(const std::string& combination) {
    std::lock_guard lock(mutex_);
    calls_.push_back("unregister " + combination);
    if (auto failed = failures.check("unregister"); !failed) return failed;
    // A combination held only elsewhere is not in handlers_, so unregistering it is an error and
    // does not free it.
    if (handlers_.erase(combination) == 0) return tl::unexpected(Error{combination + " is not registered"});
    return {};
}

std::set<std::string> FakeGlobalShortcuts::registered() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    for (const auto& [combination, handler] : handlers_) out.insert(combination);
    return out;
}

void FakeGlobalShortcuts::hold_elsewhere(const std::string& combination) {
    std::lock_guard lock(mutex_);
    // Affects later registrations only: a handler already registered for this combination stays
    // and still fires.
    elsewhere_.insert(combination);
}

void FakeGlobalShortcuts::release_elsewhere(const std::string& combination) {
    std::lock_guard lock(mutex_);
    elsewhere_.erase(combination);
}

bool FakeGlobalShortcuts::fire(const std::string& combination, bool released) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(combination);
        if (it == handlers_.end()) return false;
        // The copy keeps the function alive while it runs, even if it unregisters its own
        // combination.
        handler = it->second;
    }
    handler(released);
    return true;
}

bool FakeGlobalShortcuts::press(const std::string& combination) { return fire(combination, false); }
// Needs no press before it; the handler just gets released as true.
bool FakeGlobalShortcuts::release(const std::string& combination) { return fire(combination, true); }

std::vector<std::string> FakeGlobalShortcuts::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// --- FakeFileDialog ---

std::optional<std::string> FakeFileDialog::pick_file(const std::string& title, const FileFilter& filter,
                                                     const std::string& parent_window_label) {
    std::lock_guard lock(mutex_);
    // Returns without waiting for anybody. The answer is not used up, so later calls get the same
    // one until answer() changes it.
    calls_.push_back(Call{title, filter, parent_window_label});
    return answer_;
}

void FakeFileDialog::answer(std::optional<std::string> uri) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(uri);
}

std::vector<FakeFileDialog::Call> FakeFileDialog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// --- FakeChannel ---

tl::expected<void, Error> FakeChannel::send(std::string json) {
    std::lock_guard lock(mutex_);
    // Counts failed sends too: two sends, then fail(), then one more send give attempts() 3 and
    // two messages.
    ++attempts_;
    if (failure_) return tl::unexpected(Error{*failure_});
    messages_.push_back(std::move(json));
    return {};
}

std::vector<std::string> FakeChannel::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void FakeChannel::fail(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

int FakeChannel::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

// --- FakeApp ---

FakeApp::FakeApp() = default;

// The order matters: the main thread runs what is queued and ends, then the task threads are
// joined, and only then are the managed services destroyed.
FakeApp::~FakeApp() {
    stop_main_thread();
    join_tasks();
    // Managed services may own threads that call back into the app: they go
    // while the app is still whole.
    std::map<std::type_index, std::any> state;
    {
        std::lock_guard lock(state_mutex_);
        // Swapped out so that the values are destroyed without the mutex held; a destructor that
        // calls find_any would otherwise deadlock.
        state.swap(state_);
    }
    state.clear();
    std::lock_guard lock(queue_mutex_);
    // Last, because tasks and services may have posted more work while they ended. It is dropped
    // without being run.
    queue_.clear();
}

// Ignores the refusal: once the loop has ended, the task is silently dropped.
void FakeApp::post_main(Task task) { (void)try_post_main(std::move(task)); }

tl::expected<void, Error> FakeApp::try_post_main(Task task) {
    {
        std::lock_guard lock(queue_mutex_);
        // Only end_main_loop leads here. After stop_main_thread alone, tasks are still accepted
        // and wait for drain or a new main thread.
        if (loop_ended_) return tl::unexpected(Error{"the main loop has ended"});
        queue_.push_back(std::move(task));
    }
    queue_changed_.notify_all();
    return {};
}

tl::expected<void, Error> FakeApp::spawn_task(Task task) {
    if (auto failed = failures.check("spawn"); !failed) return failed;
    std::lock_guard lock(tasks_mutex_);
    if (tasks_on_threads_) {
        // The thread starts running the task at once and is kept here for join_tasks.
        task_threads_.emplace_back(std::move(task));
    } else {
        tasks_.push_back(std::move(task));
    }
    return {};
}

tl::expected<void, Error> FakeApp::emit(std::string_view event, std::string json_payload) {
    if (auto failed = failures.check("emit"); !failed) return failed;
    {
        std::lock_guard lock(events_mutex_);
        events_.push_back(EmittedEvent{std::string(event), std::move(json_payload)});
    }
    // Wakes wait_events, which looks at the whole list again.
    events_changed_.notify_all();
    return {};
}

void FakeApp::request_exit(std::optional<int> code) {
    {
        std::lock_guard lock(mutex_);
        // The request is recorded at once, but the decision is made on the main loop: exit_code()
        // does not change until the task below has run.
        exit_requests_.push_back(code);
    }
    post_main([this, code] {
        RunEvent event{RunEvent::Kind::ExitRequested, code, false};
        RunEventHook hook;
        {
            std::lock_guard lock(mutex_);
            hook = run_hook_;
        }
        if (hook) hook(*this, event);
        // The hook gets the event itself and may set prevent_exit, which leaves exit_code_ as it
        // was.
        if (event.prevent_exit) return;
        std::lock_guard lock(mutex_);
        // A request without a code ends as 0, while exit_requests() still shows that none was
        // given.
        exit_code_ = code.value_or(0);
    });
}

Window* FakeApp::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // The app keeps ownership. The pointer holds until add_window is called with the same label or
    // the app is destroyed.
    return it == windows_.end() ? nullptr : it->second.get();
}

void FakeApp::hide_application() {
    if (!failures.check("hide_app")) return;
    std::lock_guard lock(mutex_);
    ++application_hides_;
}

tl::expected<Tray*, Error> FakeApp::tray(std::string_view id) {
    if (auto failed = failures.check("tray"); !failed) return tl::unexpected(failed.error());
    std::lock_guard lock(mutex_);
    auto it = trays_.find(id);
    // Created on the first request for an id; later requests get the same tray with its recorded
    // state.
    if (it == trays_.end()) it = trays_.emplace(std::string(id), std::make_unique<FakeTray>()).first;
    return it->second.get();
}

void FakeApp::set_run_event_hook(RunEventHook hook) {
    std::lock_guard lock(mutex_);
    run_hook_ = std::move(hook);
}

void FakeApp::set_window_event_hook(WindowEventHook hook) {
    std::lock_guard lock(mutex_);
    window_hook_ = std::move(hook);
}

FakeWindow& FakeApp::add_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto& slot = windows_[label];
    // A second window with the same label replaces the first and destroys it, so earlier pointers
    // to it must not be used.
    slot = std::make_unique<FakeWindow>(label);
    return *slot;
}

FakeWindow* FakeApp::fake_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

ColorScheme FakeApp::color_scheme() const {
    std::lock_guard lock(mutex_);
    return color_scheme_;
}

void FakeApp::set_color_scheme_handler(std::function<void(ColorScheme)> handler) {
    std::lock_guard lock(mutex_);
    color_scheme_handler_ = std::move(handler);
}

void FakeApp::set_system_color_scheme(ColorScheme scheme) {
    std::function<void(ColorScheme)> handler;
    {
        std::lock_guard lock(mutex_);
        if (color_scheme_ == scheme) return;
        color_scheme_ = scheme;
        handler = color_scheme_handler_;
    }
    if (handler) handler(scheme);
}

FakeTray* FakeApp::fake_tray(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(id);
    // Unlike tray(), creates nothing: null means that the code under test has not obtained a tray
    // with this id.
    return it == trays_.end() ? nullptr : it->second.get();
}

std::optional<App::Task> FakeApp::take_task() {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) return std::nullopt;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    return task;
}

// Makes the calling thread count as the main thread while the task runs. The former id is put back
// afterwards, so a task that itself calls drain is still on the main thread when the inner call
// returns.
void FakeApp::run_one(Task& task) {
    const auto before = main_id_.load();
    main_id_ = std::this_thread::get_id();
    task();
    main_id_ = before;
}

// Also runs what the tasks post meanwhile. If A posts B, drain returns 2, whereas run_pending
// returns 1 and leaves B queued. A task that keeps posting itself would never let this end.
std::size_t FakeApp::drain() {
    std::size_t ran = 0;
    while (auto task = take_task()) {
        run_one(*task);
        ++ran;
    }
    return ran;
}

std::size_t FakeApp::run_pending() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(queue_mutex_);
        // Taking the whole queue at once sets the limit: tasks posted from now on wait for the
        // next call.
        batch.swap(queue_);
    }
    for (auto& task : batch) run_one(task);
    return batch.size();
}

std::size_t FakeApp::pending() const {
    std::lock_guard lock(queue_mutex_);
    return queue_.size();
}

void FakeApp::start_main_thread() {
    if (main_thread_.joinable()) return;
    {
        std::lock_guard lock(queue_mutex_);
        // Left over from an earlier stop, this flag would make the new thread leave as soon as the
        // queue was empty.
        stopping_main_ = false;
    }
    main_thread_ = std::thread([this] {
        main_id_ = std::this_thread::get_id();
        for (;;) {
            Task task;
            {
                std::unique_lock lock(queue_mutex_);
                queue_changed_.wait(lock, [&] { return stopping_main_ || !queue_.empty(); });
                // An empty queue after the wait means that a stop was asked for. Checking the
                // queue and not the flag lets everything already queued run first.
                if (queue_.empty()) break;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // Run without the lock, so that the task can post further tasks.
            task();
        }
        // A default id equals no running thread's id, so on_main_thread is false everywhere again.
        main_id_ = std::thread::id{};
    });
}

void FakeApp::stop_main_thread() {
    if (!main_thread_.joinable()) return;
    {
        std::lock_guard lock(queue_mutex_);
        stopping_main_ = true;
    }
    queue_changed_.notify_all();
    // Must not be reached from a main-loop task, since a thread cannot join itself. Afterwards the
    // thread is no longer joinable and start_main_thread works again.
    main_thread_.join();
}

// With a main thread, the queued tasks are run before it ends; without one they are discarded
// here. Later posts are refused.
void FakeApp::end_main_loop() {
    stop_main_thread();
    std::lock_guard lock(queue_mutex_);
    loop_ended_ = true;
    queue_.clear();
}

bool FakeApp::on_main_thread() const { return main_id_.load() == std::this_thread::get_id(); }

std::size_t FakeApp::run_tasks() {
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(tasks_mutex_);
            if (tasks_.empty()) return ran;
            // Taken one at a time and run unlocked, so tasks may spawn more, which this loop then
            // runs and counts too. Unlike drain, it does not make the caller the main thread.
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++ran;
    }
}

void FakeApp::run_tasks_on_threads() {
    std::lock_guard lock(tasks_mutex_);
    // Applies to later spawns; tasks already in the list still need run_tasks.
    tasks_on_threads_ = true;
}

void FakeApp::join_tasks() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(tasks_mutex_);
        // Joined outside the lock, because a running task may need the mutex for spawn_task and
        // would otherwise never finish.
        threads.swap(task_threads_);
    }
    for (auto& thread : threads) thread.join();
}

std::vector<EmittedEvent> FakeApp::events() const {
    std::lock_guard lock(events_mutex_);
    return events_;
}

std::vector<std::string> FakeApp::event_names() const {
    std::lock_guard lock(events_mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) out.push_back(event.name);
    return out;
}

std::vector<std::string> FakeApp::payloads(const std::string& name) const {
    std::lock_guard lock(events_mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) {
        if (event.name == name) out.push_back(event.payload);
    }
    return out;
}

void FakeApp::clear_events() {
    std::lock_guard lock(events_mutex_);
    events_.clear();
}

bool FakeApp::wait_events(const std::function<bool(const std::vector<EmittedEvent>&)>& pred,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(events_mutex_);
    // The predicate runs with events_mutex_ held, so it must look only at the list it is given:
    // calling events() or emit() from it would deadlock. It is tested before waiting, and once
    // more at the timeout to give the result.
    return events_changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

std::vector<std::optional<int>> FakeApp::exit_requests() const {
    std::lock_guard lock(mutex_);
    return exit_requests_;
}

std::optional<int> FakeApp::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

void FakeApp::show_message(const std::string& text) {
    std::lock_guard lock(mutex_);
    messages_.push_back(text);
}

std::vector<std::string> FakeApp::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

int FakeApp::application_hides() const {
    std::lock_guard lock(mutex_);
    return application_hides_;
}

// Runs on the caller's thread, not through the queue. The hook comes first and may change the
// event; the default action follows.
void FakeApp::send_window_event(const std::string& label, WindowEvent event) {
    WindowEventHook hook;
    Window* target = nullptr;
    {
        std::lock_guard lock(mutex_);
        hook = window_hook_;
        auto it = windows_.find(label);
        if (it != windows_.end()) target = it->second.get();
    }
    // An unknown label is ignored, and the hook does not hear of it.
    if (target == nullptr) return;
    if (hook) hook(*this, *target, event);
    // Closing by default only hides: the window stays in windows_ and its log gains a "hide".
    if (event.kind == WindowEvent::Kind::CloseRequested && !event.prevent_close) (void)target->hide();
}

void FakeApp::close_window(const std::string& label) {
    send_window_event(label, WindowEvent{WindowEvent::Kind::CloseRequested, false});
}

bool FakeApp::manage_any(std::type_index type, std::any value) {
    std::lock_guard lock(state_mutex_);
    // One value per type, and the first one stays: a second call returns false and changes
    // nothing.
    return state_.emplace(type, std::move(value)).second;
}

const std::any* FakeApp::find_any(std::type_index type) const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(type);
    // The pointer outlives the lock, as std::map does not move its elements when others are added;
    // it ends with the app's managed state.
    return it == state_.end() ? nullptr : &it->second;
}

}  // namespace desktop::testing
