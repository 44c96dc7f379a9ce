/*
 * Builds small tagged PDFs in memory, runs the artifact edits on them and compares the resulting
 * objects with expected PDF text. Most tests start from doc_with, kTags and kContent, whose object
 * numbers and MCIDs must agree: tags 7, 8 and 9 own MCIDs 0, 1 and 4. A test varies one of the
 * three, calls an edit, then reads the page content, the parent's /K and the parent tree back.
 * Changing a number in one of the shared fixtures therefore changes what many expectations mean.
 */
#include "a11y/artifact.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "a11y/test_docs.h"
#include "cos/writer.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/pdf_builder.h"

namespace dovel_a11y::artifact {
namespace artifact_test {

using test_docs::open_text;

using test_docs::canon;
using test_docs::written;

// Writes the stored value as it stands, without following a reference, so an indirect entry
// compares as "50 0 R". A missing object, a value without a dictionary and a missing key all give
// "absent"; only generation 0 is looked up.
std::string key_of(const Document& doc, std::uint32_t num, std::string_view key) {
    const auto o = doc.get(num, 0);
    const Dict* d = o ? structure::dict_of(*o) : nullptr;
    const Object* v = d ? d->get(key) : nullptr;
    return v ? written(*v) : "absent";
}

// The decoded content of the page's streams, joined with "|".
std::string page_content(const Document& doc) {
    const auto pages = dovel_model::pages(doc);
    const auto streams = structure::decode_page_streams(doc, pages.at(0).dict);
    std::string out;
    for (const auto& s : *streams) {
        // The separator depends on the text gathered so far, not on the stream's position, so an
        // empty first stream leaves no leading "|". A later stream that could not be decoded still
        // adds its separator but no bytes.
        if (!out.empty()) out += "|";
        if (s.decoded) out.append(s.decoded->bytes.begin(), s.decoded->bytes.end());
    }
    return out;
}

// A tagged page: catalog 1, pages 2, page 3 (/StructParents 0) with the
// content streams given as 50, 51, ..., root 5 with the parent tree 40,
// section 6 holding the tags.
Document doc_with(const std::vector<std::string>& contents, const std::map<std::uint32_t, std::string>& objects,
                  const std::string& contents_entry = "") {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string refs;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        pdf.stream(50 + static_cast<std::uint32_t>(i), "", contents[i]);
        refs += std::to_string(50 + i) + " 0 R ";
    }
    // Without an override /Contents is an array even for one stream, which lets the tests see
    // whether an edit keeps the array or reduces it to one reference.
    const std::string entry = contents_entry.empty() ? "[" + refs + "]" : contents_entry;
    // /MC0 leads to MCID 4 through the page's resources, so "/P /MC0 BDC" is found only when the
    // named property list is looked up.
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /StructParents 0 /Contents " + entry +
                      " /Resources << /Properties << /MC0 << /MCID 4 >> >> >> >>");
    pdf.object(5, "<< /Type /StructTreeRoot /K [6 0 R] /ParentTree 40 0 R >>");
    // The position in the inner array is the MCID: 0 belongs to 7, 1 to 8, 2 to 4 to 9, and 5 to 7
    // again. Tag 9 fills three slots although its /K names only MCID 4, so an edit that clears
    // just the slot of its own MCID would show up.
    pdf.object(40, "<< /Nums [0 [7 0 R 8 0 R 9 0 R 9 0 R 9 0 R 7 0 R]] >>");
    for (const auto& [n, body] : objects) pdf.object(n, body);
    return open_text(pdf.build());
}

// Each leaf holds its MCID as a bare number in /K, and section 6 lists each leaf once. Tests copy
// this map and overwrite single entries, so the rest of the tree stays valid around the one
// change.
const std::map<std::uint32_t, std::string> kTags = {
    {6, "<< /S /Sect /P 5 0 R /K [7 0 R 8 0 R 9 0 R] >>"},
    {7, "<< /S /P /P 6 0 R /Pg 3 0 R /K 0 >>"},
    {8, "<< /S /Figure /P 6 0 R /Pg 3 0 R /K 1 >>"},
    {9, "<< /S /P /P 6 0 R /Pg 3 0 R /K 4 >>"},
};

// Two sequences carry their MCID inline and the third names it through /MC0, which covers both
// forms of BDC operand.
const std::string kContent =
    "/P << /MCID 0 >> BDC 0 0 1 1 re f EMC /Figure << /MCID 1 >> BDC 1 1 2 2 re f EMC /P /MC0 BDC 2 2 m 3 3 l S EMC";

TEST(MarkTagArtifact, RewritesContentAndLeavesTheStructure) {
    auto doc = doc_with({kContent}, kTags);
    ASSERT_TRUE(mark_tag_artifact(doc, 9, 0));
    // Only the opening operator of the third sequence changes; its drawing operators, its EMC and
    // the two other sequences stay as they were.
    EXPECT_EQ(page_content(doc),
              "/P << /MCID 0 >> BDC 0 0 1 1 re f EMC /Figure << /MCID 1 >> BDC 1 1 2 2 re f EMC /Artifact BMC 2 2 m "
              "3 3 l S EMC");
    const auto contents = key_of(doc, 3, "Contents");
    EXPECT_NE(contents, canon("50 0 R"));
    EXPECT_EQ(key_of(doc, 50, "Length"), std::to_string(kContent.size()));  // the old stream stays
    // The one-entry array has become a plain reference to a new stream, so as_ref must succeed
    // here.
    const auto ref = doc.get(3, 0)->as_dict()->get("Contents")->as_ref();
    ASSERT_TRUE(ref);
    EXPECT_EQ(key_of(doc, ref->num, "Filter"), "/FlateDecode");
    EXPECT_EQ(key_of(doc, 6, "K"), canon("[7 0 R 8 0 R]"));
    // All three slots of tag 9 turn to null instead of being removed. The array keeps its length,
    // so the 7 at position 5 still answers for MCID 5.
    EXPECT_EQ(key_of(doc, 40, "Nums"), canon("[0 [7 0 R 8 0 R null null null 7 0 R]]"));
    // The tag object itself remains with its /S, but has lost its link to the parent.
    EXPECT_EQ(key_of(doc, 9, "P"), "absent");
    EXPECT_EQ(key_of(doc, 9, "S"), "/P");
}

TEST(MarkTagArtifact, Refusals) {
    // Each case overwrites or adds objects on top of kTags and names the tag to mark. In the
    // first, MCID 4 is drawn but 5 is not, and one missing MCID is enough to refuse. Tag 12 points
    // to section 6 as its parent, but the section does not list it, so it is not reachable.
    const struct {
        std::vector<std::string> contents;
        std::map<std::uint32_t, std::string> changes;
        std::uint32_t tag;
        std::string message;
    } cases[] = {
        {{kContent}, {{9, "<< /S /P /P 6 0 R /Pg 3 0 R /K [4 5] >>"}}, 9,
         "the tag's marked content was not found on its page"},
        // Marked content on another page: MCID 4 there is not this page's 4.
        {{kContent}, {{9, "<< /S /P /P 6 0 R /Pg 3 0 R /K [4 << /Type /MCR /Pg 30 0 R /MCID 0 >>] >>"}, {30, "<< /Type /Page >>"}},
         9, "the tag's marked content was not found on its page"},
        {{kContent}, {{9, "<< /S /P /P 6 0 R /Pg 3 0 R /K [4 << /S /Span >>] >>"}}, 9,
         "the tag has child structure elements; mark a leaf tag instead"},
        {{kContent}, {{9, "<< /S /P /P 6 0 R /Pg 3 0 R >>"}}, 9, "the tag has no direct marked content"},
        {{kContent}, {{9, "<< /S /P /P 6 0 R /K 4 >>"}}, 9, "the tag has no page"},
        {{kContent}, {{9, "<< /S /P /P 6 0 R /Pg 30 0 R /K 4 >>"}, {30, "<< /Type /Page >>"}}, 9, "the tag has no page"},
        {{kContent}, {{9, "<< /S /P /P << >> /Pg 3 0 R /K 4 >>"}}, 9, "the tag has no removable structure-tree parent"},
        {{kContent}, {{6, "<< /S /Sect /P 5 0 R /K [7 0 R 8 0 R 9 0 R 9 0 R] >>"}}, 9,
         "the parent must list the tag exactly once"},
        {{kContent}, {{12, "<< /S /P /P 6 0 R /Pg 3 0 R /K 4 >>"}}, 12,
         "object 12 is not a reachable indirect structure tag"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one case's damage to the tree out of the next.
        auto objects = kTags;
        for (const auto& [n, body] : c.changes) objects[n] = body;
        auto doc = doc_with(c.contents, objects);
        const auto r = mark_tag_artifact(doc, c.tag, 0);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
    auto plain = open_text(dovel_testing::PdfBuilder::minimal().build());
    EXPECT_EQ(mark_tag_artifact(plain, 3, 0).error().message(), "the document has no tags");
}

// MCID 1 lies in the middle stream, so 51 must get a new reference while 50 and 52 keep theirs and
// the array keeps its three entries.
TEST(MarkTagArtifact, OnlyTheChangedStreamIsReplaced) {
    auto doc = doc_with({"/P << /MCID 0 >> BDC EMC", "/Figure << /MCID 1 >> BDC 1 1 2 2 re f EMC",
                         "/P /MC0 BDC 0 0 m 1 1 l S EMC"},
                        kTags);
    ASSERT_TRUE(mark_tag_artifact(doc, 8, 0));
    const auto* contents = doc.get(3, 0)->as_dict()->get("Contents")->as_array();
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->size(), 3u);
    EXPECT_EQ((*contents)[0].as_ref(), (ObjRef{50, 0}));
    EXPECT_NE((*contents)[1].as_ref(), (ObjRef{51, 0}));
    EXPECT_EQ((*contents)[2].as_ref(), (ObjRef{52, 0}));
    EXPECT_EQ(page_content(doc), "/P << /MCID 0 >> BDC EMC|/Artifact BMC 1 1 2 2 re f EMC|/P /MC0 BDC 0 0 m 1 1 l S EMC");
}

TEST(MarkTagArtifact, DamagedStreams) {
    // A Flate stream cut short decodes partly: damaged.
    std::string plain;
    for (int i = 0; i < 400; ++i) plain += "0 0 m " + std::to_string(i) + " 1 l S\n";
    const auto whole = dovel_cos::object::Stream::flate(
        Dict(), std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    const auto view = whole.data.view();
    std::vector<std::uint8_t> raw(view.begin(), view.end());
    // Cutting the compressed bytes in half keeps a valid beginning, so decoding yields some
    // content before it fails.
    raw.resize(raw.size() / 2);
    Dict dict;
    dict.set("Filter", Object::name("FlateDecode"));
    const auto damaged = Object(dovel_cos::object::Stream::from_raw(std::move(dict), std::move(raw)));
    const std::string message =
        "the tag's marked content may be in a damaged or unreadable content stream, or after the damage, so "
        "nothing was changed";
    // The tag's sequence after the damaged stream is refused; before it, it
    // is rewritten and the damaged stream keeps its reference.
    for (const std::uint32_t damaged_number : {50u, 51u}) {
        // Both streams hold MCID 4. With 50 damaged, the intact match in 51 comes after the damage
        // and is refused; with 51 damaged, the match in 50 comes first and is rewritten.
        auto doc = doc_with({"/P /MC0 BDC 0 0 m 1 1 l S EMC", "/P /MC0 BDC 0 0 m 1 1 l S EMC"}, kTags);
        doc.set(damaged_number, 0, damaged);
        const auto r = mark_tag_artifact(doc, 9, 0);
        if (damaged_number == 50) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), message);
        } else {
            ASSERT_TRUE(r) << r.error().message();
            const auto* contents = doc.get(3, 0)->as_dict()->get("Contents")->as_array();
            EXPECT_EQ((*contents)[1].as_ref(), (ObjRef{51, 0}));
        }
    }
    // Not found on a page with a damaged stream: the damaged refusal too.
    auto doc = doc_with({"q Q", "/P /MC0 BDC 0 0 m 1 1 l S EMC"}, kTags);
    doc.set(50, 0, damaged);
    // The trailing x stands as an operator, which makes the dictionary before it the first
    // operand. MCID 5 is drawn nowhere, yet the damage is reported, since the unread part could
    // have held it.
    doc.set(9, 0, *test_docs::operands_of("<< /S /P /P 6 0 R /Pg 3 0 R /K [4 5] >> x").begin());
    EXPECT_EQ(mark_tag_artifact(doc, 9, 0).error().message(), message);
}

TEST(MarkTagArtifact, ASingleArrayEntryBecomesTheEntry) {
    auto doc = doc_with({kContent}, kTags, "[50 0 R]");
    ASSERT_TRUE(mark_tag_artifact(doc, 7, 0));
    EXPECT_TRUE(doc.get(3, 0)->as_dict()->get("Contents")->as_ref());
}

TEST(MarkDecorative, TolerantRemoval) {
    // Here kids is the /K expected on section 6 afterwards, and rewritten tells whether the page
    // must contain an /Artifact sequence. The two are independent: the figure can leave its parent
    // without a rewrite, and be rewritten without leaving.
    const struct {
        std::string figure;
        std::string content;
        std::string kids;
        bool rewritten;
    } cases[] = {
        // Drawn: the content becomes an artifact, the parent tree loses it.
        {"<< /S /Figure /P 6 0 R /Pg 3 0 R /K 1 >>", kContent, "[7 0 R 9 0 R]", true},
        // One of two MCIDs drawn suffices.
        {"<< /S /Figure /P 6 0 R /Pg 3 0 R /K [1 5] >>", kContent, "[7 0 R 9 0 R]", true},
        // Not drawn: the content stays, the figure still leaves its parent.
        {"<< /S /Figure /P 6 0 R /Pg 3 0 R /K 8 >>", kContent, "[7 0 R 9 0 R]", false},
        // No page at all.
        {"<< /S /Figure /P 6 0 R /K 1 >>", kContent, "[7 0 R 9 0 R]", false},
        // An MCID that a reference places on another page is not looked for here.
        {"<< /S /Figure /P 6 0 R /Pg 3 0 R /K << /Type /MCR /Pg 30 0 R /MCID 0 >> >>", kContent, "[7 0 R 9 0 R]",
         false},
        // Without /P it stays in the tree.
        {"<< /S /Figure /Pg 3 0 R /K 1 >>", kContent, "[7 0 R 8 0 R 9 0 R]", true},
    };
    for (const auto& c : cases) {
        auto objects = kTags;
        objects[8] = c.figure;
        auto doc = doc_with({c.content}, objects);
        const auto r = mark_decorative(doc, 8, 0);
        ASSERT_TRUE(r) << c.figure << r.error().message();
        EXPECT_EQ(key_of(doc, 6, "K"), canon(c.kids)) << c.figure;
        EXPECT_EQ(page_content(doc).find("/Artifact BMC") != std::string::npos, c.rewritten) << c.figure;
        if (c.rewritten) {
            // Figure 8 owns slot 1 only, so just that slot becomes null.
            EXPECT_EQ(key_of(doc, 40, "Nums"), canon("[0 [7 0 R null 9 0 R 9 0 R 9 0 R 7 0 R]]"));
        }
        // The figure's own /P is left alone: it is absent afterwards only where the case never had
        // one. mark_tag_artifact differs, as it removes /P.
        EXPECT_EQ(key_of(doc, 8, "P") == "absent", c.figure.find("/P 6") == std::string::npos);
    }
}

// Both listings of the figure disappear, while mark_tag_artifact refuses a parent that lists its
// tag twice.
TEST(MarkDecorative, ListedTwiceAndRefusals) {
    auto objects = kTags;
    objects[6] = "<< /S /Sect /P 5 0 R /K [8 0 R 7 0 R 8 0 R 9 0 R] >>";
    auto doc = doc_with({kContent}, objects);
    ASSERT_TRUE(mark_decorative(doc, 8, 0));
    EXPECT_EQ(key_of(doc, 6, "K"), canon("[7 0 R 9 0 R]"));
    auto other = doc_with({kContent}, kTags);
    EXPECT_EQ(mark_decorative(other, 7, 0).error().message(), "object 7 is not a figure");
    // The refusal must come before the first write, so the document has no modified objects.
    EXPECT_TRUE(other.modified_objects().empty());
}

TEST(ParentTree, IndirectArraysAndOtherKeys) {
    auto objects = kTags;
    auto doc = doc_with({kContent}, objects);
    // Keys 1 and 0 share the indirect array 41, the keys are out of order, and the last key, 2,
    // has no value after it.
    doc.set(40, 0, Object(Dict::from_pairs({{"Nums", Object(dovel_cos::object::Array{
                                                            Object(std::int64_t{1}), Object(ObjRef{41, 0}),
                                                            Object(std::int64_t{0}), Object(ObjRef{41, 0}), Object(std::int64_t{2})})}})));
    doc.set(41, 0, Object(dovel_cos::object::Array{Object(ObjRef{8, 0}), Object(ObjRef{7, 0})}));
    // The change must land in object 41 itself, since /Nums holds only a reference to it.
    ASSERT_TRUE(clear_parent_tree(doc, 0, {8, 0}));
    EXPECT_EQ(written(*doc.get(41, 0)), canon("[null 7 0 R]"));
    // Key 5 is not in the tree: the call succeeds and changes nothing, although 7 is present in
    // the array under other keys.
    ASSERT_TRUE(clear_parent_tree(doc, 5, {7, 0}));
    EXPECT_EQ(written(*doc.get(41, 0)), canon("[null 7 0 R]"));
}

}  // namespace artifact_test
}  // namespace dovel_a11y::artifact
