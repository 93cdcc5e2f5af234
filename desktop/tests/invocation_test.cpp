/*
 * Checks that a call from the page gets exactly one answer, whichever way it ends: resolved,
 * rejected, refused, dropped, or resolved by many threads at once. Invocations from call() report
 * to a Recorder, and the tests count and compare what it collected. The last test covers the
 * TaskPool that the thread test relies on, once it is stopped.
 */
#include "desktop/invocation.hpp"

#include "task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace desktop {
namespace {

// Keeps every answer in order of arrival instead of sending it, so a second answer shows up as an
// extra entry. The lock is there because answers may come from pool threads.
struct Recorder final : InvocationResponder {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> answers;
    void answer(bool ok, std::string json) override {
        std::lock_guard lock(mutex);
        answers.emplace_back(ok, std::move(json));
    }
    tl::expected<std::shared_ptr<Channel>, Error> channel(const nlohmann::ordered_json&) override {
        return tl::make_unexpected(Error{"no channels here"});
    }
};

Invocation call(const std::shared_ptr<Recorder>& recorder, std::string command = "app_stamp") {
    return Invocation(std::move(command), "{}", "main", "voxlane://app", recorder);
}

TEST(Invocation, AnsweredOnceWhateverComesLater) {
    auto recorder = std::make_shared<Recorder>();
    {
        const Invocation invocation = call(recorder);
        const Invocation copy = invocation;
        // The copy answers first and wins: copies share one answer, so the original's reject and
        // refuse, and the end of both objects, add nothing.
        copy.resolve(R"({"version":"0.12.0"})");
        invocation.reject(R"({"kind":"x"})");
        invocation.refuse("late");
    }
    ASSERT_EQ(recorder->answers.size(), 1u);
    EXPECT_EQ(recorder->answers[0], std::make_pair(true, std::string(R"({"version":"0.12.0"})")));
}

TEST(Invocation, RefusalIsAJsonStringAndADroppedCallIsRefused) {
    auto recorder = std::make_shared<Recorder>();
    // The refusal text becomes a quoted JSON string with its inner quotes escaped. The dropped
    // call below is refused when its last copy goes, with its command in the text.
    call(recorder).refuse("Command \"x\" not found");
    { const Invocation dropped = call(recorder, "history_list"); }
    ASSERT_EQ(recorder->answers.size(), 2u);
    EXPECT_EQ(recorder->answers[0], std::make_pair(false, std::string(R"("Command \"x\" not found")")));
    EXPECT_EQ(recorder->answers[1],
              std::make_pair(false, std::string(R"("Command history_list ended without an answer")")));
}

TEST(Invocation, AnswerRacesFromManyThreadsGiveOneAnswer) {
    auto recorder = std::make_shared<Recorder>();
    {
        TaskPool pool(4, "voxlane-test");
        const Invocation invocation = call(recorder);
        // Counts finished resolves. Tasks hold a reference to it, so the scope must not end before
        // all 16 have counted.
        std::atomic<int> done{0};
        for (int i = 0; i < 16; ++i) {
            ASSERT_TRUE(pool.spawn([invocation, i, &done] {
                invocation.resolve(std::to_string(i));
                ++done;
            }));
        }
        while (done.load() < 16) std::this_thread::yield();
    }
    // Any of the 16 values may win, so only the number of answers is checked.
    EXPECT_EQ(recorder->answers.size(), 1u);
}

TEST(TaskPool, StoppedPoolRefusesWork) {
    TaskPool pool(2, "voxlane-test");
    pool.stop();
    // Spawning on a stopped pool returns an error the caller can see, rather than taking a task
    // that would not run.
    const auto spawned = pool.spawn([] {});
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().message, "the task pool has stopped");
}

}  // namespace
}  // namespace desktop
