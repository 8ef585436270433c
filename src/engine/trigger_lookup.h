// The in-memory index of the stored triggers that the keyboard hook consults on nearly every
// key-down, under the hook-state lock.
//
// find_match() answers "which stored trigger does the typed buffer end with": an exact match of
// the whole buffer first, else the longest trigger that ends the buffer and is preceded in it by
// whitespace or ASCII punctuation; among triggers of equal text the one get_all_mappings returned
// first (the newest) wins. It walks a trie of the reversed triggers from the buffer's end, so its
// cost depends on the buffer and the shape of the matching triggers, not on how many are stored.
//
// Not thread-safe by itself: it lives inside HookState and is used under that lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/database.h"

namespace qv {

// Whether a character that precedes a trigger in the typed buffer lets it match: a Unicode
// White_Space character or ASCII punctuation.
bool is_trigger_boundary(char32_t c);
// ASCII punctuation: '!' to '/', ':' to '@', '[' to '`', '{' to '~'.
bool is_ascii_punctuation(char32_t c);

class TriggerLookup {
public:
    using Entry = std::pair<std::string, MappingRecord>;

    // An empty lookup with no database (nothing matches, reloads are no-ops).
    TriggerLookup() = default;
    // An empty lookup bound to the given store; fill it with rebuild() or reload_trigger_lookup.
    explicit TriggerLookup(DatabaseHandle database);

    // Replaces the contents with the records, given in the order get_all_mappings returns them
    // (newest created first). Records with an empty trigger are skipped. Cannot fail.
    void rebuild(const std::vector<MappingRecord>& records);

    // The record the typed buffer selects, or nullptr. The pointer stays valid until the next
    // rebuild() or destruction.
    const MappingRecord* find_match(std::string_view buffer) const;

    // Every stored trigger, longest first (stable: equal lengths keep the store's order).
    const std::vector<Entry>& by_length() const { return by_length_; }
    // The same triggers by their text.
    const std::unordered_map<std::string, MappingRecord>& by_trigger() const { return by_trigger_; }
    // The shared store this lookup reloads from and decrypts with (may be null in tests).
    const DatabaseHandle& database() const { return database_; }

    std::size_t size() const { return by_length_.size(); }
    bool empty() const { return by_length_.empty(); }

private:
    struct Node {
        // Children keyed by the next byte toward the trigger's start, sorted by byte.
        std::vector<std::pair<unsigned char, std::uint32_t>> children;
        // Index into by_length_ of the record whose whole trigger ends at this node, or kNone.
        std::uint32_t record = kNone;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    std::uint32_t child(std::uint32_t node, unsigned char byte) const;

    DatabaseHandle database_;
    std::vector<Entry> by_length_;
    std::unordered_map<std::string, MappingRecord> by_trigger_;
    std::vector<Node> reversed_trie_;
};

}  // namespace qv
