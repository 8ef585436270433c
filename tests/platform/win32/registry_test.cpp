// The real registry (under Wine in CI): write, read and delete under a test key of the current user.
#include <gtest/gtest.h>

#include <variant>

#include <windows.h>

#include "store/user_folders.h"
#include "platform/registry.h"

namespace qv::platform {
namespace {

// Each test works under a key of its own. CTest runs the cases as separate processes side by side,
// all against one registry (one Wine prefix, or the user's hive on Windows); a shared key would let
// one case's clean-up delete another's values between its write and its read.
std::string own_test_key() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("Software\\QuorvellaneTest\\") + info->test_suite_name() + "." + info->name() + "." +
           std::to_string(GetCurrentProcessId());
}

class Win32RegistryTest : public ::testing::Test {
protected:
    Win32RegistryTest() : key_(own_test_key()) { (void)registry().delete_tree(Hive::CurrentUser, key_); }
    ~Win32RegistryTest() override { (void)registry().delete_tree(Hive::CurrentUser, key_); }

    const std::string key_;
};

TEST_F(Win32RegistryTest, WrittenStringReadsBackAsRegSzWithTerminator) {
    ASSERT_TRUE(registry().write_string(Hive::CurrentUser, key_ + "\\Sub\\Deeper", "Name",
                                        "caf\xC3\xA9").ok());
    ASSERT_TRUE(registry().write_string(Hive::CurrentUser, key_, "", "default").ok());
    auto r = registry().read_value(Hive::CurrentUser, key_ + "\\sub\\deeper", "name");
    const auto* v = std::get_if<RegistryValue>(&r);
    ASSERT_NE(v, nullptr) << std::get<RegistryFailure>(r).message;
    EXPECT_EQ(v->type, RegType::String);
    EXPECT_EQ(v->data, utf16le_from_utf8("caf\xC3\xA9"));
    auto d = registry().read_value(Hive::CurrentUser, key_, "");
    ASSERT_NE(std::get_if<RegistryValue>(&d), nullptr);
    EXPECT_EQ(std::get<RegistryValue>(d).data, utf16le_from_utf8("default"));
}

TEST_F(Win32RegistryTest, SizeLimitFailsWithMoreData) {
    ASSERT_TRUE(registry().write_string(Hive::CurrentUser, key_, "Long", std::string(300, 'x')).ok());
    auto limited = registry().read_value(Hive::CurrentUser, key_, "Long", 512);
    const auto* f = std::get_if<RegistryFailure>(&limited);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stage, RegistryFailure::Stage::ReadValue);
    EXPECT_EQ(f->code, kErrorMoreData);
    auto whole = registry().read_value(Hive::CurrentUser, key_, "Long");
    ASSERT_NE(std::get_if<RegistryValue>(&whole), nullptr);
    EXPECT_EQ(std::get<RegistryValue>(whole).data.size(), 602u);
}

TEST_F(Win32RegistryTest, MissingKeyAndValueReportTheirStageCodeAndSystemText) {
    auto no_key = registry().read_value(Hive::CurrentUser, key_ + "\\Absent", "x");
    const auto* f = std::get_if<RegistryFailure>(&no_key);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stage, RegistryFailure::Stage::OpenKey);
    EXPECT_EQ(f->code, kErrorFileNotFound);
    EXPECT_FALSE(f->message.empty());
    EXPECT_NE(f->message.back(), '\n');
    ASSERT_TRUE(registry().write_string(Hive::CurrentUser, key_, "a", "1").ok());
    auto no_value = registry().read_value(Hive::CurrentUser, key_, "b");
    ASSERT_NE(std::get_if<RegistryFailure>(&no_value), nullptr);
    EXPECT_EQ(std::get<RegistryFailure>(no_value).stage, RegistryFailure::Stage::ReadValue);
}

TEST_F(Win32RegistryTest, DeleteTreeRemovesSubkeysAndAMissingKeyIsSuccess) {
    ASSERT_TRUE(registry().write_string(Hive::CurrentUser, key_ + "\\A\\B", "v", "1").ok());
    ASSERT_TRUE(registry().delete_tree(Hive::CurrentUser, key_).ok());
    auto gone = registry().read_value(Hive::CurrentUser, key_, "v");
    ASSERT_NE(std::get_if<RegistryFailure>(&gone), nullptr);
    EXPECT_EQ(std::get<RegistryFailure>(gone).stage, RegistryFailure::Stage::OpenKey);
    EXPECT_TRUE(registry().delete_tree(Hive::CurrentUser, key_).ok());
}

TEST(Win32MachineGuid, IsReadableAsStringAndAsHardwareId) {
    auto r = registry().read_value(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", 512);
    const auto* v = std::get_if<RegistryValue>(&r);
    ASSERT_NE(v, nullptr) << std::get<RegistryFailure>(r).message;
    EXPECT_EQ(v->type, RegType::String);
    auto id = get_hardware_id();
    ASSERT_TRUE(id.ok()) << id.error().full();
    EXPECT_EQ(id->size(), 36u);  // a GUID in its usual text form
}

}  // namespace
}  // namespace qv::platform
