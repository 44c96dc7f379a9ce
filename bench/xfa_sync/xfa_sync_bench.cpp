// Keeping a laid-out XFA form's datasets in step with its AcroForm: the
// AcroForm values written back into the datasets for forms of 1,000 and
// 10,000 fields, beside a full save of the same file (the write-back at
// most 2× the save; the two sizes within 12× of each other), and one
// script's value written through the runner to a data node that 10 or 100
// fields show (the maps built once per run, each write linear in the
// fields at the path).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "engine/session.h"
#include "engine/xfa/runner.h"
#include "engine/xfa/test_forms.h"
#include "engine/xfa_form.h"
#include "xfa/form_testing.h"
#include "xfa/script.h"

namespace {

using namespace dovel_engine;
namespace test_forms = dovel_engine::xfa::test_forms;

struct Laid {
    dovel_cos::document::Document doc;
    std::shared_ptr<const dovel_xfa::model::Template> form;
    std::size_t fields = 0;
};

// The generated member list laid out by an open: four fields a row.
Laid& laid(std::size_t fields) {
    static std::map<std::size_t, Laid*> cache;
    if (auto it = cache.find(fields); it != cache.end()) return *it->second;
    dovel_xfa::form_testing::DynamicForm shape;
    const std::size_t rows = fields / 4;
    shape.sections = rows > 1000 ? (rows + 999) / 1000 : 0;
    shape.rows = shape.sections ? (rows + shape.sections - 1) / shape.sections : rows;
    const std::string pdf = dovel_xfa::form_testing::dynamic_form_pdf(shape);
    session::Session s;
    auto id = s.open("f.pdf", std::nullopt,
                     std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()),
                     std::nullopt);
    auto* doc = s.get(*id);
    auto parsed = dovel_xfa::script::template_of(doc->editor->cos);
    auto* out = new Laid{doc->editor->cos.clone(),
                         std::make_shared<const dovel_xfa::model::Template>(std::move(*parsed)),
                         xfa_form::xfa_field_data(doc->editor->cos).size()};
    cache[fields] = out;
    return *out;
}

void BM_SyncDatasets(benchmark::State& state) {
    auto& l = laid(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = l.doc.clone();
        std::optional<dovel_cos::object::ObjRef> where;
        state.ResumeTiming();
        benchmark::DoNotOptimize(xfa_form::xfa_sync_datasets(doc, l.form.get(), where));
    }
    state.counters["fields"] = static_cast<double>(l.fields);
}

void BM_FullSave(benchmark::State& state) {
    auto& l = laid(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            dovel_cos::writer::write_full(l.doc, dovel_cos::writer::WriteOptions{}));
    }
    state.counters["fields"] = static_cast<double>(l.fields);
}

// A form whose one text field is shown again inside `n - 1` areas: every
// copy sits at the same data node.
std::string shared_node_form(std::size_t n) {
    std::string areas;
    for (std::size_t i = 1; i < n; ++i)
        areas += fmt::format("<area name=\"a{}\">{}</area>", i, test_forms::field("t", "<textEdit/>"));
    return "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
           "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
           "layout=\"tb\"><pageSet><pageArea><contentArea w=\"500\" h=\"700\"/><medium "
           "short=\"612\" long=\"792\"/></pageArea></pageSet>" +
           test_forms::field("t", "<textEdit/>") + areas +
           "</subform></template><xfa:datasets "
           "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><t>0</t></"
           "form1></xfa:data></xfa:datasets></xdp:xdp>";
}

void BM_SetValueAtASharedNode(benchmark::State& state) {
    static std::map<std::int64_t, test_forms::Fixture*> forms;
    auto& f = forms[state.range(0)];
    if (!f)
        f = new test_forms::Fixture(
            test_forms::open_form(shared_node_form(static_cast<std::size_t>(state.range(0)))));
    std::uint64_t builds = 0, reads = 0, runs = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = f->cos.clone();
        xfa::RunContext ctx;
        xfa::Runner runner(doc, f->form, ctx, xfa::kEventMillis);
        runner.by_som();
        runner.fields();
        shown = runner.fields_by_data.empty() ? 0 : runner.fields_by_data.begin()->second.size();
        state.ResumeTiming();
        for (int i = 0; i < 100; ++i) runner.set_value("form1[0].t[0]", fmt::format("v{}", i));
        state.PauseTiming();
        builds += runner.map_builds;
        reads += runner.field_reads;
        ++runs;
        state.ResumeTiming();
    }
    state.counters["fields_at_node"] = static_cast<double>(shown);
    state.counters["map_builds_per_run"] = static_cast<double>(builds) / static_cast<double>(runs);
    state.counters["field_reads_per_run"] = static_cast<double>(reads) / static_cast<double>(runs);
}

BENCHMARK(BM_SyncDatasets)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FullSave)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SetValueAtASharedNode)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
