// Unlinking removed XObjects, retired property lists and pruned patterns
// across the document: the holder walk, the scans of the contents drawing
// with a dictionary, and what each phase removes, keeps or refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cos/budget.h"
#include "redact/interp/unlink.h"
#include "redact/interp/unlink_fixture.h"

namespace {
namespace unlinking {

using namespace dovel_redact;
using namespace dovel_redact::interp;
using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using prune::Holders;
using prune::ResourceHolder;

using unlink_fixture::doc_of;
using unlink_fixture::Obj;

// Gives the whole text as a single piece, so in these tests no operator or operand is split
// between two pieces.
std::vector<std::vector<std::uint8_t>> pieces(const std::string& text) {
    return {std::vector<std::uint8_t>(text.begin(), text.end())};
}

// Returns a copy, so a test can change it and store it back with set_existing without touching the
// document in between. A missing object and one that has no dictionary both give an empty Dict.
// Streams work too: the tests read form 8's /Resources through here.
Dict dict(const Document& doc, std::uint32_t num) {
    auto held = doc.get(num, 0);
    const Dict* d = dict_of(held.get());
    return d ? *d : Dict();
}

// The keys of a dictionary entry's dictionary (followed once).
std::vector<std::string> keys(const Document& doc, const Dict& d, const char* key) {
    // Keys come out in the dictionary's own order, not sorted. Comparing with {"Im", "Fm"}
    // therefore also checks that an edit leaves the surviving entries in their old order.
    std::vector<std::string> out;
    const Object* v = d.get(key);
    if (!v) return out;
    // The resolved object stays in a named variable because `sub` points into it for the whole
    // loop.
    auto held = doc.resolve(*v);
    if (const Dict* sub = dict_of(held.get()))
        for (const auto& [k, value] : *sub) out.emplace_back(k.view());
    return out;
}

// The keys of object `num`'s /Resources /`key`.
std::vector<std::string> resource_keys(const Document& doc, std::uint32_t num, const char* key) {
    // A missing object, a missing /Resources and a missing /`key` all give an empty list. An
    // expected {} thus says that no keys are left, not whether the dictionary itself is still
    // there; a test that needs the difference must look at the entry directly.
    const Dict d = dict(doc, num);
    const Object* r = d.get("Resources");
    if (!r) return {};
    auto held = doc.resolve(*r);
    const Dict* rd = dict_of(held.get());
    return rd ? keys(doc, *rd, key) : std::vector<std::string>{};
}

using Names = std::vector<std::string>;

// ---- the holder walk ----

TEST(ResourceHolders, NearestHolderInWalkOrder) {
    struct Case {
        const char* name;
        std::vector<Obj> objects;
        // Each entry is a holder's reference followed by the pages whose nearest /Resources is
        // that holder's. The comparison below is on whole lists, so the order of the holders
        // matters as well.
        std::vector<ResourceHolder> holders;
        bool complete;
    };
    // In the first case the walk takes 2, then its last kid 5 and 5's kid 6, then 4, then 3.
    // Holders are listed as they are met, giving 2, 5, 4, and page 3, reached last, still joins
    // the entry for 2. In the case of a page with /Kids, page 4 is not listed although it has
    // /Resources, because the walk does not go below a node typed /Page. Missing or odd nodes
    // leave the list complete; meeting a node twice does not.
    const std::vector<Case> cases = {
        {"the last kid first; a page with its own resources holds them",
         {{1, "<< /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Resources << >> >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Page /Resources << >> >>"},
          {5, "<< /Type /Pages /Kids [6 0 R] /Resources 9 0 R >>"},
          {6, "<< /Type /Page >>"}},
         {{{2, 0}, {{3, 0}}}, {{5, 0}, {{6, 0}}}, {{4, 0}, {{4, 0}}}},
         true},
        {"a node under two parents is listed once, the list incomplete",
         {{1, "<< /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Resources << >> >>"},
          {3, "<< /Type /Page >>"}},
         {{{2, 0}, {{3, 0}}}},
         false},
        {"a page with /Kids is a page, a node with /Kids and no /Type is inner",
         {{1, "<< /Pages 2 0 R >>"},
          {2, "<< /Kids [3 0 R] /Resources << >> >>"},
          {3, "<< /Type /Page /Kids [4 0 R] >>"},
          {4, "<< /Type /Page /Resources << >> >>"}},
         {{{2, 0}, {{3, 0}}}},
         true},
        {"a holder no page takes from has no pages; a resource entry of any kind counts",
         {{1, "<< /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Resources 5 >>"},
          {3, "<< /Type /Page /Resources null >>"},
          {7, "(not a node)"}},
         {{{2, 0}, {}}, {{3, 0}, {{3, 0}}}},
         true},
        {"no pages reference", {{1, "<< /Pages << /Kids [] >> >>"}}, {}, true},
        {"/Pages names a missing object", {{1, "<< /Pages 8 0 R >>"}, {2, "<< /Resources << >> >>"}}, {}, true},
        {"a cycle through the root", {{1, "<< /Pages 2 0 R >>"}, {2, "<< /Kids [2 0 R] /Resources << >> >>"}},
         {{{2, 0}, {}}},
         false},
    };
    for (const Case& c : cases) {
        const Document doc = doc_of(c.objects);
        const Holders h = prune::resource_holders(doc);
        EXPECT_EQ(h.list, c.holders) << c.name;
        EXPECT_EQ(h.complete, c.complete) << c.name;
    }
}

TEST(ResourceHolders, AMillionNodesAtMost) {
    // Runs once exactly at the limit and once a single node over it, so an off-by-one in the count
    // fails one of the two rounds.
    for (const std::size_t nodes : {prune::kMaxHolderNodes, prune::kMaxHolderNodes + 1}) {
        Document doc = Document::new_empty();
        // The root counts as a node itself, so the loop starts at 1 and adds nodes - 1 kids. Their
        // numbers start at 101, well clear of the objects a new document already has.
        Array kids;
        // Kids that don't exist read as null and are skipped, but count.
        for (std::size_t i = 1; i < nodes; ++i) kids.push_back(Object(ObjRef{static_cast<std::uint32_t>(100 + i), 0}));
        Dict pages = dict(doc, 1);
        pages.set("Kids", Object(std::move(kids)));
        pages.set("Resources", Object(Dict()));
        ASSERT_TRUE(doc.set_existing(1, 0, Object(std::move(pages))));
        const Holders h = prune::resource_holders(doc);
        // The root has /Resources and is met first, so it is listed even when the walk stops at
        // the limit; only `complete` tells the two rounds apart.
        EXPECT_EQ(h.list.size(), 1u);
        EXPECT_EQ(h.complete, nodes == prune::kMaxHolderNodes) << nodes;
    }
}

// ---- scans ----

// Forms 10…10+n-1, each inheriting and drawing the next; the last draws Im.
std::vector<Obj> form_chain(std::size_t n, std::uint32_t from = 10) {
    // With n = 3, form 10 draws F1, form 11 draws F2 and form 12 draws Im. None has /Resources, so
    // the names are looked up in the dictionary the scan was given, which must come from
    // chain_xobjects with the same n and `from`.
    std::vector<Obj> out;
    for (std::size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        out.push_back({from + static_cast<std::uint32_t>(i), "/Subtype /Form",
                       last ? std::string("/Im Do") : fmt::format("/F{} Do", i + 1)});
    }
    return out;
}

// The entries that form_chain's names resolve to. For n = 2 and from = 10 this is "/Im 9 0 R /F0
// 10 0 R /F1 11 0 R".
std::string chain_xobjects(std::size_t n, std::uint32_t from = 10) {
    std::string out = "/Im 9 0 R";
    for (std::size_t i = 0; i < n; ++i) out += fmt::format(" /F{} {} 0 R", i, from + i);
    return out;
}

TEST(NamesContentDraws, FormsFollowedFiftyLevels) {
    struct Case {
        const char* name;
        std::vector<Obj> objects;
        std::string xobjects;
        std::string content;
        Names names;
        bool incomplete;
    };
    // In the first case form 10 inherits, so A and B count. Form 11 has a dictionary of its own,
    // so its C would mean something else and is left out. Form 12's /Resources is a number, not a
    // dictionary, so it is treated as inheriting and D counts. "(x) Do" has a string operand and
    // adds nothing. The last case has no XObjects at all and still gives A and B: a name is
    // recorded because the content draws it, whether or not the dictionary has it.
    std::vector<Case> cases = {
        {"own names; an inheriting form's; not a form with its own resources nor an image",
         {{10, "/Subtype /Form", std::string("/A Do /B Do")},
          {11, "/Subtype /Form /Resources << >>", std::string("/C Do")},
          {12, "/Subtype /Form /Resources 3", std::string("/D Do")},
          {9, "/Subtype /Image", std::string("/E Do")}},
         "/Fi 10 0 R /Fo 11 0 R /Fn 12 0 R /Im 9 0 R",
         "/Fi Do /Fo Do /Fn Do /Im Do (x) Do",
         {"A", "B", "D", "Fi", "Fn", "Fo", "Im"},
         false},
        {"a form that can't be decoded", {{10, "/Subtype /Form /Filter /Mystery", std::string("/A Do")}},
         "/Fi 10 0 R", "/Fi Do", {"Fi"}, true},
        {"a form drawing itself", {{10, "/Subtype /Form", std::string("/Fi Do /A Do")}}, "/Fi 10 0 R", "/Fi Do",
         {"A", "Fi"}, false},
        {"damaged content is skipped without effect", {}, "", "/A Do ) /B Do", {"A", "B"}, false},
    };
    // No names are given here, which marks the case as a chain. With 50 forms the last one, F49,
    // is still read and Im is found. With 51 the form that draws Im lies one level too deep, so
    // the scan must report itself incomplete rather than let Im pass as not drawn.
    cases.push_back({"50 levels of forms", form_chain(50), chain_xobjects(50), "/F0 Do", {}, false});
    cases.push_back({"51 levels of forms", form_chain(51), chain_xobjects(51), "/F0 Do", {}, true});
    for (Case& c : cases) {
        const bool chain = c.names.empty();
        std::vector<Obj> objects = c.objects;
        objects.push_back({1, "<< >>"});
        objects.push_back({9, "/Subtype /Image", std::string("")});
        objects.push_back({90, "<< " + c.xobjects + " >>"});
        const Document doc = doc_of(objects);
        // A fresh allowance for each case, so the decodes of one can't make a later one
        // incomplete.
        DecodeBudget allowance{prune::kUnlinkAllowance, dovel_cos::budget::kUnbounded};
        const prune::Scan s = prune::names_content_draws(doc, pieces(c.content), dict(doc, 90), allowance);
        EXPECT_EQ(s.incomplete, c.incomplete) << c.name;
        if (chain) {
            // A chain gives dozens of names, so only the one at its end is checked: Im is seen
            // exactly when the scan could finish.
            EXPECT_EQ(s.names.contains("Im"), !c.incomplete) << c.name;
        } else {
            // The expected names are written in sorted order, the order in which the set is
            // iterated.
            EXPECT_EQ(Names(s.names.begin(), s.names.end()), c.names) << c.name;
        }
    }
}

TEST(NamesContentDraws, DecodesChargedToTheAllowance) {
    const Document doc = doc_of({{1, "<< >>"},
                                 {10, "/Subtype /Form", std::string("/A Do")},
                                 {90, "<< /Fi 10 0 R >>"}});
    DecodeBudget allowance{prune::kUnlinkAllowance, dovel_cos::budget::kUnbounded};
    auto s = prune::names_content_draws(doc, pieces("/Fi Do /Fi Do"), dict(doc, 90), allowance);
    EXPECT_FALSE(s.incomplete);
    // "/A Do" is 5 bytes. The content draws Fi twice, so a second decode would make this 10.
    EXPECT_EQ(allowance.total - allowance.remaining, 5u) << "the form read once";
    // With nothing left to spend the form can't be read. The scan must then say it is incomplete,
    // since a missing A no longer proves that A isn't drawn.
    DecodeBudget spent(0, dovel_cos::budget::kUnbounded);
    s = prune::names_content_draws(doc, pieces("/Fi Do"), dict(doc, 90), spent);
    EXPECT_TRUE(s.incomplete) << "a decode the allowance can't pay";
    EXPECT_FALSE(s.names.contains("A"));
}

TEST(AnyDraws, DrawnUndecidedOrNot) {
    const prune::Scan has{{"A"}, false};
    const prune::Scan lacks{{"B"}, false};
    const prune::Scan open{{"B"}, true};
    struct Case {
        std::vector<prune::Scan> scans;
        prune::Draw answer;
    };
    // A name found in one scan settles the answer even if an incomplete scan comes before it, so
    // the search can't stop at the first incomplete one. An incomplete scan matters only when no
    // scan has the name: the answer is then Undecided, not NotDrawn.
    const std::vector<Case> cases = {
        {{}, prune::Draw::NotDrawn},
        {{lacks}, prune::Draw::NotDrawn},
        {{lacks, has}, prune::Draw::Drawn},
        {{open, has}, prune::Draw::Drawn},
        {{lacks, open}, prune::Draw::Undecided},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(prune::any_draws(cases[i].scans, "A"), cases[i].answer) << i;
}

// ---- unlink_doomed ----

// Catalog 1, pages 2 with /Resources 20 holding Im (9) and Fm (8); pages 3
// and 4 under it; objects from 5 are the case's.
std::vector<Obj> tree(const std::string& page3, const std::string& page4, std::vector<Obj> more) {
    std::vector<Obj> out = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources 20 0 R >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " + page3 + " >>"},
        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " + page4 + " >>"},
        {9, "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", std::string("x")},
        {8, "/Subtype /Form /BBox [0 0 1 1]", std::string("0 0 m")},
    };
    // The default 20 is added only if the case brings none. There is no such check for 8: a case's
    // own 8 is appended after the default form, and the tests that do this expect the later one to
    // be read.
    bool has20 = false;
    for (Obj& o : more) {
        has20 = has20 || o.num == 20;
        out.push_back(std::move(o));
    }
    if (!has20) out.push_back({20, "<< /XObject << /Im 9 0 R /Fm 8 0 R >> >>"});
    return out;
}

std::string contents(std::uint32_t num) { return fmt::format("/Contents {} 0 R", num); }

// Returns the error, or nothing on success, so ASSERT_FALSE(unlink(...)) checks that the run
// succeeded. It takes the overload without an allowance; tests that measure or limit decoding call
// prune::unlink_doomed directly.
std::optional<RedactError> unlink(Document& doc, const std::vector<ObjRef>& doomed,
                                  const std::vector<Object>& retired = {}) {
    auto r = prune::unlink_doomed(doc, doomed, retired);
    if (r) return std::nullopt;
    return r.error();
}

TEST(UnlinkDoomed, HolderPhase) {
    struct Case {
        const char* name;
        std::vector<Obj> objects;
        std::vector<ObjRef> doomed;
        // The /XObject keys of the pages node, and of pages 3 and 4.
        Names root, page3, page4;
    };
    // An entry goes when its target is doomed and no page using the holder draws its name. In the
    // second case pages 3 and 4 both inherit from node 2; page 4 draws Fm, so Fm stays for both
    // while Im goes. In the third, page 3 draws only Fi, but form 10 inherits and draws Im, so Im
    // stays and the undrawn Fm goes. Damaged content in the first and fourth cases shows what is
    // not read: decoding it would be an error, as Refusals checks.
    const std::vector<Case> cases = {
        {"an ancestor no page inherits from loses the entry without reading content",
         tree("/Resources << >> " + contents(30), "/Resources << >> " + contents(30),
              {{30, "/Filter /FlateDecode", std::string("damaged")}}),
         {{9, 0}},
         {"Fm"},
         {},
         {}},
        {"a doomed form an unmarked page still draws stays, the image not drawn goes",
         tree(contents(30), contents(31), {{30, "", std::string("0 0 m")}, {31, "", std::string("/Fm Do")}}),
         {{9, 0}, {8, 0}},
         {"Fm"},
         {},
         {}},
        {"drawn through an inheriting form",
         tree(contents(30), "",
              {{30, "", std::string("/Fi Do")},
               {10, "/Subtype /Form", std::string("/Im Do")},
               {20, "<< /XObject << /Im 9 0 R /Fm 8 0 R /Fi 10 0 R >> >>"}}),
         {{9, 0}, {8, 0}},
         {"Im", "Fi"},
         {},
         {}},
        {"a holder holding nothing doomed is not read",
         tree(contents(30), "", {{30, "/Filter /FlateDecode", std::string("damaged")}}),
         {{77, 0}},
         {"Im", "Fm"},
         {},
         {}},
        {"a node under two parents: the walk goes on",
         {{1, "<< /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Resources << /XObject << /Im 9 0 R >> >> >>"},
          {3, "<< /Type /Page /Contents 30 0 R >>"},
          {4, "<< >>"},
          {30, "", std::string("0 0 m")},
          {9, "/Subtype /Image", std::string("x")}},
         {{9, 0}},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        Document doc = doc_of(c.objects);
        const auto error = unlink(doc, c.doomed);
        // The message is built only when the assertion fails, so `error` holds a value wherever it
        // is dereferenced.
        ASSERT_FALSE(error) << c.name << ": " << error->message();
        EXPECT_EQ(resource_keys(doc, 2, "XObject"), c.root) << c.name;
        EXPECT_EQ(resource_keys(doc, 3, "XObject"), c.page3) << c.name;
        EXPECT_EQ(resource_keys(doc, 4, "XObject"), c.page4) << c.name;
    }
}

TEST(UnlinkDoomed, Refusals) {
    struct Case {
        const char* name;
        std::vector<Obj> objects;
        std::vector<ObjRef> doomed;
        std::string message;
    };
    // The chain starts at 100 because 51 forms from 10 would take the numbers 10 to 60, among them
    // the content stream 30 and the dictionary 20.
    std::vector<Obj> deep = form_chain(51, 100);
    deep.push_back({30, "", std::string("/F0 Do")});
    deep.push_back({20, "<< /XObject << " + chain_xobjects(51, 100) + " >> >>"});
    // In the first case the damaged content belongs to object 4, the second page, and the message
    // counts pages from 1. In the second the scan stops before the form that draws Im, so whether
    // Im is drawn stays undecided and the run refuses instead of removing it. In the third, form 8
    // holds Im and draws form 10, which inherits from 8 and can't be decoded, so it may draw Im.
    std::vector<Case> cases = {
        {"a page that can't be decoded under a holder with a doomed entry",
         tree("", contents(30), {{30, "/Filter /FlateDecode", std::string("damaged")}}),
         {{9, 0}},
         "page 2 has content that can't be read, so it can't be redacted safely"},
        {"a doomed name drawn only 51 forms below the page", tree(contents(30), "", std::move(deep)), {{9, 0}},
         "redaction could not be verified: 1 item(s) were still found under the marks, so nothing was changed"},
        {"a form that may still draw the doomed image",
         tree(contents(30), "",
              {{30, "", std::string("/Fm Do")},
               {8, "/Subtype /Form /Resources << /XObject << /Im 9 0 R /Fi 10 0 R >> >>", std::string("/Fi Do")},
               {10, "/Subtype /Form /Filter /Mystery", std::string("/Im Do")}}),
         {{9, 0}},
         fmt::format("syntax error at byte 0: {}", prune::kSharedForms)},
        {"a form with a doomed entry that can't be decoded",
         tree(contents(30), "",
              {{30, "", std::string("/Fm Do")},
               {8, "/Subtype /Form /Filter /Mystery /Resources << /XObject << /Im 9 0 R >> >>", std::string("x")}}),
         {{9, 0}},
         ""},
    };
    for (const Case& c : cases) {
        Document doc = doc_of(c.objects);
        const auto error = unlink(doc, c.doomed);
        ASSERT_TRUE(error) << c.name;
        // An empty message stands for an error passed on from the decoder: only its kind and the
        // filter's name are checked, not the full wording.
        if (c.message.empty()) {
            EXPECT_EQ(error->kind(), RedactError::Kind::Cos) << c.name;
            EXPECT_NE(error->message().find("Mystery"), std::string::npos) << c.name << ": " << error->message();
        } else {
            EXPECT_EQ(error->message(), c.message) << c.name;
        }
    }
}

TEST(UnlinkDoomed, SharedDictionariesAreNeverEdited) {
    // Pages 3 and 4 each hold the shared dictionary 20; page 3 no longer
    // draws Im, page 4 still does.
    Document doc = doc_of(tree("/Resources 20 0 R " + contents(30), "/Resources 20 0 R " + contents(31),
                               {{30, "", std::string("/Fm Do")}, {31, "", std::string("/Im Do")}}));
    // Node 2 also refers to dictionary 20. Taking its /Resources away leaves pages 3 and 4 as the
    // only holders, so the checks below concern just the two pages that share it.
    Dict root = dict(doc, 2);
    root.remove("Resources");
    ASSERT_TRUE(doc.set_existing(2, 0, Object(std::move(root))));
    ASSERT_FALSE(unlink(doc, {{9, 0}}));
    EXPECT_EQ(resource_keys(doc, 3, "XObject"), (Names{"Fm"}));
    EXPECT_TRUE(dict(doc, 3).get("Resources")->as_dict()) << "a direct copy of its own";
    EXPECT_EQ(dict(doc, 4).get("Resources")->as_ref(), (ObjRef{20, 0})) << "the node losing nothing keeps its reference";
    EXPECT_EQ(keys(doc, dict(doc, 20), "XObject"), (Names{"Im", "Fm"})) << "the shared dictionary keeps every entry";
}

TEST(UnlinkDoomed, FormsPhase) {
    // Page 3 draws form 8 whose own resources hold Im; page 4's own
    // resources draw the same form again.
    const std::vector<Obj> objects =
        tree(contents(30), "/Resources << /XObject << /Fm 8 0 R >> >> " + contents(30),
             {{30, "", std::string("/Fm Do")},
              {8, "/Subtype /Form /Resources << /XObject << /Im 9 0 R /Old 9 0 R >> >>", std::string("/Im Do")}});
    {
        Document doc = doc_of(objects);
        DecodeBudget allowance{prune::kUnlinkAllowance, dovel_cos::budget::kUnbounded};
        ASSERT_TRUE(prune::unlink_doomed(doc, std::vector<ObjRef>{{9, 0}}, {}, allowance));
        // Im and Old both name the doomed object 9, so the choice is made by name: form 8's
        // content draws /Im and not /Old.
        EXPECT_EQ(resource_keys(doc, 8, "XObject"), (Names{"Im"})) << "the drawn entry stays, the other goes";
        // Form 8 has resources of its own, so its "/Im Do" does not count as a use of the Im in
        // dictionary 20. That entry goes although the same image is still drawn through the form.
        EXPECT_EQ(resource_keys(doc, 2, "XObject"), (Names{"Fm"}));
        // "/Im Do" is 6 bytes. Form 8 is reached from node 2's dictionary and from page 4's, and a
        // second decode would make this 12. The page contents are not charged here.
        EXPECT_EQ(allowance.total - allowance.remaining, 6u) << "the form read once for both dictionaries";
        EXPECT_TRUE(doc.get(8, 0)->as_stream()->dict.get("Resources")->as_dict());
    }
    {
        // Retired property lists: a direct dictionary equal to a retired
        // value goes, one still named stays.
        Document doc = doc_of(tree(contents(30), "",
                                   {{30, "", std::string("/OC /P2 BDC EMC")},
                                    {40, "<< /Type /OCG /Name (a) >>"},
                                    {20, "<< /Properties << /P1 << /Type /OCG /Name (a) >> /P2 40 0 R /P3 40 0 R "
                                         "/P4 << /Name (b) >> >> >>"}}));
        // The retired values are object 40 by reference and a copy of its dictionary. P1 is a
        // direct dictionary equal to the copy and goes. P2 and P3 both refer to 40, but the
        // content names P2, so only P3 goes. P4 has another /Name, so it matches neither value and
        // stays although nothing names it.
        ASSERT_FALSE(unlink(doc, {}, {Object(ObjRef{40, 0}), Object(dict(doc, 40))}));
        EXPECT_EQ(resource_keys(doc, 2, "Properties"), (Names{"P2", "P4"}));
    }
    {
        // Nothing in either list: only the Type 3 clean-up runs.
        Document doc = doc_of(objects);
        ASSERT_FALSE(unlink(doc, {}));
        // Old is still there although no content draws it: an undrawn entry is not removed unless
        // its target is doomed.
        EXPECT_EQ(resource_keys(doc, 8, "XObject"), (Names{"Im", "Old"}));
    }
}

TEST(UnlinkDoomed, OneAllowanceForTheRun) {
    // A page drawing an inheriting form that draws the doomed image: with
    // the allowance spent the scan can't tell, and the run refuses.
    const auto objects = tree(contents(30), "",
                              {{30, "", std::string("/Fi Do")},
                               {10, "/Subtype /Form", std::string("/Im Do")},
                               {20, "<< /XObject << /Im 9 0 R /Fi 10 0 R >> >>"}});
    Document doc = doc_of(objects);
    // The form's "/Im Do" needs 6 bytes and 3 can't pay for it. The scan ends incomplete, Im can't
    // be shown to be undrawn, and the run fails with StillFound.
    DecodeBudget spent(3, dovel_cos::budget::kUnbounded);
    auto r = prune::unlink_doomed(doc, std::vector<ObjRef>{{9, 0}}, {}, spent);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RedactError::Kind::StillFound);
    // A second document built from the same objects, so this run doesn't depend on what the
    // refused one left behind. Exactly 6 bytes are enough, and Im stays because Fi draws it.
    Document again = doc_of(objects);
    DecodeBudget enough(6, dovel_cos::budget::kUnbounded);
    EXPECT_TRUE(prune::unlink_doomed(again, std::vector<ObjRef>{{9, 0}}, {}, enough));
    EXPECT_EQ(resource_keys(again, 2, "XObject"), (Names{"Im", "Fi"}));
}

// ---- unlink_pruned_patterns ----

TEST(UnlinkPrunedPatterns, OnlyHoldersNoPageUses) {
    struct Case {
        const char* name;
        std::string root_extra;
        std::string page_extra;
        Names root_patterns;
    };
    // The two pruned patterns are objects 5 and 6; Keep refers to 7, which is not in the list. In
    // the last case page 3 ends up with /Parent twice, and the case counts on the later one, 1 0
    // R, being read: with 2 0 R it would be the same as the first case and lose P1 and P2.
    const std::vector<Case> cases = {
        {"a holder no page uses loses the pruned patterns", "", "/Resources << >>", {"Keep"}},
        {"a holder a page uses keeps them", "", "", {"P1", "P2", "Keep"}},
        {"a root with /Parent changes nothing", "/Parent 3 0 R", "/Resources << >>", {"P1", "P2", "Keep"}},
        {"a kid whose /Parent is another node changes nothing", "", "/Resources << >> /Parent 1 0 R",
         {"P1", "P2", "Keep"}},
    };
    for (const Case& c : cases) {
        Document doc = doc_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                               {2, "<< /Type /Pages /Kids [3 0 R] " + c.root_extra +
                                       " /Resources << /Pattern << /P1 5 0 R /P2 6 0 R /Keep 7 0 R >> >> >>"},
                               {3, "<< /Type /Page /Parent 2 0 R " + c.page_extra + " >>"},
                               {5, "<< >>"},
                               {6, "<< >>"},
                               {7, "<< >>"}});
        // Success is expected for the malformed trees too: a /Parent that doesn't fit makes the
        // call leave the patterns alone, not fail.
        ASSERT_TRUE(prune::unlink_pruned_patterns(doc, std::vector<ObjRef>{{5, 0}, {6, 0}})) << c.name;
        EXPECT_EQ(resource_keys(doc, 2, "Pattern"), c.root_patterns) << c.name;
    }
    // Both calls below use this one document, and the empty list has to come first: once the
    // second call has removed P1, the first check would have nothing to find.
    Document doc = doc_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Resources << /Pattern << /P1 5 0 R >> /Font << >> >> >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /Resources << >> >>"},
                           {5, "<< >>"}});
    ASSERT_TRUE(prune::unlink_pruned_patterns(doc, std::vector<ObjRef>{}));
    EXPECT_EQ(resource_keys(doc, 2, "Pattern"), (Names{"P1"})) << "an empty list changes nothing";
    ASSERT_TRUE(prune::unlink_pruned_patterns(doc, std::vector<ObjRef>{{5, 0}}));
    // Copied after the second call, since an earlier copy would still show the old entries.
    const Dict root = dict(doc, 2);
    EXPECT_FALSE(root.get("Resources")->as_dict()->get("Pattern")) << "an empty /Pattern goes";
    // /Font was empty from the start and stays; the clean-up concerns the /Pattern dictionary that
    // lost its last entry.
    EXPECT_TRUE(root.get("Resources")->as_dict()->get("Font"));
}

}  // namespace unlinking
}  // namespace
