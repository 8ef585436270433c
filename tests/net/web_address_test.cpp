#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/web_address.h"
#include "platform/shell.h"
#include "fakes/fake_shell.h"

namespace qv {
namespace {

struct AddressCase {
    const char* name;
    const char* address;
    bool accepted;
};

class WebAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebAddress, OnlyPlainHttpAndHttpsAddressesReachTheShell) {
    testing::FakeShell shell;
    platform::ScopedShell scoped(shell);
    const auto& c = GetParam();
    Status r = open_url(c.address);
    EXPECT_EQ(r.ok(), c.accepted) << c.address;
    if (c.accepted) {
        EXPECT_EQ(shell.opened(), std::vector<std::string>{c.address});  // whole, query included
    } else {
        EXPECT_TRUE(shell.opened().empty());
        EXPECT_EQ(r.error().message().rfind("Refused to open web address: ", 0), 0u) << r.error().message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WebAddress,
    ::testing::Values(
        AddressCase{"dashboard", "https://quorvellane.com/dashboard", true},
        AddressCase{"query_with_ampersand", "https://quorvellane.com/auth?app=q&hardware_id=ab%20cd&redirect_uri=qvell://auth", true},
        AddressCase{"plain_http", "http://127.0.0.1:8080/x", true},
        AddressCase{"upper_case_scheme", "HTTPS://ruxo.com", true},
        AddressCase{"percent_name_stays_literal", "https://ruxo.com/?q=%USERPROFILE%", true},
        AddressCase{"file_scheme", "file:///C:/Windows/System32/calc.exe", false},
        AddressCase{"own_scheme", "qvell://auth?token=abc", false},
        AddressCase{"no_scheme", "quorvellane.com", false},
        AddressCase{"program_path", "C:\\Windows\\notepad.exe", false},
        AddressCase{"no_host", "https:///path", false},
        AddressCase{"double_quote", "https://ruxo.com/\" & calc", false},
        AddressCase{"line_break", "https://ruxo.com/\r\ncalc", false},
        AddressCase{"blank", "https://ruxo.com/a b", false},
        AddressCase{"empty", "", false}),
    [](const ::testing::TestParamInfo<AddressCase>& tp) { return std::string(tp.param.name); });

TEST(WebAddressOpening, AShellFailureReachesTheCallerWithContext) {
    testing::FakeShell shell;
    shell.open_url_error = "No application is associated with the specified file";
    platform::ScopedShell scoped(shell);
    Status r = open_url("https://ruxo.com");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Failed to open web address: No application is associated with the specified file");
}


}  // namespace
}  // namespace qv
