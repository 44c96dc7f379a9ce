// Actions leading to other documents or programs taken out of links and
// bookmarks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "optimize/external_refs.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize::external_refs {
namespace {

using namespace fixture;
using dovel_cos::object::Array;

// Relies on pages_doc numbering its pages consecutively from object 3, so page_list(2) names
// objects 3 and 4.
std::vector<ObjRef> page_list(std::size_t n) {
    std::vector<ObjRef> out;
    for (std::uint32_t k = 0; k < n; ++k) out.push_back({3 + k, 0});
    return out;
}

// Returns a copy of the page's own array. A missing /Annots and one that is not a direct array
// both come back empty, so an empty result does not tell whether the key was removed or its array
// emptied.
std::vector<Object> annots(const Document& doc, std::uint32_t page) {
    const Object* a = dict_at(doc, page).get("Annots");
    if (a == nullptr || !a->as_array()) return {};
    return *a->as_array();
}

// The action a link's /A names, loaded when it is a reference.
Object action_of(const Document& doc, std::uint32_t link) {
    const Object* a = dict_at(doc, link).get("A");
    if (a == nullptr) return Object();
    if (auto r = a->as_ref()) return at(doc, r->num);
    return *a;
}

// Each case puts one link in object 10 on a single page and checks three things together: the
// count, whether the page still lists the link, and what its /A has become. The cases with an
// unchanged action expect a count of 0, which shows that a link is counted for a change and not
// for having an action.
TEST(DiscardExternalRefs, ExternalActionsLeaveTheirChains) {
    struct Case {
        const char* name;
        const char* link;  // the entries of link 10
        std::vector<std::pair<std::uint32_t, const char*>> objects;
        const char* action_after;  // nullptr: /A is gone
        // Whether page 3 still lists object 10 afterwards. The link beside a /Dest loses its /A
        // but stays, because it still leads somewhere.
        bool on_page;
        // The first number of discard's result.
        std::uint64_t links;
    };
    // In the loop case, taking out 21 would put its successor 20 in its place, but 20 is already
    // on the path. Nothing is left to follow the script, so its copy has no /Next at all.
    const Case cases[] = {
        {"GoToR without a destination", "/A << /S /GoToR /F (o.pdf) /D [0 /Fit] >>", {}, nullptr, false, 1},
        {"GoToR beside a destination", "/Dest [3 0 R /Fit] /A << /S /GoToR /F (o.pdf) >>", {}, nullptr, true, 1},
        {"Launch then a web link", "/A << /S /Launch /F (x) /Next << /S /URI /URI (u) >> >>", {},
         "<< /S /URI /URI (u) >>", true, 1},
        {"GoToE", "/A << /S /GoToE /T << /R /C /N (a) >> >>", {}, nullptr, false, 1},
        {"ImportData", "/A << /S /ImportData /F (d.fdf) >>", {}, nullptr, false, 1},
        {"Thread with a file", "/A << /S /Thread /F (o.pdf) /D 0 >>", {}, nullptr, false, 1},
        {"Thread without a file", "/A << /S /Thread /D 0 >>", {}, "<< /S /Thread /D 0 >>", true, 0},
        {"Thread with a null file", "/A << /S /Thread /F null /D 0 >>", {}, "<< /S /Thread /F null /D 0 >>", true, 0},
        {"URI", "/A << /S /URI /URI (u) >>", {}, "<< /S /URI /URI (u) >>", true, 0},
        {"SubmitForm", "/A << /S /SubmitForm /F (u) >>", {}, "<< /S /SubmitForm /F (u) >>", true, 0},
        {"GoTo", "/A << /S /GoTo /D [3 0 R /Fit] >>", {}, "<< /S /GoTo /D [3 0 R /Fit] >>", true, 0},
        {"a loop through references is cut where it closes",
         "/A 20 0 R",
         {{20, "<< /S /JavaScript /JS (a) /Next 21 0 R >>"}, {21, "<< /S /Launch /F (x) /Next 20 0 R >>"}},
         "<< /S /JavaScript /JS (a) >>",
         true,
         1},
    };
    for (const Case& c : cases) {
        Doc d = pages_doc({"/Annots [10 0 R]"});
        d.put(10, std::string("<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] ") + c.link + " >>");
        for (const auto& [n, text] : c.objects) d.put(n, text);
        auto r = discard(d.doc, page_list(1));
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->first, c.links) << c.name;
        EXPECT_EQ(annots(d.doc, 3).size(), c.on_page ? 1u : 0u) << c.name;
        // This is checked for links that left the page too: the /A goes from object 10 itself, not
        // just the reference from the page's array.
        if (c.action_after == nullptr)
            EXPECT_FALSE(dict_at(d.doc, 10).contains("A")) << c.name;
        else
            EXPECT_EQ(action_of(d.doc, 10), parse(c.action_after)) << c.name;
    }
}

// The chain is 20 to 21 to 22, with the Launch in the middle. Taking out 21 changes the /Next of
// 20, so the link must name a copy of 20, while 20 and 21 keep their text for other users.
TEST(DiscardExternalRefs, ChangedIndirectActionsAreCopiedAndTheOldOnesStay) {
    Doc d = pages_doc({"/Annots [10 0 R]"});
    d.put(10, "<< /Subtype /Link /A 20 0 R >>");
    d.put(20, "<< /S /JavaScript /JS (a) /Next 21 0 R >>");
    d.put(21, "<< /S /Launch /F (x) /Next 22 0 R >>");
    d.put(22, "<< /S /URI /URI (u) >>");
    auto r = discard(d.doc, page_list(1));
    ASSERT_TRUE(r.has_value());
    auto now = dict_at(d.doc, 10).reference("A");
    ASSERT_TRUE(now.has_value());
    // 22 is the highest number put by hand, so a greater one shows that the copy went into a new
    // object and overwrote none of the three.
    EXPECT_GT(now->num, 22u);
    // The copy names 22 by reference as 21 did: an action whose own chain has nothing external is
    // reused, not copied.
    EXPECT_EQ(at(d.doc, now->num), parse("<< /S /JavaScript /JS (a) /Next 22 0 R >>"));
    EXPECT_EQ(at(d.doc, 20), parse("<< /S /JavaScript /JS (a) /Next 21 0 R >>"));
    EXPECT_EQ(at(d.doc, 21), parse("<< /S /Launch /F (x) /Next 22 0 R >>"));

    // A direct script followed by [GoToE URI URI] keeps the two web links,
    // each as a new object.
    Doc e = pages_doc({"/Annots [10 0 R]"});
    // Dropping the GoToE leaves a list of two, and set_next turns the direct dictionaries of a
    // list longer than one into objects. The checks below therefore go through as_ref.
    e.put(10,
          "<< /Subtype /Link /A << /S /JavaScript /JS (a) /Next [<< /S /GoToE >> << /S /URI /URI (1) >> "
          "<< /S /URI /URI (2) >>] >> >>");
    ASSERT_TRUE(discard(e.doc, page_list(1)).has_value());
    const Object a = action_of(e.doc, 10);
    const Object* next = a.as_dict()->get("Next");
    ASSERT_TRUE(next && next->as_array() && next->as_array()->size() == 2);
    EXPECT_EQ(at(e.doc, next->as_array()->at(0).as_ref()->num), parse("<< /S /URI /URI (1) >>"));
    EXPECT_EQ(at(e.doc, next->as_array()->at(1).as_ref()->num), parse("<< /S /URI /URI (2) >>"));
}

// Link 10 is shared by both pages. It must be dropped from both arrays although its /A is already
// gone when the second page is reached, and it adds 1 to the count, not 2.
TEST(DiscardExternalRefs, ALinkOnTwoPagesLeavesBothAndCountsOnce) {
    Doc d = pages_doc({"/Annots [10 0 R]", "/Annots [11 0 R 10 0 R]"});
    d.put(10, "<< /Subtype /Link /A << /S /GoToR /F (o.pdf) >> >>");
    d.put(11, "<< /Subtype /Widget /AA << /U << /S /Launch /F (x) >> >> /A << /S /Launch /F (y) >> >>");
    // Replaces the whole page object to give it an /AA, so the /Annots from pages_doc has to be
    // written out again.
    d.put(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Annots [11 0 R 10 0 R] "
             "/AA << /O << /S /Launch /F (z) >> >> >>");
    auto r = discard(d.doc, page_list(2));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->first, 1u);
    EXPECT_TRUE(annots(d.doc, 3).empty());
    ASSERT_EQ(annots(d.doc, 4).size(), 1u);
    EXPECT_EQ(annots(d.doc, 4)[0], Object(ObjRef{11, 0}));
    // Widgets and page actions keep theirs.
    EXPECT_TRUE(dict_at(d.doc, 11).contains("A"));
    EXPECT_TRUE(dict_at(d.doc, 11).contains("AA"));
    EXPECT_TRUE(dict_at(d.doc, 4).contains("AA"));
}

// Covers an indirect link, a link lying directly in the page's array, a script with a follower,
// and a bookmark reached through an indirect outline root.
TEST(DiscardExternalRefs, NothingExternalChangesNothing) {
    Doc d = pages_doc({"/Annots [10 0 R << /Subtype /Link /A << /S /URI /URI (x) >> >>]"});
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R >>");
    d.put(9, "<< /First 20 0 R >>");
    d.put(20, "<< /Title (a) /A << /S /GoTo /D [3 0 R /Fit] >> >>");
    d.put(10, "<< /Subtype /Link /A << /S /JavaScript /JS (x) /Next << /S /Named /N /Print >> >> >>");
    // Copies taken before the pass, because discard edits the document in place.
    const Object p = at(d.doc, 3), l = at(d.doc, 10), o = at(d.doc, 20);
    auto r = discard(d.doc, page_list(1));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(at(d.doc, 3), p);
    EXPECT_EQ(at(d.doc, 10), l);
    EXPECT_EQ(at(d.doc, 20), o);
}

// The outline root is direct in the catalog here, and the second bookmark is direct inside the
// first. Both lose an external action, which gives 2; the child with a web link is not counted.
TEST(DiscardExternalRefs, BookmarksLoseTheActionAndKeepTheRest) {
    Doc d = pages_doc({""});
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines << /First 20 0 R >> >>");
    d.put(20, "<< /Title (a) /Dest [3 0 R /Fit] /A << /S /GoToR /F (o.pdf) >> /First 21 0 R /Next "
              "<< /Title (direct) /A << /S /Launch /F (x) >> >> >>");
    d.put(21, "<< /Title (child) /A << /S /URI /URI (u) >> >>");
    auto r = discard(d.doc, page_list(1));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->second, 2u);
    const Dict& item = dict_at(d.doc, 20);
    EXPECT_FALSE(item.contains("A"));
    EXPECT_TRUE(item.contains("Dest"));
    EXPECT_TRUE(item.contains("Title"));
    EXPECT_TRUE(item.contains("First"));
    // This bookmark has no object of its own, so its change is seen only if object 20 is stored
    // again with it.
    EXPECT_FALSE(item.get("Next")->as_dict()->contains("A"));
    EXPECT_TRUE(dict_at(d.doc, 21).contains("A"));
}

TEST(DiscardExternalRefs, DeepChainsAreCutAndLongOutlinesRefused) {
    // A /Next chain of 600 direct levels with a Launch at level 550: what
    // lies below level 512 goes, without an error.
    Object chain = parse("<< /S /Launch /F (x) >>");
    // The chain grows from the inside out: the dictionary made at step k ends up at level 599 - k,
    // so k == 49 gives level 550, and the starting Launch lies at level 600.
    for (int k = 0; k < 600; ++k) {
        Dict link;
        link.set("S", Object::name(k == 49 ? "Launch" : "JavaScript"));
        link.set("Next", std::move(chain));
        chain = Object(std::move(link));
    }
    Doc d = pages_doc({"/Annots [10 0 R]"});
    Dict annot;
    annot.set("Subtype", Object::name("Link"));
    annot.set("A", chain);
    d.doc.set(10, 0, Object(annot));
    auto r = discard(d.doc, page_list(1));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->first, 1u);
    std::size_t levels = 0;
    const Object* at_level = dict_at(d.doc, 10).get("A");
    while (at_level && at_level->as_dict()) {
        ++levels;
        at_level = at_level->as_dict()->get("Next");
    }
    // Taking out just the two Launch actions would leave 599 of the 601 levels, so 513 can come
    // only from the cut.
    EXPECT_EQ(levels, 513u);  // depths 0 to 512

    // The 100,001st outline item ends the pass naming the object holding it.
    Doc o = pages_doc({""});
    o.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R >>");
    o.put(9, "<< /First 10 0 R >>");
    // Objects 10 to 100010 hold one item each, linked by /Next. The last one is the item past the
    // limit, hence 10 + kMaxOutlineItems in the message.
    const std::uint32_t items = kMaxOutlineItems + 1;
    for (std::uint32_t k = 0; k < items; ++k)
        o.put(10 + k, k + 1 < items ? fmt::format("<< /Title (i) /Next {} 0 R >>", 11 + k) : "<< /Title (i) >>");
    auto ro = discard(o.doc, page_list(1));
    ASSERT_FALSE(ro.has_value());
    EXPECT_EQ(ro.error().kind(), OptimizeError::ExternalRefsTooDeep);
    EXPECT_EQ(ro.error().message(),
              fmt::format("object {} 0 R holds too many actions or bookmarks to take out its links to other "
                          "documents",
                          10 + kMaxOutlineItems));

    // Items nested directly more than 512 levels in one object are refused.
    Object item = parse("<< /Title (leaf) >>");
    // The leaf ends up 513 levels below the outermost item, one more than kMaxOutlineNesting. All
    // of it lies in object 10, so the error names 10 and not the root 9.
    for (int k = 0; k < 513; ++k) {
        Dict parent;
        parent.set("Title", Object(dovel_cos::object::PdfString::from_bytes("p")));
        parent.set("First", std::move(item));
        item = Object(std::move(parent));
    }
    Doc n = pages_doc({""});
    n.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R >>");
    n.put(9, "<< /First 10 0 R >>");
    n.doc.set(10, 0, item);
    auto rn = discard(n.doc, page_list(1));
    ASSERT_FALSE(rn.has_value());
    EXPECT_EQ(rn.error().ref(), (ObjRef{10, 0}));
}

TEST(ExternalRefsListing, ListedAndSetNext) {
    Doc d;
    d.put(5, "[1 2]");
    EXPECT_EQ(listed(d.doc, parse("5 0 R")), (List{Object(1), Object(2)}));
    EXPECT_EQ(listed(d.doc, parse("<< /S /URI >>")), (List{parse("<< /S /URI >>")}));
    EXPECT_TRUE(listed(d.doc, parse("7")).empty());
    Dict x = parse_dict("<< /S /JavaScript /Next 3 0 R >>");
    // An empty list removes the key instead of storing an empty array.
    set_next(d.doc, x, {});
    EXPECT_FALSE(x.contains("Next"));
    set_next(d.doc, x, {parse("<< /S /URI >>")});
    EXPECT_EQ(*x.get("Next"), parse("<< /S /URI >>"));
    // A single action was stored directly above, but in a list of two the direct dictionary has to
    // become a reference, while 9 0 R is passed on as it is.
    set_next(d.doc, x, {parse("<< /S /URI >>"), parse("9 0 R")});
    const Array& arr = *x.get("Next")->as_array();
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_TRUE(arr[0].as_ref().has_value());
    EXPECT_EQ(arr[1], parse("9 0 R"));
}

}  // namespace
}  // namespace dovel_optimize::external_refs
