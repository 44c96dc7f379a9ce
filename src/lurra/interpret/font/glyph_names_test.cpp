// Glyph names and Unicode, base encodings.
#include "lurra/interpret/font/glyph_names.h"

#include <gtest/gtest.h>

#include <zlib.h>
#include <fmt/format.h>

#include <sstream>

#include "lurra/interpret/font/encoding.h"
#include "lurra/interpret/mutool_trace_test_util.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace lurra_interpret::font {
namespace {

using O = std::optional<char32_t>;

// These rows fix the strict rule: upper-case digits only, no suffix, no "_" splitting.
// "controlNULL" shows that U+0000 is a real answer, distinct from nothing.
TEST(GlyphNameToUnicode, Rules) {
    const std::pair<const char*, O> cases[] = {
        {"A", U'A'},           {"uni20AC", U'\u20AC'}, {"uni20ac", std::nullopt}, {"uniD800", std::nullopt},
        {"u1F600", U'\U0001F600'}, {"u20AC", U'\u20AC'}, {"u110000", std::nullopt}, {"uni20AC.alt", std::nullopt},
        {"f_f", std::nullopt}, {"ffi", U'\uFB03'},      {"", std::nullopt},        {"uni", std::nullopt},
        {"uniDFFF", std::nullopt}, {"u0041", U'A'},     {"controlNULL", U'\0'},
    };
    for (auto& [name, want] : cases) EXPECT_EQ(glyph_name_to_unicode(name), want) << name;
}

// TeX math fonts name these glyphs outside the Adobe list; without a
// character of their own "x \neq y" read "x = y" (the slash drawn over the
// equals sign gave no text) and "\mapsto" read as a plain arrow.
TEST(GlyphNameToUnicode, TexMathNamesHaveTheirOwnCharacters) {
    const std::pair<const char*, char32_t> cases[] = {
        {"negationslash", U'\u0338'}, {"mapsto", U'\u21A6'},       {"measuredangle", U'\u2221'},
        {"notexistential", U'\u2204'}, {"owner", U'\u220B'},        {"rho1", U'\u03F1'},
        {"squaresolid", U'\u25A0'},   {"subsetnoteql", U'\u228A'}, {"triangle", U'\u25B3'},
        {"Ifractur", U'\u2111'},      {"Rfractur", U'\u211C'},
    };
    for (auto& [name, want] : cases) EXPECT_EQ(glyph_name_to_unicode(name), want) << name;
    // The reverse need not give back the name looked up: "negationslash" leads to U+0338, whose
    // canonical name is "soliduslongoverlaycmb", and "squaresolid" comes back as "blacksquare".
    // "mapsto" does return to itself.
    EXPECT_EQ(generated::glyph_names::get_reverse(0x0338), "soliduslongoverlaycmb");
    EXPECT_EQ(generated::glyph_names::get_reverse(0x21A6), "mapsto");
    EXPECT_EQ(generated::glyph_names::get_reverse(0x25A0), "blacksquare");
}

// Covers splitting and joining: "f_f_i" is looked up part by part, "a.sc" loses its suffix, and
// the empty parts of "__a__" are skipped. "uni0041D800" gives nothing because one surrogate
// discards the whole component. "lamedholamdagesh" is a single listed name with three characters.
TEST(GlyphNameToText, Rules) {
    const std::pair<const char*, std::optional<std::u32string>> cases[] = {
        {"f_f_i", U"ffi"},
        {"uni00410042", U"AB"},
        {"uni0041D800", std::nullopt},
        {"a.sc", U"a"},
        {"A_uni0301", U"A\u0301"},
        {".notdef", std::nullopt},
        {"lamedholamdagesh", U"\u05DC\u05B9\u05BC"},
        {"_", std::nullopt},
        {"__a__", U"a"},
        {"u1F600_u0041", U"\U0001F600A"},
    };
    for (auto& [name, want] : cases) EXPECT_EQ(glyph_name_to_text(name), want) << name;
}

// A Differences name of "uni" and a megabyte of hex digits gave 250,000
// characters for every glyph shown with it; names past PDF's limit give none.
TEST(GlyphNameToText, LongNamesGiveNothing) {
    // The digit count, 1,048,576, is a multiple of four, so the groups themselves are well formed
    // and the length limit alone refuses the name.
    std::string huge = "uni" + std::string(1 << 20, 'A');
    EXPECT_FALSE(glyph_name_to_text(huge));
    std::string limit = "uni" + std::string(124, 'A');  // 127 bytes
    ASSERT_EQ(limit.size(), GLYPH_NAME_TEXT_LIMIT);
    // 124 digits in groups of four make 31 characters, the most one uni name can give within the
    // limit.
    EXPECT_EQ(glyph_name_to_text(limit)->size(), 31u);
    // Four more digits keep the groups whole, so this refusal too comes from the length, now 131
    // bytes.
    EXPECT_FALSE(glyph_name_to_text(limit + "AAAA"));
    // The lenient reader takes leading zeros of any number, within the limit.
    EXPECT_EQ(unicode_from_name("uni" + std::string(120, '0') + "41"), U'A');
    // The value is still 0x41 here; leading zeros cannot overflow the reader, so it is the length
    // check that answers.
    EXPECT_FALSE(unicode_from_name("uni" + std::string(1 << 20, '0') + "41"));
    EXPECT_FALSE(generated::glyph_names::get(huge));
}

// The lenient rule accepts what the strict one refuses: short or zero-padded digits, a plus sign
// and lower case. "unicorn" fails at the "o" of "corn", and "A" gives nothing because this reader
// does not consult the glyph list.
TEST(UnicodeFromName, Rules) {
    const std::pair<const char*, O> cases[] = {
        {"uni41", U'A'},  {"u+41", U'A'},         {"uni000000041", U'A'}, {"uni", std::nullopt},
        {"u", std::nullopt}, {"unicorn", std::nullopt}, {"uD800", std::nullopt}, {"u+", std::nullopt},
        {"u-", std::nullopt}, {"uni20ac", U'\u20AC'}, {"u110000", std::nullopt}, {"uFFFFFFFFF", std::nullopt},
        {"A", std::nullopt},
    };
    for (auto& [name, want] : cases) EXPECT_EQ(unicode_from_name(name), want) << name;
}

// "g65" matches code 65 in decimal and code 101 in hexadecimal. "G41.alt" matches once its suffix
// is cut, and "uni0041" counts as a three-letter prefix with 0x41. "abcz65" has one letter too
// many and "g1234567" one digit too many. Codes 10 and 150 fall in the control ranges, which are
// refused before the name is read.
TEST(NumberedNames, AtTheirCodes) {
    struct Case {
        const char* name;
        int code;
        O want;
    } cases[] = {
        {"g65", 65, U'A'},        {"g65", 101, U'e'},       {"cid0032", 32, U' '},
        {"G41.alt", 65, U'A'},    {"abcz65", 65, std::nullopt}, {"g1234567", 65, std::nullopt},
        {"g65", 150, std::nullopt}, {"g", 65, std::nullopt},  {"uni0041", 65, U'A'},
        {"g10", 10, std::nullopt},
    };
    for (auto& c : cases)
        EXPECT_EQ(numbered_glyph_name_at_its_code(c.name, static_cast<std::uint8_t>(c.code)), c.want)
            << c.name << " " << c.code;
}

// A letter among the digits rules out the decimal reading, so "c1A" gives 26 alone. "cid1A" splits
// twice, after "ci" and after "cid", and the shorter prefix comes first. "glyph12" has a prefix
// longer than three letters.
TEST(NumberedNames, Numbers) {
    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(glyph_name_numbers("g65"), (V{65, 101}));
    EXPECT_EQ(glyph_name_numbers("c1A"), (V{26}));
    EXPECT_EQ(glyph_name_numbers("cid1A"), (V{3354, 26}));
    EXPECT_EQ(glyph_name_numbers("glyph12"), V{});
    EXPECT_EQ(glyph_name_numbers("x1234567"), V{});
}

TEST(NumberedNames, NameTheirCodes) {
    // Turns a small table into the lookup function the rule expects; codes missing from the table
    // have no name.
    auto rule = [](std::map<int, std::string> names) {
        return numbered_names_name_their_codes([&](std::uint8_t c) -> std::optional<std::string> {
            auto it = names.find(c);
            if (it == names.end()) return std::nullopt;
            return it->second;
        });
    };
    EXPECT_TRUE(rule({{65, "g65"}, {66, "g66"}}));
    // One misplaced name is enough to refuse the font: "g67" reads as 67 or 103, and neither is
    // 66.
    EXPECT_FALSE(rule({{65, "g65"}, {66, "g67"}}));
    // The number matches its code, but a numbered name below 32 is refused anyway.
    EXPECT_FALSE(rule({{10, "g10"}}));
    // "a.sc" has text and "foo" carries no number, so neither is tested against its code.
    EXPECT_TRUE(rule({{1, "a.sc"}, {2, "foo"}}));
    EXPECT_TRUE(rule({{65, "G41"}}));
    // A font without names has nothing that contradicts the rule.
    EXPECT_TRUE(rule({}));
}

// Fixes which name is canonical for a code point, since several listed names may share one. U+E000
// is in the private use area and has no name here.
TEST(GlyphNamesGenerated, Reverse) {
    EXPECT_EQ(generated::glyph_names::get_reverse(0xA0), "nbspace");
    EXPECT_EQ(generated::glyph_names::get_reverse(0x2206), "Delta");
    EXPECT_EQ(generated::glyph_names::get_reverse(0x20), "space");
    EXPECT_EQ(generated::glyph_names::get_reverse(0x2216), "backslashbig");
    EXPECT_FALSE(generated::glyph_names::get_reverse(0xE000));
}

// Code 0 reads ".notdef" in the built-in, standard and expert rows, while other codes without a
// name give nothing. In WinAnsi, 127 and 129 read as "bullet", and 160 and 173 keep "nbspace" and
// "sfthyphen" instead of the plain space and hyphen. Code 39 tells WinAnsi's "quotesingle" from
// Standard's "quoteright".
TEST(Encoding, MapCode) {
    struct Case {
        Encoding e;
        int code;
        std::optional<std::string_view> want;
    } cases[] = {
        {Encoding::BuiltIn, 0, ".notdef"},      {Encoding::BuiltIn, 65, std::nullopt},
        {Encoding::WinAnsi, 129, "bullet"},     {Encoding::WinAnsi, 31, std::nullopt},
        {Encoding::WinAnsi, 40, "parenleft"},    {Encoding::WinAnsi, 41, "parenright"},
        {Encoding::WinAnsi, 127, "bullet"},     {Encoding::MacRoman, 173, "notequal"},
        {Encoding::MacRoman, 219, "currency"},  {Encoding::MacRoman, 240, "apple"},
        {Encoding::WinAnsi, 39, "quotesingle"}, {Encoding::WinAnsi, 96, "grave"},
        {Encoding::WinAnsi, 160, "nbspace"},    {Encoding::WinAnsi, 173, "sfthyphen"},
        {Encoding::MacRoman, 202, "nbspace"},   {Encoding::Standard, 39, "quoteright"},
        {Encoding::Standard, 0, ".notdef"},     {Encoding::MacExpert, 65, std::nullopt},
        {Encoding::MacExpert, 0, ".notdef"},    {Encoding::MacExpert, 32, "space"},
        {Encoding::MacExpert, 49, "oneoldstyle"}, {Encoding::MacExpert, 72, "onehalf"},
        {Encoding::MacExpert, 97, "Asmall"},    {Encoding::MacExpert, 255, std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(c.e.map_code(static_cast<std::uint8_t>(c.code)), c.want) << int(c.e.value()) << " " << c.code;
}

// MacExpertEncoding against mutool: a page shows codes 1 to 255 of a font
// declaring the encoding. For each code the table names, mutool's text is
// the glyph list's text of that name; for each code it leaves out, mutool
// gives U+FFFD or, where StandardEncoding names the code, that name's text
// (it falls back to the font's built-in encoding there).
TEST(Encoding, MacExpertAgreesWithMutool) {
    // A machine without the tool skips the comparison instead of failing it.
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool (mupdf-tools) is not installed";
    std::string content;
    // Each code gets its own text object, 4 units below the last: code 1 stands at 1026 and code
    // 255 at 10, all inside the 1040-unit page. Writing the code as a hex string avoids escaping
    // parentheses and backslashes.
    for (int c = 1; c < 256; ++c) content += fmt::format("BT /F1 4 Tf 10 {} Td <{:02X}> Tj ET\n", 1030 - 4 * c, c);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 1040] /Resources << /Font << /F1 5 0 R >> >> "
                   "/Contents 4 0 R >>")
        .stream(4, "", content)
        .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /MacExpertEncoding >>");
    const std::string file = b.build();
    dovel_testing::TempDir dir;
    ASSERT_TRUE(dovel_testing::write_file(dir / "expert.pdf", file.data(), file.size()));
    const auto trace = dovel_testing::run_tool({"mutool", "trace", (dir / "expert.pdf").string()}, "", 60);
    ASSERT_EQ(trace.exit_code, 0) << trace.err;
    std::vector<std::string> theirs;
    std::istringstream in(trace.out);
    // Glyph lines are collected in the order they were drawn, so entry c - 1 belongs to code c.
    for (std::string line; std::getline(in, line);)
        if (line.find("<g ") != std::string::npos)
            theirs.push_back(mutool_trace::xml_unescape(mutool_trace::attr(line, "unicode")));
    // Has to be an ASSERT: one glyph more or less would shift the pairing, and a shorter list
    // would be indexed past its end below.
    ASSERT_EQ(theirs.size(), 255u);
    // A missing name, or a name the glyph list does not know, becomes an empty string.
    auto text = [](std::optional<std::string_view> name) {
        auto t = name ? generated::glyph_names::get(*name) : std::nullopt;
        return t ? mutool_trace::utf8(std::u32string(*t)) : std::string();
    };
    std::size_t named = 0;
    for (int c = 1; c < 256; ++c) {
        const auto code = static_cast<std::uint8_t>(c);
        const auto ours = Encoding(Encoding::MacExpert).map_code(code);
        const std::string& got = theirs[c - 1];
        if (ours) {
            ++named;
            EXPECT_EQ(got, text(ours)) << c << " " << *ours;
        } else {
            // For a code the table leaves out, the expected text is that of the StandardEncoding
            // name, or else U+FFFD, written here as its three UTF-8 bytes.
            const auto standard = Encoding(Encoding::Standard).map_code(code);
            EXPECT_EQ(got, standard ? text(standard) : std::string("\xEF\xBF\xBD")) << c;
        }
    }
    // The count catches a table that loses a name: such a code would go to the other branch and
    // might still agree there.
    EXPECT_EQ(named, 165u);
}

// ToUnicode bytes: streams decoded within the limit, names through the loader.
std::string deflate(const std::string& in) {
    // compressBound gives the worst-case size, so compress2 has room enough. `n` goes in as the
    // room available and comes back as the bytes written, to which the string is then cut.
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
    out.resize(n);
    return out;
}

// Builds a document whose object 1 is the font dictionary, with object 2 added when a body is
// given, and reads the map through the resolved dictionary. A stream must therefore be referred to
// as "2 0 R".
std::optional<std::vector<std::uint8_t>> to_unicode_of(const std::string& font_body, const std::string& obj2,
                                                       const CMapLoader& loader) {
    lurra_syntax::testing::TestDoc doc;
    doc.obj(1, font_body);
    if (!obj2.empty()) doc.obj(2, obj2);
    auto store = doc.store();
    auto ctx = lurra_syntax::testing::context_of(store);
    auto font = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({1, 0}, ctx);
    if (!font) return std::nullopt;
    return read_to_unicode_data(*font, loader);
}

TEST(ToUnicode, StreamsNamesAndFailures) {
    std::vector<std::string> asked;
    // Knows a single name, so that any other name shows the loader's own "nothing" being passed
    // on.
    CMapLoader loader = [&](std::string_view n) -> std::optional<std::vector<std::uint8_t>> {
        asked.emplace_back(n);
        if (n == "Identity-H") return std::vector<std::uint8_t>{'o', 'k'};
        return std::nullopt;
    };
    auto named = to_unicode_of("<</ToUnicode /Identity-H>>", "", loader);
    ASSERT_TRUE(named);
    EXPECT_EQ(std::string(named->begin(), named->end()), "ok");
    EXPECT_FALSE(to_unicode_of("<</ToUnicode /Nope>>", "", loader));
    // A number is neither a stream nor a name, so there is no map to read.
    EXPECT_FALSE(to_unicode_of("<</ToUnicode 5>>", "", loader));
    // Unfiltered stream data arrives unchanged, and the loader plays no part.
    auto plain = to_unicode_of("<</ToUnicode 2 0 R>>", "<</Length 4>>stream\nabcd\nendstream", loader);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 4u);
    // A filter that fails leaves no map (and the name form is not tried).
    EXPECT_FALSE(to_unicode_of("<</ToUnicode 2 0 R>>",
                               "<</Length 6 /Filter /ASCII85Decode>>stream\nvvvvvv\nendstream", loader));
}

// Fault: the stream was decoded without an output limit; a flate bomb made
// each font inflate up to the chain's cap. Now what came within 16 MiB is kept.
TEST(ToUnicode, DecodedWithinLimit) {
    // 20 MiB of spaces lies above the 16 MiB limit yet deflates to a small stream.
    const std::string big(20u << 20, ' ');
    const std::string z = deflate(big);
    // Length is the compressed size, so it can only be written after deflating.
    const std::string body = "<</Length " + std::to_string(z.size()) + " /Filter /FlateDecode>>stream\n" + z +
                             "\nendstream";
    // The null loader is not touched, because the entry is a stream.
    auto data = to_unicode_of("<</ToUnicode 2 0 R>>", body, nullptr);
    ASSERT_TRUE(data);
    // Reaching the limit counts as success: exactly 16,777,216 bytes are kept and the rest is
    // dropped.
    EXPECT_EQ(data->size(), TO_UNICODE_DECODE_LIMIT);
}

}  // namespace
}  // namespace lurra_interpret::font
