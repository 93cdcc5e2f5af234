// Storing into, pruning and searching a history on a real file, beside the
// same rows read by plain SQL.
//
// Files go to /dev/shm when it is there: a hundred thousand stores each
// waiting for the disk would take many minutes to set up; what is measured
// here is CPU work, not the disk.

#include "voxlane_history/history.hpp"
#include "voxlane_history/testing/fakes.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

using namespace voxlane_history;

std::filesystem::path scratch_root() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

struct Bench {
    std::filesystem::path dir;
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::shared_ptr<testing::FakeKeyStore> keys = std::make_shared<testing::FakeKeyStore>();
    std::unique_ptr<History> history;

    Bench(int items, bool sealed) {
        std::string pattern = (scratch_root() / "voxlane-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        history = std::make_unique<History>(std::move(*History::open(file(), clock, keys)));
        (void)history->set_limit(std::nullopt);
        (void)history->set_encryption(sealed);
        for (int i = 0; i < items; ++i) {
            clock->advance(std::chrono::milliseconds(1));
            (void)history->store(item(i));
        }
    }
    ~Bench() {
        history.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path file() const { return dir / "history.sqlite"; }

    static item::NewItem item(int i) {
        item::NewItem n;
        n.text = "a dictated sentence of ordinary length, number " + std::to_string(i);
        n.language = "en";
        n.model = "base";
        n.target_app = "Editor";
        n.audio_ms = 4000;
        n.speech_ms = 3500;
        n.decode_ms = 600;
        n.paste_ms = 20;
        n.rtf = 0.15f;
        return n;
    }
};

// Large histories are built once per kind and shared by the benchmarks.
Bench& shared_bench(int items, bool sealed) {
    static std::map<std::pair<int, bool>, std::unique_ptr<Bench>> built;
    auto& slot = built[{items, sealed}];
    if (!slot) slot = std::make_unique<Bench>(items, sealed);
    return *slot;
}

void BM_StoreSealed(benchmark::State& state) {
    Bench bench(0, true);
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bench.history->store(Bench::item(i++)));
}
BENCHMARK(BM_StoreSealed)->Unit(benchmark::kMicrosecond);

void BM_StoreSealedWithTenSecondsOfAudio(benchmark::State& state) {
    Bench bench(0, true);
    (void)bench.history->apply({true, std::nullopt, true, true});
    int i = 0;
    for (auto _ : state) {
        auto n = Bench::item(i++);
        n.audio = std::vector<float>(160000, 0.1f);
        benchmark::DoNotOptimize(bench.history->store(std::move(n)));
    }
}
BENCHMARK(BM_StoreSealedWithTenSecondsOfAudio)->Unit(benchmark::kMillisecond);

// A store into a full history: one item in, the oldest out. Goal: under 1 ms
// of CPU per store at 100,000 items. The first store after opening counts
// the rows once; it is made before the timing.
void BM_StoreAtTheLimit(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    Bench bench(items, false);
    (void)bench.history->set_limit(static_cast<std::uint32_t>(items));
    int i = items;
    (void)bench.history->store(Bench::item(i++));
    for (auto _ : state) benchmark::DoNotOptimize(bench.history->store(Bench::item(i++)));
    state.counters["items"] = static_cast<double>(*bench.history->count());
}
BENCHMARK(BM_StoreAtTheLimit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The same stores without a limit, for comparison.
void BM_StoreWithoutLimit(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    Bench bench(items, false);
    int i = items;
    for (auto _ : state) benchmark::DoNotOptimize(bench.history->store(Bench::item(i++)));
}
BENCHMARK(BM_StoreWithoutLimit)->Arg(100000)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_ListFirstPage(benchmark::State& state) {
    Bench& bench = shared_bench(static_cast<int>(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(bench.history->list(std::nullopt, std::nullopt));
}
BENCHMARK(BM_ListFirstPage)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A search with no match opens every row. Goal: under 100 ms at 100,000
// items, plain and sealed (wall time: the rows are spread over threads).
void BM_SearchWithoutMatch(benchmark::State& state) {
    Bench& bench = shared_bench(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        auto page = bench.history->list("nowhere to be found", std::nullopt);
        if (!page || !page->entries.empty()) state.SkipWithError("the search found something");
        benchmark::DoNotOptimize(page);
    }
    state.SetLabel(state.range(1) != 0 ? "sealed" : "plain");
}
BENCHMARK(BM_SearchWithoutMatch)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor for that search: the same statement over the same rows, every
// column read, nothing opened or parsed.
void BM_RawSqlScan(benchmark::State& state) {
    Bench& bench = shared_bench(static_cast<int>(state.range(0)), state.range(1) != 0);
    sqlite3* db = nullptr;
    sqlite3_open_v2(bench.file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, at, sealed, nonce, payload, has_audio FROM history_item "
                       "WHERE at < ?1 OR (at = ?1 AND id < ?2) ORDER BY at DESC, id DESC",
                       -1, &stmt, nullptr);
    const auto max = std::numeric_limits<std::int64_t>::max();
    for (auto _ : state) {
        sqlite3_bind_int64(stmt, 1, max);
        sqlite3_bind_int64(stmt, 2, max);
        std::size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0) + sqlite3_column_int64(stmt, 1) +
                                     sqlite3_column_int64(stmt, 2) + sqlite3_column_int64(stmt, 5));
            benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 3));
            benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 4));
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, 4));
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetLabel(state.range(1) != 0 ? "sealed" : "plain");
}
BENCHMARK(BM_RawSqlScan)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
