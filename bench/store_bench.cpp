// The local store's costs at start-up and at every rebuild of the trigger lookup.
//
//   OpenFreshStore          first run: folder chain, file, schema, default settings
//   OpenExistingStore       a later start: the same initialisation against an existing file
//   GetAllMappings/N        reading N stored triggers (1 in 10 sensitive); the goal is under 30 ms
//                           for 10,000
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "store/database.h"
#include "platform/folders.h"
#include "platform/fake/memory_registry.h"
#include "platform/registry.h"

namespace {

// A temporary per-user folder set and a registry with a machine identifier, for one benchmark.
class BenchEnvironment {
public:
    BenchEnvironment()
        : root_(std::filesystem::temp_directory_path() / ("qv-store-bench-" + std::to_string(std::random_device{}()))),
          folders_(root_),
          scoped_folders_(folders_),
          scoped_registry_(registry_) {
        registry_.set_string(qv::platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                             "3f2b8c1d-6e4a-4b7f-9c0d-2a1e5f6b7c8d");
    }
    ~BenchEnvironment() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path file(const std::string& name) const { return root_ / name / "config.db"; }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    qv::platform::RootedFolders folders_;
    qv::platform::ScopedFolders scoped_folders_;
    qv::platform::MemoryRegistry registry_;
    qv::platform::ScopedRegistry scoped_registry_;
};

void OpenFreshStore(benchmark::State& state) {
    BenchEnvironment env;
    int n = 0;
    for (auto _ : state) {
        auto handle = qv::open_database_at(env.file("fresh" + std::to_string(n++)));
        if (!handle.ok()) state.SkipWithError(handle.error().full().c_str());
        benchmark::DoNotOptimize(handle);
    }
}
BENCHMARK(OpenFreshStore)->Unit(benchmark::kMillisecond);

void OpenExistingStore(benchmark::State& state) {
    BenchEnvironment env;
    const auto file = env.file("existing");
    if (auto first = qv::open_database_at(file); !first.ok()) {
        state.SkipWithError(first.error().full().c_str());
        return;
    }
    for (auto _ : state) {
        auto handle = qv::open_database_at(file);
        if (!handle.ok()) state.SkipWithError(handle.error().full().c_str());
        benchmark::DoNotOptimize(handle);
    }
}
BENCHMARK(OpenExistingStore)->Unit(benchmark::kMillisecond);

void GetAllMappings(benchmark::State& state) {
    BenchEnvironment env;
    auto handle = qv::open_database_at(env.file("mappings"));
    if (!handle.ok()) {
        state.SkipWithError(handle.error().full().c_str());
        return;
    }
    auto conn = qv::lock_database(*handle);
    {
        auto tx = qv::Transaction::begin(**conn);
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            qv::MappingRecord r;
            r.trigger = "trigger" + std::to_string(i);
            if (i % 10 == 0) {
                r.is_sensitive = true;
                r.replacement_encrypted = qv::Bytes(60, static_cast<std::uint8_t>(i));
            } else {
                r.replacement_plaintext = "The replacement text of trigger number " + std::to_string(i) + ".";
            }
            if (!qv::insert_mapping(**conn, r).ok()) {
                state.SkipWithError("insert failed");
                return;
            }
        }
        if (!tx->commit().ok()) state.SkipWithError("commit failed");
    }
    for (auto _ : state) {
        auto rows = qv::get_all_mappings(**conn);
        if (!rows.ok() || rows->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(GetAllMappings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
