// Signature fields and changes since signing: the signature-field walk of a
// form of 10,000 signature fields (opening included) against
// qpdf --json --json-key=acroform, and the change classification of a signed
// file of 5,000 and 50,000 pages after an update touching 1% of its objects
// (both versions opened) against qpdf --json --json-key=qpdf (every object
// read once). Both sides run as child processes of the same kind (this
// program in its child modes --walk FILE and --classify FILE LENGTH), timed
// by processor time with their peak memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../annot/child_bench.h"
#include "cos/document/document.h"
#include "sign/pdf/changes.h"
#include "sign/pdf/listing.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

// The child mode --walk checks its walk against this same count, which works because parent and
// child are one program.
constexpr int kFields = 10000;

// `size` must be one more than the highest object number in use. signed_file passes sig + 2
// because sig + 1 is its last object.
void append(std::string& file, const std::map<std::uint32_t, std::string>& bodies, std::uint32_t size) {
    dovel_testing::append_update(file, bodies, size);
}

// The catalog, page tree and page take numbers 1 to 3, and the fields take 10 to 10009. One string
// of references serves both /Fields and /Annots, as each field is also its own widget on the
// single page. No field has a /V, so the walk meets only unsigned ones.
std::string form_file() {
    dovel_testing::PdfBuilder b;
    std::string fields, annots;
    for (int i = 0; i < kFields; ++i) {
        const std::uint32_t n = 10 + static_cast<std::uint32_t>(i);
        fields += fmt::format("{} 0 R ", n);
        b.object(n, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature{}) /Rect [0 0 0 0] "
                                "/F 132 /P 3 0 R >>",
                                i));
    }
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /SigFlags 1 >> >>", fields))
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [{}] >>", fields));
    return b.build();
}

// A numbered file signed in an update, then an update changing 1% of its
// objects (link annotations); the signed length.
std::pair<std::string, std::uint64_t> signed_file(std::uint32_t pages) {
    std::string f = dovel_testing::PdfBuilder::numbered_pages(pages).build();
    // The signature field must lie above the numbers of the page objects, or the update would
    // replace one of them. With 5,000 pages the last link is 12 + 3 * 4999 = 15009 and sig is 10 +
    // 15000 + 50 + 10 = 15070.
    const std::uint32_t sig = 10 + 3 * pages + pages / 100 + 10;
    // Object 1 is written again to add /AcroForm, so it has to repeat /Pages and /Outlines, which
    // would otherwise be lost from the newer catalog.
    append(f,
           {{1, fmt::format("<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /AcroForm << /Fields [{} 0 R] /SigFlags 3 >> >>", sig)},
            {sig, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V {} 0 R /Rect [0 0 0 0] /F 132 >>", sig + 1)},
            {sig + 1, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 1 2 3] /Contents <00> >>"}},
           sig + 2);
    // Taken between the two updates: the first signed_length bytes are the signed version, and
    // whatever follows is the change to classify. The --classify child cuts the file at this
    // length, not by the /ByteRange above.
    const std::uint64_t signed_length = f.size();
    // Objects of the file: about 3 per page; change 1% of them.
    std::map<std::uint32_t, std::string> changed;
    // For 5,000 pages this is (15000 + 50 + 12) / 100 = 150 links, for 50,000 pages 1,505. Below
    // 30 pages it is 0, and then the loop body with its division by count does not run.
    const std::uint32_t count = (3 * pages + pages / 100 + 12) / 100;
    for (std::uint32_t k = 0; k < count && k < pages; ++k) {
        // Spreads the changes over the file: with 5,000 pages the step is 5000 / 150 = 33, so
        // pages 0, 33, 66 and so on up to 4917 are touched.
        const std::uint32_t page = k * (pages / count);
        // Page p is object 10 + 3p and its link 12 + 3p. Page 33 gives link 111, whose new /Dest
        // is page 34, object 112; the remainder below makes the last page point to the first.
        const std::uint32_t link = 12 + 3 * page;
        changed[link] = fmt::format("<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] /Border [0 0 1] /Dest [{} 0 R /Fit] >>",
                                    10 + 3 * ((page + 1) % pages));
    }
    // The size stays sig + 2, since this update only replaces objects and adds no number.
    append(f, changed, sig + 2);
    return {f, signed_length};
}

// The paths lie inside `dir`, so they are good only as long as this object lives. Each signed
// length belongs to the file of the same size and must be passed with it.
struct Files {
    dovel_testing::TempDir dir;
    std::string form;
    std::string small, large;
    std::uint64_t small_signed = 0, large_signed = 0;
};

// All three files are made on the first call and shared by every benchmark. The child modes never
// call this, so making the files does not count towards a child's time or memory.
Files& files() {
    static Files* f = [] {
        auto* made = new Files;
        Files& out = *made;
        const std::string form = form_file();
        out.form = dovel_bench::written(out.dir, "form.pdf", dovel_testing::to_bytes(form));
        auto [small, small_len] = signed_file(5000);
        out.small = dovel_bench::written(out.dir, "signed5000.pdf", dovel_testing::to_bytes(small));
        out.small_signed = small_len;
        auto [large, large_len] = signed_file(50000);
        out.large = dovel_bench::written(out.dir, "signed50000.pdf", dovel_testing::to_bytes(large));
        out.large_signed = large_len;
        return made;
    }();
    return *f;
}

// The link's target is an absolute path, so starting the child does not depend on the working
// directory or on how argv[0] was written.
std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Gives nullptr when the file cannot be read; callers must test for it before use.
std::shared_ptr<const std::vector<std::uint8_t>> read(const char* path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// Exits with 0 only if the file opens and the walk is complete with exactly kFields fields, so a
// walk that stopped early does not pass as a fast one.
int walk_child(const char* path) {
    auto bytes = read(path);
    // An unreadable file is turned into an open error here, so the one test below covers both
    // cases.
    auto doc = bytes ? Document::open(bytes) : std::unexpected(dovel_cos::CosError::NotPdf{});
    if (!doc) return 1;
    auto w = dovel_sign::pdf::listing::walk_sig_fields(*doc);
    return w.fields.size() == kFields && w.complete ? 0 : 1;
}

int classify_child(const char* path, const char* length) {
    auto bytes = read(path);
    if (!bytes) return 1;
    // The length is used as an offset into the bytes, so it must not be greater than the file's
    // size.
    const auto cut = static_cast<std::size_t>(std::strtoull(length, nullptr, 10));
    auto part = std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->begin() + cut);
    auto current = Document::open(bytes);
    if (!current) return 1;
    // The result is handed on without a test, so classify_changes receives either the opened
    // version or the error.
    auto signed_version = Document::open(part);
    auto m = dovel_sign::pdf::changes::classify_changes(*current, signed_version, false, 0);
    // The update touches nothing but link annotations, so the one right answer is Disallowed with
    // "links" as the single change. Exit code 2 tells a wrong answer from a file that did not
    // open, which gives 1.
    const bool expected = m.kind == dovel_sign::pdf::types::Modification::Kind::Disallowed &&
                          m.changes == std::vector<std::string>{"links"};
    if (!expected) fmt::print(stderr, "unexpected classification: {} [{}]\n", static_cast<int>(m.kind), fmt::join(m.changes, ", "));
    return expected ? 0 : 2;
}

void BM_WalkSigFields(benchmark::State& state) {
    // files() is evaluated before measure_children is entered, so making the files comes before
    // the measured children.
    dovel_bench::measure_children(state, {self_path(), "--walk", files().form}, kFields);
}
BENCHMARK(BM_WalkSigFields)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_QpdfJsonAcroform(benchmark::State& state) {
    dovel_bench::measure_children(state, {"qpdf", "--json", "--json-key=acroform", files().form}, kFields);
}
BENCHMARK(BM_QpdfJsonAcroform)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClassifyChanges(benchmark::State& state) {
    // Any argument other than 50000 selects the small file, so a new page count needs its own file
    // and length in Files.
    const bool large = state.range(0) == 50000;
    const auto& f = files();
    dovel_bench::measure_children(
        state, {self_path(), "--classify", large ? f.large : f.small, std::to_string(large ? f.large_signed : f.small_signed)},
        state.range(0));
}
BENCHMARK(BM_ClassifyChanges)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_QpdfJsonObjects(benchmark::State& state) {
    const auto& f = files();
    dovel_bench::measure_children(state, {"qpdf", "--json", "--json-key=qpdf", state.range(0) == 50000 ? f.large : f.small},
                                  state.range(0));
}
BENCHMARK(BM_QpdfJsonObjects)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The child modes are tested before the benchmark library sees the arguments, as it would
    // reject them as unrecognised. They need the exact argument count: --walk without a file goes
    // on to the library and ends with exit code 1.
    if (argc == 3 && std::strcmp(argv[1], "--walk") == 0) return walk_child(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--classify") == 0) return classify_child(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--write-signed") == 0) {
        // A signed file of that many pages, for looking at it with other tools.
        auto [text, length] = signed_file(static_cast<std::uint32_t>(std::atol(argv[2])));
        // The printed number is the signed length, ready to be given to --classify together with
        // the file.
        fmt::print("{}\n", length);
        return dovel_testing::write_file(argv[3], text.data(), text.size()) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
