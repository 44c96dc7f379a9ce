// Font reading hot paths: ToUnicode CMaps at the budget limit, code lookups,
// reading a large composite font, and splitting and measuring shown strings.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "cos/document/document.h"
#include "fonts/pdf/metrics.h"
#include "fonts/pdf/unicode.h"
#include "testing/pdf_builder.h"

namespace {

using namespace dovel_fonts::pdf;

// Hands over the string's own pointer and length, so the string has to outlive the view. The
// callers keep the text in a local for their whole loop.
ByteView V(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Writes n single mappings in blocks of at most 100, the most a CMap allows in one block; n = 250
// gives blocks of 100, 100 and 50. Codes are three bytes wide (six hex digits), so n must stay
// within 0x1000000 for the width to hold. Targets cycle through 0x4E00 to 0x9DFF and so fit four
// digits: code 0x5000 maps to 4E00 again.
std::string bfchar_cmap(std::uint32_t n) {
    std::string s = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n";
    for (std::uint32_t i = 0; i < n; i += 100) {
        std::uint32_t count = std::min<std::uint32_t>(100, n - i);
        s += fmt::format("{} beginbfchar\n", count);
        for (std::uint32_t k = i; k < i + count; ++k) s += fmt::format("<{:06X}> <{:04X}>\n", k, 0x4E00 + k % 0x5000);
        s += "endbfchar\n";
    }
    return s + "endcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// Writes n ranges of four codes each, also in blocks of at most 100, with four-byte codes. For k =
// 1 the line is <00000004> <00000007> <4E01>, so its codes map to 4E01 to 4E04, while the next
// range starts at 4E02. The codes of neighbouring ranges touch but their targets do not continue,
// so two ranges cannot be folded into one.
std::string bfrange_cmap(std::uint32_t n) {
    std::string s;
    for (std::uint32_t i = 0; i < n; i += 100) {
        std::uint32_t count = std::min<std::uint32_t>(100, n - i);
        s += fmt::format("{} beginbfrange\n", count);
        for (std::uint32_t k = i; k < i + count; ++k)
            s += fmt::format("<{:08X}> <{:08X}> <{:04X}>\n", 4 * k, 4 * k + 3, 0x4E00 + k % 0x5000);
        s += "endbfrange\n";
    }
    return s;
}

// The CMap text is built once, outside the timing. Each pass parses into a new Unicode, as a
// reused one would carry the entries of earlier passes.
void BM_ToUnicodeBfchar(benchmark::State& state) {
    const std::string cmap = bfchar_cmap(kToUnicodeBudget);
    for (auto _ : state) {
        Unicode u;
        parse_to_unicode(V(cmap), u);
        benchmark::DoNotOptimize(u.explicit_.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(cmap.size()));
}
BENCHMARK(BM_ToUnicodeBfchar)->Unit(benchmark::kMillisecond);

void BM_ToUnicodeBfrange(benchmark::State& state) {
    const std::string cmap = bfrange_cmap(kToUnicodeBudget / 2);
    for (auto _ : state) {
        Unicode u;
        parse_to_unicode(V(cmap), u);
        benchmark::DoNotOptimize(u.ranges.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(cmap.size()));
}
BENCHMARK(BM_ToUnicodeBfrange)->Unit(benchmark::kMillisecond);

void BM_UnicodeText(benchmark::State& state) {
    // Ranges over most of the BMP and single entries over part of it.
    std::string cmap = "beginbfrange\n";
    // 254 ranges of 256 codes, each mapping codes 0x0100 to 0xFEFF to themselves. The first and
    // last 256 codes get no range.
    for (std::uint32_t h = 0x01; h <= 0xFE; ++h) cmap += fmt::format("<{:02X}00> <{:02X}FF> <{:02X}00>\n", h, h, h);
    cmap += "endbfrange\nbeginbfchar\n";
    // Every seventh code also gets a single entry for "A", 9,363 in all. Code 0x0103 (259 = 7 *
    // 37) therefore lies in a range and has its own entry, while code 1 has neither, so the
    // lookups meet overlaps and misses as well as plain hits.
    for (std::uint32_t c = 0; c < 0x10000; c += 7) cmap += fmt::format("<{:04X}> <0041>\n", c);
    cmap += "endbfchar\n";
    Unicode u;
    parse_to_unicode(V(cmap), u);
    std::uint32_t code = 0;
    for (auto _ : state) {
        auto t = u.text(code);
        benchmark::DoNotOptimize(t);
        // The step is odd, so it shares no factor with 65,536 and the walk visits every two-byte
        // code once before it repeats. It jumps about (0, 40503, 15470, ...) instead of asking for
        // neighbouring codes in turn.
        code = (code + 40503) & 0xFFFF;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnicodeText);

// An opened document with its font dictionary, plus the bytes it was built from, which let a
// benchmark open the same file again.
struct BigFont {
    dovel_cos::document::Document doc;
    Dict font;
    std::string pdf;
};

// Builds a composite font that lists a width and a Unicode target for all 65,536 two-byte codes.
// The /W array starts at CID 0 and its widths cycle from 500 to 999, so CID 1234 is 734 wide; none
// equals the default of 1000. Object 10 refers to 11 and 12 by number, so these numbers must
// change together, also where callers resolve object 10.
BigFont big_font() {
    std::string w = "[0 [";
    for (int i = 0; i < 65536; ++i) w += fmt::format("{} ", 500 + i % 500);
    w += "]]";
    std::string tu = "beginbfchar\n";
    for (std::uint32_t c = 0; c < 65536; ++c) tu += fmt::format("<{:04X}> <{:04X}>\n", c, 0x4E00 + c % 0x5000);
    tu += "endbfchar\n";
    auto b = dovel_testing::PdfBuilder::minimal();
    b.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /Big /Encoding /Identity-H /DescendantFonts [11 0 R] "
                 "/ToUnicode 12 0 R >>");
    b.object(11, "<< /Type /Font /Subtype /CIDFontType2 /DW 1000 /W " + w + " >>");
    b.stream(12, "", tu);
    std::string pdf = b.build();
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    auto f = doc->resolve(Object::reference(10, 0));
    return {std::move(*doc), *f->as_dict(), pdf};
}

// The font's objects already loaded: reading the metrics only.
void BM_FromDictComposite(benchmark::State& state) {
    BigFont f = big_font();
    for (auto _ : state) {
        Metrics m = Metrics::from_dict(f.doc, f.font);
        benchmark::DoNotOptimize(m.cid_widths.size());
    }
}
BENCHMARK(BM_FromDictComposite)->Unit(benchmark::kMillisecond);

// Opening the file and loading the font's objects too.
void BM_FromDictCompositeFreshDocument(benchmark::State& state) {
    BigFont f = big_font();
    // The buffer is made once and shared by all passes, so filling it is not part of the timing.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(f.pdf.begin(), f.pdf.end());
    for (auto _ : state) {
        auto doc = dovel_cos::document::Document::open(bytes);
        auto font = doc->resolve(Object::reference(10, 0));
        Metrics m = Metrics::from_dict(*doc, *font->as_dict());
        benchmark::DoNotOptimize(m.cid_widths.size());
    }
}
BENCHMARK(BM_FromDictCompositeFreshDocument)->Unit(benchmark::kMillisecond);

void BM_CodesAndWidths(benchmark::State& state) {
    BigFont f = big_font();
    Metrics m = Metrics::from_dict(f.doc, f.font);
    std::vector<std::uint8_t> shown(1 << 20);
    // Multiplication binds before the shift, and the cast keeps the low byte: i = 1 gives 7919 >>
    // 3 = 989 = 0x3DD, so 0xDD. Identity-H reads two bytes per code, so the first code is 0x00DD,
    // with width 721, and the next is 0xBB99.
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
    for (auto _ : state) {
        double total = 0;
        // The widths are summed and the sum is kept, so the compiler cannot drop the width
        // lookups.
        for (auto [code, n] : m.codes(shown)) total += m.width(code);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(shown.size()));
}
BENCHMARK(BM_CodesAndWidths)->Unit(benchmark::kMillisecond);

void BM_CodesAndWidthsSimple(benchmark::State& state) {
    Metrics m = Metrics::fallback();
    std::vector<std::uint8_t> shown(1 << 20);
    // Cycles through the 95 printable ASCII bytes, 32 to 126.
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = static_cast<std::uint8_t>(32 + i % 95);
    for (auto _ : state) {
        double total = 0;
        for (auto [code, n] : m.codes(shown)) total += m.width(code);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(shown.size()));
}
BENCHMARK(BM_CodesAndWidthsSimple)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
