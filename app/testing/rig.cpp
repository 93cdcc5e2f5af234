/*
 * Builds test sound, temporary folders and a running dictation worker over fake ports. The Rig
 * constructor passes the fakes to a Runtime, puts that in a Driver and moves the driver onto a
 * worker thread, while the test keeps shared pointers to the same fakes. Messages go in through
 * the feed, and results are read from the lines the fake shell records. Fake time stands still
 * until the test moves it, which the pump methods do in small steps.
 */
#include "voxlane_app_testing/rig.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

namespace voxlane::testing {

namespace fs = std::filesystem;

// Sixteen samples per millisecond is 16 kHz, so quiet(100) returns 1600 samples: 20 cycles of 200
// Hz with a peak of 0.001, or -60 dBFS.
std::vector<float> quiet(std::size_t ms) {
    std::vector<float> out(ms * 16);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(0.001 * std::sin(2 * M_PI * 200.0 * static_cast<double>(i) / 16000.0));
    }
    return out;
}

std::vector<float> loud(std::size_t ms) {
    std::vector<float> out(ms * 16);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * t) + 0.1 * std::sin(2 * M_PI * 1300.0 * t));
    }
    return out;
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TempDir::TempDir() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("voxlane-app-test-" + std::to_string(random()));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code a failed removal does not throw, which would end the program inside a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempDir::file(const std::string& name, std::uintmax_t size) const {
    const auto path = path_ / name;
    { std::ofstream(path) << "x"; }
    // The stream is closed by now, so the byte is written and the file exists to be resized; size
    // 16 leaves "x" and 15 zero bytes.
    fs::resize_file(path, size);
    return path;
}

voxlane_core::config::Config ready_config(const TempDir& dir) {
    auto config = voxlane_core::config::Config::default_config();
    config.dictation.model_path = dir.file("own.bin");
    config.ui.onboarding_done = true;
    return config;
}

Rig::Rig(voxlane_core::config::Config config, bool has_model, std::chrono::nanoseconds dead_after) {
    auto paster = std::make_unique<FakePasteRunner>();
    // Taken before the runner moves into deps, because the test scripts pastes through this state.
    paste = paster->state;
    dictation::Deps deps;
    deps.models_dir = dir.path() / "models";
    deps.dead_after = dead_after;
    deps.shell = shell;
    deps.input = input;
    deps.paste = std::move(paster);
    deps.engine = engine;
    deps.history = history;
    auto [feed, receiver] = dictation::worker::channel(clock);
    dictation::Runtime rt(std::move(deps), config, feed);
    shared = rt.shared();
    dictation::driver::Driver driver(config, has_model, std::move(rt));
    feed_.emplace(std::move(feed));
    worker_ = std::thread([driver = std::move(driver), receiver = std::move(receiver)]() mutable {
        dictation::worker::run(std::move(driver), std::move(receiver));
    });
}

Rig::~Rig() { stop(); }

// The feed goes before the join, since an open feed could keep the worker waiting. A second call
// does nothing, but feed() must not be used afterwards.
void Rig::stop() {
    feed_.reset();
    if (worker_.joinable()) worker_.join();
}

std::vector<std::string> Rig::shows() const {
    std::vector<std::string> out;
    for (const auto& line : shell->calls.lines()) {
        if (line.rfind("show ", 0) == 0) out.push_back(line.substr(5));
    }
    return out;
}

// The default step covers up to 300 s of fake time; the short real sleep gives the worker a chance
// to react between steps.
bool Rig::pump_until(const std::function<bool()>& done, std::chrono::nanoseconds step) {
    for (int i = 0; i < 30000; ++i) {
        if (done()) return true;
        clock->advance(step);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return done();
}

bool Rig::pump_until_show(const std::string& show) {
    return pump_until([&] {
        const auto all = shows();
        return std::find(all.begin(), all.end(), show) != all.end();
    });
}

bool Rig::pump_until_last(const std::string& show) {
    return pump_until([&] {
        const auto all = shows();
        return !all.empty() && all.back() == show;
    });
}

// Leaves the clock alone, so it suits shows that need no fake time to pass.
bool Rig::wait_show(const std::string& show, std::chrono::milliseconds timeout) const {
    return shell->calls.wait([&](const auto& lines) {
        return std::find(lines.begin(), lines.end(), "show " + show) != lines.end();
    }, timeout);
}

}  // namespace voxlane::testing
