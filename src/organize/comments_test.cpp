/*
 * Checks the comment import from its parts up to whole documents. The first tests exercise `push`,
 * `irt_parent` and `page_comments` alone; the later ones build a source and a target in memory,
 * run `import_comments`, and compare the resulting /Annots lists as short texts. `with_annots`
 * builds the source pages and `annots_of` renders a result page, so an expected list shows order,
 * surviving names and content at once. Object numbers are chosen by hand, and the expectations
 * depend on them.
 */
#include "organize/comments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "organize/pages.h"
#include "organize/test_fixture.h"

namespace comments_test {
namespace {

using namespace dovel_organize;
using namespace dovel_organize::comments;
using namespace dovel_organize::fixture;

// Direct entries print as "direct", so their position among the references can be checked too.
std::vector<std::string> listed(const PageAnnots& p) {
    std::vector<std::string> out;
    for (const Object& o : p.annots) out.push_back(o.as_ref() ? o.as_ref()->display() : "direct");
    return out;
}

TEST(PageAnnotsPush, AppendsOnceAndMovesRemovedReferencesToTheEnd) {
    PageAnnots p;
    p.push({5, 0});
    p.push({6, 0});
    // 5 0 is already present, so this third push changes nothing.
    p.push({5, 0});
    EXPECT_EQ(listed(p), (std::vector<std::string>{"5 0 R", "6 0 R"}));
    // Another generation is another reference.
    p.push({5, 1});
    EXPECT_EQ(listed(p), (std::vector<std::string>{"5 0 R", "6 0 R", "5 1 R"}));

    // A reference standing twice and marked to move ends once, at the end;
    // direct entries and other references keep their order.
    PageAnnots q;
    // Reference 7 0 stands first and last. It is missing from `present` and listed in `removed`,
    // the state `drop_popups` leaves behind. The push erases both listings, which leaves the
    // direct entry and 8 0, then appends 7 0.
    q.annots = {Object(ObjRef{7, 0}), parse("<< /Subtype /Text >>"), Object(ObjRef{8, 0}),
                Object(ObjRef{7, 0})};
    q.present = {{8, 0}};
    q.removed = {{7, 0}};
    q.push({7, 0});
    EXPECT_EQ(listed(q), (std::vector<std::string>{"direct", "8 0 R", "7 0 R"}));
    EXPECT_TRUE(q.removed.empty());
    EXPECT_TRUE(q.present.contains({7, 0}));
    // Now 7 0 is in `present` and no longer in `removed`, so a second push neither moves nor
    // repeats it.
    q.push({7, 0});
    EXPECT_EQ(q.annots.size(), 3u);
}

// ---- reading the source ----

TEST(IrtParent, Table) {
    Doc d;
    d.put(20, "<< /Subtype /Text >>");
    d.put(21, "20 0 R");     // holds a reference
    d.put(22, "21 0 R");
    d.put(23, "null");
    // A chain of ten reference holders 40 -> 41 -> ... -> 49 -> 50 (a comment).
    for (std::uint32_t n = 40; n < 50; ++n) d.put(n, std::to_string(n + 1) + " 0 R");
    d.put(50, "<< /Subtype /Text >>");
    // The reference cases count loads. From 22 there are three: 22 and 21 hold references, 20
    // holds the comment. From 43 there are exactly eight, 43 to 50, and the eighth finds the
    // comment. From 40 the eighth load is object 47, so the 48 found in it is returned unread.
    struct Case {
        const char* dict;
        std::string want;
    } cases[] = {
        {"<< >>", "none"},
        {"<< /IRT null >>", "none"},
        {"<< /IRT << /Subtype /Text >> >>", "invalid"},
        {"<< /IRT 5 >>", "invalid"},
        {"<< /IRT 20 0 R >>", "20 0 R"},
        {"<< /IRT 22 0 R >>", "20 0 R"},
        {"<< /IRT 23 0 R >>", "none"},  // a Null object
        {"<< /IRT 99 0 R >>", "none"},  // missing
        // Eight loads: 40..47 hold references, the one found in 47 is taken.
        {"<< /IRT 40 0 R >>", "48 0 R"},
        {"<< /IRT 43 0 R >>", "50 0 R"},
    };
    for (const auto& c : cases) {
        Parent p = irt_parent(d.doc, *parse(c.dict).as_dict());
        std::string got = std::holds_alternative<NoParent>(p)        ? "none"
                          : std::holds_alternative<InvalidParent>(p) ? "invalid"
                                                                     : std::get<ObjRef>(p).display();
        EXPECT_EQ(got, c.want) << c.dict;
    }
}

// Twenty-four subtypes become objects 30 to 53, and the first sixteen are comments. Of the extra
// entries, 61, 64 and the direct /Caret count as well, which makes 19.
TEST(PageComments, SixteenSubtypesOthersSkippedIrtRewritten) {
    Doc d;
    std::string annots;
    std::uint32_t n = 30;
    for (const char* s : {"Text", "FreeText", "Line", "Square", "Circle", "Polygon", "PolyLine", "Highlight",
                          "Underline", "Squiggly", "StrikeOut", "Stamp", "Caret", "Ink", "FileAttachment", "Sound",
                          "Link", "Popup", "Widget", "Redact", "3D", "Screen", "text", "Unknown"}) {
        d.put(n, fmt::format("<< /Type /Annot /Subtype /{} /Rect [0 0 1 1] >>", s));
        annots += fmt::format("{} 0 R ", n++);
    }
    // The subtype of 61 is reached through a reference, and its /IRT leads through 62 to 30.
    d.put(60, "/Ink");  // subtype held by reference
    d.put(61, "<< /Subtype 60 0 R /IRT 62 0 R >>");
    d.put(62, "30 0 R");
    d.put(63, "<< /Subtype (Text) >>");  // a string is no subtype
    // A stream annotation is judged by its dictionary.
    d.stream(64, "<< /Subtype /Square >>", "x");
    // Three elements must be passed over without ending the scan: 63 with a string subtype, the
    // missing 99 and the plain number 7.
    d.put(5, "<< /Type /Page /Annots [" + annots +
                 " 61 0 R 63 0 R 64 0 R 99 0 R 7 << /Subtype /Caret /NM (d) >> ] >>");
    auto list = page_comments(d.doc, {5, 0});
    ASSERT_EQ(list.size(), 19u);
    EXPECT_EQ(std::get<ObjRef>(list[0].entry), (ObjRef{30, 0}));
    // Sound is the sixteenth subtype, so it sits in object 45 (30 + 15). Index 16 is then 61,
    // which shows that the eight other subtypes were skipped.
    EXPECT_EQ(std::get<ObjRef>(list[15].entry), (ObjRef{45, 0}));
    EXPECT_EQ(std::get<ObjRef>(list[16].entry), (ObjRef{61, 0}));
    EXPECT_EQ(list[16].dict.reference("IRT"), (ObjRef{30, 0}));
    EXPECT_EQ(std::get<ObjRef>(list[17].entry), (ObjRef{64, 0}));
    // A direct annotation keeps its dictionary as the entry, having no reference to give.
    ASSERT_TRUE(std::holds_alternative<Dict>(list[18].entry));
    EXPECT_EQ(list[18].dict.name("Subtype"), "Caret");

    // /Annots may itself be a reference to the array.
    d.put(6, "<< /Type /Page /Annots 7 0 R >>");
    d.put(7, "[ 30 0 R ]");
    EXPECT_EQ(page_comments(d.doc, {6, 0}).size(), 1u);
    // An /Annots that is no array, and a page that does not exist, both give an empty list instead
    // of an error.
    d.put(8, "<< /Type /Page /Annots << >> >>");
    EXPECT_TRUE(page_comments(d.doc, {8, 0}).empty());
    EXPECT_TRUE(page_comments(d.doc, {99, 0}).empty());
}

// ---- whole imports ----

// A source page list: catalog 1, pages root 2, pages 3.. holding the given
// /Annots texts.
Doc with_annots(const std::vector<std::string>& annots) {
    Doc d;
    d.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t k = 0; k < annots.size(); ++k) {
        const auto n = static_cast<std::uint32_t>(3 + k);
        kids += fmt::format("{} 0 R ", n);
        d.put(n, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [{}] >>", annots[k]));
    }
    d.put(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, annots.size()));
    return d;
}

// For documents with a page tree that has page `i`; the walk's result is used without a test.
ObjRef page_ref(const Document& doc, std::size_t i) { return (*walk(doc))[i].first; }

// The /Annots of a page as (subtype, /NM or "-") texts, resolved.
std::vector<std::string> annots_of(const Document& doc, std::size_t page) {
    std::vector<std::string> out;
    const Dict& p = dict_at(doc, page_ref(doc, page));
    const Object* a = p.get("Annots");
    if (!a) return out;
    auto arr = doc.resolve(*a);
    if (!arr->as_array()) return out;
    for (const Object& el : *arr->as_array()) {
        auto r = doc.resolve(el);
        const Dict* d = r->as_dict();
        if (!d) {
            out.push_back("?");
            continue;
        }
        std::string s(d->name("Subtype").value_or("?"));
        if (const Object* nm = d->get("NM"); nm && nm->as_string()) s += ":" + nm->as_string()->to_text();
        if (const Object* c = d->get("Contents"); c && c->as_string()) s += "=" + c->as_string()->to_text();
        out.push_back(s);
    }
    return out;
}

using Strings = std::vector<std::string>;

// Only three of the eight comments on paired pages survive: 10, which is no reply, 15, whose
// parent 10 is imported, and 17, whose parent does not exist.
TEST(ImportComments, PagesPairedByPositionRepliesFiltered) {
    // Source: 3 pages; target: 2 pages.
    Doc s = with_annots({"10 0 R 11 0 R 12 0 R 13 0 R 14 0 R", "15 0 R 16 0 R 17 0 R", "18 0 R"});
    s.put(10, "<< /Subtype /Text /Rect [0 0 1 1] /Contents (a) >>");
    s.put(11, "<< /Subtype /Link /Rect [0 0 1 1] >>");
    // The parent is a link, which is no incoming comment, so 12 is dropped, and 13 goes with it
    // because its chain runs through 12.
    s.put(12, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 11 0 R /Contents (to-link) >>");
    s.put(13, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 12 0 R /Contents (to-reply-to-link) >>");
    // A direct dictionary as /IRT names no object, so the parent is invalid and the reply is
    // dropped.
    s.put(14, "<< /Subtype /Text /Rect [0 0 1 1] /IRT << /X 1 >> /Contents (direct-irt) >>");
    // The parent is on the first page and the reply on the second: chains are judged over all
    // pages together.
    s.put(15, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 10 0 R /Contents (reply-a) >>");
    // Object 18 is a proper comment, but it is on the third source page, which has no partner in a
    // target of two pages.
    s.put(16, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 18 0 R /Contents (to-unpaired) >>");
    // Object 99 is missing, which counts as having no parent, so the comment is kept.
    s.put(17, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 99 0 R /Contents (missing) >>");
    s.put(18, "<< /Subtype /Text /Rect [0 0 1 1] /Contents (page3) >>");
    Doc t = pages_doc(2);
    auto n = import_comments(t.doc, s.doc);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(annots_of(t.doc, 0), (Strings{"Text=a"}));
    EXPECT_EQ(annots_of(t.doc, 1), (Strings{"Text=reply-a", "Text=missing"}));
    // The reply points at its parent's copy on the other page; /P at its page.
    auto page1 = dict_at(t.doc, page_ref(t.doc, 1)).get("Annots")->as_array();
    const Dict& reply = dict_at(t.doc, *(*page1)[0].as_ref());
    auto page0 = *dict_at(t.doc, page_ref(t.doc, 0)).get("Annots")->as_array();
    // Comparing with the listed reference, not a fixed number, keeps the test free of how target
    // numbers are handed out.
    EXPECT_EQ(reply.reference("IRT"), page0[0].as_ref());
    EXPECT_EQ(reply.reference("P"), page_ref(t.doc, 1));
    expect_qpdf_check(t.doc);
}

TEST(ImportComments, LoopsReplyLaterInSourceAndDirectEntries) {
    // The reply 11 is listed before its parent 10, and the direct /Square has no number of its own
    // in the source.
    Doc s = with_annots({"11 0 R 10 0 R << /Subtype /Square /Rect [0 0 1 1] /Contents (direct) >>",
                         "12 0 R 13 0 R"});
    s.put(10, "<< /Subtype /Text /Rect [0 0 1 1] /Contents (parent) >>");
    s.put(11, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 10 0 R /Contents (reply-first) >>");
    // 12 and 13 answer each other. No chain end is ever reached, and both are kept.
    s.put(12, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 13 0 R /Contents (loop1) >>");
    s.put(13, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 12 0 R /Contents (loop2) >>");
    Doc t = pages_doc(2);
    auto n = import_comments(t.doc, s.doc);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 5u);
    EXPECT_EQ(annots_of(t.doc, 0), (Strings{"Text=reply-first", "Text=parent", "Square=direct"}));
    EXPECT_EQ(annots_of(t.doc, 1), (Strings{"Text=loop1", "Text=loop2"}));
    auto arr = *dict_at(t.doc, page_ref(t.doc, 0)).get("Annots")->as_array();
    // The reply was copied first, yet points at its parent's copy, because both numbers were
    // chosen before copying began.
    EXPECT_EQ(dict_at(t.doc, *arr[0].as_ref()).reference("IRT"), arr[1].as_ref());
    auto arr2 = *dict_at(t.doc, page_ref(t.doc, 1)).get("Annots")->as_array();
    EXPECT_EQ(dict_at(t.doc, *arr2[0].as_ref()).reference("IRT"), arr2[1].as_ref());
    EXPECT_EQ(dict_at(t.doc, *arr2[1].as_ref()).reference("IRT"), arr2[0].as_ref());
    expect_qpdf_check(t.doc);
}

TEST(ImportComments, NamesReplaceUnlockedCommentsInPlace) {
    Doc s = with_annots({"10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R", "16 0 R"});
    // Takes over target object 50. The pop-ups 51 and 52 leave the page with the old content.
    s.put(10, "<< /Subtype /Text /Rect [0 0 1 1] /NM (a) /Contents (new-a) >>");
    // The one target comment named "a" is already replaced by then, so this one is added and loses
    // its name.
    s.put(11, "<< /Subtype /Text /Rect [0 0 1 1] /NM (a) /Contents (new-a2) >>");
    s.put(12, "<< /Subtype /Text /Rect [0 0 1 1] /NM (locked) /Contents (new-locked) >>");
    s.put(13, "<< /Subtype /Text /Rect [0 0 1 1] /NM (field) /Contents (new-field) >>");
    s.put(14, "<< /Subtype /Text /Rect [0 0 1 1] /NM (popup) /Contents (new-popup) >>");
    s.put(15, "<< /Subtype /Text /Rect [0 0 1 1] /NM (fresh) /Contents (f1) >>");
    // The same name on the other page starts afresh, so here it is kept.
    s.put(16, "<< /Subtype /Text /Rect [0 0 1 1] /NM (a) /Contents (other-page) >>");
    Doc t = pages_doc(2);
    t.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots 49 0 R >>");
    // The list is a separate object with a direct /Circle at its end, which covers both the
    // reference to the array and the entry that has to be given a number.
    t.put(49, "[50 0 R 51 0 R 52 0 R 53 0 R 54 0 R 55 0 R << /Subtype /Circle /Rect [0 0 1 1] >>]");
    t.put(50, "<< /Subtype /Text /Rect [0 0 1 1] /NM (a) /Contents (old-a) /Popup 51 0 R >>");
    t.put(51, "<< /Subtype /Popup /Rect [0 0 1 1] /Parent 50 0 R >>");
    // Not named by 50's /Popup; only its /Parent ties it to the comment.
    t.put(52, "<< /Subtype /Popup /Rect [0 0 1 1] /Parent 50 0 R /NM (x) >>");
    // The flags are a whole real number, which must lock the comment just as the integer 128 does.
    t.put(53, "<< /Subtype /Text /Rect [0 0 1 1] /NM (locked) /F 128.0 /Contents (old-locked) >>");
    // /FT makes this a form field as well, so it must stay and the incoming comment goes in
    // unnamed.
    t.put(54, "<< /Subtype /Text /Rect [0 0 1 1] /NM (field) /FT /Tx /Contents (old-field) >>");
    // Not a comment subtype, so sharing a name does not let it be replaced.
    t.put(55, "<< /Subtype /Popup /Rect [0 0 1 1] /NM (popup) >>");
    // Deliberately not listed on the page: it is tied to 50 by the number alone.
    t.put(56, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 50 0 R /Contents (old-reply) >>");
    auto n = import_comments(t.doc, s.doc);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 7u);
    // The existing entries come first in their old order, with 50 replaced where it stood. The
    // five additions follow in source order, and only "fresh" keeps its name, as no one held it.
    EXPECT_EQ(annots_of(t.doc, 0),
              (Strings{"Text:a=new-a", "Text:locked=old-locked", "Text:field=old-field", "Popup:popup",
                       "Circle", "Text=new-a2", "Text=new-locked", "Text=new-field", "Text=new-popup",
                       "Text:fresh=f1"}));
    // Same object, so the existing reply now answers the new content.
    EXPECT_EQ(dict_at(t.doc, {50, 0}).get("Contents")->as_string()->to_text(), "new-a");
    EXPECT_EQ(annots_of(t.doc, 1), (Strings{"Text:a=other-page"}));
    EXPECT_TRUE(dict_at(t.doc, page_ref(t.doc, 0)).get("Annots")->as_array());  // direct now
    expect_qpdf_check(t.doc);

    // Importing again replaces the named copies and adds the unnamed ones.
    auto again = import_comments(t.doc, s.doc);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 7u);
    auto after = annots_of(t.doc, 0);
    // The page had 10 entries. "a" and "fresh" are replaced in place, and the other four are added
    // without a name again, giving 14.
    EXPECT_EQ(after.size(), 14u);
    EXPECT_EQ(std::count(after.begin(), after.end(), "Text:fresh=f1"), 1);
    EXPECT_EQ(annots_of(t.doc, 1), (Strings{"Text:a=other-page"}));
}

// Many comments of one name: each incoming one replaces the next existing
// one not replaced yet; a locked one stops the search (the later ones are
// not tried), and once all are replaced the rest are added unnamed.
TEST(ImportComments, SharedNamesReplaceInTurn) {
    // In the first case in1 to in3 use up the three existing comments, so in4 and in5 are added
    // unnamed. In the second, in2 and in3 both stop at the locked one, and the third existing
    // comment keeps its old content. With nothing on the page, in1 takes the name and in2 loses it
    // to in1.
    struct Case {
        std::vector<const char*> existing;  // /F of each existing "x"
        int incoming;
        Strings want;
    } cases[] = {
        {{"0", "0", "0"}, 5, {"Text:x=in1", "Text:x=in2", "Text:x=in3", "Text=in4", "Text=in5"}},
        {{"0", "128", "0"}, 3, {"Text:x=in1", "Text:x=old", "Text:x=old", "Text=in2", "Text=in3"}},
        {{}, 2, {"Text:x=in1", "Text=in2"}},
    };
    for (const auto& c : cases) {
        std::string src_annots, tgt_annots;
        for (int i = 0; i < c.incoming; ++i) src_annots += fmt::format("{} 0 R ", 10 + i);
        Doc s = with_annots({src_annots});
        for (int i = 0; i < c.incoming; ++i) {
            s.put(10 + i, fmt::format("<< /Subtype /Text /Rect [0 0 1 1] /NM (x) /Contents (in{}) >>", i + 1));
        }
        Doc t = pages_doc(1);
        // Existing comments get numbers from 60, listed in the order of their flags.
        for (std::size_t i = 0; i < c.existing.size(); ++i) {
            t.put(60 + i, fmt::format("<< /Subtype /Text /Rect [0 0 1 1] /NM (x) /F {} /Contents (old) >>",
                                      c.existing[i]));
            tgt_annots += fmt::format("{} 0 R ", 60 + i);
        }
        t.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + tgt_annots + "] >>");
        auto n = import_comments(t.doc, s.doc);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, static_cast<std::uint64_t>(c.incoming));
        EXPECT_EQ(annots_of(t.doc, 0), c.want);
    }
}

TEST(ImportComments, PopupsByPopupThenByParentInOrder) {
    // Comment 10 is listed twice on the first page and once more on the second, but must be
    // imported once.
    Doc s = with_annots({"10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 10 0 R 15 0 R", "10 0 R"});
    // Tied both ways: 10 names pop-up 11, which names 10 as its parent. It must still be listed
    // only once.
    s.put(10, "<< /Subtype /Text /Rect [0 0 1 1] /Contents (c1) /Popup 11 0 R >>");
    s.put(11, "<< /Subtype /Popup /Rect [0 0 1 1] /Parent 10 0 R >>");
    s.put(12, "<< /Subtype /Square /Rect [0 0 1 1] /Contents (c2) >>");
    // Comment 12 has no /Popup, so this pop-up is found only by the search through /Parent.
    s.put(13, "<< /Subtype /Popup /Rect [0 0 1 1] /Parent 12 0 R >>");
    s.put(14, "<< /Subtype /Popup /Rect [0 0 1 1] /Parent 16 0 R >>");  // parent not imported
    s.put(16, "<< /Subtype /Link /Rect [0 0 1 1] >>");
    // /P names the second source page although the comment is listed on the first. The copy must
    // follow the page that lists it.
    s.put(15, "<< /Subtype /Ink /Rect [0 0 1 1] /Contents (c3) /P 4 0 R >>");
    Doc t = pages_doc(2);
    t.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [ << /Subtype /Circle /Rect [0 0 1 1] >> ] >>");
    auto n = import_comments(t.doc, s.doc);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 3u);
    // The target's own entry stays first, then come the three comments, then the pop-up of c1
    // found by /Popup, then that of c2 found by /Parent.
    EXPECT_EQ(annots_of(t.doc, 0), (Strings{"Circle", "Text=c1", "Square=c2", "Ink=c3", "Popup", "Popup"}));
    EXPECT_TRUE(annots_of(t.doc, 1).empty());  // listed on page 1 already
    auto arr = *dict_at(t.doc, page_ref(t.doc, 0)).get("Annots")->as_array();
    // Starts at 1 because entry 0 is the target's own /Circle, which was given no /P.
    for (std::size_t i = 1; i < arr.size(); ++i) {
        EXPECT_EQ(dict_at(t.doc, *arr[i].as_ref()).reference("P"), page_ref(t.doc, 0));
    }
    EXPECT_EQ(dict_at(t.doc, *arr[4].as_ref()).reference("Parent"), arr[1].as_ref());
    EXPECT_EQ(dict_at(t.doc, *arr[5].as_ref()).reference("Parent"), arr[2].as_ref());
    expect_qpdf_check(t.doc);
}

TEST(ImportComments, NothingToImportAndMissingTrees) {
    Doc s = with_annots({"10 0 R", ""});
    s.put(10, "<< /Subtype /Link /Rect [0 0 1 1] >>");
    Doc t = pages_doc(2);
    // /Annots is a reference here because a page that was planned would have it rewritten as a
    // direct array. An unchanged set of modified objects shows that a page without incoming
    // comments is not written at all.
    t.put(3, "<< /Type /Page /Parent 2 0 R /Annots 40 0 R >>");
    t.put(40, "[]");
    const auto before = t.doc.modified_objects();
    auto n = import_comments(t.doc, s.doc);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(t.doc.modified_objects(), before);

    Doc none;
    none.put(1, "<< /Type /Catalog >>");
    // The source is walked first and the target second, so each call below has one document
    // without pages, once in each role.
    auto a = import_comments(t.doc, none.doc);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), "the document has no page tree");
    auto b = import_comments(none.doc, s.doc);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "the document has no page tree");
}

// 2,000 replies in one ring, all named alike: every one is imported, the name
// kept once; the work stays linear.
TEST(ImportComments, RingOfRepliesSharingOneName) {
    constexpr std::uint32_t kRing = 2000;
    std::string annots;
    for (std::uint32_t i = 0; i < kRing; ++i) annots += fmt::format("{} 0 R ", 1000 + i);
    Doc s = with_annots({annots});
    for (std::uint32_t i = 0; i < kRing; ++i) {
        // The modulo closes the ring: 1000 answers 1001 and so on, and 2999 answers 1000.
        s.put(1000 + i, fmt::format("<< /Subtype /Text /Rect [0 0 1 1] /NM (same) /IRT {} 0 R >>",
                                    1000 + (i + 1) % kRing));
    }
    Doc t = pages_doc(1);
    auto n = import_comments(t.doc, s.doc);
    ASSERT_TRUE(n);
    // The first walk goes round the whole ring and settles all 2,000 comments at once, so none is
    // dropped for lack of a chain end.
    EXPECT_EQ(*n, kRing);
    auto list = annots_of(t.doc, 0);
    // The target page holds no such name at the start, so the first comment keeps it and
    // `names_used` strips it from the other 1,999.
    EXPECT_EQ(std::count(list.begin(), list.end(), "Text:same"), 1);
}

}  // namespace
}  // namespace comments_test
