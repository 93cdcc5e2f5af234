// The HTTP client over libcurl. curl follows no redirect and reads no proxy
// variable of its own: both are decided by us. The transfer runs on a multi
// handle that read() drives, so the body is pulled block by block on the
// caller's thread and our own head and read time-outs apply.

#include "voxlane_models/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace voxlane_models::http {

namespace {

using Clock = std::chrono::steady_clock;

Error network(std::string message) { return Error{error::Network{std::move(message)}}; }

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool header_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request and its response, shared by send() and the body reader.
class Transfer {
public:
    Transfer(Options options, ProxyChoice proxy) : options_(std::move(options)), proxy_(std::move(proxy)) {
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        errors_[0] = '\0';
    }
    ~Transfer() {
        if (multi_ != nullptr && easy_ != nullptr && added_) curl_multi_remove_handle(multi_, easy_);
        if (easy_ != nullptr) curl_easy_cleanup(easy_);
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    tl::expected<void, Error> start(const std::string& address, std::uint64_t offset) {
        if (multi_ == nullptr || easy_ == nullptr) return tl::unexpected(network("the HTTP client could not start"));
        std::string range = fmt::format("{}-", offset);
        std::string user_agent(USER_AGENT);

        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errors_);
        curl_easy_setopt(easy_, CURLOPT_URL, address.c_str());
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy_, CURLOPT_USERAGENT, user_agent.c_str());
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        // Our own address check comes first; curl refuses anything else too.
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 0L);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
        // An empty proxy turns off curl's own reading of the environment.
        curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.proxy ? proxy_.proxy->c_str() : "");
        curl_easy_setopt(easy_, CURLOPT_NOPROXY, proxy_.no_proxy ? proxy_.no_proxy->c_str() : "");
        // A proxy's own "200 Connection established" is not the answer.
        curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options_.ca_file.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, options_.ca_file.c_str());
        if (offset > 0) curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);

        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            return tl::unexpected(network("the HTTP client could not start"));
        }
        added_ = true;

        // The head's time runs once the connection is up (curl's connect
        // time-out covers the set-up); the outer bound holds in any case.
        Clock::time_point deadline = Clock::now() + options_.connect_timeout + options_.head_timeout;
        bool head_clock = false;
        while (!head_done_) {
            if (auto step = pump(); !step) return tl::unexpected(step.error());
            if (head_done_) break;
            if (finished_) return tl::unexpected(failure_or("the connection closed before a response"));
            auto now = Clock::now();
            if (!head_clock && connected()) {
                head_clock = true;
                deadline = std::min(deadline, now + options_.head_timeout);
            }
            if (now >= deadline) return tl::unexpected(network("timed out waiting for the response head"));
            wait(deadline - now);
        }
        return {};
    }

    std::uint16_t status() const { return status_; }
    const std::optional<std::string>& location() const { return location_; }
    const std::optional<std::string>& content_range() const { return content_range_; }

    tl::expected<std::size_t, std::string> read(std::span<char> buffer) {
        Clock::time_point deadline = Clock::now() + options_.read_timeout;
        while (pending_.size() == taken_) {
            if (finished_) {
                if (result_ != CURLE_OK) return tl::unexpected(failure_text());
                return std::size_t{0};
            }
            if (auto step = pump(); !step) return tl::unexpected(step.error().get<error::Network>()->message);
            if (pending_.size() != taken_ || finished_) continue;
            auto now = Clock::now();
            if (now >= deadline) return tl::unexpected(std::string("timed out reading the response body"));
            wait(deadline - now);
        }
        std::size_t count = std::min(buffer.size(), pending_.size() - taken_);
        std::memcpy(buffer.data(), pending_.data() + taken_, count);
        taken_ += count;
        if (taken_ == pending_.size()) {
            pending_.clear();
            taken_ = 0;
        }
        return count;
    }

private:
    tl::expected<void, Error> pump() {
        int running = 0;
        CURLMcode code = curl_multi_perform(multi_, &running);
        if (code != CURLM_OK) return tl::unexpected(network(curl_multi_strerror(code)));
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
                finished_ = true;
                result_ = message->data.result;
            }
        }
        return {};
    }

    void wait(Clock::duration left) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        int timeout = static_cast<int>(std::clamp<long long>(ms, 1, 1000));
        curl_multi_poll(multi_, nullptr, 0, timeout, nullptr);
    }

    // Connected, and the request about to go out or gone.
    bool connected() const {
        curl_off_t pretransfer = 0;
        return curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
    }

    std::string failure_text() const {
        if (errors_[0] != '\0') return std::string(trim(errors_));
        return curl_easy_strerror(result_);
    }

    Error failure_or(std::string fallback) const {
        if (result_ != CURLE_OK) return network(failure_text());
        return network(std::move(fallback));
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new status line starts a new response head (after a 1xx).
            self->location_.reset();
            self->content_range_.reset();
            std::size_t space = line.find(' ');
            unsigned code = 0;
            if (space != std::string_view::npos && line.size() >= space + 4) {
                for (std::size_t i = space + 1; i < space + 4; ++i) code = code * 10 + static_cast<unsigned>(line[i] - '0');
            }
            self->status_ = static_cast<std::uint16_t>(code);
        } else if (trim(line).empty()) {
            if (self->status_ >= 200) self->head_done_ = true;
        } else if (header_is(line, "location")) {
            if (!self->location_) self->location_ = std::string(trim(line.substr(9)));
        } else if (header_is(line, "content-range")) {
            if (!self->content_range_) self->content_range_ = std::string(trim(line.substr(14)));
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        self->pending_.append(data, size * count);
        return size * count;
    }

    Options options_;
    ProxyChoice proxy_;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    bool added_ = false;
    char errors_[CURL_ERROR_SIZE];
    bool head_done_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
    std::uint16_t status_ = 0;
    std::optional<std::string> location_;
    std::optional<std::string> content_range_;
    std::string pending_;
    std::size_t taken_ = 0;
};

class CurlBody final : public Body {
public:
    explicit CurlBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
    tl::expected<std::size_t, std::string> read(std::span<char> buffer) override { return transfer_->read(buffer); }

private:
    std::unique_ptr<Transfer> transfer_;
};

class CurlAgent final : public Agent {
public:
    // The proxy is chosen once, when the agent is built.
    explicit CurlAgent(Options options)
        : options_(std::move(options)),
          proxy_(proxy_from_env([](const char* name) { return std::getenv(name); })) {
        global_init();
    }

    tl::expected<Response, Error> send(const std::string& address, std::uint64_t offset) override {
        auto transfer = std::make_unique<Transfer>(options_, proxy_);
        if (auto started = transfer->start(address, offset); !started) return tl::unexpected(started.error());
        Response response;
        response.status = transfer->status();
        response.location = transfer->location();
        response.content_range = transfer->content_range();
        response.body = std::make_unique<CurlBody>(std::move(transfer));
        return response;
    }

private:
    Options options_;
    ProxyChoice proxy_;
};

}  // namespace

std::unique_ptr<Agent> agent() { return agent(Options{}); }

std::unique_ptr<Agent> agent(Options options) { return std::make_unique<CurlAgent>(std::move(options)); }

}  // namespace voxlane_models::http
