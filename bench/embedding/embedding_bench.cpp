// Built-in face outlines and embedding: glyph_in_face over every character
// of Inter Regular's cmap against FreeType alone loading and decomposing the
// same glyphs unscaled, and embed_mapping of a 500-glyph mapping of a large
// TrueType program (DroidSansFallbackFull, about 4 MB) against HarfBuzz's
// subsetter making a subset of the same glyphs. Skips what is not installed.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "cos/document/document.h"
#include "fonts/embedding.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/script.h"
#include "testing/corpus.h"

#ifdef DOVEL_BENCH_HB_SUBSET
#include <hb-subset.h>
#endif

namespace {

using namespace dovel_fonts;

const char* const kLarge = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// Gathers the characters through the face's own cmap walk. A face that could not be opened gives
// an empty list, which both benchmarks below take as the sign to skip.
std::vector<char32_t> inter_chars() {
    std::vector<char32_t> out;
    const pdf::FtFace* face = trelk::opened(trelk::INTER_REGULAR_FACE);
    // 0x110000 is one past the last Unicode code point, 0x10FFFF. The glyph number handed over
    // with each character is dropped, because both benchmarks look the glyph up again as part of
    // the timed work.
    if (face) face->each_mapping(0x110000, [&](char32_t c, std::uint32_t) { out.push_back(c); });
    return out;
}

void BM_GlyphInFace_InterCmap(benchmark::State& state) {
    const auto chars = inter_chars();
    // Must come before the loop: an empty list would time nothing and still report a result.
    if (chars.empty()) return state.SkipWithError("fonts-inter is not installed");
    for (auto _ : state)
        for (char32_t c : chars) benchmark::DoNotOptimize(script::glyph_in_face(trelk::INTER_REGULAR_FACE, c));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chars.size()));
}
BENCHMARK(BM_GlyphInFace_InterCmap)->Unit(benchmark::kMillisecond);

// The comma operator bumps the counter behind `user` and then yields 0. FreeType stops decomposing
// an outline at the first callback that returns anything else, so the 0 is what lets the whole
// glyph be walked.
int count_point(const FT_Vector*, void* user) { return ++*static_cast<int*>(user), 0; }
int count_conic(const FT_Vector*, const FT_Vector*, void* user) { return ++*static_cast<int*>(user), 0; }
int count_cubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* user) {
    return ++*static_cast<int*>(user), 0;
}

// The peer: FreeType alone, FT_Load_Glyph unscaled and FT_Outline_Decompose.
void BM_FreeTypeLoadDecompose_InterCmap(benchmark::State& state) {
    const auto chars = inter_chars();
    const auto& program = trelk::INTER_REGULAR_FACE.program();
    // The list is empty when the face did not open, so this return also keeps `program` from being
    // dereferenced in that case.
    if (chars.empty()) return state.SkipWithError("fonts-inter is not installed");
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    // FreeType reads the font from the caller's memory without copying it, so the program's bytes
    // must stay alive until FT_Done_Face.
    FT_New_Memory_Face(lib, program->data(), static_cast<FT_Long>(program->size()), 0, &face);
    // The entries are move, line, conic, cubic, shift and delta. Moves and lines share one
    // signature and so one callback; zero shift and delta leave the font-unit coordinates as
    // loaded.
    const FT_Outline_Funcs funcs = {count_point, count_point, count_conic, count_cubic, 0, 0};
    for (auto _ : state) {
        int segments = 0;
        for (char32_t c : chars) {
            const FT_UInt gid = FT_Get_Char_Index(face, c);
            // A glyph that fails to load is passed over, because the slot would not hold its
            // outline.
            if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
            FT_Outline_Decompose(&face->glyph->outline, &funcs, &segments);
        }
        benchmark::DoNotOptimize(segments);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chars.size()));
    // The face goes first: FT_Done_FreeType destroys whatever faces the library still has, after
    // which this handle would dangle.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeLoadDecompose_InterCmap)->Unit(benchmark::kMillisecond);

// 500 glyphs of the large program: every 50th glyph.
std::vector<std::uint32_t> large_glyphs() {
    std::vector<std::uint32_t> out;
    // Starts at glyph 1, leaving out glyph 0, the missing-glyph shape. The numbers run 1, 51, 101
    // and so on to 1 + 499 * 50 = 24951, in rising order and without duplicates.
    for (std::uint32_t g = 1; out.size() < 500; g += 50) out.push_back(g);
    return out;
}

// The 500 glyphs embedded into an empty document.
void BM_EmbedMapping_500Glyphs_LargeProgram(benchmark::State& state) {
    auto bytes = dovel_testing::read_file(kLarge);
    if (!bytes) return state.SkipWithError("fonts-droid-fallback is not installed");
    auto program = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    std::vector<embedding::GlyphMapping> mappings;
    // All the mappings carry the same text, so they differ in glyph number alone.
    for (std::uint32_t g : large_glyphs()) mappings.push_back({"\xE4\xB8\x80", g});
    for (auto _ : state) {
        // A new document and font dictionary in each iteration keep one embedding from finding
        // what an earlier one left behind.
        auto doc = dovel_cos::document::Document::new_empty();
        dovel_cos::object::Dict fonts;
        auto name = embedding::embed_mapping(doc, fonts, program, "DroidSansFallbackFull", mappings);
        if (!name) return state.SkipWithError(name.error().message().c_str());
        benchmark::DoNotOptimize(name);
    }
    // The rate counts the size of the whole source program per iteration, not the size of the
    // subset that comes out.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program->size()));
}
BENCHMARK(BM_EmbedMapping_500Glyphs_LargeProgram)->Unit(benchmark::kMillisecond);

#ifdef DOVEL_BENCH_HB_SUBSET
// The yardstick: HarfBuzz's subsetter making a program of the same glyphs.
void BM_HbSubset_500Glyphs_LargeProgram(benchmark::State& state) {
    auto bytes = dovel_testing::read_file(kLarge);
    if (!bytes) return state.SkipWithError("fonts-droid-fallback is not installed");
    // A read-only blob with no destroy callback borrows the memory, so `bytes` must outlive the
    // blob and the face made from it.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes->data()), static_cast<unsigned>(bytes->size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    for (auto _ : state) {
        hb_subset_input_t* input = hb_subset_input_create_or_fail();
        // The set belongs to `input` and goes with it, so it has no destroy call of its own.
        hb_set_t* glyphs = hb_subset_input_glyph_set(input);
        for (std::uint32_t g : large_glyphs()) hb_set_add(glyphs, g);
        hb_face_t* subset = hb_subset_or_fail(face, input);
        // Referencing the blob is what yields the finished font file of the subset face, so it
        // belongs inside the timed loop.
        hb_blob_t* out = subset ? hb_face_reference_blob(subset) : nullptr;
        benchmark::DoNotOptimize(out ? hb_blob_get_length(out) : 0);
        // HarfBuzz's destroy functions accept null, so a failed subset needs no separate path
        // here.
        hb_blob_destroy(out);
        hb_face_destroy(subset);
        hb_subset_input_destroy(input);
    }
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}
BENCHMARK(BM_HbSubset_500Glyphs_LargeProgram)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
