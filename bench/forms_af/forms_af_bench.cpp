// AF value work over generated values: reading numbers, writing them in a
// number format (against std::to_chars of the same doubles), masks and range
// checks, each over 100,000 and 1,000,000 values to show linear cost.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "forms/af/number.h"

namespace {

using namespace dovel_forms::af;

const std::vector<double>& doubles(std::size_t n) {
    static std::vector<double> v;
    if (v.size() < n) {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> d(-1e7, 1e7);
        v.resize(n);
        for (auto& x : v) x = d(rng);
    }
    return v;
}

const std::vector<std::string>& texts(std::size_t n) {
    static std::vector<std::string> v;
    if (v.size() < n) {
        const auto& d = doubles(n);
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = i % 3 == 0   ? format::number_text(d[i], 2, 0)
                   : i % 3 == 1 ? "$ " + format::number_text(d[i], 2, 2)
                                : "(" + format::plain_number_text(d[i]) + ")";
    }
    return v;
}

void BM_MakeNumber(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& t = texts(n);
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(format::make_number(t[i]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_NumberText(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& d = doubles(n);
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(format::number_text(d[i], 2, 0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_ToChars(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& d = doubles(n);
    std::array<char, 64> buf;
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i) {
            auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d[i], std::chars_format::fixed, 2);
            benchmark::DoNotOptimize(r.ptr);
            benchmark::DoNotOptimize(std::string(buf.data(), r.ptr));
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_Mask(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> phones(n);
    for (std::size_t i = 0; i < n; ++i) phones[i] = std::to_string(5550000000ull + i * 7919 % 10000000);
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i)
            benchmark::DoNotOptimize(format::apply_mask(format::special_mask(2), phones[i]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_Validate(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& t = texts(n);
    const Validate range = Validate::Range{-5e6, 5e6};
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(format::validate(range, t[i]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

BENCHMARK(BM_MakeNumber)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberText)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToChars)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mask)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
