// The configuration load at start-up and the masking cost of one debug message.
//
//   LoadConfig/10000      load_config on a store of 10,000 triggers (1 in 10 sensitive): the
//                         settings, every trigger, the consistent database copy and the pruning
//   LoadConfigNoCopy/10000  the same reads without the copy, to show what the copy costs
//   MaskTypicalMessage    mask_sensitive on a sign-in log line with an address, a uid and tokens
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "store/config.h"
#include "store/database.h"
#include "log/logging.h"
#include "platform/folders.h"
#include "platform/fake/memory_registry.h"
#include "platform/registry.h"

namespace {

// A temporary per-user folder set, a registry with a machine identifier, and a store of `triggers`
// rows at the configuration folder's "config.db", installed as the process-wide handle.
class BenchStore {
public:
    explicit BenchStore(int triggers)
        : root_(std::filesystem::temp_directory_path() / ("qv-config-bench-" + std::to_string(std::random_device{}()))),
          folders_(root_),
          scoped_folders_(folders_),
          scoped_registry_(registry_) {
        registry_.set_string(qv::platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                             "3f2b8c1d-6e4a-4b7f-9c0d-2a1e5f6b7c8d");
        auto path = qv::database_path();
        if (!path.ok()) {
            error = path.error().full();
            return;
        }
        auto handle = qv::open_database_at(*path);
        if (!handle.ok()) {
            error = handle.error().full();
            return;
        }
        handle_ = *handle;
        auto conn = qv::lock_database(handle_);
        if (!conn.ok()) {
            error = conn.error().full();
            return;
        }
        auto tx = qv::Transaction::begin(**conn);
        if (!tx.ok()) {
            error = tx.error().full();
            return;
        }
        for (int i = 0; i < triggers; ++i) {
            qv::MappingRecord r;
            r.trigger = "trigger" + std::to_string(i);
            if (i % 10 == 0) {
                r.is_sensitive = true;
                r.replacement_encrypted = qv::Bytes(60, static_cast<std::uint8_t>(i));
            } else {
                r.replacement_plaintext = "The replacement text number " + std::to_string(i) + ", of ordinary length.";
            }
            if (auto id = qv::insert_mapping(**conn, r); !id.ok()) {
                error = id.error().full();
                return;
            }
        }
        if (auto s = tx->commit(); !s.ok()) error = s.error().full();
    }
    ~BenchStore() {
        handle_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string error;
    qv::DatabaseHandle handle_;

private:
    std::filesystem::path root_;
    qv::platform::RootedFolders folders_;
    qv::platform::ScopedFolders scoped_folders_;
    qv::platform::MemoryRegistry registry_;
    qv::platform::ScopedRegistry scoped_registry_;
};

void LoadConfig(benchmark::State& state) {
    BenchStore store(static_cast<int>(state.range(0)));
    if (!store.error.empty()) {
        state.SkipWithError(store.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto c = qv::load_config(store.handle_);
        if (!c.ok()) {
            state.SkipWithError(c.error().full().c_str());
            break;
        }
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(LoadConfig)->Arg(10000)->Unit(benchmark::kMillisecond);

void LoadConfigNoCopy(benchmark::State& state) {
    BenchStore store(static_cast<int>(state.range(0)));
    if (!store.error.empty()) {
        state.SkipWithError(store.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto conn = qv::lock_database(store.handle_);
        auto e = qv::get_setting(**conn, "enabled");
        auto p = qv::get_setting(**conn, "show_popup");
        auto all = qv::get_all_mappings(**conn);
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(LoadConfigNoCopy)->Arg(10000)->Unit(benchmark::kMillisecond);

void MaskTypicalMessage(benchmark::State& state) {
    const std::string message =
        "[AUTH] Signed in john.doe@example.com uid: AbCdEfGh0123456789abcdefghij12 with "
        "{\"idToken\": \"eyJhbGciOiJSUzI1NiIs.eyJzdWIiOiIxMjM0NTY3ODkw.SflKxwRJSMeKKF2QT4fw\", "
        "\"refreshToken\": \"AMf-vBx9Q2_zzkkAMf-vBx9Q2_zzkk\"}";
    for (auto _ : state) benchmark::DoNotOptimize(qv::mask_sensitive(message));
}
BENCHMARK(MaskTypicalMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
