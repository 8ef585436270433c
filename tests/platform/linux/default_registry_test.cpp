/*
 * Checks that the default registry on Linux offers the machine-id as MachineGuid and that the
 * hardware identifier is the same text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "store/user_folders.h"
#include "platform/fake/memory_registry.h"

namespace qv::platform {
namespace {

TEST(LinuxDefaultRegistry, MachineGuidComesFromMachineIdTrimmed) {
    // Stays in force when the file cannot be read or its first line is blank.
    std::string expected = "00000000000000000000000000000000";
    std::ifstream in("/etc/machine-id");
    std::string line;
    if (in && std::getline(in, line)) {
        const auto b = line.find_first_not_of(" \t\r\n");
        // For "  abc " the first and last non-blank positions are 2 and 4, giving length 3.
        if (b != std::string::npos) expected = line.substr(b, line.find_last_not_of(" \t\r\n") - b + 1);
    }
    auto* reg = dynamic_cast<MemoryRegistry*>(&Injected<Registry>::default_instance());
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->string_value(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid"), expected);
    auto id = get_hardware_id();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, expected);
}

}  // namespace
}  // namespace qv::platform
