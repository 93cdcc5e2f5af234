#include "voxlane_models/store.hpp"
#include "voxlane_models_testing/fake_agent.hpp"
#include "voxlane_models_testing/fake_space.hpp"

#include "voxlane_base/testing/test_data.hpp"

#include "support/model_files.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <vector>

namespace voxlane_models {
namespace {

namespace fs = std::filesystem;
using store::Progress;
using store::State;
using store::Store;
using test::TestModel;
using testing::FakeReply;
using testing::FakeRequest;

constexpr std::uint64_t MiB = 1024 * 1024;

// A store over a temporary directory, a scripted host that serves the test
// model (with ranges) and a scripted free-space probe.
class StoreTest : public ::testing::Test {
protected:
    test::TempDir temp;
    fs::path dir = temp.path / "data" / "models";
    TestModel tiny{"tiny-test", test::content_of(300'000, 1)};
    std::shared_ptr<testing::FakeServer> server = std::make_shared<testing::FakeServer>();
    std::shared_ptr<testing::FakeSpaceState> space = std::make_shared<testing::FakeSpaceState>();
    Store store{dir, source::Source::hugging_face(), std::make_unique<testing::FakeSpace>(space),
                std::make_unique<testing::FakeAgent>(server)};
    std::atomic<bool> cancel{false};
    std::vector<Progress> seen;
    store::ProgressFn record = [this](Progress p) { seen.push_back(p); };

    // How the host serves: honouring ranges unless told otherwise.
    bool ignore_range = false;
    std::string served;  // defaults to the model's content
    std::function<void(FakeReply&)> adjust;

    void SetUp() override {
        served = tiny.content;
        server->handler = [this](const FakeRequest& request) -> tl::expected<FakeReply, Error> {
            FakeReply reply;
            reply.chunk = 10'000;
            if (request.offset > 0 && !ignore_range && request.offset < served.size()) {
                reply.status = 206;
                reply.content_range = fmt::format("bytes {}-{}/{}", request.offset, served.size() - 1, served.size());
                reply.body = served.substr(request.offset);
            } else {
                reply.body = served;
            }
            if (adjust) adjust(reply);
            return reply;
        };
    }

    fs::path finished() const { return dir / tiny.file; }
    fs::path part() const { return dir / (tiny.file + ".part"); }
    void put_part(std::string_view data) {
        fs::create_directories(dir);
        test::write_file(part(), data);
    }
    void expect_installed() {
        EXPECT_EQ(test::read_file(finished()), tiny.content);
        EXPECT_FALSE(fs::exists(part()));
        EXPECT_EQ(store.state(tiny.model), State::installed());
    }
    void expect_progress_rises_to_the_end(std::uint64_t from) {
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), (Progress{from, tiny.model.size}));
        EXPECT_EQ(seen.back(), (Progress{tiny.model.size, tiny.model.size}));
        for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].done, seen[i].done);
    }
};

TEST_F(StoreTest, DownloadGivesTheVerifiedFile) {
    auto got = store.download(tiny.model, cancel, record);
    ASSERT_TRUE(got) << error::to_string(got.error());
    EXPECT_EQ(*got, finished());
    expect_installed();
    expect_progress_rises_to_the_end(0);
    ASSERT_EQ(server->requests.size(), 1u);
    EXPECT_EQ(server->requests[0],
              (FakeRequest{"https://huggingface.co/tests/models/resolve/main/ggml-tiny-test.bin", 0}));
    EXPECT_EQ(space->calls, 1);
}

TEST_F(StoreTest, ResumeFromAPartGivesTheSameFile) {
    struct Case {
        std::string name;
        bool ignore_range;
        std::vector<Progress> first;  // progress before the bytes flow
    };
    const std::uint64_t have = 123'456;
    const std::uint64_t size = tiny.model.size;
    const Case cases[] = {
        {"ranged answer", false, {{have, size}}},
        {"whole file instead", true, {{have, size}, {0, size}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        server->requests.clear();
        fs::remove_all(dir);
        put_part(std::string_view(tiny.content).substr(0, have));
        ignore_range = c.ignore_range;
        auto got = store.download(tiny.model, cancel, record);
        ASSERT_TRUE(got) << error::to_string(got.error());
        expect_installed();
        ASSERT_EQ(server->requests.size(), 1u);
        EXPECT_EQ(server->requests[0].offset, have);
        ASSERT_GT(seen.size(), c.first.size());
        EXPECT_EQ(std::vector<Progress>(seen.begin(), seen.begin() + c.first.size()), c.first);
        EXPECT_EQ(seen.back(), (Progress{size, size}));
    }
}

TEST_F(StoreTest, ChecksumMismatchKeepsNoFile) {
    served[1000] ^= 0x55;
    auto got = store.download(tiny.model, cancel, record);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), (Error{error::Checksum{tiny.digest, test::sha256_hex(served)}}));
    EXPECT_FALSE(fs::exists(finished()));
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_EQ(store.state(tiny.model), State::missing());
}

TEST_F(StoreTest, FreeSpaceIsCheckedBeforeFetching) {
    // 10 MiB still to fetch need 74 MiB free with the headroom.
    TestModel big{"big-test", test::content_of(10 * MiB + 4096, 2)};
    struct Case {
        std::uint64_t free;
        bool enough;
    };
    for (Case c : {Case{75 * MiB, true}, Case{74 * MiB, true}, Case{73 * MiB, false}}) {
        SCOPED_TRACE(c.free);
        server->requests.clear();
        fs::remove_all(dir);
        fs::create_directories(dir);
        test::write_file(dir / (big.file + ".part"), std::string_view(big.content).substr(0, 4096));
        space->answer = c.free;
        served = "";
        adjust = [](FakeReply& reply) { reply = FakeReply::of(404); };
        auto got = store.download(big.model, cancel, record);
        ASSERT_FALSE(got);
        if (c.enough) {
            EXPECT_EQ(got.error(), Error{error::Status{404}});
            EXPECT_EQ(server->requests.size(), 1u);
        } else {
            EXPECT_EQ(got.error(), (Error{error::NoSpace{77'594'624, 73 * MiB}}));
            EXPECT_TRUE(server->requests.empty());
        }
        EXPECT_EQ(test::read_file(dir / (big.file + ".part")).size(), 4096u);
    }
    space->answer = tl::unexpected(std::make_error_code(std::errc::io_error));
    auto got = store.download(big.model, cancel, record);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<error::Io>());
}

TEST_F(StoreTest, CancelKeepsAPrefixThatTheNextDownloadResumes) {
    adjust = [this](FakeReply& reply) {
        reply.on_read = [this](std::size_t delivered) {
            if (delivered >= 50'000) cancel = true;
        };
    };
    auto got = store.download(tiny.model, cancel, record);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error{error::Cancelled{}});
    std::string kept = test::read_file(part());
    EXPECT_EQ(kept.size(), 50'000u);
    EXPECT_EQ(kept, tiny.content.substr(0, kept.size()));
    EXPECT_FALSE(fs::exists(finished()));
    EXPECT_EQ(store.state(tiny.model), State::partial_of(50'000));

    cancel = false;
    adjust = nullptr;
    auto again = store.download(tiny.model, cancel, record);
    ASSERT_TRUE(again) << error::to_string(again.error());
    expect_installed();
    EXPECT_EQ(server->requests.back().offset, 50'000u);
}

TEST_F(StoreTest, CancelWhileRehashingMakesNoRequest) {
    put_part(std::string_view(tiny.content).substr(0, 200'000));
    cancel = true;
    auto got = store.download(tiny.model, cancel, record);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error{error::Cancelled{}});
    EXPECT_TRUE(server->requests.empty());
    EXPECT_EQ(test::read_file(part()).size(), 200'000u);
}

TEST_F(StoreTest, BrokenBodiesEndTheDownload) {
    const std::uint64_t size = tiny.model.size;
    struct Case {
        std::string name;
        std::function<void(FakeReply&)> adjust;
        Error error;
        std::optional<std::uint64_t> part_kept;  // nothing: the ".part" file is gone
    };
    const Case cases[] = {
        {"read failure",
         [](FakeReply& r) {
             r.body.resize(70'000);
             r.fail_after_body = "connection reset";
         },
         Error{error::Network{"connection reset"}}, 70'000},
        {"early end", [size](FakeReply& r) { r.body.resize(size - 1); },
         Error{error::Network{fmt::format("the file ended after {} of {} bytes", size - 1, size)}}, size - 1},
        {"too long", [](FakeReply& r) { r.body += "x"; }, Error{error::TooLarge{size}}, std::nullopt},
        {"status", [](FakeReply& r) { r = FakeReply::of(503); }, Error{error::Status{503}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        adjust = c.adjust;
        auto got = store.download(tiny.model, cancel, record);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error) << error::to_string(got.error());
        EXPECT_FALSE(fs::exists(finished()));
        if (c.part_kept) {
            std::string kept = test::read_file(part());
            EXPECT_EQ(kept.size(), *c.part_kept);
            EXPECT_EQ(kept, tiny.content.substr(0, kept.size()));
        } else {
            EXPECT_FALSE(fs::exists(part()));
        }
    }
}

TEST_F(StoreTest, LeftoverFilesAreCheckedBeforeAnyFetch) {
    std::string wrong = tiny.content;
    wrong[5] ^= 1;
    struct Case {
        std::string name;
        std::optional<std::string> finished;
        std::optional<std::string> part;
        std::size_t requests;
        std::optional<std::uint64_t> offset;
        bool ok;
    };
    const Case cases[] = {
        {"finished and sound", tiny.content, std::nullopt, 0, std::nullopt, true},
        {"finished, right length, wrong content", wrong, std::nullopt, 1, 0, true},
        {"finished, cut short", tiny.content.substr(0, 1000), std::nullopt, 1, 0, true},
        {"part longer than the model", std::nullopt, tiny.content + "tail", 1, 0, true},
        {"part complete and sound", std::nullopt, tiny.content, 0, std::nullopt, true},
        {"part complete and wrong", std::nullopt, wrong, 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        server->requests.clear();
        seen.clear();
        if (c.finished) test::write_file(finished(), *c.finished);
        if (c.part) test::write_file(part(), *c.part);
        auto got = store.download(tiny.model, cancel, record);
        EXPECT_EQ(server->requests.size(), c.requests);
        if (c.offset && !server->requests.empty()) {
            EXPECT_EQ(server->requests[0].offset, *c.offset);
        }
        if (c.ok) {
            ASSERT_TRUE(got) << error::to_string(got.error());
            expect_installed();
            EXPECT_EQ(seen.back(), (Progress{tiny.model.size, tiny.model.size}));
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), (Error{error::Checksum{tiny.digest, test::sha256_hex(wrong)}}));
            EXPECT_FALSE(fs::exists(part()));
            EXPECT_FALSE(fs::exists(finished()));
        }
    }
}

TEST_F(StoreTest, StatesAndListing) {
    fs::create_directories(dir);
    const catalogue::Model& first = catalogue::CATALOGUE[0];
    EXPECT_EQ(store.path(first), dir / "ggml-tiny.bin");
    EXPECT_EQ(store.state(tiny.model), State::missing());
    test::write_file(finished(), "short");
    EXPECT_EQ(store.state(tiny.model), State::missing());
    test::write_file(part(), "12345");
    EXPECT_EQ(store.state(tiny.model), State::partial_of(5));
    std::string same_length(tiny.content.size(), 'x');
    test::write_file(finished(), same_length);
    EXPECT_EQ(store.state(tiny.model), State::installed());  // length only, no digest here
    fs::remove(finished());
    fs::create_directory(finished());
    EXPECT_EQ(store.state(tiny.model), State::partial_of(5));

    store::CustomFile own{temp.path / "mine.bin", false};
    auto entries = store.list(&own);
    ASSERT_EQ(entries.size(), catalogue::CATALOGUE.size() + 1);
    for (std::size_t i = 0; i < catalogue::CATALOGUE.size(); ++i) {
        auto& entry = std::get<store::CatalogueEntry>(entries[i]);
        EXPECT_EQ(entry.model, &catalogue::CATALOGUE[i]);
        EXPECT_EQ(entry.state, State::missing());
    }
    struct OwnCase {
        bool exists;
        bool loaded;
        State state;
    };
    for (OwnCase c : {OwnCase{false, true, State::missing()}, OwnCase{true, false, State::unverified()},
                      OwnCase{true, true, State::installed()}}) {
        fs::remove(own.path);
        if (c.exists) test::write_file(own.path, "weights");
        own.loaded = c.loaded;
        auto own_entry = std::get<store::OwnEntry>(store.list(&own).back());
        EXPECT_EQ(own_entry.file, &own);
        EXPECT_EQ(own_entry.state, c.state);
    }
    EXPECT_EQ(store.list(nullptr).size(), catalogue::CATALOGUE.size());
}

TEST_F(StoreTest, RemoveAndVerify) {
    EXPECT_TRUE(store.remove(tiny.model));  // neither file exists
    fs::create_directories(dir);
    test::write_file(finished(), tiny.content);
    test::write_file(part(), "x");
    EXPECT_TRUE(store.verify(tiny.model));
    EXPECT_TRUE(store.remove(tiny.model));
    EXPECT_FALSE(fs::exists(finished()));
    EXPECT_FALSE(fs::exists(part()));

    std::string wrong = tiny.content;
    wrong.back() ^= 1;
    test::write_file(finished(), wrong);
    auto verified = store.verify(tiny.model);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), (Error{error::Checksum{tiny.digest, test::sha256_hex(wrong)}}));
    EXPECT_FALSE(fs::exists(finished()));
    EXPECT_TRUE(store.verify(tiny.model).error().is<error::Io>());
}

TEST_F(StoreTest, TheVadEntryVerifiesTheRealSileroFile) {
    const fs::path silero = voxlane_base::testing::data_dir() / "for-tests-silero-v6.2.0-ggml.bin";
    if (!fs::is_regular_file(silero)) GTEST_SKIP() << "no test data at " << silero;
    fs::create_directories(dir);
    fs::copy_file(silero, store.path(catalogue::VAD_MODEL));
    EXPECT_EQ(store.state(catalogue::VAD_MODEL), State::installed());
    auto verified = store.verify(catalogue::VAD_MODEL);
    EXPECT_TRUE(verified) << error::to_string(verified.error());
}

TEST_F(StoreTest, ADirectoryThatCannotBeMadeIsAnIoError) {
    test::write_file(temp.path / "data", "a file where the folder should be");
    auto got = store.download(tiny.model, cancel, record);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<error::Io>());
    EXPECT_TRUE(server->requests.empty());
}

class WithVadTest : public StoreTest {
protected:
    TestModel vad{"vad-test", test::content_of(40'000, 3)};

    void SetUp() override {
        StoreTest::SetUp();
        server->handler = [this](const FakeRequest& request) -> tl::expected<FakeReply, Error> {
            const TestModel& wanted = request.address.ends_with(vad.file) ? vad : tiny;
            FakeReply reply;
            reply.body = wanted.content.substr(request.offset);
            if (request.offset > 0) {
                reply.status = 206;
                reply.content_range = fmt::format("bytes {}-/{}", request.offset, wanted.content.size());
            }
            return reply;
        };
    }
};

TEST_F(WithVadTest, BothInstalledAsksForNoSpaceAndReportsOneRange) {
    fs::create_directories(dir);
    test::write_file(finished(), tiny.content);
    test::write_file(dir / vad.file, vad.content);
    space->answer = 0;
    auto got = store.download_with_vad(tiny.model, vad.model, cancel, record);
    ASSERT_TRUE(got) << error::to_string(got.error());
    EXPECT_EQ(*got, finished());
    std::uint64_t total = tiny.model.size + vad.model.size;
    EXPECT_EQ(seen, (std::vector<Progress>{{vad.model.size, total}, {total, total}}));
    EXPECT_EQ(space->calls, 0);
    EXPECT_TRUE(server->requests.empty());
}

TEST_F(WithVadTest, FetchesTheVadFirstWithinOneSpaceCheck) {
    fs::create_directories(dir);
    test::write_file(part(), tiny.content.substr(0, 100'000));
    std::uint64_t total = tiny.model.size + vad.model.size;
    std::uint64_t needed = (tiny.model.size - 100'000) + vad.model.size + store::HEADROOM;

    space->answer = needed - 1;
    auto refused = store.download_with_vad(tiny.model, vad.model, cancel, record);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (Error{error::NoSpace{needed, needed - 1}}));
    EXPECT_TRUE(server->requests.empty());

    space->answer = needed;
    seen.clear();
    auto got = store.download_with_vad(tiny.model, vad.model, cancel, record);
    ASSERT_TRUE(got) << error::to_string(got.error());
    expect_installed();
    EXPECT_EQ(test::read_file(dir / vad.file), vad.content);
    ASSERT_EQ(server->requests.size(), 2u);
    EXPECT_TRUE(server->requests[0].address.ends_with(vad.file));
    EXPECT_EQ(seen.front(), (Progress{0, total}));
    EXPECT_EQ(seen.back(), (Progress{total, total}));
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].done, seen[i].done);
}

TEST_F(WithVadTest, AFailedVadLeavesTheModelAlone) {
    server->handler = [](const FakeRequest&) -> tl::expected<FakeReply, Error> { return FakeReply::of(404); };
    auto got = store.download_with_vad(tiny.model, vad.model, cancel, record);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error{error::Status{404}});
    ASSERT_EQ(server->requests.size(), 1u);
    EXPECT_TRUE(server->requests[0].address.ends_with(vad.file));
}

}  // namespace
}  // namespace voxlane_models
