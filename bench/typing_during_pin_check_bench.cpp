// A key that completes a stored plain trigger while another thread checks the PIN back to back
// (each check stretches the candidate with 100,000 rounds of PBKDF2). The key's handling is timed
// alone (manual time), from the key-down to the match being pending, on the Linux in-memory
// desktop with the program's hook thread running:
//
//   MatchingKey/0   the store idle (the baseline)
//   MatchingKey/1   PIN checks running on another thread all the time
//
// The goal: the two stay alike (a plain match never waits for the store), and `missed` stays 0
// (a key that matches nothing because the store was busy is a trigger that does not expand).
// `worst_us` is the slowest key of the run; `pin_checks` how many checks ran meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "engine/hook.h"
#include "engine/hook_state.h"
#include "engine/hook_thread.h"
#include "platform/fake/memory_registry.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "store/database.h"

namespace {

constexpr std::uint32_t kVkO = 0x4F, kVkM = 0x4D, kVkW = 0x57;

// A temporary store with the trigger "omw" and a PIN, installed as the process's store and hook
// state, with the hook thread running.
class TypingEnvironment {
public:
    TypingEnvironment()
        : root_(std::filesystem::temp_directory_path() / ("qv-pin-bench-" + std::to_string(std::random_device{}()))),
          folders_(root_),
          scoped_folders_(folders_),
          scoped_registry_(registry_) {
        registry_.set_string(qv::platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                             "3f2b8c1d-6e4a-4b7f-9c0d-2a1e5f6b7c8d");
        auto opened = qv::open_database_at(root_ / "config.db");
        if (!opened) {
            error_ = opened.error().full();
            return;
        }
        database_ = *opened;
        {
            auto conn = qv::lock_database(database_);
            qv::MappingRecord r;
            r.trigger = "omw";
            r.replacement_plaintext = "On my way!";
            if (!conn || !qv::insert_mapping(**conn, r)) error_ = "storing the trigger failed";
        }
        if (auto set = qv::set_pin(database_, "2468"); !set) error_ = set.error().full();
        state_ = qv::init_hook_state(database_);
        {
            auto locked = qv::lock_hook_state(state_);
            (*locked)->enabled = true;
            (*locked)->config.enabled = true;
            (*locked)->config.show_popup = false;
        }
        scoped_state_.emplace(state_);
        if (auto started = qv::start_hook_thread({}); !started) error_ = started.error().full();
    }
    ~TypingEnvironment() {
        (void)qv::stop_hook_thread();
        scoped_state_.reset();
        database_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& error() const { return error_; }
    const qv::DatabaseHandle& database() const { return database_; }

    bool pending() {
        auto locked = qv::lock_hook_state(state_);
        return locked && (*locked)->pending.has_value();
    }

private:
    std::filesystem::path root_;
    qv::platform::RootedFolders folders_;
    qv::platform::ScopedFolders scoped_folders_;
    qv::platform::MemoryRegistry registry_;
    qv::platform::ScopedRegistry scoped_registry_;
    qv::DatabaseHandle database_;
    qv::HookStateHandle state_;
    std::optional<qv::ScopedHookStateForTesting> scoped_state_;
    std::string error_;
};

void MatchingKey(benchmark::State& state) {
    TypingEnvironment env;
    if (!env.error().empty()) {
        state.SkipWithError(env.error().c_str());
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> checks{0};
    std::thread checker;
    if (state.range(0) == 1) {
        checker = std::thread([&] {
            while (!stop.load()) {
                (void)qv::verify_pin(env.database(), "1357");
                checks.fetch_add(1);
            }
        });
        while (checks.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    long missed = 0;
    double worst_us = 0;
    for (auto _ : state) {
        qv::clear_typed_buffer();
        qv::clear_pending_popup();
        qv::handle_key_down(kVkO);
        qv::handle_key_down(kVkM);
        const auto started = std::chrono::steady_clock::now();
        qv::handle_key_down(kVkW);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(took.count());
        worst_us = std::max(worst_us, took.count() * 1e6);
        if (!env.pending()) ++missed;
    }
    stop.store(true);
    if (checker.joinable()) checker.join();
    state.counters["missed"] = static_cast<double>(missed);
    state.counters["worst_us"] = worst_us;
    state.counters["pin_checks"] = static_cast<double>(checks.load());
}

}  // namespace

BENCHMARK(MatchingKey)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
