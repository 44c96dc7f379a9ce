// The XFA layout's growth: a generated form with a repeating row subform of
// three fields bound to 100 and to 1,000 data rows (processor time of
// `layout_inner`, best of 5, and its layout steps in this process; peak
// memory of parse and layout each in a process of its own, this program with
// --layout-rows; the goals: 1,000 rows within 12x the time and the memory
// of 100, the steps growing linearly), a form of long measured texts in
// nested flowed subforms laid out to 40 and to 400 pages (time and peak
// memory within 12x; the size cache keeps retried flows linear), and the tab
// order of 10,000 and 100,000 traversal nodes whose fields each name the
// next (within 12x).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "testing/child_run.h"
#include "xfa/data/path.h"
#include "xfa/layout.h"
#include "xfa/parse.h"
#include "xfa/traverse.h"

namespace {

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// An XDP of a table-like form: a header, then a row subform repeated once
// per data row, over pages of 30 rows.
std::string rows_form(std::size_t rows) {
    std::string t =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
        "layout=\"tb\">"
        "<pageSet><pageArea name=\"P\"><medium short=\"612\" long=\"792\"/><contentArea x=\"36\" "
        "y=\"36\" "
        "w=\"540\" h=\"720\"/></pageArea></pageSet><field name=\"title\" w=\"540\" h=\"30\"/>"
        "<subform name=\"List\" layout=\"tb\"><subform name=\"Row\" layout=\"tb\"><occur "
        "max=\"-1\"/>"
        "<border><edge/></border><field name=\"a\" w=\"180\" h=\"8\"/><field name=\"b\" w=\"180\" "
        "h=\"8\"/>"
        "<field name=\"c\" w=\"180\" "
        "h=\"8\"/></subform></subform></subform></template><xfa:datasets "
        "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><List>";
    for (std::size_t i = 0; i < rows; ++i)
        t += fmt::format("<Row><a>{}</a><b>b</b><c>c</c></Row>", i);
    return t + "</List></form1></xfa:data></xfa:datasets></xdp:xdp>";
}

// An XDP of groups of ten sections, each a paragraph of measured text and a
// nested flowed subform with a field and another text; about six sections
// fill a page.
std::string long_form(std::size_t groups) {
    std::string words;
    for (int i = 0; i < 60; ++i) words += fmt::format("word{} ", i);
    std::string t =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\">"
        "<pageSet><pageArea name=\"P\"><medium short=\"612\" long=\"792\"/><contentArea x=\"36\" y=\"36\" "
        "w=\"540\" h=\"720\"/></pageArea></pageSet><subform name=\"G\" layout=\"tb\"><occur max=\"-1\"/>"
        "<subform name=\"S\" layout=\"tb\"><occur max=\"-1\"/><draw w=\"540\"><font typeface=\"Arial\"/>"
        "<value><text>" + words + "</text></value></draw><subform name=\"In\" layout=\"tb\"><border><edge/></border>"
        "<field name=\"f\" w=\"200\"><caption reserve=\"60\"><value><text>Name</text></value></caption></field>"
        "<draw w=\"300\"><value><text>" + words.substr(0, 200) + "</text></value></draw></subform></subform>"
        "</subform></subform></template><xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\">"
        "<xfa:data><form1>";
    for (std::size_t g = 0; g < groups; ++g) {
        t += "<G>";
        for (int k = 0; k < 10; ++k) t += fmt::format("<S><In><f>v{}</f></In></S>", k);
        t += "</G>";
    }
    return t + "</form1></xfa:data></xfa:datasets></xdp:xdp>";
}

struct Timed {
    double seconds = 0;
    std::size_t steps = 0;
    std::size_t pages = 0;
};

Timed layout_text(const std::string& text) {
    const auto parsed = dovel_xfa::parse::parse(text);
    const auto data = dovel_xfa::data::path::parse_datasets(text);
    Timed best{1e9, 0, 0};
    if (!parsed || !data) return {};
    for (int run = 0; run < 5; ++run) {
        std::size_t steps = 0;
        const double t0 = cpu_now();
        const auto form = dovel_xfa::layout::layout_inner(parsed->first, &*data, nullptr, &steps);
        const double t = cpu_now() - t0;
        if (!form) return {};
        if (t < best.seconds) best = {t, steps, form->pages.size()};
    }
    return best;
}

Timed layout_rows(std::size_t rows) { return layout_text(rows_form(rows)); }

// Parse and layout of a form in this process; the exit code says whether
// it laid out.
int layout_process(const std::string& text) {
    const auto parsed = dovel_xfa::parse::parse(text);
    const auto data = dovel_xfa::data::path::parse_datasets(text);
    if (!parsed || !data) return 2;
    const auto form = dovel_xfa::layout::layout_inner(parsed->first, &*data);
    if (!form) fmt::print(stderr, "{}\n", form.error().message());
    if (form) fmt::print(stderr, "{} pages\n", form->pages.size());
    return form ? 0 : 3;
}

void BM_RepeatedRows(benchmark::State& state) {
    Timed small, large;
    dovel_testing::ChildRun small_run, large_run;
    for (auto _ : state) {
        small = layout_rows(100);
        large = layout_rows(1000);
        for (int run = 0; run < 3; ++run) {
            const auto s = dovel_testing::run_measured({self_path(), "--layout-rows", "100"});
            const auto l = dovel_testing::run_measured({self_path(), "--layout-rows", "1000"});
            small_run.peak_mib = std::max(small_run.peak_mib, s.peak_mib);
            large_run.peak_mib = std::max(large_run.peak_mib, l.peak_mib);
            small_run.exit_code = s.exit_code, large_run.exit_code = l.exit_code;
        }
    }
    state.counters["ms_100"] = small.seconds * 1000;
    state.counters["ms_1000"] = large.seconds * 1000;
    state.counters["time_ratio"] = small.seconds > 0 ? large.seconds / small.seconds : 0;
    state.counters["steps_100"] = static_cast<double>(small.steps);
    state.counters["steps_1000"] = static_cast<double>(large.steps);
    state.counters["steps_ratio"] =
        small.steps ? static_cast<double>(large.steps) / static_cast<double>(small.steps) : 0;
    state.counters["pages_1000"] = static_cast<double>(large.pages);
    state.counters["peak_MB_100"] = small_run.peak_mib;
    state.counters["peak_MB_1000"] = large_run.peak_mib;
    state.counters["peak_ratio"] =
        small_run.peak_mib > 0 ? large_run.peak_mib / small_run.peak_mib : 0;
    if (small_run.exit_code != 0 || large_run.exit_code != 0)
        state.SkipWithError("the layout process failed");
}
BENCHMARK(BM_RepeatedRows)->Iterations(1)->Unit(benchmark::kMillisecond);

// Groups of ten sections for about 40 and 400 pages.
constexpr std::size_t kGroups40 = 24, kGroups400 = 240;

void BM_LongTextsNested(benchmark::State& state) {
    Timed small, large;
    dovel_testing::ChildRun small_run, large_run;
    for (auto _ : state) {
        small = layout_text(long_form(kGroups40));
        large = layout_text(long_form(kGroups400));
        for (int run = 0; run < 3; ++run) {
            const auto s = dovel_testing::run_measured({self_path(), "--layout-long", fmt::format("{}", kGroups40)});
            const auto l = dovel_testing::run_measured({self_path(), "--layout-long", fmt::format("{}", kGroups400)});
            small_run.peak_mib = std::max(small_run.peak_mib, s.peak_mib);
            large_run.peak_mib = std::max(large_run.peak_mib, l.peak_mib);
            small_run.exit_code = s.exit_code, large_run.exit_code = l.exit_code;
        }
    }
    state.counters["pages_small"] = static_cast<double>(small.pages);
    state.counters["pages_large"] = static_cast<double>(large.pages);
    state.counters["ms_small"] = small.seconds * 1000;
    state.counters["ms_large"] = large.seconds * 1000;
    state.counters["time_ratio"] = small.seconds > 0 ? large.seconds / small.seconds : 0;
    state.counters["steps_ratio"] =
        small.steps ? static_cast<double>(large.steps) / static_cast<double>(small.steps) : 0;
    state.counters["peak_MB_small"] = small_run.peak_mib;
    state.counters["peak_MB_large"] = large_run.peak_mib;
    state.counters["peak_ratio"] = small_run.peak_mib > 0 ? large_run.peak_mib / small_run.peak_mib : 0;
    if (small_run.exit_code != 0 || large_run.exit_code != 0 || !small.pages || !large.pages)
        state.SkipWithError("the layout process failed");
}
BENCHMARK(BM_LongTextsNested)->Iterations(1)->Unit(benchmark::kMillisecond);

// The tab order of `nodes` traversal nodes: fields in subforms of 100, each
// field naming the next of its subform, the last the first.
double tab_order_seconds(std::size_t nodes) {
    const std::size_t per = 100, groups = nodes / (per + 1);
    std::string t =
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
        "layout=\"tb\">";
    for (std::size_t g = 0; g < groups; ++g) {
        t += fmt::format("<subform name=\"s{}\" w=\"600\" h=\"800\">", g);
        for (std::size_t i = 0; i < per; ++i)
            t += fmt::format(
                "<field name=\"f{}\" x=\"{}\" y=\"{}\" w=\"5\" h=\"5\"><traversal><traverse "
                "ref=\"f{}\"/></traversal></field>",
                i, i % 10, i / 10, (i + 1) % per);
        t += "</subform>";
    }
    t += "</subform></template>";
    const auto parsed = dovel_xfa::parse::parse(t);
    if (!parsed) return 0;
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        dovel_xfa::traverse::Tree tree;
        tree.root = &parsed->first.root;
        for (std::size_t g = 0; g < groups; ++g)
            for (std::size_t i = 0; i < per; ++i)
                tree.widgets[fmt::format("form1[0].s{}[0].f{}[0]", g, i)].emplace_back(g, i);
        const double t0 = cpu_now();
        const auto order = tree.tab_order(parsed->first.root);
        best = std::min(best, cpu_now() - t0);
        if (order.size() != groups * per) return 0;
    }
    return best;
}

void BM_TabOrder(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small = tab_order_seconds(10000);
        large = tab_order_seconds(100000);
    }
    state.counters["ms_10000"] = small * 1000;
    state.counters["ms_100000"] = large * 1000;
    state.counters["ratio_10x"] = small > 0 ? large / small : 0;
    if (small == 0 || large == 0) state.SkipWithError("the tab order missed widgets");
}
BENCHMARK(BM_TabOrder)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--layout-rows")
        return layout_process(rows_form(static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10))));
    if (argc == 3 && std::string(argv[1]) == "--layout-long")
        return layout_process(long_form(static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10))));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
