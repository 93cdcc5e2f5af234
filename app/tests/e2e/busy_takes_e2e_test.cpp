// Presses while the program is busy with a take, as on a machine too slow
// for its decode: a press while a take is transcribed or pasted is lost and
// never comes back later as a recording of its own; the takes after it land
// in the window in front, each holding only what was said after its press.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

// Last: it brings Xlib, whose macros clash with other names.
#include "dictation_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace voxlane::e2e;

// How the program is kept busy while the presses come.
enum class Busy {
    // Its transcriber's threads under a CPU quota of 1%.
    SlowDecode,
    // The whole program stopped 95% of the time (SIGSTOP, SIGCONT).
    Frozen,
};

std::string text_of(const fs::path& file) {
    std::string text = read_text(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.close();
    return !out.fail();
}

// The threads of `pid` with this name, as the kernel keeps it (15 bytes).
// The threads a thread starts take its name, so the transcriber's helpers
// are found with it.
std::vector<pid_t> threads_named(pid_t pid, std::string_view name) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        if (text_of(entry.path() / "comm") != name.substr(0, 15)) continue;
        pid_t tid = 0;
        const std::string id = entry.path().filename().string();
        if (std::from_chars(id.data(), id.data() + id.size(), tid).ec == std::errc()) found.push_back(tid);
    }
    return found;
}

// A CPU cgroup of the test's own (version 1, which lets single threads in)
// with a quota of 1 ms in every 100 ms.
class CpuQuota {
public:
    CpuQuota() {
        if (!fs::exists(kRoot / "cpu.cfs_quota_us")) {
            problem_ = "no cgroup v1 CPU controller at " + kRoot.string();
            return;
        }
        group_ = kRoot / ("voxlane-e2e-" + std::to_string(::getpid()));
        std::error_code ec;
        if (!fs::create_directory(group_, ec)) {
            problem_ = "cannot make " + group_.string() + " (" + ec.message() + "; it needs root)";
            group_.clear();
            return;
        }
        if (!write_text(group_ / "cpu.cfs_period_us", "100000") || !write_text(group_ / "cpu.cfs_quota_us", "1000")) {
            problem_ = "cannot set a quota in " + group_.string();
        }
    }
    ~CpuQuota() {
        lift();
        std::error_code ec;
        if (!group_.empty()) fs::remove(group_, ec);
    }
    CpuQuota(const CpuQuota&) = delete;
    CpuQuota& operator=(const CpuQuota&) = delete;

    const std::string& problem() const { return problem_; }

    bool add(pid_t tid) { return write_text(group_ / "tasks", std::to_string(tid)); }

    // Every thread back where the others of its program are.
    void lift() {
        if (group_.empty()) return;
        std::ifstream tasks(group_ / "tasks");
        std::string tid;
        while (std::getline(tasks, tid)) write_text(kRoot / "tasks", tid);
    }

private:
    inline static const fs::path kRoot = "/sys/fs/cgroup/cpu";
    fs::path group_;
    std::string problem_;
};

// Stops a process for 990 ms in every second until it goes: a decode of a
// tenth of a second then lasts longer than the presses made meanwhile, also
// on a machine whose decode is quick, and key events wait up to a second to
// be read.
class Freezer {
public:
    explicit Freezer(pid_t pid)
        : thread_([this, pid] {
              while (!done_) {
                  ::kill(pid, SIGSTOP);
                  std::this_thread::sleep_for(990ms);
                  ::kill(pid, SIGCONT);
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~Freezer() {
        done_ = true;
        thread_.join();
    }
    Freezer(const Freezer&) = delete;
    Freezer& operator=(const Freezer&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class BusyTakes : public DictationFixture, public ::testing::WithParamInterface<Busy> {
protected:
    BusyTakes() { artifacts_ = GetParam() == Busy::SlowDecode ? "voxlane-busy-slow-decode" : "voxlane-busy-frozen"; }

    // Holds the shortcut down for `held` while speech plays, or in silence.
    void press_and_hold(std::chrono::milliseconds held, bool speaking) {
        key(XK_Control_L, true);
        key(XK_Alt_L, true);
        key(XK_space, true);
        keys_down_ = true;
        {
            Process player;
            if (speaking) player = play();
            pump_until([] { return false; }, held);
        }  // the speech ends with its player
        key(XK_space, false);
        key(XK_Alt_L, false);
        key(XK_Control_L, false);
        keys_down_ = false;
    }

    Process play() {
        auto player = Process::start({"paplay", "--device=voxlane_sink", speech_.string()},
                                     environment_with({}), dir("paplay.out"));
        EXPECT_TRUE(player.started()) << "paplay is not installed";
        return player;
    }

    // The speech, played to its end.
    void speak() {
        auto player = play();
        const auto played = player.wait(kStepLimit);
        ASSERT_TRUE(played.has_value()) << "paplay did not end";
        ASSERT_EQ(*played, 0) << read_text(dir("paplay.out"));
    }

    // The audio length of each decoded take, from the log.
    std::vector<long> decoded_audio_ms() const {
        std::vector<long> out;
        for (const auto& line : lines_with(log(), "dictation: decoded (")) {
            const auto at = line.find("dictation: decoded (") + std::string_view("dictation: decoded (").size();
            long ms = -1;
            std::from_chars(line.data() + at, line.data() + line.size(), ms);
            out.push_back(ms);
        }
        return out;
    }

    // The field is where the paste goes; the program asks the display
    // which window is active.
    void aim_at_field() {
        ASSERT_NO_FATAL_FAILURE(focus_target());
        // Focused, the field selects its text, which a paste would replace.
        gtk_editable_set_position(GTK_EDITABLE(entry_), -1);
        name_active(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(target_))));
        active_named_ = true;
    }

    // The window is busy with the first take for as long as the presses last.
    void slow_down() {
        if (GetParam() == Busy::Frozen) {
            freezer_.emplace(program_.pid());
            return;
        }
        quota_.emplace();
        if (!quota_->problem().empty()) GTEST_SKIP() << "the decode cannot be slowed: " << quota_->problem();
        const auto threads = threads_named(program_.pid(), "voxlane-stt");
        ASSERT_FALSE(threads.empty()) << "no transcriber thread";
        for (const pid_t tid : threads) ASSERT_TRUE(quota_->add(tid)) << "cannot slow the thread " << tid;
    }

    void speed_up() {
        freezer_.reset();
        quota_.reset();
    }

    void TearDown() override {
        speed_up();
        DictationFixture::TearDown();
    }

    std::optional<CpuQuota> quota_;
    std::optional<Freezer> freezer_;
};

TEST_P(BusyTakes, PressesWhileATakeIsFinishedAreLostAndTheNextTakesLand) {
    ASSERT_NO_FATAL_FAILURE(write_settings());
    ASSERT_NO_FATAL_FAILURE(show_target());
    ASSERT_NO_FATAL_FAILURE(start_program());
    // The program shows its window at start, taking the focus once.
    ASSERT_TRUE(pump_until([] { return shown_window_titled("voxlane ") != 0; }, kStepLimit)) << "no window at start";
    pump_until([] { return false; }, 1s);
    ASSERT_NO_FATAL_FAILURE(aim_at_field());
    // Slowed before the take ends: its decode starts at the release.
    if (GetParam() == Busy::SlowDecode) {
        ASSERT_NO_FATAL_FAILURE(slow_down());
        if (IsSkipped()) return;
    }

    // The first take, held through the speech.
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_space, true);
    keys_down_ = true;
    ASSERT_TRUE(log_shows("dictation: Recording { mode: Hold }"));
    ASSERT_NO_FATAL_FAILURE(speak());
    key(XK_space, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    keys_down_ = false;
    ASSERT_TRUE(log_shows("dictation: Finalizing"));
    if (GetParam() == Busy::Frozen) slow_down();

    // Four more takes pressed, spoken and let go while it is transcribed.
    for (int press = 0; press < 4; ++press) {
        press_and_hold(1500ms, true);
        pump_until([] { return false; }, 300ms);
    }
    ASSERT_EQ(count_of(log(), "dictation: Pasting"), 0u) << "the decode ended before the presses did";
    speed_up();

    // One text, and after it nothing starts by itself.
    ASSERT_TRUE(log_shows("dictation: Idle", 1, kStartLimit));
    pump_until([] { return false; }, 3s);
    std::string seen = log();
    EXPECT_EQ(count_of(seen, "dictation: Arming"), 1u) << seen;
    EXPECT_EQ(count_of(seen, "dictation: Pasting"), 1u) << seen;
    EXPECT_EQ(count_of(seen, "latency: "), 1u) << seen;
    EXPECT_TRUE(pump_until([&] { return gtk_entry_get_text(entry_) == kSaid; }, 5s))
        << "the field holds: " << gtk_entry_get_text(entry_);

    // The next take goes into xterm and holds only what was said after its
    // press, not what was said just before it.
    ASSERT_NO_FATAL_FAILURE(start_terminal());
    ASSERT_NO_FATAL_FAILURE(speak());
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_space, true);
    keys_down_ = true;
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(log_shows("dictation: Recording { mode: Hold }", 2));
    ASSERT_NO_FATAL_FAILURE(speak());
    if (GetParam() == Busy::SlowDecode) {
        ASSERT_NO_FATAL_FAILURE(slow_down());
    }
    key(XK_space, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    keys_down_ = false;
    const auto held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    // Pressed again while it is transcribed and held until it is pasted:
    // the press is lost, and the paste waits for the keys to come up (while
    // they are down, the shortcut's grab would take the paste's keys).
    ASSERT_TRUE(log_shows("dictation: Finalizing", 2));
    if (GetParam() == Busy::Frozen) slow_down();
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_space, true);
    keys_down_ = true;
    pump_until([] { return false; }, 300ms);
    ASSERT_EQ(count_of(log(), "dictation: Pasting"), 1u) << "the decode ended before the press";
    speed_up();
    ASSERT_TRUE(log_shows("dictation: Pasting", 2, kStartLimit));
    pump_until([] { return false; }, 500ms);
    key(XK_space, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    keys_down_ = false;
    ASSERT_TRUE(log_shows("dictation: Idle", 2, kStartLimit));
    pump_until([] { return false; }, 500ms);  // let xterm take the paste
    key(XK_Return, true);
    key(XK_Return, false);
    EXPECT_TRUE(pump_until([&] { return read_text(dir("line")) == kSaid; }, 10s))
        << "the prompt read: \"" << read_text(dir("line")) << "\"";
    const auto audio = decoded_audio_ms();
    ASSERT_EQ(audio.size(), 2u) << log();
    EXPECT_LE(audio[1], held_ms.count() + 100) << "the take holds more than was said while it was held";

    // And the one after it into the field.
    ASSERT_NO_FATAL_FAILURE(aim_at_field());
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_space, true);
    keys_down_ = true;
    ASSERT_TRUE(log_shows("dictation: Recording { mode: Hold }", 3));
    ASSERT_NO_FATAL_FAILURE(speak());
    key(XK_space, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    keys_down_ = false;
    ASSERT_TRUE(log_shows("dictation: Idle", 3, kStartLimit));
    const std::string twice = std::string(kSaid) + std::string(kSaid);
    EXPECT_TRUE(pump_until([&] { return gtk_entry_get_text(entry_) == twice; }, 10s))
        << "the field holds: " << gtk_entry_get_text(entry_);

    pump_until([] { return false; }, 1s);
    seen = log();
    EXPECT_EQ(count_of(seen, "dictation: Arming"), 3u) << seen;
    EXPECT_EQ(count_of(seen, "latency: "), 3u) << seen;
    EXPECT_TRUE(lines_with(seen, "dictation: error").empty()) << seen;
}

INSTANTIATE_TEST_SUITE_P(WhileBusy, BusyTakes, ::testing::Values(Busy::SlowDecode, Busy::Frozen),
                         [](const ::testing::TestParamInfo<Busy>& info) {
                             return info.param == Busy::SlowDecode ? std::string("SlowDecode") : std::string("Frozen");
                         });

}  // namespace
