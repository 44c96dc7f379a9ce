/*
 * Runs the embedding functions on small fonts built in memory, where one property at a time can be
 * broken, and on installed DejaVu and Inter files. Refusals are compared as whole sentences. For
 * embedding, a one-page document is made, fonts go into a copy of its font dictionary, and store
 * writes that copy back with content showing the codes. The document is then saved and read by
 * qpdf, poppler and mutool, so text that comes back intact shows that codes and ToUnicode maps
 * agree. Missing tools skip the checks that need them.
 */
#include "fonts/embedding.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cos/writer.h"
#include "cos/full_save.h"
#include "fonts/pdf/metrics.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/source_shaping.h"
#include "fonts/win_ansi.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/sfnt_builder.h"

namespace dovel_fonts::embedding {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_testing::SfntBuilder;
using Bytes = std::vector<std::uint8_t>;

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Gives null when the file can't be read, so each caller decides whether a font that isn't
// installed is a skip or a failure.
Program file_program(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    return std::make_shared<const Bytes>(std::move(*bytes));
}

// Maps A and B; glyph 3 is unmapped.
SfntBuilder fixture() {
    // Returned unbuilt, so that a case can change one property before calling build. With glyphs 0
    // to 3, glyph 4 is the first id out of range, which Refusals relies on.
    return SfntBuilder().glyphs({{500, false}, {600, true}, {700, true}, {800, true}}).cmap(3, 1, {{'A', 1}, {'B', 2}});
}

// Turns success into a word of its own, so accepted and refused cases fit in one table of expected
// strings.
std::string message(const std::expected<void, FontError>& r) { return r ? "accepted" : r.error().message(); }

TEST(Validate, RefusesWithSentences) {
    auto good = fixture().build();
    // The header announces a single face at offset 16, right where the good font follows. Even a
    // collection of one is refused, by its tag.
    Bytes collection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    collection.insert(collection.end(), good.begin(), good.end());
    Bytes many_tables = good;
    // Bytes 4 and 5 hold the table count. 65,535 records would need 1,048,572 bytes, far more than
    // the fixture has.
    many_tables[4] = 0xFF;
    many_tables[5] = 0xFF;  // 65,535 tables
    // The header survives the cut, but the directory or a table it lists now reaches past the end.
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Bytes woff = good;
    woff[0] = 'w', woff[1] = 'O', woff[2] = 'F', woff[3] = 'F';
    // Two subtable records, platform 3 with encodings 1 and 10, whose offsets 0 and 4 lead back
    // into the cmap's own header and first record instead of to a subtable.
    Bytes cmap_loop = fixture().table("cmap", {0, 0, 0, 2, 0, 3, 0, 1, 0, 0, 0, 0, 0, 3, 0, 10, 0, 0, 0, 4}).build();
    const std::string permissions2 = "the font's embedding permissions (fsType 0x0002) don't allow embedding it";
    struct Case {
        const char* what;
        Bytes program;
        std::string expected;
    };
    // The oversized program is all zeros and still refused for its size, since that is tested
    // before the header. 0x000A joins the restricted bit with bit 3, which lifts it, so it is
    // accepted.
    const Case cases[] = {
        {"good", good, "accepted"},
        {"empty", {}, "the font program is empty"},
        {"over 16 MiB", Bytes((16u << 20) + 1, 0), "the font program is larger than 16 MiB"},
        {"collection", collection, "the font file is a collection of several faces; choose a file with a single face"},
        {"WOFF", woff, "the font program is not a TrueType or OpenType program"},
        {"65,535 tables", many_tables, "the font program's table directory is damaged"},
        {"truncated", truncated, "the font program's table directory is damaged"},
        {"fsType 0x0002", fixture().fs_type(0x0002).build(), permissions2},
        {"fsType 0x0200", fixture().fs_type(0x0200).build(),
         "the font's embedding permissions (fsType 0x0200) don't allow embedding it"},
        {"fsType 0x0004", fixture().fs_type(0x0004).build(), "accepted"},
        {"fsType 0x0008", fixture().fs_type(0x0008).build(), "accepted"},
        {"fsType 0x000A", fixture().fs_type(0x000A).build(), "accepted"},
        {"fvar", fixture().table("fvar", Bytes(16, 0)).build(),
         "the font is a variable font; choose one of its static faces"},
        {"no cmap", fixture().no_cmap().build(), "the font program has no usable character map"},
        {"no cmap but glyph names", fixture().no_cmap().post_names({".notdef", "A", "B", "C"}).build(),
         "the font program has no usable character map"},
        {"cmap pointing at itself", cmap_loop, "the font program has no usable character map"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(validate(c.program)), c.expected) << c.what;
}

TEST(Covers, EveryCharacterThroughTheCmap) {
    auto p = fixture().build();
    // 40 bytes hold the 12-byte header, one 16-byte table record and 12 bytes of the next, so the
    // directory itself is incomplete.
    Bytes truncated(p.begin(), p.begin() + 40);
    struct Case {
        const Bytes* program;
        const char* text;
        bool covered;
    };
    // The fixture maps A and B alone, so one C or one blank in the text is enough for a refusal.
    // Nothing is missing from an empty text, so it is covered.
    const Case cases[] = {
        {&p, "AB", true}, {&p, "", true}, {&p, "ABBA", true}, {&p, "ABC", false},
        {&p, "A B", false}, {&truncated, "A", false},
    };
    for (const Case& c : cases) EXPECT_EQ(covers(*c.program, c.text), c.covered) << c.text;
    // An empty text doesn't help here: the program has to open before its coverage counts.
    EXPECT_FALSE(covers(Bytes{}, ""));
    // Without a cmap nothing is covered, though FreeType makes a Unicode map up from the glyph names.
    auto named = fixture().no_cmap().post_names({".notdef", "A", "B", "C"}).build();
    // Shows that the premise holds; if FreeType made up no map, the refusal below would prove
    // nothing about the character map check.
    EXPECT_TRUE(pdf::FtFace::open(named)->map_char(U'A') != 0) << "FreeType's own made-up map";
    EXPECT_FALSE(covers(named, "A"));
    auto inter = trelk::INTER_REGULAR_FACE.program();
    if (inter->empty()) GTEST_SKIP() << "fonts-inter is not installed";
    EXPECT_TRUE(covers(*inter, "Hello Привет Γειά σου"));
    EXPECT_FALSE(covers(*inter, "Hello 世界"));
    // The same bytes at another address must give the same answers as the built-in program.
    Bytes copy(*inter);
    EXPECT_TRUE(covers(copy, "Привет"));
    EXPECT_FALSE(covers(copy, "世"));
}

TEST(Names, FamilyAndPostScriptName) {
    struct Case {
        std::map<std::uint16_t, std::string> records;
        std::optional<FontNames> names;
    };
    // The family is required, the PostScript name isn't: the second case derives it by dropping
    // blanks, while the third has a PostScript name and is refused all the same.
    const Case cases[] = {
        {{{1, "Fixture Sans"}, {6, "FixtureSans-Regular"}}, FontNames{"Fixture Sans", "FixtureSans-Regular"}},
        {{{1, "Fixture Sans Wide"}}, FontNames{"Fixture Sans Wide", "FixtureSansWide"}},
        {{{6, "OnlyPostScript"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = names(fixture().names(c.records).build());
        if (c.names) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, *c.names);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), kNoFamily);
        }
    }
    // Unreadable programs give the container's message, not the one about a missing family.
    EXPECT_EQ(names(Bytes{}).error().message(), "the font program is empty");
}

TEST(Names, DebianFontsAgreeWithTtx) {
    if (!dovel_testing::have_tool("ttx")) GTEST_SKIP() << "ttx (fonttools) is not installed";
    for (const std::string& path : {std::string(kDejaVu), std::string(trelk::INTER_SEMIBOLD_FACE.path)}) {
        auto program = file_program(path);
        // A font that isn't installed is passed over, and the other is still compared.
        if (!program) continue;
        auto got = names(*program);
        ASSERT_TRUE(got) << got.error().message();
        auto run = dovel_testing::run_tool({"ttx", "-q", "-t", "name", "-o", "-", path});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // ttx puts the text on a line of its own after six blanks. Matching both newlines asks for
        // the whole name, so "Inter" isn't found inside a longer family name.
        EXPECT_NE(run.out.find("\n      " + got->family + "\n"), std::string::npos) << path << " " << got->family;
        EXPECT_NE(run.out.find("\n      " + got->postscript + "\n"), std::string::npos) << got->postscript;
    }
}

TEST(ValidateDocumentInput, LicenceDeclaredInTheNameTable) {
    struct Case {
        std::string licence;
        std::uint16_t fs_type;
        std::string expected;
    };
    const std::string refused = kLicenceRefusal;
    // Both spellings, licence and license, occur, as do a bare URL and short names inside a
    // sentence. The last case declares an accepted licence but is refused for fsType, because the
    // permissions are checked first.
    const Case cases[] = {
        {"This Font Software is licensed under the SIL Open Font License, Version 1.1.", 0, "accepted"},
        {"https://openfontlicense.org/OFL", 0, "accepted"},
        {"Licensed under the Apache License, Version 2.0", 0, "accepted"},
        {"Ubuntu Font Licence 1.0", 0, "accepted"},
        {"Bitstream Vera Fonts Copyright", 0, "accepted"},
        {"Released under the MIT license", 0, "accepted"},
        {"Copying is permitted for personal use", 0, refused},  // "MIT" only inside a word
        {"All rights reserved", 0, refused},
        {"", 0, refused},
        {"SIL Open Font License", 0x0002, "the font's embedding permissions (fsType 0x0002) don't allow embedding it"},
    };
    for (const Case& c : cases) {
        std::map<std::uint16_t, std::string> records = {{1, "Fixture"}};
        // An empty licence leaves record 13 out altogether, so that case covers a font that
        // declares nothing.
        if (!c.licence.empty()) records[13] = c.licence;
        EXPECT_EQ(message(validate_document_input(fixture().names(records).fs_type(c.fs_type).build())), c.expected)
            << c.licence;
    }
    // The licence would do, but the family is looked up first and its absence decides the message.
    EXPECT_EQ(message(validate_document_input(fixture().names({{13, "OFL"}}).build())), kNoFamily);
    // Real fonts check the accepted phrases against licence records as they are found in use.
    for (const std::string& path : {std::string(kDejaVu), std::string(trelk::INTER_REGULAR_FACE.path)}) {
        auto program = file_program(path);
        if (!program) continue;
        EXPECT_EQ(message(validate_document_input(*program)), "accepted") << path;
    }
}

// A one-page document whose page takes its fonts from object 5.
Document page_document() {
    // Objects 4 and 5, the content and the resources, are what store replaces and fonts_of reads.
    // Their numbers have to stay as they are here.
    auto b = dovel_testing::PdfBuilder();
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 600 200] /Resources 5 0 R /Contents 4 0 R>>")
        .stream(4, "", "")
        .object(5, "<</Font <<>>>>");
    const std::string pdf = b.build();
    return *Document::open(std::make_shared<const Bytes>(pdf.begin(), pdf.end()));
}

// Returns a copy: fonts that embed adds to it reach the document's page once store puts the
// dictionary back.
Dict fonts_of(const Document& doc) { return *doc.resolve(Object::reference(5, 0))->as_dict()->get("Font")->as_dict(); }

// Replaces the resources and the content as a whole. The fonts are taken by value, so a caller can
// go on using its own dictionary afterwards.
void store(Document& doc, Dict fonts, const std::string& content) {
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    doc.set(5, 0, Object(std::move(resources)));
    doc.set(4, 0, Object(dovel_cos::object::Stream::from_raw(Dict(), Bytes(content.begin(), content.end()))));
}

// Two digits for each byte, so the two-byte code 1 becomes 0001, as a hex string in page content
// needs.
std::string hex(const Bytes& codes) {
    std::string out;
    for (std::uint8_t b : codes) out += fmt::format("{:02X}", b);
    return out;
}

std::string show(const std::string& resource, const Bytes& codes) {
    return fmt::format("BT /{} 20 Tf 20 100 Td <{}> Tj ET\n", resource, hex(codes));
}

// What pdffonts, pdftotext and mutool print about one saved file.
struct Peers {
    std::string fonts, text, mutool;
};

// Saves the document, checks it with qpdf and reads it back with the peers.
Peers saved_and_checked(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    EXPECT_TRUE(bytes) << bytes.error().message();
    // The fatal assertions of GoogleTest can't be used in a function that returns a value, so a
    // failed write is recorded above and left here with empty outputs.
    if (!bytes) return {};
    dovel_testing::TempDir tmp;
    const std::string file = (tmp / "out.pdf").string();
    dovel_testing::write_file(file, bytes->data(), bytes->size());
    auto check = dovel_testing::run_tool({"qpdf", "--check", file});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // The exit codes of these readers aren't looked at; a reader that fails gives output without
    // the expected text, which the callers' searches then report.
    Peers p;
    p.fonts = dovel_testing::run_tool({"pdffonts", file}).out;
    p.text = dovel_testing::run_tool({"pdftotext", "-q", file, "-"}).out;
    p.mutool = dovel_testing::run_tool({"mutool", "draw", "-q", "-F", "txt", file}).out;
    return p;
}

bool have_peers() {
    return dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdffonts") &&
           dovel_testing::have_tool("pdftotext") && dovel_testing::have_tool("mutool");
}

TEST(Embed, WholeProgramsShowTheirTextInPeers) {
    if (!have_peers()) GTEST_SKIP() << "qpdf, poppler-utils or mutool is not installed";
    struct Case {
        std::string path;
        const char* kind;  // as pdffonts names it
    };
    // One font with TrueType outlines and one with CFF outlines, since the two are embedded in
    // different ways and pdffonts names them differently.
    const Case cases[] = {{kDejaVu, "CID TrueType"}, {std::string(trelk::INTER_REGULAR_FACE.path), "CID Type 0C (OT)"}};
    const std::string text = "Hello Привет Γειά";
    for (const Case& c : cases) {
        auto program = file_program(c.path);
        // A missing font is a failure here rather than a skip, but the loop goes on to the other
        // font.
        if (!program) {
            ADD_FAILURE() << c.path << " is missing (scripts/setup installs it)";
            continue;
        }
        Document doc = page_document();
        Dict fonts = fonts_of(doc);
        auto name = embed(doc, fonts, program, "Face Name");
        ASSERT_TRUE(name) << name.error().message();
        EXPECT_EQ(*name, "DVFull1");
        // Embedding the same program again still makes a new resource name; the number goes up.
        auto second = embed(doc, fonts, program, "Face Name");
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, "DVFull2");
        auto font = doc.dict(*fonts.get(*name));
        ASSERT_TRUE(font);
        // The metrics are read back from the finished font dictionary, so encoding works from what
        // was written into the document.
        auto metrics = pdf::Metrics::from_dict(doc, *font);
        auto codes = metrics.encode(text);
        // Runs on failure alone and encodes the text one character at a time, so that the report
        // names the characters without a code.
        if (!codes) {
            std::string failing;
            detail::for_each_char(text, [&](char32_t ch) {
                std::string one;
                dovel_cos::utf8::append(ch, one);
                if (!metrics.encode(one)) failing += one;
            });
            ADD_FAILURE() << c.path << " can't encode " << failing;
        }
        ASSERT_TRUE(codes) << c.path;
        // The text has 17 characters, 5 + 1 + 6 + 1 + 4, with a two-byte code for each.
        ASSERT_EQ(codes->size(), 2 * 17u);
        store(doc, fonts, show(*name, *codes));
        auto peers = saved_and_checked(doc);
        EXPECT_NE(peers.fonts.find(c.kind), std::string::npos) << peers.fonts;
        // The face name was given with a blank, which the font's name in the document doesn't
        // keep.
        EXPECT_NE(peers.fonts.find("FaceName"), std::string::npos) << peers.fonts;
        EXPECT_NE(peers.fonts.find("Identity-H"), std::string::npos) << peers.fonts;
        // These are the pdffonts columns for embedded, subset and ToUnicode.
        EXPECT_NE(peers.fonts.find("yes no  yes"), std::string::npos) << "embedded whole, with ToUnicode: " << peers.fonts;
        // Codes here are glyph numbers, so the readers can get the text back through the ToUnicode
        // map alone.
        EXPECT_NE(peers.text.find(text), std::string::npos) << peers.text;
        EXPECT_NE(peers.mutool.find(text), std::string::npos) << peers.mutool;
    }
}

TEST(Embed, CharactersSharingAGlyphGetCodesOfTheirOwn) {
    // A and B share glyph 1; C has glyph 2.
    auto p = SfntBuilder().glyphs({{500, false}, {600, true}, {700, true}}).cmap(3, 1, {{'A', 1}, {'B', 1}, {'C', 2}}).build();
    Document doc = page_document();
    Dict fonts = fonts_of(doc);
    auto name = embed(doc, fonts, p, "Shared");
    ASSERT_TRUE(name) << name.error().message();
    auto metrics = pdf::Metrics::from_dict(doc, *doc.dict(*fonts.get(*name)));
    auto codes = metrics.encode("ABC");
    ASSERT_TRUE(codes);
    // Glyphs 0 to 2 keep codes equal to their ids. A takes code 1 and C code 2; B would need code
    // 1 as well, which can map back to one text only, so it gets 3, the first code after the
    // glyphs.
    EXPECT_EQ(*codes, (Bytes{0, 1, 0, 3, 0, 2})) << "B after the glyphs' own codes";
    // Code 3 shows glyph 1, so it has that glyph's advance: 600 of 1000 units.
    EXPECT_DOUBLE_EQ(metrics.width(3), 0.6);
    // The checks above need no tools and have already run; the skip leaves out the readers alone.
    if (!have_peers()) GTEST_SKIP() << "qpdf, poppler-utils or mutool is not installed";
    store(doc, fonts, show(*name, *codes));
    auto peers = saved_and_checked(doc);
    EXPECT_NE(peers.text.find("ABC"), std::string::npos) << peers.text;
    EXPECT_NE(peers.mutool.find("ABC"), std::string::npos) << peers.mutool;
}

TEST(Embed, RefusesWhatValidateRefuses) {
    Document doc = page_document();
    Dict fonts = fonts_of(doc);
    auto r = embed(doc, fonts, fixture().fs_type(2).build(), "X");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the font's embedding permissions (fsType 0x0002) don't allow embedding it");
    // A face whose file doesn't exist has an empty program, and embed refuses it with the
    // container's message.
    const trelk::TrelkFont missing{"Inter", "Gone", trelk::kInterScripts, "/nonexistent/Inter-Gone.otf"};
    auto m = embed(doc, fonts, missing.program(), "Inter");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "the font program is empty");
    // Neither refusal may leave a half-made entry in the dictionary.
    EXPECT_TRUE(fonts.empty());
}

// The font program object of a Type 0 font registered in `fonts`.
std::optional<dovel_cos::object::ObjRef> program_of(const Document& doc, const Dict& fonts, const std::string& resource,
                                                    const char* key) {
    // Follows the Type 0 font to its descendant and on to the descriptor. It returns the
    // reference, not the content, so equal results mean one shared object. The key is FontFile2
    // for TrueType and FontFile3 for CFF programs. The resource has to exist.
    auto font = doc.dict(*fonts.get(resource));
    auto cid = doc.dict((*font->get("DescendantFonts")->as_array())[0]);
    return doc.dict(*cid->get("FontDescriptor"))->reference(key);
}

// The glyphs of a text shaped word by word, spaces as the program's space glyph.
std::vector<GlyphMapping> shaped(const Bytes& program, std::string_view text, std::uint32_t space_glyph) {
    std::vector<GlyphMapping> out;
    std::size_t start = 0;
    // Equality is allowed so that a text ending in a blank still gets its last, empty word.
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        auto word = source_shaping::shape_inner(program, text.substr(start, end - start), false);
        EXPECT_TRUE(word);
        for (const auto& g : word->glyphs) out.push_back({g.text, g.glyph});
        // Leaves before a space glyph is added, so blanks stand between words and none follows the
        // last one.
        if (end == text.size()) break;
        // The blank is mapped by hand because it was cut off the word before shaping.
        out.push_back({" ", space_glyph});
        start = end + 1;
    }
    return out;
}

TEST(EmbedMapping, CodesFrom1ShowShapedGlyphsAndTheirText) {
    if (!have_peers()) GTEST_SKIP() << "qpdf, poppler-utils or mutool is not installed";
    auto program = file_program(kDejaVu);
    if (!program) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto space = pdf::FtFace::open(program)->map_char(U' ');
    const std::string text = "ffi Привет Γειά";  // a ligature: one glyph, three characters
    auto mappings = shaped(*program, text, space);
    // The text has 15 characters. With one glyph for ffi 13 mappings are left; 15 would mean that
    // no ligature was formed.
    ASSERT_LT(mappings.size(), 15u) << "the ligature shaped into one glyph";
    Document doc = page_document();
    Dict fonts = fonts_of(doc);
    auto name = embed_mapping(doc, fonts, program, "DejaVuSans", mappings);
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(*name, "DVMap1");
    // The same program again: a second font sharing the one program object.
    auto again = embed_mapping(doc, fonts, Bytes(*program), "DejaVuSans", mappings);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "DVMap2");
    auto whole = embed(doc, fonts, program, "DejaVuSans");
    ASSERT_TRUE(whole);
    auto program_ref = [&](const std::string& resource) { return program_of(doc, fonts, resource, "FontFile2"); };
    ASSERT_TRUE(program_ref(*name));
    EXPECT_EQ(program_ref(*name), program_ref(*again));
    // A font embedded whole shares the program too, because a TrueType program goes in unchanged
    // for both kinds.
    EXPECT_EQ(program_ref(*name), program_ref(*whole));
    Bytes codes;
    // The n-th mapping has code n, counted from 1, written high byte first: 258 would become 1, 2.
    for (std::size_t n = 1; n <= mappings.size(); ++n) {
        codes.push_back(static_cast<std::uint8_t>(n >> 8));
        codes.push_back(static_cast<std::uint8_t>(n));
    }
    // Shows the same codes with both mapped fonts, one line below the other, so the readers meet
    // both.
    store(doc, fonts, show(*name, codes) + fmt::format("BT /{} 20 Tf 20 50 Td <{}> Tj ET\n", *again, hex(codes)));
    auto peers = saved_and_checked(doc);
    EXPECT_NE(peers.fonts.find("CID TrueType"), std::string::npos) << peers.fonts;
    EXPECT_NE(peers.text.find(text), std::string::npos) << peers.text;
    EXPECT_NE(peers.mutool.find(text), std::string::npos) << peers.mutool;
    dovel_cos::writer::WriteOptions options;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    ASSERT_TRUE(bytes);
    std::string_view file(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t programs = 0;
    // Length1 stands in the dictionary of a TrueType program's stream. Three fonts use the program
    // here, so copies would raise the count above one.
    for (auto at = file.find("/Length1"); at != std::string_view::npos; at = file.find("/Length1", at + 1)) ++programs;
    EXPECT_EQ(programs, 1u) << "one font program object";
}

TEST(EmbedMapping, CffOutlinesAsAProgramOfTheMappedGlyphs) {
    if (!have_peers()) GTEST_SKIP() << "qpdf, poppler-utils or mutool is not installed";
    auto inter = trelk::INTER_REGULAR_FACE.program();
    if (inter->empty()) GTEST_SKIP() << "fonts-inter is not installed";
    auto space = pdf::FtFace::open(inter)->map_char(U' ');
    // Hello occurs twice, so some glyphs are mapped more than once; each mapping still has a code
    // of its own.
    const std::string text = "Hello Привет Γειά, Hello";
    auto mappings = shaped(*inter, text, space);
    Document doc = page_document();
    Dict fonts = fonts_of(doc);
    auto name = embed_mapping(doc, fonts, inter, "Inter-Regular", mappings);
    ASSERT_TRUE(name) << name.error().message();
    // The CFF program is made from the mapped glyphs, so sharing depends on the same mapping and
    // not just on the same source font.
    auto again = embed_mapping(doc, fonts, inter, "Inter-Regular", mappings);
    ASSERT_TRUE(again);
    auto program_ref = [&](const std::string& resource) { return program_of(doc, fonts, resource, "FontFile3"); };
    ASSERT_TRUE(program_ref(*name));
    EXPECT_EQ(program_ref(*name), program_ref(*again)) << "the same mapping shares its program";
    Bytes codes;
    for (std::size_t n = 1; n <= mappings.size(); ++n) {
        codes.push_back(static_cast<std::uint8_t>(n >> 8));
        codes.push_back(static_cast<std::uint8_t>(n));
    }
    // Code n shows the n-th glyph of the new program, which holds the glyphs in mapping order, so
    // their ids in the original font no longer matter to the page.
    store(doc, fonts, show(*name, codes));
    auto peers = saved_and_checked(doc);
    EXPECT_NE(peers.fonts.find("CID Type 0C"), std::string::npos) << peers.fonts;
    EXPECT_NE(peers.text.find(text), std::string::npos) << peers.text;
    EXPECT_NE(peers.mutool.find(text), std::string::npos) << peers.mutool;
}

TEST(EmbedMapping, ReusesTheDocumentsOwnCompressedProgram) {
    auto program = file_program(kDejaVu);
    if (!program) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // A simple TrueType font whose program is stored compressed, in a saved file.
    Document original = page_document();
    Dict file_dict;
    // Length1 is the length of the program before compression.
    file_dict.set("Length1", Object(static_cast<std::int64_t>(program->size())));
    const std::uint32_t file = original.add(Object(dovel_cos::object::Stream::flate(std::move(file_dict), *program)));
    Dict descriptor;
    descriptor.set("Type", Object::name("FontDescriptor"));
    descriptor.set("FontFile2", Object::reference(file, 0));
    Dict simple;
    simple.set("Type", Object::name("Font"));
    simple.set("Subtype", Object::name("TrueType"));
    simple.set("BaseFont", Object::name("DejaVuSans"));
    // The descriptor is added to the document first, because the font needs its object number.
    simple.set("FontDescriptor", Object::reference(original.add(Object(std::move(descriptor))), 0));
    Dict fonts = fonts_of(original);
    fonts.set("F1", Object::reference(original.add(Object(std::move(simple))), 0));
    store(original, fonts, "");
    dovel_cos::writer::WriteOptions options;
    // Saving and reopening makes the program come from a compressed stream in a file instead of
    // from the bytes this test still holds.
    auto saved = dovel_cos::writer::write_full(original, options);
    ASSERT_TRUE(saved);
    auto doc = *Document::open(std::make_shared<const Bytes>(std::move(*saved)));
    // The save renumbers the objects: the fonts through the page.
    auto pages = doc.dict(*doc.dict(*doc.trailer.get("Root"))->get("Pages"));
    auto page = doc.dict((*doc.resolve(*pages->get("Kids"))->as_array())[0]);
    Dict reopened = *doc.dict(*doc.dict(*page->get("Resources"))->get("Font"));
    // The reference as it stands in the reopened file, which the new font has to repeat.
    auto stored = doc.dict(*doc.dict(*reopened.get("F1"))->get("FontDescriptor"))->reference("FontFile2");
    ASSERT_TRUE(stored);
    // One mapping made by hand is enough, as this test looks at the program object and not at
    // shaped text.
    const GlyphMapping one[] = {{"A", 36}};
    auto name = embed_mapping(doc, reopened, program, "DejaVuSans", one);
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(program_of(doc, reopened, *name, "FontFile2"), stored) << "the stored program, not a copy";
    // Another program of the same size is not taken for it.
    Bytes other(*program);
    // Changes one byte in the middle and keeps the length, so a comparison by size alone would
    // take the two programs for the same.
    other[other.size() / 2] ^= 0x55;
    auto different = embed_mapping(doc, reopened, Bytes(other), "DejaVuSans", one);
    ASSERT_TRUE(different) << different.error().message();
    EXPECT_NE(program_of(doc, reopened, *different, "FontFile2"), stored);
}

TEST(EmbedMapping, Refusals) {
    Document doc = page_document();
    Dict fonts = fonts_of(doc);
    auto p = fixture().build();
    // The fixture's last glyph is 3. One mapping out of range refuses the whole call, though the
    // other is valid.
    const GlyphMapping beyond[] = {{"A", 1}, {"?", 4}};
    auto r = embed_mapping(doc, fonts, p, "F", beyond);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "glyph 4 is not in the font program");
    // Code 0 stays unused, so two-byte codes from 1 leave room for 65,535 mappings. This is one
    // more than that.
    std::vector<GlyphMapping> too_many(kMaxMappings + 1, GlyphMapping{"A", 1});
    EXPECT_EQ(embed_mapping(doc, fonts, p, "F", too_many).error().message(),
              "the glyph mapping has more than 65,535 glyphs");
    // The last mapping gets code 0xFFFF and still fits. Empty texts and a glyph repeated
    // throughout are accepted as well.
    std::vector<GlyphMapping> most(kMaxMappings, GlyphMapping{"", 1});
    EXPECT_TRUE(embed_mapping(doc, fonts, p, "F", most));
}

}  // namespace
}  // namespace dovel_fonts::embedding
