// Font objects: resolution by /Subtype with its fallbacks and cache, the
// Type 0, TrueType and Type 3 constructors, code mapping and the text of
// glyphs; text showing in the eight render modes through a recording device.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "lurra/interpret/font/gbk_simple.h"
#include "lurra/interpret/font/resolve.h"
#include "lurra/interpret/interpret/interpret.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/interpret/test_objects.h"
#include "lurra/syntax/test_doc.h"
#include "testing/sfnt_builder.h"

namespace lurra_interpret::font {
namespace {

namespace obj = lurra_syntax::object;
using context::Context;
using device::RecordedCall;
using device::RecordingDevice;
using interpret::InterpreterSettings;
using interpret::InterpreterWarning;
using Op = RecordedCall::Op;
using Mode = types::GlyphDrawMode::Kind;

// A drawing context whose warnings can be read back. The sink holds a plain pointer to the vector
// of this very object, so a Page has to stay where it was built: a copy would go on reporting to
// the first one. The vector is declared ahead of ctx because members are built in that order.
struct Page {
    std::vector<InterpreterWarning> warnings;
    Context ctx;
    explicit Page(InterpreterSettings settings = {})
        : ctx(Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792}, cache::InterpreterCache(),
                                nullptr, with_sink(std::move(settings), warnings))) {}
    // The settings come in by value and only their sink is replaced, so a resolver set by a test
    // is kept.
    static InterpreterSettings with_sink(InterpreterSettings s, std::vector<InterpreterWarning>& w) {
        auto* out = &w;
        s.warning_sink = std::make_shared<const interpret::WarningSink>([out](InterpreterWarning x) { out->push_back(x); });
        return s;
    }
};

// The object has to exist and be a dictionary, as the result is dereferenced without a test.
obj::Dict dict_of(testing::Objects& o, int num) { return *o.get(num).as<obj::Dict>(); }

// The text becomes object 1 of a store that goes away on return. It therefore suits dictionaries
// without references; tests that need "2 0 R" keep their own Objects and use dict_of.
obj::Dict inline_dict(std::string_view text) {
    testing::Objects o;
    o.obj(1, std::string(text));
    return dict_of(o, 1);
}

std::string bytes_string(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Tells which standard face draws a simple font. The answer is empty for an embedded program and
// for Type 0 and Type 3 fonts, because get_if gives null for another kind.
std::optional<StandardFont> face_of(const Font& f) {
    const standard_font::StandardKind* k = nullptr;
    if (const auto* t1 = f.as<type1::Type1Font>()) k = std::get_if<standard_font::StandardKind>(&t1->kind());
    if (const auto* tt = f.as<true_type::TrueTypeFont>()) k = std::get_if<standard_font::StandardKind>(&tt->kind());
    if (!k) return std::nullopt;
    return k->face();
}

TEST(ResolveFont, BuildsBySubtypeAndReplacesWhatFails) {
    struct Case {
        const char* dict;
        int kind;  // variant index, -1 for the replacement
        std::optional<StandardFont> face;
    };
    // The kind numbers are positions in the font variant: 0 Type 1, 1 TrueType, 2 Type 0, 3 Type
    // 3. A missing /Subtype and one that is not a name both build a Type 1 font, and /OpenType
    // builds a TrueType one. The unknown /Type2 gives the replacement even though its /BaseFont
    // names a standard face.
    const Case cases[] = {
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>", 0, StandardFont::TimesBold},
        {"<< /Subtype /MMType1 /BaseFont /Courier >>", 0, StandardFont::Courier},
        {"<< /BaseFont /Helvetica-Oblique >>", 0, StandardFont::HelveticaOblique},
        {"<< /Subtype 7 /BaseFont /Symbol >>", 0, StandardFont::Symbol},
        {"<< /Subtype /TrueType /BaseFont /Times-Roman >>", 1, StandardFont::TimesRoman},
        {"<< /Subtype /OpenType /BaseFont /Courier-Bold >>", 1, StandardFont::CourierBold},
        {"<< /Subtype /Type2 /BaseFont /Helvetica >>", -1, std::nullopt},
        {"<< /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 >>] >>",
         2, std::nullopt},
        {"<< /Subtype /Type0 /Encoding /Identity-H >>", -1, std::nullopt},        // no descendant
        {"<< /Subtype /Type0 /Encoding /NoSuchCMap /DescendantFonts [<< >>] >>", -1, std::nullopt},
        {"<< /Subtype /Type3 /Widths [500] /FirstChar 65 /LastChar 65 >>", 3, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new Page for each row gives it an empty cache, so no row can be answered by an earlier
        // one.
        Page p;
        const auto slot = resolve_font(p.ctx, inline_dict(c.dict));
        ASSERT_TRUE(slot.font) << c.dict;
        EXPECT_EQ(slot.replacement, c.kind < 0) << c.dict;
        if (c.kind >= 0) {
            EXPECT_EQ(slot.font->kind().index(), static_cast<std::size_t>(c.kind)) << c.dict;
        } else {
            // The replacement is Helvetica whatever the dictionary asked for.
            EXPECT_EQ(face_of(*slot.font), StandardFont::Helvetica) << c.dict;
        }
        if (c.face) {
            EXPECT_EQ(face_of(*slot.font), c.face) << c.dict;
        }
    }
}

TEST(ResolveFont, EachDictionaryIsBuiltOncePerCacheAndFailuresStayFailed) {
    Page p;
    const auto d = inline_dict("<< /Subtype /Type1 /BaseFont /Helvetica >>");
    const auto a = resolve_font(p.ctx, d);
    const auto b = resolve_font(p.ctx, d);
    // Comparing the pointers shows that the second call built nothing: two separately built fonts
    // would be equal in content but not in address.
    EXPECT_EQ(a.font.get(), b.font.get());
    const auto bad = inline_dict("<< /Subtype /Type2 >>");
    const auto r1 = resolve_font(p.ctx, bad);
    const auto r2 = resolve_font(p.ctx, bad);
    EXPECT_TRUE(r1.replacement && r2.replacement);
    EXPECT_EQ(r1.font.get(), r2.font.get());
    const auto it = p.ctx.cache.fonts->find(cache::key_of_dict(bad));
    ASSERT_NE(it, p.ctx.cache.fonts->end());
    // The entry exists and holds null. That is what separates a dictionary that failed before from
    // one not yet seen, and it spares a second attempt at building it.
    EXPECT_EQ(it->second, nullptr);  // remembered as failed
    // A resolver with no programs: no font at all.
    InterpreterSettings none;
    none.font_resolver = std::make_shared<const FontResolver>([](const FontQuery&) { return std::nullopt; });
    Page q(none);
    // The replacement needs a program too. With a resolver that finds none the slot stays empty,
    // so callers have to allow for a null font.
    EXPECT_FALSE(resolve_font(q.ctx, bad).font);
}

TEST(ResolveFont, Type3WithoutWidthsWarnsAtEveryResolution) {
    Page p;
    const auto d = inline_dict("<< /Subtype /Type3 /CharProcs << >> >>");
    resolve_font(p.ctx, d);
    resolve_font(p.ctx, d);
    // The second resolution finds the font in the cache and still warns, so the warning belongs to
    // resolving the font and not to building it.
    EXPECT_EQ(p.warnings, (std::vector{InterpreterWarning::Type3WithoutWidths, InterpreterWarning::Type3WithoutWidths}));
    Page q;
    resolve_font(q.ctx, inline_dict("<< /Subtype /Type3 /FirstChar 1 /LastChar 1 /Widths [1] >>"));
    EXPECT_TRUE(q.warnings.empty());
}

TEST(ResolveFont, FailedProgramsTakeTheFaceOfTheirFlags) {
    testing::Objects o;
    // The flags add up from the bits of the PDF descriptor: 66 is serif (2) plus italic (64), 1 is
    // fixed pitch, and 99 adds fixed pitch (1) and nonsymbolic (32) to 66. Font 7 shows that fixed
    // pitch wins over serif, giving Courier-Oblique where font 5 gets Times-Italic.
    o.obj(1, "<< /Subtype /Type1 /FontDescriptor 2 0 R >>")
        .obj(2, "<< /Flags 66 /FontFile3 3 0 R >>")
        .obj(3, testing::stream_body("/Subtype /OpenType", "OTTO and no table directory"))
        .obj(4, "<< /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor << /Flags 1 /FontFile 5 >> >>")
        .obj(5, "<< /Subtype /TrueType /FontDescriptor << /Flags 66 /FontFile2 6 0 R >> >>")
        .obj(6, testing::stream_body("", "not a font"))
        .obj(7, "<< /Subtype /TrueType /FontDescriptor << /Flags 99 /FontFile2 6 0 R >> >>");
    struct Case {
        int num;
        StandardFont face;
    };
    // A FontFile that is not a stream is not looked up by name (Helvetica).
    for (const Case c : {Case{1, StandardFont::TimesItalic}, Case{4, StandardFont::Courier},
                         Case{5, StandardFont::TimesItalic}, Case{7, StandardFont::CourierOblique}}) {
        Page p;
        const auto slot = resolve_font(p.ctx, dict_of(o, c.num));
        ASSERT_TRUE(slot.font);
        // The font's own constructor finds the face, so this is not the general Helvetica
        // replacement.
        EXPECT_FALSE(slot.replacement);
        EXPECT_EQ(face_of(*slot.font), c.face) << c.num;
    }
}

// A Type 3 font with a 'd1' procedure for "a" and a drawing without one for "b".
TEST(Type3Font, WidthsIdsAndText) {
    testing::Objects o;
    const std::string procs = "<< /a 2 0 R /b 3 0 R >>";
    // The d1 operator comes after q and cm, so the search for the width has to go past other
    // operators. Its first operand, 600, is the advance.
    o.obj(2, testing::stream_body("", "q 1 0 0 1 0 0 cm 600 0 0 0 500 700 d1 0 0 m 10 10 l f Q"))
        .obj(3, testing::stream_body("", "0 0 m 10 0 l 10 10 l f"));
    o.obj(1, "<< /Subtype /Type3 /FirstChar 65 /LastChar 65 /Widths [500] /CharProcs " + procs + " >>");
    o.obj(4, "<< /Subtype /Type3 /FontMatrix [0.002 0 0 0.002 0 0] /FirstChar 65 /LastChar 65 /Widths [500] >>");
    // The Differences array names 65 /a, 66 /b and, after the new start, 67 /a. There is no Widths
    // array, so the advance has to come from the procedures or from MissingWidth.
    o.obj(5, "<< /Subtype /Type3 /MissingWidth 7 /Encoding << /Differences [65 /a /b 67 /a] >> /CharProcs " +
                 procs + " >>");
    const type3::Type3 t1 = type3::Type3::make(dict_of(o, 1), nullptr);
    const type3::Type3 t4 = type3::Type3::make(dict_of(o, 4), nullptr);
    const type3::Type3 t5 = type3::Type3::make(dict_of(o, 5), nullptr);
    EXPECT_FLOAT_EQ(t1.glyph_width(65), 500);
    // Widths are brought to thousandths of the text unit: 500 * 0.002 * 1000 = 1000. Under the
    // usual matrix of 0.001 the same entry stays 500.
    EXPECT_FLOAT_EQ(t4.glyph_width(65), 1000);
    EXPECT_FLOAT_EQ(t5.glyph_width(65), 600);  // from d1, times a times 1000
    EXPECT_FLOAT_EQ(t5.glyph_width(66), 7);    // no d0/d1: MissingWidth
    EXPECT_FLOAT_EQ(t5.glyph_width(68), 7);    // no name
    // Glyph numbers go to names and not to codes: /a is 1 and /b is 2, and code 67 gets 1 again
    // because it repeats /a. Number 0 is kept for codes without a name.
    EXPECT_EQ(t5.map_code(65), 1u);
    EXPECT_EQ(t5.map_code(66), 2u);
    EXPECT_EQ(t5.map_code(67), 1u);
    EXPECT_EQ(t5.map_code(68), 0u);
    EXPECT_EQ(t5.glyph_to_string(2), "b");
    EXPECT_EQ(t5.glyph_to_string(0), "notdef");
    // Two names were numbered, so 9 is outside the list and has no name, unlike 0, which answers
    // "notdef".
    EXPECT_FALSE(t5.glyph_to_string(9));
    // Text: the name's character, printable codes themselves, nothing above 255.
    EXPECT_EQ(t5.as_unicode(65), U"a");
    EXPECT_EQ(t1.as_unicode(65), U"A");
    EXPECT_FALSE(t1.as_unicode(300));
    EXPECT_FALSE(t1.as_unicode(5));
    // Names made of a letter and a number are read as character codes when the number matches the
    // code. Both /g200 and /g201 do, so code 200 reads as U+00C8, which is 200.
    const type3::Type3 numbered = type3::Type3::make(
        inline_dict("<< /Subtype /Type3 /Encoding << /Differences [200 /g200 201 /g201] >> >>"), nullptr);
    EXPECT_EQ(numbered.as_unicode(200), std::u32string(1, U'\u00C8'));
    const type3::Type3 off = type3::Type3::make(
        inline_dict("<< /Subtype /Type3 /Encoding << /Differences [200 /g200 201 /g202] >> >>"), nullptr);
    // One name out of step, /g202 at code 201, withdraws the reading for the whole font. Code 200
    // loses its text although its own name still matches.
    EXPECT_FALSE(off.as_unicode(200));
}

TEST(Type0Font, NamesFlagsAndCidToGidMaps) {
    struct Name {
        const char* name;
        bool want;
    };
    // A subset tag is six capitals and a plus sign, so "AB+Arial" keeps its prefix and does not
    // match. Case is ignored, and style endings such as ",BoldItalic" are accepted, but Black and
    // Narrow are different designs with other glyphs.
    for (const auto& c : {Name{"ABCDEF+Arial-BoldMT", true}, Name{"ArialMT", true}, Name{"Arial,BoldItalic", true},
                          Name{"TimesNewRomanPSMT", true}, Name{"Arial-Black", false}, Name{"AB+Arial", false},
                          Name{"timesnewroman,italic", true}, Name{"Arial Narrow", false}})
        EXPECT_EQ(cid::is_arial_or_times(c.name), c.want) << c.name;
    // Five bytes make two big-endian pairs, both glyph 7, and the odd byte 9 is dropped. CID 2
    // therefore has no entry, which differs from having glyph 0.
    const std::vector<std::uint8_t> five{0, 7, 0, 7, 9};
    const auto m = cid::CidToGIdMap::read(five);
    EXPECT_EQ(m.gid(0), 7u);
    EXPECT_EQ(m.gid(1), 7u);
    EXPECT_FALSE(m.gid(2));
    EXPECT_EQ(m.cid(7), 1u);  // the last CID naming the glyph
    EXPECT_FALSE(m.cid(0));
    // 200,000 bytes would be 100,000 entries. The map stops at 65,536, as many as there are 16-bit
    // CIDs.
    std::vector<std::uint8_t> big(200'000, 0);
    EXPECT_EQ(cid::CidToGIdMap::read(big).cid_to_gid.size(), 65'536u);
    const auto flags = inline_dict("<< /A << /Flags 32 >> /B << /Flags 256 >> /C << /Flags 262144 >> >>");
    const auto a = flags.get<obj::Dict>("A"), b = flags.get<obj::Dict>("B"), c = flags.get<obj::Dict>("C");
    EXPECT_EQ(read_flags(&*a), 32u);
    // 256 is a bit to which the PDF format gives no meaning. The value is treated as if /Flags
    // were absent, so the result is empty and not 0.
    EXPECT_FALSE(read_flags(&*b));
    EXPECT_EQ(read_flags(&*c), 262144u);
    EXPECT_EQ(base_font_name(inline_dict("<< /BaseFont /ABCDEF+MSGothic >>")), "MSGothic");
    // Only a tag of six letters is removed; "MS+" is part of the name.
    EXPECT_EQ(base_font_name(inline_dict("<< /BaseFont /MS+Gothic >>")), "MS+Gothic");
}

// For slots already known to hold a Type 0 font: neither the font pointer nor the cast is tested.
const cid::Type0Font& type0_of(const interpret::state::FontSlot& s) { return *s.font->as<cid::Type0Font>(); }

TEST(Type0Font, IdentityEncodingsWidthsAndVerticalMetrics) {
    Page p;
    const auto h = resolve_font(
        p.ctx, inline_dict("<< /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts "
                           "[<< /Subtype /CIDFontType0 /W [258 [640]] >>] >>"));
    ASSERT_TRUE(h.font && !h.replacement);
    EXPECT_FALSE(h.vertical);
    EXPECT_TRUE(type0_of(h).substitute_program);
    // Under Identity-H two bytes make the CID: 1 * 256 + 2 = 258, the one CID to which /W gives a
    // width. Code 0x0103 is CID 259 and falls back to the default of 1000.
    EXPECT_EQ(h.font->map_code(0x0102), 258u);
    EXPECT_EQ(h.font->read_code(std::vector<std::uint8_t>{0x01, 0x02}, 0), (CodeRead{0x0102, 2}));
    EXPECT_FLOAT_EQ(h.font->code_advance(0x0102).width, 640);
    EXPECT_FLOAT_EQ(h.font->code_advance(0x0103).width, 1000);
    EXPECT_EQ(h.font->origin_displacement(0x0102), (cid::Vector2{0, 0}));
    // /DW2 wants two numbers and has one, so the defaults of 880 and -1000 stay in force. The
    // glyph origin moves left by half the default width, 500, and down by 880.
    const auto v = resolve_font(
        p.ctx, inline_dict("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /DW2 [900] >>] >>"));
    ASSERT_TRUE(v.font);
    EXPECT_TRUE(v.vertical);
    const auto a = v.font->code_advance(5);
    EXPECT_TRUE(a.vertical);
    EXPECT_FLOAT_EQ(a.width, -1000);
    EXPECT_EQ(v.font->origin_displacement(5), (cid::Vector2{-500, -880}));
    // The glyph id comes second and the code third. A horizontal font answers with no vertical
    // width at all, so drawing code can tell the two directions apart by it.
    const OutlineGlyph vg{v.font, 5, 5}, hg{h.font, 5, 5};
    EXPECT_EQ(vg.vertical_glyph_width(), 1000.0f);
    EXPECT_FALSE(hg.vertical_glyph_width());
}

TEST(Type0Font, CjkSubstituteReadsTextThroughItsCollection) {
    Page p;
    const auto s = resolve_font(
        p.ctx, inline_dict("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /CIDSystemInfo "
                           "<< /Registry (Adobe) /Ordering (Japan1) >> >>] >>"));
    ASSERT_TRUE(s.font);
    const auto& t = type0_of(s);
    ASSERT_TRUE(t.collection);
    EXPECT_EQ(t.collection->family, cmap::Family::AdobeJapan1);
    // The dictionary has no /Supplement, which reads as 0 and does not make the collection
    // unknown.
    EXPECT_EQ(t.collection->supplement, 0);
    EXPECT_TRUE(t.known_cjk_collection);
    EXPECT_TRUE(t.unicode_keyed_by_cid);  // the UCS-2 map parsed at once
    // CID 843 is U+3042 in Adobe-Japan1.
    EXPECT_EQ(t.as_unicode(843), U"\u3042");
    // A non-CID substitute cannot be indexed by a CJK collection's CIDs.
    EXPECT_EQ(s.font->map_code(843), 0u);
    // Identity ToUnicode: the code itself, within the printable scalars.
    const auto i = resolve_font(p.ctx, inline_dict("<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode /Identity-H "
                                                   "/DescendantFonts [<< >>] >>"));
    ASSERT_TRUE(i.font);
    // 0x85 is a control code and 0xD800 a surrogate, neither of which is printable text. They give
    // no text at all, not an empty string.
    for (auto [code, text] : {std::pair{0x41u, std::optional<std::u32string>(U"A")},
                              std::pair{0x85u, std::optional<std::u32string>()},
                              std::pair{0xD800u, std::optional<std::u32string>()}})
        EXPECT_EQ(type0_of(i).as_unicode(code), text) << code;
}

// A TrueType program with glyph 1 at 'A' (Unicode and Macintosh cmaps).
std::vector<std::uint8_t> small_true_type() {
    // Glyph 1 is 640 units wide and glyph 2, the space, 320. The figures differ from the
    // dictionary widths used below, so a width shows where it came from.
    return dovel_testing::SfntBuilder()
        .glyphs({{500, false}, {640, true}, {320, false}})
        .cmap(3, 1, {{0x41, 1}, {0x20, 2}})
        .cmap0(1, 0, {{0x41, 1}})
        .build();
}

TEST(TrueTypeFont, WidthsAndTextOfAnEmbeddedProgram) {
    testing::Objects o;
    o.obj(9, testing::stream_body("", bytes_string(small_true_type())));
    // The third width is a string where a number belongs. Code 34 then takes MissingWidth, as a
    // code outside the array does, and its neighbours keep their values.
    o.obj(1, "<< /Subtype /TrueType /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 34 /Widths [250 300 (x)] "
             "/FontDescriptor << /Flags 32 /MissingWidth 7 /FontFile2 9 0 R >> >>");
    o.obj(2, "<< /Subtype /TrueType /Encoding /WinAnsiEncoding /FontDescriptor << /Flags 32 /FontFile2 9 0 R >> >>");
    Page p;
    const auto w = resolve_font(p.ctx, dict_of(o, 1));
    const auto* tt = w.font->as<true_type::TrueTypeFont>();
    ASSERT_TRUE(tt && std::holds_alternative<true_type::EmbeddedKind>(tt->kind()));
    EXPECT_FLOAT_EQ(tt->glyph_width(32), 250);
    EXPECT_FLOAT_EQ(tt->glyph_width(33), 300);
    EXPECT_FLOAT_EQ(tt->glyph_width(34), 7);
    EXPECT_FLOAT_EQ(tt->glyph_width(65), 7);  // inside the table: never the program's advance
    const auto n = resolve_font(p.ctx, dict_of(o, 2));
    const auto* tn = n.font->as<true_type::TrueTypeFont>();
    EXPECT_EQ(tn->map_code(65), 1u);
    EXPECT_FLOAT_EQ(tn->glyph_width(65), 640);  // no Widths: the program's advance
    struct Case {
        std::uint8_t code;
        std::optional<std::u32string> text;
    };
    // WinAnsi text is normalised for reading: the no-break space becomes a space and the soft
    // hyphen a hyphen. Code 0x7F has no character of its own in that encoding and reads as the
    // bullet, while control code 5 gives nothing.
    for (const auto& c : {Case{0xA0, U" "}, Case{0xAD, U"-"}, Case{0x7F, U"\u2022"}, Case{0x05, std::nullopt},
                          Case{0x41, U"A"}})
        EXPECT_EQ(tn->as_unicode(c.code), c.text) << int(c.code);
}

// The program's glyph names give text only to a symbolic font without a base
// encoding whose program has no CFF table; only such a font keeps the texts.
TEST(TrueTypeFont, GlyphNameTextsOnlyWhereTheyAreRead) {
    // A symbol cmap (3,0) keeps its codes in the range from 0xF000, so code 0x41 is found at
    // 0xF041. The glyph names were chosen to disagree with the codes: "uni2603" is a snowman and
    // not an A, so the expected text shows which source was read.
    const auto program = dovel_testing::SfntBuilder()
                             .glyphs({{500, false}, {640, true}, {320, false}})
                             .cmap(3, 0, {{0xF041, 1}, {0xF042, 2}})
                             .post_names({".notdef", "uni2603", "f_f"})
                             .build();
    struct Case {
        const char* name;
        const char* font;
        std::optional<std::u32string> a, b;  // codes 0x41 and 0x42
        bool keeps;
    };
    // A font without /Flags behaves like a symbolic one here. With flag 32 the code's own letter
    // wins and the names in the program are left unread.
    const Case cases[] = {
        {"symbolic, no encoding", "/Flags 4", U"\u2603", U"ff", true},
        {"no flags, no encoding", "", U"\u2603", U"ff", true},
        {"non-symbolic", "/Flags 32", U"A", U"B", false},
    };
    for (const Case& c : cases) {
        testing::Objects o;
        o.obj(9, testing::stream_body("", bytes_string(program)));
        o.obj(1, std::string("<< /Subtype /TrueType /FontDescriptor << ") + c.font + " /FontFile2 9 0 R >> >>");
        Page p;
        const auto r = resolve_font(p.ctx, dict_of(o, 1));
        const auto* tt = r.font->as<true_type::TrueTypeFont>();
        ASSERT_TRUE(tt && std::holds_alternative<true_type::EmbeddedKind>(tt->kind())) << c.name;
        EXPECT_EQ(tt->as_unicode(0x41), c.a) << c.name;
        EXPECT_EQ(tt->as_unicode(0x42), c.b) << c.name;
        EXPECT_EQ(!tt->fields().glyph_texts.empty(), c.keeps) << c.name;
    }
    // A base encoding: the encoding's names give the text.
    testing::Objects o;
    o.obj(9, testing::stream_body("", bytes_string(program)));
    // Still symbolic by its flags, but WinAnsiEncoding now names code 0x41 "A", and that comes
    // ahead of the program's "uni2603".
    o.obj(1, "<< /Subtype /TrueType /Encoding /WinAnsiEncoding /FontDescriptor << /Flags 4 /FontFile2 9 0 R >> >>");
    Page p;
    const auto* tt = resolve_font(p.ctx, dict_of(o, 1)).font->as<true_type::TrueTypeFont>();
    ASSERT_TRUE(tt);
    EXPECT_EQ(tt->as_unicode(0x41), U"A");
    EXPECT_TRUE(tt->fields().glyph_texts.empty());
}

TEST(TrueTypeFont, PostNamesAndMacintoshNames) {
    struct Case {
        const char* name;
        std::optional<std::u32string> text;
    };
    // A name is split at underscores and cut at the first dot, so "f_f_i" reads "ffi" and "a.sc"
    // reads "a". After "uni" the digits go in fours: 00410042 is U+0041 and U+0042, while three
    // digits, a surrogate or lower-case hex give no text.
    for (const auto& c : {Case{"f_f_i", U"ffi"}, Case{"uni00410042", U"AB"}, Case{"uni004", std::nullopt},
                          Case{"uniD800", std::nullopt}, Case{"u1F600", U"\U0001F600"}, Case{"a.sc", U"a"},
                          Case{".notdef", std::nullopt}, Case{"uni00e9", std::nullopt}})
        EXPECT_EQ(true_type::post_name_text(c.name), c.text) << c.name;
    // The font has 200 equal glyphs, so that both 3 and 172 are valid ids, and its only cmap is a
    // Macintosh one with the single code 0xCA. The blob shares the bytes it is given, so the local
    // copy may go.
    auto with_mac = [](std::uint16_t glyph) {
        std::vector<dovel_testing::SfntBuilder::Glyph> g(200, {500, false});
        auto bytes = dovel_testing::SfntBuilder().glyphs(g).cmap0(1, 0, {{0xCA, glyph}}).build();
        return *OpenTypeFontBlob::make(std::make_shared<const std::vector<std::uint8_t>>(bytes), 0);
    };
    EXPECT_FALSE(true_type::mac_roman_name(with_mac(3), 0xCA, 3));  // "space" is not 0xCA's "nbspace"
    // Entry 172 of the standard Macintosh order is the no-break space, which agrees with what 0xCA
    // means in Mac Roman. The name is reported as plain "space".
    EXPECT_EQ(true_type::mac_roman_name(with_mac(172), 0xCA, 172), "space");
    EXPECT_FALSE(true_type::mac_roman_name(with_mac(172), 0xCA, 171));  // not the glyph the font chose
}

// ---- text showing

const char* const kHelvetica = "<< /Font << /F1 << /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// Keeps the recorded calls together with the context, so that a test can look at what was drawn
// and at the text state left behind.
struct Shown {
    RecordingDevice dev;
    std::unique_ptr<Context> ctx;
    // Copies the glyph calls in the order they were drawn. Calls that set masks, blend modes or
    // clips are left out, so indexes here do not match those of calls().
    std::vector<RecordedCall> glyphs() const {
        std::vector<RecordedCall> out;
        for (const auto& c : dev.calls())
            if (c.op == Op::DrawGlyph) out.push_back(c);
        return out;
    }
};

// The detached context has no document behind it, so the resource text has to be written without
// references. It also has to be a valid dictionary, as the result is dereferenced.
lurra_syntax::page::Resources resources_of(std::string_view text) {
    lurra_syntax::byte_reader::Reader r(lurra_syntax::testing::bytes_of(text));
    auto d = obj::Dict::read(r, obj::ReaderContext::detached(false));
    return lurra_syntax::page::Resources::make(*d, nullptr, obj::ReaderContext::detached(false));
}

// Runs the content as a whole page and returns what it left. Many of the strings below stop before
// ET on purpose: text_clip is still waiting in the text state then and can be examined.
std::unique_ptr<Shown> show(std::string_view content, std::string_view res = kHelvetica) {
    auto s = std::make_unique<Shown>();
    s->ctx = std::make_unique<Context>(Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792},
                                                         cache::InterpreterCache(), nullptr, InterpreterSettings()));
    const auto resources = resources_of(res);
    lurra_syntax::content::TypedIter it(lurra_syntax::testing::bytes_of(content));
    interpret::interpret_window(it, resources, *s->ctx, s->dev);
    return s;
}

TEST(ShowText, EightRenderModes) {
    struct Case {
        int mode;
        std::vector<Mode> draws;  // per glyph
        bool clips;
    };
    // Modes 4 to 7 repeat 0 to 3 with the outlines added to the clip. Mode 3 still reaches the
    // device, as an invisible glyph, and mode 7 arrives as a clip glyph. The modes that fill and
    // stroke send two calls for each glyph, with the fill first.
    const Case cases[] = {
        {0, {Mode::Fill}, false},           {1, {Mode::Stroke}, false},
        {2, {Mode::Fill, Mode::Stroke}, false}, {3, {Mode::Invisible}, false},
        {4, {Mode::Fill}, true},            {5, {Mode::Stroke}, true},
        {6, {Mode::Fill, Mode::Stroke}, true},  {7, {Mode::Clip}, true},
    };
    for (const auto& c : cases) {
        auto s = show(fmt::format("BT /F1 10 Tf {} Tr 5 7 Td (AB) Tj", c.mode));
        const auto g = s->glyphs();
        ASSERT_EQ(g.size(), 2 * c.draws.size()) << c.mode;
        // In mode 2 the calls are fill A, stroke A, fill B, stroke B. The remainder of the index
        // by the number of draws finds the expected mode.
        for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i].glyph_mode, c.draws[i % c.draws.size()]) << c.mode;
        EXPECT_EQ(g[0].glyph_text, U"A");
        EXPECT_EQ(!s->ctx->get().text_state.text_clip.empty(), c.clips) << c.mode;
        // Glyph transform: size 10 at (5, 7); then advanced by A's 667 units.
        EXPECT_EQ(g[0].transform, (types::Affine{{0.01, 0, 0, 0.01, 5, 7}}));
        // The last call belongs to B in each mode. Its position is 5 plus 667 * 10 / 1000 = 6.67,
        // and since B is also 667 wide the text matrix ends one more 6.67 to the right.
        EXPECT_NEAR(g.back().transform.m[4], 5 + 6.67, 1e-5);
        EXPECT_NEAR(s->ctx->get().text_state.text_matrix.m[4], 5 + 6.67 + 6.67, 1e-5);
    }
    // The clip becomes the device's clip at ET.
    auto clip = show("BT /F1 10 Tf 7 Tr (A) Tj ET");
    std::size_t pushes = 0;
    // The comparison adds 0 or 1, so this counts the clips pushed.
    for (const auto& c : clip->dev.calls()) pushes += c.op == Op::PushClip;
    EXPECT_EQ(pushes, 1u);
    // A space adds nothing to the clip.
    EXPECT_TRUE(show("BT /F1 10 Tf 7 Tr ( ) Tj")->ctx->get().text_state.text_clip.empty());
}

TEST(ShowText, FillAndStrokeAsOneGroupOnlyWhenNeeded) {
    auto ops = [](const Shown& s) {
        std::vector<Op> out;
        for (const auto& c : s.dev.calls()) out.push_back(c.op);
        return out;
    };
    // /ca 0.5 makes the fill half transparent and leaves the stroke opaque. The font has no
    // /Subtype and is therefore built as a Type 1 font.
    const std::string res = "<< /Font << /F1 << /BaseFont /Helvetica >> >> /ExtGState << /A << /ca 0.5 >> >> >>";
    auto plain = show("BT /F1 10 Tf 2 Tr (A) Tj", res);
    EXPECT_EQ(ops(*plain), (std::vector{Op::SetSoftMask, Op::SetBlendMode, Op::DrawGlyph, Op::DrawGlyph}));
    auto grouped = show("/A gs BT /F1 10 Tf 2 Tr (A) Tj", res);
    // Drawn one after the other, a translucent fill and its stroke would both show where they
    // overlap. The pair is therefore drawn inside a knockout group, where the later paint replaces
    // the earlier. The whole sequence is compared, since the settings around the group have to
    // come in this order too.
    EXPECT_EQ(ops(*grouped), (std::vector{Op::SetSoftMask, Op::SetBlendMode, Op::SetSoftMask, Op::PushGroup,
                                          Op::MarkKnockout, Op::SetBlendMode, Op::DrawGlyph, Op::DrawGlyph,
                                          Op::PopGroup, Op::SetSoftMask}));
}

TEST(ShowText, NoFontReplacementAndHiddenText) {
    // Tj before Tf shows with the Helvetica replacement; ' with no font moves
    // the line only.
    auto before = show("BT (A) Tj", "<< >>");
    EXPECT_EQ(before->glyphs().size(), 1u);
    // Td moves the line to -20 and the quote operator moves it down by the leading of 10, so it
    // ends at -30 although nothing is drawn.
    auto quote = show("BT 0 -20 Td 10 TL (A) '", "<< >>");
    EXPECT_TRUE(quote->glyphs().empty());
    EXPECT_DOUBLE_EQ(quote->ctx->get().text_state.text_matrix.m[5], -30);
    // A missing font: the replacement draws ASCII, and skips a string with
    // 0xE9 while still advancing over it.
    auto ascii = show("BT /Nope 10 Tf (abc) Tj", "<< >>");
    EXPECT_EQ(ascii->glyphs().size(), 3u);
    EXPECT_TRUE(ascii->ctx->get().text_state.font.replacement);
    auto high = show("BT /Nope 10 Tf (a\xE9) Tj", "<< >>");
    // The string is refused as a whole: the "a" in front of 0xE9 is not drawn either.
    EXPECT_TRUE(high->glyphs().empty());
    // a, and 0xE9 (Oslash in the face's own encoding).
    EXPECT_NEAR(high->ctx->get().text_state.text_matrix.m[4], 5.56 + 7.78, 1e-5);
    // The text state's own advance: the slot's font, or with none no width
    // and vertical.
    auto ts = high->ctx->get().text_state;
    ts.text_matrix = types::Affine::identity();
    ts.char_spacing = 1;
    ts.apply_code_advance(0x41, 1);
    EXPECT_NEAR(ts.text_matrix.m[4], 6.67 + 1, 1e-5);
    // An empty slot has no width to add and counts as vertical. The character spacing of 1 is all
    // that is left, and it goes to the y position, m[5].
    ts.font = {};
    ts.apply_code_advance(0x41, 1);
    EXPECT_NEAR(ts.text_matrix.m[5], 1, 1e-6);
}

TEST(ShowText, Type3GlyphsAreFilledOnceAndNeverClip) {
    const std::string res =
        "<< /Font << /T << /Subtype /Type3 /FirstChar 65 /LastChar 65 /Widths [500] /FontMatrix [0.001 0 0 0.001 0 "
        "0] /Encoding << /Differences [65 /a] >> /CharProcs << >> >> >> >>";
    // Modes 1 and 6 would stroke an ordinary glyph, and 6 would also clip with it. A Type 3 glyph
    // paints itself, so it reaches the device as a single fill either way.
    for (int mode : {1, 6}) {
        auto s = show(fmt::format("BT /T 10 Tf {} Tr (A) Tj", mode), res);
        const auto g = s->glyphs();
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].glyph_mode, Mode::Fill);
        EXPECT_TRUE(g[0].type3_glyph);
        // The id comes from the name in /Differences. It is given out even though /CharProcs has
        // no procedure called /a.
        EXPECT_EQ(g[0].glyph_id, 1u);
        EXPECT_TRUE(s->ctx->get().text_state.text_clip.empty());
        // 500 * 0.001 * size 10 = 5.
        EXPECT_NEAR(s->ctx->get().text_state.text_matrix.m[4], 5, 1e-6);
    }
}

TEST(ShowText, Type0StringsSplitByTheCMap) {
    const std::string res =
        "<< /Font << /C << /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /DW 500 >>] >> >> >>";
    // Three whole codes, then a lone byte read as code 0.
    auto s = show("BT /C 10 Tf <0041004200430044 45> Tj", res);
    const auto g = s->glyphs();
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[0].glyph_code, 0x41u);
    EXPECT_EQ(g[4].glyph_code, 0u);
    EXPECT_NEAR(s->ctx->get().text_state.text_matrix.m[4], 25, 1e-5);
}

}  // namespace
}  // namespace lurra_interpret::font

namespace lurra_interpret::font {
namespace {

// Appends the low bytes of v with the highest first, as sfnt tables are big-endian: put(b, 0x0102,
// 2) adds 01 and then 02.
void put(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 'cmap' table: a format-12 Unicode subtable (3,10) and a format-14
// variation subtable (0,5) giving (c, selector) the glyph `variant`.
std::vector<std::uint8_t> cmap_with_variation(const std::map<std::uint32_t, std::uint16_t>& map, char32_t c,
                                              char32_t selector, std::uint16_t variant) {
    std::vector<std::uint8_t> f12, f14, t;
    // The format-12 header takes 16 bytes (format, a reserved field, length, language, group
    // count) and each group 12. That gives the length of 16 + 12 * map.size().
    put(f12, 12, 2), put(f12, 0, 2), put(f12, 16 + 12 * map.size(), 4), put(f12, 0, 4), put(f12, map.size(), 4);
    // Each group covers a single character, with its start equal to its end. Groups have to be in
    // ascending order, which the ordered map provides.
    for (auto [u, g] : map) put(f12, u, 4), put(f12, u, 4), put(f12, g, 4);
    // 10 bytes of header, one selector record of 11, a count of 4 and one mapping of 5 make 30.
    // The mappings start at 10 + 11 = 21, the offset written into the record. The 0 before it says
    // that there is no table of default variations.
    put(f14, 14, 2), put(f14, 10 + 11 + 4 + 5, 4), put(f14, 1, 4);
    put(f14, selector, 3), put(f14, 0, 4), put(f14, 21, 4);
    put(f14, 1, 4), put(f14, c, 3), put(f14, variant, 2);
    put(t, 0, 2), put(t, 2, 2);
    // Two records of 8 bytes follow the 4-byte table header, so the first subtable starts at 20
    // and the second right after f14, at 20 + 30 = 50. The records have to be sorted by platform,
    // so (0,5) stands before (3,10), and the two inserts below keep the same order.
    put(t, 0, 2), put(t, 5, 2), put(t, 4 + 16, 4);
    put(t, 3, 2), put(t, 10, 2), put(t, 4 + 16 + f14.size(), 4);
    t.insert(t.end(), f14.begin(), f14.end());
    t.insert(t.end(), f12.begin(), f12.end());
    return t;
}

InterpreterSettings serving(std::vector<std::uint8_t> program) {
    InterpreterSettings s;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(program));
    // The query is ignored, so each font without a program of its own gets this one. The closure
    // shares ownership of the bytes and keeps them alive for as long as the resolver exists.
    s.font_resolver = std::make_shared<const FontResolver>([bytes](const FontQuery&) {
        return std::optional<FontData>(FontData{bytes, 0});
    });
    return s;
}

TEST(Type0Font, SubstituteProgramsAreIndexedByUnicodeFirst) {
    const auto program = dovel_testing::SfntBuilder()
                             .glyphs({{500, false}, {500, true}, {250, false}, {500, true}, {500, true}, {500, true}})
                             .table("cmap", cmap_with_variation({{0x61, 1}, {0x20, 2}}, U'a', 0xFE01, 3))
                             .build();
    testing::Objects o;
    const std::string to_unicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
        "endcodespacerange 5 beginbfchar <0001> <0061FE01> <0002> <00A0> <0003> <200B> <0004> <0061FE010062> "
        "<0005> <0061> endbfchar endcmap end end";
    o.obj(2, testing::stream_body("", to_unicode));
    o.obj(1, "<< /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode 2 0 R /DescendantFonts "
             "[<< /Subtype /CIDFontType2 /BaseFont /X >>] >>");
    Page p(serving(program));
    const auto s = resolve_font(p.ctx, dict_of(o, 1));
    ASSERT_TRUE(s.font && !s.replacement);
    ASSERT_TRUE(std::holds_alternative<OpenTypeFontBlob>(type0_of(s).program));
    struct Case {
        // Code 5 tells the two ways of indexing apart: its text "a" leads to glyph 1, while taking
        // the CID would give glyph 5. Codes 3 and 4 have text that gives no single glyph, so they
        // keep their CIDs.
        std::uint32_t code, glyph;
    };
    // a+FE01: the variation's glyph; U+00A0: the space; U+200B and a string
    // of three characters: the CID; plain a: the cmap's glyph.
    for (const auto c : {Case{1, 3}, Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{5, 1}})
        EXPECT_EQ(s.font->map_code(c.code), c.glyph) << c.code;
    EXPECT_EQ(cid::unicode_glyph(std::get<OpenTypeFontBlob>(type0_of(s).program), U'a', char32_t{0xFE01}), 3u);
    // A selector the font does not list is ignored, and the plain cmap glyph of "a" is used.
    EXPECT_EQ(cid::unicode_glyph(std::get<OpenTypeFontBlob>(type0_of(s).program), U'a', char32_t{0xFE02}), 1u);
}

TEST(Type0Font, SubstituteOutlinesFitTheirWidths) {
    const auto program = dovel_testing::SfntBuilder().glyphs({{500, false}, {600, true}}).build();
    // The served program's glyph 1 has an advance of 600. /W gives CID 1 a width of 500 and CID 2
    // one of 600, so the same outline can be asked for at both widths.
    Page p(serving(program));
    const auto s = resolve_font(p.ctx, inline_dict("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts "
                                                   "[<< /Subtype /CIDFontType2 /W [1 [500] 2 [600]] >>] >>"));
    ASSERT_TRUE(s.font);
    const auto& blob = std::get<OpenTypeFontBlob>(type0_of(s).program);
    const auto plain = blob.outline_glyph(1).bounds();
    ASSERT_GT(plain.x1, plain.x0);
    const auto fitted = (OutlineGlyph{s.font, 1, 1}).outline().bounds();
    // The outline is squeezed to the declared width: 500 / 600 = 5/6 of each x, with the heights
    // unchanged.
    EXPECT_NEAR(fitted.x1, plain.x1 * 5 / 6, 1e-9);
    EXPECT_DOUBLE_EQ(fitted.y1, plain.y1);
    EXPECT_DOUBLE_EQ((OutlineGlyph{s.font, 1, 2}.outline().bounds().x1), plain.x1);  // /W equals the advance
    EXPECT_DOUBLE_EQ((OutlineGlyph{s.font, 1, 9}.outline().bounds().x1), plain.x1);  // no /W entry
}

TEST(Type0Font, ArialSubstitutesFollowTheMacintoshOrder) {
    Page p;
    const auto s = resolve_font(p.ctx, inline_dict("<< /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H "
                                                   "/DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /Arial >>] >>"));
    ASSERT_TRUE(s.font);
    const auto& t = type0_of(s);
    ASSERT_TRUE(t.standard_mac_names);
    const auto* cff = std::get_if<CffFontBlob>(&t.program);
    ASSERT_TRUE(cff) << t.program.index();
    // Glyphs can be found by name only in a program that is not keyed by CID, and the lookups
    // below depend on that.
    ASSERT_FALSE(cff->is_cid_keyed());
    const auto space = cff->glyph_index_by_name("space");
    ASSERT_TRUE(space);
    EXPECT_EQ(s.font->map_code(3), *space);  // entry 3 is "space"
    EXPECT_EQ(s.font->map_code(2), *space);  // "nonmarkingreturn" draws the space
    // Entry 36 of the Macintosh order is "A". The CID is turned into a name first and the name is
    // then looked up in the substitute, whose own numbering may be quite different.
    EXPECT_EQ(s.font->map_code(36), cff->glyph_index_by_name("A").value_or(0));
    EXPECT_EQ(s.font->map_code(300), 300u);  // past the 258 names: the CID
}

// Unembedded CID fonts without a ToUnicode map: a CJK collection reads its
// text from the collection's UCS-2 map; an Arial or Times New Roman with the
// identity collection from the names of the standard Macintosh glyph order
// its glyph ids follow (through CIDToGIDMap when there is one); another face
// has nothing to say. A ToUnicode map still comes first.
TEST(Type0Font, UnembeddedFontsWithoutToUnicodeReadTheirText) {
    const std::string identity = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>";
    // The same base name goes to the Type 0 font and to its descendant. The two extra strings go
    // to the descendant and to the outer dictionary, in that order.
    auto type0 = [](const std::string& base, const std::string& descendant_extra, const std::string& extra = "") {
        return "<< /Subtype /Type0 /BaseFont /" + base + " /Encoding /Identity-H " + extra +
               " /DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /" + base + " " + descendant_extra + " >>] >>";
    };
    testing::Objects o;
    // CID 1 draws glyph 36 ("A"), CID 2 glyph 3 ("space").
    o.obj(2, testing::stream_body("", std::string("\0\0\0\x24\0\x03", 6)));
    o.obj(1, type0("Arial", identity + " /CIDToGIDMap 2 0 R"));
    // The map says that 0x2B is "Z". By the Macintosh order it would be "H", so the last
    // expectation shows which source comes first.
    o.obj(4, testing::stream_body("", "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                                      "1 beginbfchar <002B> <005A> endbfchar endcmap"));
    o.obj(3, type0("TimesNewRoman,Bold", identity, "/ToUnicode 4 0 R"));
    struct Case {
        std::string font;
        std::uint32_t code;
        std::optional<std::u32string> want;
    };
    // In the Macintosh order "A" is entry 36 and "a" entry 68. Thus 0x2B = 43 is seven letters
    // after "A", which is "H", and 0x52 = 82 is fourteen after "a", which is "o".
    const Case cases[] = {
        {type0("Arial", identity), 0x2B, U"H"},
        {type0("TimesNewRomanPSMT", identity), 0x52, U"o"},
        {type0("Arial", identity), 0x03, U" "},
        {type0("Arial", identity), 172, U"\u00A0"},   // "nonbreakingspace"
        {type0("Arial", identity), 0x00, std::nullopt},
        {type0("Arial", identity), 0x02, std::nullopt},  // "nonmarkingreturn"
        {type0("Arial", identity), 300, std::nullopt},   // past the 258 names
        {type0("Verdana", identity), 0x2B, std::nullopt},
        {type0("MSGothic", "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>"), 34, U"A"},
        {type0("SimSun", "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >>"), 34, U"A"},
    };
    Page p;
    for (const auto& c : cases) {
        const auto s = resolve_font(p.ctx, inline_dict(c.font));
        ASSERT_TRUE(s.font && !s.replacement) << c.font;
        // The glyph id is given as 0 throughout, so the text can come only from the code.
        EXPECT_EQ((OutlineGlyph{s.font, 0, c.code}.as_unicode()), c.want) << c.font << " " << c.code;
    }
    const auto mapped = resolve_font(p.ctx, dict_of(o, 1));
    EXPECT_EQ((OutlineGlyph{mapped.font, 0, 1}.as_unicode()), U"A");
    EXPECT_EQ((OutlineGlyph{mapped.font, 0, 2}.as_unicode()), U" ");
    EXPECT_EQ((OutlineGlyph{mapped.font, 0, 3}.as_unicode()), std::nullopt);  // no pair: glyph 0
    const auto own = resolve_font(p.ctx, dict_of(o, 3));
    EXPECT_EQ((OutlineGlyph{own.font, 0, 0x2B}.as_unicode()), U"Z");
}

// An unembedded CID font without a map to Unicode whose substitute is the
// document's own font, its advances the /W widths glyph for glyph, reads
// each glyph's text through the substitute's cmap backwards; a substitute
// whose advances differ anywhere, a fixed-pitch match, too few widths or a
// /W glyph past the program say nothing, so no letter is guessed.
TEST(Type0Font, SubstitutesNumberingGlyphsAsTheFontReadTheirCmapBackwards) {
    // Glyph 0 .notdef, glyphs 1 to 20 the Cyrillic capitals from U+0410 at
    // 300, 325, ... 775 units, glyph 21 the space (U+0020 and U+00A0) at 278.
    std::vector<dovel_testing::SfntBuilder::Glyph> glyphs{{500, false}};
    std::map<std::uint32_t, std::uint16_t> unicode{{0x20, 21}, {0xA0, 21}};
    std::string widths = "1 [";
    // One pass fills the program's glyphs, its cmap and the matching /W list, so the three agree
    // by construction. Glyph 1 is U+0410 with width 300, and glyph 20 is U+0423 with 775.
    for (std::uint16_t i = 1; i <= 20; ++i) {
        glyphs.push_back({std::uint16_t(275 + 25 * i), true});
        unicode[0x410 + i - 1u] = i;
        widths += std::to_string(275 + 25 * i) + " ";
    }
    glyphs.push_back({278, false});
    widths += "278]";
    const auto program = dovel_testing::SfntBuilder().glyphs(glyphs).cmap(3, 1, unicode).build();
    // The same 22 glyphs and the same cmap, all 500 wide. The widths match here as well but do not
    // tell one glyph from another.
    std::vector<dovel_testing::SfntBuilder::Glyph> fixed(22, {500, true});
    const auto fixed_pitch = dovel_testing::SfntBuilder().glyphs(fixed).cmap(3, 1, unicode).build();
    const auto type0 = [](const std::string& w, const std::string& extra = "") {
        return "<< /Subtype /Type0 /BaseFont /DocFace /Encoding /Identity-H " + extra +
               " /DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /DocFace /CIDSystemInfo << /Registry (Adobe) "
               "/Ordering (Identity) /Supplement 0 >> /W [" + w + "] >>] >>";
    };
    std::string one_off = widths;
    // The first "400" in the list is the width of glyph 5. Changing it to 410 takes the text away
    // from CID 1 too, whose own width is still right.
    one_off.replace(one_off.find("400"), 3, "410");
    std::string reversed;  // CID c draws glyph 21 - c
    // Two zero bytes stand for CID 0, so that the pair for CID c falls at offset 2 * c.
    std::string map_bytes(2, '\0');
    for (int c = 1; c <= 20; ++c) {
        map_bytes += char(0);
        map_bytes += char(21 - c);
        // /W is indexed by CID, so the width listed for CID c is that of the glyph it draws. CID 1
        // draws glyph 20 and gets 275 + 500 = 775.
        reversed += std::to_string(275 + 25 * (21 - c)) + " ";
    }
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* program;
        std::string font;
        std::uint32_t code;
        std::optional<std::u32string> want;
    };
    // Ten correct widths are still too few to count as a match. "1 20 500" is the range form of
    // /W, one width for CIDs 1 to 20. In the row after it CID 40 has a width while the program
    // ends at glyph 21, which is enough to reject the match.
    const Case cases[] = {
        {"the first capital", &program, type0(widths), 1, U"\u0410"},
        {"the last capital", &program, type0(widths), 20, U"\u0423"},
        {"a glyph of two code points: the lower", &program, type0(widths), 21, U" "},
        {"a CID past /W of a confirmed program", &program, type0(widths), 22, std::nullopt},
        {"one width off", &program, type0(one_off), 1, std::nullopt},
        {"too few widths", &program, type0("1 [300 325 350 375 400 425 450 475 500 525]"), 1, std::nullopt},
        {"a fixed-pitch match", &fixed_pitch, type0("1 20 500"), 1, std::nullopt},
        {"a /W glyph past the program", &program, type0(widths + " 40 [500]"), 1, std::nullopt},
        {"a ToUnicode comes first", &program, type0(widths, "/ToUnicode /Identity-H"), 0x41, U"A"},
    };
    for (const auto& c : cases) {
        // Each row may serve a different program, so each needs a Page with its own resolver and
        // an empty cache.
        Page p(serving(*c.program));
        const auto s = resolve_font(p.ctx, inline_dict(c.font));
        ASSERT_TRUE(s.font && !s.replacement) << c.name;
        EXPECT_EQ((OutlineGlyph{s.font, 0, c.code}.as_unicode()), c.want) << c.name;
    }
    // Through a CIDToGIDMap: CID 1 draws glyph 20, whose width /W gives CID 1.
    testing::Objects mapped;
    mapped.obj(2, testing::stream_body("", map_bytes));
    mapped.obj(1, "<< /Subtype /Type0 /BaseFont /DocFace /Encoding /Identity-H /DescendantFonts [<< /Subtype "
                  "/CIDFontType2 /BaseFont /DocFace /CIDToGIDMap 2 0 R /W [1 [" + reversed + "]] >>] >>");
    Page p(serving(program));
    const auto s = resolve_font(p.ctx, dict_of(mapped, 1));
    ASSERT_TRUE(s.font);
    // CID 1 goes to glyph 20 and so to U+0423, and CID 20 to glyph 1 and U+0410. Without the step
    // through the map the two answers would be exchanged.
    EXPECT_EQ((OutlineGlyph{s.font, 0, 1}.as_unicode()), U"\u0423");
    EXPECT_EQ((OutlineGlyph{s.font, 0, 20}.as_unicode()), U"\u0410");
}

TEST(GbkSimpleFont, NamesWrittenInGbk) {
    // The six UTF-8 bytes also pair up as valid GBK (E5 AE, 8B E4, BD 93), so looking at byte
    // ranges alone would accept that name. 0x7F is not a trail byte and 0x80 not a lead byte, and
    // an ASCII ending such as "_GB2312" does no harm.
    const std::pair<std::string, bool> cases[] = {
        {"\xCB\xCE\xCC\xE5", true},                // 宋体 in GBK
        {"\xCB\xCE\xCC\xE5_GB2312", true},
        {"\xE5\xAE\x8B\xE4\xBD\x93", false},      // 宋体 in UTF-8
        {"SimSun", false},
        {"\xCB", false},                              // a lead byte alone
        {"\xCB\x7F", false},
        {"\x80\x41", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(cid::is_gbk_name(name), want) << name;
}

// A simple font named in GBK, without program, ToUnicode or Differences,
// reads its strings as GBK: two bytes per Chinese character, the text from
// the GB1 map, each character as wide as its two bytes were.
TEST(GbkSimpleFont, StringsReadAsGbk) {
    // The inner function runs at once and writes 256 widths, one for each byte: 500, except 250
    // for the space. The two values let the advances below be traced back to single bytes.
    const std::string widths = "/FirstChar 0 /LastChar 255 /Widths [" + [] {
        std::string w;
        for (int i = 0; i < 256; ++i) w += i == 0x20 ? "250 " : "500 ";
        return w;
    }() + "]";
    const std::string song = "/BaseFont /#CB#CE#CC#E5 ";
    Page p;
    const auto gbk = resolve_font(
        p.ctx, inline_dict("<< /Subtype /TrueType " + song + "/Encoding /WinAnsiEncoding " + widths +
                           " /FontDescriptor << /Flags 4 /FontName <cbcecce5> >> >>"));
    ASSERT_TRUE(gbk.font && !gbk.replacement);
    ASSERT_TRUE(gbk.font->as<cid::Type0Font>());
    const std::uint8_t bytes[] = {0xC4, 0xBF, 0x20, 0xC2, 0xBC};
    EXPECT_EQ(gbk.font->read_code(bytes, 0), (CodeRead{0xC4BF, 2}));
    // The space at offset 2 is below the range of lead bytes, so it is read alone. The pair that
    // follows it starts at offset 3.
    EXPECT_EQ(gbk.font->read_code(bytes, 2), (CodeRead{0x20, 1}));
    EXPECT_EQ((OutlineGlyph{gbk.font, 0, 0xC4BF}.as_unicode()), U"\u76EE");  // 目
    EXPECT_EQ((OutlineGlyph{gbk.font, 0, 0xC2BC}.as_unicode()), U"\u5F55");  // 录
    EXPECT_EQ((OutlineGlyph{gbk.font, 0, 0x20}.as_unicode()), U"\u2002");  // the half-width space
    // The width of a pair is the sum of its bytes' widths: 500 for 0xC4 plus 500 for 0xBF. Lines
    // set with the single-byte widths therefore keep their length.
    EXPECT_EQ(gbk.font->code_advance(0xC4BF).width, 1000);
    EXPECT_EQ(gbk.font->code_advance(0x20).width, 250);
    // Fonts that say more about themselves stay single-byte.
    for (const std::string& d : std::vector<std::string>{
             "<< /Subtype /TrueType /BaseFont /SimSun /Encoding /WinAnsiEncoding >>",
             "<< /Subtype /TrueType /BaseFont /#E5#AE#8B#E4#BD#93 /Encoding /WinAnsiEncoding >>",
             "<< /Subtype /TrueType " + song + "/Encoding << /Differences [65 /B] >> >>",
             "<< /Subtype /Type3 " + song + "/FontMatrix [1 0 0 1 0 0] /CharProcs << >> /Encoding << >> >>",
         }) {
        const auto s = resolve_font(p.ctx, inline_dict(d));
        EXPECT_FALSE(s.font && s.font->as<cid::Type0Font>()) << d;
    }
    testing::Objects o;
    o.obj(2, testing::stream_body("", "begincmap 1 begincodespacerange <00> <FF> endcodespacerange "
                                      "1 beginbfchar <41> <0042> endbfchar endcmap"));
    o.obj(1, "<< /Subtype /TrueType " + song + "/ToUnicode 2 0 R >>");
    const auto own = resolve_font(p.ctx, dict_of(o, 1));
    EXPECT_FALSE(own.font->as<cid::Type0Font>());
}

TEST(SimpleFontText, ToUnicodeNulIsPassedOverByType1Only) {
    testing::Objects o;
    const std::string map =
        "begincmap 1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <0000> endbfchar endcmap";
    // The map sends code 0x41 to U+0000. Type 1 takes this as no answer and goes on to the
    // encoding, which gives "A"; TrueType returns it as it stands.
    o.obj(2, testing::stream_body("", map));
    o.obj(1, "<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 2 0 R >>");
    o.obj(3, "<< /Subtype /TrueType /BaseFont /Helvetica /ToUnicode 2 0 R >>");
    Page p;
    const auto t1 = resolve_font(p.ctx, dict_of(o, 1));
    const auto tt = resolve_font(p.ctx, dict_of(o, 3));
    EXPECT_EQ((OutlineGlyph{t1.font, 0, 0x41}.as_unicode()), U"A");
    // Built with a count because a literal holding just a NUL would compare as an empty string.
    EXPECT_EQ((OutlineGlyph{tt.font, 0, 0x41}.as_unicode()), std::u32string(1, U'\0'));
    // A standard face with WinAnsi: no-break space and soft hyphen read plainly.
    const auto w = resolve_font(p.ctx, inline_dict("<< /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    EXPECT_EQ((OutlineGlyph{w.font, 0, 0xA0}.as_unicode()), U" ");
    EXPECT_EQ((OutlineGlyph{w.font, 0, 0xAD}.as_unicode()), U"-");
    EXPECT_EQ((OutlineGlyph{w.font, 0, 0xE9}.as_unicode()), U"\u00E9");
}

TEST(FontPrograms, ProgramsPastThePageDecodeTotalAreNotDecoded) {
    auto program = dovel_testing::SfntBuilder().glyphs(std::vector<dovel_testing::SfntBuilder::Glyph>(300)).build();
    // The second half of the test leaves 1,000 bytes on the page, so the program has to be clearly
    // larger than that.
    ASSERT_GT(program.size(), 2000u);
    testing::Objects o;
    o.obj(9, testing::stream_body("", bytes_string(program)));
    o.obj(1, "<< /Subtype /TrueType /BaseFont /Foo /FontDescriptor << /Flags 66 /FontFile2 9 0 R >> >>");
    {
        Page p;
        const auto s = resolve_font(p.ctx, dict_of(o, 1));
        EXPECT_TRUE(std::holds_alternative<true_type::EmbeddedKind>(s.font->as<true_type::TrueTypeFont>()->kind()));
        EXPECT_FALSE(context::content_was_truncated());
        // The stream has no filter, so its decoded size is the program itself, and it is charged
        // exactly once.
        EXPECT_EQ(context::PAGE_BUDGETS.content_decoded, program.size());
    }
    // A new Page brings an empty font cache. With the earlier one the font would come back already
    // built, and nothing would be decoded against the lowered budget.
    Page p;
    context::PAGE_BUDGETS.content_decoded = context::PAGE_DECODED_CONTENT_LIMIT - 1000;
    const auto s = resolve_font(p.ctx, dict_of(o, 1));
    // Treated as undecodable: the face of the flags, and the page is marked.
    EXPECT_EQ(face_of(*s.font), StandardFont::TimesItalic);
    EXPECT_TRUE(context::content_was_truncated());
}

}  // namespace
}  // namespace lurra_interpret::font

namespace lurra_interpret::font {
namespace {

TEST(Type3Font, ProceduresAreCachedWithinTheirLimits) {
    testing::Objects o;
    // The two sizes are meant to fall on either side of what one cached procedure may take: about
    // 1 kB and about 70 kB. Spaces have no effect on the drawing.
    const std::string small(1000, ' '), large(70'000, ' ');
    o.obj(2, testing::stream_body("", small + "0 0 m 1 1 l f"));
    o.obj(3, testing::stream_body("", large + "0 0 m 1 1 l f"));
    o.obj(1, "<< /Subtype /Type3 /CharProcs << /s 2 0 R /l 3 0 R >> >>");
    const auto t = type3::Type3::make(dict_of(o, 1), nullptr);
    const auto procs = dict_of(o, 1).get<obj::Dict>("CharProcs");
    const auto s = procs->get<obj::Stream>("s");
    const auto l = procs->get<obj::Stream>("l");
    Page p;
    cache::Type3Procs counters;
    for (int i = 0; i < 3; ++i) {
        auto a = t.decoded_proc("s", *s, counters);
        auto b = t.decoded_proc("l", *l, counters);
        ASSERT_TRUE(a && b);
        // The drawing "0 0 m 1 1 l f" is 13 characters long. A cached procedure gives its bytes
        // through a shared pointer, and one that is too large for the cache through its hold.
        EXPECT_EQ(a->bytes->size(), small.size() + 13);
        EXPECT_EQ(b->hold.bytes(), large.size() + 13);
    }
    // The small one once, the large one every time.
    EXPECT_EQ(counters.decoded, 4u);
    EXPECT_EQ(counters.held_bytes, 1 + small.size() + 13 + type3::PROC_CACHE_OVERHEAD);
    // Held bytes go back to the page's allowance when dropped.
    EXPECT_EQ(context::PAGE_BUDGETS.content_left, context::CONTENT_ALLOWANCE);
}

}  // namespace
}  // namespace lurra_interpret::font

#include "lurra/interpret/font/program.h"

namespace lurra_interpret::font {
namespace {

TEST(FontPrograms, TheThreadsCachedProgramsStayWithinTheirCap) {
    testing::Objects o;
    o.obj(1, testing::stream_body("", std::string(3000, 'x')));
    const auto s = *o.get(1).as<obj::Stream>();
    Page p;
    // The arguments are the stream, the largest size for one program and the cap for the thread.
    // With a cap equal to this program's size, any earlier count would go past it and start again,
    // so the count is 3,000 whichever tests ran before.
    ASSERT_TRUE(decode_program_within(s, 10'000, 3'000));  // whatever came before: now 3,000 counted
    // Reading the request also clears it, so one left over from the line above cannot be mistaken
    // for a later one.
    take_font_cache_reset();
    EXPECT_EQ(thread_program_bytes(), 3000u);
    ASSERT_TRUE(decode_program_within(s, 10'000, 6'000));
    // 3,000 and 3,000 make 6,000, which reaches the cap without passing it, so nothing is asked
    // for.
    EXPECT_FALSE(take_font_cache_reset());
    ASSERT_TRUE(decode_program_within(s, 10'000, 6'000));  // 9,000 bytes would pass the cap
    EXPECT_TRUE(take_font_cache_reset());
    // The count starts again with the program that did not fit, and not from zero.
    EXPECT_EQ(thread_program_bytes(), 3000u);
    EXPECT_FALSE(context::content_was_truncated());
    // A program of 3,000 bytes against a limit of 2,000 for one program: this refuses the decoding
    // itself and marks the page, which passing the thread's cap does not do.
    EXPECT_FALSE(decode_program_within(s, 2'000, 5'000));  // past the program limit
    EXPECT_TRUE(context::content_was_truncated());

    // The cache is emptied before the next font goes in; fonts in use stay valid.
    const auto a = resolve_font(p.ctx, inline_dict("<< /BaseFont /Courier >>"));
    ASSERT_EQ(p.ctx.cache.fonts->size(), 1u);
    ASSERT_TRUE(decode_program_within(s, 10'000, 5'000));  // asks for the cache to be emptied
    const auto b = resolve_font(p.ctx, inline_dict("<< /BaseFont /Times-Roman >>"));
    // The size is still 1 because Courier was dropped before Times-Roman went in. Without the
    // emptying there would be two entries.
    EXPECT_EQ(p.ctx.cache.fonts->size(), 1u);
    EXPECT_TRUE(p.ctx.cache.fonts->contains(cache::key_of_dict(inline_dict("<< /BaseFont /Times-Roman >>"))));
    EXPECT_EQ(a.font->map_code(65), a.font->map_code(65));
    // The slot shares ownership of its font, so Courier still answers after the cache has let go
    // of it.
    EXPECT_FLOAT_EQ(a.font->code_advance(65).width, 600);
}


// Tf by resource name: the first level whose entry gives a font dictionary,
// exactly as looking the dictionary up and resolving it; references are read
// once per page, and never carried into another page.
TEST(ResolveNamedFont, SameAsLookingUpTheDictionary) {
    testing::Objects o;
    o.obj(1, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
    o.obj(2, "<< /Subtype /TrueType /BaseFont /Courier >>");
    o.obj(3, "7");
    o.obj(10, "<< /Font << /F1 1 0 R /F3 2 0 R /F6 1 0 R >> >>");
    // The child's /F1 leads to the number 7 and its /F6 to an object that does not exist. Both
    // names are also in the parent, which has to answer for them.
    o.obj(11, "<< /Font << /F1 3 0 R /F2 1 0 R /F4 << /Subtype /Type1 /BaseFont /Times-Roman >> /F6 99 0 R >> >>");
    const obj::Dict outer = dict_of(o, 10), inner = dict_of(o, 11);  // opens the store
    const auto context = lurra_syntax::testing::context_of(*o.store);
    // The child keeps a pointer to its parent, so the parent is held in a shared pointer.
    auto parent = std::make_shared<const lurra_syntax::page::Resources>(
        lurra_syntax::page::Resources::make(outer, nullptr, context));
    const auto child = lurra_syntax::page::Resources::make(inner, parent, context);
    struct Case {
        const char* name;
        std::optional<StandardFont> face;  // none: the replacement
    };
    const Case cases[] = {
        {"F1", StandardFont::Helvetica},  // the child's entry is no dictionary: the parent's
        {"F2", StandardFont::Helvetica},   {"F3", StandardFont::Courier}, {"F4", StandardFont::TimesRoman},
        {"F5", std::nullopt},              // nowhere
        {"F6", StandardFont::Helvetica},  // a broken reference in the child
    };
    Page p;
    // The second round asks for the same names once their references have been read, so remembered
    // answers are held to the same result as fresh ones.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            const auto named = resolve_named_font(p.ctx, child, c.name);
            const auto d = child.get_font(c.name);
            const auto direct = d ? resolve_font(p.ctx, *d) : replacement_font(p.ctx);
            ASSERT_TRUE(named.font) << c.name;
            // The named lookup has to end at the very same font object as the separate steps, so
            // the two ways share one cache.
            EXPECT_EQ(named.font.get(), direct.font.get()) << c.name;
            EXPECT_EQ(named.replacement, !c.face.has_value()) << c.name;
            EXPECT_EQ(face_of(*named.font), c.face.value_or(StandardFont::Helvetica)) << c.name;
        }
    }
}

TEST(ResolveNamedFont, Type3WithoutWidthsWarnsAtEverySelection) {
    testing::Objects o;
    o.obj(1, "<< /Subtype /Type3 /CharProcs << >> >>");
    o.obj(10, "<< /Font << /T 1 0 R >> >>");
    const obj::Dict fonts = dict_of(o, 10);  // opens the store
    const auto res = lurra_syntax::page::Resources::make(fonts, nullptr, lurra_syntax::testing::context_of(*o.store));
    Page p;
    for (int i = 0; i < 3; ++i) {
        const auto slot = resolve_named_font(p.ctx, res, "T");
        ASSERT_TRUE(slot.font && slot.font->as<type3::Type3>());
    }
    // From the second selection on, both the reference and the font are already known, and the
    // warning still has to come each time.
    EXPECT_EQ(p.warnings, std::vector<InterpreterWarning>(3, InterpreterWarning::Type3WithoutWidths));
}

TEST(ResolveNamedFont, ReferencesAreForgottenAtTheNextPage) {
    // Two documents whose object 1 differs, read one page each with one
    // cache: the second page must not see the first page's object 1.
    testing::Objects a, b;
    a.obj(1, "<< /Subtype /Type1 /BaseFont /Helvetica >>").obj(10, "<< /Font << /F1 1 0 R >> >>");
    b.obj(1, "<< /Subtype /Type1 /BaseFont /Courier >>").obj(10, "<< /Font << /F1 1 0 R >> >>");
    const cache::InterpreterCache shared;
    std::vector<std::optional<StandardFont>> faces;
    // Going back to the first document also shows that the second page left nothing behind. Both
    // call their font "1 0 R", so a memory by object number that lived past its page would give
    // the wrong face.
    for (auto* doc : {&a, &b, &a}) {
        const obj::Dict fonts = dict_of(*doc, 10);  // opens the store
        const auto res =
            lurra_syntax::page::Resources::make(fonts, nullptr, lurra_syntax::testing::context_of(*doc->store));
        auto ctx = Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792}, shared, nullptr, {});
        faces.push_back(face_of(*resolve_named_font(ctx, res, "F1").font));
    }
    EXPECT_EQ(faces, (std::vector<std::optional<StandardFont>>{StandardFont::Helvetica, StandardFont::Courier,
                                                                StandardFont::Helvetica}));
}

// The per-code answers of simple fonts, remembered on first use, equal the
// font kind's own answers for every code, asked in any order and again.
TEST(SimpleCodeMemo, EveryCodeAsTheFontKindAnswersIt) {
    Page p;
    for (const char* text : {"<< /Subtype /Type1 /BaseFont /Helvetica >>", "<< /Subtype /TrueType /BaseFont /Times-Roman >>",
                             "<< /Subtype /Type1 /BaseFont /Symbol >>",
                             "<< /Subtype /Type1 /BaseFont /Courier /Encoding << /Differences [65 /B /ff /uni0041 /g7] >> >>"}) {
        // The Differences row covers an ordinary name, a ligature, a "uni" name and a name with a
        // bare number, at codes 65 to 68.
        const auto slot = resolve_font(p.ctx, inline_dict(text));
        ASSERT_TRUE(slot.font && !slot.replacement) << text;
        const Font& f = *slot.font;
        // These ask the font kind directly and so bypass the memo. All the dictionaries above
        // build either a Type 1 or a TrueType font, so the second cast is not null.
        auto direct_glyph = [&](std::uint8_t c) {
            if (const auto* t1 = f.as<type1::Type1Font>()) return t1->map_code(c);
            return f.as<true_type::TrueTypeFont>()->map_code(c);
        };
        auto direct_text = [&](std::uint8_t c) {
            if (const auto* t1 = f.as<type1::Type1Font>()) return t1->as_unicode(c);
            return f.as<true_type::TrueTypeFont>()->as_unicode(c);
        };
        int wrong = 0;
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 256; ++i) {
                // 7 has no factor in common with 256, so each round visits all the codes once, in
                // the scattered order 0, 7, 14 and so on. The second round starts at 64 and asks
                // again for codes that are remembered by then.
                const auto c = static_cast<std::uint8_t>((i * 7 + round * 64) & 0xFF);
                if (f.map_code(c) != direct_glyph(c)) ++wrong;
                if (OutlineGlyph{slot.font, 0, c}.as_unicode() != direct_text(c)) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << text;
        // Two ways that both answered 0 throughout would agree as well; this makes sure that there
        // is a glyph to compare.
        EXPECT_NE(f.map_code(65), 0u) << text;
    }
}

}  // namespace
}  // namespace lurra_interpret::font

#include <zlib.h>

namespace lurra_interpret::font {
namespace {

// A kept program holds little spare room, whatever room its decode took: a
// grown inflate output or a reservation for a typical ratio is given back.
TEST(FontPrograms, KeptProgramsHoldLittleSpareRoom) {
    auto deflate_all = [](const std::string& data) {
        // compressBound gives the largest size the result can have. compress2 then sets size to
        // what it wrote, and the string is cut to that.
        uLongf size = compressBound(data.size());
        std::string out(size, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  data.size(), 9);
        out.resize(size);
        return out;
    };
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same 300,000
    // letters on each run. With seven letters in no clear pattern the data shrinks only
    // moderately, unlike the run of a single letter below.
    std::string mixed;
    std::uint32_t x = 7;
    while (mixed.size() < 300'000) {
        x = x * 1103515245 + 12345;
        mixed += static_cast<char>('a' + (x >> 16) % 7);
    }
    struct Case {
        const char* name;
        std::string program;
        bool flate;
    } cases[] = {
        {"unfiltered", mixed, false},
        {"flate, far above the typical ratio", std::string(2'000'000, 'x'), true},
        {"flate, below it", mixed, true},
        {"flate, small", mixed.substr(0, 5000), true},
    };
    for (const auto& c : cases) {
        testing::Objects o;
        o.obj(1, testing::stream_body(c.flate ? "/Filter /FlateDecode" : "", c.flate ? deflate_all(c.program) : c.program));
        const auto s = *o.get(1).as<obj::Stream>();
        // Starts each case without programs kept by the thread, so that the capacity measured
        // comes from this decoding.
        forget_thread_programs();
        const auto program = decode_program(s);
        ASSERT_TRUE(program) << c.name;
        EXPECT_TRUE(std::string((*program)->begin(), (*program)->end()) == c.program) << c.name;
        // The room to spare is 64 KiB or an eighth of the size, whichever is more. For 5,000 bytes
        // that allows a capacity of 70,536, for 300,000 bytes 365,536, and for 2,000,000 bytes
        // 2,250,000.
        EXPECT_LE((*program)->capacity(), c.program.size() + std::max<std::size_t>(65536, c.program.size() / 8))
            << c.name;
    }
    forget_thread_programs();
}

}  // namespace
}  // namespace lurra_interpret::font

#include <thread>

namespace lurra_interpret::font {
namespace {

// Threads drawing one document share the programs they decode while any of
// them holds one; every use counts for its page and thread as a decode does.
TEST(FontPrograms, ThreadsOfOneDocumentShareWhatTheyDecode) {
    testing::Objects o;
    const std::string program(3000, 'x');
    o.obj(1, testing::stream_body("", program));
    o.obj(2, testing::stream_body("", program));  // the same bytes in another object
    const auto one = *o.get(1).as<obj::Stream>();
    const auto other = *o.get(2).as<obj::Stream>();
    ASSERT_TRUE(program_source(one) && program_source(other));
    // A program is known by the object it comes from and not by its bytes, so two equal streams in
    // different objects are two sources.
    EXPECT_NE(*program_source(one), *program_source(other));
    forget_thread_programs();

    ProgramStore store;
    Page p;
    {
        // Sharing applies while the scope is alive. The braces end it, and the programs held in a,
        // b and c go with it.
        const ProgramStoreScope scope(&store);
        const auto a = decode_program(one);
        const auto b = decode_program(one);
        const auto c = decode_program(other);
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ(a->get(), b->get());
        EXPECT_NE(a->get(), c->get());
        EXPECT_EQ(store.live(), 2u);
        // b came from the store, but it is charged like the others: three uses of 3,000 bytes. The
        // total for a page thus does not depend on what other threads happened to decode first.
        EXPECT_EQ(context::PAGE_BUDGETS.content_decoded, 3 * program.size());
        EXPECT_EQ(thread_program_bytes(), 3 * program.size());
        // A shared program past what the page has left answers as its
        // decoding would: nothing, and the page marked.
        EXPECT_FALSE(context::content_was_truncated());
        // Leaves 1,000 bytes for a program of 3,000. a and b still hold the shared copy, so the
        // refusal comes from the budget and not from a failed decoding.
        context::PAGE_BUDGETS.content_decoded = context::PAGE_DECODED_CONTENT_LIMIT - 1000;
        EXPECT_FALSE(decode_program(one));
        EXPECT_TRUE(context::content_was_truncated());
    }
    // Once nobody holds them the store holds nothing; outside a scope
    // programs are this thread's own.
    EXPECT_EQ(store.live(), 0u);
    {
        // The page above was left with almost no budget, so decoding succeeds here only because a
        // new Page starts a new one.
        Page again;
        EXPECT_TRUE(decode_program(one));
        EXPECT_EQ(store.live(), 0u);
    }
    forget_thread_programs();

    // Threads decoding at once end with one program: the first stored.
    constexpr int kThreads = 6;
    // Sized before the threads start. Each thread writes just its own element and the vector never
    // grows meanwhile, so no lock is needed.
    std::vector<ProgramBytes> got(kThreads);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Each thread sets up its own page and its own scope on the common store; the
                // scope used earlier on the main thread has already ended.
                Page own;
                const ProgramStoreScope scope(&store);
                if (auto b = decode_program(one)) got[i] = *b;
            });
        // All threads have to be finished before got is read, and before the store and the stream
        // they refer to go out of use.
        for (auto& t : threads) t.join();
    }
    for (const auto& b : got) {
        ASSERT_TRUE(b);
        // Several threads may have decoded the same stream at once. Equal addresses show that the
        // late ones gave up their copy for the stored one.
        EXPECT_EQ(b.get(), got[0].get());
        EXPECT_EQ(std::string(b->begin(), b->end()), program);
    }
    EXPECT_EQ(store.live(), 1u);
    // These were the last holders, so the count of live programs falls from 1 to 0.
    got.clear();
    EXPECT_EQ(store.live(), 0u);
}

}  // namespace
}  // namespace lurra_interpret::font
