// The trigger lookup as the keyboard hook uses it on a key-down: the typed buffer, ending in the
// letter just typed, looked up against 100, 1,000 and 10,000 stored triggers. The goal is a median
// under 1 µs that does not grow with the number of triggers.
//
//   LookupNoMatch      a buffer of ordinary typing whose last letter ends no trigger
//   LookupNearMiss     the buffer ends in a stored trigger's tail, but no boundary precedes it
//   LookupMatch        the buffer ends in a stored trigger after a boundary
//   PlainWalkNoMatch   the straightforward longest-first walk over every trigger, for comparison
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "random_triggers.h"
#include "engine/trigger_lookup.h"

namespace {

std::vector<qv::MappingRecord> make_records(std::size_t count) { return bench::random_triggers(count, 12345); }

const std::string kTyping = "the quick brown fox jumps over the lazy dog.and then it types some more";

void LookupNoMatch(benchmark::State& state) {
    qv::TriggerLookup lookup;
    lookup.rebuild(make_records(static_cast<std::size_t>(state.range(0))));
    const std::string buffer = kTyping + "q";
    for (auto _ : state) benchmark::DoNotOptimize(lookup.find_match(buffer));
}

void LookupNearMiss(benchmark::State& state) {
    const auto records = make_records(static_cast<std::size_t>(state.range(0)));
    qv::TriggerLookup lookup;
    lookup.rebuild(records);
    // The longest stored trigger typed with a letter glued in front of it.
    const auto longest = std::max_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.trigger.size() < b.trigger.size();
    });
    const std::string buffer = kTyping + "x" + longest->trigger;
    for (auto _ : state) benchmark::DoNotOptimize(lookup.find_match(buffer));
}

void LookupMatch(benchmark::State& state) {
    const auto records = make_records(static_cast<std::size_t>(state.range(0)));
    qv::TriggerLookup lookup;
    lookup.rebuild(records);
    const std::string buffer = kTyping + "." + records[records.size() / 2].trigger;
    for (auto _ : state) benchmark::DoNotOptimize(lookup.find_match(buffer));
}

void PlainWalkNoMatch(benchmark::State& state) {
    qv::TriggerLookup lookup;
    lookup.rebuild(make_records(static_cast<std::size_t>(state.range(0))));
    const std::string buffer = kTyping + "q";
    for (auto _ : state) {
        const qv::MappingRecord* found = nullptr;
        for (const auto& [trigger, record] : lookup.by_length()) {
            if (std::string_view(buffer).ends_with(trigger)) {
                found = &record;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

}  // namespace

BENCHMARK(LookupNoMatch)->Arg(100)->Arg(1'000)->Arg(10'000);
BENCHMARK(LookupNearMiss)->Arg(100)->Arg(1'000)->Arg(10'000);
BENCHMARK(LookupMatch)->Arg(100)->Arg(1'000)->Arg(10'000);
BENCHMARK(PlainWalkNoMatch)->Arg(100)->Arg(1'000)->Arg(10'000);

BENCHMARK_MAIN();
