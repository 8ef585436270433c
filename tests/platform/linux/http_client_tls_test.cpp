// Certificates are always checked: a TLS server on 127.0.0.1 with a self-signed certificate is
// refused with a `tls` failure before any request is sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/http_client.h"

namespace qv::platform {
namespace {

// Serves TLS with a fresh self-signed certificate for 127.0.0.1 to one connection.
class SelfSignedTlsServer {
public:
    // Prepares the certificate and TLS context first, then the listening socket, and starts the
    // thread last, because the thread uses both. The port is known once the constructor returns,
    // and the socket is already listening, so a client may connect at once.
    SelfSignedTlsServer() {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        // The version field counts from zero, so 2 means X.509 v3.
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        // Valid from now for one hour, so the certificate is within its dates and expiry is not
        // the reason for a refusal.
        X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name and the certificate is signed with its own key,
        // which makes it self-signed. Signing comes last because it covers the fields set before
        // it.
        X509_set_issuer_name(cert_, name);
        X509_set_pubkey(cert_, key_);
        X509_sign(cert_, key_, EVP_sha256());
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert_);
        SSL_CTX_use_PrivateKey(ctx_, key_);

        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still zero, so the system picks a free one, and getsockname
        // reads back which.
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listener_, 4);
        thread_ = std::thread([this] {
            const int s = accept(listener_, nullptr, nullptr);
            // accept also returns with an error when the destructor shuts the listener down before
            // a client came.
            if (s < 0) return;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, s);
            if (SSL_accept(ssl) == 1) {
                handshake_completed_ = true;
                char buf[1024];
                // Set only when decrypted application data arrives, so a handshake alone does not
                // count as a request.
                if (SSL_read(ssl, buf, sizeof buf) > 0) request_read_ = true;
                const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                // The size less one leaves out the string's terminating zero.
                SSL_write(ssl, reply, sizeof reply - 1);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(s);
        });
    }
    ~SelfSignedTlsServer() {
        // Wakes the thread if it still waits in accept; without this, join would hang when no
        // client connected. The context, certificate and key are freed only after the join, since
        // the thread may use them until then.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        SSL_CTX_free(ctx_);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    int port() const { return port_; }
    bool request_read() const { return request_read_; }

private:
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> handshake_completed_{false};
    // Written by the server thread and read by the test's thread, hence atomic.
    std::atomic<bool> request_read_{false};
};

TEST(HttpClientTls, RefusesAServerWhoseCertificateIsNotTrusted) {
    SelfSignedTlsServer server;
    HttpRequest r;
    r.method = "POST";
    r.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/auth/tokens/validate";
    r.headers = {{"Authorization", "Bearer must-not-leave"}};
    // The limits keep a stalled handshake from hanging the test run.
    r.connect_timeout = std::chrono::seconds(5);
    r.total_timeout = std::chrono::seconds(10);
    const HttpOutcome outcome = system_http_client().send(r);
    ASSERT_TRUE(std::holds_alternative<TransportError>(outcome));
    const auto& e = std::get<TransportError>(outcome);
    EXPECT_EQ(e.kind, TransportFailure::tls) << e.message;
    EXPECT_NE(e.message.find("TLS"), std::string::npos);
    // The kind of error alone would not show that the bearer header stayed back, so the server's
    // own view is checked too.
    EXPECT_FALSE(server.request_read()) << "the request went out over an unchecked connection";
}

}  // namespace
}  // namespace qv::platform
