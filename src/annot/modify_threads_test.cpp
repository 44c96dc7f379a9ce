// Replies, review and marked states, pop-ups and locks; deleting comments
// with what hangs off them; text replacements. Small pages written as text,
// checked key by key.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "annot/info.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/test_util.h"
#include "cos/writer.h"

namespace dovel_annot::modify::threads_test {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_testing::PdfBuilder;

// One page (object 3) whose /Annots is `annots`, with the given objects.
Document page_with(std::string_view annots, const std::map<std::uint32_t, std::string>& objects) {
    // Objects 1 to 3 are taken by the catalog, the page tree and the page, so the tests number
    // their own from 9 up. Numbers in annots that have no entry in objects stay dangling
    // references.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots {} >>", annots));
    for (const auto& [num, body] : objects) b.object(num, body);
    return test_util::open_built(b);
}

// Returns a copy, so a dictionary fetched before a further change keeps showing the earlier state.
// Generation 0 fits both the built objects and those the library adds.
Dict dict_at(const Document& doc, std::uint32_t num) { return lookup::annot_dict(doc, ObjRef{num, 0}); }

// The /Annots entries of page 1 as "N" for references and "<<" for direct ones.
std::string entries(const Document& doc) {
    // The result is used without a check, so the document must have at least one page.
    auto pages = lookup::page_refs(doc);
    std::string out;
    for (const Object& o : lookup::annots(doc, pages->front())) {
        if (!out.empty()) out += ' ';
        out += o.as_ref() ? std::to_string(o.as_ref()->num) : std::string("<<");
    }
    return out;
}

// The entry must be a reference, because the optional is dereferenced unchecked. Use it only where
// the entry is known to be an object of its own.
ObjRef entry_ref(const Document& doc, std::size_t i) {
    auto pages = lookup::page_refs(doc);
    return *lookup::annots(doc, pages->front()).at(i).as_ref();
}

// Comparing the serialized form tells a reference from the value it leads to: an indirect Rect
// reads "11 0 R" and not its four numbers.
std::string written(const Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    return std::string(out.begin(), out.end());
}

// Follows the dictionary's own order, so the expectations pin both which keys are written and
// their sequence.
std::string keys(const Dict& d) {
    std::string out;
    for (const auto& [k, v] : d) out += (out.empty() ? "" : " ") + k;
    return out;
}

// A "-" stands for a missing key and also for a value that is not a string, such as a name.
std::string text_of(const Dict& d, const char* key) {
    const Object* v = d.get(key);
    return v && v->as_string() ? v->as_string()->to_text() : "-";
}

// For functions that take a bare dictionary which belongs to no document.
Dict parse_free(const std::string& text) { return test_util::parse_dict(text); }

// Fixed values keep the output repeatable. The second string is expected back as both M and
// CreationDate.
const types::Meta kMeta{"0d4bd9a0-0000-4000-8000-000000000001", "D:20260101120000Z"};

// The comment has IC, CA and T as well, none of which may turn up in the reply with the comment's
// values. Only Rect and C are taken over.
TEST(Replies, KeysInOrderWithCopiedRectAndColour) {
    Document doc = page_with("[10 0 R]", {{10, "<< /Type /Annot /Subtype /Square /Rect 11 0 R /C [1 0 0] "
                                               "/IC [0 1 0] /CA 0.5 /T (Ann) >>"},
                                          {11, "[1 2 3 4]"}});
    auto index = reply(doc, 0, 0, "Looks good", "Bob", kMeta, std::nullopt);
    ASSERT_TRUE(index) << index.error().message();
    // The comment is entry 0, so the first reply lands at 1.
    EXPECT_EQ(*index, 1u);
    const Dict r = dict_at(doc, entry_ref(doc, 1).num);
    // F stands before IRT although reply sets IRT first, because the base dictionary already holds
    // an F whose position is kept.
    EXPECT_EQ(keys(r), "Type Subtype Rect Contents T M CreationDate NM P F IRT Name C AP");
    EXPECT_EQ(written(*r.get("Rect")), "11 0 R") << "an indirect Rect stays a reference";
    EXPECT_EQ(written(*r.get("C")), "[1 0 0]");
    EXPECT_EQ(r.int_("F"), 28);
    EXPECT_EQ(written(*r.get("IRT")), "10 0 R");
    EXPECT_EQ(r.name("Name"), "Comment");
    EXPECT_EQ(text_of(r, "T"), "Bob");
    EXPECT_EQ(text_of(r, "M"), "D:20260101120000Z");
    EXPECT_EQ(text_of(r, "CreationDate"), "D:20260101120000Z");
    // The appearance must be a reference to a separate stream object, so it is followed through
    // the document and checked there.
    const auto ap = r.get("AP")->as_dict()->reference("N");
    ASSERT_TRUE(ap);
    auto form = doc.get(ap->num, ap->generation);
    ASSERT_TRUE(form && form->as_stream());
    EXPECT_EQ(form->as_stream()->dict.name("Subtype"), "Form");
    EXPECT_EQ(written(*form->as_stream()->dict.get("BBox")), "[0 0 0 0]");
    EXPECT_TRUE(form->as_stream()->data.empty());
}

// Empty metadata and an empty author leave out T, M, CreationDate and NM altogether, whereas empty
// contents still give a Contents key. With no colour on the comment there is no C either.
TEST(Replies, WithoutRectOrColourAndEmptyAuthor) {
    Document doc = page_with("[10 0 R]", {{10, "<< /Type /Annot /Subtype /Text >>"}});
    ASSERT_TRUE(reply(doc, 0, 0, "", "", types::Meta{}, std::nullopt));
    const Dict r = dict_at(doc, entry_ref(doc, 1).num);
    EXPECT_EQ(keys(r), "Type Subtype Rect Contents P F IRT Name AP");
    EXPECT_EQ(written(*r.get("Rect")), "[0 0 0 0]");
}

TEST(Replies, PopupsAndLinksAreNoComments) {
    Document doc = page_with("[10 0 R 11 0 R]", {{10, "<< /Type /Annot /Subtype /Popup >>"},
                                                 {11, "<< /Type /Annot /Subtype /Link >>"}});
    // Index 0 is the pop-up and index 1 the link. Indices count from zero, but the messages count
    // comments and pages from one.
    for (std::uint64_t i : {0u, 1u}) {
        auto r = reply(doc, 0, i, "x", "a", kMeta, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), fmt::format("there is no comment {} on page 1", i + 1));
        EXPECT_FALSE(set_marked(doc, 0, i, true, "a", kMeta));
        EXPECT_FALSE(set_locked(doc, 0, i, true));
    }
    // None of the six refused calls may have appended an entry.
    EXPECT_EQ(entries(doc), "10 11");
}

// Entry numbers grow with each call: 1 and 2 are Ann's reviews, 3 is Bob's, 4 and 5 are Ann's
// marks. Each expectation below relies on that order.
TEST(ReviewStates, ChainsPerAuthorAndModel) {
    Document doc = page_with("[10 0 R]", {{10, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>"}});
    auto first = set_review_state(doc, 0, 0, types::ReviewState::Accepted, "Ann", kMeta);
    ASSERT_TRUE(first);
    const Dict a = dict_at(doc, entry_ref(doc, 1).num);
    // State replies have the plain reply's keys with State, StateModel and Subj put in before AP.
    // F and IRT are set twice on the way but appear once, at their first position.
    EXPECT_EQ(keys(a), "Type Subtype Rect Contents T M CreationDate NM P F IRT Name State StateModel Subj AP");
    EXPECT_EQ(text_of(a, "Contents"), "Accepted set by Ann");
    EXPECT_EQ(text_of(a, "State"), "Accepted");
    EXPECT_EQ(text_of(a, "StateModel"), "Review");
    EXPECT_EQ(text_of(a, "Subj"), "Status");
    // A plain reply has 28 here, so a state reply differs only by the bit of value 2.
    EXPECT_EQ(a.int_("F"), 30);
    EXPECT_EQ(written(*a.get("IRT")), "10 0 R");
    // The same reviewer (given with spaces) answers her own state.
    ASSERT_TRUE(set_review_state(doc, 0, 0, types::ReviewState::Rejected, "  Ann ", kMeta));
    EXPECT_EQ(written(*dict_at(doc, entry_ref(doc, 2).num).get("IRT")), written(Object(entry_ref(doc, 1))));
    // Another reviewer answers the comment.
    ASSERT_TRUE(set_review_state(doc, 0, 0, types::ReviewState::Completed, "Bob", kMeta));
    EXPECT_EQ(written(*dict_at(doc, entry_ref(doc, 3).num).get("IRT")), "10 0 R");
    // A mark by Ann is a chain of its own.
    ASSERT_TRUE(set_marked(doc, 0, 0, true, "Ann", kMeta));
    const Dict m = dict_at(doc, entry_ref(doc, 4).num);
    // A mark is leaner than a review state: it has no Name, Subj or AP.
    EXPECT_EQ(keys(m), "Type Subtype Rect Contents T M CreationDate NM P F IRT State StateModel");
    EXPECT_EQ(written(*m.get("IRT")), "10 0 R");
    EXPECT_EQ(text_of(m, "Contents"), "Marked set by Ann");
    // Unmarking adds entry 5, which answers the mark in entry 4 and leaves that mark in place.
    ASSERT_TRUE(set_marked(doc, 0, 0, false, "Ann", kMeta));
    const Dict u = dict_at(doc, entry_ref(doc, 5).num);
    EXPECT_EQ(text_of(u, "State"), "Unmarked");
    EXPECT_EQ(written(*u.get("IRT")), written(Object(entry_ref(doc, 4))));
    auto pages = lookup::page_refs(doc);
    // Entry 1 is answered by entry 2, so entry 2 is Ann's latest review. Bob's entry 3 comes later
    // in the array but is not hers.
    EXPECT_EQ(last_state_reply(doc, pages->front(), ObjRef{10, 0}, "Ann", "Review"), entry_ref(doc, 2));
    EXPECT_EQ(last_state_reply(doc, pages->front(), ObjRef{10, 0}, "Ann", "Marked"), entry_ref(doc, 5));
    // A reviewer with no states yet gets nothing, which is what makes a first state answer the
    // comment itself.
    EXPECT_EQ(last_state_reply(doc, pages->front(), ObjRef{10, 0}, "Cy", "Review"), std::nullopt);
}

TEST(ReviewStates, EmptyAuthorAndCycles) {
    // 11, 12 and 13 are Ann's states answering one another in a ring.
    const std::string state = "<< /Type /Annot /Subtype /Text /T (Ann) /StateModel (Review) /State (Accepted) ";
    Document doc = page_with("[10 0 R 11 0 R 12 0 R 13 0 R]",
                             {{10, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>"},
                              {11, state + "/IRT 13 0 R >>"},
                              {12, state + "/IRT 11 0 R >>"},
                              {13, state + "/IRT 12 0 R >>"}});
    auto pages = lookup::page_refs(doc);
    // From 11 the walk goes to 13, then 12, then back to 11, which ends it. No state in the ring
    // leads to the comment, so none is returned.
    EXPECT_EQ(last_state_reply(doc, pages->front(), ObjRef{10, 0}, "Ann", "Review"), std::nullopt);
    ASSERT_TRUE(set_review_state(doc, 0, 0, types::ReviewState::None, "Ann", kMeta));
    // The ring can't be continued, so the new state falls back to answering the comment. It is
    // entry 4 because the page began with four entries.
    EXPECT_EQ(written(*dict_at(doc, entry_ref(doc, 4).num).get("IRT")), "10 0 R");
    ASSERT_TRUE(set_review_state(doc, 0, 0, types::ReviewState::Cancelled, "", kMeta));
    const Dict e = dict_at(doc, entry_ref(doc, 5).num);
    // The word "unknown" appears in the contents only. T is left out, so the next state by an
    // empty author can still be matched with this one.
    EXPECT_EQ(text_of(e, "Contents"), "Cancelled set by unknown");
    EXPECT_FALSE(e.contains("T"));
}

// A chain this long has to be handled without recursion and without walking back to the comment
// from each state, which would take about 200 million steps (20,000 * 20,001 / 2).
TEST(ReviewStates, LongChainOfOneAuthor) {
    constexpr std::uint32_t kCount = 20'000;
    std::map<std::uint32_t, std::string> objects{{10, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] >>"}};
    std::string annots = "[10 0 R";
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const std::uint32_t num = 11 + i;
        // The first state answers comment 10 and each later one answers the object just before it.
        // They stand in the same order in /Annots, so each walk stops after one step at a root
        // already known.
        objects[num] = fmt::format("<< /Subtype /Text /T (A) /StateModel (Review) /State (Accepted) /IRT {} 0 R >>",
                                   i == 0 ? 10 : num - 1);
        annots += fmt::format(" {} 0 R", num);
    }
    Document doc = page_with(annots + "]", objects);
    auto pages = lookup::page_refs(doc);
    // The last object is 10 + 20,000 = 20010, the only state that no other one answers.
    EXPECT_EQ(last_state_reply(doc, pages->front(), ObjRef{10, 0}, "A", "Review"), (ObjRef{10 + kCount, 0}));
}

// Each row builds a page with one comment, calls set_popup once and then checks the pop-up, the
// link to it and the comment's own Open.
TEST(Popups, DefaultsRefusalsAndOpenStates) {
    struct Case {
        const char* what;
        std::string comment;
        std::optional<types::Rect> rect;
        PopupOpen open;
        std::string popup_rect;  // the new pop-up's Rect, or the refusal
        std::string popup_open;  // empty for a refusal
        std::string comment_open;  // the comment's Open afterwards ("-" none)
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The defaults follow from a gap of 10, a width of 200 and a height of 120. Rect [0 0 20 20]
    // gives a left edge of 20 + 10 = 30 and a bottom of 20 - 120 = -100, hence [30 -100 230 20].
    // Without a Rect the pop-up sits at the origin. The refused rectangles fail on a width of 0.5,
    // an infinite edge and an edge beyond the coordinate limit.
    const Case cases[] = {
        {"default beside", "/Subtype /Square /Rect [100 100 150 130]", std::nullopt, PopupOpen::Leave,
         "[160 10 360 130]", "false", "-"},
        {"unordered Rect uses the stored numbers", "/Subtype /Square /Rect [150 130 100 100]", std::nullopt,
         PopupOpen::Close, "[110 -20 310 100]", "false", "-"},
        {"no Rect", "/Subtype /Square", std::nullopt, PopupOpen::Open, "[0 0 200 120]", "true", "-"},
        {"given rect ordered", "/Subtype /Square /Rect [0 0 1 1]", types::Rect{80, 80, 50, 50}, PopupOpen::Leave,
         "[50 50 80 80]", "false", "-"},
        {"note opens too", "/Subtype /Text /Rect [0 0 20 20]", std::nullopt, PopupOpen::Open, "[30 -100 230 20]",
         "true", "true"},
        {"existing Open follows", "/Subtype /Square /Rect [0 0 20 20] /Open true", std::nullopt, PopupOpen::Close,
         "[30 -100 230 20]", "false", "false"},
        {"leave keeps a note's Open", "/Subtype /Text /Rect [0 0 20 20] /Open true", std::nullopt, PopupOpen::Leave,
         "[30 -100 230 20]", "false", "true"},
        {"too narrow", "/Subtype /Square", types::Rect{50, 50, 50.5, 80}, PopupOpen::Open, "invalid pop-up rectangle",
         "", ""},
        {"not finite", "/Subtype /Square", types::Rect{0, 0, inf, 80}, PopupOpen::Open, "invalid pop-up rectangle", "",
         ""},
        {"too far", "/Subtype /Square", types::Rect{0, 0, 1e7, 80}, PopupOpen::Open, "invalid pop-up rectangle", "",
         ""},
        {"text box", "/Subtype /FreeText", std::nullopt, PopupOpen::Open,
         "FreeText comments have no pop-up of their own", "", ""},
        {"reply", "/Subtype /Text /IRT 3 0 R", std::nullopt, PopupOpen::Open,
         "Text comments have no pop-up of their own", "", ""},
        {"fill & sign", "/Subtype /Square /DVFillSign true", std::nullopt, PopupOpen::Open,
         "Square comments have no pop-up of their own", "", ""},
    };
    for (const auto& c : cases) {
        // M is given a recognisable value so that the last check in the loop can show that
        // set_popup leaves the modification date alone.
        Document doc = page_with("[10 0 R]", {{10, "<< /Type /Annot " + c.comment + " /M (old) >>"}});
        auto r = set_popup(doc, 0, 0, c.rect, c.open);
        // An empty popup_open marks a row that expects a refusal, and popup_rect then holds the
        // message.
        if (c.popup_open.empty()) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message(), c.popup_rect) << c.what;
            EXPECT_EQ(entries(doc), "10") << c.what;
            continue;
        }
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        // The page's highest object is 10, so the new pop-up becomes object 11. The checks after
        // this use that number directly, hence the ASSERT.
        ASSERT_EQ(entries(doc), "10 11") << c.what;
        const Dict p = dict_at(doc, 11);
        EXPECT_EQ(keys(p), "Type Subtype Rect Parent Open F") << c.what;
        EXPECT_EQ(written(*p.get("Rect")), c.popup_rect) << c.what;
        EXPECT_EQ(written(*p.get("Open")), c.popup_open) << c.what;
        EXPECT_EQ(p.int_("F"), 28);
        const Dict d = dict_at(doc, 10);
        EXPECT_EQ(written(*d.get("Popup")), "11 0 R") << c.what;
        // A square without an Open must not gain one, while a note, or a comment that had one,
        // follows the requested setting unless that is Leave.
        EXPECT_EQ(d.get("Open") ? written(*d.get("Open")) : "-", c.comment_open) << c.what;
        EXPECT_EQ(text_of(d, "M"), "old") << c.what;
    }
}

TEST(Popups, ExistingPopupMovesOrKeepsItsPlace) {
    // Pop-up 11 is complete, 13 has a Rect of only two numbers, 15 names comment 10 as its parent
    // although 14 points at it, and 17 is a string. Each block below puts only the entries it
    // needs in /Annots.
    const std::map<std::uint32_t, std::string> objects{
        {10, "<< /Type /Annot /Subtype /Square /Rect [0 0 20 20] /Popup 11 0 R >>"},
        {11, "<< /Type /Annot /Subtype /Popup /Rect [5 5 50 50] /Parent 10 0 R /Open false >>"},
        {12, "<< /Type /Annot /Subtype /Square /Rect [0 0 20 20] /Popup 13 0 R >>"},
        {13, "<< /Type /Annot /Subtype /Popup /Rect [5 5] /Parent 12 0 R >>"},
        {14, "<< /Type /Annot /Subtype /Square /Rect [0 0 20 20] /Popup 15 0 R >>"},
        {15, "<< /Type /Annot /Subtype /Popup /Rect [5 5 50 50] /Parent 10 0 R >>"},
        {16, "<< /Type /Annot /Subtype /Square /Rect [0 0 20 20] /Popup 17 0 R >>"},
        {17, "(not a dictionary)"}};
    {
        Document doc = page_with("[10 0 R 11 0 R]", objects);
        ASSERT_TRUE(set_popup(doc, 0, 0, std::nullopt, PopupOpen::Open));
        // No rectangle was asked for and the stored one can be read, so the pop-up stays where it
        // is and does not jump to the default place.
        EXPECT_EQ(written(*dict_at(doc, 11).get("Rect")), "[5 5 50 50]");
        EXPECT_EQ(written(*dict_at(doc, 11).get("Open")), "true");
        EXPECT_FALSE(dict_at(doc, 10).contains("Open")) << "a square's own Open is not added";
        ASSERT_TRUE(set_popup(doc, 0, 0, types::Rect{1, 2, 3, 4}, PopupOpen::Leave));
        EXPECT_EQ(written(*dict_at(doc, 11).get("Rect")), "[1 2 3 4]");
        // The second call passes Leave, so the pop-up keeps the true that the first call wrote.
        EXPECT_EQ(written(*dict_at(doc, 11).get("Open")), "true");
        // An existing pop-up is changed in place, so no second one is appended.
        EXPECT_EQ(entries(doc), "10 11");
    }
    {
        Document doc = page_with("[12 0 R 13 0 R]", objects);
        ASSERT_TRUE(set_popup(doc, 0, 0, std::nullopt, PopupOpen::Leave));
        EXPECT_EQ(written(*dict_at(doc, 13).get("Rect")), "[30 -100 230 20]") << "an unreadable Rect gets the default";
    }
    for (const char* annots : {"[14 0 R 15 0 R]", "[16 0 R]"}) {
        // A pop-up that names another parent, or a Popup that is no
        // dictionary, is not the comment's own: a new one is made.
        Document doc = page_with(annots, objects);
        ASSERT_TRUE(set_popup(doc, 0, 0, std::nullopt, PopupOpen::Open)) << annots;
        // The two characters after the bracket tell which of the two comments this round is about,
        // 14 or 16.
        const ObjRef made = dict_at(doc, annots[1] == '1' && annots[2] == '4' ? 14 : 16).reference("Popup").value();
        // The built objects end at 17, so a number from 18 up proves that a new pop-up was made
        // and the old target was not reused.
        EXPECT_GE(made.num, 18u) << annots;
        EXPECT_EQ(lookup::annot_dict(doc, made).name("Subtype"), "Popup");
    }
}

TEST(Locks, FlagBitOnlyAndAnyTarget) {
    struct Case {
        const char* f;
        bool lock;
        const char* want;
    };
    // The flag has the value 128, so 4 becomes 132 and 255 becomes 127. A missing F counts as 0,
    // the whole real 4.0 counts as 4, and 4.5 counts as no flags at all. The huge real is clamped
    // to the largest 64-bit integer, which has the bit set already and so stays the same.
    const Case cases[] = {{"/F 4", true, "132"},    {"/F 132", false, "4"},  {"/F 4", false, "4"},
                          {"", true, "128"},        {"/F 4.0", true, "132"}, {"/F 4.5", true, "128"},
                          {"/F 1e300", true, "9223372036854775807"}, {"/F 255", false, "127"}};
    for (const auto& c : cases) {
        Document doc =
            page_with("[10 0 R]", {{10, fmt::format("<< /Type /Annot /Subtype /Square {} /M (old) >>", c.f)}});
        ASSERT_TRUE(set_locked(doc, 0, 0, c.lock)) << c.f;
        EXPECT_EQ(written(*dict_at(doc, 10).get("F")), c.want) << c.f;
        // Locking is not an edit of the comment's content, so M keeps its old value.
        EXPECT_EQ(text_of(dict_at(doc, 10), "M"), "old");
    }
    // Locks don't stop replies, states, marks or pop-ups.
    Document doc = page_with("[10 0 R]", {{10, "<< /Type /Annot /Subtype /Square /F 128 /Rect [0 0 5 5] >>"}});
    EXPECT_TRUE(reply(doc, 0, 0, "x", "a", kMeta, std::nullopt));
    EXPECT_TRUE(set_review_state(doc, 0, 0, types::ReviewState::Accepted, "a", kMeta));
    EXPECT_TRUE(set_marked(doc, 0, 0, true, "a", kMeta));
    EXPECT_TRUE(set_popup(doc, 0, 0, std::nullopt, PopupOpen::Open));
}

// A dictionary written directly in /Annots has no reference of its own, yet set_locked works on
// one. The entry is therefore expected to be a reference afterwards, at the same index.
TEST(Locks, InlineCommentBecomesAnObject) {
    Document doc = page_with("[<< /Type /Annot /Subtype /Square /F 4 >>]", {});
    ASSERT_TRUE(set_locked(doc, 0, 0, true));
    const ObjRef made = entry_ref(doc, 0);
    // The flags present before the move are kept: 4 with 128 added is 132.
    EXPECT_EQ(dict_at(doc, made.num).int_("F"), 132);
}

// ---- deletion ----

struct DeleteCase {
    const char* what;
    std::string annots;
    std::map<std::uint32_t, std::string> objects;
    // Position in /Annots counted from zero, pop-ups and links included.
    std::uint64_t index;
    // In the form that entries gives; empty means that nothing stays. Not looked at when a refusal
    // is expected.
    std::string left;     // the entries that stay
    // A text here selects the refusal checks, and an empty one selects the success checks.
    std::string refusal;  // or the refusal
};

// Left open on purpose: each use appends further keys and the closing ">>".
const std::string kSquare = "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] ";
// Also left open. Its IRT is fixed to object 11, so a page that uses it has to make 11 the caret.
const std::string kStrike = "<< /Subtype /StrikeOut /IT /StrikeOutTextEdit /RT /Group /IRT 11 0 R ";

TEST(Deletion, WhatGoesWithAComment) {
    // Deletion spreads along replies and pop-ups. In the first row, deleting 10 takes pop-up 11,
    // replies 12 and 13, pop-up 14 of reply 12 and its reply 15, so only 16 stays. A plain group
    // member also has an IRT, but RT Group keeps it from counting as a reply, so it survives its
    // partner. Only the strike-out and caret pair goes together from either side. Locks on the
    // comment, a reply or a partner refuse the deletion, while a lock on a pop-up does not.
    const DeleteCase cases[] = {
        {"comment with pop-up, two replies, a reply's pop-up and a reply to a reply",
         "[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R]",
         {{10, kSquare + "/Popup 11 0 R >>"},
          {11, "<< /Subtype /Popup /Parent 10 0 R >>"},
          {12, "<< /Subtype /Text /IRT 10 0 R /Popup 14 0 R >>"},
          {13, "<< /Subtype /Text /IRT 10 0 R >>"},
          {14, "<< /Subtype /Popup /Parent 12 0 R >>"},
          {15, "<< /Subtype /Text /IRT 12 0 R >>"},
          {16, kSquare + ">>"}},
         0, "16", ""},
        {"a reply goes alone with its pop-up", "[10 0 R 12 0 R 14 0 R]",
         {{10, kSquare + ">>"}, {12, "<< /Subtype /Text /IRT 10 0 R /Popup 14 0 R >>"},
          {14, "<< /Subtype /Popup /Parent 12 0 R >>"}},
         1, "10", ""},
        {"plain group members are released", "[10 0 R 11 0 R]",
         {{10, kSquare + ">>"}, {11, kSquare + "/RT /Group /IRT 10 0 R >>"}}, 0, "11", ""},
        {"deleting a plain member removes only it", "[10 0 R 11 0 R]",
         {{10, kSquare + ">>"}, {11, kSquare + "/RT /Group /IRT 10 0 R >>"}}, 1, "10", ""},
        {"strike-out takes its caret", "[9 0 R 10 0 R 11 0 R]",
         {{9, kSquare + ">>"}, {10, kStrike + ">>"}, {11, "<< /Subtype /Caret /IT /Replace >>"}}, 1, "9", ""},
        {"caret takes its strike-out", "[10 0 R 11 0 R 9 0 R]",
         {{9, kSquare + ">>"}, {10, kStrike + ">>"}, {11, "<< /Subtype /Caret /IT /Replace >>"}}, 1, "9", ""},
        {"a reply cycle ends", "[10 0 R 11 0 R 12 0 R]",
         {{10, kSquare + "/IRT 11 0 R >>"}, {11, "<< /Subtype /Text /IRT 10 0 R >>"}, {12, kSquare + ">>"}}, 0, "12",
         ""},
        {"a direct reply with a pop-up goes by its pop-up",
         "[10 0 R << /Subtype /Text /IRT 10 0 R /Popup 11 0 R >> 11 0 R 12 0 R]",
         {{10, kSquare + ">>"}, {11, "<< /Subtype /Popup >>"}, {12, kSquare + ">>"}}, 0, "12", ""},
        {"a direct comment without lock test", "[<< /Subtype /Square /F 128 /Popup 11 0 R >> 11 0 R 12 0 R]",
         {{11, "<< /Subtype /Popup >>"}, {12, kSquare + ">>"}}, 0, "12", ""},
        {"a locked pop-up never blocks", "[10 0 R 11 0 R]",
         {{10, kSquare + "/Popup 11 0 R >>"}, {11, "<< /Subtype /Popup /Parent 10 0 R /F 128 >>"}}, 0, "", ""},
        {"locked comment", "[10 0 R]", {{10, kSquare + "/F 132 >>"}}, 0, "", "the comment is locked"},
        {"locked reply", "[10 0 R 11 0 R]", {{10, kSquare + ">>"}, {11, "<< /Subtype /Text /IRT 10 0 R /F 128 >>"}},
         0, "", "a reply to it is locked"},
        {"locked reply given as a whole real", "[10 0 R 11 0 R]",
         {{10, kSquare + ">>"}, {11, "<< /Subtype /Text /IRT 10 0 R /F 128.0 >>"}}, 0, "", "a reply to it is locked"},
        {"locked partner", "[10 0 R 11 0 R]",
         {{10, kStrike + ">>"}, {11, "<< /Subtype /Caret /IT /Replace /F 128 >>"}}, 0, "",
         "a comment in its group is locked"},
        {"locked strike-out when the caret goes", "[10 0 R 11 0 R]",
         {{10, kStrike + "/F 128 >>"}, {11, "<< /Subtype /Caret /IT /Replace >>"}}, 1, "",
         "a comment in its group is locked"},
        {"a pop-up is no comment", "[10 0 R 11 0 R]",
         {{10, kSquare + "/Popup 11 0 R >>"}, {11, "<< /Subtype /Popup /Parent 10 0 R >>"}}, 1, "",
         "there is no comment 2 on page 1"},
        {"a link is no comment", "[10 0 R]", {{10, "<< /Subtype /Link >>"}}, 0, "", "there is no comment 1 on page 1"},
        {"out of range", "[10 0 R]", {{10, kSquare + ">>"}}, 1, "", "there is no comment 2 on page 1"},
        {"entry not a dictionary", "[10 0 R]", {{10, "42"}}, 0, "", "there is no comment 1 on page 1"},
    };
    for (const auto& c : cases) {
        Document doc = page_with(c.annots, c.objects);
        // Taken before the call so that a refused deletion can be compared with the untouched
        // page.
        const std::string before = entries(doc);
        auto r = delete_annotation(doc, 0, c.index);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message(), c.refusal) << c.what;
            EXPECT_EQ(entries(doc), before) << c.what;
            // Comparing the entries would miss a change inside an object, such as a removed IRT.
            // The document's own list of modified objects covers that, so the lock tests have to
            // come before any write.
            EXPECT_TRUE(doc.modified_objects().empty()) << c.what << ": a refused deletion changes nothing";
            continue;
        }
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        EXPECT_EQ(entries(doc), c.left) << c.what;
    }
}

// Covers a group member that is an object and one written directly in the array, since releasing
// them means editing in two different places.
TEST(Deletion, ReleasedMembersKeepRt) {
    Document doc = page_with("[10 0 R 11 0 R << /Subtype /Square /RT /Group /IRT 10 0 R >>]",
                             {{10, kSquare + ">>"}, {11, kSquare + "/RT /Group /IRT 10 0 R >>"}});
    ASSERT_TRUE(delete_annotation(doc, 0, 0));
    const Dict member = dict_at(doc, 11);
    // The IRT would name a deleted comment, so it has to go, while RT stays as it was.
    EXPECT_FALSE(member.contains("IRT"));
    EXPECT_EQ(member.name("RT"), "Group");
    auto pages = lookup::page_refs(doc);
    const auto items = lookup::annots(doc, pages->front());
    ASSERT_EQ(items.size(), 2u);
    // The direct member is edited within the array and is still direct afterwards; releasing it
    // does not turn it into an object.
    ASSERT_TRUE(items[1].as_dict());
    EXPECT_FALSE(items[1].as_dict()->contains("IRT"));
    EXPECT_EQ(items[1].as_dict()->name("RT"), "Group");
}

// Strike-out 10 and caret 11 form one replacement, which these helpers treat as belonging to the
// caret.
TEST(Deletion, DeletedIndexRedirectsToTheCaret) {
    Document doc = page_with("[10 0 R 11 0 R]", {{10, kStrike + ">>"}, {11, "<< /Subtype /Caret /IT /Replace >>"}});
    // Asking for either half gives the caret's index 1, so a caller sees one comment for the pair.
    EXPECT_EQ(deleted_index(doc, 0, 0), 1u);
    EXPECT_EQ(deleted_index(doc, 0, 1), 1u);
    auto pages = lookup::page_refs(doc);
    const auto items = lookup::annots(doc, pages->front());
    EXPECT_EQ(replaced_by(doc, items[0]), (ObjRef{11, 0}));
    // The caret is the one that replaces, so nothing replaces it.
    EXPECT_EQ(replaced_by(doc, items[1]), std::nullopt);
    // A deletion starts from both halves, whichever one was picked. Replies and pop-ups are then
    // gathered from these seeds.
    EXPECT_EQ(seed(doc, items[0]), (std::vector<ObjRef>{{10, 0}, {11, 0}}));
    // The strike-out half can't be deleted by itself, but an ordinary group member can, even
    // though both have RT Group and an IRT.
    EXPECT_FALSE(own_deletion(doc, dict_at(doc, 10)));
    EXPECT_TRUE(own_deletion(doc, parse_free(kSquare + "/RT /Group /IRT 10 0 R >>")));
    // The page argument counts from zero, so 1 is the second page, and this document has only one.
    EXPECT_EQ(deleted_index(doc, 1, 0).error().message(), "page 2 does not exist");
}

TEST(Deletion, SetOfAChainAndSharedAnnots) {
    // A <- B <- C, each with a pop-up; the page's /Annots is an object that
    // a second page names as well.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>");
    // The array holds the three comments first, then their pop-ups, then the unrelated square 13,
    // which has to outlast the deletion.
    b.object(5, "[10 0 R 11 0 R 12 0 R 20 0 R 21 0 R 22 0 R 13 0 R]");
    b.object(10, kSquare + "/Popup 20 0 R >>");
    b.object(11, "<< /Subtype /Text /IRT 10 0 R /Popup 21 0 R >>");
    b.object(12, "<< /Subtype /Text /IRT 11 0 R /Popup 22 0 R >>");
    b.object(13, kSquare + ">>");
    // Pop-ups 20, 21 and 22 belong to 10, 11 and 12 in that order.
    for (int i = 0; i < 3; ++i) b.object(20 + i, fmt::format("<< /Subtype /Popup /Parent {} 0 R >>", 10 + i));
    Document doc = test_util::open_built(b);
    auto pages = lookup::page_refs(doc);
    const auto items = lookup::annots(doc, pages->front());
    const ObjRef seeds[] = {{10, 0}};
    const RefSet set = with_replies_and_popups(doc, items, seeds);
    // One seed is enough to reach everything: 11 answers 10, 12 answers 11, and each brings its
    // pop-up. Square 13 is linked to none of them and stays out.
    EXPECT_EQ(set, (RefSet{{10, 0}, {11, 0}, {12, 0}, {20, 0}, {21, 0}, {22, 0}}));
    // The deletion goes through the second page, while the set above was worked out from the
    // first.
    ASSERT_TRUE(delete_annotation(doc, 1, 0));
    // The array object is rewritten under its own number. Had the page been given a new array, the
    // other page would still list the deleted comments.
    EXPECT_EQ(written(*doc.get(5, 0)), "[13 0 R]") << "both pages share the changed array";
}

// ---- text replacement ----

TEST(TextReplacement, StrikeOutAndCaret) {
    Document doc = page_with("[]", {});
    TextReplacement r;
    // Two lines of text, the second reaching from x = 10 to x = 90. The caret belongs at the end
    // of the last one.
    r.quads = {{10, 30, 60, 30, 10, 20, 60, 20}, {10, 110, 90, 110, 10, 100, 90, 100}};
    r.text = "new words";
    r.author = "Ann";
    r.strike_style = types::Style::default_for(types::Shape::Markup{{}, types::MarkupKind::StrikeOut});
    r.caret_style = types::Style::default_for(types::Shape::Caret{});
    // Different dates for the two halves show below that each annotation gets its own metadata.
    r.strike_meta = {"s", "D:1"};
    r.caret_meta = {"c", "D:2"};
    auto index = add_text_replacement(doc, r);
    ASSERT_TRUE(index) << index.error().message();
    // The strike-out is entry 0 and the caret entry 1. The caret's index is returned, as it is the
    // half that carries the text.
    EXPECT_EQ(*index, 1u);
    const Dict strike = dict_at(doc, entry_ref(doc, 0).num);
    const Dict caret = dict_at(doc, entry_ref(doc, 1).num);
    EXPECT_EQ(strike.name("Subtype"), "StrikeOut");
    // The new words belong to the caret alone. A copy on the strike-out would show the same text
    // twice.
    EXPECT_FALSE(strike.contains("Contents"));
    EXPECT_EQ(strike.name("IT"), "StrikeOutTextEdit");
    EXPECT_EQ(strike.name("RT"), "Group");
    // The strike-out points at the caret although it comes first in the array, so the caret's
    // reference has to be known before the strike-out is complete.
    EXPECT_EQ(strike.reference("IRT"), entry_ref(doc, 1));
    EXPECT_EQ(text_of(strike, "M"), "D:1");
    EXPECT_EQ(caret.name("Subtype"), "Caret");
    EXPECT_EQ(caret.name("IT"), "Replace");
    EXPECT_EQ(text_of(caret, "Subj"), "Replace Text");
    EXPECT_EQ(text_of(caret, "Contents"), "new words");
    EXPECT_EQ(text_of(caret, "T"), "Ann");
    EXPECT_EQ(text_of(caret, "M"), "D:2");
    const auto box = modify::number_array(caret, "Rect");
    ASSERT_TRUE(box && box->size() == 4);
    // A box centred on x = 90 has left and right edges that add up to 2 * 90 = 180, whatever its
    // width.
    EXPECT_NEAR((*box)[0] + (*box)[2], 180, 1e-6) << "centred on the right end of the last quad";
    for (std::uint64_t half : {0u, 1u}) {
        // Each round deletes from a fresh copy, so the second half is tried on a complete pair,
        // and doc itself is still intact for the refusal below.
        Document copy = doc;
        ASSERT_TRUE(delete_annotation(copy, 0, half));
        EXPECT_EQ(entries(copy), "") << "deleting either half deletes both";
    }
    // Without quads there is no text to strike out and no end at which to place the caret, so the
    // request is refused.
    r.quads.clear();
    auto refused = add_text_replacement(doc, r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "select the text to replace first");
}

TEST(TextReplacement, CaretGeometry) {
    struct Case {
        // Corners as x, y pairs in the order upper left, upper right, lower left, lower right.
        types::Quad q;
        types::Rect want;
    };
    // Each expected box is a square of side s centred on the quad's right end and reaching 0.6 s
    // below its bottom. In the first case that is 60 - 3 to 60 + 3 across, and 20 - 3.6 = 16.4 up
    // to 22.4. The other two cases hit the upper and lower limit of s.
    const Case cases[] = {
        // 10 high: s = 6, 3.6 below the bottom.
        {{10, 30, 60, 30, 10, 20, 60, 20}, {57, 16.4, 63, 22.4}},
        // 100 high: the largest caret, 24.
        {{0, 100, 50, 100, 0, 0, 50, 0}, {38, -14.4, 62, 9.6}},
        // 2 high: the smallest, 4.
        {{0, 2, 8, 2, 0, 0, 8, 0}, {6, -2.4, 10, 1.6}},
    };
    for (const auto& c : cases) {
        const auto got = caret_rect(c.q);
        // The sizes come from products of decimal fractions, which are not exact in binary, so the
        // edges are compared with a small tolerance.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9) << i;
    }
}

}  // namespace dovel_annot::modify::threads_test
