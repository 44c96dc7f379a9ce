// The space audit: who claims an object first, what is never followed,
// object streams shared out by written size, and the sixteen lines.
#include "optimize/audit.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "cos/writer.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize::audit {
namespace {

using namespace fixture;
using K = SpaceCategory;

// Indexes by the enum's numeric value, so it relies on audit_space returning its lines in enum
// order, which SixteenLinesInOrder checks; at() throws if the list is shorter.
std::uint64_t of(const std::vector<SpaceUse>& uses, K k) { return uses.at(static_cast<std::size_t>(k)).bytes; }

// The kind each listed object is attributed to (Overhead: none).
K kind_of(const Audit& a, std::uint32_t num) {
    // An unclaimed object reads as DocumentOverhead, so expecting that kind below means that no
    // walk claimed the number.
    auto it = a.claims().find(num);
    return it == a.claims().end() ? K::DocumentOverhead : it->second;
}

std::vector<SpaceUse> run(const Doc& d, std::uint64_t length = 0) { return audit_space(d.doc, length); }

// The object's measure outside object streams.
std::uint64_t measured(const Doc& d, std::uint32_t num) { return *serialized_len(d.doc, num) + 40; }

TEST(SpaceAudit, SixteenLinesInOrder) {
    Doc d;
    d.put(1, "<< /Type /Catalog >>");
    auto uses = run(d, 1234);
    ASSERT_EQ(uses.size(), kCategories);
    const char* labels[] = {"Images",       "Content Streams",    "Fonts",        "X Object Forms",
                            "Structure Info", "Bookmarks",        "Thumbnails",   "Comments",
                            "Forms",        "Named Destinations", "Color Spaces", "Shadings",
                            "Patterns",     "Extended Graphics States", "Embedded Files", "Document Overhead"};
    for (std::size_t k = 0; k < kCategories; ++k) {
        EXPECT_EQ(uses[k].category, static_cast<K>(k));
        EXPECT_EQ(label(uses[k].category), labels[k]);
        // The catalog is claimed by no category, so the last line takes the whole length: 1234 - 0
        // = 1234.
        EXPECT_EQ(uses[k].bytes, k + 1 == kCategories ? 1234u : 0u);
    }
    EXPECT_DOUBLE_EQ(uses.back().percent, 100.0);
    // Nothing measured over an empty input: a total of 1.
    auto empty = run(d, 0);
    EXPECT_EQ(empty.back().bytes, 1u);
    EXPECT_DOUBLE_EQ(empty.back().percent, 100.0);
    Doc none;
    // A trailer without /Root leaves no catalog to start from; the audit must still answer, with
    // the whole length as overhead.
    none.doc.trailer = Dict{};
    EXPECT_EQ(run(none, 10).back().bytes, 10u);
}

// Page 3 draws with resources 5: font 10, Form 20 (using font 10 and its own
// font 11), image 30 with its soft mask 31, a tiling pattern 40 whose
// resources name font 12, shading 50, graphics state 60, colour space 70.
Doc resources_doc() {
    Doc d = pages_doc({"/Contents 4 0 R /Resources 5 0 R /Thumb 80 0 R"});
    d.put_stream(4, "<< >>", "q Q");
    d.put(5,
          "<< /Font << /F 10 0 R >> /XObject << /Fm 20 0 R /Im 30 0 R >> /Pattern << /P0 40 0 R >> /Shading << /S 50 "
          "0 R >> /ExtGState << /G 60 0 R >> /ColorSpace << /C 70 0 R >> >>");
    d.put(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Font 10 is shared with the page's own resources and must be counted once; object 21 hangs
    // off /Group, outside /Resources, so the claim on the Form's dictionary has to pick it up.
    d.put_stream(20, "<< /Subtype /Form /Resources << /Font << /F 10 0 R /G 11 0 R >> >> /Group 21 0 R >>", "q Q");
    d.put(21, "<< /S /Transparency >>");
    d.put(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    d.put_stream(30, "<< /Subtype /Image /Width 1 /Height 1 /SMask 31 0 R >>", "x");
    d.put_stream(31, "<< /Subtype /Image /Width 1 /Height 1 >>", "y");
    // Unlike a Form, a pattern is claimed whole without a walk of its resources, so font 12 is
    // expected under Patterns and not under Fonts.
    d.put_stream(40, "<< /PatternType 1 /Resources << /Font << /F 12 0 R >> >> >>", "q Q");
    d.put(12, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    d.put(50, "<< /ShadingType 2 >>");
    d.put(60, "<< /Type /ExtGState /CA 1 >>");
    d.put(70, "[/CalRGB << >>]");
    d.put_stream(80, "<< /Width 1 /Height 1 >>", "t");
    return d;
}

TEST(SpaceAudit, ResourcesClaimFirstAndOnce) {
    Doc d = resources_doc();
    Audit audit(d.doc);
    // Passed as a bare reference, so resources_of has to resolve it. Dictionary 5 itself stays
    // unclaimed, as checked after the table.
    Object res = parse("5 0 R");
    audit.resources_of(&res, 0);
    const std::vector<std::pair<std::uint32_t, K>> want = {
        {10, K::Fonts},    {11, K::Fonts}, {20, K::XObjectForms}, {21, K::XObjectForms},
        {30, K::Images},   {31, K::Images},       {40, K::Patterns},     {12, K::Patterns},
        {50, K::Shadings}, {60, K::ExtendedGraphicsStates},              {70, K::ColorSpaces},
    };
    for (const auto& [num, kind] : want) EXPECT_EQ(kind_of(audit, num), kind) << num;
    EXPECT_EQ(kind_of(audit, 5), K::DocumentOverhead);

    // The length is far above what is measured, so overhead is a plain remainder and the sixteen
    // lines must add up to exactly 100000.
    auto uses = run(d, 100000);
    EXPECT_EQ(of(uses, K::Fonts), measured(d, 10) + measured(d, 11));
    EXPECT_EQ(of(uses, K::Images), measured(d, 30) + measured(d, 31));
    EXPECT_EQ(of(uses, K::ContentStreams), measured(d, 4));
    EXPECT_EQ(of(uses, K::Thumbnails), measured(d, 80));
    EXPECT_EQ(of(uses, K::Patterns), measured(d, 40) + measured(d, 12));
    std::uint64_t sum = 0;
    for (const auto& u : uses) sum += u.bytes;
    EXPECT_EQ(sum, 100000u);
    double percents = 0;
    for (const auto& u : uses) percents += u.percent;
    // The percentages are floating-point quotients, so their sum is compared with a tolerance
    // where the byte sum is exact.
    EXPECT_NEAR(percents, 100.0, 1e-9);
}

TEST(SpaceAudit, TheFormSeesItsOwnFontFirstThenTheRest) {
    // Form 20's own font 11 is claimed as a font by its resources walk, before
    // the Form's dictionary claims what is left.
    Doc d = pages_doc({"/Resources << /XObject << /Fm 20 0 R >> /Font << /F 11 0 R >> >>"});
    // Object 21 sits under a key outside /Resources, so it shows that the claim on the rest of the
    // dictionary still runs after the resources walk.
    d.put_stream(20, "<< /Subtype /Form /Resources << /Font << /G 11 0 R >> >> /Extra 21 0 R >>", "q Q");
    d.put(11, "<< /Type /Font >>");
    d.put(21, "<< /A 1 >>");
    Audit audit(d.doc);
    // The same resources as the page's, this time as a direct dictionary and not a reference.
    Object res = parse("<< /XObject << /Fm 20 0 R >> /Font << /F 11 0 R >> >>");
    audit.resources_of(&res, 0);
    EXPECT_EQ(kind_of(audit, 11), K::Fonts);
    EXPECT_EQ(kind_of(audit, 20), K::XObjectForms);
    EXPECT_EQ(kind_of(audit, 21), K::XObjectForms);
}

TEST(SpaceAudit, FormNestingStopsAtSixtyFour) {
    // Forms 100.. nested 70 deep, each with its own font 200 + k.
    Doc d = pages_doc({"/Resources << /XObject << /X 100 0 R >> >>"});
    // Form 100 + k is reached at depth k. The last one, 169, names object 170, which is never put,
    // so the chain also ends in a dangling reference.
    for (int k = 0; k < 70; ++k) {
        d.put_stream(100 + k,
                     fmt::format("<< /Subtype /Form /Resources << /XObject << /X {} 0 R >> /Font << /F {} 0 R >> >> >>",
                                 101 + k, 200 + k),
                     "q Q");
        d.put(200 + k, "<< /Type /Font >>");
    }
    Audit audit(d.doc);
    Object res = parse("<< /XObject << /X 100 0 R >> >>");
    audit.resources_of(&res, 0);
    // Forms up to depth 63 walk their resources; the one reached at depth 64
    // is claimed whole, its font going with it.
    EXPECT_EQ(kind_of(audit, 200 + 62), K::Fonts);
    // The last font on the near side of the limit: Form 163 is reached at depth 63 and still walks
    // its resources, while font 264 of Form 164 falls on the far side.
    EXPECT_EQ(kind_of(audit, 200 + 63), K::Fonts);
    EXPECT_EQ(kind_of(audit, 164), K::XObjectForms);
    EXPECT_EQ(kind_of(audit, 200 + 64), K::XObjectForms);
    // The whole claim at depth 64 is not one level deep: it follows 164 to 165 and on to 169, so
    // the remaining Forms are still attributed.
    EXPECT_EQ(kind_of(audit, 169), K::XObjectForms);
}

TEST(SpaceAudit, AnnotationsFormsAndTheStructureTree) {
    struct Case {
        const char* name;
        bool tree;
    };
    const std::vector<Case> cases = {{"with a structure tree", true}, {"without", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third annotation is a direct dictionary with no object number to claim, yet its
        // /Popup must be followed to reach object 12.
        Doc d = pages_doc({"/Annots [10 0 R 11 0 R << /Subtype /Text /Popup 12 0 R /P 3 0 R >>]"});
        d.put(1, std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [15 0 R] /DR << >> >> ") +
                     (c.tree ? "/StructTreeRoot 16 0 R" : "") + " >>");
        // Widget 10 has a parent field 15 and is referenced by the tree.
        d.put(10, "<< /Subtype /Widget /Parent 15 0 R /P 3 0 R /MK 13 0 R >>");
        d.put(11, "<< /Subtype /Link /P 3 0 R /Dest [3 0 R /Fit] >>");
        d.put(12, "<< /Subtype /Popup /Parent 11 0 R >>");
        d.put(13, "<< /BG [1] >>");
        d.put(15, "<< /FT /Tx /Kids [10 0 R] >>");
        d.put(16, "<< /Type /StructTreeRoot /K 14 0 R >>");
        // This element points at widget 10, link 11 and page 3. The sums below hold only if the
        // annotations and fields are claimed before the tree, and if /Pg is not followed to the
        // page.
        d.put(14, "<< /S /Form /Obj 10 0 R /Link 11 0 R /Pg 3 0 R >>");
        auto uses = run(d, 100000);
        std::uint64_t forms = measured(d, 10) + measured(d, 13) + measured(d, 15);
        EXPECT_EQ(of(uses, K::Forms), forms);
        EXPECT_EQ(of(uses, K::Comments), measured(d, 11) + measured(d, 12));
        // Without /StructTreeRoot objects 14 and 16 are still in the document, but the catalog no
        // longer leads to them, so their category stays at 0.
        EXPECT_EQ(of(uses, K::StructureInfo), c.tree ? measured(d, 16) + measured(d, 14) : 0u);
    }
}

TEST(SpaceAudit, OutlinesDestinationsAndFiles) {
    Doc d = pages_doc({""});
    d.put(1,
          "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Names << /Dests 30 0 R /EmbeddedFiles 40 0 R >> /Dests 31 "
          "0 R >>");
    // /First and /Last name the same item, and the item's /Parent leads back here; claiming an
    // object once both ends the cycle and avoids counting it twice. The item's /Dest must not pull
    // in page 3.
    d.put(20, "<< /First 21 0 R /Last 21 0 R >>");
    d.put(21, "<< /Title (A) /Parent 20 0 R /Dest [3 0 R /Fit] >>");
    d.put(30, "<< /Names [(a) 32 0 R] >>");
    d.put(32, "[3 0 R /Fit]");
    d.put(31, "<< /b [3 0 R /XYZ 0 0 0] >>");
    d.put(40, "<< /Names [(f) 41 0 R] >>");
    d.put(41, "<< /Type /Filespec /EF << /F 42 0 R >> >>");
    d.put_stream(42, "<< /Type /EmbeddedFile >>", "data");
    auto uses = run(d, 5000);
    EXPECT_EQ(of(uses, K::Bookmarks), measured(d, 20) + measured(d, 21));
    // Both homes of named destinations count: the name tree 30 with its target 32, and the
    // catalog's own /Dests dictionary 31.
    EXPECT_EQ(of(uses, K::NamedDestinations), measured(d, 30) + measured(d, 32) + measured(d, 31));
    EXPECT_EQ(of(uses, K::EmbeddedFiles), measured(d, 40) + measured(d, 41) + measured(d, 42));
}

TEST(SpaceAudit, AFileShorterThanWhatIsMeasured) {
    Doc d = resources_doc();
    auto uses = run(d, 10);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k + 1 < kCategories; ++k) sum += uses[k].bytes;
    // The measured lines alone exceed 10 bytes, so the remainder must stop at 0; a plain unsigned
    // subtraction would wrap to a huge number. The other lines keep their full measure, so their
    // sum is larger than the file.
    EXPECT_EQ(uses.back().bytes, 0u);
    EXPECT_DOUBLE_EQ(uses.back().percent, 0.0);
    EXPECT_GT(sum, 10u);
}

// A text of exactly `size` bytes as the writer writes it.
std::string sized(std::string_view head, std::size_t size) {
    std::string pad;
    for (;;) {
        std::string text = "<< " + std::string(head) + " /Pad (" + pad + ") >>";
        dovel_cos::writer::Buffer out;
        dovel_cos::writer::serialize(parse(text), out);
        if (out.size() == size) return text;
        // Precondition: the head with an empty pad must not already be written longer than `size`,
        // or the unsigned difference in the next step would wrap.
        EXPECT_LT(out.size(), size);
        // Each x is written as one byte, so adding the shortfall closes it: if the empty pad gives
        // 30 bytes and 99 are wanted, 69 are added and the next round returns.
        pad.append(size - out.size(), 'x');
    }
}

// A file whose object stream 4 holds fonts 5 and 6 (written sizes 299 and
// 99) and object 7 (599) that nothing reaches; its stored data padded to
// 10,000 bytes.
std::string objstm_file() {
    const std::string a = sized("/Type /Font", 299), b = sized("/Type /Font", 99), c = sized("/Type /Other", 599);
    // Pairs of object number and offset, counted from /First. Each earlier text adds its length
    // and one newline, so 7 starts after both fonts and two newlines.
    const std::string offsets = fmt::format("5 0 6 {} 7 {} ", a.size() + 1, a.size() + b.size() + 2);
    std::string body = offsets + a + "\n" + b + "\n" + c + "\n";
    body.resize(10000, ' ');
    std::string file = "%PDF-1.5\n";
    // Indexed by object number, 0 to 8. Entries 5 to 7 stay 0 because those objects live in stream
    // 4 and have no file offset.
    std::vector<std::size_t> at(9, 0);
    auto object = [&](int n, const std::string& text) {
        at[n] = file.size();
        file += fmt::format("{} 0 obj\n{}\nendobj\n", n, text);
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /Font << /A 5 0 R /B 6 0 R >> >> >>");
    object(4, fmt::format("<< /Type /ObjStm /N 3 /First {} /Length {} >>\nstream\n{}\nendstream", offsets.size(),
                          body.size(), body));
    at[8] = file.size();
    std::string rows;
    // One cross-reference row of 7 bytes, matching /W [1 4 2]: the type, then f2 in four bytes and
    // f3 in two, high byte first. The first row below becomes 00, 00 00 00 00, FF FF.
    auto row = [&rows](int type, std::size_t f2, int f3) {
        rows += static_cast<char>(type);
        for (int s = 24; s >= 0; s -= 8) rows += static_cast<char>((f2 >> s) & 0xFF);
        rows += static_cast<char>((f3 >> 8) & 0xFF);
        rows += static_cast<char>(f3 & 0xFF);
    };
    row(0, 0, 65535);
    for (int n = 1; n <= 4; ++n) row(1, at[n], 0);
    // Type 2 rows give the containing stream, 4, and the index within it. Rows carry no object
    // number, so these must come between those of 4 and 8.
    for (int k = 0; k < 3; ++k) row(2, 4, k);
    row(1, at[8], 0);
    file += fmt::format("8 0 obj\n<< /Type /XRef /Size 9 /W [1 4 2] /Root 1 0 R /Length {} >>\nstream\n", rows.size());
    file += rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(at[8]) + "\n%%EOF\n";
    return file;
}

TEST(SpaceAudit, ObjectStreamsShareTheirStoredBytes) {
    const std::string text = objstm_file();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    ASSERT_TRUE(doc) << doc.error().message();
    // Stops here if the written sizes drift, since the expected share below is worked out from
    // them.
    ASSERT_EQ(serialized_len(*doc, 5), 299u);
    ASSERT_EQ(serialized_len(*doc, 7), 599u);
    auto uses = audit_space(*doc, text.size());
    // Each object weighs its written size plus one: 300 + 100 + 600 = 1000 over 10,000 stored
    // bytes, so the fonts get 400 / 1000 of them, 4000. The 6000 of unreached object 7 end up in
    // overhead.
    EXPECT_EQ(of(uses, K::Fonts), 4000u);
    std::uint64_t sum = 0;
    for (const auto& u : uses) sum += u.bytes;
    EXPECT_EQ(sum, text.size());
    EXPECT_EQ(uses.back().bytes, text.size() - 4000);
}

}  // namespace
}  // namespace dovel_optimize::audit
