// Every command that answers on the main thread, through the dispatcher as
// the page calls it: the time from the call to its answer.

#include "commands/groups.hpp"
#include "voxlane_app_testing/services.hpp"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace voxlane;

// Accepts and drops whatever is sent, so the cost of a real connection to a page stays out of the
// timings.
class NullChannel final : public desktop::Channel {
public:
    tl::expected<void, desktop::Error> send(std::string) override { return {}; }
};

// Counts answers and lends the page's one channel.
class Responder final : public desktop::InvocationResponder {
public:
    // Using the text's address keeps the compiler from removing the work that made it; the text
    // itself is dropped.
    void answer(bool, std::string json) override { benchmark::DoNotOptimize(json.data()); }
    tl::expected<std::shared_ptr<desktop::Channel>, desktop::Error> channel(const nlohmann::ordered_json&) override {
        return channel_;
    }

private:
    // Lives as long as the responder and is handed out for each request, whatever id the arguments
    // name.
    std::shared_ptr<desktop::Channel> channel_ = std::make_shared<NullChannel>();
};

// One set of services for all benchmarks here, built at the first call and kept to the end, so
// what one command changes is there for the next.
testing::Services& services() {
    static testing::Services svc = [] {
        testing::Services::Options options;
        options.locale = "de_DE.UTF-8";
        return testing::Services(options);
    }();
    return svc;
}

// Asks for the settings through the dispatcher and wraps the `config` part of the answer as
// {"config": ...}, which gives set_settings a complete and current value. The answer must have
// arrived when invoke_handler returns, because it is parsed at once.
std::string settings_args() {
    struct Keep final : desktop::InvocationResponder {
        std::string json;
        void answer(bool, std::string j) override { json = std::move(j); }
        tl::expected<std::shared_ptr<desktop::Channel>, desktop::Error> channel(const nlohmann::ordered_json&) override {
            return tl::make_unexpected(desktop::Error{"none"});
        }
    };
    auto keep = std::make_shared<Keep>();
    commands::invoke_handler(services().app, desktop::Invocation("get_settings", "{}", "main", "", keep));
    auto payload = nlohmann::ordered_json::parse(keep->json);
    return nlohmann::ordered_json{{"config", payload["config"]}}.dump();
}

// Shared body of the benchmarks. The responder is made once before the loop, so the timed part is
// building the invocation and dispatching it.
void run(benchmark::State& state, const std::string& name, const std::string& args) {
    auto& app = services().app;
    app.clear_events();
    const auto responder = std::make_shared<Responder>();
    for (auto _ : state) {
        desktop::Invocation call(name, args, "main", "voxlane://localhost", responder);
        benchmark::DoNotOptimize(commands::invoke_handler(app, call));
        // Events collected by `app` are cleared off the clock, so they neither pile up from round
        // to round nor count towards the time.
        state.PauseTiming();
        app.clear_events();
        state.ResumeTiming();
    }
}

// Registers the benchmarks during static initialisation; the int exists only to give the lambda a
// reason to run. Logging is turned off first, so that writing log lines does not add to the
// timings.
const int registered = [] {
    spdlog::set_level(spdlog::level::off);
    // Command names with their JSON arguments. An empty text is a mark and is never sent as it
    // stands.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"app_stamp", "{}"},
        {"system_language", "{}"},
        {"get_settings", "{}"},
        {"set_settings", ""},  // filled with the settings in force
        {"get_status", "{}"},
        {"subscribe_level", R"({"channel":{"id":1}})"},
        {"request_permission", R"({"permission":"accessibility"})"},
        {"open_permission_settings", R"({"permission":"microphone"})"},
        {"open_link", R"({"url":"http://example.org"})"},
        {"suspend_shortcuts", "{}"},
        {"resume_shortcuts", "{}"},
        {"shortcut_status", "{}"},
        {"check_shortcut", R"({"role":"pasteLast","shortcut":"Control+Shift+V"})"},
        {"toggle_dictation", "{}"},
        {"list_models", "{}"},
        {"download_model", R"({"name":"silero-v6.2.0"})"},
        {"cancel_download", R"({"name":"tiny"})"},
        {"delete_model", R"({"name":"tiny"})"},
        {"use_model", R"({"name":"tiny"})"},
        {"onboarding_models", "{}"},
        {"begin_trial", "{}"},
        {"close_window", "{}"},
    };
    for (const auto& [name, args] : calls) {
        // The lambda keeps copies of name and args because it outlives `calls`. settings_args()
        // runs when the benchmark does, before its timed loop, so registration does not build the
        // services.
        auto* bench = benchmark::RegisterBenchmark(("Command/" + name).c_str(),
                                                   [name = name, args = args](benchmark::State& state) {
                                                       run(state, name, args.empty() ? settings_args() : args);
                                                   });
        // Five repetitions, reported only as aggregates such as mean and median.
        bench->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
    }
    // Each call starts a delayed paste on a thread of its own: few of them.
    benchmark::RegisterBenchmark("Command/paste_last_again",
                                 [](benchmark::State& state) { run(state, "paste_last_again", "{}"); })
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(20)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    return 0;
}();

}  // namespace
