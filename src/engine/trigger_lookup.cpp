#include "engine/trigger_lookup.h"

#include <algorithm>

#include "core/unicode_text.h"

namespace qv {

bool is_ascii_punctuation(char32_t c) {
    return (c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') ||
           (c >= U'{' && c <= U'~');
}

bool is_trigger_boundary(char32_t c) { return is_unicode_white_space(c) || is_ascii_punctuation(c); }

TriggerLookup::TriggerLookup(DatabaseHandle database) : database_(std::move(database)) {}

void TriggerLookup::rebuild(const std::vector<MappingRecord>& records) {
    by_length_.clear();
    by_trigger_.clear();
    reversed_trie_.clear();

    by_length_.reserve(records.size());
    by_trigger_.reserve(records.size());
    for (const MappingRecord& record : records) {
        if (record.trigger.empty()) continue;
        // The store forbids duplicate triggers; should two records share one anyway, the first
        // (newest) answers both the exact probe and the suffix walk, so the two never disagree.
        by_trigger_.try_emplace(record.trigger, record);
        by_length_.emplace_back(record.trigger, record);
    }
    std::stable_sort(by_length_.begin(), by_length_.end(),
                     [](const Entry& a, const Entry& b) { return a.first.size() > b.first.size(); });

    // Reversed trie: the path from the root spells a trigger from its last byte to its first. Walking
    // by_length_ in order means the first entry to claim a node is the one the longest-first walk
    // would find first.
    reversed_trie_.emplace_back();
    for (std::uint32_t index = 0; index < by_length_.size(); ++index) {
        const std::string& trigger = by_length_[index].first;
        std::uint32_t node = 0;
        for (auto it = trigger.rbegin(); it != trigger.rend(); ++it) {
            const auto byte = static_cast<unsigned char>(*it);
            auto& children = reversed_trie_[node].children;
            auto pos = std::lower_bound(children.begin(), children.end(), byte,
                                        [](const auto& edge, unsigned char b) { return edge.first < b; });
            if (pos != children.end() && pos->first == byte) {
                node = pos->second;
                continue;
            }
            const auto next = static_cast<std::uint32_t>(reversed_trie_.size());
            children.insert(pos, {byte, next});  // before emplace_back, which may move `children`
            reversed_trie_.emplace_back();
            node = next;
        }
        if (reversed_trie_[node].record == kNone) reversed_trie_[node].record = index;
    }
}

std::uint32_t TriggerLookup::child(std::uint32_t node, unsigned char byte) const {
    const auto& children = reversed_trie_[node].children;
    auto pos = std::lower_bound(children.begin(), children.end(), byte,
                                [](const auto& edge, unsigned char b) { return edge.first < b; });
    return (pos != children.end() && pos->first == byte) ? pos->second : kNone;
}

const MappingRecord* TriggerLookup::find_match(std::string_view buffer) const {
    if (buffer.empty() || reversed_trie_.empty()) return nullptr;
    // Walk backwards from the buffer's end; every trigger node passed is a trigger the buffer ends
    // with. The deepest one whose start is the buffer's start or follows a boundary is the longest
    // acceptable trigger (the whole buffer, when stored, is the deepest of all).
    std::uint32_t best = kNone;
    std::uint32_t node = 0;
    for (std::size_t start = buffer.size(); start > 0;) {
        --start;
        node = child(node, static_cast<unsigned char>(buffer[start]));
        if (node == kNone) break;
        const std::uint32_t record = reversed_trie_[node].record;
        if (record == kNone) continue;
        if (start == 0 || is_trigger_boundary(decode_utf8_before(buffer, start))) best = record;
    }
    return best == kNone ? nullptr : &by_length_[best].second;
}

}  // namespace qv
