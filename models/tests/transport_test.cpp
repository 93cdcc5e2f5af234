// The real client against an HTTPS server of our own on loopback.

#include "voxlane_models/http.hpp"
#include "voxlane_models/store.hpp"
#include "voxlane_models_testing/fake_space.hpp"
#include "voxlane_models_testing/source_at.hpp"

#include "support/connect_proxy.hpp"
#include "support/model_files.hpp"
#include "support/tls_server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>

namespace voxlane_models {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::HttpRequest;
using test::TestModel;

constexpr std::string_view FILE_PATH = "/tests/models/resolve/main/ggml-wire-test.bin";

// Serves the model file with ranges at its path, and scripted answers elsewhere.
class TransportTest : public ::testing::Test {
protected:
    TestModel wire{"wire-test", test::content_of(700'000, 7)};
    std::string served = wire.content;
    std::function<void(HttpReply&)> adjust;  // changes the file's answer
    std::map<std::string, HttpReply> routes;
    test::TlsServer server{[this](const HttpRequest& request) { return answer(request); }};
    test::TempDir temp;
    fs::path dir = temp.path / "models";
    std::shared_ptr<testing::FakeSpaceState> space = std::make_shared<testing::FakeSpaceState>();
    std::atomic<bool> cancel{false};

    std::string base() const { return fmt::format("https://localhost:{}/", server.port()); }
    std::string at(std::string_view host, std::string_view path) const {
        return fmt::format("https://{}:{}{}", host, server.port(), path);
    }
    source::Source loopback() const { return testing::source_at(base(), "localhost", "127.0.0.1"); }
    http::Options quick() const {
        http::Options options;
        options.ca_file = server.ca_file().string();
        options.head_timeout = std::chrono::milliseconds(2000);
        options.read_timeout = std::chrono::milliseconds(2000);
        return options;
    }
    store::Store make_store(http::Options options) {
        return store::Store(dir, loopback(), std::make_unique<testing::FakeSpace>(space), http::agent(options));
    }

    HttpReply answer(const HttpRequest& request) {
        if (auto route = routes.find(request.path); route != routes.end()) return route->second;
        if (request.path != FILE_PATH) return HttpReply{404, {}, "not here", {}, false, false};
        HttpReply reply;
        reply.body = served;
        if (auto range = request.headers.find("range"); range != request.headers.end()) {
            std::uint64_t from = std::stoull(range->second.substr(6));
            reply.status = 206;
            reply.headers.emplace_back("Content-Range",
                                       fmt::format("bytes {}-{}/{}", from, served.size() - 1, served.size()));
            reply.body = served.substr(from);
        }
        if (adjust) adjust(reply);
        return reply;
    }
    static HttpReply redirect(std::string location) {
        HttpReply reply;
        reply.status = 302;
        reply.headers.emplace_back("Location", std::move(location));
        return reply;
    }
    fs::path finished() const { return dir / wire.file; }
    fs::path part() const { return dir / (wire.file + ".part"); }
};

TEST_F(TransportTest, DownloadAndResumeGiveTheVerifiedFile) {
    auto store = make_store(quick());
    auto got = store.download(wire.model, cancel, nullptr);
    ASSERT_TRUE(got) << error::to_string(got.error());
    EXPECT_EQ(test::read_file(finished()), wire.content);

    fs::remove(finished());
    test::write_file(part(), std::string_view(wire.content).substr(0, 250'000));
    auto resumed = store.download(wire.model, cancel, nullptr);
    ASSERT_TRUE(resumed) << error::to_string(resumed.error());
    EXPECT_EQ(test::read_file(finished()), wire.content);
    EXPECT_FALSE(fs::exists(part()));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const HttpRequest& request : requests) {
        EXPECT_EQ(request.path, FILE_PATH);
        EXPECT_EQ(request.headers.at("user-agent"), "voxlane/0.12.0");
        EXPECT_FALSE(request.headers.contains("accept-encoding"));
    }
    EXPECT_FALSE(requests[0].headers.contains("range"));
    EXPECT_EQ(requests[1].headers.at("range"), "bytes=250000-");
}

TEST_F(TransportTest, RedirectsStayOnTheHostsDomains) {
    routes["/to-alias"] = redirect(at("127.0.0.1", FILE_PATH));
    routes["/to-path"] = redirect(std::string(FILE_PATH));
    routes["/to-foreign"] = redirect(at("foreign.invalid", FILE_PATH));
    routes["/to-http"] = redirect(fmt::format("http://localhost:{}{}", server.port(), FILE_PATH));
    routes["/to-relative"] = redirect("resolve/main/x");
    for (int i = 0; i < 5; ++i) routes[fmt::format("/hop{}", i)] = redirect(fmt::format("/hop{}", i + 1));
    routes["/hop5"] = redirect(std::string(FILE_PATH));

    struct Case {
        std::string path;
        std::optional<Error> error;
        std::size_t requests;
    };
    const Case cases[] = {
        {"/to-alias", std::nullopt, 2},
        {"/to-path", std::nullopt, 2},
        {"/hop1", std::nullopt, 6},  // five redirects
        {"/hop0", Error{error::Network{"more than 5 redirects"}}, 6},
        {"/to-foreign", Error{error::Refused{"https://foreign.invalid"}}, 1},
        {"/to-http", Error{error::Refused{"http://localhost"}}, 1},
        {"/to-relative", Error{error::Refused{"a relative redirect"}}, 1},
        {"/missing", Error{error::Status{404}}, 1},
    };
    auto agent = http::agent(quick());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::size_t before = server.requests().size();
        auto got = http::get(*agent, loopback(), at("localhost", c.path), 0);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
        } else {
            ASSERT_TRUE(got) << error::to_string(got.error());
            EXPECT_EQ(got->start, 0u);
        }
        EXPECT_EQ(server.requests().size() - before, c.requests);
    }
}

TEST_F(TransportTest, ServerFaultsKeepOnlyWhatIsSound) {
    const std::uint64_t size = wire.model.size;
    struct Case {
        std::string name;
        std::function<void(HttpReply&)> adjust;
        std::function<bool(const Error&)> expected;
        std::optional<std::uint64_t> part_kept;  // nothing: no ".part" file
    };
    const Case cases[] = {
        {"server error", [](HttpReply& r) { r = HttpReply{500, {}, "", {}, false, false}; },
         [](const Error& e) { return e == Error{error::Status{500}}; }, std::nullopt},
        {"wrong content",
         [](HttpReply& r) { r.body[123] ^= 1; },
         [](const Error& e) { return e.is<error::Checksum>(); }, std::nullopt},
        {"too long",
         [](HttpReply& r) { r.body += "extra"; },
         [size](const Error& e) { return e == Error{error::TooLarge{size}}; }, std::nullopt},
        {"cut off",
         [](HttpReply& r) {
             r.content_length = r.body.size();
             r.body.resize(300'000);
         },
         [](const Error& e) { return e.is<error::Network>(); }, 300'000},
        {"stalled body",
         [](HttpReply& r) {
             r.content_length = r.body.size();
             r.body.resize(200'000);
             r.stall_after_body = true;
         },
         [](const Error& e) { return e == Error{error::Network{"timed out reading the response body"}}; }, 200'000},
        {"stalled head", [](HttpReply& r) { r.stall_before_head = true; },
         [](const Error& e) { return e == Error{error::Network{"timed out waiting for the response head"}}; },
         std::nullopt},
    };
    auto store = make_store(quick());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        adjust = c.adjust;
        auto got = store.download(wire.model, cancel, nullptr);
        ASSERT_FALSE(got);
        EXPECT_TRUE(c.expected(got.error())) << error::to_string(got.error());
        EXPECT_FALSE(fs::exists(finished()));
        if (c.part_kept) {
            std::string kept = test::read_file(part());
            EXPECT_EQ(kept.size(), *c.part_kept);
            EXPECT_EQ(kept, wire.content.substr(0, kept.size()));
        } else {
            EXPECT_FALSE(fs::exists(part()));
        }
    }
}

TEST_F(TransportTest, CancelKeepsThePart) {
    std::uint64_t cancelled_at = 0;
    auto store = make_store(quick());
    auto got = store.download(wire.model, cancel, [&](store::Progress p) {
        if (p.done >= 100'000 && !cancel) {
            cancel = true;
            cancelled_at = p.done;
        }
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error{error::Cancelled{}});
    EXPECT_EQ(test::read_file(part()), wire.content.substr(0, cancelled_at));
}

TEST_F(TransportTest, TheHeadTimeStartsOnceConnected) {
    // A set-up slower than the head's time-out, within the connect time-out.
    server.delay_handshakes(quick().head_timeout + std::chrono::milliseconds(1000));
    auto got = http::get(*http::agent(quick()), loopback(), at("localhost", FILE_PATH), 0);
    ASSERT_TRUE(got) << error::to_string(got.error());
    EXPECT_EQ(got->start, 0u);
}

TEST_F(TransportTest, CertificatesAreChecked) {
    http::Options system_roots = quick();
    system_roots.ca_file.clear();
    auto got = http::get(*http::agent(system_roots), loopback(), at("localhost", FILE_PATH), 0);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<error::Network>()) << error::to_string(got.error());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TransportTest, TheAgentItselfSpeaksOnlyHttps) {
    auto agent = http::agent(quick());
    const std::string port = std::to_string(server.port());
    const std::vector<std::string> addresses = {"http://127.0.0.1:" + port + "/f", "ftp://127.0.0.1:" + port + "/f",
                                                "file:///etc/passwd", "dict://127.0.0.1:" + port + "/f",
                                                "gopher://127.0.0.1:" + port + "/f"};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        auto sent = agent->send(address, 0);
        ASSERT_FALSE(sent);
        EXPECT_TRUE(sent.error().is<error::Network>()) << error::to_string(sent.error());
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(agent->send(at("localhost", FILE_PATH), 0)) << "https still goes through";
}

// Restores the proxy variables a case changes.
class ProxyEnv {
public:
    ProxyEnv() {
        for (const char* name : NAMES) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    ~ProxyEnv() {
        for (const char* name : NAMES) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ProxyEnv(const ProxyEnv&) = delete;
    ProxyEnv& operator=(const ProxyEnv&) = delete;

private:
    static constexpr const char* NAMES[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                                            "HTTP_PROXY", "http_proxy", "NO_PROXY",  "no_proxy"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(TransportTest, ProxyComesFromTheEnvironment) {
    test::ConnectProxy proxy;
    const std::string live = fmt::format("http://127.0.0.1:{}", proxy.port());
    const std::string dead = "http://127.0.0.1:1";  // refuses every connection
    struct Case {
        std::vector<std::pair<const char*, std::string>> env;
        bool ok;
        bool tunnelled;
        std::uint64_t offset = 0;
    };
    const Case cases[] = {
        {{}, true, false},
        {{{"HTTPS_PROXY", live}}, true, true},
        {{{"HTTPS_PROXY", live}}, true, true, 1000},  // the tunnel's own answer is not the range's
        {{{"http_proxy", live}}, true, true},
        {{{"ALL_PROXY", live}, {"https_proxy", dead}}, true, true},
        {{{"all_proxy", dead}, {"HTTPS_PROXY", live}}, false, false},
        {{{"https_proxy", dead}, {"NO_PROXY", "localhost"}}, true, false},
        {{{"HTTP_PROXY", dead}, {"no_proxy", "example.org,localhost"}}, true, false},
    };
    for (const Case& c : cases) {
        ProxyEnv env;
        for (const auto& [name, value] : c.env) ::setenv(name, value.c_str(), 1);
        SCOPED_TRACE(c.env.empty() ? std::string("no proxy") : c.env[0].first + ("=" + c.env[0].second));
        int before = proxy.tunnels();
        auto got = http::get(*http::agent(quick()), loopback(), at("localhost", FILE_PATH), c.offset);
        EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : error::to_string(got.error()));
        if (got) {
            EXPECT_EQ(got->start, c.offset);
            std::vector<char> buffer(store::BLOCK);
            std::uint64_t total = 0;
            while (auto read = got->body->read(buffer)) {
                if (*read == 0) break;
                total += *read;
            }
            EXPECT_EQ(total, wire.model.size - c.offset);
        }
        EXPECT_EQ(proxy.tunnels() - before, c.tunnelled ? 1 : 0);
    }
}

}  // namespace
}  // namespace voxlane_models
