// The system's texts for error codes, in the one form every Windows service reports them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/win32/win_error.h"

namespace qv::win32 {
namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Win32ErrorText, AKnownCodeGivesTheSystemTextWithoutLineBreakThenTheCode) {
    const std::string text = os_error_text(ERROR_ACCESS_DENIED);
    ASSERT_TRUE(ends_with(text, " (os error 5)")) << text;
    const std::string system = text.substr(0, text.size() - std::string(" (os error 5)").size());
    EXPECT_FALSE(system.empty());
    EXPECT_EQ(system.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(system, system_message(ERROR_ACCESS_DENIED));
}

TEST(Win32ErrorText, ACodeWithoutSystemTextSaysUnknown) {
    constexpr DWORD kNoSuchCode = 0x2000FFFF;  // customer bit set: the system has no text for it
    EXPECT_EQ(system_message(kNoSuchCode), "");
    EXPECT_EQ(os_error_text(kNoSuchCode), "Unknown error (os error 536936447)");
    EXPECT_EQ(os_error(kNoSuchCode).message(), "Unknown error (os error 536936447)");
}

TEST(Win32ErrorText, AnHresultIsShownInHexadecimal) {
    // Windows has a text for E_POINTER; Wine may not, and then the code stands alone.
    const std::string text = hresult_text(E_POINTER);
    EXPECT_TRUE(ends_with(text, " (0x80004003)") || text == "HRESULT 0x80004003") << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(hresult_text(static_cast<HRESULT>(0xA000FFFF)), "HRESULT 0xA000FFFF");
}

TEST(Win32ErrorText, TheLastErrorIsTheCallingThreadsOwn) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(ends_with(last_os_error().message(), " (os error 2)")) << last_os_error().message();
}

}  // namespace
}  // namespace qv::win32
