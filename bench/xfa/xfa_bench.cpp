// XFA reading against xmllint: `read_packets` + `parse` of the largest
// corpus template and of a generated 20 MB template, each run as its own
// process (this program with --xfa-parse) against `xmllint --noout` on the
// same packet text (processor time and peak memory, best of 3; the goals:
// at most 2x the time and 3x the memory), and prototype resolution of 10x
// the "use" references (processor time in this process; within 12x); and
// the full parse with the form-model readers of a generated template of
// 10,000 fields with captions, items and scripts against `xmllint --noout`
// on the same text (at most 3x the time and 4x the peak memory), with
// 100,000 fields within 12x the time of 10,000. The data: `parse_datasets`
// of a generated 50 MB datasets packet of 100,000 rows as its own process
// (--parse-datasets) against `xmllint --noout` (at most 2x the time and 3x
// the memory), and `data_path` for every field of a template of 10,000
// fields bound by name in one subform against 100,000 (within 12x).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "cos/document/document.h"
#include "filters/encode.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/data/path.h"
#include "xfa/packets.h"
#include "xfa/parse.h"

namespace {

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The packets of a PDF read and parsed; the exit code says whether both worked.
int parse_file(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 2;
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return 3;
    auto packets = dovel_xfa::packets::read_packets(*doc);
    if (!packets || !*packets) return 4;
    auto parsed = dovel_xfa::parse::parse((*packets)->text);
    if (!parsed) std::fprintf(stderr, "%s\n", parsed.error().message().c_str());
    return parsed ? 0 : 5;
}

// Our processor time and peak memory and the peer's, with their ratios.
void report_pair(benchmark::State& state, const dovel_testing::MeasuredPair& m, const std::string& suffix) {
    state.counters["ms" + suffix] = m.ours.cpu_seconds * 1000;
    state.counters["peer_ms" + suffix] = m.peer.cpu_seconds * 1000;
    state.counters["ratio" + suffix] = m.ratio();
    state.counters["peak_MB" + suffix] = m.ours.peak_mib;
    state.counters["peer_peak_MB" + suffix] = m.peer.peak_mib;
    state.counters["peak_ratio" + suffix] = m.peer.peak_mib > 0 ? m.ours.peak_mib / m.peer.peak_mib : 0;
}

// The template text of a file parsed; the exit code says whether it worked.
int parse_text_file(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 2;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto parsed = dovel_xfa::parse::parse(text);
    if (!parsed) std::fprintf(stderr, "%s\n", parsed.error().message().c_str());
    return parsed && !parsed->first.root.children.empty() ? 0 : 5;
}

// A template of `count` fields with captions, choice lists and event
// scripts, in subforms of ten, under a page set.
std::string model_template(std::size_t count) {
    std::string t = "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
                    "layout=\"tb\"><pageSet><pageArea name=\"P\"><medium short=\"8.5in\" long=\"11in\"/>"
                    "<contentArea x=\"0.5in\" y=\"0.5in\" w=\"7.5in\" h=\"10in\"/><field name=\"page\" id=\"pn\">"
                    "<event activity=\"ready\" ref=\"$layout\"><script contentType=\"application/x-javascript\">"
                    "this.rawValue = xfa.layout.page(this);</script></event></field></pageArea></pageSet>\n";
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 10 == 0) t += fmt::format("<subform name=\"s{}\" layout=\"lr-tb\" w=\"190mm\">\n", i / 10);
        // 16 XML nodes a field, so that 100,000 fields stay within the
        // reader's 2,000,000 nodes.
        t += fmt::format(
            "<field name=\"f{0}\" w=\"60mm\" h=\"9mm\"><ui><choiceList open=\"onEntry\"/></ui><caption "
            "reserve=\"20mm\"><value><text>Choice {0}</text></value></caption><items><text>Yes</text><text>No</text>"
            "</items><event activity=\"exit\"><script contentType=\"application/x-javascript\">"
            "app.alert(this.rawValue + {0});</script></event></field>\n",
            i);
        if (i % 10 == 9 || i + 1 == count) t += "</subform>\n";
    }
    return t + "</subform></template>\n";
}

void BM_FormModelFieldsAgainstXmllint(benchmark::State& state) {
    if (!dovel_testing::have_tool("xmllint")) {
        state.SkipWithError("xmllint not installed");
        return;
    }
    const auto dir = std::filesystem::temp_directory_path();
    auto measure_fields = [&](std::size_t count) {
        const std::string text = model_template(count);
        const auto file = dir / fmt::format("dovel_xfa_bench_model_{}.xml", count);
        dovel_testing::write_file(file, text.data(), text.size());
        auto m = dovel_testing::best_of({self_path(), "--xfa-parse-text", file.string()},
                                        {"xmllint", "--noout", file.string()}, 3);
        state.counters[fmt::format("text_MB_{}", count)] = static_cast<double>(text.size()) / 1048576;
        return m;
    };
    dovel_testing::MeasuredPair small, large;
    for (auto _ : state) {
        small = measure_fields(10000);
        large = measure_fields(100000);
    }
    if (small.ours.exit_code != 0 || large.ours.exit_code != 0) state.SkipWithError("our parse failed");
    report_pair(state, small, "_10000");
    report_pair(state, large, "_100000");
    state.counters["growth_10x"] = small.ours.cpu_seconds > 0 ? large.ours.cpu_seconds / small.ours.cpu_seconds : 0;
}
BENCHMARK(BM_FormModelFieldsAgainstXmllint)->Iterations(1)->Unit(benchmark::kMillisecond);

// A template of `count` repeating subforms, each with a field and a draw.
std::string generated_template(std::size_t target) {
    std::string t = "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
                    "layout=\"tb\"><pageSet><pageArea name=\"P\"><contentArea w=\"8in\" h=\"10in\"/></pageArea>"
                    "</pageSet>\n";
    for (std::size_t i = 0; t.size() < target; ++i)
        t += fmt::format(
            "<subform name=\"s{0}\" layout=\"tb\" w=\"190mm\"><occur min=\"0\" max=\"-1\"/>\n"
            "  <field name=\"f{0}\" w=\"50mm\" h=\"9mm\"><ui><textEdit multiLine=\"1\"/></ui><font typeface=\"Arial\" "
            "size=\"10pt\"/><caption reserve=\"25mm\"><value><text>Caption {0}</text></value></caption>"
            "<value><text>value &amp; {0}</text></value><bind match=\"global\"/></field>\n"
            "  <draw name=\"d{0}\" w=\"20mm\" h=\"5mm\"><value><text>Some label text {0}</text></value></draw>\n"
            "</subform>\n",
            i);
    return t + "</subform></template>\n";
}

struct Input {
    std::string pdf;     // a PDF holding the packets
    std::string text;    // the packet text for xmllint
};

// A PDF whose /XFA is one Flate stream holding `text`.
std::string packet_pdf(const std::string& text, const std::string& name) {
    const auto z = dovel_filters::encode_flate(
        dovel_filters::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /XFA 3 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.stream(3, "/Filter /FlateDecode", std::string(z.begin(), z.end()));
    const auto file = std::filesystem::temp_directory_path() / name;
    const std::string pdf = b.build();
    dovel_testing::write_file(file, pdf.data(), pdf.size());
    return file.string();
}

// The largest template packet of the corpus (the stream named "template"
// in an /XFA array), in a PDF of its own.
std::optional<Input> largest_corpus_template() {
    using dovel_cos::object::Object;
    std::string best;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(*bytes));
        if (!doc) continue;
        const auto root = doc->resolve(doc->trailer.get("Root") ? *doc->trailer.get("Root") : Object());
        const auto* catalog = root ? root->as_dict() : nullptr;
        const auto form = catalog && catalog->get("AcroForm") ? doc->resolve(*catalog->get("AcroForm")) : nullptr;
        const auto* form_dict = form ? form->as_dict() : nullptr;
        const auto xfa = form_dict && form_dict->get("XFA") ? doc->resolve(*form_dict->get("XFA")) : nullptr;
        const auto* array = xfa ? xfa->as_array() : nullptr;
        if (!array) continue;
        for (std::size_t i = 0; i + 1 < array->size(); ++i) {
            const auto* name = (*array)[i].as_string();
            if (!name || name->to_text() != "template") continue;
            const auto s = doc->resolve((*array)[i + 1]);
            if (!s || !s->as_stream()) continue;
            const auto data = s->as_stream()->decoded_within(64u << 20);
            if (!data) continue;
            std::string text = dovel_xfa::packets::to_text(*data);
            if (text.size() > best.size()) best = std::move(text);
        }
    }
    if (best.empty()) return std::nullopt;
    return Input{packet_pdf(best, "dovel_xfa_bench_corpus.pdf"), best};
}

Input generated_input() {
    Input in;
    in.text = generated_template(20u << 20);
    in.pdf = packet_pdf(in.text, "dovel_xfa_bench_20mb.pdf");
    return in;
}

void against_xmllint(benchmark::State& state, const Input& in) {
    if (!dovel_testing::have_tool("xmllint")) {
        state.SkipWithError("xmllint not installed");
        return;
    }
    const auto text_file = std::filesystem::temp_directory_path() / "dovel_xfa_bench_packets.xml";
    dovel_testing::write_file(text_file, in.text.data(), in.text.size());
    dovel_testing::MeasuredPair m;
    for (auto _ : state) m = dovel_testing::best_of({self_path(), "--xfa-parse", in.pdf}, {"xmllint", "--noout", text_file.string()}, 3);
    if (m.ours.exit_code != 0) state.SkipWithError("our reading failed");
    state.counters["text_MB"] = static_cast<double>(in.text.size()) / 1048576;
    report_pair(state, m, "");
}

void BM_LargestCorpusTemplate(benchmark::State& state) {
    static const auto in = largest_corpus_template();
    if (!in) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    against_xmllint(state, *in);
}
BENCHMARK(BM_LargestCorpusTemplate)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Generated20MbTemplate(benchmark::State& state) {
    static const Input in = generated_input();
    against_xmllint(state, in);
}
BENCHMARK(BM_Generated20MbTemplate)->Iterations(1)->Unit(benchmark::kMillisecond);

// A template of `uses` fields each taking a prototype field by id.
std::string prototype_template(int uses) {
    std::string t = "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
                    "<proto><field id=\"p\" w=\"50mm\" h=\"9mm\"><ui><textEdit/></ui><font typeface=\"Arial\"/>"
                    "<caption><value><text>Name</text></value></caption></field></proto>";
    for (int i = 0; i < uses; ++i) t += fmt::format("<field name=\"f{}\" use=\"#p\" x=\"{}mm\"/>", i, i % 100);
    return t + "</subform></template>";
}

double resolve_seconds(const std::string& text) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double t0 = cpu_now();
        auto parsed = dovel_xfa::parse::parse(text);
        const double took = cpu_now() - t0;
        if (!parsed || parsed->first.root.children.size() < 2) return 0;
        best = std::min(best, took);
    }
    return best;
}

void BM_PrototypeReferences(benchmark::State& state) {
    const std::string small = prototype_template(5000), large = prototype_template(50000);
    double t_small = 0, t_large = 0;
    for (auto _ : state) {
        t_small = resolve_seconds(small);
        t_large = resolve_seconds(large);
    }
    state.counters["ms_5000"] = t_small * 1000;
    state.counters["ms_50000"] = t_large * 1000;
    state.counters["ratio_10x"] = t_small > 0 ? t_large / t_small : 0;
}
BENCHMARK(BM_PrototypeReferences)->Iterations(1)->Unit(benchmark::kMillisecond);

// The datasets of a text file read into a data tree.
int parse_datasets_file(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 2;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const auto tree = dovel_xfa::data::path::parse_datasets(text);
    return tree && !tree->children.empty() ? 0 : 5;
}

// A datasets packet of `rows` rows of four values, about 500 bytes and 9
// XML nodes a row (the reader builds at most 1,000,000 for the whole text).
std::string datasets_text(std::size_t rows) {
    std::string t = "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><xfa:datasets "
                    "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>\n";
    t.reserve(rows * 520);
    for (std::size_t i = 0; i < rows; ++i) {
        t += "<row>";
        for (int k = 0; k < 4; ++k)
            t += fmt::format("<column{0}>value {1} of column {0} &amp; some more text of the row's value, and again "
                             "some more text of the values, and of the row</column{0}>",
                             k, i);
        t += "</row>";
    }
    return t + "</form1></xfa:data></xfa:datasets></xdp:xdp>\n";
}

void BM_DatasetsAgainstXmllint(benchmark::State& state) {
    if (!dovel_testing::have_tool("xmllint")) {
        state.SkipWithError("xmllint not installed");
        return;
    }
    const std::string text = datasets_text(100000);
    const auto file = std::filesystem::temp_directory_path() / "dovel_xfa_bench_datasets.xml";
    dovel_testing::write_file(file, text.data(), text.size());
    dovel_testing::MeasuredPair m;
    for (auto _ : state)
        m = dovel_testing::best_of({self_path(), "--parse-datasets", file.string()},
                                   {"xmllint", "--noout", file.string()}, 3);
    std::filesystem::remove(file);
    if (m.ours.exit_code != 0) state.SkipWithError("our reading failed");
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1048576;
    report_pair(state, m, "");
}
BENCHMARK(BM_DatasetsAgainstXmllint)->Iterations(1)->Unit(benchmark::kMillisecond);

// The seconds `data_path` takes for every field of a template of `count`
// fields in one subform (best of 5, each on a freshly parsed template).
double data_path_seconds(std::size_t count) {
    std::string t = "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
                    "<subform name=\"s\">";
    for (std::size_t i = 0; i < count; ++i) t += fmt::format("<field name=\"f{}\"/>", i);
    t += "</subform></subform></template>";
    std::vector<std::string> soms;
    for (std::size_t i = 0; i < count; ++i) soms.push_back(fmt::format("form1[0].s[0].f{}[0]", i));
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        auto parsed = dovel_xfa::parse::parse(t);
        if (!parsed) return 0;
        std::size_t steps = 0;
        const double t0 = cpu_now();
        for (const auto& som : soms) steps += dovel_xfa::data::path::data_path(parsed->first.root, som).size();
        best = std::min(best, cpu_now() - t0);
        if (steps != 3 * count) return 0;
    }
    return best;
}

void BM_DataPathsOfAllFields(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small = data_path_seconds(10000);
        large = data_path_seconds(100000);
    }
    state.counters["ms_10000"] = small * 1000;
    state.counters["ms_100000"] = large * 1000;
    state.counters["ratio_10x"] = small > 0 ? large / small : 0;
}
BENCHMARK(BM_DataPathsOfAllFields)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--xfa-parse") return parse_file(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--xfa-parse-text") return parse_text_file(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--parse-datasets") return parse_datasets_file(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
