// An in-memory registry: the Linux build's registry and the tests' stand-in in both builds.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/registry.h"

namespace qv::platform {

class MemoryRegistry final : public Registry {
public:
    RegistryRead read_value(Hive hive, std::string_view key, std::string_view name,
                            std::size_t max_bytes = 0) override;
    Status write_string(Hive hive, std::string_view key, std::string_view name, std::string_view value) override;
    Status delete_tree(Hive hive, std::string_view key) override;
    // A key with subkeys fails with access denied (os error 5), as Windows answers.
    Status delete_key(Hive hive, std::string_view key) override;

    // Sets any value, of any type, for tests.
    void set_value(Hive hive, std::string_view key, std::string_view name, RegistryValue value);
    void set_string(Hive hive, std::string_view key, std::string_view name, std::string_view utf8,
                    RegType type = RegType::String);
    bool has_key(Hive hive, std::string_view key) const;
    // The value read back as UTF-8 text (strings only), for tests.
    std::optional<std::string> string_value(Hive hive, std::string_view key, std::string_view name) const;

private:
    using Key = std::tuple<int, std::string, std::string>;  // hive, lower-case key path, lower-case name
    mutable std::mutex m_;
    std::map<Key, RegistryValue> values_;
    std::map<std::pair<int, std::string>, bool> keys_;
};

}  // namespace qv::platform
