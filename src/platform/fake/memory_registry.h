// An in-memory registry: the Linux build's registry and the tests' stand-in in both builds.
#pragma once

#include <functional>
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
    // Makes write_string fail with "Access is denied. (os error 5)" for every key `fails` accepts
    // (the key path as the caller gave it). With `create_key_first` the key is created before the
    // value is refused, as when a key opens but its value cannot be set. An empty function ends it.
    void fail_writes(std::function<bool(std::string_view key)> fails, bool create_key_first = false);
    // How many read_value calls asked for a value of this name, under any key.
    int reads_of(std::string_view name) const;

private:
    // Creates the normalised key and its parents; the lock is held.
    void create_key(Hive hive, const std::string& normal_key);

    using Key = std::tuple<int, std::string, std::string>;  // hive, lower-case key path, lower-case name
    mutable std::mutex m_;
    std::map<Key, RegistryValue> values_;
    std::map<std::pair<int, std::string>, bool> keys_;
    std::function<bool(std::string_view)> write_fails_;
    bool create_key_before_failing_ = false;
    std::map<std::string, int> reads_;  // lower-case value name -> reads
};

}  // namespace qv::platform
