// The cost of one reading of the local clock, which the engine makes once a
// tick and the window once a frame: localtime_r alone (which never notices a
// change of zone) beside the reading that follows the zone (tzset first) and
// the whole clock::now with its offset, for the zone from /etc/localtime (TZ
// unset: glibc stats the file at each tzset) and for a zone named by TZ. Run a
// release build:
//   build/<dir>/bin/bench_clock
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "app/clock/clock.hpp"

namespace {

// TZ for one benchmark: null leaves it unset (the system's zone file).
void use_zone(const char* tz) {
    if (tz != nullptr)
        setenv("TZ", tz, 1);
    else
        unsetenv("TZ");
    unsetenv("VELMORA_CLOCK_OFFSET");
    tzset();
}

void localtime_r_alone(benchmark::State& state, const char* tz) {
    use_zone(tz);
    for (auto _ : state) {
        const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm tm{};
        benchmark::DoNotOptimize(localtime_r(&now, &tm));
        benchmark::DoNotOptimize(tm);
    }
}

void local_time_following_the_zone(benchmark::State& state, const char* tz) {
    use_zone(tz);
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::clock::local_time_at(std::chrono::system_clock::now()));
}

void clock_now(benchmark::State& state, const char* tz) {
    use_zone(tz);
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::clock::now());
}

BENCHMARK_CAPTURE(localtime_r_alone, system_zone_file, nullptr);
BENCHMARK_CAPTURE(local_time_following_the_zone, system_zone_file, nullptr);
BENCHMARK_CAPTURE(clock_now, system_zone_file, nullptr);
BENCHMARK_CAPTURE(localtime_r_alone, tz_europe_kyiv, "Europe/Kyiv");
BENCHMARK_CAPTURE(local_time_following_the_zone, tz_europe_kyiv, "Europe/Kyiv");
BENCHMARK_CAPTURE(clock_now, tz_europe_kyiv, "Europe/Kyiv");

}  // namespace

BENCHMARK_MAIN();
