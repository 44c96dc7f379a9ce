// Writing the datasets packet, each step run as its own process (this
// program with a mode) so that processor time and peak memory are the
// kernel's counts, best of 3:
// - 10,000 values written into a 20 MB datasets packet (`write_datasets_with`,
//   as saving does) against a full save of the same document (the goal: at
//   most 1.5x), 100,000 values against 10,000 (within 12x the time), and the
//   peak memory of the write against the packet text (at most 3x);
// - `export_data` as XDP of a 50 MB packet against `xmllint --noout` on the
//   packet text (at most 2x the time).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "filters/encode.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/data/import.h"
#include "xfa/data/values.h"
#include "xfa/data/write.h"

namespace {

std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// A datasets packet of `rows` rows of four values, about 500 bytes and 9 XML
// nodes a row (the readers take at most 1,000,000 nodes).
std::string packet_text(std::size_t rows) {
    std::string t =
        "<xfa:datasets "
        "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\">\n<xfa:data>\n<form1>\n";
    t.reserve(rows * 520);
    for (std::size_t i = 0; i < rows; ++i) {
        t += "<row>";
        for (int k = 0; k < 4; ++k)
            t += fmt::format(
                "<column{0}>value {1} of column {0} &amp; some more text of the row's value, and "
                "again "
                "some more text of the values, and of the row</column{0}>",
                k, i);
        t += "</row>";
    }
    return t + "</form1>\n</xfa:data>\n</xfa:datasets>\n";
}

// A PDF whose /XFA array holds the packet as a Flate stream.
std::string packet_pdf(const std::string& text, const std::string& name) {
    const auto z = dovel_filters::encode_flate(
        dovel_filters::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    dovel_testing::PdfBuilder b;
    b.object(
        1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(datasets) 3 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.stream(3, "/Filter /FlateDecode", std::string(z.begin(), z.end()));
    const auto file = std::filesystem::temp_directory_path() / name;
    const std::string pdf = b.build();
    dovel_testing::write_file(file, pdf.data(), pdf.size());
    return file.string();
}

std::optional<dovel_cos::document::Document> open(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// `count` values written as saving writes them (each value changes its node).
int write_values(const std::string& path, std::size_t count) {
    auto doc = open(path);
    if (!doc) return 2;
    std::vector<dovel_xfa::data::values::FieldDatum> fields;
    fields.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        fields.push_back({fmt::format("form1[0].row[{}].column{}[0]", i / 4, i % 4),
                          {dovel_xfa::data::values::FieldData::Text{fmt::format("new {}", i)}},
                          {0, 0}});
    // Without a template the writer looks for the form's own (there is none
    // here) and reads the SOM paths alone.
    auto out = dovel_xfa::data::write::write_datasets_with(*doc, nullptr, fields, std::nullopt);
    return out && out->written && out->warnings.empty() ? 0 : 3;
}

int save_full(const std::string& path) {
    auto doc = open(path);
    if (!doc) return 2;
    auto saved = dovel_cos::writer::write_full(*doc, {});
    return saved && !saved->empty() ? 0 : 3;
}

int export_xdp(const std::string& path) {
    auto doc = open(path);
    if (!doc) return 2;
    auto out = dovel_xfa::data::import::export_data(*doc, true, "form.pdf");
    return out && out->size() > 1000 ? 0 : 3;
}

void report(benchmark::State& state, const dovel_testing::ChildRun& r, const std::string& name) {
    state.counters["ms_" + name] = r.cpu_seconds * 1000;
    state.counters["peak_MB_" + name] = r.peak_mib;
}

void BM_WriteValuesAgainstFullSave(benchmark::State& state) {
    const std::string text = packet_text(40000);
    const std::string file = packet_pdf(text, "dovel_xfa_write_bench.pdf");
    dovel_testing::MeasuredPair small, save_pair, large;
    for (auto _ : state) {
        small = dovel_testing::best_of({self_path(), "--write", "10000", file},
                                       {self_path(), "--save", file}, 3);
        large = dovel_testing::best_of({self_path(), "--write", "100000", file},
                                       {self_path(), "--save", file}, 3);
    }
    std::filesystem::remove(file);
    if (small.ours.exit_code != 0 || large.ours.exit_code != 0 || small.peer.exit_code != 0)
        state.SkipWithError("a write or the save failed");
    const double text_mb = static_cast<double>(text.size()) / 1048576;
    state.counters["text_MB"] = text_mb;
    report(state, small.ours, "write_10000");
    report(state, small.peer, "save");
    report(state, large.ours, "write_100000");
    state.counters["ratio_to_save"] = small.ratio();
    state.counters["ratio_10x"] =
        small.ours.cpu_seconds > 0 ? large.ours.cpu_seconds / small.ours.cpu_seconds : 0;
    state.counters["peak_to_text"] = small.ours.peak_mib / text_mb;
}
BENCHMARK(BM_WriteValuesAgainstFullSave)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExportXdpAgainstXmllint(benchmark::State& state) {
    if (!dovel_testing::have_tool("xmllint")) {
        state.SkipWithError("xmllint not installed");
        return;
    }
    const std::string text = packet_text(100000);
    const std::string file = packet_pdf(text, "dovel_xfa_export_bench.pdf");
    const auto xml = std::filesystem::temp_directory_path() / "dovel_xfa_export_bench.xml";
    dovel_testing::write_file(xml, text.data(), text.size());
    dovel_testing::MeasuredPair m;
    for (auto _ : state)
        m = dovel_testing::best_of({self_path(), "--export", file},
                                   {"xmllint", "--noout", xml.string()}, 3);
    std::filesystem::remove(file);
    std::filesystem::remove(xml);
    if (m.ours.exit_code != 0) state.SkipWithError("the export failed");
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1048576;
    report(state, m.ours, "export");
    report(state, m.peer, "xmllint");
    state.counters["ratio"] = m.ratio();
}
BENCHMARK(BM_ExportXdpAgainstXmllint)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write")
        return write_values(argv[3], std::stoul(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "--save") return save_full(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--export") return export_xdp(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
