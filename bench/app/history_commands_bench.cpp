// The history commands through the dispatcher on a history of 100,000 items:
// the first page and a search that reads every row (goals: under 5 ms and
// under 100 ms), and one unlock with the real Argon2id cost.
//
// Run with TMPDIR=/dev/shm: building the history stores every item on its own.

#include "voxlane_app_testing/services.hpp"

#include "commands/groups.hpp"
#include "history/hub.hpp"

#include <voxlane_history/testing/fakes.hpp>

#include <benchmark/benchmark.h>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace vh = voxlane_history;

// Keeps whether the command succeeded and drops the JSON; a request for a channel gets an error.
class Answered final : public desktop::InvocationResponder {
public:
    void answer(bool ok_, std::string) override { ok = ok_; }
    tl::expected<std::shared_ptr<desktop::Channel>, desktop::Error> channel(const nlohmann::ordered_json&) override {
        return tl::make_unexpected(desktop::Error{"none"});
    }
    bool ok = false;
};

// An app with a fake clock, key store and speech engine, whose history is filled while it is
// constructed.
class Bench {
public:
    // The limit is lifted before the first store, so that old items are not dropped while the
    // history grows to the wanted size.
    explicit Bench(int items) : svc(options()) {
        (void)svc.history->with([&](vh::History& h) -> vh::Result<void> {
            (void)h.set_limit(std::nullopt);
            for (int i = 0; i < items; ++i) {
                // Moves the fake clock on so that no two items are stored at the same time:
                // 100,000 items span 100 seconds.
                clock->advance(std::chrono::milliseconds(1));
                vh::item::NewItem n;
                n.text = "a dictated sentence of ordinary length, number " + std::to_string(i);
                n.language = "en";
                n.model = "base";
                n.target_app = "Editor";
                (void)h.store(std::move(n));
            }
            return {};
        });
    }

    // Dispatches one command and then runs the app's queued tasks, since a command may leave its
    // answer to one of them. `ok` starts as false, so a command without an answer counts as
    // failed.
    bool call(const std::string& name, const std::string& args) {
        auto answered = std::make_shared<Answered>();
        desktop::Invocation invocation(name, args, "main", "voxlane://localhost", answered);
        commands::dispatch(svc.app, commands::history_commands(), invocation);
        svc.app.run_tasks();
        return answered->ok;
    }

    // Must stay above `svc`: members are built in this order, and options() copies the pointer
    // while `svc` is being built.
    std::shared_ptr<vh::testing::FakeClock> clock = std::make_shared<vh::testing::FakeClock>();
    vt::Services svc;

private:
    vt::Services::Options options() {
        vt::Services::Options o;
        o.shortcuts = false;
        o.tray = false;
        o.history = history::OpenParts{clock, std::make_shared<vh::testing::FakeKeyStore>(),
                                       std::make_shared<vh::testing::FakeSpeechEngine>()};
        return o;
    }
};

// Shared by both list benchmarks, so the items are stored once, at the first call and ahead of the
// timed loop.
Bench& large() {
    static Bench bench(100000);
    return bench;
}

void BM_HistoryListFirstPage(benchmark::State& state) {
    Bench& bench = large();
    for (auto _ : state) {
        if (!bench.call("history_list", R"({"query":null,"cursor":null})")) state.SkipWithError("list failed");
    }
}
// Wall-clock time counts, so waiting and work on other threads are included.
BENCHMARK(BM_HistoryListFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistorySearchEveryRow(benchmark::State& state) {
    Bench& bench = large();
    for (auto _ : state) {
        // No field filled in above contains "nowhere" in any case, so no match can fill a page and
        // end the search early.
        if (!bench.call("history_list", R"({"query":"  NOWHERE ","cursor":null})")) {
            state.SkipWithError("search failed");
        }
    }
}
BENCHMARK(BM_HistorySearchEveryRow)->Unit(benchmark::kMillisecond)->UseRealTime();

// The default key derivation cost, as a user's unlock pays it.
void BM_UnlockHistory(benchmark::State& state) {
    // A history of its own, since encryption and a passphrase set on the shared one would change
    // what the list benchmarks measure.
    Bench bench(10);
    bench.call("set_history_encryption", R"({"on":true})");
    if (!bench.call("set_history_passphrase", R"({"passphrase":"correct horse battery"})")) {
        state.SkipWithError("no passphrase");
        return;
    }
    for (auto _ : state) {
        // Each round needs a locked history; locking stays off the clock so that the unlock alone
        // is timed.
        state.PauseTiming();
        bench.call("lock_history", "{}");
        state.ResumeTiming();
        if (!bench.call("unlock_history", R"({"passphrase":"correct horse battery"})")) {
            state.SkipWithError("unlock failed");
        }
    }
}
// A fixed count keeps the run short, as Argon2id is slow by design and each round pays for it.
BENCHMARK(BM_UnlockHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
