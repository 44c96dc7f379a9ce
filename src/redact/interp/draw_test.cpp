// Do in the redaction walk: fresh names, forms walked and replaced by
// rewritten copies (skipped, nested, refused, removed), images removed or
// cleared, XObjects of hidden layers removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cos/image_budget.h"
#include "redact/interp/walk.h"
#include "redact/test_util.h"

namespace {
namespace xobject_draw {

using namespace dovel_redact;
using namespace dovel_redact::interp;
using dovel_cos::object::Stream;

struct StreamBody {
    std::uint32_t num;
    std::string entries;
    std::string data;
};

// A page whose resources are `resources_text`, with plain objects and
// streams numbered by the caller (4 and up).
struct Page {
    // Starts as an empty document only so that the member has a value; the constructor body
    // replaces it with the opened test file.
    Document doc = Document::new_empty();
    Dict resources;
    // Streams and plain objects share one numbering with the page built by one_page, which sits at
    // object 3, so callers start at 4.
    Page(const std::string& resources_text, const std::vector<StreamBody>& streams,
         const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
        auto b = test_util::one_page("/Resources << " + resources_text + " >>");
        for (const auto& s : streams) b.stream(s.num, s.entries, s.data);
        for (const auto& [n, body] : objects) b.object(n, body);
        doc = test_util::open_built(b);
        auto page = doc.get(3, 0);
        // Resolving first lets /Resources be direct or a reference. The dictionary is copied out
        // because the resolved object lives only for this statement.
        if (const Object* r = page->as_dict()->get("Resources")) resources = *dict_of(doc.resolve(*r).get());
    }
};

// The defaults describe a plain apply walk: marks change the page, hidden layers stay, no page box
// is set and the whole page budget is available.
struct Options {
    bool count_only = false;
    bool drop_hidden_layers = false;
    std::optional<Rect> visible_area;
    RefSet hidden_groups;
    DecodeBudget budget = DecodeBudget::page();
};

// What a walk left behind, copied out of the Scope before it goes away. text() separates two
// results that look alike: "<unchanged>" means no new stream was written for the piece, while an
// empty string means it was rewritten and nothing remained.
struct Walked {
    Output out;
    Tally tally;
    bool incomplete = false;
    std::uint64_t hidden = 0;
    std::uint64_t items_left = 0;
    std::string text() const { return out.streams.empty() || !out.streams[0] ? "<unchanged>" : std::string(out.streams[0]->begin(), out.streams[0]->end()); }
};

// Each call builds its own image budget and Scope, so counters start afresh even when several
// walks share one page. The document is shared, however: copies made by an earlier walk are still
// in it during the next one.
Walked walk(Page& p, const std::string& content, const std::vector<Rect>& marks, Options o = {}) {
    Walked w;
    dovel_cos::budget::ImageBudget images(p.doc);
    // The Scope writes its counts straight into w.tally, which is why the tally is not among the
    // values copied back after process.
    Scope scope(marks, o.count_only, w.tally, o.budget, images);
    scope.drop_hidden_layers = o.drop_hidden_layers;
    scope.visible_area = o.visible_area;
    scope.hidden_groups = o.hidden_groups;
    // The content goes in as a single piece, so slot 0 of out.streams is the one slot that text()
    // has to read.
    const std::vector<std::vector<std::uint8_t>> pieces{std::vector<std::uint8_t>(content.begin(), content.end())};
    process(w.out, p.doc, scope, pieces, p.resources);
    w.incomplete = scope.incomplete;
    w.hidden = scope.hidden_count;
    // Tests read this as a decode counter: kPageItems minus items_left is the number of form
    // drawings that were charged to the budget.
    w.items_left = scope.budget.items;
    return w;
}

// A stream object's dictionary and decoded bytes.
std::pair<Dict, std::string> stream_at(const Document& doc, ObjRef ref) {
    auto held = doc.get(ref.num, ref.generation);
    const Stream* s = held->as_stream();
    // An object that is not a stream yields an empty dictionary and empty text, so a wrong
    // reference shows up as a failed comparison in the test.
    if (!s) return {};
    auto bytes = s->decoded();
    return {s->dict, bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<undecodable>")};
}

const std::string kHelv = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
// Most expectations follow from this square. Text at 10 10 lies inside it, a 100 by 100 form box
// overlaps it, and a 100 by 100 image at the origin is covered only in its lower left quarter.
const std::vector<Rect> kMark = {Rect{0, 0, 50, 50}};

// The counter starts at the number of names handed out plus one and climbs past names taken in the
// dictionary or on the list. First call: 1 is in the dictionary, so 2. Second: one name is out,
// the start is 2, which is taken, so 3.
TEST(FreshNames, GrowPastTakenNames) {
    Tally tally;
    Document doc = Document::new_empty();
    dovel_cos::budget::ImageBudget images(doc);
    Scope scope({}, false, tally, DecodeBudget::page(), images);
    Dict dict;
    dict.set("DVRedacted1", Object(1));
    EXPECT_EQ(fresh_name(scope, dict), "DVRedacted2");
    EXPECT_EQ(fresh_name(scope, dict), "DVRedacted3");
    EXPECT_EQ(fresh_name(scope, Dict()), "DVRedacted4") << "handed out on the page, whatever the dictionary";
    EXPECT_EQ(scope.fresh_names, (std::vector<std::string>{"DVRedacted2", "DVRedacted3", "DVRedacted4"}));
    // Two names are listed, so the search starts at 3, finds it taken and gives 4. The gap below
    // is not filled, and the 9 does not push the result up to 10.
    scope.fresh_names = {"DVRedacted9", "DVRedacted3"};
    EXPECT_EQ(fresh_name(scope, Dict()), "DVRedacted4") << "n starts past the count handed out";
}

TEST(ResolvedDict, CopiesDictionariesAndStreamDictionaries) {
    Page p("", {{4, "/A 1", "x"}}, {{5, "<< /B 2 >>"}, {6, "7"}});
    EXPECT_EQ(resolved_dict(p.doc, Object(ObjRef{4, 0}))->int_("A"), 1);
    EXPECT_EQ(resolved_dict(p.doc, Object(ObjRef{5, 0}))->int_("B"), 2);
    // A number is neither a dictionary nor a stream, and object 99 is not in the file; both give
    // nullopt, so a caller cannot tell them apart by the result.
    EXPECT_EQ(resolved_dict(p.doc, Object(ObjRef{6, 0})), std::nullopt);
    EXPECT_EQ(resolved_dict(p.doc, Object(ObjRef{99, 0})), std::nullopt);
}

// The page draws form 4 (text at 10 10) with its own font resources.
Page text_form(const std::string& extra_entries = "", const std::string& data = "BT /F1 12 Tf 10 10 Td (Hi) Tj ET") {
    // Object 5 exists to occupy the name DVRedacted1 on the page, which pushes the first
    // replacement to DVRedacted2. /DVAdded is there so that tests can check that a rewritten copy
    // loses it.
    return Page("/XObject << /Fm1 4 0 R /DVRedacted1 5 0 R >>",
                {{4, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /DVAdded true /Resources << " + kHelv +
                         " >> " + extra_entries,
                  data},
                 {5, "/Subtype /Form /BBox [0 0 1 1]", ""}});
}

TEST(FormsUnderMarks, AreReplacedByRewrittenCopies) {
    Page p = text_form();
    const Walked w = walk(p, "q /Fm1 Do Q", kMark);
    // The writer puts one operator on each line, so the expected text differs from the input in
    // layout as well as in the name.
    EXPECT_EQ(w.text(), "q\n/DVRedacted2 Do\nQ\n") << "a fresh name past the page's own DVRedacted1";
    ASSERT_EQ(w.out.new_xobjects.size(), 1u);
    const ObjRef made = w.out.new_xobjects[0].second;
    EXPECT_EQ(w.out.replaced_names, std::vector<std::string>{"Fm1"});
    // Doomed is a list, not a deletion: the check on object 4 further down still reads the
    // original bytes from the document after the walk.
    EXPECT_EQ(w.out.doomed_xobjects, std::vector<ObjRef>{ObjRef(4, 0)});
    ASSERT_EQ(w.out.rewritten_forms.size(), 1u);
    EXPECT_EQ(w.out.rewritten_forms[0].old_form, ObjRef(4, 0));
    EXPECT_EQ(w.out.rewritten_forms[0].new_form, made);
    // The form's text is not marked content: no ids to clean.
    EXPECT_TRUE(w.out.rewritten_forms[0].changed_mcids.empty() && w.out.rewritten_forms[0].unpainted_mcids.empty());
    EXPECT_EQ(w.tally.forms_rewritten, 1u);
    // Glyphs are counted one by one, so the single Tj showing "Hi" counts as two.
    EXPECT_EQ(w.tally.glyphs_removed, 2u);
    const auto [dict, content] = stream_at(p.doc, made);
    // The copy is compressed again even though the source form had no filter.
    EXPECT_EQ(dict.name("Filter"), "FlateDecode");
    EXPECT_FALSE(dict.contains("DVAdded"));
    EXPECT_FALSE(dict.contains("Length"));
    EXPECT_EQ(dict.name("Subtype"), "Form");
    EXPECT_EQ(content.find("(Hi)"), std::string::npos) << content;
    EXPECT_EQ(stream_at(p.doc, ObjRef(4, 0)).second, "BT /F1 12 Tf 10 10 Td (Hi) Tj ET") << "the original stays";
    EXPECT_EQ(w.items_left, dovel_cos::budget::kPageItems - 1) << "one form decoded";
}

// Sequence 3 loses its only text, so it is both changed and unpainted. Sequence 5 loses the square
// at 0 0 but keeps the one at 150 150, which counts as painting although it lies outside the
// form's /BBox of 0 to 100.
TEST(FormsUnderMarks, RecordTheMarkedContentTheRewriteTouched) {
    Page p = text_form("", "/P <</MCID 3>> BDC BT /F1 12 Tf 10 10 Td (Hi) Tj ET EMC "
                           "/P <</MCID 4>> BDC 150 150 5 5 re f EMC /P <</MCID 5>> BDC 0 0 5 5 re f 150 150 5 5 re f EMC");
    const Walked w = walk(p, "/Fm1 Do", kMark);
    ASSERT_EQ(w.out.rewritten_forms.size(), 1u);
    const RewrittenForm& form = w.out.rewritten_forms[0];
    EXPECT_EQ(form.changed_mcids, (std::set<std::int64_t>{3, 5})) << "4 is untouched";
    EXPECT_EQ(form.unpainted_mcids, (std::set<std::int64_t>{3})) << "5 still paints its second square";
}

// Both drawings start from the same matrix and would give equal content, yet each gets its own
// object and its own name. Nothing here may assume one copy per source form.
TEST(FormsUnderMarks, DrawnTwiceGiveTwoCopies) {
    Page p = text_form();
    const Walked w = walk(p, "/Fm1 Do /Fm1 Do", kMark);
    EXPECT_EQ(w.text(), "/DVRedacted2 Do\n/DVRedacted3 Do\n");
    EXPECT_EQ(w.out.rewritten_forms.size(), 2u);
    EXPECT_NE(w.out.new_xobjects[0].second, w.out.new_xobjects[1].second);
}

TEST(FormsUnderMarks, RewrittenCopiesDropTheType3FontsTheyNoLongerSelect) {
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> fonts;
    };
    // F1 and F2 both point at the Helvetica object, and F2 is never selected, which shows that
    // pruning looks at the font's subtype and not just at use. In the second case a Tf alone, with
    // no text shown after it, is enough to keep T3.
    const std::vector<Case> cases = {
        {"unselected Type 3 font leaves, the unused Helvetica stays", "BT /F1 12 Tf 10 10 Td (Hi) Tj ET",
         {"F1", "F2"}},
        {"a Type 3 font still selected stays", "BT /F1 12 Tf 10 10 Td (Hi) Tj ET BT /T3 1 Tf ET",
         {"F1", "F2", "T3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page p("/XObject << /Fm1 4 0 R >>",
               {{4, "/Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 6 0 R /T3 7 0 R /F2 6 0 R >> >>",
                 c.data}},
               {{6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                {7, "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] >>"}});
        const Walked w = walk(p, "/Fm1 Do", kMark);
        ASSERT_EQ(w.out.rewritten_forms.size(), 1u);
        const auto [dict, content] = stream_at(p.doc, w.out.rewritten_forms[0].new_form);
        const Dict fonts = res_dict(p.doc, *dict.get("Resources")->as_dict(), "Font");
        std::vector<std::string> names;
        for (const auto& [k, v] : fonts) names.emplace_back(k.view());
        // The order in which a dictionary yields its keys is not what is tested, so the names are
        // sorted to match the sorted lists in the cases.
        std::ranges::sort(names);
        EXPECT_EQ(names, c.fonts);
    }
}

TEST(FormsUnderMarks, OutsideTheMarksAreNeitherDecodedNorWalked) {
    // Undecodable data shows that nothing was decoded.
    Page p = text_form("/Filter /FlateDecode", "not flate");
    // The untouched budget is the proof here: had the form been opened, an item would be gone, and
    // the broken data would have led to its removal.
    const Walked far = walk(p, "/Fm1 Do", {Rect{500, 500, 600, 600}});
    EXPECT_EQ(far.text(), "<unchanged>");
    EXPECT_EQ(far.items_left, dovel_cos::budget::kPageItems);
    EXPECT_FALSE(far.incomplete);
    // The form box 0 to 100 lands at 300 to 400 on the page, well clear of the mark that ends at
    // 50.
    const Walked moved = walk(p, "1 0 0 1 300 300 cm /Fm1 Do", kMark);
    EXPECT_EQ(moved.items_left, dovel_cos::budget::kPageItems) << "the box moved by the matrix";
    const Walked none = walk(p, "/Fm1 Do", {});
    EXPECT_EQ(none.items_left, dovel_cos::budget::kPageItems) << "no marks";
    // The box ends at x = 100 exactly where the mark begins, so the overlap test has to be strict.
    const Walked touching = walk(p, "/Fm1 Do", {Rect{100, 0, 200, 100}});
    EXPECT_EQ(touching.items_left, dovel_cos::budget::kPageItems) << "a shared edge does not overlap";
    // The form's /Matrix moves its box too.
    Page shifted = text_form("/Matrix [1 0 0 1 300 300]");
    EXPECT_EQ(walk(shifted, "/Fm1 Do", kMark).items_left, dovel_cos::budget::kPageItems);
    // Without a readable box the form is walked; unchanged, it stays.
    Page boxless("/XObject << /Fm1 4 0 R >>", {{4, "/Subtype /Form /BBox [0 0 1]", "0 0 m"}});
    const Walked walked = walk(boxless, "/Fm1 Do", {Rect{500, 500, 600, 600}});
    // One item is spent because three numbers give no box to compare with the distant mark. The
    // content "0 0 m" holds nothing to remove, so no copy is made and the Do stays.
    EXPECT_EQ(walked.items_left, dovel_cos::budget::kPageItems - 1);
    EXPECT_EQ(walked.text(), "<unchanged>");
}

TEST(FormsUnderMarks, ReadTheirMatrixStrictly) {
    struct Case {
        const char* name;
        std::string matrix;
        bool refused;
    };
    // A /Matrix that is present but malformed is refused, because the place of the content
    // relative to the marks would be unknown. A null value counts as absent, as usual in PDF, and
    // so means identity.
    const std::vector<Case> cases = {
        {"a name", "/Matrix [1 0 0 1 0 /x]", true},
        {"five numbers", "/Matrix [1 0 0 1 0]", true},
        {"null", "/Matrix null", false},
        {"references", "/Matrix 6 0 R", false},
    };
    const std::string refusal =
        std::string("syntax error at byte 0: ") + kFormMatrixUnreadable;
    for (const auto& c : cases) {
        Page p("/XObject << /Fm1 4 0 R >>",
               {{4, "/Subtype /Form /BBox [0 0 100 100] " + c.matrix + " /Resources << " + kHelv + " >>",
                 "BT /F1 12 Tf 10 10 Td (Hi) Tj ET"}},
               {{6, "[7 0 R 0 0 1 0 0]"}, {7, "1"}});
        const Walked applied = walk(p, "/Fm1 Do", kMark);
        const Walked counted = walk(p, "/Fm1 Do", kMark, Options{.count_only = true});
        if (c.refused) {
            ASSERT_TRUE(applied.out.error) << c.name;
            EXPECT_EQ(applied.out.error->message(), refusal) << c.name;
            EXPECT_EQ(applied.text(), "<unchanged>") << c.name;
            // The form that could not be placed counts as one find itself. Had it been walked, the
            // count would be 2, one for each glyph.
            EXPECT_EQ(counted.out.found, 1u) << c.name;
            Options hidden_layers;
            hidden_layers.drop_hidden_layers = true;
            // With no marks there is nothing whose position matters, so the unreadable matrix does
            // not stop the walk, and the spent item shows that the form was opened.
            const Walked pure = walk(p, "/Fm1 Do", {}, hidden_layers);
            EXPECT_FALSE(pure.out.error) << c.name << ": pure hidden-layer removal takes identity";
            EXPECT_EQ(pure.items_left, dovel_cos::budget::kPageItems - 1) << c.name;
            Options sanitiser;
            sanitiser.visible_area = Rect{0, 0, 200, 200};
            sanitiser.count_only = true;
            const Walked hidden_count = walk(p, "/Fm1 Do", {}, sanitiser);
            EXPECT_EQ(hidden_count.hidden, 1u) << c.name << ": counted as hidden with a page box";
            EXPECT_EQ(hidden_count.out.found, 0u) << c.name;
        } else {
            EXPECT_FALSE(applied.out.error) << c.name;
            EXPECT_EQ(applied.tally.forms_rewritten, 1u) << c.name;
            EXPECT_EQ(counted.out.found, 2u) << c.name << ": the glyphs found inside";
        }
    }
}

// Forms 10 to 10 + depth - 1, each drawing the next; the last shows text.
Page nested(int depth) {
    std::vector<StreamBody> forms;
    // For a depth of 50 the forms are 10 to 59 and only 59 shows text. Each outer form draws the
    // next through its own /Fm entry, so the page needs to know only object 10.
    for (int k = 0; k < depth; ++k) {
        const std::uint32_t n = 10 + static_cast<std::uint32_t>(k);
        const bool last = k + 1 == depth;
        forms.push_back({n,
                         "/Subtype /Form /BBox [0 0 100 100] /Resources << " + kHelv +
                             (last ? std::string() : fmt::format(" /XObject << /Fm {} 0 R >>", n + 1)) + " >>",
                         last ? "BT /F1 12 Tf 10 10 Td (Hi) Tj ET" : "/Fm Do"});
    }
    return Page("/XObject << /Fm 10 0 R >>", forms);
}

TEST(FormsUnderMarks, FiftyDeepAtMost) {
    Page fifty = nested(50);
    const Walked ok = walk(fifty, "/Fm Do", kMark);
    EXPECT_FALSE(ok.incomplete);
    // Only the innermost form has content to remove, but its parent must then name the new copy,
    // which changes the parent too, and so on up to the page: 50 copies for one Tj.
    EXPECT_EQ(ok.tally.forms_rewritten, 50u);
    EXPECT_EQ(ok.tally.forms_removed, 0u);
    EXPECT_EQ(ok.tally.glyphs_removed, 2u);

    Page deeper = nested(51);
    const Walked cut = walk(deeper, "/Fm Do", kMark);
    EXPECT_TRUE(cut.incomplete) << "text under the 51st form was not collected";
    EXPECT_EQ(cut.tally.forms_removed, 1u);
    // The Do of the 51st form is cut from the 50th, which changes that form and through it the 49
    // above. No glyph is counted, since the text went with the form without being read.
    EXPECT_EQ(cut.tally.forms_rewritten, 50u);
    EXPECT_EQ(cut.tally.glyphs_removed, 0u);
    const Walked counted = walk(deeper, "/Fm Do", kMark, Options{.count_only = true});
    EXPECT_EQ(counted.text(), "<unchanged>");
    // In a count-only walk the form beyond the depth limit is not reported as hidden content.
    EXPECT_EQ(counted.hidden, 0u);

    // A form that draws itself is walked once where marks are applied, and
    // its copy draws the copy; a count-only walk follows it down to the
    // same depth as above.
    Page self("/XObject << /Fm 4 0 R >>",
              {{4, "/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Fm 4 0 R >> >>", "0 0 10 10 re f /Fm Do"}});
    const Walked looped = walk(self, "/Fm Do", kMark);
    EXPECT_FALSE(looped.incomplete);
    EXPECT_EQ(looped.tally.forms_removed, 0u);
    EXPECT_EQ(looped.tally.forms_rewritten, 1u);
    EXPECT_EQ(looped.tally.paths_removed, 1u);
    // A single item is spent: the inner Do is recognised as the form already being walked and is
    // not opened a second time.
    EXPECT_EQ(looped.items_left, dovel_cos::budget::kPageItems - 1);
    ASSERT_EQ(looped.out.new_xobjects.size(), 1u);
    const ObjRef copy = looped.out.new_xobjects[0].second;
    auto held = self.doc.get(copy.num, copy.generation);
    ASSERT_TRUE(held->as_stream());
    auto inner = self.doc.resolve(*held->as_stream()->dict.get("Resources"));
    const Dict inner_xobjects = res_dict(self.doc, *dict_of(inner.get()), "XObject");
    ASSERT_EQ(inner_xobjects.size(), 1u);
    // The copy's only XObject is the copy itself. If the entry still pointed at object 4, the
    // removed rectangle would remain reachable through it.
    for (const auto& [name, value] : inner_xobjects) EXPECT_EQ(value.as_ref(), copy) << name.view();
    const Walked checked = walk(self, "/Fm Do", kMark, Options{.count_only = true});
    // With no copy to refer to, the count-only walk decodes the form once at each of the 50
    // levels. Neither the rectangles nor the cut at the end add to found.
    EXPECT_EQ(checked.items_left, dovel_cos::budget::kPageItems - 50);
    EXPECT_EQ(checked.out.found, 0u);
}

TEST(FormsUnderMarks, TheBudgetBoundsHowManyAreDecoded) {
    Page p = text_form();
    Options spent;
    // The first argument is bytes and the second is items. With no items left, the very first Do
    // is refused, before its data matters.
    spent.budget = DecodeBudget(dovel_cos::budget::kPageBytes, 0);
    const Walked w = walk(p, "/Fm1 Do", kMark, spent);
    ASSERT_TRUE(w.out.error);
    EXPECT_EQ(w.out.error->message(), "stream data could not be decoded: the page draws more than 50000 form XObjects");
    EXPECT_EQ(w.text(), "<unchanged>");
    spent.count_only = true;
    // A count-only walk does not fail here. It reports the form it could not open as one find, so
    // the page does not pass as having nothing under the marks.
    EXPECT_EQ(walk(p, "/Fm1 Do", kMark, spent).out.found, 1u);

    // 50,001 forms on a page: the last one refused, after 50,000 decoded.
    std::string many;
    // The loop includes 50'000, so it writes 50,001 drawings. They all name one form, which shows
    // that the budget is charged per drawing and not per distinct form.
    for (int i = 0; i <= 50'000; ++i) many += "/Fm1 Do\n";
    Page paths = text_form("", "0 0 10 10 re f");
    const Walked crowded = walk(paths, many, kMark);
    ASSERT_TRUE(crowded.out.error);
    EXPECT_EQ(crowded.out.error->message(),
              "stream data could not be decoded: the page draws more than 50000 form XObjects");
    // Drawings handled before the limit stay in the tally although the walk ends in an error, so
    // the tally alone does not say that the page was changed.
    EXPECT_EQ(crowded.tally.forms_rewritten, 50'000u);
    // A form drawing itself twice: walked once where marks are applied; a
    // count-only walk stops at the same count, what it could not decode
    // counted as found.
    Page twice("/XObject << /Fm 4 0 R >>",
               {{4, "/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Fm 4 0 R >> >>",
                 "0 0 10 10 re f /Fm Do /Fm Do"}});
    const Walked doubled = walk(twice, "/Fm Do", kMark);
    EXPECT_EQ(doubled.items_left, dovel_cos::budget::kPageItems - 1);
    EXPECT_FALSE(doubled.out.error);
    EXPECT_EQ(doubled.tally.paths_removed, 1u);
    // Two Do at each of 50 levels would mean 2^50 - 1 drawings, so here the item budget ends the
    // walk, not the depth limit.
    const Walked counted_twice = walk(twice, "/Fm Do", kMark, Options{.count_only = true});
    EXPECT_EQ(counted_twice.items_left, 0u);
    EXPECT_GT(counted_twice.out.found, 0u);

    // Undecodable while the budget lasts: removed, text not collected.
    Page bad = text_form("/Filter /FlateDecode", "not flate");
    // A broken form under a mark is removed whole, since its content cannot be checked. The Do was
    // the page's only operator, so the new content is empty, and incomplete records that text went
    // unread.
    const Walked removed = walk(bad, "/Fm1 Do", kMark);
    EXPECT_EQ(removed.text(), "");
    EXPECT_TRUE(removed.incomplete);
    EXPECT_EQ(removed.tally.forms_removed, 1u);
    EXPECT_EQ(removed.out.doomed_xobjects, std::vector<ObjRef>{ObjRef(4, 0)});
    EXPECT_FALSE(removed.out.error);
    EXPECT_EQ(walk(bad, "/Fm1 Do", kMark, Options{.count_only = true}).text(), "<unchanged>");

    // Undecodable once the bytes are spent: the walk's error.
    Options no_bytes;
    // Ten items remain but no bytes, so the failure to decode says nothing about the form itself.
    // It is reported as an error instead of removing a form that may be sound.
    no_bytes.budget = DecodeBudget(0, 10);
    const Walked refused = walk(p, "/Fm1 Do", kMark, no_bytes);
    ASSERT_TRUE(refused.out.error);
    EXPECT_EQ(refused.out.error->kind(), CosError::Kind::Decode);
    EXPECT_EQ(refused.text(), "<unchanged>");
}

// A form rewritten because an image inside it was replaced draws the new
// image by its fresh name: its content changed with that Do, so it is
// written again (keeping the old bytes would keep drawing the old image).
TEST(FormsUnderMarks, DrawTheirReplacedImagesByTheNewName) {
    const std::string content = "q 100 0 0 100 0 0 cm /Im Do Q";
    // The form's data must really be compressed, as its dictionary names FlateDecode; the lambda
    // returns the deflated bytes as a string for StreamBody.
    const auto deflated = [&] {
        auto s = Stream::flate(Dict(), std::span<const std::uint8_t>(
                                           reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        return std::string(s.data.view().begin(), s.data.view().end());
    }();
    Page p("/XObject << /Fm1 4 0 R >>",
           {{4, "/Subtype /Form /BBox [0 0 100 100] /Filter /FlateDecode /DVAdded true /Resources << /XObject << /Im 5 0 R >> >>",
             deflated},
            {5, "/Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(64, 'x')}});
    const Walked w = walk(p, "/Fm1 Do", kMark);
    EXPECT_EQ(w.tally.images_cleared, 1u);
    EXPECT_EQ(w.tally.forms_rewritten, 1u);
    // The order follows the nesting: the image is replaced during the walk of the form, and the
    // form only after that walk has ended.
    EXPECT_EQ(w.out.doomed_xobjects, (std::vector<ObjRef>{ObjRef(5, 0), ObjRef(4, 0)}));
    ASSERT_EQ(w.out.new_xobjects.size(), 1u) << "the page gets the form copy; the image copy is the form's";
    const auto [dict, text] = stream_at(p.doc, w.out.new_xobjects[0].second);
    // The image takes the first fresh name because it is replaced before the form that holds it.
    EXPECT_EQ(text, "q\n100 0 0 100 0 0 cm\n/DVRedacted1 Do\nQ\n");
    EXPECT_FALSE(dict.contains("DVAdded"));
    const Object* xo = dict.get("Resources")->as_dict()->get("XObject");
    ASSERT_TRUE(xo && xo->as_dict());
    EXPECT_FALSE(xo->as_dict()->contains("Im")) << "the old image is no longer reachable from the copy";
    EXPECT_TRUE(xo->as_dict()->contains("DVRedacted1"));
}

TEST(FormsUnderMarks, PruneTheirResourcesAfterARewrite) {
    // The rewrite loses the rectangle and the BDC that named MC0. MC1 counts as unused as well,
    // because the operand of MP is a tag and not the name of a property list. No Do is present, so
    // both image entries are unused too.
    Page p("/XObject << /Fm1 4 0 R >>",
           {{4, "/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Im 5 0 R /Unused 5 0 R >> "
                "/Properties << /MC0 << /Alt (secret) >> /MC1 6 0 R >> >>",
             "/P /MC0 BDC 0 0 10 10 re f EMC /MC1 MP"},
            {5, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "x"}},
           {{6, "<< >>"}});
    const Walked w = walk(p, "/Fm1 Do", kMark);
    ASSERT_EQ(w.out.new_xobjects.size(), 1u);
    ASSERT_EQ(w.out.retired_properties.size(), 2u) << "neither property list is named any more";
    // Retired lists are kept as they stood in the resources: MC0 was a direct dictionary, MC1 a
    // reference to object 6.
    EXPECT_TRUE(w.out.retired_properties[0].as_dict());
    EXPECT_EQ(w.out.retired_properties[1].as_ref(), ObjRef(6, 0));
    const auto [dict, content] = stream_at(p.doc, w.out.new_xobjects[0].second);
    const Dict* res = dict.get("Resources")->as_dict();
    ASSERT_TRUE(res);
    // The emptied /Properties entry disappears altogether, while /XObject stays behind as an empty
    // dictionary.
    EXPECT_FALSE(res->contains("Properties"));
    ASSERT_TRUE(res->get("XObject")->as_dict());
    EXPECT_TRUE(res->get("XObject")->as_dict()->empty());

    // A pruning failure: the error, and the Do stays.
    Page damaged("/XObject << /Fm1 4 0 R >>",
                 {{4, "/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Sub 5 0 R >> >>",
                   "0 0 10 10 re f /Sub Do"},
                  {5, "/Subtype /Form /BBox [500 500 600 600]", "q ) Q"}});
    const Walked refused = walk(damaged, "/Fm1 Do", kMark);
    ASSERT_TRUE(refused.out.error);
    EXPECT_EQ(refused.out.error->message(),
              "syntax error at byte 0: redaction could not fully inspect inherited form resources");
    EXPECT_EQ(refused.text(), "<unchanged>");
    // The rectangle under the mark had been found, but the form is not recorded as rewritten, so
    // no half-pruned copy is put on the page.
    EXPECT_TRUE(refused.out.rewritten_forms.empty());
}

TEST(FormsUnderMarks, MergeWhatTheirWalkFound) {
    Page p("/XObject << /Own 4 0 R /Inherit 5 0 R >> /Pattern << /P1 6 0 R >>",
           {{4, "/Subtype /Form /BBox [0 0 100 100] /Resources << /Pattern << /P1 6 0 R >> >>",
             "/Pattern cs /P1 scn 0 0 10 10 re f"},
            {5, "/Subtype /Form /BBox [0 0 100 100]", "/Pattern cs /P1 scn 0 0 10 10 re f"}},
           {{6, "<< /PatternType 2 >>"}});
    // The second mark covers the square, so the form really is walked; the empty lists are not
    // just the result of skipping it.
    const Walked own = walk(p, "/Own Do", {Rect{500, 500, 600, 600}, Rect{0, 0, 100, 100}});
    EXPECT_TRUE(own.out.used_patterns.empty()) << "patterns of a form's own resources are its own";
    EXPECT_TRUE(own.out.selected_patterns.empty());
    // This mark overlaps the form's box but not the square at 0 to 10, so the form is walked and
    // its pattern fill survives. P1 must then reach the page's list, or the page could take its
    // own pattern for unused.
    const Walked inherit = walk(p, "/Inherit Do", {Rect{90, 90, 95, 95}});
    EXPECT_EQ(inherit.out.used_patterns, std::vector<std::string>{"P1"}) << "an inheriting form paints the page's";
    EXPECT_TRUE(inherit.out.selected_patterns.empty());
}

TEST(ImagesUnderMarks, AreRemovedOrCleared) {
    // Undecodable data shows whether the image was decoded.
    Page p("/XObject << /Bad 4 0 R /Im 5 0 R /Odd 6 0 R >>",
           {{4, "/Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
             "not flate"},
            {5, "/Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(64, 'x')},
            {6, "/Subtype /Other", ""}});
    // The image spans 5 to 45 in both directions, fully inside the mark. Only the Do goes; the q,
    // cm and Q around it are kept.
    const Walked inside = walk(p, "q 40 0 0 40 5 5 cm /Bad Do Q", kMark);
    EXPECT_EQ(inside.text(), "q\n40 0 0 40 5 5 cm\nQ\n") << "covered: removed without decoding";
    EXPECT_EQ(inside.tally.images_removed, 1u);
    EXPECT_EQ(inside.out.doomed_xobjects, std::vector<ObjRef>{ObjRef(4, 0)});
    // The image runs from -0.005 to 50, so it sticks out by 0.005 on two sides and still counts as
    // covered.
    const Walked tolerance = walk(p, "q 50.005 0 0 50.005 -0.005 -0.005 cm /Bad Do Q", kMark);
    EXPECT_EQ(tolerance.tally.images_removed, 1u) << "within 0.01";
    // Clearing part of an image needs its samples. These cannot be decoded, so the whole image
    // goes, including the part outside the mark.
    const Walked straddling = walk(p, "q 100 0 0 100 0 0 cm /Bad Do Q", kMark);
    EXPECT_EQ(straddling.text(), "q\n100 0 0 100 0 0 cm\nQ\n") << "undecodable across an edge: removed whole";
    const Walked cleared = walk(p, "q 100 0 0 100 0 0 cm /Im Do Q", kMark);
    EXPECT_EQ(cleared.text(), "q\n100 0 0 100 0 0 cm\n/DVRedacted1 Do\nQ\n");
    EXPECT_EQ(cleared.tally.images_cleared, 1u);
    EXPECT_EQ(cleared.out.replaced_names, std::vector<std::string>{"Im"});
    const auto [dict, samples] = stream_at(p.doc, cleared.out.new_xobjects[0].second);
    ASSERT_EQ(samples.size(), 64u);
    // Each sample covers 12.5 units, so the mark of 50 takes four columns and four rows. Image
    // rows run from top to bottom, which puts the lower half at index 32 and up: 32 to 35 are
    // cleared, 36 to 39 keep their 'x'.
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(samples[i], i >= 32 && i % 8 < 4 ? 0 : 'x') << i;
    const Walked edge = walk(p, "q 100 0 0 100 50 0 cm /Im Do Q", kMark);
    EXPECT_EQ(edge.text(), "<unchanged>") << "touching only";
    const Walked counted = walk(p, "q 40 0 0 40 5 5 cm /Bad Do Q", kMark, Options{.count_only = true});
    EXPECT_EQ(counted.out.found, 0u) << "a verify walk counts no image";
    EXPECT_EQ(counted.text(), "<unchanged>");
    // A subtype that is neither form nor image, a name absent from the resources and an operand
    // that is not a name all leave the Do as it stands, without an error.
    EXPECT_EQ(walk(p, "/Odd Do /Missing Do (Im) Do", kMark).text(), "<unchanged>");
}

TEST(HiddenXObjects, GoWithTheirLayer) {
    // The two entries cover both shapes of /OC: a membership dictionary listing the group, and a
    // direct reference to the group.
    Page p("/XObject << /Direct 4 0 R /ByRef 5 0 R >>",
           {{4, "/Subtype /Form /BBox [0 0 1 1] /OC << /Type /OCMD /OCGs [6 0 R] >>", ""},
            {5, "/Subtype /Image /Width 1 /Height 1 /OC 6 0 R", "x"}},
           {{6, "<< /Type /OCG /Name (off) >>"}});
    Options o;
    o.drop_hidden_layers = true;
    // Which groups are hidden comes from this set, not from anything in the group's own
    // dictionary.
    o.hidden_groups = {ObjRef(6, 0)};
    const Walked w = walk(p, "/Direct Do /ByRef Do /Direct Do", {}, o);
    EXPECT_EQ(w.text(), "");
    // Drawings are counted, not objects: /Direct is drawn twice and adds two. The list of replaced
    // names likewise holds it twice.
    EXPECT_EQ(w.hidden, 3u);
    EXPECT_EQ(w.out.replaced_names, (std::vector<std::string>{"Direct", "ByRef", "Direct"}));
    o.count_only = true;
    const Walked counted = walk(p, "/Direct Do /ByRef Do", {}, o);
    EXPECT_EQ(counted.text(), "<unchanged>");
    EXPECT_EQ(counted.hidden, 2u);
    EXPECT_EQ(walk(p, "/Direct Do /ByRef Do", {}).text(), "<unchanged>") << "hidden layers kept";
}

}  // namespace xobject_draw
}  // namespace
