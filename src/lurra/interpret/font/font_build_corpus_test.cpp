// Every font dictionary of the corpus resolved as Tf would resolve it: the
// fonts built by kind (embedded program, standard face, substitute face or
// program, Type 3) and those replaced by Helvetica, counted; every code of a
// simple font (and the two-byte codes 0x0000-0x00FF of a Type 0 font) read,
// mapped, measured and given its text and outline. Sharded, bounded in
// processor time per file; skips without the corpus.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <ctime>
#include <iostream>
#include <map>

#include "lurra/interpret/font/resolve.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

namespace lurra_interpret::font {
namespace {

namespace obj = lurra_syntax::object;

// Both the stride through the file list and the number of test instances, so every file falls in
// exactly one shard: shard 1 takes files 1, 5, 9 and so on.
constexpr std::size_t kShards = 4;
constexpr double kFileCpuSeconds = 30.0;

// Processor time of the calling thread, so waiting for the disk or for other processes does not
// count towards the limit.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

std::string kind_of(const interpret::state::FontSlot& s) {
    if (!s.font) return "no font";
    if (s.replacement) return "replaced by Helvetica";
    const Font& f = *s.font;
    if (const auto* t1 = f.as<type1::Type1Font>()) {
        if (const auto* k = std::get_if<standard_font::StandardKind>(&t1->kind()))
            return k->approximate() ? "Type 1, substitute face" : "Type 1, standard face";
        return std::holds_alternative<type1::CffKind>(t1->kind()) ? "Type 1, embedded CFF" : "Type 1, embedded Type 1";
    }
    if (const auto* tt = f.as<true_type::TrueTypeFont>())
        return std::holds_alternative<true_type::EmbeddedKind>(tt->kind()) ? "TrueType, embedded"
                                                                           : "TrueType, standard or substitute face";
    if (const auto* t0 = f.as<cid::Type0Font>()) {
        const char* program = std::holds_alternative<OpenTypeFontBlob>(t0->program) ? "OpenType"
                              : std::holds_alternative<CffFontBlob>(t0->program)    ? "CFF"
                                                                                    : "Type 1";
        return fmt::format("Type 0, {} {}", t0->substitute_program ? "substitute" : "embedded", program);
    }
    return "Type 3";
}

// Totals of one shard, added up over its files; slowest is in seconds of processor time.
struct Tally {
    std::map<std::string, std::size_t> kinds;
    std::size_t files = 0, codes = 0, glyphs = 0, texts = 0;
    double slowest = 0;
    std::string slowest_file;
};

// Runs the font operations on 256 codes. Advance and displacement are called only to see that they
// complete; their values are not checked.
void exercise(const FontRef& f, Tally& t) {
    for (std::uint32_t c = 0; c < 256; ++c) {
        const std::uint32_t code = c;  // two-byte codes 0x0000-0x00FF for a Type 0 font
        const std::uint32_t g = f->map_code(code);
        (void)f->code_advance(code);
        (void)f->origin_displacement(code);
        ++t.codes;
        // map_code returns 0 when it finds nothing, so only other ids count as glyphs.
        t.glyphs += g != 0;
        // Type 3 text comes straight from the font, and the loop moves on because there is no
        // outline to check.
        if (f->as<type3::Type3>()) {
            t.texts += f->as<type3::Type3>()->as_unicode(code).has_value();
            continue;
        }
        const OutlineGlyph glyph{f, g, code};
        t.texts += glyph.as_unicode().has_value();
        // Takes codes 1, 17, 33 up to 241, which limits the work to 16 outlines a font.
        if (c % 16 == 1) {
            const auto o = glyph.outline();
            // A path with elements must open with a MoveTo; an empty one is allowed, as a code may
            // have no drawing.
            EXPECT_TRUE(o.empty() || o.elements().front().verb == outline::Verb::MoveTo);
        }
    }
}

// A file that cannot be read or opened as a PDF is passed over without a failure and is not
// counted in files.
void scan_file(const std::filesystem::path& path, Tally& t) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return;
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), {});
    if (!pdf) return;
    ++t.files;
    const auto rc = lurra_syntax::reader::ReaderContext::make((*pdf)->xref, false);
    auto ctx = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792},
                                          cache::InterpreterCache(), &(*pdf)->xref, interpret::InterpreterSettings());
    const double start = cpu_seconds();
    for (const auto& o : (*pdf)->xref.objects()) {
        // Checked between objects, so a single slow font can overrun the limit before it is
        // noticed. The early return also leaves this file out of the slowest-file figures.
        if (cpu_seconds() - start > kFileCpuSeconds) {
            ADD_FAILURE() << path << ": over " << kFileCpuSeconds << " s of processor time";
            return;
        }
        auto d = lurra_syntax::reader::resolve<obj::Dict>(o.id, rc);
        if (!d) continue;
        auto type = d->get<obj::Name>("Type");
        auto sub = d->get<obj::Name>("Subtype");
        // CIDFontType0 and CIDFontType2 dictionaries are descendants of a Type 0 font and are
        // reached through it, so they are not resolved on their own. A font with no Subtype still
        // goes through.
        if (!type || !type->is("Font") || (sub && (sub->is("CIDFontType0") || sub->is("CIDFontType2")))) continue;
        const auto slot = resolve_font(ctx, *d);
        ++t.kinds[kind_of(slot)];
        // Replaced fonts are counted but not exercised, so the code and glyph totals describe only
        // fonts that were really built.
        if (slot.font && !slot.replacement) exercise(slot.font, t);
        // The budgets live outside ctx, so without this reset they would carry over between fonts
        // and between files.
        context::PAGE_BUDGETS = context::PageBudgets{};  // each font as on a page of its own
    }
    const double spent = cpu_seconds() - start;
    if (spent > t.slowest) {
        t.slowest = spent;
        t.slowest_file = path.filename().string();
    }
}

class FontBuild : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FontBuild, EveryFontDictionaryResolves) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto files = dovel_testing::corpus_pdfs();
    Tally t;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) scan_file(files[i], t);
    std::string kinds;
    // At most one dictionary in 50 may be replaced or left without a font: 1000 dictionaries allow
    // 20. A shard with no fonts passes, as 0 is not above 0.
    std::size_t total = 0, replaced = 0;
    for (auto& [k, n] : t.kinds) {
        kinds += fmt::format("\n    {}: {}", k, n);
        total += n;
        // These strings must match the ones kind_of returns; if only one side changes, the limit
        // below stops counting those fonts.
        if (k == "replaced by Helvetica" || k == "no font") replaced += n;
    }
    std::cout << fmt::format("[ shard {} ] {} files, {} font dictionaries:{}\n  codes {}: {} to a glyph, {} with text; "
                             "slowest file {:.2f} s ({})\n",
                             GetParam(), t.files, total, kinds, t.codes, t.glyphs, t.texts, t.slowest, t.slowest_file);
    // Replacement is for what cannot be read at all: rare in the corpus.
    EXPECT_LE(replaced * 50, total);
}

// Range leaves out its end, giving the shards 0 to 3.
INSTANTIATE_TEST_SUITE_P(Corpus, FontBuild, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace lurra_interpret::font
