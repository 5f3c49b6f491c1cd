// Crc32 throughput, table-driven against the bit-at-a-time reference, and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "dld/crc32.h"
#include "dld/sample.h"

namespace {

// Both benchmarks read this one seeded buffer, so their times differ by algorithm and not by
// input.
const auto kData = korbalind::dld::SeededBytes(std::size_t{64} * 1024, 42);

void BM_Crc32Table(benchmark::State& state) {
    for (auto _ : state) {
        // Without this the compiler could drop a checksum whose result nobody uses.
        benchmark::DoNotOptimize(korbalind::dld::Crc32(kData));
    }
    // Total bytes over all iterations let the library report throughput beside time.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kData.size()));
}
BENCHMARK(BM_Crc32Table);

void BM_Crc32Bitwise(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(korbalind::dld::Crc32Bitwise(kData));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kData.size()));
}
BENCHMARK(BM_Crc32Bitwise);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korbalind::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The names must match the functions registered above, and the results exist only after the
    // run. The ratio is printed only when positive.
    const double ratio = reporter.Ratio("BM_Crc32Bitwise", "BM_Crc32Table");
    if (ratio > 0) {
        std::printf("Crc32 speed, table-driven / bitwise reference: %.1fx\n", ratio);
    }
    return 0;
}
