/*
 * Holds a registry in memory as two collections under one lock: the keys that exist, and the
 * values addressed by hive, key and value name. Every path goes through normal_key() and every
 * value name through fold() before it is stored or looked up, so spellings that differ in case or
 * extra separators meet in the same entry. Storing a value also creates its key and the parents,
 * while deleting a key removes its values with it. Tests can seed values directly, make
 * write_string() fail, and count reads.
 */
#include "platform/fake/memory_registry.h"

#include "core/utf.h"

namespace qv::platform {
namespace {

// Registry names compare without regard to case, as in Windows; ASCII folding covers every name
// the program uses.
std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "a\\b\\c" with separators doubled or at the ends removed, folded.
std::string normal_key(std::string_view key) {
    // A separator is dropped when nothing precedes it or when it follows another one; the loop
    // after this one trims the end. "\Software\\App\" becomes "software\app".
    std::string out;
    for (char c : fold(key)) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// Both arguments must already be normalised. The character after the prefix has to be a separator,
// so "a\bc" is not below "a\b", while "a\b\c" is. The empty key stands for the root of the hive,
// and everything is below it.
bool is_same_or_below(const std::string& candidate, const std::string& key) {
    if (key.empty()) return true;
    return candidate == key || (candidate.size() > key.size() && candidate.compare(0, key.size(), key) == 0 &&
                                candidate[key.size()] == '\\');
}

constexpr const char* kFileNotFoundText = "The system cannot find the file specified.";
constexpr const char* kMoreDataText = "More data is available.";

}  // namespace

RegistryRead MemoryRegistry::read_value(Hive hive, std::string_view key, std::string_view name,
                                        std::size_t max_bytes) {
    std::lock_guard l(m_);
    // Counted before any check, so failed reads count too. The count is per value name, summed
    // over all keys and hives.
    ++reads_[fold(name)];
    const std::string k = normal_key(key);
    // A missing key and a missing value carry the same error code; only the stage tells the caller
    // which of the two it was.
    if (!keys_.count({static_cast<int>(hive), k}))
        return RegistryFailure{RegistryFailure::Stage::OpenKey, kErrorFileNotFound, kFileNotFoundText};
    auto it = values_.find(Key{static_cast<int>(hive), k, fold(name)});
    if (it == values_.end())
        return RegistryFailure{RegistryFailure::Stage::ReadValue, kErrorFileNotFound, kFileNotFoundText};
    // A limit of 0 means no limit, and data of exactly max_bytes still passes.
    if (max_bytes > 0 && it->second.data.size() > max_bytes)
        return RegistryFailure{RegistryFailure::Stage::ReadValue, kErrorMoreData, kMoreDataText};
    return it->second;
}

Status MemoryRegistry::write_string(Hive hive, std::string_view key, std::string_view name, std::string_view value) {
    {
        // The lock covers only this block because set_value() below takes it again itself. The
        // predicate runs with the lock held and gets the key as the caller spelled it, not
        // normalised.
        std::lock_guard l(m_);
        if (write_fails_ && write_fails_(key)) {
            if (create_key_before_failing_) create_key(hive, normal_key(key));
            return Error("Access is denied. (os error 5)");
        }
    }
    set_value(hive, key, name, RegistryValue{RegType::String, utf16le_from_utf8(value)});
    return {};
}

// Affects write_string() only; set_value() and set_string() still work, so a test can seed data
// while writes fail. An empty function turns the failures off. With create_key_first, a failed
// write still leaves its key behind, without the value.
void MemoryRegistry::fail_writes(std::function<bool(std::string_view key)> fails, bool create_key_first) {
    std::lock_guard l(m_);
    write_fails_ = std::move(fails);
    create_key_before_failing_ = create_key_first;
}

int MemoryRegistry::reads_of(std::string_view name) const {
    std::lock_guard l(m_);
    auto it = reads_.find(fold(name));
    return it == reads_.end() ? 0 : it->second;
}

// Deleting a key that does not exist succeeds. An empty key clears the whole hive. Values are kept
// apart from keys, so both collections have to be swept.
Status MemoryRegistry::delete_tree(Hive hive, std::string_view key) {
    std::lock_guard l(m_);
    const std::string k = normal_key(key);
    const int h = static_cast<int>(hive);
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first.first == h && is_same_or_below(it->first.second, k))
            it = keys_.erase(it);
        else
            ++it;
    }
    for (auto it = values_.begin(); it != values_.end();) {
        if (std::get<0>(it->first) == h && is_same_or_below(std::get<1>(it->first), k))
            it = values_.erase(it);
        else
            ++it;
    }
    return {};
}

// Removes one key and its values, but refuses when any key lies below it; nothing has been changed
// at that point. A missing key counts as success.
Status MemoryRegistry::delete_key(Hive hive, std::string_view key) {
    std::lock_guard l(m_);
    const std::string k = normal_key(key);
    const int h = static_cast<int>(hive);
    if (!keys_.count({h, k})) return {};
    for (const auto& [hk, present] : keys_) {
        if (hk.first == h && hk.second != k && is_same_or_below(hk.second, k))
            return Error("Access is denied. (os error 5)");
    }
    keys_.erase({h, k});
    for (auto it = values_.begin(); it != values_.end();) {
        if (std::get<0>(it->first) == h && std::get<1>(it->first) == k)
            it = values_.erase(it);
        else
            ++it;
    }
    return {};
}

void MemoryRegistry::set_value(Hive hive, std::string_view key, std::string_view name, RegistryValue value) {
    std::lock_guard l(m_);
    const std::string k = normal_key(key);
    create_key(hive, k);
    values_[Key{static_cast<int>(hive), k, fold(name)}] = std::move(value);
}

// The caller must hold the lock and pass a normalised key. For "a\b\c" the loop adds "a" and
// "a\b", and the last line adds the key itself. Keys that exist already are left as they were.
void MemoryRegistry::create_key(Hive hive, const std::string& k) {
    const int h = static_cast<int>(hive);
    // Creating a key creates its missing parents, as RegCreateKeyEx does.
    for (std::size_t pos = 0; (pos = k.find('\\', pos)) != std::string::npos; ++pos) keys_[{h, k.substr(0, pos)}] = true;
    keys_[{h, k}] = true;
}

void MemoryRegistry::set_string(Hive hive, std::string_view key, std::string_view name, std::string_view utf8,
                                RegType type) {
    set_value(hive, key, name, RegistryValue{type, utf16le_from_utf8(utf8)});
}

bool MemoryRegistry::has_key(Hive hive, std::string_view key) const {
    std::lock_guard l(m_);
    return keys_.count({static_cast<int>(hive), normal_key(key)}) > 0;
}

// Gives nothing for a missing value, a type other than the two string types, or data that is not
// valid UTF-16. Trailing NULs are cut off, so a string stored with its terminator compares equal
// to one stored without; NULs inside the text stay.
std::optional<std::string> MemoryRegistry::string_value(Hive hive, std::string_view key, std::string_view name) const {
    std::lock_guard l(m_);
    auto it = values_.find(Key{static_cast<int>(hive), normal_key(key), fold(name)});
    if (it == values_.end()) return std::nullopt;
    if (it->second.type != RegType::String && it->second.type != RegType::ExpandString) return std::nullopt;
    std::u16string units = utf16_from_le_bytes(it->second.data.data(), it->second.data.size());
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    auto text = utf16_to_utf8(units);
    if (!text.ok()) return std::nullopt;
    return std::move(text).value();
}

}  // namespace qv::platform
