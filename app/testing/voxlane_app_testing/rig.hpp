#pragma once

// The dictation services wired to fake ports, with the worker running on a
// thread of the rig's own, so that a test can end it and wait for it.

#include "voxlane_app_testing/fakes.hpp"

#include "dictation/driver.hpp"
#include "dictation/worker.hpp"

#include <voxlane_core/config.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace voxlane::testing {

// 16 kHz test sound: a quiet hum, a loud two-tone stretch, a quiet hum.
std::vector<float> quiet(std::size_t ms);
std::vector<float> loud(std::size_t ms);
std::vector<float> join(std::initializer_list<std::vector<float>> parts);

// A folder that is removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    // Writes a small file and returns its path.
    std::filesystem::path file(const std::string& name, std::uintmax_t size = 16) const;

private:
    std::filesystem::path path_;
};

// Settings that load the user's own model file from `dir` (made here) and
// have finished the onboarding.
voxlane_core::config::Config ready_config(const TempDir& dir);

class Rig {
public:
    // Builds the runtime and the driver (which starts the transcriber when
    // the settings name a usable file) and starts the worker.
    explicit Rig(voxlane_core::config::Config config, bool has_model = true,
                 std::chrono::nanoseconds dead_after = std::chrono::seconds(5));
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Drops the rig's feed and waits for the worker to end.
    void stop();

    const dictation::worker::Feed& feed() const { return *feed_; }
    // The shell lines that are "show ..." calls, without the prefix.
    std::vector<std::string> shows() const;
    bool wait_show(const std::string& show, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Moves the clock on by `step` until `done` holds; false after many steps.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::nanoseconds step = std::chrono::milliseconds(10));
    bool pump_until_show(const std::string& show);
    // Until `show` is the latest show.
    bool pump_until_last(const std::string& show);

    TempDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
    std::shared_ptr<FakePasteRunner::State> paste;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    std::shared_ptr<dictation::shared::Shared> shared;

private:
    std::optional<dictation::worker::Feed> feed_;
    std::thread worker_;
};

}  // namespace voxlane::testing
