// The keyboard hook callback for a commit key that types a pending replacement of 100, 1,000 and
// 10,000 bytes: erasing the trigger and typing every character through the input layer, inside
// the callback. The two fixed pauses (50 ms before erasing, 20 ms before typing) are taken out
// with a fake clock, so what is measured is the typing itself; add 70 ms for the real callback.
// Windows removes a hook whose callback runs past its time-out (at most 1 s), so the 10,000-byte
// case has to stay well below that. Runs on the Linux in-memory desktop, whose injected events
// come back through the key handler like on Windows.
#include <benchmark/benchmark.h>

#include <string>

#include "core/clock.h"
#include "engine/hook.h"
#include "engine/hook_state.h"
#include "platform/fake/memory_desktop.h"

namespace {

void CommitKeyTypesReplacementInsideCallback(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::string replacement;
    replacement.reserve(bytes);
    for (std::size_t i = 0; replacement.size() < bytes; ++i)
        replacement += (i % 60 == 59) ? ' ' : static_cast<char>('a' + i % 26);

    qv::FakeClock fake_clock;
    qv::ScopedClock use_clock(fake_clock);
    qv::platform::MemoryDesktop desk;
    qv::platform::ScopedMemoryDesktop use_desk(desk);
    auto handle = qv::init_hook_state(nullptr);
    qv::ScopedHookStateForTesting scoped(handle);
    // A hook thread, so every injected event re-enters the key handler as it does on Windows.
    qv::platform::HookThreadWork work;
    work.on_key = [](const qv::platform::LowLevelKeyEvent& e) { qv::keyboard_hook_proc(e); };
    if (!desk.start(std::move(work)).ok()) {
        state.SkipWithError("hook thread");
        return;
    }

    for (auto _ : state) {
        state.PauseTiming();
        desk.set_text("");
        {
            auto locked = qv::lock_hook_state(handle);
            if (!locked) {
                state.SkipWithError("hook state lock");
                return;
            }
            (*locked)->enabled = true;
            (*locked)->typed_buffer.clear();
            for (char c : std::string_view("zqx")) (*locked)->typed_buffer.append(c);
            (*locked)->pending = qv::PendingExpansion{"zqx", qv::SecretString(replacement), false, 1};
        }
        state.ResumeTiming();
        desk.key_down(qv::platform::vk::kSpace);
        state.PauseTiming();
        desk.key_up(qv::platform::vk::kSpace);
        state.ResumeTiming();
    }
    (void)desk.stop();
    // The replacement, then the commit key itself.
    if (desk.text().size() != bytes + 1) state.SkipWithError("the replacement was not typed whole");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

}  // namespace

BENCHMARK(CommitKeyTypesReplacementInsideCallback)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
