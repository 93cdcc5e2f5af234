#include "support/tls_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace voxlane_models::test {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(fmt::format("test server: {} failed", what));
}

void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Waits until the client closes the connection or the server stops.
void wait_for_close(int fd, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, 50);
        if (ready > 0) {
            char byte;
            if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
            // Data the client still sends (such as a TLS alert) is not ours to read: drop it.
            ::recv(fd, &byte, 1, MSG_DONTWAIT);
        }
    }
}

}  // namespace

struct TlsServer::Tls {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SSL_CTX* context = nullptr;
    ~Tls() {
        SSL_CTX_free(context);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TlsServer::TlsServer(Handler handler) : handler_(std::move(handler)), tls_(std::make_unique<Tls>()) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that leaves early must not end the test run

    tls_->key = EVP_EC_gen("P-256");
    check(tls_->key != nullptr, "key generation");
    tls_->cert = X509_new();
    X509* cert = tls_->cert;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, tls_->key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    check(X509_sign(cert, tls_->key, EVP_sha256()) > 0, "certificate signing");

    std::string pattern = (std::filesystem::temp_directory_path() / "voxlane-test-ca-XXXXXX").string();
    int ca_fd = ::mkstemp(pattern.data());
    check(ca_fd >= 0, "certificate file");
    ca_file_ = pattern;
    FILE* out = ::fdopen(ca_fd, "w");
    check(out != nullptr && PEM_write_X509(out, cert) == 1, "certificate writing");
    std::fclose(out);

    tls_->context = SSL_CTX_new(TLS_server_method());
    check(tls_->context != nullptr, "TLS context");
    check(SSL_CTX_use_certificate(tls_->context, cert) == 1, "TLS certificate");
    check(SSL_CTX_use_PrivateKey(tls_->context, tls_->key) == 1, "TLS key");

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listen_fd_ >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    check(::listen(listen_fd_, 16) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    std::error_code ec;
    std::filesystem::remove(ca_file_, ec);
}

std::vector<HttpRequest> TlsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TlsServer::serve() {
    while (!stop_.load()) {
        pollfd entry{listen_fd_, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        handle(fd);
        ::close(fd);
    }
}

void TlsServer::handle(int fd) {
    if (int delay = handshake_delay_ms_.load(); delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    SSL* ssl = SSL_new(tls_->context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) {
            SSL_free(ssl);
            return;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
    HttpRequest request;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    std::size_t space = first.find(' ');
    request.path = first.substr(space + 1, first.rfind(' ') - space - 1);
    std::size_t at = line_end + 2;
    while (true) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        std::string line = head.substr(at, end - at);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string key = line.substr(0, colon);
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t value = line.find_first_not_of(' ', colon + 1);
            request.headers[key] = value == std::string::npos ? "" : line.substr(value);
        }
        at = end + 2;
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    HttpReply reply = handler_(request);
    if (reply.stall_before_head) {
        wait_for_close(fd, stop_);
    } else {
        std::string out = fmt::format("HTTP/1.1 {} Test\r\n", reply.status);
        for (const auto& [key, value] : reply.headers) out += fmt::format("{}: {}\r\n", key, value);
        out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n",
                           reply.content_length.value_or(reply.body.size()));
        out += reply.body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            int put = SSL_write(ssl, out.data() + sent, static_cast<int>(std::min<std::size_t>(out.size() - sent, 1 << 16)));
            if (put <= 0) break;
            sent += static_cast<std::size_t>(put);
        }
        if (reply.stall_after_body) wait_for_close(fd, stop_);
        else SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
}

}  // namespace voxlane_models::test
