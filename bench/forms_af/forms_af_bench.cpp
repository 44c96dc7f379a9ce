// AF value work over generated values: reading numbers, writing them in a
// number format (against std::to_chars of the same doubles), masks, range
// checks, values shown in each format kind, keystroke checks and date
// reading, each over 100,000 and 1,000,000 values to show linear cost; and
// the replacement of names by English names on 128 and 1,024 bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "forms/af/date.h"
#include "forms/af/format.h"
#include "forms/af/number.h"

namespace {

using namespace dovel_forms::af;

// The vector is kept for the whole run and only grows, so the returned reference can hold more
// than `n` values: after a call with 1,000,000, a call with 100,000 gets the long one. Callers
// must loop to their own `n`, not to `size()`.
const std::vector<double>& doubles(std::size_t n) {
    static std::vector<double> v;
    if (v.size() < n) {
        // A fixed seed and a generator started afresh on each growth give the same sequence every
        // time, so the first 100,000 values are the same in both sizes.
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> d(-1e7, 1e7);
        v.resize(n);
        for (auto& x : v) x = d(rng);
    }
    return v;
}

// Three shapes take turns by index: a number as written by `number_text`, one after "$ ", and a
// plain one in parentheses. A reader is thus timed over a mix, not over one easy form.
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

// The texts are built before the loop over `state`, so only `make_number` is timed.
void BM_MakeNumber(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& t = texts(n);
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(format::make_number(t[i]));
    // The count covers all iterations, which makes the reported rate per value and lets the two
    // sizes be compared directly.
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
    // Values lie within ±1e7, so the longest text is "-10000000.00" with 12 characters; 64 is
    // ample, and the error code of `to_chars` is not looked at.
    std::array<char, 64> buf;
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i) {
            auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d[i], std::chars_format::fixed, 2);
            benchmark::DoNotOptimize(r.ptr);
            // Building a string makes this loop pay for one string per value, as `number_text`
            // does.
            benchmark::DoNotOptimize(std::string(buf.data(), r.ptr));
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_Mask(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> phones(n);
    // `%` binds before `+`, so each number stays between 5550000000 and 5559999999 and has ten
    // digits. Index 1 gives 5550007919; index 1263 wraps round to 5550001697. 7919 shares no
    // factor with 10000000, so no number repeats within 1,000,000.
    for (std::size_t i = 0; i < n; ++i) phones[i] = std::to_string(5550000000ull + i * 7919 % 10000000);
    // The call to `special_mask` sits inside the loop, so its cost is counted for every value.
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i)
            benchmark::DoNotOptimize(format::apply_mask(format::special_mask(2), phones[i]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_Validate(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& t = texts(n);
    // About half of the doubles behind the texts lie inside this range, so the data holds values
    // on both sides of the limits.
    const Validate range = Validate::Range{-5e6, 5e6};
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(format::validate(range, t[i]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Even indexes hold month/day/year with a time, odd ones day, month name and year. `BM_ParseDate`
// picks its pattern by the same parity, so the two must change together.
const std::vector<std::string>& dates(std::size_t n) {
    static std::vector<std::string> v;
    if (v.size() < n) {
        std::mt19937_64 rng(11);
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto r = rng();
            // Days stop at 28 so that every month has them, and years run from 1950 to 2049.
            // `month` is 1 to 12, which keeps `months[month - 1]` in bounds.
            const unsigned month = 1 + r % 12, day = 1 + (r >> 8) % 28, year = 1950 + (r >> 16) % 100;
            const unsigned hour = (r >> 24) % 24, minute = (r >> 32) % 60;
            // Only the minute is padded: hour 9 and minute 5 give "9:05".
            v[i] = i % 2 == 0 ? std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year) +
                                    " " + std::to_string(hour) + ":" + (minute < 10 ? "0" : "") +
                                    std::to_string(minute)
                              : std::to_string(day) + " " + format::DateNames::english().months[month - 1] +
                                    " " + std::to_string(year);
        }
    }
    return v;
}

const std::vector<std::string>& phone_texts(std::size_t n) {
    static std::vector<std::string> v;
    if (v.size() < n) {
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = std::to_string(5550000000ull + i * 7919 % 10000000);
    }
    return v;
}

// The format of each kind, in the kinds' order, and the values it is given.
Format kind_format(std::int64_t kind) {
    // Kind 0 and any number not listed fall to `None`. A new kind also needs a place in
    // `kind_values`, `kKindNames` and the bound in `KindArgs`.
    switch (kind) {
        case 1: return Format::Number{"$", true, 2, 0, 2};
        case 2: return Format::Percent{1, 0};
        case 3: return Format::Date{"dddd, mmmm d, yyyy"};
        case 4: return Format::Time{"h:MM tt"};
        case 5: return Format::Special{2};
        case 6: return Format::Mask{"(999) 999-9999"};
        default: return Format::None{};
    }
}

// The time kind shares the date values, half of which carry no time of day; kinds 0, 1 and 2 get
// the number texts.
const std::vector<std::string>& kind_values(std::int64_t kind, std::size_t n) {
    if (kind == 3 || kind == 4) return dates(n);
    if (kind == 5 || kind == 6) return phone_texts(n);
    return texts(n);
}

// Indexed by the kind without a check, so the order must follow `kind_format`.
const char* const kKindNames[] = {"none", "number", "percent", "date", "time", "special", "mask"};

void BM_FormatValue(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Format f = kind_format(state.range(1));
    const auto& values = kind_values(state.range(1), n);
    // The names are copied once here, which keeps the copy out of the timed loop.
    const auto names = format::DATE_NAMES.copy();
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(format::format_value_in(f, values[i], names));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetLabel(kKindNames[state.range(1)]);
}

void BM_Keystroke(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Format f = kind_format(state.range(1));
    const auto& values = kind_values(state.range(1), n);
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(format::keystroke(f, "Amount", values[i]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetLabel(kKindNames[state.range(1)]);
}

void BM_ParseDate(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& values = dates(n);
    // The parity test mirrors the one in `dates`.
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i)
            benchmark::DoNotOptimize(format::parse_date(values[i], i % 2 == 0 ? "m/d/yyyy HH:MM" : "d mmmm yyyy"));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_EnglishNames(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::string value;
    // The same table builds the value and is passed to the call, so the month and day names in the
    // text come from it.
    const auto& en = format::DateNames::english();
    for (std::size_t i = 0; value.size() < bytes; ++i)
        value += std::to_string(i % 28 + 1) + " " + en.months[i % 12] + " " + en.short_days[i % 7] + ", ";
    // The loop adds whole pieces and can overshoot; the cut gives exactly the requested length,
    // perhaps in the middle of a word.
    value.resize(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(format::english_names(value, "dddd d mmmm yyyy", en));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Gives 14 runs, with the size as `range(0)` and the kind as `range(1)`; the benchmarks read them
// in that order.
void KindArgs(benchmark::internal::Benchmark* b) {
    for (std::int64_t kind = 0; kind < 7; ++kind)
        for (std::int64_t n : {100000, 1000000}) b->Args({n, kind});
}

BENCHMARK(BM_MakeNumber)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberText)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToChars)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mask)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatValue)->Apply(KindArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystroke)->Apply(KindArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDate)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnglishNames)->Arg(128)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
