// FormCalc's hot paths, each beside its yardstick in the same run: lexing
// and parsing a generated script of 256 KiB and of 1 MiB (bytes per second;
// the two sizes within 4.5× per byte); a 1,000,000-iteration loop of one
// assignment against the JavaScript engine's equivalent loop (at most 4×);
// Sub..Field over a generated form of 100,000 nodes against a plain walk of
// the node table (at most 2×).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "js/engine.h"
#include "js/formcalc/interp.h"
#include "js/formcalc/parser.h"
#include "js/xfa/host.h"

namespace {

using dovel_js::xfa::host::HNode;

// Statements of the usual kinds until the script holds `bytes` bytes.
std::string script(std::size_t bytes) {
    std::string s;
    // The size is tested only between whole rounds, so the script never ends inside a statement
    // and overshoots `bytes` by less than one round. The counter makes each variable name new.
    for (int i = 0; s.size() < bytes; ++i) {
        // The semicolon starts a FormCalc comment that runs to the line break, so the newline is
        // needed for the next statement to be read at all.
        s += "var total" + std::to_string(i) + " = Page1.Row[" + std::to_string(i % 7) +
             "].Amount * 1.5 + (Tax - 2) / 3 ; running sum\n";
        s += "if (total" + std::to_string(i) + " > 100 and not HasValue) then Total.rawValue = \"over\" else "
             "Total = Sum(1, 2, 3) endif\n";
        s += "for k = 1 upto 10 step 2 do x = x & \"text \\u0041\" endfor\n";
    }
    return s;
}

void BM_LexParse(benchmark::State& state) {
    const std::string src = script(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto r = dovel_js::formcalc::parser::parse(src);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->size());
    }
    // Counts the script's real length, not the requested one, which it slightly exceeds.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_LexParse)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The lexer alone, to tell its share.
void BM_Lex(benchmark::State& state) {
    const std::string src = script(1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(dovel_js::formcalc::lexer::lex(src)->size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

// Builds a table whose nodes refer to each other by index: 0 is the form, 1 is Sub, then groups of
// eight leaves of which the last is the Field. With n = 100,000 there are 11,110 full groups, and
// a final one cut off after seven leaves, so 11,110 Fields. The two top nodes are there even when
// n is below 2.
std::vector<HNode> flat_form(std::size_t n) {
    std::vector<HNode> t(1);
    t[0].name = "form";
    auto add = [&](std::uint64_t parent, std::string name, std::uint8_t kind) {
        HNode h;
        h.parent = parent;
        h.name = std::move(name);
        h.kind = kind;
        // The node goes in before its parent is looked up. Growing the vector may move every node,
        // so a reference to the parent taken earlier would dangle.
        t.push_back(std::move(h));
        t[parent].children.push_back(t.size() - 1);
        return t.size() - 1;
    };
    const auto sub = add(0, "Sub", 1);
    t[sub].som = "Sub[0]";
    while (t.size() < n) {
        const auto group = add(sub, "Group", 1);
        for (int k = 0; k < 8 && t.size() < n; ++k) add(group, k == 7 ? "Field" : "Other", 2);
    }
    return t;
}

void BM_LoopFormCalc(benchmark::State& state) {
    // Parsed once outside the loop, so only running is timed. The closing x gives the block its
    // value.
    auto stmts = dovel_js::formcalc::parser::parse("var x = 0 for i = 1 upto 1000000 do x = i endfor x");
    for (auto _ : state) {
        // The smallest table, form and Sub only, as the script names no node. Host and interpreter
        // are new on each pass, so no variable or count carries over.
        dovel_js::xfa::host::XHost host(flat_form(2), "", {});
        dovel_js::formcalc::Interp in(host, {}, std::chrono::seconds(60), 1000000, 128);
        auto r = in.block(*stmts);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->second);
    }
}
BENCHMARK(BM_LoopFormCalc)->Unit(benchmark::kMillisecond);

void BM_LoopJavaScript(benchmark::State& state) {
    using namespace dovel_js::engine;
    auto ctx = Context::make(Hooks::NoCodeFromStrings);
    ctx->set_limits(2000000, kRecursionLimit);
    for (auto _ : state) {
        // The context lives across passes, so its loop count is restarted; otherwise the rounds of
        // earlier passes would add to it.
        ctx->restart_loop_count();
        auto r = ctx->evaluate("var x = 0; for (var i = 1; i <= 1000000; i++) x = i; x", "input", true);
        if (!r) {
            state.SkipWithError(r.error().display.c_str());
            return;
        }
        // The result is left on Duktape's value stack, which would grow by one entry per pass
        // without this.
        duk_pop(ctx->duk());
    }
}
BENCHMARK(BM_LoopJavaScript)->Unit(benchmark::kMillisecond);

void BM_DescendantsFormCalc(benchmark::State& state) {
    auto stmts = dovel_js::formcalc::parser::parse("Sub..Field");
    const auto table = flat_form(100000);
    for (auto _ : state) {
        state.PauseTiming();
        // Built while the clock is stopped, so setting up the host from 100,000 nodes does not
        // hide the cost of the search.
        dovel_js::xfa::host::XHost host(table, "Sub[0]", {});
        state.ResumeTiming();
        dovel_js::formcalc::Interp in(host, {}, std::chrono::seconds(60), 10, 128);
        // Takes the expression out of the only statement and evaluates it directly, which gives
        // the node list itself.
        auto r = in.eval(std::get<dovel_js::formcalc::ast::ExprStmt>((*stmts)[0].v).expr);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->list()->size());
    }
}
BENCHMARK(BM_DescendantsFormCalc)->Unit(benchmark::kMillisecond);

void BM_DescendantsPlainWalk(benchmark::State& state) {
    const auto table = flat_form(100000);
    for (auto _ : state) {
        // The braces make a stack holding the single value 1, the index of Sub in flat_form's
        // table; with parentheses it would be one zero, the form.
        std::vector<std::uint64_t> out, stack{1};
        while (!stack.empty()) {
            const auto n = stack.back();
            stack.pop_back();
            // Children are pushed last to first, so they are popped in table order. Fields are
            // collected at once and not descended into; with at most one per group, the output is
            // in table order too.
            for (auto it = table[n].children.rbegin(); it != table[n].children.rend(); ++it) {
                if (table[*it].name == "Field")
                    out.push_back(*it);
                else
                    stack.push_back(*it);
            }
        }
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_DescendantsPlainWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
