// Marked content compared before and after a rewrite, and the structure tree
// cleaned of descriptions and references to what was removed.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "redact/page.h"
#include "redact/tags.h"
#include "redact/test_util.h"

namespace {
namespace tags_test {

using namespace dovel_redact;
using namespace dovel_redact::tags;
using dovel_cos::object::Array;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A document whose page resources are given; objects 10 and up are the
// caller's.
Document with_resources(const std::string& resources, const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
    auto b = test_util::one_page("/Resources " + resources);
    for (const auto& [n, body] : objects) b.object(n, body);
    return test_util::open_built(b);
}

// Page 3 and its /Resources must exist: the pointers are followed without a check. The dictionary
// is copied out, so the result doesn't depend on the held objects.
Dict page_resources(const Document& doc) {
    auto page = doc.get(3, 0);
    return *dict_of(doc.resolve(*page->as_dict()->get("Resources")).get());
}

// The canonical form writes one operation a line with single spaces and leaves out the
// marked-content operators and whatever stands outside a sequence with an MCID, here the first
// square. Two contents that differ only in spacing then compare equal byte by byte.
TEST(ByMcid, ReadsSequencesInCanonicalForm) {
    const Document doc = with_resources("<< >>", {});
    const std::string content =
        "0 0 9 9 re f /P <</MCID 1>> BDC 0  0 1 1 re f /Q <</MCID 2>> BDC (a) Tj EMC /X BMC n EMC EMC EMC";
    const Marked m = by_mcid(doc, Dict(), bytes(content));
    EXPECT_EQ(std::string(m.bytes.begin(), m.bytes.end()), "0 0 1 1 re\nf\n(a) Tj\nn\n");
    ASSERT_EQ(m.sequences.size(), 2u);
    // Ranges are half-open offsets into m.bytes. The re line takes 11 bytes and f 2, so (a) Tj
    // starts at 13 and ends at 20; n brings the end of the outer sequence to 22.
    EXPECT_EQ(m.sequences.at(2).ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{13, 20}}));
    EXPECT_EQ(m.sequences.at(1).ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 22}}))
        << "the inner sequence ends first; the stray EMC is ignored";
    EXPECT_TRUE(m.sequences.at(1).painted && m.sequences.at(2).painted);
}

TEST(Touched, ComparesEachSequenceBeforeAndAfter) {
    // changed and unpainted are the expected sets, made of MCIDs found in before. A sequence
    // deleted whole is in both; one that painted nothing to begin with and stays as it was is in
    // unpainted only.
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        McidSet changed;
        McidSet unpainted;
    };
    const std::string sq = "/P <</MCID 1>> BDC 0 0 1 1 re f EMC";
    // Nested sequences share bytes: a square changed inside MCID 2 inside MCID 1 changes both,
    // while a change after the last EMC belongs to neither. What counts as painting is the
    // operator with its operands, so () Tj doesn't paint but an XObject, a shading or an inline
    // image does.
    const std::vector<Case> cases = {
        {"a sequence deleted whole", sq, "", {1}, {1}},
        {"only the spacing changed", "/P <</MCID 1>> BDC 0  0 1 1 re   f EMC", "/P<</MCID 1>>BDC 0 0 1 1 re f EMC", {}, {}},
        {"unchanged but painting nothing", "/P <</MCID 2>> BDC 0 0 1 1 re n 1 0 0 rg EMC",
         "/P <</MCID 2>> BDC 0 0 1 1 re n 1 0 0 rg EMC", {}, {2}},
        {"Tj of an empty string does not paint", "/P <</MCID 1>> BDC (a) Tj EMC", "/P <</MCID 1>> BDC () Tj EMC", {1}, {1}},
        {"TJ of numbers and empty strings does not paint", "/P <</MCID 1>> BDC [(a)] TJ EMC",
         "/P <</MCID 1>> BDC [-100 ()] TJ EMC", {1}, {1}},
        {"TJ with one non-empty string paints", "/P <</MCID 1>> BDC [(a)] TJ EMC", "/P <</MCID 1>> BDC [-100 (b)] TJ EMC",
         {1}, {}},
        {"quote operators with text paint", "/P <</MCID 1>> BDC (a) ' EMC", "/P <</MCID 1>> BDC 1 2 (b) \" EMC", {1}, {}},
        {"inner changes count for the outer sequence",
         "/P <</MCID 1>> BDC /Q <</MCID 2>> BDC 0 0 1 1 re f EMC 5 5 1 1 re f EMC",
         "/P <</MCID 1>> BDC /Q <</MCID 2>> BDC 0 0 2 2 re f EMC 5 5 1 1 re f EMC", {1, 2}, {}},
        {"BMC and BDC without an MCID keep the depth",
         "/P <</MCID 1>> BDC /X BMC /Y <<>> BDC 0 0 1 1 re f EMC EMC EMC 9 9 1 1 re f",
         "/P <</MCID 1>> BDC /X BMC /Y <<>> BDC 0 0 1 1 re f EMC EMC EMC 8 8 1 1 re f", {}, {}},
        {"one MCID in two sequences compares both in the order they end",
         "/P <</MCID 1>> BDC 0 0 1 1 re f EMC /P <</MCID 1>> BDC 2 2 1 1 re f EMC",
         "/P <</MCID 1>> BDC 2 2 1 1 re f EMC /P <</MCID 1>> BDC 0 0 1 1 re f EMC", {1}, {}},
        {"a stray EMC is ignored, an open sequence ends at the end", "EMC /P <</MCID 1>> BDC 0 0 1 1 re f",
         "EMC EMC /P <</MCID 1>> BDC 0 0 1 1 re f", {}, {}},
        {"an open sequence emptied", "/P <</MCID 1>> BDC 0 0 1 1 re f", "/P <</MCID 1>> BDC", {1}, {1}},
        {"a whole real MCID counts", "/P <</MCID 3.0>> BDC 0 0 1 1 re f EMC", "", {3}, {3}},
        {"a fractional MCID gives none", "/P <</MCID 3.5>> BDC 0 0 1 1 re f EMC", "", {}, {}},
        {"a direct property list's MCID as a reference gives none", "/P <</MCID 10 0 R>> BDC 0 0 1 1 re f EMC", "", {},
         {}},
        {"named property lists, directly and by reference", "/P /MC0 BDC 0 0 1 1 re f EMC /P /MC1 BDC f EMC",
         "/P /MC0 BDC EMC /P /MC1 BDC f EMC", {7}, {7}},
        {"a named list whose MCID is a reference", "/P /MC2 BDC 0 0 1 1 re f EMC", "", {9}, {9}},
        {"MCIDs only in the new content are not reported", "", sq, {}, {}},
        {"an XObject, an inline image and a shading paint", "/P <</MCID 1>> BDC /Im0 Do EMC /P <</MCID 2>> BDC /S sh EMC",
         "/P <</MCID 1>> BDC BI /W 1 /H 1 /BPC 1 /CS /G ID \x01 EI EMC /P <</MCID 2>> BDC /S sh EMC", {1}, {}},
    };
    // MC0 gives MCID 7 directly, MC1 gives 8 through a referenced list, and MC2 gives 9 through a
    // referenced number. Object 10 is there for the inline << /MCID 10 0 R >>: a content stream
    // can't hold references, so neither 10 nor the 4 behind it may come out.
    const Document doc = with_resources("<< /Properties << /MC0 << /MCID 7 >> /MC1 11 0 R /MC2 << /MCID 12 0 R >> >> >>",
                                        {{10, "4"}, {11, "<< /MCID 8 >>"}, {12, "9"}});
    const Dict res = page_resources(doc);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Touched t = touched(doc, res, bytes(c.before), bytes(c.after));
        EXPECT_EQ(t.changed_mcids, c.changed);
        EXPECT_EQ(t.unpainted_mcids, c.unpainted);
    }
}

TEST(Touched, OfAContentAndItselfIsEmptyUnlessNothingPaints) {
    const Document doc = with_resources("<< >>", {});
    // W n only sets a clip, so MCID 2 paints nothing and is listed though nothing changed. The
    // text in MCID 1 counts as painted even with no resources to find /F1 in.
    const std::string c = "/P <</MCID 1>> BDC BT /F1 9 Tf (x) Tj ET EMC /P <</MCID 2>> BDC 0 0 1 1 re W n EMC";
    const Touched t = touched(doc, Dict(), bytes(c), bytes(c));
    EXPECT_TRUE(t.changed_mcids.empty());
    EXPECT_EQ(t.unpainted_mcids, McidSet{2});
}

// --- the structure tree ---

// Pages 3 and 4; structure tree root 10 with /K 11 and /ParentTree 20.
struct Tree {
    Document doc = Document::new_empty();

    // The fixed objects come first and the caller's last, so a test can pass its own object 20 in
    // place of the empty parent tree. Object 11 must come from the caller, as the root's /K names
    // it.
    explicit Tree(const std::vector<std::pair<std::uint32_t, std::string>>& objects, std::string root_extra = "") {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
        b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
        b.object(10, "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R " + root_extra + " >>");
        b.object(20, "<< /Nums [] >>");
        for (const auto& [n, body] : objects) b.object(n, body);
        doc = test_util::open_built(b);
    }

    Dict at(std::uint32_t n) const {
        auto held = doc.get(n, 0);
        const Dict* d = dict_of(held.get());
        return d ? *d : Dict();
    }
    bool has(std::uint32_t n, const char* key) const { return at(n).contains(key); }
    // Writes /K in short form for comparing: /K [5 12 0 R << >>] gives [5 12R dict], a lone 7
    // gives 7 without brackets, a missing entry none. The brackets keep an empty array apart from
    // an absent /K.
    std::string k(std::uint32_t n) const {
        const Dict d = at(n);
        const Object* v = d.get("K");
        if (!v) return "none";
        std::string out;
        const auto one = [&](const Object& o) {
            if (auto i = o.as_int()) return fmt::format("{}", *i);
            if (auto r = o.as_ref()) return fmt::format("{}R", r->num);
            if (o.as_dict()) return std::string("dict");
            return std::string("?");
        };
        if (const Array* a = v->as_array()) {
            out = "[";
            for (const Object& e : *a) out += (out.size() > 1 ? " " : "") + one(e);
            return out + "]";
        }
        return one(*v);
    }
};

// The body of object 11, parent of 12, 13 and 14. It carries two descriptions but no marked
// content of its own, so losing them can only come from a kid below.
const std::string kDoc = "<< /S /Document /P 10 0 R /K [12 0 R 13 0 R 14 0 R] /Alt (doc) /T (title) >>";

TEST(CleanWithin, ChangedContentLosesItsDescriptionsUpToTheRoot) {
    struct Case {
        const char* name;
        McidSet changed;
        McidSet unpainted;
        std::string k12;
        std::string k13;
        // Elements altered, not entries removed: a change to MCID 5 takes /ActualText and /E from
        // 12 and /Alt and /T from 11, which counts as 2.
        std::uint64_t count;
        bool doc_cleaned;
    };
    // A reference goes only if its MCID is in both sets. In the last case 5 paints nothing but
    // didn't change, so [5 6] stays. MCID 8 belongs to 14 on page 4 and must not match while page
    // 3 is cleaned.
    const std::vector<Case> cases = {
        {"text removed from MCID 5", {5}, {}, "[5 6]", "7", 2, true},
        {"MCID 5 paints nothing any more", {5}, {5}, "[6]", "7", 2, true},
        {"the only kid of a non-array /K", {7}, {7}, "[5 6]", "none", 2, true},
        {"an MCID of another page's element", {8}, {8}, "[5 6]", "7", 0, false},
        {"nothing changed", {}, {5}, "[5 6]", "7", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t({{11, kDoc},
                {12, "<< /S /P /P 11 0 R /Pg 3 0 R /K [5 6] /ActualText (secret) /E (exp) /Lang (en) >>"},
                {13, "<< /S /P /P 11 0 R /Pg 3 0 R /K 7 /Alt (other) >>"},
                {14, "<< /S /P /P 11 0 R /Pg 4 0 R /K 8 /Alt (page two) >>"}});
        auto cleaned = clean_within(t.doc, {3, 0}, std::nullopt, c.changed, c.unpainted);
        ASSERT_TRUE(cleaned) << cleaned.error().message();
        EXPECT_EQ(*cleaned, c.count);
        EXPECT_EQ(t.k(12), c.k12);
        EXPECT_EQ(t.k(13), c.k13);
        EXPECT_EQ(t.has(12, "ActualText"), !c.changed.contains(5));
        EXPECT_EQ(t.has(12, "E"), !c.changed.contains(5));
        EXPECT_TRUE(t.has(12, "Lang")) << "other entries stay";
        EXPECT_EQ(t.has(13, "Alt"), !c.changed.contains(7));
        EXPECT_EQ(t.has(11, "Alt"), !c.doc_cleaned);
        EXPECT_EQ(t.has(11, "T"), !c.doc_cleaned);
        EXPECT_TRUE(t.has(14, "Alt"));
    }
}

TEST(CleanWithin, AnArrayKeptEmptyAndMarkedContentReferencesByPage) {
    Tree t({{11, "<< /S /Document /K [12 0 R 13 0 R 15 0 R] >>"},
            {12, "<< /S /P /P 11 0 R /Pg 3 0 R /K [7] >>"},
            {13, "<< /S /P /P 11 0 R /K [<< /Type /MCR /Pg 4 0 R /MCID 7 >> << /Type /MCR /MCID 9 >>] >>"},
            {15, "<< /S /Sect /P 11 0 R /Pg 3 0 R /K 16 0 R /Alt (deep) >>"},
            {16, "<< /S /P /P 15 0 R /K << /Type /MCR /MCID 9 >> /T (t) >>"}});
    // Both MCIDs are given as changed and unpainted, so what is kept is kept because of its page
    // alone. 12 names page 3 itself, 16 finds it through 15, and neither reference in 13 leads to
    // it.
    auto cleaned = clean_within(t.doc, {3, 0}, std::nullopt, {7, 9}, {7, 9});
    ASSERT_TRUE(cleaned) << cleaned.error().message();
    EXPECT_EQ(t.k(12), "[]") << "an array stays an array";
    EXPECT_EQ(t.k(13), "[dict dict]") << "one reference names page 4; 13 and its parents name no page";
    EXPECT_EQ(t.k(16), "none") << "page inherited through /P from 15";
    EXPECT_FALSE(t.has(16, "T"));
    EXPECT_FALSE(t.has(15, "Alt"));
    EXPECT_EQ(*cleaned, 3u) << "12 (its /K), 16 and its ancestor 15";
}

TEST(CleanWithin, ReplacedFormsAreFollowedByTheirReferences) {
    Tree t({{11, "<< /S /Document /K [12 0 R 13 0 R 14 0 R] >>"},
            {12, "<< /S /Figure /P 11 0 R /Pg 3 0 R /K << /Type /MCR /MCID 2 /Stm 30 0 R /StmOwn 30 0 R >> >>"},
            {13, "<< /S /Figure /P 11 0 R /Pg 3 0 R /K [17 0 R 5] >>"},
            {14, "<< /S /Figure /P 11 0 R /Pg 3 0 R /K << /Type /MCR /MCID 3 /Stm 30 0 R /StmOwn 40 0 R >> /Alt (a) >>"},
            {17, "<< /Type /MCR /MCID 2 /Stm 30 0 R >>"},
            {30, "<< /Subtype /Form >>"},
            {31, "<< /Subtype /Form >>"},
            {40, "<< /Subtype /Widget >>"}});
    // The stream pair confines the cleaning to kids in form 30 and turns their /Stm to 31. That
    // redirection happens whether or not the MCID changed: 2 isn't in the changed set, yet 12 and
    // 17 now name the new form.
    auto cleaned = clean_within(t.doc, {3, 0}, StreamPair{{30, 0}, {31, 0}}, {3}, {});
    ASSERT_TRUE(cleaned) << cleaned.error().message();
    const Dict mcr12 = *t.at(12).get("K")->as_dict();
    EXPECT_EQ(mcr12.reference("Stm"), ObjRef(31, 0));
    EXPECT_EQ(mcr12.reference("StmOwn"), ObjRef(31, 0)) << "owned by the old form: redirected";
    EXPECT_EQ(t.at(17).reference("Stm"), ObjRef(31, 0)) << "a reference held by reference is changed in place";
    EXPECT_EQ(t.k(13), "[17R 5]") << "an integer MCID is no kid of a form";
    const Dict mcr14 = *t.at(14).get("K")->as_dict();
    EXPECT_EQ(mcr14.reference("StmOwn"), ObjRef(40, 0)) << "owned by an annotation: stays";
    EXPECT_FALSE(t.has(14, "Alt"));
    EXPECT_EQ(*cleaned, 1u);
}

TEST(FormsInTree, ListsEveryFormNamedByAMarkedContentReference) {
    // Direct and referenced references, one reached only through the
    // parent tree, one behind a reference to a reference; a cycle ends.
    Tree t({{11, "<< /S /Document /K [12 0 R 13 0 R 11 0 R] >>"},
            {12, "<< /S /Figure /P 11 0 R /Pg 3 0 R /K << /Type /MCR /MCID 2 /Stm 30 0 R >> >>"},
            {13, "<< /S /Figure /P 11 0 R /Pg 4 0 R /K [17 0 R 18 0 R 5] >>"},
            {17, "<< /Type /MCR /MCID 2 /Stm 31 0 R >>"},
            {18, "19 0 R"},
            {19, "<< /Type /MCR /MCID 4 /Stm 32 0 R >>"},
            {16, "<< /S /P /Pg 3 0 R /K << /Type /MCR /MCID 1 /Stm 33 0 R >> >>"},
            {20, "<< /Nums [0 [16 0 R]] >>"}});
    // Kids of both pages are listed, as no page is asked for. 32 is found through 18, which leads
    // to 19, and 33 through 16, which only the parent tree holds; 11 lists itself, and that loop
    // has to end.
    const FormsInTree named = forms_in_tree(t.doc);
    EXPECT_TRUE(named.complete);
    EXPECT_EQ(named.forms, (std::unordered_set<ObjRef>{{30, 0}, {31, 0}, {32, 0}, {33, 0}}));
    EXPECT_TRUE(named.names({31, 0}));
    EXPECT_FALSE(named.names({34, 0}));
    // Without a tree no form is named.
    const FormsInTree none = forms_in_tree(with_resources("<< >>", {}));
    EXPECT_TRUE(none.complete && none.forms.empty());
}

TEST(CleanWithin, ElementsListedOnlyInTheParentTreeAreCleaned) {
    // 11 has an empty /K and 16 has no /P, so the parent tree is the only way to 16 and it has no
    // ancestor to clean; hence the count of 1.
    Tree t({{11, "<< /S /Document /K [] >>"},
            {16, "<< /S /P /Pg 3 0 R /K 8 /Alt (y) >>"},
            {20, "<< /Nums [0 [16 0 R]] >>"}});
    auto cleaned = clean_within(t.doc, {3, 0}, std::nullopt, {8}, {});
    ASSERT_TRUE(cleaned);
    EXPECT_FALSE(t.has(16, "Alt"));
    EXPECT_EQ(*cleaned, 1u);
}

// A refusal is expected where a part to be changed is an element with no object of its own, or
// where the page of a kid can't be settled. A partial cleaning would leave a description of
// removed content in the file.
TEST(CleanWithin, RefusesWhatItCannotCleanCompletely) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        std::optional<StreamPair> stream;
        McidSet changed;
        McidSet unpainted;
    };
    // The third case changes no MCID: a kid in the replaced form 30 is enough, as its /Stm would
    // have to be redirected. In the fourth, 12 could be cleaned, but the /Div above it is in place
    // and has an /Alt. In the last, 11 and 12 name each other in /P and neither has a /Pg.
    const std::vector<Case> cases = {
        {"an element written in place with a changed kid",
         {{11, "<< /S /Document /Pg 3 0 R /K [<< /S /Span /K 5 >>] >>"}}, std::nullopt, {5}, {}},
        {"an element written in place with an unpainted kid",
         {{11, "<< /S /Document /Pg 3 0 R /K [<< /S /Span /K [6 5] >>] >>"}}, std::nullopt, {6}, {5}},
        {"an element written in place with a kid in the replaced form",
         {{11, "<< /S /Document /Pg 3 0 R /K [<< /S /Span /K << /Type /MCR /MCID 1 /Stm 30 0 R >> >>] >>"}},
         StreamPair{{30, 0}, {31, 0}}, {}, {}},
        {"a described element in place above a changed one",
         {{11, "<< /S /Document /K [<< /S /Div /Alt (x) /K 12 0 R >>] >>"}, {12, "<< /S /P /Pg 3 0 R /K 5 >>"}},
         std::nullopt, {5}, {}},
        {"a /P loop while looking for the page",
         {{11, "<< /S /Document /K 12 0 R /P 12 0 R >>"}, {12, "<< /S /P /P 11 0 R /K 5 >>"}}, std::nullopt, {5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t(c.objects);
        auto cleaned = clean_within(t.doc, {3, 0}, c.stream, c.changed, c.unpainted);
        ASSERT_FALSE(cleaned);
        EXPECT_EQ(cleaned.error().kind(), RedactError::Kind::TagsUncleanable);
        // The whole text is compared, and it is the same for these five causes; a change of
        // wording has to be made here too.
        EXPECT_EQ(cleaned.error().message(),
                  "the document's tags can't be cleaned completely (an element written in place, or a structure tree "
                  "too large or too deep to follow); the operation was refused");
    }
}

TEST(CleanWithin, AnElementInPlaceWithUntouchedKidsIsWalkedThrough) {
    // Being in place isn't itself a reason to refuse: the /Span has no description and its own
    // MCID 4 didn't change. 12 has no /Pg and takes page 3 from 11, so its MCID 5 matches.
    Tree t({{11, "<< /S /Document /Pg 3 0 R /K [<< /S /Span /K [12 0 R 4] >>] /Alt (d) >>"},
            {12, "<< /S /P /P 11 0 R /K 5 /Alt (p) >>"}});
    auto cleaned = clean_within(t.doc, {3, 0}, std::nullopt, {5}, {});
    ASSERT_TRUE(cleaned) << cleaned.error().message();
    EXPECT_FALSE(t.has(12, "Alt"));
    EXPECT_FALSE(t.has(11, "Alt")) << "the parent through the element written in place";
    EXPECT_EQ(*cleaned, 2u);
}

TEST(CleanWithin, KidCyclesAndAParentTreePointingAnywhereEndOnce) {
    // 13 lists its own ancestors 12 and 11 as kids, and the parent tree points at the catalog, the
    // page tree, a page, the root and itself. The walk has to end, and to count 13 and 12 once
    // each; 11 is an ancestor too but has no description to lose.
    Tree t({{11, "<< /S /Document /K [12 0 R] >>"},
            {12, "<< /S /P /P 11 0 R /Pg 3 0 R /K [5 13 0 R] /Alt (a) >>"},
            {13, "<< /S /Span /P 12 0 R /Pg 3 0 R /K [12 0 R 11 0 R 6] /T (b) >>"},
            {20, "<< /Nums [0 1 0 R 1 2 0 R 2 [11 0 R 3 0 R]] /Kids [10 0 R 20 0 R] >>"}});
    auto cleaned = clean_within(t.doc, {3, 0}, std::nullopt, {6}, {});
    ASSERT_TRUE(cleaned) << cleaned.error().message();
    EXPECT_FALSE(t.has(13, "T"));
    EXPECT_FALSE(t.has(12, "Alt")) << "13's parent, through /P and through the /K holding it";
    EXPECT_EQ(*cleaned, 2u);
    auto dropped = drop_object_refs(t.doc, {ObjRef{40, 0}});
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, 0u);
}

TEST(InheritedPage, ClimbsAtMost256Steps) {
    // One step either side of the limit: the climb reads 256 references and finds the page on the
    // last, while with 257 the page lies one reference too far and the result is a refusal, not an
    // unknown page.
    for (const std::size_t steps : {std::size_t{256}, std::size_t{257}}) {
        SCOPED_TRACE(steps);
        std::vector<std::pair<std::uint32_t, std::string>> objects{{11, "<< /S /Document /K [] >>"}};
        // Element 100 climbs through 101..100+steps; the last holds /Pg.
        for (std::size_t i = 1; i <= steps; ++i) {
            const std::uint32_t n = static_cast<std::uint32_t>(100 + i);
            objects.emplace_back(n, i == steps ? std::string("<< /S /Div /Pg 3 0 R >>")
                                               : fmt::format("<< /S /Div /P {} 0 R >>", n + 1));
        }
        Tree t(objects);
        PageCache cache;
        Dict element;
        element.set("P", Object(ObjRef{101, 0}));
        auto page = inherited_page(t.doc, element, cache);
        if (steps == 256) {
            ASSERT_TRUE(page);
            EXPECT_EQ(*page, ObjRef(3, 0));
            EXPECT_EQ(cache.size(), 256u) << "every climbed reference cached";
        } else {
            ASSERT_FALSE(page);
            EXPECT_EQ(page.error().kind(), RedactError::Kind::TagsUncleanable);
        }
    }
}

TEST(CleanWithin, RefusesATreeOfMoreThanTwoMillionObjects) {
    Document doc = Document::new_empty();
    Array kids;
    kids.reserve(kMaxVisited + 1);
    // One kid more than kMaxVisited, each with a number of its own. No objects are added for them:
    // the references alone have to reach the limit.
    for (std::uint32_t i = 0; i <= kMaxVisited; ++i) kids.push_back(Object(ObjRef{100 + i, 0}));
    Dict root;
    root.set("K", Object(std::move(kids)));
    const auto root_ref = doc.add(Object(std::move(root)));
    Dict cat;
    cat.set("StructTreeRoot", Object(ObjRef{root_ref, 0}));
    doc.trailer.set("Root", Object(ObjRef{doc.add(Object(std::move(cat))), 0}));
    auto cleaned = clean_within(doc, {3, 0}, std::nullopt, {1}, {});
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error().kind(), RedactError::Kind::TagsUncleanable);
}

TEST(CleanWithin, WithoutATreeOrChangesNothingIsRead) {
    Document doc = test_util::open_built(test_util::one_page(""));
    // The results are compared with 0 directly, so a refusal fails here as well as a wrong count.
    EXPECT_EQ(clean_within(doc, {3, 0}, std::nullopt, {1}, {}), 0u);
    Tree t({{11, "<< /S /Document /K [<< /S /Span /K 5 >>] >>"}});
    EXPECT_EQ(clean_within(t.doc, {3, 0}, std::nullopt, {}, {5}), 0u) << "no change: not even walked";
    EXPECT_EQ(drop_object_refs(t.doc, {}), 0u);
}

TEST(DropObjectRefs, RemovesReferencesToRemovedAnnotations) {
    Tree t({{11, "<< /S /Document /K [12 0 R 13 0 R] /Alt (doc) >>"},
            {12, "<< /S /Link /P 11 0 R /Pg 3 0 R /K [<< /Type /OBJR /Obj 40 0 R >> 9 15 0 R] /Alt (link) >>"},
            {13, "<< /S /Link /P 11 0 R /K << /Type /OBJR /Obj 41 0 R >> /Alt (kept) >>"},
            {15, "<< /Type /OBJR /Obj 42 0 R >>"},
            {40, "<< /Subtype /Link >>"}});
    // 40 is referred to from a dictionary inside /K and 42 through object 15; both go, and the
    // MCID 9 between them stays. 13 refers to 41, which isn't in the set, and keeps its /Alt. The
    // 2 counts 12 and its parent 11.
    auto dropped = drop_object_refs(t.doc, {ObjRef{40, 0}, ObjRef{42, 0}});
    ASSERT_TRUE(dropped) << dropped.error().message();
    EXPECT_EQ(*dropped, 2u);
    EXPECT_EQ(t.k(12), "[9]");
    EXPECT_FALSE(t.has(12, "Alt"));
    EXPECT_FALSE(t.has(11, "Alt"));
    EXPECT_TRUE(t.has(13, "Alt"));
    EXPECT_EQ(t.k(13), "dict");
}

TEST(DropObjectRefs, RefusesAReferenceInAnElementWrittenInPlace) {
    Tree t({{11, "<< /S /Document /K [<< /S /Link /K << /Type /OBJR /Obj 40 0 R >> >>] >>"}});
    auto dropped = drop_object_refs(t.doc, {ObjRef{40, 0}});
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().kind(), RedactError::Kind::TagsUncleanable);
}

TEST(TreeReaders, KidsTreeNodesAndObjectReferences) {
    const Document doc = with_resources("<< >>", {{10, "[1 2]"}, {11, "<< /Type /OBJR /Obj 40 0 R >>"}});
    Dict e;
    EXPECT_TRUE(kids_of(doc, e).empty());
    e.set("K", Object(ObjRef{10, 0}));
    EXPECT_EQ(kids_of(doc, e).size(), 2u);
    e.set("K", Object(5));
    EXPECT_EQ(kids_of(doc, e).size(), 1u);
    Dict node;
    // Set in the opposite order to the one expected, so the result shows that /Nums comes first by
    // rule and not by insertion.
    node.set("Kids", Object(1));
    node.set("Nums", Object(2));
    const auto entries = tree_node_entries(node);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].as_int(), 2) << "/Nums first";
    // The reference is followed to the dictionary and its /Obj is looked up in the set; the number
    // 11 itself isn't what is matched.
    EXPECT_TRUE(refers_to(doc, Object(ObjRef{11, 0}), {ObjRef{40, 0}}));
    EXPECT_FALSE(refers_to(doc, Object(ObjRef{11, 0}), {}));
    EXPECT_FALSE(refers_to(doc, Object(ObjRef{11, 0}), {ObjRef{41, 0}}));
}

}  // namespace tags_test
}  // namespace
