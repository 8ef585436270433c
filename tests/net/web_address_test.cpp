#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/web_address.h"
#include "platform/shell.h"

namespace qv {
namespace {

class RecordingShell final : public platform::Shell {
public:
    Status open_url(std::string_view address) override {
        opened.emplace_back(address);
        if (fail) return Error("No application is associated with the specified file");
        return {};
    }
    Result<std::filesystem::path> executable_path() override { return std::filesystem::path("/opt/qv/quorvellane"); }
    Status create_shell_link(const std::filesystem::path&, const std::filesystem::path&,
                             const std::filesystem::path&) override {
        return {};
    }
    Result<int> run_self(std::string_view) override { return 0; }
    std::vector<std::string> opened;
    bool fail = false;
};

struct AddressCase {
    const char* name;
    const char* address;
    bool accepted;
};

class WebAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebAddress, OnlyPlainHttpAndHttpsAddressesReachTheShell) {
    RecordingShell shell;
    platform::ScopedShell scoped(shell);
    const auto& c = GetParam();
    Status r = open_url(c.address);
    EXPECT_EQ(r.ok(), c.accepted) << c.address;
    if (c.accepted) {
        ASSERT_EQ(shell.opened.size(), 1u);
        EXPECT_EQ(shell.opened[0], c.address);  // whole, query included
    } else {
        EXPECT_TRUE(shell.opened.empty());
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
    RecordingShell shell;
    shell.fail = true;
    platform::ScopedShell scoped(shell);
    Status r = open_url("https://ruxo.com");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Failed to open web address: No application is associated with the specified file");
}

}  // namespace
}  // namespace qv
