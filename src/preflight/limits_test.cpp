/*
 * Tests the limits from the inside out: single values handed to Exceeded, then raw content and
 * CMap text, then whole documents run through verify. Each helper starts from fresh flags or a
 * newly built document, because flags are never cleared and one case would otherwise show up in
 * the next. The document tests keep just the findings of clause 6.1.13, so anything else the small
 * documents lack doesn't disturb them.
 */
#include "preflight/limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "content/ops.h"
#include "filters/test_util.h"
#include "cos/document/document.h"
#include "preflight/objects.h"
#include "preflight/test_docs.h"

namespace dovel_preflight::limits_test {

using namespace dovel_preflight::test_docs;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using limits::Exceeded;

// Examines one value as the outermost one, at depth 0, with all flags clear.
Exceeded of(const Object& v) {
    Exceeded e;
    e.value(v, 0);
    return e;
}

TEST(Limits, Values) {
    struct Case {
        Object value;
        bool integer, real, string, name;
    };
    // Values come in pairs on either side of a limit, and the limits themselves pass: 2147483647
    // is accepted and 2147483648 is not, 3.403e38 is accepted and 3.4031e38 is not. Zero of either
    // sign passes although it is below the smallest magnitude of 1.175e-38, while infinity and NaN
    // count as out of range.
    const Case cases[] = {
        {Object(std::int64_t{2147483647}), false, false, false, false},
        {Object(std::int64_t{-2147483648LL}), false, false, false, false},
        {Object(std::int64_t{2147483648LL}), true, false, false, false},
        {Object(std::int64_t{-2147483649LL}), true, false, false, false},
        {Object(3.403e38), false, false, false, false},
        {Object(-3.403e38), false, false, false, false},
        {Object(3.4031e38), false, true, false, false},
        {Object(1.175e-38), false, false, false, false},
        {Object(1.17e-38), false, true, false, false},
        {Object(0.0), false, false, false, false},
        {Object(-0.0), false, false, false, false},
        {Object(std::numeric_limits<double>::infinity()), false, true, false, false},
        {Object(std::nan("")), false, true, false, false},
        {Object(dovel_cos::object::PdfString(std::vector<std::uint8_t>(32767, 'a'))), false, false, false, false},
        {Object(dovel_cos::object::PdfString(std::vector<std::uint8_t>(32768, 'a'))), false, false, true, false},
        {Object::name(std::string(127, 'n')), false, false, false, false},
        {Object::name(std::string(128, 'n')), false, false, false, true},
    };
    for (const auto& c : cases) {
        const auto e = of(c.value);
        EXPECT_EQ(e.integer, c.integer);
        EXPECT_EQ(e.real, c.real);
        EXPECT_EQ(e.string, c.string);
        EXPECT_EQ(e.name, c.name);
    }
    // Keys are names too: the value 1 breaks nothing, so the flag can come only from the 128-byte
    // key.
    Dict d;
    d.set(std::string(128, 'k'), Object(1));
    EXPECT_TRUE(of(Object(std::move(d))).name);
    // A reference is neither followed nor counted as an integer itself.
    EXPECT_FALSE(of(Object::reference(1, 0)).integer);
}

TEST(Limits, DepthAndFullStop) {
    // A value nested 130 levels: the integer below level 128 is not looked at.
    auto nest = [](int levels) {
        // 2^40 is far outside 32 bits, so whether the flag is set depends only on whether the
        // depth limit lets the scan reach it.
        Object v(std::int64_t{1} << 40);
        for (int i = 0; i < levels; ++i) v = Object(dovel_cos::object::Array{std::move(v)});
        return v;
    };
    // The outermost array has depth 0, so 128 arrays put the integer at depth 128, which is still
    // examined; one more array puts it at 129, which is not.
    EXPECT_TRUE(of(nest(128)).integer);
    EXPECT_FALSE(of(nest(129)).integer);
    Exceeded full{true, true, true, true};
    EXPECT_TRUE(full.full());
}

TEST(Limits, ContentOperandsAndInlineImages) {
    auto scan = [](const std::string& content) {
        Exceeded e;
        e.content(dovel_testing::to_bytes(content));
        return e;
    };
    // 3000000000 is above 2147483647 but fits the 64-bit integer of the object model, so it
    // arrives as an integer and not as a real.
    EXPECT_TRUE(scan("3000000000 0 m").integer);
    EXPECT_FALSE(scan("1 0 0 1 0 0 cm").integer);
    // The long name is a key of the inline image dictionary, so this fails if only ordinary
    // operands are examined.
    EXPECT_TRUE(scan("BI /W 1 /H 1 /" + std::string(128, 'K') + " 1 ID x EI").name);
    // The real sits inside the dash array, so arrays among the operands have to be descended into.
    EXPECT_TRUE(scan("[1e39] 0 d").real);
    EXPECT_FALSE(scan("/" + std::string(128, 'x') + "Op").name);  // operators are not examined
}

TEST(Limits, CMapEntries) {
    auto past = [](const std::string& cmap) {
        const auto bytes = dovel_testing::to_bytes(cmap);
        dovel_content::Ops ops(bytes);
        return limits::maps_past_limit(ops);
    };
    // The last CID of a range is its first CID plus the distance between the codes. Here 1 + 65535
    // = 65536 is past the limit, and in the next case 1 + 65534 = 65535 just fits.
    EXPECT_TRUE(past("1 begincidrange <0000> <FFFF> 1 endcidrange"));
    EXPECT_FALSE(past("1 begincidrange <0000> <FFFE> 1 endcidrange"));
    // A reversed range adds no distance, so its first CID is judged alone: 65535 passes here and
    // 65536 fails below.
    EXPECT_FALSE(past("1 begincidrange <FFFF> <0000> 65535 endcidrange"));  // high below low
    EXPECT_TRUE(past("1 begincidrange <FFFF> <0000> 65536 endcidrange"));
    EXPECT_FALSE(past("1 begincidchar <01> 65535 endcidchar"));
    EXPECT_TRUE(past("1 begincidchar <01> 65536 endcidchar"));
    EXPECT_FALSE(past("1 begincidchar <01> -70000 endcidchar"));  // unusable
    EXPECT_FALSE(past("1 begincidrange <0000000000> <FF> 1 endcidrange"));
    EXPECT_FALSE(past("1 begincidrange <> <FFFF> 0 endcidrange"));  // empty is 0
    // The first entry ends at CID 1 and the second at 2 + 65535 = 65537, so the scan must go on
    // past a harmless entry.
    EXPECT_TRUE(past("2 begincidrange <00> <01> 0 <0000> <FFFF> 2 endcidrange"));
    // The bf operators map codes to Unicode text and not to CIDs, so their numbers are no concern
    // of this limit.
    EXPECT_FALSE(past("1 beginbfrange <0000> <FFFF> <0001> endbfrange"));
}

// A document whose one page draws `content` and carries `page_extra`, with
// more objects added by `more`.
std::vector<std::string> limit_messages(const std::string& content, const std::string& page_extra = "",
                                        const std::function<void(PdfBuilder&)>& more = {}) {
    auto pdf = PdfBuilder::minimal(content);
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + page_extra + " >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.trailer("/ID [<01> <02>]");
    // Runs after the page and trailer are set up, so a case can also define one of their objects
    // again, as the budget test does with content stream 4.
    if (more) more(pdf);
    auto issues = verify(open_pdf(pdf), Level::A2b);
    std::vector<std::string> out;
    // Keeps the order in which verify lists the findings, which the document tests compare
    // exactly.
    for (const auto& i : issues)
        if (i.clause == "6.1.13") out.push_back(i.message);
    return out;
}

// Documents are compared with the full list of limit messages, so a missing, repeated or misplaced
// finding fails as well as a wrong one.
TEST(Limits, DocumentScan) {
    const std::string integer = "An integer is outside the 32-bit range";
    const std::string string = "A string is longer than 32767 bytes";
    const std::string cmap = "A CMap maps a character code to a CID above 65535";
    const std::string name = "A name is longer than 127 bytes";
    EXPECT_EQ(limit_messages("0 0 m"), std::vector<std::string>{});
    EXPECT_EQ(limit_messages("3000000000 0 m"), std::vector<std::string>{integer});
    // In a Form no page uses.
    EXPECT_EQ(limit_messages("0 0 m", "", [](PdfBuilder& p) { p.stream(9, "/Subtype /Form /BBox [0 0 1 1]", "3000000000 0 m"); }),
              std::vector<std::string>{integer});
    // A stream without /Subtype is scanned only with /BBox and no /ShadingType.
    EXPECT_EQ(limit_messages("0 0 m", "", [](PdfBuilder& p) { p.stream(9, "/BBox [0 0 1 1] /ShadingType 4", "3000000000 0 m"); }),
              std::vector<std::string>{});
    // The data of an image reads like operators here but is sample data, so it must not be scanned
    // as content.
    EXPECT_EQ(limit_messages("0 0 m", "", [](PdfBuilder& p) { p.stream(9, "/Subtype /Image", "3000000000 0 m"); }),
              std::vector<std::string>{});
    // Two overlong strings: one finding; the order is integer, real, string, CMap, name.
    EXPECT_EQ(limit_messages("0 0 m", "", [](PdfBuilder& p) {
                  // The object numbers run against the expected order: the strings are in 9 and
                  // 10, the integer is in 11, and yet the integer is reported first. The order
                  // follows the kind of limit, not the place where it was broken.
                  p.object(9, "(" + std::string(32768, 'a') + ")");
                  p.object(10, "[(" + std::string(40000, 'b') + ") /" + std::string(128, 'n') + "]");
                  p.object(11, "[" + std::string("4294967296") + "]");
                  p.object(12, "<< /Subtype /Type0 /Encoding 13 0 R >>");
                  // This CMap is within the limit itself (CID 5). The finding needs the /UseCMap
                  // chain to be followed to object 14, whose range ends at 1 + 65535 = 65536.
                  p.stream(13, "/UseCMap 14 0 R", "1 begincidchar <01> 5 endcidchar");
                  p.stream(14, "", "1 begincidrange <0000> <FFFF> 1 endcidrange");
              }),
              (std::vector<std::string>{integer, string, cmap, name}));
    // A predefined CMap by name is not examined.
    EXPECT_EQ(limit_messages("0 0 m", "", [](PdfBuilder& p) { p.object(12, "<< /Subtype /Type0 /Encoding /Identity-H >>"); }),
              std::vector<std::string>{});
}

TEST(Limits, PageBoundaries) {
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Pages without a /MediaBox of their own inherit this one, which is within range, so objects 6
    // and 7 are judged by the boundary they add.
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 3 5 9] >>");              // five numbers
    // Two boundaries are too small here, one 2.5 units wide and one 1 by 1, but the page is
    // reported once.
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2.5 800] /TrimBox [0 0 1 1] >>");
    pdf.object(6, "<< /Type /Page /Parent 2 0 R /ArtBox [0 0 14401 10] >>");
    pdf.object(7, "<< /Type /Page /Parent 2 0 R /CropBox [0 0 8 9 null] >>");
    pdf.trailer("/ID [<01> <02>]");
    const auto issues = verify(open_pdf(pdf), Level::A2b);
    // The stored page index counts from 0 while the message counts from 1, so "Page 3" goes with
    // index 2.
    std::vector<std::pair<std::string, std::size_t>> got;
    for (const auto& i : issues)
        if (i.clause == "6.1.13") got.emplace_back(i.message, *i.page);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::size_t>>{
                       {"Page 3 has a boundary smaller than 3 or larger than 14400 units", 2},
                       {"Page 4 has a boundary smaller than 3 or larger than 14400 units", 3},
                   }));
}

TEST(Limits, HostileInputsEndWithinTheirBudgets) {
    // A content stream claiming 2 GiB of Flate output, and a CMap of
    // 100,000 ranges, each within range.
    std::string cmap = "100000 begincidrange\n";
    // Each line takes 16 bytes, about 1.6 million in all, well under kCMapBudget. No entry breaks
    // the limit, so the scan can't stop early and has to read them all.
    for (int i = 0; i < 100000; ++i) cmap += "<0000> <0001> 0\n";
    cmap += "endcidrange";
    const auto bomb = dovel_filters::testing::zeros_deflated(512);
    auto messages = limit_messages("0 0 m", "", [&](PdfBuilder& p) {
        p.object(12, "<< /Subtype /Type0 /Encoding 13 0 R >>");
        p.stream(13, "", cmap);
        // Replaces the page's content stream 4, whose decoded size is meant to use up the content
        // budget.
        p.stream(4, "/Filter /FlateDecode", std::string(bomb.begin(), bomb.end()));
        // Past the spent content budget: not scanned.
        p.stream(14, "/Subtype /Form /BBox [0 0 1 1]", "3000000000 0 m");
    });
    // The Form's 3000000000 would give an integer finding if it were scanned, so an empty list
    // shows that the scan ended before it.
    EXPECT_TRUE(messages.empty());
}

}  // namespace dovel_preflight::limits_test
