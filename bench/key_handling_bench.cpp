// The whole key-down path of the keyboard hook for an ordinary letter that matches nothing: the
// hook-state lock, the modifier and Shift state, the character mapping, the typed buffer and the
// trigger lookup, against 100, 1,000 and 10,000 stored triggers. The goal is a median under 1 µs
// that stays flat as triggers are added. Runs on the Linux in-memory desktop.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/hook.h"
#include "random_triggers.h"
#include "engine/hook_state.h"

namespace {

std::vector<qv::MappingRecord> make_records(std::size_t count) { return bench::random_triggers(count, 777); }

void KeyDownNonMatchingLetter(benchmark::State& state) {
    auto handle = qv::init_hook_state(nullptr);
    {
        auto locked = qv::lock_hook_state(handle);
        if (!locked) {
            state.SkipWithError("hook state lock");
            return;
        }
        (*locked)->lookup.rebuild(make_records(static_cast<std::size_t>(state.range(0))));
        (*locked)->enabled = true;
    }
    qv::ScopedHookStateForTesting scoped(handle);
    constexpr std::uint32_t kVkQ = 0x51;
    for (auto _ : state) qv::handle_key_down(kVkQ);
}

}  // namespace

BENCHMARK(KeyDownNonMatchingLetter)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_MAIN();
