// The real registry (under Wine in CI): write, read and delete under a test key of the current user.
#include <gtest/gtest.h>

#include <variant>

#include "store/user_folders.h"
#include "platform/registry.h"

namespace qv::platform {
namespace {

constexpr const char* kTestKey = "Software\\QuorvellaneTest";

class Win32RegistryTest : public ::testing::Test {
protected:
    Win32RegistryTest() { (void)registry().delete_tree(Hive::CurrentUser, kTestKey); }
    ~Win32RegistryTest() override { (void)registry().delete_tree(Hive::CurrentUser, kTestKey); }
};

TEST_F(Win32RegistryTest, WrittenStringReadsBackAsRegSzWithTerminator) {
    ASSERT_TRUE(registry().write_string(Hive::CurrentUser, std::string(kTestKey) + "\\Sub\\Deeper", "Name",
                                        "caf\xC3\xA9").ok());
    ASSERT_TRUE(registry().write_string(Hive::CurrentUser, kTestKey, "", "default").ok());
    auto r = registry().read_value(Hive::CurrentUser, std::string(kTestKey) + "\\sub\\deeper", "name");
    const auto* v = std::get_if<RegistryValue>(&r);
    ASSERT_NE(v, nullptr) << std::get<RegistryFailure>(r).message;
    EXPECT_EQ(v->type, RegType::String);
    EXPECT_EQ(v->data, utf16le_from_utf8("caf\xC3\xA9"));
    auto d = registry().read_value(Hive::CurrentUser, kTestKey, "");
    ASSERT_NE(std::get_if<RegistryValue>(&d), nullptr);
    EXPECT_EQ(std::get<RegistryValue>(d).data, utf16le_from_utf8("default"));
}

TEST_F(Win32RegistryTest, SizeLimitFailsWithMoreData) {
    ASSERT_TRUE(registry().write_string(Hive::CurrentUser, kTestKey, "Long", std::string(300, 'x')).ok());
    auto limited = registry().read_value(Hive::CurrentUser, kTestKey, "Long", 512);
    const auto* f = std::get_if<RegistryFailure>(&limited);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stage, RegistryFailure::Stage::ReadValue);
    EXPECT_EQ(f->code, kErrorMoreData);
    auto whole = registry().read_value(Hive::CurrentUser, kTestKey, "Long");
    ASSERT_NE(std::get_if<RegistryValue>(&whole), nullptr);
    EXPECT_EQ(std::get<RegistryValue>(whole).data.size(), 602u);
}

TEST_F(Win32RegistryTest, MissingKeyAndValueReportTheirStageCodeAndSystemText) {
    auto no_key = registry().read_value(Hive::CurrentUser, std::string(kTestKey) + "\\Absent", "x");
    const auto* f = std::get_if<RegistryFailure>(&no_key);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stage, RegistryFailure::Stage::OpenKey);
    EXPECT_EQ(f->code, kErrorFileNotFound);
    EXPECT_FALSE(f->message.empty());
    EXPECT_NE(f->message.back(), '\n');
    ASSERT_TRUE(registry().write_string(Hive::CurrentUser, kTestKey, "a", "1").ok());
    auto no_value = registry().read_value(Hive::CurrentUser, kTestKey, "b");
    ASSERT_NE(std::get_if<RegistryFailure>(&no_value), nullptr);
    EXPECT_EQ(std::get<RegistryFailure>(no_value).stage, RegistryFailure::Stage::ReadValue);
}

TEST_F(Win32RegistryTest, DeleteTreeRemovesSubkeysAndAMissingKeyIsSuccess) {
    ASSERT_TRUE(registry().write_string(Hive::CurrentUser, std::string(kTestKey) + "\\A\\B", "v", "1").ok());
    ASSERT_TRUE(registry().delete_tree(Hive::CurrentUser, kTestKey).ok());
    auto gone = registry().read_value(Hive::CurrentUser, kTestKey, "v");
    ASSERT_NE(std::get_if<RegistryFailure>(&gone), nullptr);
    EXPECT_EQ(std::get<RegistryFailure>(gone).stage, RegistryFailure::Stage::OpenKey);
    EXPECT_TRUE(registry().delete_tree(Hive::CurrentUser, kTestKey).ok());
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
