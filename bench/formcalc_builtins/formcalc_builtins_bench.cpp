// The built-in library's hot paths, each beside its yardstick in the same
// run: Sum over a node list of 10,000 and of 100,000 fields (linear: at most
// 12× apart); Concat and Replace building texts near 256 KiB and near 1 MiB
// (within 4.5× per byte); Date2Num and Num2Date against a plain
// std::chrono conversion of the same days with the same text work (at most
// 5×); Format and Parse with pictures of 4 KiB and 16 KiB (linear in
// picture plus text).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "js/formcalc/ast.h"
#include "js/formcalc/dates.h"
#include "js/formcalc/interp.h"
#include "js/formcalc/parser.h"
#include "js/xfa/host.h"

namespace {

namespace ast = dovel_js::formcalc::ast;
using dovel_js::formcalc::Interp;
using dovel_js::formcalc::value::Val;
using dovel_js::xfa::host::HNode;
using dovel_js::xfa::host::XHost;

// A form with `n` numeric fields S.f[0..n-1].
std::vector<HNode> fields(std::size_t n) {
    // The form and S are made up front at indexes 0 and 1, so field i lands at index i + 2. With n
    // = 0 only these two remain, which serves scripts that use no fields.
    std::vector<HNode> t(2);
    t[0].name = "form";
    t[1].parent = 0;
    t[1].name = "S";
    t[1].kind = dovel_js::xfa::host::kSubform;
    t[1].som = "S[0]";
    t[0].children.push_back(1);
    for (std::size_t i = 0; i < n; ++i) {
        HNode f;
        f.parent = 1;
        f.name = "f";
        f.kind = dovel_js::xfa::host::kField;
        // The value is text that cycles from "0" to "96": field 100 holds "3". The instance index
        // and the number in the path are both i and must agree.
        f.value = std::to_string(i % 97);
        f.numeric = true;
        f.instance_index = i;
        f.som = fmt::format("S[0].f[{}]", i);
        t.push_back(std::move(f));
        t[1].children.push_back(t.size() - 1);
    }
    return t;
}

// Runs a script once per iteration over a fresh interpreter.
void run_script(benchmark::State& state, const std::string& src, const std::vector<HNode>& table) {
    // Parsing happens once, ahead of the loop, so a syntax error ends the benchmark before
    // anything is timed and the passes measure running alone.
    auto stmts = dovel_js::formcalc::parser::parse(src);
    if (!stmts) {
        state.SkipWithError(stmts.error().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that it can be freed at a chosen point, below, with the clock
        // stopped.
        auto host = std::make_unique<XHost>(table, "", dovel_js::xfa::host::Settings{});
        state.ResumeTiming();
        {
            // The inner block ends the interpreter and its result before the host they were made
            // from is freed. Their destruction is timed, the host's is not.
            Interp in(*host, {}, std::chrono::seconds(60), 1000000, 128);
            auto r = in.block(*stmts);
            if (!r) {
                state.SkipWithError(r.error().c_str());
                return;
            }
            benchmark::DoNotOptimize(r->second);
        }
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
}

void BM_SumList(benchmark::State& state) {
    const auto table = fields(static_cast<std::size_t>(state.range(0)));
    run_script(state, "Sum(S.f[*])", table);
    // Counts fields, not calls, so linear growth shows as an equal rate at both sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SumList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The node list alone, to tell the resolution's share.
void BM_ListOnly(benchmark::State& state) {
    const auto table = fields(static_cast<std::size_t>(state.range(0)));
    // The same list expression as in BM_SumList without the Sum around it; the difference between
    // the two is the cost of adding up.
    run_script(state, "S.f[*]", table);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Concat of four copies of a quarter of the size.
void BM_Concat(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    // For 256 KiB, s is 65,536 spaces and the joined text 262,144. Len reduces the result to a
    // number, so no large text is handed back. Making s is part of the time.
    run_script(state, fmt::format("var s = Space({}) Len(Concat(s, s, s, s))", bytes / 4), fields(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Concat)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Replace of one character in sixteen over fifteen sixteenths of the
// size, which keeps its size estimate within the text limit.
void BM_Replace(benchmark::State& state) {
    // One sixteenth of the size: 16,384 bytes for 256 KiB. The first Replace swaps 16 spaces for
    // 15 and an x, which keeps the length, and 15 copies make 245,760 bytes with 15,360 x's. Each
    // piece is a multiple of 16 long, so the even spacing holds across the joins. The steps that
    // build s are timed along with the last Replace.
    const auto piece = static_cast<std::size_t>(state.range(0)) / 16;
    run_script(state,
               fmt::format("var t = Replace(Space({}), \"                \", \"               x\") "
                           "var s = Concat(t, t, t, t, t, t, t, t, t, t, t, t, t, t, t) "
                           "Len(Replace(s, \"x\", \"y\"))",
                           piece),
               fields(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(piece * 15));
}
BENCHMARK(BM_Replace)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

constexpr int kDays = 4096;

// The fixed seed gives the built-ins and their chrono yardsticks the same days. Counted from
// 1899-12-31, the range runs from about the year 257 to 9839, so each year fits the four digits of
// YYYY.
std::vector<std::int64_t> some_days() {
    std::mt19937_64 rng(5);
    std::vector<std::int64_t> out;
    for (int i = 0; i < kDays; ++i) out.push_back(std::uniform_int_distribution<std::int64_t>(-600000, 2900000)(rng));
    return out;
}

// Calls one built-in with literal arguments for every day.
class Calls {
public:
    Calls() : host_(fields(0), "", {}) {}
    // Enters the built-in by name with ready-made expressions, so no script is parsed. The
    // arguments are passed by reference and used again on each pass. A failed call yields a
    // default Val and is timed like the others.
    Val call(const std::string& name, std::vector<ast::Expr>& args) {
        // The interpreter is made on the first call and then kept, so its construction is spread
        // over many calls. It is replaced once its work count has passed 4,000,000, which keeps
        // the count from building up over a long run. The null test has to come first, as the
        // second test reads through the pointer.
        if (!in_ || in_->work > 4000000)
            in_ = std::make_unique<Interp>(host_, dovel_js::xfa::model::XfaEvent{}, std::chrono::seconds(600),
                                           1000000, 128);
        auto r = in_->builtin_inner(name, args);
        return r ? std::move(*r) : Val();
    }

private:
    // Declared before the interpreter built on it, so it is destroyed after it.
    XHost host_;
    std::unique_ptr<Interp> in_;
};

// Pads to the shape of YYYY-MM-DD, so the year 257 becomes 0257 and each text here is ten
// characters long. This gives the chrono side the same text work as the built-in.
std::string iso(std::chrono::year_month_day d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

void BM_Num2Date(benchmark::State& state) {
    const auto days = some_days();
    Calls calls;
    // One argument list per day, filled before the loop, so building expressions is not timed.
    std::vector<std::vector<ast::Expr>> args(days.size());
    for (std::size_t i = 0; i < days.size(); ++i) {
        args[i].emplace_back(ast::Number{static_cast<double>(days[i])});
        args[i].emplace_back(ast::Str{"YYYY-MM-DD"});
    }
    for (auto _ : state)
        for (auto& a : args) benchmark::DoNotOptimize(calls.call("Num2Date", a));
    state.SetItemsProcessed(state.iterations() * kDays);
}
BENCHMARK(BM_Num2Date)->Unit(benchmark::kMicrosecond);

void BM_Num2DateChrono(benchmark::State& state) {
    const auto days = some_days();
    // Day 0 of the numbering, which makes 1900-01-01 day 1. The three chrono benchmarks that use
    // this base have to agree on it.
    const std::chrono::sys_days base = std::chrono::sys_days(std::chrono::year(1899) / 12 / 31);
    for (auto _ : state)
        for (const auto n : days)
            benchmark::DoNotOptimize(iso(std::chrono::year_month_day(base + std::chrono::days(n))));
    state.SetItemsProcessed(state.iterations() * kDays);
}
BENCHMARK(BM_Num2DateChrono)->Unit(benchmark::kMicrosecond);

void BM_Date2Num(benchmark::State& state) {
    const auto days = some_days();
    const std::chrono::sys_days base = std::chrono::sys_days(std::chrono::year(1899) / 12 / 31);
    Calls calls;
    std::vector<std::vector<ast::Expr>> args(days.size());
    // Only the text is passed, with no picture, unlike the Num2Date calls. The texts come from the
    // same days through the same base.
    for (std::size_t i = 0; i < days.size(); ++i)
        args[i].emplace_back(ast::Str{iso(std::chrono::year_month_day(base + std::chrono::days(days[i])))});
    for (auto _ : state)
        for (auto& a : args) benchmark::DoNotOptimize(calls.call("Date2Num", a));
    state.SetItemsProcessed(state.iterations() * kDays);
}
BENCHMARK(BM_Date2Num)->Unit(benchmark::kMicrosecond);

void BM_Date2NumChrono(benchmark::State& state) {
    const auto days = some_days();
    const std::chrono::sys_days base = std::chrono::sys_days(std::chrono::year(1899) / 12 / 31);
    std::vector<std::string> texts;
    // The texts are written before the loop, so only reading them is timed.
    for (const auto n : days) texts.push_back(iso(std::chrono::year_month_day(base + std::chrono::days(n))));
    for (auto _ : state)
        for (const auto& t : texts) {
            int y = 0;
            unsigned m = 0, d = 0;
            const char* p = t.data();
            const char* end = t.data() + t.size();
            // Each from_chars stops at the hyphen, and the + 1 steps over it: in "2024-02-29" the
            // year ends at offset 4 and the month starts at 5. This leans on the fixed form iso()
            // writes; a text without hyphens would push the pointer past its end.
            p = std::from_chars(p, end, y).ptr + 1;
            p = std::from_chars(p, end, m).ptr + 1;
            std::from_chars(p, end, d);
            // Turning the calendar date into sys_days gives a day count, so the subtraction below
            // is plain: 1900-01-01 yields 1.
            const std::chrono::sys_days s{std::chrono::year(y) / static_cast<int>(m) / static_cast<int>(d)};
            benchmark::DoNotOptimize((s - base).count());
        }
    state.SetItemsProcessed(state.iterations() * kDays);
}
BENCHMARK(BM_Date2NumChrono)->Unit(benchmark::kMicrosecond);

// The calendar module without the call around it.
void BM_DatesModule(benchmark::State& state) {
    namespace dates = dovel_js::formcalc::dates;
    const auto days = some_days();
    std::vector<std::string> texts;
    // Prepared for both directions, though only reading uses the texts. They come from the
    // module's own writer, with the picture they are later parsed by.
    for (const auto n : days) {
        const auto c = dates::civil_from_days(n);
        texts.push_back(dates::format_date(c.year, c.month, c.day, "YYYY-MM-DD"));
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Argument 0 turns day numbers into texts, 1 turns texts back into day numbers.
            // ArgName labels the argument "read" in the results.
            if (state.range(0) == 0) {
                const auto c = dates::civil_from_days(days[i]);
                benchmark::DoNotOptimize(dates::format_date(c.year, c.month, c.day, "YYYY-MM-DD"));
            } else {
                const auto d = dates::parse_date(texts[i], "YYYY-MM-DD");
                benchmark::DoNotOptimize(dates::days_from_civil(d->year, d->month, d->day));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kDays);
}
BENCHMARK(BM_DatesModule)->ArgName("read")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A number picture and a date picture of about `bytes` bytes.
std::string number_picture(std::size_t bytes) {
    // Adds eight-byte groups while there is room for one more, then the four bytes of 9.99. For
    // 4,096 that is 4,088 + 4 = 4,092 bytes; 16,384 gives 16,380.
    std::string p;
    while (p.size() + 8 < bytes) p += "zzz,zzz ";
    return p + "9.99";
}

// Adds whole 21-byte units, so the picture passes `bytes` by up to 20: 196 units make 4,116 bytes
// for 4,096.
std::string date_picture(std::size_t bytes) {
    std::string p;
    while (p.size() < bytes) p += "YYYY-MM-DD EEEE MMMM ";
    return p;
}

void BM_FormatPicture(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    Calls calls;
    std::vector<ast::Expr> number, date;
    number.emplace_back(ast::Str{number_picture(bytes)});
    number.emplace_back(ast::Number{1234567.891});
    date.emplace_back(ast::Str{date_picture(bytes)});
    date.emplace_back(ast::Number{45000});
    for (auto _ : state) {
        benchmark::DoNotOptimize(calls.call("Format", number));
        benchmark::DoNotOptimize(calls.call("Format", date));
    }
    // Counts the two pictures at their nominal size, as the values formatted are tiny beside them.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * bytes));
}
BENCHMARK(BM_FormatPicture)->Arg(4 << 10)->Arg(16 << 10)->Unit(benchmark::kMicrosecond);

void BM_ParsePicture(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    Calls calls;
    std::string picture, text;
    // Picture and text grow together by 11 bytes a round, so each date group has its own date to
    // match. For 4,096 both end at 373 groups, 4,103 bytes.
    while (picture.size() < bytes) {
        picture += "YYYY-MM-DD ";
        text += "2024-02-29 ";
    }
    std::vector<ast::Expr> date, number;
    date.emplace_back(ast::Str{picture});
    date.emplace_back(ast::Str{text});
    number.emplace_back(ast::Str{number_picture(bytes)});
    // For 4,096 this is 2,048 ones, a point and 2,048 letters, 4,097 bytes in all, about as long
    // as its picture.
    number.emplace_back(ast::Str{std::string(bytes / 2, '1') + "." + std::string(bytes / 2, 'x')});
    for (auto _ : state) {
        benchmark::DoNotOptimize(calls.call("Parse", date));
        benchmark::DoNotOptimize(calls.call("Parse", number));
    }
    // Four times the nominal size, for two pictures and two texts of about `bytes` each.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(4 * bytes));
}
BENCHMARK(BM_ParsePicture)->Arg(4 << 10)->Arg(16 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
