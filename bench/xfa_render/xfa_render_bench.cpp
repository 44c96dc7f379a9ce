// Opening a generated dynamic XFA form (the layout into pages and fields
// included) through `doc_open`, against a full `doc_save` of the laid-out
// document to a new file, in the same run: 200 pages at most 3x the save's
// processor time, 400 pages within 2.4x the 200-page open. Peak memory of
// the open, each in its own process (this program with a mode), at most 3x
// that of opening the saved laid-out file. Laying a generated 100-page form
// out again in place (`rerender`) against its first rendering
// (`render_into`), same run: at most 1.2x; the peak memory of 50 re-renders
// in a row, each in its own process, within 1.5x that of one. Building the
// live form of 100,000 fields against 10,000: within 12x. Times are medians
// of 5 runs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "xfa/form_testing.h"
#include "xfa/lib.h"
#include "xfa/parse.h"
#include "xfa/script.h"

namespace {

using nlohmann::json;

// Rows of the generated form per section, a section about a page.
constexpr std::size_t kRowsPerSection = 20;
constexpr int kRuns = 5;

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

double cpu_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string write_form(const dovel_testing::TempDir& dir, std::size_t pages) {
    const std::string path = (dir / fmt::format("form{}.pdf", pages)).string();
    std::ofstream(path, std::ios::binary) << dovel_xfa::form_testing::dynamic_form_pdf({.rows = kRowsPerSection, .sections = pages});
    return path;
}

// One open of the file; its page count (0 on failure).
std::uint64_t open_once(const std::string& path) {
    dovel_automation::Automation a;
    if (!a.call("doc_open", {{"path", path}}) || a.session().documents().empty()) return 0;
    return a.session().documents().front().info().page_count();
}

void BM_OpenAgainstSave(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const std::string small = write_form(dir, 200), large = write_form(dir, 400);
    const std::string saved = (dir / "saved.pdf").string();
    std::vector<double> open_small, open_large, save;
    std::uint64_t pages_small = 0, pages_large = 0;
    dovel_testing::MeasuredPair peak;
    for (auto _ : state) {
        // Peaks first, while this process is small: a child's peak counts
        // the parent's resident memory it starts from.
        const auto made = dovel_testing::run_measured({self_path(), "--save", small, saved});
        if (made.exit_code != 0) {
            state.SkipWithError("the form did not save");
            return;
        }
        peak = dovel_testing::best_of({self_path(), "--open", small}, {self_path(), "--open", saved}, 3);
        for (int i = 0; i < kRuns; ++i) {
            double t = cpu_now();
            pages_small = open_once(small);
            open_small.push_back(cpu_now() - t);
            t = cpu_now();
            pages_large = open_once(large);
            open_large.push_back(cpu_now() - t);
        }
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", small}})) {
            state.SkipWithError("the form did not open");
            return;
        }
        for (int i = 0; i < kRuns; ++i) {
            const double t = cpu_now();
            auto out = a.call("doc_save", {{"doc", 1}, {"path", saved}, {"full", true}});
            save.push_back(cpu_now() - t);
            if (!out) {
                state.SkipWithError(out.error().message().c_str());
                return;
            }
        }
    }
    if (pages_small == 0 || pages_large == 0 || peak.ours.exit_code != 0 || peak.peer.exit_code != 0)
        state.SkipWithError("an open failed");
    const double os = median(open_small), ol = median(open_large), sv = median(save);
    state.counters["pages_small"] = static_cast<double>(pages_small);
    state.counters["pages_large"] = static_cast<double>(pages_large);
    state.counters["ms_open_small"] = os * 1000;
    state.counters["ms_open_large"] = ol * 1000;
    state.counters["ms_save_small"] = sv * 1000;
    state.counters["open_to_save"] = sv > 0 ? os / sv : 0;
    state.counters["large_to_small"] = os > 0 ? ol / os : 0;
    state.counters["peak_MB_open"] = peak.ours.peak_mib;
    state.counters["peak_MB_open_saved"] = peak.peer.peak_mib;
    state.counters["peak_ratio"] = peak.peer.peak_mib > 0 ? peak.ours.peak_mib / peak.peer.peak_mib : 0;
}
BENCHMARK(BM_OpenAgainstSave)->Iterations(1)->Unit(benchmark::kMillisecond);

std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
}

// The form laid out once and saved, as an open leaves it.
std::string laid_out_file(const dovel_testing::TempDir& dir, const std::string& form) {
    auto doc = dovel_cos::document::Document::open(bytes_of(form));
    if (!doc || !dovel_xfa::render_into(*doc)) return {};
    const auto saved = dovel_cos::writer::write_full(*doc, {});
    if (!saved) return {};
    const std::string path = (dir / "laid.pdf").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(saved->data()),
                                                static_cast<std::streamsize>(saved->size()));
    return path;
}

// `times` re-renders in a row of the laid-out file.
int rerender_times(const std::string& path, int times) {
    auto doc = dovel_cos::document::Document::open(bytes_of(path));
    if (!doc) return 3;
    const auto form = dovel_xfa::script::template_of(*doc);
    if (!form) return 4;
    for (int i = 0; i < times; ++i)
        if (!dovel_xfa::script::rerender(*doc, *form)) return 5;
    return 0;
}

void BM_RerenderAgainstFirst(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const std::string form = write_form(dir, 100);
    const std::string laid = laid_out_file(dir, form);
    if (laid.empty()) {
        state.SkipWithError("the form did not lay out");
        return;
    }
    dovel_testing::MeasuredPair peak;
    std::vector<double> first, again;
    for (auto _ : state) {
        peak = dovel_testing::best_of({self_path(), "--rerender", laid, "50"}, {self_path(), "--rerender", laid, "1"},
                                      3);
        const auto original = bytes_of(form);
        auto laid_doc = dovel_cos::document::Document::open(bytes_of(laid));
        if (!laid_doc) {
            state.SkipWithError("the laid-out form did not open");
            return;
        }
        const auto tmpl = dovel_xfa::script::template_of(*laid_doc);
        if (!tmpl) {
            state.SkipWithError("no template");
            return;
        }
        for (int i = 0; i < kRuns; ++i) {
            auto doc = dovel_cos::document::Document::open(original);
            double t = cpu_now();
            const bool ok = doc && dovel_xfa::render_into(*doc);
            first.push_back(cpu_now() - t);
            auto copy = laid_doc->clone();
            t = cpu_now();
            const bool ok_again = dovel_xfa::script::rerender(copy, *tmpl).has_value();
            again.push_back(cpu_now() - t);
            if (!ok || !ok_again) {
                state.SkipWithError("a rendering failed");
                return;
            }
        }
    }
    const double f = median(first), a = median(again);
    state.counters["ms_first"] = f * 1000;
    state.counters["ms_rerender"] = a * 1000;
    state.counters["rerender_to_first"] = f > 0 ? a / f : 0;
    state.counters["peak_MB_50"] = peak.ours.peak_mib;
    state.counters["peak_MB_1"] = peak.peer.peak_mib;
    state.counters["peak_ratio"] = peak.peer.peak_mib > 0 ? peak.ours.peak_mib / peak.peer.peak_mib : 0;
}
BENCHMARK(BM_RerenderAgainstFirst)->Iterations(1)->Unit(benchmark::kMillisecond);

dovel_xfa::model::Template fields_template(std::size_t count) {
    std::string body;
    for (std::size_t i = 0; i < count; ++i)
        body += fmt::format("<field name=\"f{}\"><event activity=\"exit\"><script>x{}</script></event></field>", i % 100, i);
    auto r = dovel_xfa::parse::parse(
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">" + body +
        "</subform></template>");
    return r ? std::move(r->first) : dovel_xfa::model::Template{};
}

void BM_LiveFormGrowth(benchmark::State& state) {
    const auto small = fields_template(10000), large = fields_template(100000);
    std::vector<double> s, l;
    for (auto _ : state)
        for (int i = 0; i < kRuns; ++i) {
            double t = cpu_now();
            const auto a = dovel_xfa::script::form_tree_paged(small.root, nullptr, {}, {});
            s.push_back(cpu_now() - t);
            t = cpu_now();
            const auto b = dovel_xfa::script::form_tree_paged(large.root, nullptr, {}, {});
            l.push_back(cpu_now() - t);
            benchmark::DoNotOptimize(a.root.children.size() + b.root.children.size());
        }
    const double ms = median(s), ml = median(l);
    state.counters["ms_10000"] = ms * 1000;
    state.counters["ms_100000"] = ml * 1000;
    state.counters["ratio_10x"] = ms > 0 ? ml / ms : 0;
}
BENCHMARK(BM_LiveFormGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Opens the form and saves it in full to the path.
int save_once(const std::string& path, const std::string& out) {
    dovel_automation::Automation a;
    if (!a.call("doc_open", {{"path", path}})) return 3;
    return a.call("doc_save", {{"doc", 1}, {"path", out}, {"full", true}}) ? 0 : 4;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--open") return open_once(argv[2]) > 0 ? 0 : 3;
    if (argc == 4 && std::string(argv[1]) == "--save") return save_once(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "--make") {
        // A 100-page form and its laid-out copy in the folder, for runs by hand.
        std::ofstream(std::string(argv[2]) + "/form.pdf", std::ios::binary)
            << dovel_xfa::form_testing::dynamic_form_pdf({.rows = kRowsPerSection, .sections = 100});
        auto doc = dovel_cos::document::Document::open(bytes_of(std::string(argv[2]) + "/form.pdf"));
        if (!doc || !dovel_xfa::render_into(*doc)) return 3;
        const auto saved = dovel_cos::writer::write_full(*doc, {});
        if (!saved) return 4;
        std::ofstream(std::string(argv[2]) + "/laid.pdf", std::ios::binary)
            .write(reinterpret_cast<const char*>(saved->data()), static_cast<std::streamsize>(saved->size()));
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--rerender") return rerender_times(argv[2], std::stoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
