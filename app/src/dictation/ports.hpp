#pragma once

// The ports through which the dictation runtime reaches the shell, the
// microphone, the transcriber, the paster and the history. Every
// implementation may be called from any thread.

#include "history/sink.hpp"
#include "ipc/status.hpp"
#include "model_file/model_file.hpp"
#include "tray_state/tray_state.hpp"

#include <voxlane_core/dictation.hpp>
#include <voxlane_paste/report.hpp>
#include <voxlane_stt/transcriber.hpp>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane::dictation::ports {

// Why an opened source ended.
enum class Loss { DeviceNotAvailable, StreamInvalidated, DeviceChanged };

std::string_view log_text(Loss loss);

class Shell {
public:
    virtual ~Shell() = default;
    virtual void show(const tray_state::TrayState& tray, const voxlane_core::dictation::State& state,
                      ipc::status::ModelState model) = 0;
    virtual void level(float dbfs) = 0;
    virtual void last(const ipc::status::LastDictation& last) = 0;
    virtual void open_window(voxlane_core::dictation::Window window) = 0;
    // The saved input when the default input had to be taken instead; none clears the notice.
    virtual void input_fallback(const std::optional<std::string>& saved) = 0;
    virtual void own_loaded(const std::filesystem::path& path) = 0;
    virtual void own_failed(const std::filesystem::path& path) = 0;
    // The speech engine cannot run: `folder` holds its libraries.
    virtual void engine_damaged(const std::filesystem::path& folder) = 0;
};

// An opened microphone, owned by the recording thread.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint32_t rate() const = 0;
    // Appends every sample available now; never waits.
    virtual void drain(std::vector<float>& out) = 0;
    virtual std::optional<Loss> lost() = 0;
};

struct Opened {
    std::unique_ptr<Source> source;
    bool fell_back = false;  // the default input was taken instead of the saved one
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    virtual tl::expected<Opened, std::string> open(const std::optional<std::string>& saved) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual voxlane_stt::transcriber::Loader loader(const model_file::ModelFiles& files) = 0;
    // The running transcriber is stopping: a loader still fetching may give up.
    virtual void stop_loading() {}
};

// The paste time in milliseconds, or why the paste failed.
using PasteResult = tl::expected<std::uint64_t, voxlane_core::dictation::PasteFailure>;
// Called once, later, with the result and the frontmost application's name.
using PasteDone = std::function<void(PasteResult result, std::optional<std::string> app)>;

class PasteRunner {
public:
    virtual ~PasteRunner() = default;
    virtual void paste(std::string text, voxlane_paste::PasteOptions options, PasteDone done) = 0;
};

using HistorySink = history::Sink;

}  // namespace voxlane::dictation::ports

namespace voxlane::dictation::driver {

// The driver's view of the runtime.
class DictationRuntime {
public:
    virtual ~DictationRuntime() = default;
    virtual void model(bool has_model) = 0;
};

}  // namespace voxlane::dictation::driver

template <>
struct fmt::formatter<voxlane::dictation::ports::Loss> : fmt::formatter<std::string_view> {
    auto format(voxlane::dictation::ports::Loss v, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(voxlane::dictation::ports::log_text(v), ctx);
    }
};
