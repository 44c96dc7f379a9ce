// XFA forms through the session on generated dynamic forms of 1,000 and
// 10,000 text fields: one field filled (the datasets written, its scripts
// and the calculations run) against a full save of the same form (at most
// 1.5x; 10,000 fields within 12x the 1,000-field fill), and a 10,000-value
// XFA data file imported against a full save (at most 2x).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/edit.h"
#include "engine/session.h"
#include "engine/xfa/test_forms.h"

namespace {

using namespace dovel_engine;

std::string form_of(int fields) {
    std::string body, data;
    for (int i = 0; i < fields; ++i) {
        body += xfa::test_forms::field(fmt::format("f{}", i), "<textEdit/>");
        data += fmt::format("<f{0}>v{0}</f{0}>", i);
    }
    return "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
           "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
           "layout=\"tb\"><pageSet><pageArea><contentArea w=\"500\" h=\"700\"/><medium "
           "short=\"612\" long=\"792\"/></pageArea></pageSet>" +
           body +
           "</subform></template><xfa:datasets "
           "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>" +
           data + "</form1></xfa:data></xfa:datasets></xdp:xdp>";
}

// One session per size, opened (laid out) once for the whole run.
struct Opened {
    session::Session s;
    session::DocId id = 0;
};
Opened& opened(int fields) {
    static std::map<int, std::unique_ptr<Opened>> kept;
    auto& o = kept[fields];
    if (!o) {
        o = std::make_unique<Opened>();
        o->id = *o->s.open("f.pdf", std::nullopt, xfa::test_forms::xfa_pdf(form_of(fields)), std::nullopt);
    }
    return *o;
}

void BM_FillOneField(benchmark::State& state) {
    auto& o = opened(static_cast<int>(state.range(0)));
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto r = o.s.apply(o.id, edit::FillField{"f7", dovel_forms::FieldValue{dovel_forms::FieldValue::Text{
                                                          fmt::format("typed {}", ++n)}}});
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
}
BENCHMARK(BM_FillOneField)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FullSave(benchmark::State& state) {
    auto& o = opened(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto r = o.s.save_full_bytes(o.id);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FullSave)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ImportData(benchmark::State& state) {
    const int fields = static_cast<int>(state.range(0));
    auto& o = opened(fields);
    std::string file = "<form1>";
    for (int i = 0; i < fields; ++i) file += fmt::format("<f{0}>imported {0}</f{0}>", i);
    file += "</form1>";
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end());
    for (auto _ : state) {
        auto r = o.s.apply(o.id, edit::ImportData{pictures::MarkFile{"data.xml", bytes, 0}});
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
}
BENCHMARK(BM_ImportData)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
