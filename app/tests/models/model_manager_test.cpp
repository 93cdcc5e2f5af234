// The model manager against an HTTPS server of our own on loopback.

#include "voxlane_app_testing/services.hpp"
#include "voxlane_models_testing/source_at.hpp"

#include "glue/put_settings.hpp"
#include "glue/quit.hpp"
#include "models/manager.hpp"

#include "support/model_files.hpp"
#include "support/tls_server.hpp"

#include <voxlane_models/http.hpp>
#include <voxlane_models/source.hpp>
#include <voxlane_models_testing/fake_space.hpp>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace vm = voxlane_models;
using nlohmann::json;
using vm::test::HttpReply;
using vm::test::HttpRequest;
using vm::test::TestModel;

// Serves the test files with ranges; the tiny model is a stand-in for the
// catalogue's "tiny" (same file name, its own content).
class Server {
public:
    // The map points into the members' own content, so both models must stay where they are and
    // unchanged for as long as the server answers.
    Server() {
        files["/tests/models/resolve/main/" + tiny.file] = &tiny.content;
        files["/tests/models/resolve/main/" + vad.file] = &vad.content;
    }

    // Runs for the server while a test may be reading the counts, hence the lock around them. The
    // file map needs none, because nothing changes it after construction.
    HttpReply answer(const HttpRequest& request) {
        {
            std::lock_guard lock(mutex);
            ++hits[request.path];
        }
        auto it = files.find(request.path);
        if (it == files.end()) return HttpReply{404, {}, "not here", {}, false, false};
        // The pointer tells which file was asked for, so only the speech model is corrupted and
        // the voice file stays good. The bad content is made with the same length, which leaves
        // the checksum to notice it.
        const std::string& served = corrupt && it->second == &tiny.content ? corrupted : *it->second;
        HttpReply reply;
        reply.body = served;
        if (auto range = request.headers.find("range"); range != request.headers.end()) {
            // Skips the six characters of "bytes=", and the number ends at the dash:
            // "bytes=150000-" gives 150000, a Content-Range of "bytes 150000-599999/600000" and
            // the last 450,000 bytes. An end given in the range would be ignored.
            const std::uint64_t from = std::stoull(range->second.substr(6));
            reply.status = 206;
            reply.headers.emplace_back("Content-Range",
                                       fmt::format("bytes {}-{}/{}", from, served.size() - 1, served.size()));
            reply.body = served.substr(from);
        }
        return reply;
    }
    // Counts requests, not finished downloads, so a resumed file counts twice. A file that was
    // never asked for reads as 0.
    int hits_of(const std::string& file) {
        std::lock_guard lock(mutex);
        return hits["/tests/models/resolve/main/" + file];
    }

    TestModel tiny{"tiny", vm::test::content_of(600'000, 3)};
    TestModel vad{"silero-test", vm::test::content_of(40'000, 4)};
    std::string corrupted = vm::test::content_of(600'000, 9);
    std::atomic<bool> corrupt{false};
    std::map<std::string, const std::string*> files;
    std::mutex mutex;
    std::map<std::string, int> hits;
    // Declared last so that the members its handler uses exist before it and outlive it.
    vm::test::TlsServer tls{[this](const HttpRequest& request) { return answer(request); }};
};

// Downloads the stand-ins through a real store on loopback.
class LoopbackDownloader final : public models::downloads::Downloader {
public:
    LoopbackDownloader(Server& server, std::filesystem::path dir, std::function<void(std::uint64_t)> on_progress)
        : server_(server), dir_(std::move(dir)), on_progress_(std::move(on_progress)) {}

    tl::expected<void, vm::Error> download(const vm::catalogue::Model&, const std::atomic<bool>& cancel,
                                           const vm::store::ProgressFn& progress) override {
        auto store = make_store(server_, dir_);
        // The test's hook runs inside the progress callback, after the manager's own, so a hook
        // that sleeps holds up the download and one that cancels does so midway.
        auto done = store.download_with_vad(server_.tiny.model, server_.vad.model, cancel, [&](vm::store::Progress p) {
            progress(p);
            if (on_progress_) on_progress_(p.done);
        });
        if (!done) return tl::unexpected(done.error());
        return {};
    }

    static vm::store::Store make_store(Server& server, const std::filesystem::path& dir) {
        vm::http::Options options;
        options.ca_file = server.tls.ca_file().string();
        options.head_timeout = std::chrono::milliseconds(5000);
        options.read_timeout = std::chrono::milliseconds(5000);
        auto space = std::make_shared<vm::testing::FakeSpaceState>();
        return vm::store::Store(
            dir, vm::testing::source_at(fmt::format("https://localhost:{}/", server.tls.port()), "localhost", "127.0.0.1"),
            std::make_unique<vm::testing::FakeSpace>(space), vm::http::agent(options));
    }

private:
    Server& server_;
    std::filesystem::path dir_;
    std::function<void(std::uint64_t)> on_progress_;
};

class ModelManager : public ::testing::Test {
protected:
    ModelManager() : svc(options()) {}

    vt::Services::Options options() {
        vt::Services::Options o;
        o.shortcuts = false;
        o.downloader = [this](const std::filesystem::path& dir) {
            // Looks up the hook at each call instead of copying it, so a test can set it after the
            // services are built. It is not locked: change it only while no download is running.
            return std::make_unique<LoopbackDownloader>(server, dir, [this](std::uint64_t done) {
                if (on_progress) on_progress(done);
            });
        };
        return o;
    }

    json row(const std::string& payload, const std::string& id) {
        const auto list = json::parse(payload);
        for (const auto& r : list["rows"]) {
            if (r["id"] == id) return r;
        }
        return json();
    }
    // Waits for the download's last event: no longer downloading or verifying.
    json wait_settled() {
        json last;
        EXPECT_TRUE(svc.app.wait_events([&](const auto& events) {
            // Searches from the newest event back, so an older settled row cannot hide a newer
            // state.
            for (auto it = events.rbegin(); it != events.rend(); ++it) {
                if (it->name != "models-changed") continue;
                last = row(it->payload, "tiny");
                const auto state = last["status"]["state"];
                // The row alone is not enough: the registry must have let go of the download too,
                // so that a following download or a change of the hook does not overlap it.
                // Checking for the hub first keeps running() from using a null one.
                return state != "downloading" && state != "verifying" && svc.app.state<models::ModelsHub>() &&
                       !running();
            }
            return false;
        }, std::chrono::seconds(30)));
        return last;
    }
    bool running() {
        auto hub = svc.app.state<models::ModelsHub>();
        // Downloads change the registry from their own thread, so it is read under its mutex.
        std::lock_guard lock(hub->registry()->mutex);
        return hub->registry()->downloads.running(*vm::catalogue::Model::find("tiny"));
    }
    std::vector<std::string> tiny_states() {
        std::vector<std::string> out;
        for (const auto& payload : svc.app.payloads("models-changed")) {
            const auto state = row(payload, "tiny")["status"]["state"].get<std::string>();
            // Joins repeated states, since each progress event repeats "downloading"; only the
            // changes remain, in order.
            if (out.empty() || out.back() != state) out.push_back(state);
        }
        return out;
    }

    // The server and the hook stand before the services because members are destroyed in reverse
    // order: a download still running when a test ends may use both until the services are gone.
    Server server;
    std::function<void(std::uint64_t)> on_progress;
    vt::Services svc;
};

TEST_F(ModelManager, ADownloadReportsItsProgressAndPutsTheFileInPlace) {
    svc.app.clear_events();
    ASSERT_TRUE(models::download(svc.app, "tiny"));
    const auto last = wait_settled();
    EXPECT_TRUE(last["error"].is_null());
    // The stand-in is smaller than the catalogue's file, so the finished row reads as not on disk.
    EXPECT_EQ(tiny_states(), (std::vector<std::string>{"downloading", "verifying", "missing"}));
    // Compares the content itself, because the row's "missing" cannot tell whether the file
    // arrived.
    EXPECT_EQ(vm::test::read_file(svc.models_dir() / server.tiny.file), server.tiny.content);
    // About one event per whole percent, not one per block.
    const auto events = svc.app.payloads("models-changed").size();
    EXPECT_GT(events, 10u);
    EXPECT_LE(events, 104u);
    EXPECT_EQ(server.hits_of(server.vad.file), 1);
}

TEST_F(ModelManager, ACancelledDownloadKeepsItsPartAndNoErrorAndResumes) {
    on_progress = [this](std::uint64_t done) {
        // The limit is 40,000 + 100,000 = 140,000 bytes. Even with the voice file counted in, part
        // of the model has arrived by then, and most of its 600,000 bytes are still to come.
        if (done > server.vad.content.size() + 100'000) (void)models::cancel(svc.app, "tiny");
    };
    ASSERT_TRUE(models::download(svc.app, "tiny"));
    const auto cancelled = wait_settled();
    EXPECT_EQ(cancelled["status"]["state"], "partial");
    EXPECT_GT(cancelled["status"]["bytes"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(cancelled["error"].is_null());

    on_progress = nullptr;
    // Without this the "partial" row of the first try would still be among the events that the
    // wait looks at.
    svc.app.clear_events();
    ASSERT_TRUE(models::download(svc.app, "tiny"));
    EXPECT_TRUE(wait_settled()["error"].is_null());
    // One request for each try. The content check after it shows that the kept part and the rest
    // join up to the whole file.
    EXPECT_EQ(server.hits_of(server.tiny.file), 2);
    EXPECT_EQ(vm::test::read_file(svc.models_dir() / server.tiny.file), server.tiny.content);
}

TEST_F(ModelManager, AChecksumFailureIsKeptUntilTheNextTry) {
    server.corrupt = true;
    ASSERT_TRUE(models::download(svc.app, "tiny"));
    const auto failed = wait_settled();
    EXPECT_EQ(failed["error"]["kind"], "modelChecksum");

    server.corrupt = false;
    svc.app.clear_events();
    ASSERT_TRUE(models::download(svc.app, "tiny"));
    // Looks at the first event after the clearing: the old error must be gone when the new try
    // begins, not only once it succeeds.
    ASSERT_TRUE(svc.app.wait_events([](const auto& events) { return !events.empty(); }));
    const auto first = json::parse(svc.app.payloads("models-changed").front());
    EXPECT_TRUE(row(first.dump(), "tiny")["error"].is_null());
    EXPECT_TRUE(wait_settled()["error"].is_null());
    EXPECT_EQ(vm::test::read_file(svc.models_dir() / server.tiny.file), server.tiny.content);
}

TEST_F(ModelManager, TheModelInUseAndARunningDownloadCannotBeDeleted) {
    auto config = svc.config();
    config.dictation.model = "tiny";
    ASSERT_TRUE(glue::put_settings(svc.app, config));
    auto active = models::remove(svc.app, "tiny");
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().kind, error::AppErrorKind::ModelActive);

    // Slows each progress step so that the download is still running when the calls below expect
    // it to be busy.
    on_progress = [this](std::uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    ASSERT_TRUE(models::download(svc.app, "base"));
    auto busy = models::remove(svc.app, "base");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, error::AppErrorKind::ModelBusy);
    auto twice = models::download(svc.app, "base");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind, error::AppErrorKind::ModelBusy);
    // "own" is the id of a row in the list but not a catalogue model, so it can be neither
    // downloaded nor chosen by id.
    EXPECT_EQ(models::download(svc.app, "own").error().kind, error::AppErrorKind::ModelUnknown);
    EXPECT_EQ(models::use_model(svc.app, "own").error().kind, error::AppErrorKind::ModelUnknown);
}

TEST_F(ModelManager, QuittingDuringADownloadEndsQuickly) {
    on_progress = [](std::uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    ASSERT_TRUE(models::download(svc.app, "tiny"));
    // Waits for a few events so that the stop meets a transfer under way, not one that has yet to
    // begin.
    ASSERT_TRUE(svc.app.wait_events([](const auto& events) { return events.size() > 2; }));
    const auto start = std::chrono::steady_clock::now();
    glue::stop_services(svc.app);
    // Two seconds is less than the 5 s timeouts of the store, so a stop that sat out a network
    // timeout would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(running());
}

TEST(VoiceActivityDownload, TwoRequestsAtOnceFetchTheFileOnce) {
    Server server;
    // Holds up the connections so that the second request starts while the first is still under
    // way.
    server.tls.delay_handshakes(std::chrono::milliseconds(200));
    vt::TempDir dir;
    std::atomic<bool> never{false};
    auto fetch = [&] {
        // Each call builds its own store, so the single fetch has to hold between stores sharing a
        // folder, not just within one.
        auto store = LoopbackDownloader::make_store(server, dir.path());
        return store.download(server.vad.model, never, [](vm::store::Progress) {});
    };
    auto first = std::async(std::launch::async, fetch);
    auto second = std::async(std::launch::async, fetch);
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    EXPECT_EQ(server.hits_of(server.vad.file), 1);
    EXPECT_EQ(vm::test::read_file(dir.path() / server.vad.file), server.vad.content);
}

// An address counts as local with an empty host or with localhost, which is dropped from the path;
// another host or scheme gives no path.
TEST(DialogAnswers, PathsAndLocalFileAddressesOnly) {
    EXPECT_EQ(models::path_of_answer("/home/a/m.bin"), std::filesystem::path("/home/a/m.bin"));
    EXPECT_EQ(models::path_of_answer("file:///home/a/my%20model.bin"), std::filesystem::path("/home/a/my model.bin"));
    EXPECT_EQ(models::path_of_answer("file://localhost/x.bin"), std::filesystem::path("/x.bin"));
    EXPECT_FALSE(models::path_of_answer("file://server/x.bin"));
    EXPECT_FALSE(models::path_of_answer("https://example.org/x.bin"));
}

}  // namespace
