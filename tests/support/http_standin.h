// A small web server on loopback for the statistics-upload tests: it
// records each request's head (or, for a proxy handshake, the first bytes
// it gets) and answers from its script. Optionally over TLS with a
// certificate made for the run. Every connection is bounded in size and
// time, and the server stops with its object.
#ifndef VNLX_TESTS_HTTP_STANDIN_H
#define VNLX_TESTS_HTTP_STANDIN_H

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class HttpStandIn {
public:
    enum Mode {
        ANSWER,  // read the head, send the scripted response, close
        SILENT,  // read the head, then say nothing until the client leaves
        DROP,    // take the first bytes (a proxy handshake) and close
    };

    // A server certificate for "localhost", signed by its own key, for a
    // TLS server; the caller frees it with SSL_CTX_free.
    static SSL_CTX *selfSignedContext()
    {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *cert = X509_new();
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        bool ok = key && cert && ctx;
        if (ok) {
            X509_set_version(cert, 2);
            ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
            X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
            X509_set_pubkey(cert, key);
            X509_NAME *name = X509_get_subject_name(cert);
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char *>("localhost"), -1,
                                       -1, 0);
            X509_set_issuer_name(cert, name);
            ok = X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                 SSL_CTX_use_PrivateKey(ctx, key) == 1;
        }
        X509_free(cert);
        EVP_PKEY_free(key);
        if (!ok) {
            SSL_CTX_free(ctx);
            return nullptr;
        }
        return ctx;
    }

    explicit HttpStandIn(SSL_CTX *tls = nullptr) : m_tls(tls) {}
    ~HttpStandIn() { stop(); }
    HttpStandIn(const HttpStandIn &) = delete;
    HttpStandIn &operator=(const HttpStandIn &) = delete;

    // Listens on 127.0.0.1 at a free port.
    bool start()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(m_listen, 16) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            close(m_listen);
            m_listen = -1;
            return false;
        }
        m_port = ntohs(addr.sin_port);
        m_stop = false;
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            close(m_listen);
        m_listen = -1;
    }

    int port() const { return m_port; }
    std::string base() const
    {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
    }

    void setMode(Mode mode) { m_mode = mode; }
    // The body answering a service check ("Status=SystemVariable" in the
    // request target), and the body answering anything else.
    void setBodies(const std::string &status, const std::string &other)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statusBody = status;
        m_otherBody = other;
    }

    // What each connection brought: the request head, or the first bytes.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    // The request targets (second word of each request line).
    std::vector<std::string> targets()
    {
        std::vector<std::string> out;
        for (const std::string &head : requests()) {
            size_t a = head.find(' ');
            size_t b = a == std::string::npos ? a : head.find(' ', a + 1);
            out.push_back(b == std::string::npos ? "" : head.substr(a + 1, b - a - 1));
        }
        return out;
    }

private:
    static const size_t kHeadLimit = 65536;
    static constexpr int kConnectionSeconds = 20;

    void serve()
    {
        while (!m_stop) {
            pollfd p = {m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            handle(fd);
            close(fd);
        }
    }

    // Some bytes of the connection: >0 read, 0 end, -1 nothing yet.
    int receive(int fd, SSL *ssl, char *buf, int size)
    {
        pollfd p = {fd, POLLIN, 0};
        if (!(ssl && SSL_pending(ssl) > 0) && poll(&p, 1, 100) <= 0)
            return -1;
        if (!ssl) {
            ssize_t n = recv(fd, buf, static_cast<size_t>(size), 0);
            return n > 0 ? static_cast<int>(n) : n == 0 ? 0 : (errno == EINTR ? -1 : 0);
        }
        int n = SSL_read(ssl, buf, size);
        if (n > 0)
            return n;
        int err = SSL_get_error(ssl, n);
        return err == SSL_ERROR_WANT_READ ? -1 : 0;
    }

    void handle(int fd)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectionSeconds);
        SSL *ssl = nullptr;
        if (m_tls) {
            timeval tv = {kConnectionSeconds, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ssl = SSL_new(m_tls);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                return;
            }
        }
        std::string head;
        char buf[4096];
        bool ended = false;
        while (!m_stop && std::chrono::steady_clock::now() < deadline && head.size() < kHeadLimit &&
               head.find("\r\n\r\n") == std::string::npos) {
            int n = receive(fd, ssl, buf, sizeof buf);
            if (n == 0) {
                ended = true;
                break;
            }
            if (n > 0)
                head.append(buf, static_cast<size_t>(n));
            else if (m_mode == DROP && !head.empty())
                break;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(head);
        }
        if (m_mode == ANSWER && !ended) {
            std::string body;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                body = head.find("Status=SystemVariable") != std::string::npos ? m_statusBody
                                                                               : m_otherBody;
            }
            std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                   body;
            if (ssl)
                SSL_write(ssl, response.data(), static_cast<int>(response.size()));
            else
                send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        } else if (m_mode == SILENT) {
            // Until the client gives up and closes.
            while (!m_stop && std::chrono::steady_clock::now() < deadline &&
                   receive(fd, ssl, buf, sizeof buf) != 0) {
            }
        }
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }

    SSL_CTX *m_tls;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{true};
    std::atomic<Mode> m_mode{ANSWER};
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_statusBody = "m_servlet_version=1";
    std::string m_otherBody = "Success";
    std::vector<std::string> m_requests;
};

#endif
