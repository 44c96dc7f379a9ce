// Font programs against FreeType's own work on the same bytes: opening a
// holder vs FT_New_Memory_Face + FT_Set_Char_Size, and an outline vs
// FT_Load_Glyph + FT_Outline_Decompose; the constant-table lookups; and the
// W array of a CID font read into runs (a short one, as most CJK fonts
// carry, and one of 2,000 entries).
// Programs: fonts-urw-base35 (bare CFF from the OpenType file, Type 1) and
// DejaVu Sans (TrueType); skipped when absent.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fonts/tables/tables.h"
#include "lurra/interpret/font/blob.h"
#include "lurra/interpret/font/cid.h"
#include "lurra/interpret/font/encoding.h"
#include "lurra/interpret/font/glyph_names.h"
#include "lurra/interpret/font/sfnt.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace {

using namespace lurra_interpret::font;
using Buf = std::vector<std::uint8_t>;

// Returns null when the file can't be opened, which the benchmarks report as not installed. The
// bytes are shared and constant, so many holders can be made from one buffer.
std::shared_ptr<const Buf> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    return std::make_shared<const Buf>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first call loads all three programs, whatever kind is asked for, and they stay for the whole
// run. The index order, CFF, Type 1, TrueType, is the one kKinds and the benchmarks' range rely
// on.
std::shared_ptr<const Buf> program(int kind) {
    static std::shared_ptr<const Buf> p[3] = {
        [] {
            auto otf = load("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
            if (!otf) return std::shared_ptr<const Buf>();
            auto dir = sfnt::read_directory(*otf, 0);
            auto t = dir->table(*otf, sfnt::tag("CFF "));
            // The table is a view into the OpenType file's bytes, so it is copied into a buffer of
            // its own before that file is released at the end of this lambda. Table tags are four
            // characters long, hence the space after "CFF" above.
            return std::make_shared<const Buf>(t->begin(), t->end());
        }(),
        load("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"),
        load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
    };
    return p[kind];
}
const char* kKinds[] = {"CFF", "Type1", "TrueType"};

// One library object serves every FreeType benchmark. It is set up on the first use and kept until
// the process ends.
FT_Library ft() {
    static FT_Library lib = [] {
        FT_Library l;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

void BM_OpenHolder(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    auto bytes = program(kind);
    if (!bytes) return st.SkipWithError("font program not installed");
    for (auto _ : st) {
        // The holder is a temporary, so its destruction falls inside the iteration too, just as
        // FT_Done_Face does in BM_OpenFreeType. Only whether it was made is kept.
        bool ok = kind == 0 ? CffFontBlob::make(bytes).has_value()
                  : kind == 1 ? Type1FontBlob::make(bytes).has_value()
                              : OpenTypeFontBlob::make(bytes, 0).has_value();
        benchmark::DoNotOptimize(ok);
    }
    st.SetLabel(kKinds[kind]);
}
// Counts the CPU time of the whole process rather than of the main thread alone, so work done on
// other threads would show.
BENCHMARK(BM_OpenHolder)->DenseRange(0, 2)->MeasureProcessCPUTime();

void BM_OpenFreeType(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    auto bytes = program(kind);
    if (!bytes) return st.SkipWithError("font program not installed");
    for (auto _ : st) {
        FT_Face face;
        FT_New_Memory_Face(ft(), bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face);
        // Sizes are in 1/64 point, so this asks for 1,000 points; at 72 dpi a point is a pixel,
        // which makes the em 1,000 pixels. The width of 0 means the same as the height.
        FT_Set_Char_Size(face, 0, 1000 * 64, 72, 72);
        FT_Done_Face(face);
    }
    st.SetLabel(kKinds[kind]);
}
BENCHMARK(BM_OpenFreeType)->DenseRange(0, 2)->MeasureProcessCPUTime();

// Glyphs drawn in turn: the first 200 of the program.
constexpr std::uint32_t kGlyphs = 200;

void BM_Outline(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    auto bytes = program(kind);
    if (!bytes) return st.SkipWithError("font program not installed");
    // One of the three is filled, according to kind, and the outline call in the loop picks the
    // filled one. The holder is opened before the loop, so opening isn't part of the outline time.
    std::optional<CffFontBlob> c;
    std::optional<Type1FontBlob> t;
    std::optional<OpenTypeFontBlob> o;
    if (kind == 0) c = CffFontBlob::make(bytes);
    if (kind == 1) t = Type1FontBlob::make(bytes);
    if (kind == 2) o = OpenTypeFontBlob::make(bytes, 0);
    std::uint32_t g = 1;
    std::size_t els = 0;
    for (auto _ : st) {
        OutlinePath p = c ? c->outline_glyph(g) : t ? t->outline_glyph(g) : o->outline_glyph(g);
        els += p.size();
        benchmark::DoNotOptimize(p);
        // Cycles 1 to 200: 199 % 200 + 1 is 200 and 200 % 200 + 1 is 1. Glyph 0, the .notdef
        // glyph, is left out. BM_OutlineFreeType steps in the same way, so both draw the same
        // sequence.
        g = g % kGlyphs + 1;
    }
    st.SetLabel(kKinds[kind]);
}
BENCHMARK(BM_Outline)->DenseRange(0, 2)->MeasureProcessCPUTime();

// Adds one for each outline segment through the user pointer. FreeType stops decomposing when a
// callback returns anything but 0, so the 0 is needed to reach the end of the glyph. The curve
// callbacks forward here, so a curve counts as one however many control points it has.
int count_cb(const FT_Vector*, void* u) {
    ++*static_cast<std::size_t*>(u);
    return 0;
}
int conic_cb(const FT_Vector*, const FT_Vector*, void* u) { return count_cb(nullptr, u); }
int cubic_cb(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* u) { return count_cb(nullptr, u); }

void BM_OutlineFreeType(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    auto bytes = program(kind);
    if (!bytes) return st.SkipWithError("font program not installed");
    FT_Face face;
    FT_New_Memory_Face(ft(), bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face);
    FT_Set_Char_Size(face, 0, 1000 * 64, 72, 72);
    // The order is move, line, conic, cubic, then shift and delta; zero for the last two passes
    // coordinates through unchanged.
    const FT_Outline_Funcs funcs = {count_cb, count_cb, conic_cb, cubic_cb, 0, 0};
    std::uint32_t g = 1;
    std::size_t n = 0;
    for (auto _ : st) {
        // Hinting would alter the outline and add work. Ruling out embedded bitmaps makes sure the
        // glyph slot holds an outline to walk. A glyph that fails to load is passed over, as 0
        // means success.
        if (FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
            FT_Outline_Decompose(&face->glyph->outline, &funcs, &n);
        benchmark::DoNotOptimize(n);
        g = g % kGlyphs + 1;
    }
    FT_Done_Face(face);
    st.SetLabel(kKinds[kind]);
}
BENCHMARK(BM_OutlineFreeType)->DenseRange(0, 2)->MeasureProcessCPUTime();

// ---- lookups (items per second)

std::vector<std::string> sample_names() {
    std::vector<std::string> v;
    // Takes every 17th name, so the lookups are spread over the whole list rather than bunched in
    // one part of it.
    for (std::size_t i = 0; i < dovel_fonts::tables::kGlyphListSize; i += 17)
        v.emplace_back(dovel_fonts::tables::glyph_list_name_at(i));
    return v;
}

void BM_GlyphList(benchmark::State& st) {
    auto names = sample_names();
    std::size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(generated::glyph_names::get(names[i]));
        // The number of sampled names depends on the list's size, so the index wraps by comparison
        // here, not with a bit mask as in the benchmarks that have eight names.
        if (++i == names.size()) i = 0;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_GlyphList)->MeasureProcessCPUTime();

void BM_GlyphNameToUnicode(benchmark::State& st) {
    // The mix covers different ways of naming a character: plain list names, "uni" with four hex
    // digits, "u" with five, and a name with a suffix after a dot.
    std::vector<std::string> names = {"A", "uni20AC", "u1F600", "ffi", "a.sc", "Eacute", "uni0041", "zero"};
    std::size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(glyph_name_to_unicode(names[i]));
        // The mask sends 7 back to 0 and works only because there are exactly eight names; adding
        // or removing one means changing the wrap as well.
        i = (i + 1) & 7;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_GlyphNameToUnicode)->MeasureProcessCPUTime();

void BM_FaceWidth(benchmark::State& st) {
    std::vector<std::string> names = {"A", "space", "Eacute", "zero", "quoteright", "fi", "W", "nbspace"};
    std::size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(dovel_fonts::tables::face_width(8, names[i]));
        i = (i + 1) & 7;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_FaceWidth)->MeasureProcessCPUTime();

void BM_MacRomanInverse(benchmark::State& st) {
    std::vector<std::string> names = {"A", "space", "Eacute", "zero", "quoteright", "fi", "W", "apple"};
    std::size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(generated::mac_roman::MAC_ROMAN_INVERSE(names[i]));
        i = (i + 1) & 7;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_MacRomanInverse)->MeasureProcessCPUTime();

void BM_EncodingMapCode(benchmark::State& st) {
    std::uint8_t c = 0;
    Encoding e = Encoding::WinAnsi;
    for (auto _ : st) {
        benchmark::DoNotOptimize(e.map_code(c));
        // The eight-bit counter wraps from 255 to 0, so the loop runs through all 256 codes
        // without a test.
        ++c;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_EncodingMapCode)->MeasureProcessCPUTime();

void BM_Reverse(benchmark::State& st) {
    char32_t cp = 0x20;
    for (auto _ : st) {
        benchmark::DoNotOptimize(generated::glyph_names::get_reverse(cp));
        // Runs over the 736 code points from 0x20 to 0x2FF and begins again.
        cp = cp == 0x2FF ? 0x20 : cp + 1;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Reverse)->MeasureProcessCPUTime();

// The start of the array uses both forms of a W entry: "1 [500 500 500]" gives widths to CIDs 1 to
// 3, and "5 8 1000" gives one width to CIDs 5 to 8. The argument sets how many entries are added,
// so 0 is the short array.
void BM_ReadWidths(benchmark::State& state) {
    std::string w = "[1 [500 500 500] 5 8 1000";
    // Entry i starts at CID 100 + 3i and lists two widths. Entry 0 covers 100 and 101 and entry 1
    // covers 103 and 104, so the CID between is left out and neighbouring entries don't touch.
    for (int i = 0; i < state.range(0); ++i)
        w += " " + std::to_string(100 + 3 * i) + " [" + std::to_string(300 + i % 50) + " 600]";
    w += "]";
    lurra_syntax::testing::TestDoc doc;
    doc.obj(1, w);
    const auto store = doc.store();
    const auto ctx = lurra_syntax::testing::context_of(store);
    // Object 1, generation 0 is resolved once before the loop, so the time is that of reading
    // widths from an array already in hand.
    const auto array = lurra_syntax::reader::resolve<lurra_syntax::object::Array>({1, 0}, ctx);
    if (!array) {
        state.SkipWithError("no array");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(cid::read_widths(*array));
}
BENCHMARK(BM_ReadWidths)->Arg(0)->Arg(2000)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
