// Text showing: `show_text_string` over 1,000-code strings to a device that
// only counts glyphs, for a simple TrueType font (DejaVu Sans embedded,
// WinAnsi), a Type 0 font over the same program with Identity-H (two-byte
// codes) and with UniJIS-UCS2-H (two-byte codes found by bisection); and
// resolving a font dictionary once built (the cache hit of Tf). Skipped
// when DejaVu Sans is absent.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lurra/interpret/font/resolve.h"
#include "lurra/interpret/interpret/text.h"
#include "lurra/interpret/test_objects.h"

namespace {

using namespace lurra_interpret;

// Measures text showing and font lookup on a font built in memory. font_dict wraps the bytes from
// program() in a font dictionary, resolve_font turns that into the font of the text state, and
// show_text_string sends the glyphs to this device, whose count gives both the item rate and a
// check that none went missing. Setup lies outside the timed loops, and a font that cannot be had
// ends a benchmark with an error instead of a figure.
struct CountingDevice : device::DeviceDefaults<CountingDevice> {
    std::uint64_t glyphs = 0;
    void draw_glyph(const font::Glyph&, const types::Affine&, const types::Affine&, const types::Paint&,
                    const types::GlyphDrawMode&) {
        ++glyphs;
    }
};

std::string program() {
    // A file that cannot be opened yields an empty string, which font_dict takes as the font being
    // absent.
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<lurra_syntax::object::Dict> font_dict(testing::Objects& o, const std::string& kind) {
    const std::string bytes = program();
    if (bytes.empty()) return std::nullopt;
    o.obj(9, testing::stream_body("", bytes));
    std::string widths;
    // One width for each code from FirstChar to LastChar: 126 - 32 + 1 = 95.
    for (int i = 0; i < 95; ++i) widths += " 600";
    // Any kind other than "simple" is written as the name of the predefined CMap, so it must be a
    // valid /Encoding value. /W gives CIDs 1 to 3 the widths 500, 510 and 520; other CIDs take 600
    // from /DW.
    if (kind == "simple")
        o.obj(1, "<< /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 126 "
                 "/Widths [" + widths + "] /FontDescriptor << /Flags 32 /FontFile2 9 0 R >> >>");
    else
        o.obj(1, "<< /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /" + kind +
                     " /DescendantFonts [<< /Subtype /CIDFontType2 /DW 600 /W [1 [500 510 520]] "
                     "/FontDescriptor << /Flags 32 /FontFile2 9 0 R >> >>] >>");
    auto v = o.get(1);
    const auto* d = v.as<lurra_syntax::object::Dict>();
    if (!d) return std::nullopt;
    return *d;
}

void BM_ShowText(benchmark::State& state, std::string kind) {
    testing::Objects o;
    auto d = font_dict(o, kind);
    if (!d) {
        state.SkipWithError("DejaVu Sans is not installed");
        return;
    }
    auto ctx = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792},
                                          cache::InterpreterCache(), nullptr, interpret::InterpreterSettings());
    ctx.get_mut().text_state.font = font::resolve_font(ctx, *d);
    ctx.get_mut().text_state.font_size = 10;
    // A replacement font would be timed in place of the embedded program, so it is refused just
    // like a missing font.
    if (!ctx.get().text_state.font.font || ctx.get().text_state.font.replacement) {
        state.SkipWithError("the font did not build");
        return;
    }
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 1000; ++i) {
        // The codes cycle through A to Z: i = 27 gives 0x41 + 1 = 0x42. Two-byte kinds put the
        // high byte first, 00 42, so each kind shows 1,000 codes, in 1,000 or 2,000 bytes.
        const std::uint8_t c = static_cast<std::uint8_t>(0x41 + i % 26);
        if (kind == "simple") {
            bytes.push_back(c);
        } else {
            bytes.push_back(0);
            bytes.push_back(c);
        }
    }
    const auto resources = lurra_syntax::page::Resources::make(
        lurra_syntax::object::Dict(), nullptr, lurra_syntax::object::ReaderContext::detached(false));
    CountingDevice dev;
    for (auto _ : state) {
        // Showing text advances the matrix; resetting it makes each pass start from the same place
        // instead of drifting ever further along the line.
        ctx.get_mut().text_state.text_matrix = types::Affine::identity();
        interpret::text::show_text_string(ctx, dev, resources, bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(dev.glyphs));
    // Checked against the exact total, since a pass that dropped glyphs would do less work and
    // look faster than it is.
    if (dev.glyphs != static_cast<std::uint64_t>(state.iterations()) * 1000) state.SkipWithError("glyphs were lost");
}
BENCHMARK_CAPTURE(BM_ShowText, simple_true_type, std::string("simple"));
BENCHMARK_CAPTURE(BM_ShowText, type0_identity_h, std::string("Identity-H"));
BENCHMARK_CAPTURE(BM_ShowText, type0_unijis_ucs2_h, std::string("UniJIS-UCS2-H"));

void BM_ResolveCached(benchmark::State& state) {
    testing::Objects o;
    auto d = font_dict(o, "Identity-H");
    if (!d) {
        state.SkipWithError("DejaVu Sans is not installed");
        return;
    }
    auto ctx = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792},
                                          cache::InterpreterCache(), nullptr, interpret::InterpreterSettings());
    // This untimed call builds the font and fills the cache held by ctx. The loop must keep the
    // same context and dictionary, or it would time the building instead of the lookup.
    font::resolve_font(ctx, *d);
    for (auto _ : state) benchmark::DoNotOptimize(font::resolve_font(ctx, *d));
}
BENCHMARK(BM_ResolveCached);

}  // namespace
BENCHMARK_MAIN();
