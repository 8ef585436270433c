// libcurl takes proxies from the environment; a loopback address must never go through one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fakes/fake_http_server.h"
#include "platform/http_client.h"

namespace qv::platform {
namespace {

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HttpClientProxy, IsBypassedForLoopbackAddresses) {
    qv::testing::FakeHttpServer proxy;
    qv::testing::FakeHttpServer server;
    ScopedEnv a("http_proxy", proxy.base_url());
    ScopedEnv b("HTTPS_PROXY", proxy.base_url());
    ScopedEnv c("ALL_PROXY", proxy.base_url());
    ScopedEnv d("NO_PROXY", "");
    ScopedEnv e("no_proxy", "");
    HttpRequest r;
    r.url = server.url("/direct");
    const HttpOutcome outcome = system_http_client().send(r);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(proxy.request_count(), 0u);
}

}  // namespace
}  // namespace qv::platform
