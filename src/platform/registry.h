// The registry, as far as the program uses it: the machine identifier (read), the deep-link scheme
// under the current user's classes (written), the dark-mode preference (read).
// Windows: the real registry. Linux: an in-memory registry (MemoryRegistry) whose MachineGuid comes
// from /etc/machine-id. Tests install their own MemoryRegistry through ScopedRegistry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.h"
#include "core/error.h"
#include "core/injected.h"

namespace qv::platform {

enum class Hive { LocalMachine, CurrentUser };
enum class RegType { String, ExpandString, Binary, Dword, Other };  // REG_SZ, REG_EXPAND_SZ, ...

struct RegistryValue {
    RegType type = RegType::String;
    Bytes data;  // raw bytes as stored; strings are UTF-16LE, usually with a trailing NUL
};

struct RegistryFailure {
    enum class Stage { OpenKey, ReadValue } stage = Stage::OpenKey;
    long code = 0;        // the system's error code (ERROR_FILE_NOT_FOUND = 2, ERROR_MORE_DATA = 234)
    std::string message;  // the system's text for the code
};

using RegistryRead = std::variant<RegistryValue, RegistryFailure>;

inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorMoreData = 234;

class Registry {
public:
    virtual ~Registry() = default;
    // Reads one value with KEY_READ. max_bytes > 0 limits the value's size the way a fixed buffer
    // does (a longer value fails with ERROR_MORE_DATA); 0 means no limit.
    virtual RegistryRead read_value(Hive hive, std::string_view key, std::string_view name,
                                    std::size_t max_bytes = 0) = 0;
    // Writes a string value (REG_SZ), creating the key path; the empty name is the key's default.
    virtual Status write_string(Hive hive, std::string_view key, std::string_view name, std::string_view value) = 0;
    // Deletes a key with all its subkeys; a missing key is success.
    virtual Status delete_tree(Hive hive, std::string_view key) = 0;
    // Deletes a key and its values only when it has no subkeys (in the 64-bit view); a key with
    // subkeys fails and is left whole. A missing key is success.
    virtual Status delete_key(Hive hive, std::string_view key) = 0;
};

inline Registry& registry() { return Injected<Registry>::get(); }
using ScopedRegistry = Injected<Registry>::Scoped;

// UTF-16LE helpers for string values.
Bytes utf16le_from_utf8(std::string_view utf8, bool with_terminator = true);

}  // namespace qv::platform
