// The page emitter on a generated laid-out form of 400 pages (10 text fields,
// 20 texts and one picture shared by every page), each step its own process
// (this program with a mode) so that processor time and peak memory are the
// kernel's counts, best of 3: emitting the pages against `qpdf --qdf`
// rewriting the written file (the goal: at most 1.5x the time and 2x the
// peak memory), and 4,000 pages against 400 (within 12x the time).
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
#include "xfa/layout/items.h"
#include "xfa/pdf.h"

namespace {

namespace items = dovel_xfa::layout::items;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The kernel's link to the running binary gives a path that works whatever argv[0] or the working
// folder was; it exists on Linux only.
std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Appends the value high byte first, as PNG stores its integers: 200 becomes 00 00 00 C8.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// The bitwise CRC-32 that PNG asks for, low bit first, starting from all ones and inverted at the
// end.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // mixed in without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

// Appends one PNG chunk: length, type, data, checksum. The type must have at least four
// characters, as exactly four are copied. Empty data is fine and gives length 0 with a checksum
// over the type alone, as for IEND.
void chunk(std::vector<std::uint8_t>& b, const char* type, const std::vector<std::uint8_t>& data) {
    put32(b, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written: the checksum covers the type and the data but not the
    // length.
    const std::size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    put32(b, crc32(b.data() + start, b.size() - start));
}

// A 200 x 100 RGB PNG of a gradient.
std::shared_ptr<const std::vector<std::uint8_t>> picture() {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, 200);
    put32(ihdr, 100);
    // 8 bits per sample, colour type 2 (RGB), then the standard compression and filter methods and
    // no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(b, "IHDR", ihdr);
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < 100; ++y) {
        // Each row opens with its filter type, 0 for none, so a row takes 1 + 200 * 3 = 601 bytes
        // and the picture 60,100 before compression.
        raw.push_back(0);
        for (int x = 0; x < 200; ++x)
            raw.insert(raw.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 2), 128});
    }
    chunk(b, "IDAT", dovel_filters::encode_flate(raw));
    chunk(b, "IEND", {});
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(b));
}

std::vector<items::Page> form(std::size_t count) {
    // Built once: the pages hold pointers to the same bytes, so the picture's data in the form
    // does not grow with the page count.
    const auto pic = picture();
    std::vector<items::Page> pages(count);
    for (std::size_t p = 0; p < count; ++p) {
        auto& list = pages[p].items;
        items::Image img;
        img.content_type = "image/png";
        img.data = pic;
        img.rect = {36, 36, 200, 100};
        list.push_back(img);
        for (int t = 0; t < 20; ++t) {
            dovel_xfa::text::Span s;
            s.text = fmt::format("Label {} of page {}: some words of the form", t, p);
            s.x = 36;
            // The texts run from y = 160 to 160 + 25 * 19 = 635, clear of the picture, which ends
            // at 136.
            s.y = 160 + 25.0 * t;
            s.size = 10;
            s.family = dovel_xfa::text::Family::Helvetica;
            list.push_back(s);
        }
        for (int f = 0; f < 10; ++f) {
            items::Widget w;
            // Page and index together keep the names unique over the whole form: field 7 of page 3
            // is field3_7, with the path form1[0].page[3].field7[0].
            w.name = fmt::format("field{}_{}", p, f);
            w.som = fmt::format("form1[0].page[{}].field{}[0]", p, f);
            w.rect = {300, 160 + 40.0 * f, 200, 18};
            w.value = fmt::format("value {}", f);
            w.kind.v = items::WidgetKind::Text{};
            w.border_style = 1;
            w.border_color = dovel_xfa::model::Color{0, 0, 0};
            list.push_back(items::Item(std::move(w)));
        }
    }
    return pages;
}

Object refs(const std::vector<ObjRef>& r) {
    Array a;
    for (const ObjRef x : r) a.push_back(Object(x));
    return Object(std::move(a));
}

// The pages emitted into a fresh document; with a path, the page tree and
// the form's fields completed and the document saved there.
int emit(std::size_t count, const std::string& path) {
    const auto pages = form(count);
    auto doc = dovel_cos::document::Document::new_empty();
    // The pages need their parent's reference before the tree can be filled, so the number of the
    // new document's page tree is read from its catalog here and filled in below.
    const ObjRef root = *doc.get(doc.root()->num, 0)->as_dict()->reference("Pages");
    // One emitter serves all pages, as the form's field list is later read from it in one go.
    dovel_xfa::pdf::Emitter e(doc);
    std::vector<ObjRef> written;
    for (const auto& p : pages) {
        auto r = e.page(p, root);
        if (!r) return 3;
        written.push_back(*r);
    }
    // Without a path the run ends here, so a measured child pays for building the form and
    // emitting it, but not for the save.
    if (path.empty()) return written.size() == count ? 0 : 3;
    Dict tree;
    tree.set("Type", Object::name("Pages"));
    tree.set("Kids", refs(written));
    tree.set("Count", Object::integer(static_cast<std::int64_t>(count)));
    // Stored under the number already handed to the pages, so their parent reference leads to this
    // finished tree.
    doc.set(root.num, 0, Object(std::move(tree)));
    // A copy with the form added, so the catalog's other entries are kept when it is written back.
    Dict catalog = *doc.get(doc.root()->num, 0)->as_dict();
    Dict acroform;
    acroform.set("Fields", refs(e.fields));
    catalog.set("AcroForm", Object(std::move(acroform)));
    doc.set(doc.root()->num, 0, Object(std::move(catalog)));
    const auto saved = dovel_cos::writer::write_full(doc, {});
    if (!saved) return 4;
    return dovel_testing::write_file(path, saved->data(), saved->size()) ? 0 : 5;
}

// The name becomes the counters' suffix: emit_400 gives ms_emit_400 and peak_MB_emit_400.
void report(benchmark::State& state, const dovel_testing::ChildRun& r, const std::string& name) {
    state.counters["ms_" + name] = r.cpu_seconds * 1000;
    state.counters["peak_MB_" + name] = r.peak_mib;
}

void BM_EmitAgainstQpdf(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    const auto dir = std::filesystem::temp_directory_path();
    const std::string file = (dir / "dovel_xfa_pdf_bench.pdf").string();
    const std::string qdf = (dir / "dovel_xfa_pdf_bench.qdf.pdf").string();
    // Written before the loop, since qpdf's runs need the file as their input.
    if (emit(400, file) != 0) {
        state.SkipWithError("the form could not be written");
        return;
    }
    dovel_testing::MeasuredPair small, large;
    for (auto _ : state) {
        small = dovel_testing::best_of({self_path(), "--emit", "400"}, {"qpdf", "--qdf", file, qdf}, 3);
        large = dovel_testing::best_of({self_path(), "--emit", "4000"}, {"qpdf", "--qdf", file, qdf}, 3);
    }
    // Only after the last child has ended, as each qpdf run reads the first file and writes the
    // second.
    std::filesystem::remove(file);
    std::filesystem::remove(qdf);
    // qpdf also exits with a nonzero code on mere warnings, so a warning about the written file is
    // reported as an error too.
    if (small.ours.exit_code != 0 || large.ours.exit_code != 0 || small.peer.exit_code != 0)
        state.SkipWithError("an emission or qpdf failed");
    report(state, small.ours, "emit_400");
    report(state, small.peer, "qpdf_qdf");
    report(state, large.ours, "emit_4000");
    state.counters["ratio_to_qpdf"] = small.ratio();
    // A ratio of 0 means that its divisor was not measured.
    state.counters["ratio_10x"] = small.ours.cpu_seconds > 0 ? large.ours.cpu_seconds / small.ours.cpu_seconds : 0;
    state.counters["peak_to_qpdf"] = small.peer.peak_mib > 0 ? small.ours.peak_mib / small.peer.peak_mib : 0;
}
// One iteration is enough, as the figures come from the children's counters and each command is
// already repeated there.
BENCHMARK(BM_EmitAgainstQpdf)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The modes are handled before the benchmark library sees the arguments, and the exit code of
    // `emit` becomes the child's, which the parent checks.
    if (argc == 3 && std::string(argv[1]) == "--emit") return emit(std::stoul(argv[2]), "");
    if (argc == 4 && std::string(argv[1]) == "--write") return emit(std::stoul(argv[2]), argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
