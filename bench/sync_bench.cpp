// A full cloud sync of 1,000 and 10,000 triggers against the fake document store, with the sync's
// waits (one upload a second, ten deletions a second, retry waits) counted on an injected clock
// instead of slept. Two transports:
//   FullSync_*          the fake called in-process (the sync's own cost)
//   LoopbackSync_*      the real HTTP client (libcurl) over a 127.0.0.1 socket to the same fake,
//                       one connection per request, as the program talks to the service
//
//   *_NoChanges/N         both sides already in step
//   *_AllChangedLocally/N every local row newer than its cloud document (N uploads)
//   *_AllChangedInCloud/N every cloud document newer than its local row (N local writes)
//
// Counters (of the last iteration): requests = requests sent per sync; throttle_s = seconds the
// throttles would have waited on a real clock; cpu_sync_s = CPU time of the thread running the
// sync; cpu_process_s = CPU time of the whole process during the sync (the loopback server and the
// fake included); peak_rss_MiB = the process's peak resident memory so far (run one case per
// process, --benchmark_filter, for a figure of that case alone).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "core/clock.h"
#include "loopback_server.h"
#include "platform/http_client.h"
#include "core/console.h"
#include "platform/fake/memory_registry.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "store/database.h"
#include "sync/cloud_sync.h"
#include "sync/time_text.h"

// The fake store lives with the tests; the benchmark builds it in.
#include "../tests/fakes/fake_firestore.cpp"
#include "../tests/fakes/fake_sync_account.h"

namespace {

class QuietConsole final : public qv::Console {
public:
    void out(std::string_view) override {}
    void err(std::string_view) override {}
};

class BenchEnvironment {
public:
    BenchEnvironment()
        : root_(std::filesystem::temp_directory_path() / ("qv-sync-bench-" + std::to_string(std::random_device{}()))),
          folders_(root_),
          scoped_folders_(folders_),
          scoped_registry_(registry_),
          scoped_clock_(clock),
          scoped_console_(console_) {
        registry_.set_string(qv::platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                             "3f2b8c1d-6e4a-4b7f-9c0d-2a1e5f6b7c8d");
    }
    ~BenchEnvironment() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path file() const { return root_ / "config.db"; }

    qv::FakeClock clock{1'740'000'000};

private:
    std::filesystem::path root_;
    qv::platform::RootedFolders folders_;
    qv::platform::ScopedFolders scoped_folders_;
    qv::platform::MemoryRegistry registry_;
    qv::platform::ScopedRegistry scoped_registry_;
    qv::ScopedClock scoped_clock_;
    QuietConsole console_;
    qv::ScopedConsole scoped_console_;
};

double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

enum class Change { None, Local, Cloud };
enum class Transport { InProcess, Loopback };

void FullSync(benchmark::State& state, Change change, Transport transport = Transport::InProcess) {
    const auto n = static_cast<std::size_t>(state.range(0));
    BenchEnvironment env;
    auto handle = qv::open_database_at(env.file());
    if (!handle) {
        state.SkipWithError(handle.error().full().c_str());
        return;
    }
    {
        auto conn = qv::lock_database(*handle);
        auto tx = qv::Transaction::begin(**conn);
        for (std::size_t i = 0; i < n; ++i) {
            qv::MappingRecord r;
            r.trigger = "trigger" + std::to_string(i);
            r.replacement_plaintext = "replacement text number " + std::to_string(i);
            (void)qv::insert_mapping(**conn, r);
        }
        (void)tx->commit();
    }
    qv::testing::FakeFirestore cloud;
    cloud.default_page_size = 300;
    cloud.max_page_size = 300;
    qv::testing::FakeSyncAccount account("hw-bench", "bench-user");
    qv::sync::ConflictQueue queue;
    std::optional<bench::LoopbackServer> server;
    if (transport == Transport::Loopback) server.emplace(cloud, qv::testing::FakeFirestore::kBaseUrl);
    bool measured = false;  // the first sync (making both sides agree) always runs in-process
    auto context = [&] {
        const qv::sync::FirestoreEndpoint endpoint =
            measured && server ? qv::sync::FirestoreEndpoint{&qv::platform::system_http_client(), server->base_url()}
                               : qv::sync::FirestoreEndpoint{&cloud, qv::testing::FakeFirestore::kBaseUrl};
        return std::move(qv::sync::CloudSyncContext::make({*handle, endpoint, {&account, queue, {}, {}}},
                                                          qv::SecretString(std::string_view("token")), "bench-user"))
            .value();
    };
    {
        auto c = context();
        auto first = qv::sync::perform_sync(c);  // both sides in step
        if (!first) {
            state.SkipWithError(first.error().full().c_str());
            return;
        }
    }
    measured = true;
    std::size_t requests = 0;
    double throttle = 0, cpu_sync = 0, cpu_process = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        env.clock.advance(std::chrono::hours(1));
        if (change == Change::Local) {
            auto conn = qv::lock_database(*handle);
            auto stmt = (*conn)->prepare("UPDATE mappings SET replacement_data = CAST(replacement_data || 'x' AS BLOB), "
                                         "updated_at = ?");
            (void)stmt->bind_int64(1, env.clock.unix_now());
            (void)stmt->run();
        } else if (change == Change::Cloud) {
            const std::string when = qv::sync::format_rfc3339(qv::sync::Instant{env.clock.unix_now() + 60, 0});
            for (std::size_t i = 0; i < n; ++i) {
                const std::string t = "trigger" + std::to_string(i);
                cloud.put("users/bench-user/apps/quorvellane/mappings/" + t,
                          qv::sync::Json{{"trigger", t}, {"replacement_plaintext", "changed in the cloud " + std::to_string(round) + t},
                                         {"replacement_encrypted", ""}, {"replacement_format", 0},
                                         {"is_sensitive", false}, {"updated_at", when}});
            }
        }
        cloud.clear_requests();
        const auto before = env.clock.steady_now();
        auto c = context();
        const double thread_before = cpu_seconds(RUSAGE_THREAD), process_before = cpu_seconds(RUSAGE_SELF);
        state.ResumeTiming();

        auto result = qv::sync::perform_sync(c);

        state.PauseTiming();
        cpu_sync = cpu_seconds(RUSAGE_THREAD) - thread_before;
        cpu_process = cpu_seconds(RUSAGE_SELF) - process_before;
        if (!result) state.SkipWithError(result.error().full().c_str());
        else if (!result->errors.empty()) state.SkipWithError(("sync problem: " + result->errors.front()).c_str());
        requests = cloud.request_count();
        throttle = std::chrono::duration<double>(env.clock.steady_now() - before).count();
        state.ResumeTiming();
    }
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["throttle_s"] = throttle;
    state.counters["cpu_sync_s"] = cpu_sync;
    state.counters["cpu_process_s"] = cpu_process;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void FullSync_NoChanges(benchmark::State& s) { FullSync(s, Change::None); }
void FullSync_AllChangedLocally(benchmark::State& s) { FullSync(s, Change::Local); }
void FullSync_AllChangedInCloud(benchmark::State& s) { FullSync(s, Change::Cloud); }

void LoopbackSync_NoChanges(benchmark::State& s) { FullSync(s, Change::None, Transport::Loopback); }
void LoopbackSync_AllChangedLocally(benchmark::State& s) { FullSync(s, Change::Local, Transport::Loopback); }
void LoopbackSync_AllChangedInCloud(benchmark::State& s) { FullSync(s, Change::Cloud, Transport::Loopback); }

BENCHMARK(FullSync_NoChanges)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FullSync_AllChangedLocally)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FullSync_AllChangedInCloud)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LoopbackSync_NoChanges)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(LoopbackSync_AllChangedLocally)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(LoopbackSync_AllChangedInCloud)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
