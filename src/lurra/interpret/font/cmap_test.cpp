// CMaps: the parser on small CMaps built in code, the identity CMaps,
// usecmap chains and cycles, the encoded form, hostile input.
#include "lurra/interpret/font/cmap.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "lurra/interpret/cmap_bundle/bundle.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_interpret::font::cmap {
namespace {

// Feeds CMap texts, compressed texts and binary tables to CMap::parse and checks the result
// through its lookups. Small inputs are built in code and go through the parse helper at depth 0,
// with a map-backed loader or a lambda standing behind usecmap where parents matter. Counting the
// loader's calls shows that chains and self-references stay bounded. The later tests use the
// built-in bundle, comparing its tables with the parse of the original texts and following a
// Japanese code to its CID and back to text.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// With the default null loader a usecmap finds no parent, so the result holds this text's own
// mappings alone.
std::optional<CMap> parse(std::string_view text, const Loader& loader = nullptr) {
    return CMap::parse(bytes_of(text), loader, 0);
}

// A loader over named CMap texts that counts its calls.
struct Named {
    std::map<std::string, std::string, std::less<>> texts;
    int calls = 0;
    // The closure keeps a pointer to this object, so the Named must outlive the loader and stay
    // where it is. Calls are counted before the search, so a name that is not found counts too.
    Loader loader() {
        return [this](std::string_view n) -> std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> {
            ++calls;
            auto it = texts.find(n);
            if (it == texts.end()) return std::nullopt;
            return std::make_shared<const std::vector<std::uint8_t>>(it->second.begin(), it->second.end());
        };
    }
};

std::string zlib(const std::string& in) {
    // compressBound gives the worst-case size for the buffer; compress2 then puts the real length
    // in n, and the string is cut to it.
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
    out.resize(n);
    return out;
}

// Mixes the cases the lookups must tell apart: a later range and a single code that both cut into
// <8140> to <817e>, a notdef range next to a CID range that starts from the same CID, and a
// four-byte code outside the declared code spaces, which is still mapped.
constexpr std::string_view ENCODING = R"(%!PS-Adobe-3.0 Resource-CMap
/CIDInit /ProcSet findresource begin
12 dict begin
begincmap
/CIDSystemInfo 3 dict dup begin
  /Registry (Adobe) def
  /Ordering (Japan1) def
  /Supplement 6 def
end def
/CMapName /Test-V def
/WMode 1 def
3 begincodespacerange
<00> <80>
<8140> <9FFC>
<A0> <DF>
endcodespacerange
1 beginnotdefrange
<00> <1f> 231
endnotdefrange
4 begincidrange
<20> <7e> 231
<8140> <817e> 633
<8150> <8152> 9000
<a0> <df> 326
endcidrange
2 begincidchar
<8143> 7000
<ffffffff> 5
endcidchar
endcmap
CMapName currentdict /CMap defineresource pop
end
end
)";

TEST(CMapParse, EncodingCMap) {
    auto m = parse(ENCODING);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->vertical());
    ASSERT_TRUE(m->collection());
    EXPECT_EQ(m->collection()->family, Family::AdobeJapan1);
    EXPECT_EQ(m->collection()->supplement, 6);
    EXPECT_EQ(m->codespace().size(), 3u);
    struct Case {
        std::uint32_t code;
        int length;
        std::optional<std::uint32_t> cid;
    };
    // A CID range counts up from its low code: 0x41 is 33 past 0x20, so 231 + 33 = 264. The notdef
    // range does not, so 0x05 and 0x1f both give 231. Code 0x8153 lies just after the inserted
    // range and still counts from 0x8140: 633 + 19 = 652. Length is part of the key: 0x41 as two
    // bytes has no mapping, and 0x141 as one byte is refused, not cut down to 0x41.
    const Case cases[] = {
        {0x20, 1, 231},        {0x41, 1, 264},   {0x7e, 1, 325},        {0x7f, 1, std::nullopt},
        {0x05, 1, 231},        {0x1f, 1, 231},   {0x8140, 2, 633},      {0x8143, 2, 7000},  // cidchar after range wins
        {0x8150, 2, 9000},     {0x8152, 2, 9002}, {0x8153, 2, 652},     {0x817e, 2, 695},
        {0x817f, 2, std::nullopt}, {0x41, 2, std::nullopt}, {0x8140, 1, std::nullopt}, {0xa0, 1, 326},
        {0xffffffff, 4, 5},    {0x41, 0, std::nullopt}, {0x41, 5, std::nullopt}, {0x141, 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(m->lookup_cid(c.code, c.length), c.cid) << std::hex << c.code << " " << c.length;
    // CID mappings do not answer for text; the two kinds are kept in separate tables.
    EXPECT_FALSE(m->lookup_unicode(0x41));
}

TEST(CMapParse, Identity) {
    for (bool v : {false, true}) {
        const CMap m = CMap::identity(v);
        EXPECT_EQ(m.vertical(), v);
        // The value alone is not enough: 0x41 maps as a two-byte code and has no CID at one, three
        // or four bytes.
        EXPECT_EQ(m.lookup_cid(0x41, 1), std::nullopt);
        EXPECT_EQ(m.lookup_cid(0x0041, 2), 65u);
        EXPECT_EQ(m.lookup_cid(0xFFFF, 2), 0xFFFFu);
        EXPECT_EQ(m.lookup_cid(0x0041, 3), std::nullopt);
        EXPECT_EQ(m.lookup_cid(0x0041, 4), std::nullopt);
        ASSERT_TRUE(m.collection());
        EXPECT_EQ(*m.collection(), (CharacterCollection{Family::AdobeIdentity, "Adobe", "Identity", 0}));
    }
}

TEST(CMapParse, ToUnicode) {
    // Covers the forms a destination can take: one UTF-16 unit, several units, a surrogate pair, a
    // glyph name, a single byte, and a surrogate without its partner. The second range lists three
    // texts for four codes.
    constexpr std::string_view TEXT = R"(/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /Adobe-Identity-UCS def /CMapType 2 def
1 begincodespacerange <0000> <FFFF> endcodespacerange
6 beginbfchar
<0003> <0020>
<0004> <00660066>
<0005> <D83DDE00>
<0006> /fi
<0007> <41>
<0008> <D800>
endbfchar
3 beginbfrange
<0010> <0012> <0041>
<0020> <0023> [<0061> <0062> /c]
<0030> <0031> <D83DDE00>
endbfrange
endcmap CMapName currentdict /CMap defineresource pop end end)";
    auto m = parse(TEXT);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->collection());
    // A range raises the last UTF-16 unit: code 0x31 turns D83D DE00 into D83D DE01, which is
    // U+1F601. The lone surrogate D800 becomes U+FFFD, and the name /fi becomes U+FB01. Code 0x23
    // has no text because the array ends after three entries.
    const std::pair<std::uint32_t, std::optional<std::u32string>> cases[] = {
        {3, U" "},           {4, U"ff"},          {5, U"\U0001F600"}, {6, U"\uFB01"},   {7, U"A"},
        {8, U"\uFFFD"},      {0x10, U"A"},        {0x12, U"C"},       {0x13, std::nullopt},
        {0x20, U"a"},        {0x21, U"b"},        {0x22, U"c"},       {0x23, std::nullopt},
        {0x30, U"\U0001F600"}, {0x31, U"\U0001F601"}, {0, std::nullopt},
    };
    for (const auto& [code, want] : cases) EXPECT_EQ(m->lookup_unicode(code), want) << std::hex << code;
    EXPECT_EQ(m->lookup_cid(3, 2), std::nullopt);
}

TEST(CMapParse, OverlapsLaterDefinitionWins) {
    auto m = parse("1 begincidrange <0000> <00ff> 1000 endcidrange\n"
                   "2 begincidrange <0010> <001f> 5 <0000> <0002> 7 endcidrange\n"
                   "1 begincidchar <0015> 99 endcidchar\n");
    ASSERT_TRUE(m);
    // The first range is cut into pieces that keep its origin 0, so 0x20 after the cut gives 1000
    // + 32 = 1032. The same holds inside the second range once 0x15 is taken out: 0x16 gives 5 + 6
    // = 11.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x00, 7}, {0x02, 9}, {0x03, 1003}, {0x0f, 1015}, {0x10, 5}, {0x14, 9}, {0x15, 99}, {0x16, 11},
        {0x1f, 20}, {0x20, 1032}, {0xff, 1255},
    };
    for (auto [code, cid] : cases) EXPECT_EQ(m->lookup_cid(code, 2), cid) << std::hex << code;
}

TEST(CMapParse, UseCMapParents) {
    Named n;
    n.texts["Parent"] = "1 begincidrange <0000> <00ff> 500 endcidrange 1 beginbfchar <0001> <0058> endbfchar";
    auto loader = n.loader();
    auto m = parse("/Parent usecmap 1 begincidchar <0001> 7 endcidchar", loader);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->parent());
    // Code 1 is mapped at both levels and the child's CID wins. Code 2 falls through to the
    // parent, 500 + 2, and so does the text of code 1, since the child has no texts.
    EXPECT_EQ(m->lookup_cid(1, 2), 7u);
    EXPECT_EQ(m->lookup_cid(2, 2), 502u);
    EXPECT_EQ(m->lookup_unicode(1), U"X");
    // An unknown parent loses only the parent's mappings.
    auto lone = parse("/Missing usecmap 1 begincidchar <0001> 7 endcidchar", loader);
    ASSERT_TRUE(lone);
    EXPECT_FALSE(lone->parent());
    EXPECT_EQ(lone->lookup_cid(2, 2), std::nullopt);
}

TEST(CMapParse, UseCMapDepthAndCycles) {
    // A chain of 20 CMaps, each mapping its own code: levels past the 15th
    // parent are lost.
    Named n;
    for (int i = 0; i < 20; ++i)
    {
        char text[96];
        // Each CMap names the next one before its own mapping, and the last names C20, which the
        // loader does not have.
        std::snprintf(text, sizeof text, "/C%d usecmap 1 begincidchar <%02x> %d endcidchar", i + 1, i, 100 + i);
        n.texts[fmt::format("C{}", i)] = text;
    }
    auto loader = n.loader();
    // C0 is parsed at depth 0 and so Ci at depth i. C15 is the last one accepted, and C16 would be
    // at depth 16, which gives nothing. Code 15 therefore gives 115 and code 16 has no CID.
    auto m = CMap::parse(bytes_of(n.texts["C0"]), loader, 0);
    ASSERT_TRUE(m);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(m->lookup_cid(static_cast<std::uint32_t>(i), 1), i <= 15 ? std::optional<std::uint32_t>(100 + i)
                                                                             : std::nullopt) << i;
    // A CMap naming itself still parses, with a bounded number of loads,
    // even when it names itself many times over.
    Named self;
    std::string text = "1 begincidchar <01> 9 endcidchar";
    // One usecmap is tried per CMap, so the thousand names cost one load at each level. Trying
    // them all would multiply the loads by a thousand per level.
    for (int i = 0; i < 1000; ++i) text += " /Self usecmap";
    self.texts["Self"] = text;
    auto sl = self.loader();
    auto s = CMap::parse(bytes_of(text), sl, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->lookup_cid(1, 1), 9u);
    // Depths 0 to 15 each ask once, which makes 16 at most; the bytes of the last answer are
    // refused at depth 16.
    EXPECT_LE(self.calls, MAX_DEPTH);
    // Garbage that names itself: no mapping at any level, still bounded.
    Named bad;
    // The stray parenthesis is an unreadable object. The deepest level has no mapping and gets no
    // parent, so it gives nothing, which leaves the level above in the same state, and so on up to
    // the first.
    std::string junk = ") ";
    for (int i = 0; i < 1000; ++i) junk += " /Junk usecmap";
    bad.texts["Junk"] = junk;
    auto bl = bad.loader();
    EXPECT_FALSE(CMap::parse(bytes_of(junk), bl, 0));
    EXPECT_LE(bad.calls, MAX_DEPTH);
    // The depth is checked even for a text that would parse well at a lower one.
    EXPECT_FALSE(CMap::parse(bytes_of("1 begincidchar <01> 9 endcidchar"), nullptr, MAX_DEPTH));
}

TEST(CMapParse, EncodedForm) {
    const std::string text = "1 begincidrange <0000> <ffff> 0 endcidrange /WMode 1 def";
    const std::string enc = std::string(ENCODED_MAGIC) + zlib(text);
    auto m = parse(enc);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->vertical());
    EXPECT_EQ(m->lookup_cid(0x1234, 2), 0x1234u);
    // Once the leading bytes match, the rest must inflate: neither plain text nor an empty
    // remainder is read as a CMap.
    EXPECT_FALSE(parse(std::string(ENCODED_MAGIC) + "not zlib at all"));
    EXPECT_FALSE(parse(ENCODED_MAGIC));
    // Four bytes are CMap text (a keyword), which maps nothing.
    auto bare = parse(ENCODED_MAGIC.substr(0, 4));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->lookup_cid(0, 1), std::nullopt);
}

// Fault guard: an inflated CMap stops at 16 MiB; what came is parsed.
TEST(CMapParse, EncodedFormInflatedWithinLimit) {
    std::string text = "1 begincidchar <01> 9 endcidchar ";
    // Pads with spaces to 1 MiB past the limit, so the second mapping lies wholly in the part that
    // is not inflated, while the compressed input stays small.
    text.resize(CMAP_DECODE_LIMIT + (1u << 20), ' ');
    text += "1 begincidchar <02> 10 endcidchar";
    auto m = parse(std::string(ENCODED_MAGIC) + zlib(text));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lookup_cid(1, 1), 9u);
    // Reaching the limit is not a failure: the mapping before it answers and the one after it is
    // simply absent.
    EXPECT_EQ(m->lookup_cid(2, 1), std::nullopt);
}

TEST(CMapParse, HostileRangesStayRanges) {
    // The second CID range covers the first completely, so values count from 16. In the text
    // mappings the two-entry array replaces codes 0 and 1 of the string range and leaves the rest
    // of it in force.
    auto m = parse("1 begincidrange <00000000> <ffffffff> 0 endcidrange\n"
                   "1 begincidrange <00000000> <ffffffff> 16 endcidrange\n"
                   "1 beginnotdefrange <00000000> <ffffffff> 3 endnotdefrange\n"
                   "2 beginbfrange <00000000> <ffffffff> <0041> <00000000> <ffffffff> [<0042> <0043>] endbfrange\n");
    ASSERT_TRUE(m);
    // 16 + (0xFFFFFFFF - 16) is exactly the largest 32-bit value. The next code would overflow,
    // and its CID must not wrap round to 0.
    EXPECT_EQ(m->lookup_cid(0xFFFFFFFF - 16, 4), 0xFFFFFFFFu);
    EXPECT_EQ(m->lookup_cid(0xFFFFFFFF - 15, 4), 3u);  // past the CID space: the notdef range answers
    EXPECT_EQ(m->lookup_unicode(0), U"B");
    EXPECT_EQ(m->lookup_unicode(1), U"C");
    EXPECT_EQ(m->lookup_unicode(2), U"C");  // the string range: 0x41 + 2
    // 0x41 + 0xFFBE = 0xFFFF, the highest value one UTF-16 unit can hold. The next code has no
    // text, as the sum is not carried into another unit.
    EXPECT_EQ(m->lookup_unicode(0xFFBE), U"\uFFFF");
    EXPECT_EQ(m->lookup_unicode(0xFFBF), std::nullopt);  // the last unit would pass 0xFFFF
    // Holds because a range over all four-byte codes is stored as one entry, however many codes it
    // covers.
    EXPECT_LT(m->memory_bytes(), 1024u);
}

TEST(CMapParse, BadInput) {
    struct Case {
        const char* text;
        bool parses;
        std::optional<std::uint32_t> cid_of_1;  // 1-byte code 1
    };
    // An unusable entry is dropped: a code of five bytes, a range that runs backwards or whose
    // ends differ in length, a CID that is missing, negative, fractional or beyond 32 bits. If
    // nothing usable remains the parse gives nothing, but one good entry is enough, as with the 8
    // that follows -4 and 2.5. Empty input parses, since it holds no unreadable object.
    const Case cases[] = {
        {"", true, std::nullopt},
        {"begincmap endcmap", true, std::nullopt},
        {")", false, std::nullopt},
        {"<zz>", false, std::nullopt},
        {"(unterminated", false, std::nullopt},
        {"<0102", false, std::nullopt},
        {"1 begincidchar <01> 9 endcidchar (unterminated", true, 9},
        {"1 begincidchar <01> endcidchar", false, std::nullopt},
        {"1 begincidchar <0000000001> 9 endcidchar", false, std::nullopt},
        {"1 begincidrange <05> <01> 9 endcidrange", false, std::nullopt},
        {"1 begincidrange <01> <0005> 9 endcidrange", false, std::nullopt},
        {"1 begincidchar <01> -4 <01> 2.5 <01> 8 endcidchar", true, 8},
        {"1 begincidchar <01> 7 1 begincidchar <02> 8 endcidchar", true, 7},  // missing end
        {"1 begincidchar <01> 7", true, 7},                                    // truncated
        {"1 begincidrange <00> <ff> 99999999999 endcidrange", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = parse(c.text);
        EXPECT_EQ(m.has_value(), c.parses) << c.text;
        if (m) {
            EXPECT_EQ(m->lookup_cid(1, 1), c.cid_of_1) << c.text;
        }
    }
    // Every prefix of a real-looking CMap parses or not, without fault.
    for (std::size_t n = 0; n <= ENCODING.size(); ++n) (void)parse(ENCODING.substr(0, n));
}

TEST(CMapParse, UnreadableObjectLimit) {
    // The two counts stand on either side of the limit: after exactly 1,024 bad objects the
    // mapping is still read, after one more it is not reached, and with no mapping collected the
    // parse gives nothing.
    for (int bad : {MAX_UNREADABLE_OBJECTS, MAX_UNREADABLE_OBJECTS + 1}) {
        std::string text;
        for (int i = 0; i < bad; ++i) text += ") ";
        text += "1 begincidchar <01> 9 endcidchar";
        auto m = parse(text);
        if (bad <= MAX_UNREADABLE_OBJECTS) {
            ASSERT_TRUE(m);
            EXPECT_EQ(m->lookup_cid(1, 1), 9u);
        } else {
            EXPECT_FALSE(m);  // stopped before the mapping
        }
    }
}

TEST(CMapParse, MemoryWithinFourTimesText) {
    std::string text = "1000 begincidchar\n";
    char line[64];
    for (int i = 0; i < 20000; ++i) {
        // Codes go up by 3 while CIDs go up by 1, so neighbours cannot be joined into one range
        // and each needs an entry of its own. The highest code, 59,997, still fits four hex
        // digits.
        std::snprintf(line, sizeof line, "<%04x> %d\n", i * 3, i);
        text += line;
    }
    text += "endcidchar\n10000 beginbfchar\n";
    for (int i = 0; i < 20000; ++i) {
        // The texts run from U+4E00 to U+9C1F, below the surrogates, so each takes one UTF-16
        // unit.
        std::snprintf(line, sizeof line, "<%04x> <%04x>\n", i, 0x4E00 + i);
        text += line;
    }
    text += "endbfchar\n";
    auto m = parse(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lookup_cid(3 * 777, 2), 777u);
    EXPECT_EQ(m->lookup_unicode(777), std::u32string(1, char32_t(0x4E00 + 777)));
    // A MappedRange takes 16 bytes, more than the 9 to 13 bytes of a CID line, so the bound leaves
    // room for the tables to be larger than the text but not out of proportion to it.
    EXPECT_LE(m->memory_bytes(), 4 * text.size());
}

TEST(CMapNames, FamiliesAndPredefinedNames) {
    EXPECT_EQ(family_of("Adobe", "Japan1"), Family::AdobeJapan1);
    EXPECT_EQ(family_of("Adobe", "GB1"), Family::AdobeGB1);
    EXPECT_EQ(family_of("Adobe", "CNS1"), Family::AdobeCNS1);
    EXPECT_EQ(family_of("Adobe", "Korea1"), Family::AdobeKorea1);
    EXPECT_EQ(family_of("Adobe", "Identity"), Family::AdobeIdentity);
    EXPECT_EQ(family_of("adobe", "Japan1"), Family::Other);
    EXPECT_EQ(family_of("Adobe", "Japan2"), Family::Other);
    for (const char* n : {"Identity-H", "Identity-V", "UniJIS-UCS2-H", "90ms-RKSJ-H", "Adobe-Korea1-UCS2", "H", "V"})
        EXPECT_TRUE(is_predefined_name(n)) << n;
    // Names are compared exactly: other letter case, a trailing space or an empty name do not
    // match.
    for (const char* n : {"identity-h", "Identity-H ", "Foo", ""}) EXPECT_FALSE(is_predefined_name(n)) << n;
}

// Builds a document with the font as object 1 and, unless obj2 is empty, a second object for it to
// refer to. The document and its store are gone on return, which the CMap survives because it owns
// its tables.
std::optional<CMap> to_unicode_of(const std::string& font_body, const std::string& obj2, const Loader& loader) {
    lurra_syntax::testing::TestDoc doc;
    doc.obj(1, font_body);
    if (!obj2.empty()) doc.obj(2, obj2);
    auto store = doc.store();
    auto ctx = lurra_syntax::testing::context_of(store);
    auto font = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({1, 0}, ctx);
    if (!font) return std::nullopt;
    return read_to_unicode(*font, loader);
}

TEST(ReadToUnicode, StreamsAndNames) {
    Named n;
    n.texts["Identity-H"] = "1 begincidrange <0000> <ffff> 0 endcidrange";
    n.texts["Base"] = "1 beginbfchar <0002> <0059> endbfchar";
    auto loader = n.loader();
    const std::string cmap = "/Base usecmap 1 beginbfchar <0001> <0058> endbfchar";
    auto s = to_unicode_of("<</ToUnicode 2 0 R>>",
                           "<</Length " + std::to_string(cmap.size()) + ">>stream\n" + cmap + "\nendstream", loader);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->lookup_unicode(1), U"X");
    EXPECT_EQ(s->lookup_unicode(2), U"Y");
    // The reference leads to a name, not a stream, so the bytes come from the loader.
    auto named = to_unicode_of("<</ToUnicode 2 0 R>>", "/Identity-H", loader);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->lookup_cid(0x41, 2), 0x41u);
    // Nothing comes of a name the loader lacks, a number, a name without a loader, or a stream
    // that does not decode: the letter v lies just outside the ASCII85 alphabet, which ends at u.
    EXPECT_FALSE(to_unicode_of("<</ToUnicode /Nope>>", "", loader));
    EXPECT_FALSE(to_unicode_of("<</ToUnicode 5>>", "", loader));
    EXPECT_FALSE(to_unicode_of("<</ToUnicode /Identity-H>>", "", nullptr));
    EXPECT_FALSE(to_unicode_of("<</ToUnicode 2 0 R>>", "<</Length 6 /Filter /ASCII85Decode>>stream\nvvvvvv\nendstream",
                               loader));
}

// The built-in bundle: every CMap of poppler-data parses through the default
// loader (usecmap included), and a CJK text path reads right.
TEST(CMapBundle, EveryBundledCMapParses) {
    const auto names = cmap_bundle::names();
    ASSERT_GE(names.size(), 200u);
    EXPECT_TRUE(std::ranges::is_sorted(names));
    const Loader loader = &cmap_bundle::load;
    int parents = 0;
    for (std::string_view name : names) {
        auto bytes = loader(name);
        ASSERT_TRUE(bytes && *bytes) << name;
        // Both forms have five leading bytes, so one view of that length can be compared with
        // either.
        const std::string_view magic(reinterpret_cast<const char*>((*bytes)->data()), 5);
        EXPECT_TRUE(magic == ENCODED_MAGIC || magic == TABLE_MAGIC) << name;
        // Compares addresses: a second load must hand out the same buffer, not an equal copy. The
        // first answer is still held here, so its address cannot have been reused.
        EXPECT_EQ(bytes->get(), loader(name)->get()) << "made once: " << name;
        auto m = CMap::parse(**bytes, loader, 0);
        ASSERT_TRUE(m) << name;
        parents += m->parent() != nullptr;
    }
    // Shows that the parents named in the bundle really were found; a missing parent alone would
    // not make a parse fail.
    EXPECT_GT(parents, 50);
    // Fault: the predefined CMaps were kept as compressed text, inflated and
    // read whole (some 250 KB of text for a UCS-2 map, 90 KB for GBK-EUC-H)
    // for every font of a CJK collection, even for one page of text. They
    // are kept in the table form.
    for (std::string_view name : {"Adobe-Japan1-UCS2", "Adobe-GB1-UCS2", "Adobe-CNS1-UCS2", "Adobe-Korea1-UCS2",
                                  "GBK-EUC-H", "90ms-RKSJ-H", "UniJIS-UCS2-H", "UniGB-UCS2-H"}) {
        auto bytes = loader(name);
        ASSERT_TRUE(bytes && *bytes) << name;
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>((*bytes)->data()), 5), TABLE_MAGIC) << name;
    }
    EXPECT_FALSE(loader("No-Such-CMap"));
    EXPECT_FALSE(loader(""));
}

// Every CMap the bundle keeps in the table form has the tables, parents
// included, of the parse of its text in poppler-data, and answers as it.
TEST(CMapBundle, TableFormAnswersAsTheText) {
    const std::filesystem::path dir = DOVEL_POPPLER_CMAP_DIR;
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is missing: no CMap texts to compare with";
    std::map<std::string, std::filesystem::path> texts;
    // Keyed by file name without the directory, as the bundle's names are. If a name occurs twice,
    // the first one met is kept.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) texts.emplace(e.path().filename().string(), e.path());
    const Loader loader = &cmap_bundle::load;
    int tables = 0;
    for (std::string_view name : cmap_bundle::names()) {
        auto bytes = loader(name);
        ASSERT_TRUE(bytes && *bytes);
        if (std::string_view(reinterpret_cast<const char*>((*bytes)->data()), 5) != TABLE_MAGIC) continue;
        ++tables;
        const auto path = texts.find(std::string(name));
        ASSERT_NE(path, texts.end()) << name;
        std::ifstream in(path->second, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Both parses take their parents from the bundle, so a difference at the first level comes
        // from the form of this CMap and not from its parents.
        auto want = parse(text, loader);
        auto got = CMap::parse(**bytes, loader, 0);
        ASSERT_TRUE(want && got) << name;
        EXPECT_TRUE(got->same_tables(*want)) << name;
        EXPECT_EQ(got->parent() != nullptr, want->parent() != nullptr) << name;
        // Steps of 7 keep the run short and still reach every low byte, as 7 and 256 share no
        // factor. Each code is asked at all four lengths; where it does not fit the length, both
        // sides must give nothing.
        for (std::uint32_t code = 0; code <= 0x10000; code += 7) {
            ASSERT_EQ(got->lookup_unicode(code), want->lookup_unicode(code)) << name << " code " << code;
            for (int n = 1; n <= 4; ++n) ASSERT_EQ(got->lookup_cid(code, n), want->lookup_cid(code, n)) << name;
        }
        EXPECT_LE(got->memory_bytes(), want->memory_bytes()) << name;
    }
    // Keeps the test from passing on a bundle where nearly all entries were skipped as not being
    // tables.
    EXPECT_GE(tables, 150);
}

// A table form's parent is asked of the loader once, a level down, and the
// depth limit holds for a table that names itself.
TEST(CMapTable, ParentThroughTheLoader) {
    auto child = cmap_bundle::load("UniJIS-UCS2-V");
    ASSERT_TRUE(child && *child);
    ASSERT_EQ(std::string_view(reinterpret_cast<const char*>((*child)->data()), 5), TABLE_MAGIC);
    int calls = 0;
    const Loader counting = [&](std::string_view n) {
        ++calls;
        return cmap_bundle::load(n);
    };
    auto m = CMap::parse(**child, counting, 0);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->parent());
    // The parent is one level up and names no further parent, so the loader is asked once.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m->lookup_cid(0x3042, 2), 843u);  // through the parent, UniJIS-UCS2-H
    auto alone = CMap::parse(**child, nullptr, 0);
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->parent());
    // A table whose parent is itself: parsed down to the depth limit.
    std::string self(TABLE_MAGIC);
    // Flags 4 says that only a parent's name follows, then comes its length 4 and the name: six
    // bytes in all.
    self += std::string("\x04\x04Self", 6);
    // Twelve zero counts of four bytes: code spaces, units, destinations and the nine lists of
    // mappings.
    self += std::string(4 * 12, '\0');  // no code spaces, units, destinations or mappings
    calls = 0;
    const Loader itself = [&](std::string_view) -> std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> {
        ++calls;
        return std::make_shared<const std::vector<std::uint8_t>>(self.begin(), self.end());
    };
    auto looped = parse(self, itself);
    ASSERT_TRUE(looped);
    int levels = 0;
    for (const CMap* p = looped->parent(); p; p = p->parent()) ++levels;
    // The parents sit at depths 1 to 15. The one at depth 15 still asks the loader, but the answer
    // is refused at depth 16, so there is one call more than there are parents.
    EXPECT_EQ(levels, MAX_DEPTH - 1);
    EXPECT_EQ(calls, MAX_DEPTH);
}

// The table form from bytes: a well-formed table answers; a table with any
// field out of its bounds, out of order, cut short or run long gives nothing.
TEST(CMapTable, ReadsOnlyWellFormedTables) {
    // A table as editable fields, with defaults that form a valid one. bytes() writes them in the
    // order the format requires without checking them, so a test can break a single rule and keep
    // the rest intact.
    struct Table {
        std::uint8_t flags = 2;
        std::string registry = "Adobe", ordering = "Test";
        std::uint32_t supplement = 3;
        std::string parent;
        std::vector<std::array<std::uint32_t, 3>> spaces{{0, 0xFFFF, 2}};
        // Unit 0 is the text "A", and units 1 and 2 are the surrogate pair of U+1F600. The
        // destinations below pick them out as offset and length.
        std::vector<std::uint16_t> units{0x41, 0xD83D, 0xDE00};
        std::vector<std::array<std::uint32_t, 2>> destinations{{0, 1}, {1, 2}};
        // CIDs of 1- to 4-byte codes, then notdefs of 1- to 4-byte codes.
        std::vector<std::array<std::uint32_t, 4>> cids[8] = {{{0x20, 0x7E, 0x20, 1}}, {{0x8140, 0x817E, 0x8140, 633}},
                                                             {}, {}, {{0, 0x1F, 0xFFFFFFFFu, 1}}, {}, {}, {}};
        // The last number of a text range is an index into the destinations, not a character.
        std::vector<std::array<std::uint32_t, 4>> ranges{{0x10, 0x20, 0x10, 0}, {0x30, 0x30, 0x30, 1}};
        std::string tail;
        std::size_t cut = 0;
        std::string bytes() const {
            std::string out(TABLE_MAGIC);
            // Writes the low n bytes of v, lowest first: 0x8140 in two bytes becomes 40 81.
            auto put = [&](std::uint32_t v, int n) {
                for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
            };
            put(flags, 1);
            if (flags & 2) {
                put(static_cast<std::uint32_t>(registry.size()), 1);
                out += registry;
                put(static_cast<std::uint32_t>(ordering.size()), 1);
                out += ordering;
                put(supplement, 4);
            }
            // The name is written only when its flag is set, so setting parent alone changes
            // nothing in the bytes.
            if (flags & 4) {
                put(static_cast<std::uint32_t>(parent.size()), 1);
                out += parent;
            }
            put(static_cast<std::uint32_t>(spaces.size()), 4);
            for (const auto& r : spaces) put(r[0], 4), put(r[1], 4), put(r[2], 1);
            put(static_cast<std::uint32_t>(units.size()), 4);
            for (auto u : units) put(u, 2);
            put(static_cast<std::uint32_t>(destinations.size()), 4);
            for (const auto& d : destinations) put(d[0], 4), put(d[1], 4);
            for (const auto& list : cids) {
                put(static_cast<std::uint32_t>(list.size()), 4);
                for (const auto& r : list) put(r[0], 4), put(r[1], 4), put(r[2], 4), put(r[3], 4);
            }
            put(static_cast<std::uint32_t>(ranges.size()), 4);
            for (const auto& r : ranges) put(r[0], 4), put(r[1], 4), put(r[2], 4), put(r[3], 4);
            out += tail;
            // Takes cut bytes off the end, bounded by the size so that the subtraction cannot
            // wrap.
            out.resize(out.size() - std::min(cut, out.size()));
            return out;
        }
    };
    const Table good;
    auto m = parse(good.bytes());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lookup_unicode(0x10), U"A");
    // Two codes past the origin 0x10, so the last unit of "A" goes up by 2. By the same rule CID 1
    // at 0x20 becomes 2 at 0x21.
    EXPECT_EQ(m->lookup_unicode(0x12), U"C");
    EXPECT_EQ(m->lookup_unicode(0x30), U"\U0001F600");
    EXPECT_FALSE(m->lookup_unicode(0x21));
    EXPECT_FALSE(m->lookup_cid(0x10, 2));
    EXPECT_EQ(m->lookup_cid(0x21, 1), 2u);
    EXPECT_EQ(m->lookup_cid(0x8141, 2), 634u);
    // The origin 0xFFFFFFFF marks a range that does not count up: the whole of 0 to 0x1F gives CID
    // 1.
    EXPECT_EQ(m->lookup_cid(0x05, 1), 1u);  // notdef: one CID for the range
    EXPECT_FALSE(m->lookup_cid(0x7F, 1));
    EXPECT_FALSE(m->parent());
    ASSERT_TRUE(m->collection());
    EXPECT_EQ(m->collection()->ordering, "Test");
    EXPECT_EQ(m->collection()->supplement, 3);
    EXPECT_FALSE(m->vertical());
    ASSERT_EQ(m->codespace().size(), 1u);
    Table plain;
    plain.flags = 1;
    auto v = parse(plain.bytes());
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->vertical());
    EXPECT_FALSE(v->collection());
    Table child;
    child.flags = 6;
    child.parent = "Parent";
    // Removes the child's own two-byte CIDs, so the answer for 0x8141 below has to come from the
    // parent.
    child.cids[1].clear();
    std::vector<std::string> asked;
    const Loader parents = [&](std::string_view n) -> std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> {
        asked.emplace_back(n);
        const std::string g = good.bytes();
        return std::make_shared<const std::vector<std::uint8_t>>(g.begin(), g.end());
    };
    auto c = parse(child.bytes(), parents);
    ASSERT_TRUE(c);
    EXPECT_EQ(asked, std::vector<std::string>{"Parent"});
    ASSERT_TRUE(c->parent());
    EXPECT_EQ(c->lookup_cid(0x8141, 2), 634u);  // from the parent
    EXPECT_FALSE(c->parent()->parent());
    // A parent that cannot be loaded is not a malformed table: the child parses and stands alone.
    auto orphan = parse(child.bytes());
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->parent());

    struct Bad {
        const char* what;
        std::function<void(Table&)> change;
    };
    // Some of these need exact arithmetic. Offset 0xFFFFFFFF plus length 2 is 1 in 32 bits, which
    // would seem to lie within the three units. Both ends of a range are inclusive, so a second
    // range starting at 0x20, where the first one ends, already overlaps. The mark 0xFFFFFFFF is
    // valid as a notdef origin but not as a CID origin.
    const Bad bad[] = {
        {"unknown flag", [](Table& t) { t.flags = 6; }},
        {"a byte more", [](Table& t) { t.tail = "x"; }},
        {"a byte less", [](Table& t) { t.cut = 1; }},
        {"cut in the header", [](Table& t) { t.cut = 70; }},
        {"codespace length 0", [](Table& t) { t.spaces[0][2] = 0; }},
        {"codespace length 5", [](Table& t) { t.spaces[0][2] = 5; }},
        {"codespace past its length", [](Table& t) { t.spaces[0][1] = 0x10000; }},
        {"codespace backwards", [](Table& t) { t.spaces[0] = {9, 8, 1}; }},
        {"empty destination", [](Table& t) { t.destinations[0][1] = 0; }},
        {"destination past the units", [](Table& t) { t.destinations[1] = {2, 2}; }},
        {"destination offset wraps", [](Table& t) { t.destinations[1] = {0xFFFFFFFFu, 2}; }},
        {"no such destination", [](Table& t) { t.ranges[1][3] = 2; }},
        {"range backwards", [](Table& t) { t.ranges[0][1] = 0x0F; }},
        {"origin after low", [](Table& t) { t.ranges[0][2] = 0x11; }},
        {"ranges overlap", [](Table& t) { t.ranges[1][0] = t.ranges[1][2] = 0x20; }},
        {"ranges out of order", [](Table& t) { std::swap(t.ranges[0], t.ranges[1]); }},
        {"CID codes past their length", [](Table& t) { t.cids[0][0][1] = 0x100; }},
        {"CID origin after low", [](Table& t) { t.cids[1][0][2] = 0x8141; }},
        {"CID origin the notdef mark", [](Table& t) { t.cids[1][0][2] = 0xFFFFFFFFu; }},
        {"CID ranges overlap", [](Table& t) { t.cids[1].push_back({0x817E, 0x8180, 0x817E, 1}); }},
        {"notdef backwards", [](Table& t) { t.cids[4][0] = {5, 4, 5, 1}; }},
        {"parent name empty", [](Table& t) { t.flags = 6; }},
        {"count past the end", [](Table& t) { t.units.clear(); t.tail = std::string(4, '\xff'); }},
    };
    for (const auto& b : bad) {
        // Each case starts from a fresh valid table, so changes do not add up.
        Table t;
        b.change(t);
        EXPECT_FALSE(parse(t.bytes())) << b.what;
    }
    // Every cut of a good table gives nothing.
    const std::string whole = good.bytes();
    // Starts at the full length of the magic, because a shorter prefix is not recognised as a
    // table and would be read as CMap text.
    for (std::size_t n = TABLE_MAGIC.size(); n < whole.size(); ++n)
        EXPECT_FALSE(parse(std::string_view(whole).substr(0, n))) << n;
}

TEST(CMapBundle, JapaneseTextPath) {
    const interpret::InterpreterSettings settings;  // the default loader is the bundle
    const Loader& loader = *settings.cmap_resolver;
    auto v = loader("UniJIS-UCS2-V");
    ASSERT_TRUE(v);
    auto enc = CMap::parse(**v, loader, 0);
    ASSERT_TRUE(enc);
    EXPECT_TRUE(enc->vertical());
    ASSERT_TRUE(enc->parent());  // UniJIS-UCS2-H
    ASSERT_TRUE(enc->collection());
    EXPECT_EQ(enc->collection()->family, Family::AdobeJapan1);
    auto cid = enc->lookup_cid(0x3042, 2);  // HIRAGANA LETTER A through the parent
    ASSERT_TRUE(cid);
    EXPECT_EQ(*cid, 843u);
    // The loader's answer is a temporary that lives until the end of this statement, long enough
    // for the parse; the CMap keeps its own tables afterwards.
    auto ucs2 = CMap::parse(**loader("Adobe-Japan1-UCS2"), loader, 0);
    ASSERT_TRUE(ucs2);
    // This map is keyed by CID, so the CID takes the place of the code, and U+3042 to 843 and back
    // closes the circle.
    EXPECT_EQ(ucs2->lookup_unicode(*cid), U"\u3042");
    EXPECT_LE(ucs2->memory_bytes(), 4 * 200'000u);
}

}  // namespace
}  // namespace lurra_interpret::font::cmap
