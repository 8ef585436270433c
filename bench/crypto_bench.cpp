// Sealing and opening a 1 KB sensitive replacement under the account key (key derivation included,
// as every call derives it afresh), and the PIN hash.
#include <benchmark/benchmark.h>

#include <string>

#include "store/encryption.h"

namespace {

const std::string kPlain(1024, 'r');

void BM_SealWithUserKey1KB(benchmark::State& state) {
    for (auto _ : state) {
        auto sealed = qv::encrypt_with_user_key("bench-user", kPlain);
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_SealWithUserKey1KB);

void BM_OpenWithUserKey1KB(benchmark::State& state) {
    const auto sealed = qv::encrypt_with_user_key("bench-user", kPlain);
    if (!sealed.ok()) {
        state.SkipWithError("seal failed");
        return;
    }
    for (auto _ : state) {
        auto plain = qv::decrypt_with_user_key("bench-user", *sealed);
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_OpenWithUserKey1KB);

void BM_HashPin(benchmark::State& state) {
    const qv::Bytes salt(16, 7);
    for (auto _ : state) benchmark::DoNotOptimize(qv::hash_pin("1234", salt));
}
BENCHMARK(BM_HashPin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
