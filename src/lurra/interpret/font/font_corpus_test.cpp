// Font programs against real files: the 14 standard faces' programs (the
// OpenType file, its 'CFF ' table and the Type 1 file of fonts-urw-base35)
// give every glyph the AFM advance, and their outline boxes agree; every
// embedded font program of the corpus opens, or its refusal is counted by
// kind and reason.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "fonts/tables/tables.h"
#include "lurra/interpret/font/blob.h"
#include "lurra/interpret/font/glyph_names.h"
#include "lurra/interpret/font/sfnt.h"
#include "lurra/interpret/font/standard_font.h"
#include "lurra/interpret/font/true_type.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/pdf.h"
#include "lurra/interpret/interpret/settings.h"
#include "testing/corpus.h"

namespace lurra_interpret::font {
namespace font_corpus_test {
namespace {

using Buf = std::vector<std::uint8_t>;

// A file that cannot be read comes back as a null pointer, not as an empty buffer. The first test
// relies on this to tell that the font package is absent.
std::shared_ptr<const Buf> load(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    return std::make_shared<const Buf>(std::move(*bytes));
}

// The position in this list is the face number handed to face_width, so the order has to match the
// metric tables. The text families come in fours: regular, bold, italic, bold italic. Swapping two
// entries would compare one face's glyphs with another's widths.
constexpr const char* kFaceFiles[14] = {
    "NimbusSans-Regular",   "NimbusSans-Bold",      "NimbusSans-Italic",       "NimbusSans-BoldItalic",
    "NimbusMonoPS-Regular", "NimbusMonoPS-Bold",    "NimbusMonoPS-Italic",     "NimbusMonoPS-BoldItalic",
    "NimbusRoman-Regular",  "NimbusRoman-Bold",     "NimbusRoman-Italic",      "NimbusRoman-BoldItalic",
    "D050000L",             "StandardSymbolsPS"};

// The glyph names of an AFM file.
std::vector<std::string> afm_names(const std::string& path) {
    // A file that does not open gives an empty list, since the first getline already fails.
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // A metric line looks like "C 65 ; WX 667 ; N A ; B ...". The rfind with position 0 is a
        // prefix test, so header and kerning lines fall out, while glyphs without a code ("C -1
        // ;") stay in.
        auto n = line.find("; N ");
        if (line.rfind("C ", 0) != 0 || n == std::string::npos) continue;
        auto end = line.find(' ', n + 4);
        // The name starts four characters after the match and runs to the next space. If no space
        // follows, end is npos and the count becomes so large that substr stops at the end of the
        // line.
        out.push_back(line.substr(n + 4, end - n - 4));
    }
    return out;
}

// Each face is loaded in three forms and compared glyph by glyph through the names of its AFM
// file. Advances have to match the built-in metrics for each glyph, while the Type 1 outlines are
// judged by the share of glyphs that differ.
TEST(StandardFaces, ProgramAdvancesEqualMetricsAndBoxesAgree) {
    const std::string t1dir = "/usr/share/fonts/type1/urw-base35/", otfdir = "/usr/share/fonts/opentype/urw-base35/";
    // One file stands for the whole package here. Once it is found, a face that fails to load is a
    // failure and no longer a reason to skip.
    if (!load(otfdir + "NimbusSans-Regular.otf")) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    std::size_t glyphs = 0, t1_off = 0;
    for (int f = 0; f < 14; ++f) {
        const std::string base = kFaceFiles[f];
        auto otf = OpenTypeFontBlob::make(load(otfdir + base + ".otf"), 0);
        ASSERT_TRUE(otf && otf->cff()) << base;
        auto dir = sfnt::read_directory(*otf->bytes(), 0);
        auto table = dir->table(*otf->bytes(), sfnt::tag("CFF "));
        // The 'CFF ' table is copied into a buffer of its own, so that the bare program is opened
        // without the OpenType wrapper around it. The tag is four characters long, and its
        // trailing space is part of it.
        auto cff = CffFontBlob::make(std::make_shared<const Buf>(table->begin(), table->end()));
        auto t1 = Type1FontBlob::make(load(t1dir + base + ".t1"));
        ASSERT_TRUE(cff && t1) << base;
        std::size_t face_off = 0, face_glyphs = 0;
        for (const std::string& name : afm_names(t1dir + base + ".afm")) {
            if (name == ".notdef") continue;
            const auto width = dovel_fonts::tables::face_width(f, name);
            ASSERT_TRUE(width) << base << " " << name;
            // The CFF table comes out of the OpenType file, so one glyph index serves for both.
            // The Type 1 program numbers its glyphs itself and needs its own lookup by name.
            auto gc = cff->glyph_index_by_name(name);
            auto gt = t1->glyph_index_by_name(name);
            ASSERT_TRUE(gc && gt) << base << " " << name;
            EXPECT_NEAR(*cff->advance(*gc), *width, 0.01) << base << " " << name;
            EXPECT_NEAR(*otf->cff()->advance(*gc), *width, 0.01) << base << " " << name;
            EXPECT_NEAR(*t1->advance(*gt), *width, 0.01) << base << " " << name;
            auto bo = otf->outline_glyph(*gc).bounds();
            auto bc = cff->outline_glyph(*gc).bounds();
            auto bt = t1->outline_glyph(*gt).bounds();
            EXPECT_NEAR(bo.x0, bc.x0, 1.0);
            EXPECT_NEAR(bo.y1, bc.y1, 1.0);
            // A glyph counts once, however many of its four sides are off.
            if (std::abs(bo.x0 - bt.x0) > 1 || std::abs(bo.x1 - bt.x1) > 1 || std::abs(bo.y0 - bt.y0) > 1 ||
                std::abs(bo.y1 - bt.y1) > 1)
                ++face_off;
            ++face_glyphs;
        }
        // The Type 1 files are drawn separately from the OpenType ones: a
        // few glyphs differ by a few units.
        EXPECT_LE(face_off * 20, face_glyphs) << base << ": " << face_off << " of " << face_glyphs;
        glyphs += face_glyphs;
        t1_off += face_off;
    }
    std::cout << fmt::format("[ 14 faces ] {} glyphs: advances equal the metrics in all three programs; "
                             "Type 1 boxes off by more than 1 unit: {}\n",
                             glyphs, t1_off);
}

// ---- corpus

constexpr std::size_t kShards = 4;
// 64 MiB, the most that one font program may decode to in this test. A stream that goes past it is
// counted as one that does not decode.
constexpr std::uint64_t kProgramLimit = 67'108'864;
// Measured as processor time of the thread, so waiting for the disk or for other processes does
// not use it up.
constexpr double kFileCpuSeconds = 20.0;

// The value means something only as a difference between two calls on the same thread.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// One tally gathers a whole shard. It is passed by reference through scan_file into both checks,
// which only add to it.
struct Tally {
    std::map<std::string, std::size_t> dicts;   // simple font dictionaries by what drew them
    std::size_t codes = 0, glyphs = 0;           // codes mapped, of which to a glyph
    std::map<std::string, std::size_t> opened;
    std::map<std::string, std::size_t> refused;  // "kind: reason"
    std::vector<std::string> refusals;
    std::size_t files = 0;
};

// The key under which the stream was found picks the reader, and for FontFile3 the stream's own
// /Subtype refines it. Each call ends in exactly one count, either in opened or in refused.
void check_program(const lurra_syntax::object::Stream& s, const std::string& key, const std::string& where,
                   Tally& t) {
    using lurra_syntax::object::Name;
    std::string kind = key;
    if (key == "FontFile3") {
        auto sub = s.dict.get<Name>("Subtype");
        kind = sub ? "FontFile3/" + std::string(sub->as_str()) : "FontFile3/none";
    }
    // Keeps the count and the printed line together, so that the totals by reason and the list of
    // files agree.
    auto refuse = [&](const std::string& reason) {
        ++t.refused[kind + ": " + reason];
        t.refusals.push_back(where + " " + kind + ": " + reason);
    };
    auto decoded = s.decoded_within(kProgramLimit);
    if (!decoded) return refuse("stream does not decode");
    auto b = decoded->bytes();
    // The blob shares ownership of its bytes, so they are copied out of the decoded stream into a
    // buffer that can outlive it.
    auto bytes = std::make_shared<const Buf>(b.begin(), b.end());
    bool ok = false;
    // Whatever is neither Type 1 nor an sfnt is tried as bare CFF. That includes a FontFile3 with
    // no /Subtype or with one not named here.
    if (key == "FontFile") {
        ok = Type1FontBlob::make(bytes).has_value();
    } else if (key == "FontFile2" || kind == "FontFile3/OpenType") {
        // The 'post' version is looked at before the program is opened, so that this refusal gets
        // a reason of its own. A program with no readable directory or no 'post' table goes on,
        // and the opening decides.
        if (auto dir = sfnt::read_directory(*bytes, 0)) {
            if (auto post = dir->table(*bytes, sfnt::tag("post")); post && !sfnt::post_version_accepted(*post))
                return refuse("post version");
        }
        ok = OpenTypeFontBlob::make(bytes, 0).has_value();
    } else {
        ok = CffFontBlob::make(bytes).has_value();
    }
    if (ok)
        ++t.opened[kind];
    else
        refuse("FreeType refuses it");
}

// A simple font dictionary through the readers: encoding, widths, and the
// codes mapped by its embedded TrueType program or by the standard face
// standing in for a font without a program.
void check_simple_font(const lurra_syntax::object::Dict& d, Tally& t) {
    using namespace lurra_syntax::object;
    // The scan offers each dictionary of the file, so anything that is not a simple font has to
    // leave here without touching the tally.
    auto type = d.get<Name>("Type");
    auto sub = d.get<Name>("Subtype");
    if (!type || !type->is("Font") || !sub) return;
    const bool type1 = sub->is("Type1") || sub->is("MMType1");
    if (!type1 && !sub->is("TrueType")) return;
    auto desc = d.get<Dict>("FontDescriptor");
    auto enc = true_type::read_encoding(d);
    // The widths are read just to run the reader over real dictionaries. The result is not needed.
    auto widths = true_type::read_widths(d, desc ? &*desc : nullptr);
    (void)widths;
    const bool embedded = desc && (desc->get<Stream>("FontFile") || desc->get<Stream>("FontFile2") ||
                                   desc->get<Stream>("FontFile3"));
    // Glyph 0 is the missing glyph: such a code counts as asked for but not as mapped.
    auto count = [&](std::uint32_t g) {
        ++t.codes;
        t.glyphs += g != 0;
    };
    // A TrueType font with a descriptor ends in this branch, with or without a program. Codes are
    // counted only after the program has decoded and opened.
    if (!type1 && desc) {
        if (auto s = desc->get<Stream>("FontFile2")) {
            auto data = s->decoded_within(kProgramLimit);
            if (!data) return;
            auto b = data->bytes();
            auto blob = OpenTypeFontBlob::make(std::make_shared<const Buf>(b.begin(), b.end()), 0);
            if (!blob) return;
            true_type::EmbeddedKind k(enc, desc->get<std::uint32_t>("Flags"), *blob);
            // 224 codes for each font, from the space up to 255.
            for (int c = 32; c < 256; ++c) count(k.map_code(static_cast<std::uint8_t>(c)));
            ++t.dicts["TrueType, embedded"];
        }
        return;
    }
    if (!type1 || embedded) return;
    static const FontResolver resolver = &interpret::builtin_font;
    auto k = standard_font::StandardKind::make(d, resolver);
    // The face is sought from the dictionary first. If that gives nothing, the query built from
    // the dictionary and its descriptor chooses one, and approximate() later separates the two
    // groups in the tally.
    if (!k) {
        auto q = FallbackFontQuery::with_descriptor(d, desc ? &*desc : nullptr);
        k = standard_font::StandardKind::make_with_standard(d, q.standard_face(), true, resolver);
    }
    if (!k) return;
    ++t.dicts[k->approximate() ? "Type 1, substitute face" : "Type 1, standard face"];
    for (int c = 32; c < 256; ++c) {
        const std::uint32_t g = k->map_code(static_cast<std::uint8_t>(c));
        count(g);
        if (g >= standard_font::COMPOSITE_GLYPH_BASE) {
            EXPECT_FALSE(k->outline_glyph(g).empty());  // composed from two glyphs the program has
        }
    }
}

// Walks the objects of one document. A file that cannot be read or opened as a PDF is passed over
// and not counted in files.
void scan_file(const std::filesystem::path& path, Tally& t) {
    using namespace lurra_syntax::object;
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return;
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(std::make_shared<const Buf>(std::move(*bytes)), {});
    if (!pdf) return;
    ++t.files;
    const auto ctx = lurra_syntax::reader::ReaderContext::make((*pdf)->xref, false);
    // Several descriptors may point to one program, which should count once. The set lives as long
    // as this call, because another file may use the same object number for something else.
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    const double start = cpu_seconds();
    for (const auto& o : (*pdf)->xref.objects()) {
        // The time is looked at between objects, so a single slow object is noticed only after it
        // has finished. The file is then given up with a failure, and the shard goes on to its
        // next one.
        if (cpu_seconds() - start > kFileCpuSeconds) {
            ADD_FAILURE() << path << ": over " << kFileCpuSeconds << " s of processor time";
            return;
        }
        auto d = lurra_syntax::reader::resolve<Dict>(o.id, ctx);
        if (!d) continue;
        check_simple_font(*d, t);
        auto type = d->get<Name>("Type");
        if (!type || !type->is("FontDescriptor")) continue;
        for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
            auto raw = d->get_raw<Stream>(key);
            if (!raw) continue;
            // Only a referenced stream has an object number to remember. The insertion reports
            // false for a pair that is already present.
            if (raw->is_ref && !seen.insert({raw->ref.id().num, raw->ref.id().generation}).second) continue;
            auto s = d->get<Stream>(key);
            if (!s) continue;
            check_program(*s, key, path.filename().string(), t);
        }
    }
}

// The parameter is the number of the shard, from 0 to kShards - 1.
class FontPrograms : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FontPrograms, EveryEmbeddedProgramOpensOrIsRefusedWithAReason) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto files = dovel_testing::corpus_pdfs();
    Tally t;
    // Shard 1 of 4 takes files 1, 5, 9 and so on, so the shards together visit each file once.
    // This depends on the range at the bottom of the file covering 0 to kShards - 1.
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) scan_file(files[i], t);
    std::size_t opened = 0, refused = 0;
    std::string line;
    for (auto& [k, n] : t.opened) {
        opened += n;
        line += fmt::format(" {} {},", k, n);
    }
    std::cout << fmt::format("[ shard {} ] {} files, {} programs open:{}\n", GetParam(), t.files, opened, line);
    for (auto& [k, n] : t.refused) {
        refused += n;
        std::cout << fmt::format("  refused {}: {}\n", k, n);
    }
    for (auto& r : t.refusals) std::cout << "    " << r << "\n";
    std::string fonts;
    for (auto& [k, n] : t.dicts) fonts += fmt::format(" {} {},", k, n);
    std::cout << fmt::format("  simple fonts:{} codes 32-255 mapped {}, to a glyph {}\n", fonts, t.codes, t.glyphs);
    // Refusals are FreeType's or the 'post' rule's, and rare.
    EXPECT_LE(refused * 50, opened + refused);
}

INSTANTIATE_TEST_SUITE_P(Corpus, FontPrograms, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace font_corpus_test
}  // namespace lurra_interpret::font
