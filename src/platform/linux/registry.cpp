// The Linux build has no registry: an in-memory one stands in, holding the one value the program
// reads from the machine, the machine identifier, taken from /etc/machine-id.
#include <fstream>
#include <string>

#include "platform/fake/memory_registry.h"

namespace qv::platform {
namespace {

// Used when /etc/machine-id is missing or empty (minimal containers), so the store still opens.
constexpr const char* kStandInMachineId = "00000000000000000000000000000000";

std::string machine_id() {
    std::ifstream in("/etc/machine-id");
    std::string line;
    if (in) std::getline(in, line);
    const auto space = " \t\r\n\v\f";
    const auto b = line.find_first_not_of(space);
    if (b == std::string::npos) return kStandInMachineId;
    const auto e = line.find_last_not_of(space);
    return line.substr(b, e - b + 1);
}

}  // namespace
}  // namespace qv::platform

namespace qv {

template <>
platform::Registry& Injected<platform::Registry>::default_instance() {
    static platform::MemoryRegistry r;
    static const bool filled = [] {
        r.set_string(platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                     platform::machine_id());
        return true;
    }();
    (void)filled;
    return r;
}

}  // namespace qv
