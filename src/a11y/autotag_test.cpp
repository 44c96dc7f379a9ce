/*
 * Builds small PDFs in memory, runs autotag_text on them, and checks either the exact refusal
 * message or the exact objects and page content written. untagged lays out the objects under fixed
 * numbers, open parses the result, and object_text and page_content read the document back after
 * the edit. The expected object numbers depend on that layout: 51 is the highest number it uses,
 * so the first object the tagger adds is 52. On success the result is a pair: the pages that got
 * tagged text, then the text objects tagged.
 */
#include "a11y/autotag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "a11y/structure.h"
#include "a11y/test_docs.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/pdf_builder.h"

namespace dovel_a11y::autotag {
namespace autotag_test {

using dovel_cos::object::Object;
using test_docs::canon;
using test_docs::open_text;
using test_docs::written;

// One complete text object that shows text. The cases put operators before or after it, so
// whatever a case reports comes from those additions and not from this string.
const std::string kText = "BT /F1 12 Tf 10 10 Td (Hi) Tj ET";

// An untagged document: catalog 1, pages 2, page k at 10 + k with content
// 30 + k, an image XObject 50 and a Form XObject 51 in every page's resources.
std::string untagged(const std::vector<std::string>& contents, const std::string& catalog_extra = "",
                     const std::string& page_extra = "") {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    std::string kids;
    // For k = 0 this writes page 10 with content 30, for k = 1 page 11 with content 31. The ranges
    // stay apart for up to 20 contents; a 21st would give a page the number 30 and a content
    // stream the number 50, both already taken.
    for (std::size_t k = 0; k < contents.size(); ++k) {
        const auto n = static_cast<std::uint32_t>(10 + k);
        kids += std::to_string(n) + " 0 R ";
        pdf.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(30 + k) +
                          " 0 R /Resources << /XObject << /Im 50 0 R /Fm 51 0 R >> >> " + page_extra + " >>");
        pdf.stream(30 + static_cast<std::uint32_t>(k), "", contents[k]);
    }
    // The page tree node is written after the loop because its Kids string and Count are only
    // complete then.
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    pdf.stream(50, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
               "\x80");
    // Number 51 is the highest in the file. Adding a higher one here would shift every number from
    // 52 up that the tests below expect.
    pdf.stream(51, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "");
    return pdf.build();
}

Document open(const std::vector<std::string>& contents, const std::string& catalog_extra = "",
              const std::string& page_extra = "") {
    return open_text(untagged(contents, catalog_extra, page_extra));
}

// Reads the object as it stands in the edited document. The result of get is dereferenced
// directly, so the object must exist.
std::string object_text(const Document& doc, ObjRef ref) { return written(*doc.get(ref.num, ref.generation)); }

// Looks the pages up again on each call, so it sees a Contents entry that autotag_text has
// replaced. Streams are joined in order with nothing between them, and one that has no decoded
// bytes adds nothing.
std::string page_content(const Document& doc, std::size_t index) {
    const auto pages = dovel_model::pages(doc);
    const auto streams = structure::decode_page_streams(doc, pages.at(index).dict);
    std::string out;
    for (const auto& s : *streams)
        if (s.decoded) out.append(s.decoded->bytes.begin(), s.decoded->bytes.end());
    return out;
}

// Each case holds one kind of content or key that stops the edit. Besides the message, the test
// checks that a refusal leaves the document's set of modified objects as it was.
TEST(AutotagText, RefusesWithTheMessageOfTheFirstProblem) {
    const std::string t = kText;
    struct Case {
        const char* name;
        std::vector<std::string> contents;
        std::string catalog_extra, page_extra;
        std::string message;
    };
    // Some rows pin down a boundary. A StructTreeRoot key counts as an existing tree even when its
    // value is null, and a text object that shows nothing does not count as text. Annots that is
    // not an array is refused like a filled one, and a Do is refused both for a form and for a
    // name missing from the resources.
    const std::vector<Case> cases = {
        {"tree", {t}, "/StructTreeRoot null", "", "the document already has a structure tree; review its existing tags instead"},
        {"form", {t}, "/AcroForm << /Fields [] >>", "",
         "page 1: form fields need their own tags; this text-only action cannot tag them"},
        {"no text", {"BT ET 0 0 m 1 1 l S"}, "", "", "the document has no text objects to tag"},
        {"parents", {t}, "", "/StructParents 0", "page 1: page already has a structure parent key"},
        {"annots", {t}, "", "/Annots [ << /Subtype /Square /Rect [0 0 1 1] >> ]",
         "page 1: annotations need separate structure tags"},
        {"annots not array", {t}, "", "/Annots 5", "page 1: annotations need separate structure tags"},
        {"tf outside", {"/F1 12 Tf BT (a) Tj ET"}, "", "", "page 1: unsupported or painted operator Tf"},
        {"q inside", {"BT q (a) Tj Q ET"}, "", "", "page 1: unsupported or painted operator q"},
        {"bmc", {"/X BMC BT (a) Tj ET EMC"}, "", "", "page 1: unsupported or painted operator BMC"},
        {"bdc", {"/P <</MCID 0>> BDC BT (a) Tj ET EMC"}, "", "", "page 1: unsupported or painted operator BDC"},
        {"form do", {t + " /Fm Do"}, "", "", "page 1: unsupported or painted operator Do"},
        {"missing do", {t + " /Nope Do"}, "", "", "page 1: unsupported or painted operator Do"},
        {"do in path", {t + " 0 0 m /Im Do"}, "", "", "page 1: painted content interrupts an unfinished path"},
        {"bt in path", {"0 0 m " + t}, "", "", "page 1: painted content interrupts an unfinished path"},
        {"unmatched et", {"ET"}, "", "", "page 1: unmatched ET operator"},
        {"unterminated bt", {"BT (a) Tj"}, "", "", "page 1: unterminated BT text object"},
        {"nested bt", {"BT BT (a) Tj ET ET"}, "", "", "page 1: unsupported or painted operator BT"},
        {"open path", {t + " 0 0 m 1 1 l"}, "", "", "page 1: unterminated path object"},
        {"malformed", {t + " ] "}, "", "", "page 1: content has malformed or too many operators"},
        {"second page", {t, "BT (a) Tj ET d0"}, "", "", "page 2: unsupported or painted operator d0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = open(c.contents, c.catalog_extra, c.page_extra);
        // Taken before the call so that the later comparison shows a refusal stages no edit. The
        // "second page" row depends on this: page 1 is acceptable and the problem appears only on
        // page 2.
        const auto before = doc.modified_objects();
        const auto r = autotag_text(doc);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(doc.modified_objects(), before);
    }
}

TEST(AutotagText, RefusesContentsThatAreNotStreams) {
    struct Case {
        std::string contents, message;
    };
    // The first value is no stream or array at all. The second is an array whose first entry is a
    // good stream, so the check has to look at each entry and not just the first.
    const std::vector<Case> cases = {
        {"5", "page 1: contents are not a stream or array of streams"},
        {"[30 0 R 5]", "page 1: contents include a non-stream object"},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
        pdf.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents " + c.contents + " >>");
        // Present in both cases, though only the second refers to it. That leaves the number 5 as
        // the sole reason for the second refusal.
        pdf.stream(30, "", kText);
        Document doc = open_text(pdf.build());
        const auto r = autotag_text(doc);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(AutotagText, RefusesACatalogThatIsNotIndirect) {
    Document doc = open({kText});
    // Copies the catalog out of object 1 and puts the copy straight into the trailer. The content
    // is unchanged; what differs is that Root is now a direct dictionary, with no object number
    // under which an edited catalog could be saved.
    Dict catalog = *structure::dict_of(*doc.get(1, 0));
    doc.trailer.set("Root", Object(std::move(catalog)));
    const auto r = autotag_text(doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "the PDF has no document catalog");
}

TEST(AutotagText, CountsPagesUpToTheLimit) {
    // Tests both sides of the limit: 1000 pages are tagged and 1001 are refused as a whole, not
    // tagged up to the limit.
    for (const std::size_t count : {std::size_t{1000}, std::size_t{1001}}) {
        Document doc = open_text(dovel_testing::PdfBuilder::helvetica_pages(std::vector<std::string>(count, kText)).build());
        const auto r = autotag_text(doc);
        if (count == 1000) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(*r, (std::pair<std::uint32_t, std::uint32_t>{1000, 1000}));
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), "the document has too many pages to auto-tag in one edit (maximum 1000)");
        }
    }
}

TEST(AutotagText, CapsTextObjectsPerPage) {
    std::string content;
    // Exactly 4096 text objects, the largest number accepted. The second document adds one more,
    // the 4097th, and must be refused.
    for (int i = 0; i < 4096; ++i) content += "BT (a) Tj ET\n";
    Document ok = open({content});
    ASSERT_TRUE(autotag_text(ok).has_value());
    Document over = open({content + "BT (a) Tj ET"});
    const auto r = autotag_text(over);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "page 1: too many text objects (maximum 4096)");
}

TEST(AutotagText, CapsOperationsPerPage) {
    std::string content = kText;
    // kText has 5 operators and the loop adds 200,000. Cutting the last two characters removes the
    // final " Q", which leaves 200,004 operators and one q still open. Too many operators gives
    // the same message as malformed content.
    for (int i = 0; i < 100'000; ++i) content += " q Q";
    Document doc = open({content.substr(0, content.size() - 2)});
    const auto r = autotag_text(doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "page 1: content has malformed or too many operators");
}

// Follows one text object through all that the edit writes: the new content stream, the structure
// elements, the parent tree, and the keys on the page and the catalog.
TEST(AutotagText, WrapsOneTextObject) {
    Document doc = open({"BT /F1 12 Tf 10 10 Td (Hi) Tj ET"});
    const auto r = autotag_text(doc);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
    // The content is written anew with one operator on each line, so the expected string differs
    // from the input in its line breaks as well as in the added BDC and EMC.
    EXPECT_EQ(page_content(doc, 0), "/P <</MCID 0>> BDC\nBT\n/F1 12 Tf\n10 10 Td\n(Hi) Tj\nET\nEMC\n");
    // Object numbers: root, Document element, the P element, the stream, the parent tree.
    EXPECT_EQ(object_text(doc, {52, 0}), canon("<</Type/StructTreeRoot/K 53 0 R/ParentTree 56 0 R/ParentTreeNextKey 1>>"));
    EXPECT_EQ(object_text(doc, {53, 0}), canon("<</Type/StructElem/S/Document/P 52 0 R/K[54 0 R]>>"));
    EXPECT_EQ(object_text(doc, {54, 0}), canon("<</Type/StructElem/S/P/P 53 0 R/Pg 10 0 R/K 0>>"));
    // The key 0 is the page's StructParents value, and the array behind it is indexed by MCID.
    // Marked content 0 on this page therefore leads to the P element 54.
    EXPECT_EQ(object_text(doc, {56, 0}), canon("<</Nums[0[54 0 R]]>>"));
    const auto page = doc.get(10, 0);
    EXPECT_EQ(written(*structure::dict_of(*page)->get("StructParents")), canon("0"));
    // The page points at the new stream 55 instead of the original stream 30.
    EXPECT_EQ(written(*structure::dict_of(*page)->get("Contents")), canon("55 0 R"));
    const auto cat = doc.get(1, 0);
    EXPECT_EQ(written(*structure::dict_of(*cat)->get("StructTreeRoot")), canon("52 0 R"));
    EXPECT_EQ(written(*structure::dict_of(*cat)->get("MarkInfo")), canon("<</Marked true>>"));
}

TEST(AutotagText, WrapsPathsImagesAndShadingsAsArtifacts) {
    struct Case {
        const char* name;
        std::string content, expected;
    };
    // A wrapper opens before the first operator of a path, since marked content can't begin
    // between building a path and painting it. A path ended by n paints nothing, so it gets no
    // wrapper. Surplus q and Q are accepted. A text object without shown text stays bare and uses
    // up no MCID, so the next one still gets 0.
    const std::vector<Case> cases = {
        {"stroke in q", "q 0 0 m 10 10 l S Q " + kText,
         "q\n/Artifact BMC\n0 0 m\n10 10 l\nS\nEMC\nQ\n/P <</MCID 0>> BDC\n"},
        {"clip stays", "q 0 0 5 5 re W n " + kText, "q\n0 0 5 5 re\nW\nn\n/P <</MCID 0>> BDC\n"},
        {"image", "/Im Do " + kText, "/Artifact BMC\n/Im Do\nEMC\n/P <</MCID 0>> BDC\n"},
        {"bare fill", "f " + kText, "/Artifact BMC\nf\nEMC\n"},
        {"shading", "/Sh sh " + kText, "/Artifact BMC\n/Sh sh\nEMC\n"},
        {"unbalanced q and Q", "q q " + kText + " Q Q Q", "q\nq\n/P <</MCID 0>> BDC\nBT\n"},
        {"empty text object", "BT /F1 1 Tf ET " + kText, "BT\n/F1 1 Tf\nET\n/P <</MCID 0>> BDC\nBT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = open({c.content});
        const auto r = autotag_text(doc);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        // Compares only as much of the content as the case spells out, so a case can stop once its
        // point is made.
        EXPECT_EQ(page_content(doc, 0).substr(0, c.expected.size()), c.expected);
    }
}

TEST(AutotagText, NumbersPerPageAndSkipsUntouchedPages) {
    // Page 1 has two text objects, page 2 only a stroked path, page 3 nothing and page 4 one text
    // object. The expected pair is therefore 2 pages and 3 text objects.
    Document doc = open({kText + " " + kText, "0 0 m 1 1 l S", "", kText});
    const auto r = autotag_text(doc);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, (std::pair<std::uint32_t, std::uint32_t>{2, 3}));
    const auto pages = dovel_model::pages(doc);
    EXPECT_EQ(written(*pages[0].dict.get("StructParents")), canon("0"));
    // Page 2 has an artifact but no tagged text, so it needs no entry in the parent tree and gets
    // no key.
    EXPECT_FALSE(pages[1].dict.contains("StructParents"));
    EXPECT_NE(written(*pages[1].dict.get("Contents")), "31 0 R");
    // An empty page has nothing to wrap and keeps its original stream.
    EXPECT_EQ(written(*pages[2].dict.get("Contents")), canon("32 0 R"));
    // StructParents keys count the pages with tagged text, not page positions: the fourth page
    // gets 1, the next free key after page 1.
    EXPECT_EQ(written(*pages[3].dict.get("StructParents")), canon("1"));
    EXPECT_NE(page_content(doc, 3).find("/P <</MCID 0>> BDC"), std::string::npos);
    EXPECT_NE(page_content(doc, 0).find("/P <</MCID 1>> BDC"), std::string::npos);
    // root 52, Document 53, page 1: P 54, 55, stream 56; page 2: stream 57; page 4: P 58, stream 59; tree 60
    EXPECT_EQ(object_text(doc, {53, 0}), canon("<</Type/StructElem/S/Document/P 52 0 R/K[54 0 R 55 0 R 58 0 R]>>"));
    // Key 0 lists two elements because page 1 has MCIDs 0 and 1. Key 1 lists one, because
    // numbering starts again at 0 on page 4.
    EXPECT_EQ(object_text(doc, {60, 0}), canon("<</Nums[0[54 0 R 55 0 R]1[58 0 R]]>>"));
    EXPECT_EQ(object_text(doc, {58, 0}), canon("<</Type/StructElem/S/P/P 53 0 R/Pg 13 0 R/K 0>>"));
}

TEST(AutotagText, KeepsMarkInfoEntries) {
    struct Case {
        std::string mark_info, expected;
    };
    // Other entries of an existing MarkInfo are kept, and Marked is added or changed to true. A
    // value that is no dictionary has nothing to keep and is replaced.
    const std::vector<Case> cases = {
        {"/MarkInfo << /Suspects false >>", "<</Suspects false/Marked true>>"},
        {"/MarkInfo << /Marked false /Suspects true >>", "<</Marked true/Suspects true>>"},
        {"/MarkInfo 7", "<</Marked true>>"},
    };
    for (const auto& c : cases) {
        Document doc = open({kText}, c.mark_info);
        ASSERT_TRUE(autotag_text(doc).has_value());
        EXPECT_EQ(written(*structure::dict_of(*doc.get(1, 0))->get("MarkInfo")), canon(c.expected));
    }
}

TEST(AutotagText, AcceptsAnEmptyAnnotsArray) {
    // An Annots key alone is no reason to refuse; an empty array holds no annotation that would
    // need a tag.
    Document doc = open({kText}, "", "/Annots []");
    EXPECT_TRUE(autotag_text(doc).has_value());
}

}  // namespace autotag_test
}  // namespace dovel_a11y::autotag
