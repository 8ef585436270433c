// Trigger sets for the engine's benchmarks: distinct triggers of 2 to 10 lower-case letters, none
// ending in 'q' (so a typed 'q' completes no trigger), in the store's order.
#pragma once

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/database.h"

namespace bench {

inline std::vector<qv::MappingRecord> random_triggers(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(2, 10);
    std::uniform_int_distribution<int> letter(0, 25);
    std::vector<qv::MappingRecord> records;
    std::unordered_set<std::string> seen;
    while (records.size() < count) {
        std::string t(static_cast<std::size_t>(length(rng)), 'a');
        for (char& c : t) c = static_cast<char>('a' + letter(rng));
        if (t.back() == 'q') t.back() = 'r';
        if (!seen.insert(t).second) continue;  // the store forbids duplicate triggers
        qv::MappingRecord r;
        r.id = static_cast<std::int64_t>(records.size());
        r.trigger = t;
        r.replacement_plaintext = "replacement for " + t;
        records.push_back(std::move(r));
    }
    return records;
}

}  // namespace bench
