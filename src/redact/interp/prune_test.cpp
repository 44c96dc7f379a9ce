// Pruning resources after a rewrite: the content that uses a dictionary
// (inheriting forms followed once each), and the XObjects, property lists
// and patterns removed against it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/budget.h"
#include "redact/interp/prune.h"
#include "redact/test_util.h"

namespace {
namespace resource_pruning {

using namespace dovel_redact;
using namespace dovel_redact::interp;
using dovel_cos::budget::DecodeBudget;

// Runs the pruning functions on small documents built in memory and compares what is left, what is
// handed back and which refusal comes out. Content goes in as plain strings that this helper turns
// into the byte pieces the functions take, while a fixture supplies the document and the resource
// dictionary that the forms are looked up in. Most tests walk a table of cases and build a new
// fixture for each, because pruning edits its dictionary in place. Tests of refusals also compare
// the dictionary with its earlier state, so a partial edit would show.
std::vector<std::vector<std::uint8_t>> pieces(const std::vector<std::string>& texts) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& t : texts) out.emplace_back(t.begin(), t.end());
    return out;
}

// A document with the given objects (from 4) and a resource dictionary.
struct Fixture {
    // Holds an empty document only until the constructor body assigns the built one.
    Document doc = Document::new_empty();
    Dict resources;
    // Each stream is given as its number, then its dictionary entries without the angle brackets,
    // then its data. Number 90 is taken by the resources, so no object or stream may use it.
    Fixture(const std::string& resources_text, const std::vector<std::pair<std::uint32_t, std::string>>& objects,
            const std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>>& streams = {}) {
        auto b = test_util::one_page("");
        for (const auto& [n, body] : objects) b.object(n, body);
        for (const auto& [n, s] : streams) b.stream(n, s.first, s.second);
        // The resources go through the real parser as an object of their own, so references in the
        // text stay references in the dictionary instead of being resolved.
        b.object(90, "<< " + resources_text + " >>");
        doc = test_util::open_built(b);
        // The text has to form a valid dictionary, since the lookup is dereferenced unchecked. The
        // copy lets a test edit its resources and compare them with the document's.
        resources = *doc.get(90, 0)->as_dict();
    }
};

// Gives the texts below something to be compared with as a whole, prefix included.
std::string message(const CosError& e) { return e.message(); }

// These refusals carry offset 0 wherever the damage is: for "q ) Q" the stray parenthesis is at
// byte 2, yet the message says byte 0.
const std::string kUnread = std::string("syntax error at byte 0: ") + prune::kUnreadContent;
const std::string kUnreadInherited = std::string("syntax error at byte 0: ") + prune::kUnreadInherited;

TEST(ResourceOps, FollowInheritingFormsOnce) {
    // Four ways to state a form's resources: none at all (Fm1), an own dictionary even though
    // empty (Fm2), a reference to an object that does not exist (Fm3) and a number (Fm4). All but
    // Fm2 inherit, so their content counts as a use of this dictionary.
    Fixture f("/XObject << /Fm1 10 0 R /Fm2 11 0 R /Fm3 12 0 R /Fm4 13 0 R /Im 14 0 R >>", {},
              {{10, {"/Subtype /Form", "/Inner Do"}},
               {11, {"/Subtype /Form /Resources << >>", "/Own Do"}},
               {12, {"/Subtype /Form /Resources 99 0 R", "/Missing Do"}},
               {13, {"/Subtype /Form /Resources 5", "/Number Do"}},
               {14, {"/Subtype /Image", "/NotContent Do"}}});
    DecodeBudget budget = DecodeBudget::page();
    // Fm1 is drawn twice in the first piece and once in the second, so the "once" has to hold
    // across pieces and not just within one.
    auto ops = prune::resource_ops(f.doc, budget, f.resources,
                                   pieces({"/Fm1 Do /Fm1 Do", "/Fm1 Do /Fm2 Do /Fm3 Do /Fm4 Do /Im Do"}));
    ASSERT_TRUE(ops.has_value());
    std::vector<std::string> names;
    // The last operand can be dereferenced without a check because every operation in this fixture
    // is a Do with a name. The byte pieces were temporaries of the call above, so the operations
    // must own their operands.
    for (const auto& op : *ops) names.emplace_back(*op.name_back(0));
    // Operations of all the pieces come first and those of the forms after them; a form is not
    // expanded at the place where it is drawn. "Own" and "NotContent" would appear here if Fm2 or
    // the image were read.
    EXPECT_EQ(names, (std::vector<std::string>{"Fm1", "Fm1", "Fm1", "Fm2", "Fm3", "Fm4", "Im", "Inner", "Missing",
                                               "Number"}))
        << "forms with their own resources and images are not read; a form drawn three times once";
    // The terms are the lengths of "/Inner Do", "/Missing Do" and "/Number Do", 30 bytes together.
    // The page content is already decoded and costs nothing; reading Fm1 for each of its three
    // draws would add 18.
    EXPECT_EQ(budget.total - budget.remaining, 9u + 11u + 10u) << "each inheriting form decoded once";
}

TEST(ResourceOps, RefuseDamagedOrOversizedContent) {
    // The form holds the damage, so the same fixture can show both refusals: one for the content
    // passed in and one for a form reached from it.
    Fixture f("/XObject << /Fm1 10 0 R >>", {}, {{10, {"/Subtype /Form", "0 0 m ) l"}}});
    DecodeBudget budget = DecodeBudget::page();
    auto stray = prune::resource_ops(f.doc, budget, f.resources, pieces({"q ) Q"}));
    ASSERT_FALSE(stray.has_value());
    EXPECT_EQ(message(stray.error()), kUnread);
    // The content itself is sound here, which leaves the form as the sole cause, and the message
    // names inherited resources instead.
    auto inherited = prune::resource_ops(f.doc, budget, f.resources, pieces({"/Fm1 Do"}));
    ASSERT_FALSE(inherited.has_value());
    EXPECT_EQ(message(inherited.error()), kUnreadInherited);

    // One operator and a line break per operation, so the count of operations is exactly kMaxOps.
    // The limit is inclusive: 2,000,000 pass and the single "n" added below is refused.
    std::string exact;
    exact.reserve(2 * prune::kMaxOps + 2);
    for (std::size_t i = 0; i < prune::kMaxOps; ++i) exact += "n\n";
    EXPECT_TRUE(prune::resource_ops(f.doc, budget, Dict(), pieces({exact})).has_value()) << "2,000,000 operations";
    auto over = prune::resource_ops(f.doc, budget, Dict(), pieces({exact + "n"}));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(message(over.error()), kUnread);

    // Past the limit through an inheriting form.
    std::string half;
    // 1,000,001 operations, a little over half the limit, so neither the page nor the form passes
    // it alone.
    for (std::size_t i = 0; i < prune::kMaxOps / 2 + 1; ++i) half += "n\n";
    Fixture big("/XObject << /Fm1 10 0 R >>", {}, {{10, {"/Subtype /Form", half}}});
    // The page gives 1,000,001 operations and the Do, 1,000,002 in all, which is allowed. The form
    // brings the sum to 2,000,003, so the count runs on across forms, and the refusal is the
    // inherited one because the limit is crossed inside the form.
    auto through = prune::resource_ops(big.doc, budget, big.resources, pieces({half + "/Fm1 Do"}));
    ASSERT_FALSE(through.has_value());
    EXPECT_EQ(message(through.error()), kUnreadInherited);
}

TEST(ResourceOps, PassOnDecodingFailures) {
    // Two different failures: a filter that is not known gives a decoding error, which is passed
    // on as it is, while Flate data that decodes with damage becomes the refusal for inherited
    // content.
    Fixture f("/XObject << /Fm1 10 0 R /Fm2 11 0 R >>", {},
              {{10, {"/Subtype /Form /Filter /Mystery", "x"}}, {11, {"/Subtype /Form /Filter /FlateDecode", "not flate"}}});
    DecodeBudget budget = DecodeBudget::page();
    auto ops = prune::resource_ops(f.doc, budget, f.resources, pieces({"/Fm1 Do"}));
    ASSERT_FALSE(ops.has_value());
    EXPECT_EQ(ops.error().kind(), CosError::Kind::Decode) << "an unsupported filter";
    auto damaged = prune::resource_ops(f.doc, budget, f.resources, pieces({"/Fm2 Do"}));
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(message(damaged.error()), kUnreadInherited) << "data the decoder passed over";
    // Fm2 gave the inherited refusal under a page budget. With nothing left to spend the same form
    // gives a decoding error, so a caller can tell a used-up budget from damaged data.
    DecodeBudget spent(0, 1);
    auto refused = prune::resource_ops(f.doc, spent, f.resources, pieces({"/Fm2 Do"}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), CosError::Kind::Decode) << "a spent budget";
}

// The check without the operations kept answers as the reading does, each
// with a budget of its own: the same refusal, the same decoding charged.
TEST(ResourceOps, TheReadCheckAnswersAsTheReading) {
    // Fm1 and Fm3 draw each other, so the reading ends only because a form is read once. The
    // damaged form is drawn by Fm3 alone, which puts it two forms below the content that starts at
    // Fm1.
    Fixture f("/XObject << /Fm1 10 0 R /Fm2 11 0 R /Fm3 12 0 R /Fm4 13 0 R /Im 14 0 R /Bad 15 0 R /Odd 16 0 R "
              "/Flat 17 0 R >>",
              {},
              {{10, {"/Subtype /Form", "/Inner Do /Fm3 Do"}},
               {11, {"/Subtype /Form /Resources << >>", "/Own Do"}},
               {12, {"/Subtype /Form", "/Fm1 Do /Bad Do"}},
               {13, {"/Subtype /Form /Resources 5", "/Number Do"}},
               {14, {"/Subtype /Image", "/NotContent Do"}},
               {15, {"/Subtype /Form", "0 0 m ) l"}},
               {16, {"/Subtype /Form /Filter /Mystery", "x"}},
               {17, {"/Subtype /Form /Filter /FlateDecode", "not flate"}}});
    std::string many;
    // 1,000,001 operations again, in 2,000,002 bytes. That is more than a budget of 1u << 20
    // (1,048,576) can pay for, hence the 1u << 30 in the cases that use it.
    for (std::size_t i = 0; i < prune::kMaxOps / 2 + 1; ++i) many += "n\n";
    Fixture big("/XObject << /Fm1 10 0 R >>", {}, {{10, {"/Subtype /Form", many}}});
    // The fixture is held by pointer because the cases share two of them, and the large one would
    // be costly to build or copy per case. The expected result is stated apart, since two
    // functions that agree could both be wrong.
    struct Case {
        const char* name;
        const Fixture* fixture;
        std::vector<std::string> content;
        std::uint64_t budget;
        bool refused;
    };
    // "Within the limit" also proves the single read: two Do and one reading of the form make
    // 1,000,003 operations, while two readings would make 2,000,004 and be refused.
    const std::vector<Case> cases = {
        {"own resources and images passed over", &f, {"/Fm2 Do", "/Im Do /Fm4 Do /Fm2 Do"}, 1u << 20, false},
        {"a damaged form reached through forms", &f, {"/Fm1 Do"}, 1u << 20, true},
        {"damaged content", &f, {"q ) Q"}, 1u << 20, true},
        {"an unsupported filter", &f, {"/Odd Do"}, 1u << 20, true},
        {"data the decoder passed over", &f, {"/Flat Do"}, 1u << 20, true},
        {"a spent budget", &f, {"/Fm1 Do"}, 0, true},
        {"past the operation limit through a form", &big, {many + "/Fm1 Do"}, 1u << 30, true},
        {"within the limit through a form", &big, {"/Fm1 Do /Fm1 Do"}, 1u << 30, false},
        {"no drawing at all", &f, {""}, 1u << 20, false},
    };
    for (const auto& c : cases) {
        // Two equal budgets, one per function, so that what the first spends cannot change the
        // answer of the second.
        DecodeBudget reading(c.budget, 1000), checking(c.budget, 1000);
        const auto ops = prune::resource_ops(c.fixture->doc, reading, c.fixture->resources, pieces(c.content));
        const auto read = prune::resource_ops_read(c.fixture->doc, checking, c.fixture->resources, pieces(c.content));
        EXPECT_EQ(!ops.has_value(), c.refused) << c.name;
        // Stops the test on a mismatch, because the lines below take the error of both results
        // once the first has failed.
        ASSERT_EQ(read.has_value(), ops.has_value()) << c.name;
        if (!ops) {
            EXPECT_EQ(read.error().kind(), ops.error().kind()) << c.name;
            EXPECT_EQ(message(read.error()), message(ops.error())) << c.name;
        }
        // Compared after refusals too: the check must have charged the same amount by the time it
        // gives up, or a caller using it before the real reading would see another budget.
        EXPECT_EQ(checking.remaining, reading.remaining) << c.name;
        EXPECT_EQ(checking.refused, reading.refused) << c.name;
    }
}

TEST(PruneXObjects, RemoveOnlyUndrawnCandidates) {
    // What is left is listed in the order the entries were set, not as a set.
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> candidates;
        std::vector<std::string> left;
    };
    // Names that are not candidates stay even when undrawn, as Fm1 and Fm2 do beside a drawn Im1.
    // Fm2 draws Im2 through its own resources, so that use does not count for this dictionary and
    // Im2 goes.
    const std::vector<Case> cases = {
        {"no candidates reads nothing, not even damaged content", "q ) Q", {}, {"Fm1", "Fm2", "Im1", "Im2"}},
        {"no Do removes every candidate", "0 0 m S", {"Im1", "Im2"}, {"Fm1", "Fm2"}},
        {"a drawn candidate stays", "/Im1 Do", {"Im1", "Im2"}, {"Fm1", "Fm2", "Im1"}},
        {"an inheriting form's Do keeps its name", "/Fm1 Do", {"Im1", "Fm2"}, {"Fm1", "Im1", "Im2"}},
        {"a form with its own resources keeps nothing", "/Fm2 Do", {"Im2"}, {"Fm1", "Fm2", "Im1"}},
        {"a Do whose last operand is no name", "(Im1) Do", {"Im1"}, {"Fm1", "Fm2", "Im2"}},
        {"an absent candidate", "", {"Nope"}, {"Fm1", "Fm2", "Im1", "Im2"}},
    };
    for (const auto& c : cases) {
        // The fixture's own resources stay empty, because prune takes the /XObject dictionary
        // itself; the forms are found through the one filled in below.
        Fixture f("", {{14, "<< >>"}, {15, "<< >>"}},
                  {{10, {"/Subtype /Form", "/Im1 Do"}}, {11, {"/Subtype /Form /Resources << >>", "/Im2 Do"}}});
        Dict xobjects;
        xobjects.set("Fm1", Object(ObjRef{10, 0}));
        xobjects.set("Fm2", Object(ObjRef{11, 0}));
        xobjects.set("Im1", Object(ObjRef{14, 0}));
        xobjects.set("Im2", Object(ObjRef{15, 0}));
        DecodeBudget budget = DecodeBudget::page();
        ASSERT_TRUE(prune::prune(f.doc, budget, xobjects, c.candidates, pieces({c.content})).has_value()) << c.name;
        std::vector<std::string> left;
        for (const auto& [k, v] : xobjects) left.emplace_back(k.view());
        EXPECT_EQ(left, c.left) << c.name;
    }
    Fixture f("", {});
    Dict xobjects;
    // The entry is a plain number: its value does not matter here, as the content is refused
    // before any entry could be removed.
    xobjects.set("Im1", Object(1));
    DecodeBudget budget = DecodeBudget::page();
    const std::vector<std::string> one = {"Im1"};
    // No readable Do draws Im1, so pruning by what could be read would have removed it. Damage may
    // hide a use, so the call has to refuse.
    auto refused = prune::prune(f.doc, budget, xobjects, one, pieces({"q ) Q"}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(message(refused.error()), kUnread);
    EXPECT_TRUE(xobjects.contains("Im1")) << "nothing changes on failure";
}

TEST(PruneFormResources, AlwaysStoresTheXObjectDictionary) {
    // /XObject is a reference, as it is when several forms share one dictionary. Both entries lead
    // to an empty dictionary that is no form, so only the Do in the content decides.
    Fixture f("/XObject 20 0 R /Font << /F1 21 0 R >>", {{20, "<< /A 21 0 R /B 21 0 R >>"}, {21, "<< >>"}});
    Dict resources = f.resources;
    const std::string content = "/B Do";
    ASSERT_TRUE(prune::prune_form_resources(f.doc, *std::make_unique<DecodeBudget>(DecodeBudget::page()), resources,
                                            std::span<const std::uint8_t>(
                                                reinterpret_cast<const std::uint8_t*>(content.data()), content.size()))
                    .has_value());
    // The entry is looked at without resolving it, so a reference left in place would fail the
    // next check.
    const Object* x = resources.get("XObject");
    ASSERT_TRUE(x && x->as_dict()) << "a direct dictionary";
    EXPECT_FALSE(x->as_dict()->contains("A"));
    EXPECT_TRUE(x->as_dict()->contains("B"));
    EXPECT_TRUE(f.doc.get(20, 0)->as_dict()->contains("A")) << "the shared dictionary stays";

    // No /XObject and no content: the call still has to add the key.
    Dict bare;
    DecodeBudget budget = DecodeBudget::page();
    ASSERT_TRUE(prune::prune_form_resources(f.doc, budget, bare, {}).has_value());
    const Object* empty = bare.get("XObject");
    ASSERT_TRUE(empty && empty->as_dict());
    EXPECT_TRUE(empty->as_dict()->empty()) << "an empty /XObject even where there was none";

    // The stray parenthesis stands before a valid Do. The whole dictionary is compared afterwards,
    // so even swapping the reference for an equal direct copy would be seen.
    Dict damaged = f.resources;
    const std::string stray = ") /B Do";
    auto refused = prune::prune_form_resources(
        f.doc, budget, damaged,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(stray.data()), stray.size()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(damaged, f.resources);
}

// Retired values come back exactly as stored, so the caller can still follow a reference to the
// object it named.
TEST(PruneProperties, HandBackTheRetiredValues) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> left;  // empty: /Properties gone
        std::vector<std::string> retired;
    };
    // The last operand decides, and only for BDC and DP: "/MC2 DP" keeps MC2 although no tag
    // precedes it. For BMC and MP the name is just a tag, so MC0 and MC1 go in the second case.
    const std::vector<Case> cases = {
        {"BDC with OC and a name keeps it", "/OC /MC0 BDC EMC /P /MC1 BDC EMC /MC2 DP", {"MC0", "MC1", "MC2"}, {}},
        {"an inline dictionary names nothing", "/P << /MCID 0 >> BDC EMC /MC0 BMC EMC /MC1 MP", {}, {"ref", "direct", "other"}},
        {"some kept", "/P /MC1 BDC EMC", {"MC1"}, {"ref", "other"}},
    };
    for (const auto& c : cases) {
        // One entry of each kind the test tells apart: a reference, a direct dictionary and a
        // string.
        Fixture f("/Properties 20 0 R", {{20, "<< /MC0 21 0 R /MC1 << /A 1 >> /MC2 (x) >>"}, {21, "<< /B 2 >>"}});
        Dict resources = f.resources;
        DecodeBudget budget = DecodeBudget::page();
        auto retired = prune::prune_properties(f.doc, budget, resources, pieces({c.content}));
        ASSERT_TRUE(retired.has_value()) << c.name;
        std::vector<std::string> kinds;
        // The reference is tested first, since MC0 does lead to a dictionary; "ref" proves that it
        // was handed back unresolved.
        for (const Object& o : *retired)
            kinds.emplace_back(o.as_ref() ? "ref" : o.as_dict() ? "direct" : "other");
        EXPECT_EQ(kinds, c.retired) << c.name;
        const Object* p = resources.get("Properties");
        if (c.left.empty()) {
            EXPECT_EQ(p, nullptr) << c.name << ": the last entry removed takes /Properties";
            continue;
        }
        // In the first case nothing is removed, yet the reference 20 0 R has been replaced by a
        // direct copy. Pruning retired names, tested further down, leaves it alone in that
        // situation.
        ASSERT_TRUE(p && p->as_dict()) << c.name << ": stored as a direct dictionary, also unchanged";
        std::vector<std::string> left;
        for (const auto& [k, v] : *p->as_dict()) left.emplace_back(k.view());
        EXPECT_EQ(left, c.left) << c.name;
    }
    // With no entries nothing could be removed, so damage in the content is no reason to refuse.
    Fixture f("/Properties << >>", {});
    Dict resources = f.resources;
    DecodeBudget budget = DecodeBudget::page();
    auto none = prune::prune_properties(f.doc, budget, resources, pieces({") damaged"}));
    ASSERT_TRUE(none.has_value()) << "no entries: the content is not read";
    EXPECT_TRUE(none->empty());
    // A single entry is enough to make the reading necessary, and the same damaged content is now
    // refused with the resources untouched.
    Fixture g("/Properties << /MC0 1 >>", {});
    resources = g.resources;
    auto refused = prune::prune_properties(g.doc, budget, resources, pieces({") damaged"}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(resources, g.resources);
}

TEST(PruneRetiredProperties, RemoveWhatNoContentNames) {
    // Two separate contents, each a list of pieces. MC0 is named by the first and MC1 by the
    // second, so a name must be absent from both before it may go.
    const auto contents = std::vector<std::vector<std::vector<std::uint8_t>>>{pieces({"/P /MC0 BDC EMC"}),
                                                                              pieces({"/MC1 DP"})};
    struct Case {
        const char* name;
        std::vector<std::string> tested;
        bool changed;
        std::vector<std::string> left;
    };
    // The list of names left is not looked at where nothing changes. With MC0 and MC2 tested, MC0
    // survives because the first content names it, while MC1 is not tested at all.
    const std::vector<Case> cases = {
        {"nothing to test", {}, false, {}},
        {"every tested name still named", {"MC0", "MC1"}, false, {}},
        {"a tested name not in /Properties", {"Nope"}, false, {}},
        {"one removed", {"MC0", "MC2"}, true, {"MC0", "MC1"}},
        {"the last removed", {"MC2"}, true, {"MC0", "MC1"}},
    };
    for (const auto& c : cases) {
        Fixture f("/Properties 20 0 R", {{20, "<< /MC0 1 /MC1 2 /MC2 3 >>"}});
        Dict resources = f.resources;
        auto changed = prune::prune_retired_properties(f.doc, resources, c.tested, contents);
        ASSERT_TRUE(changed.has_value()) << c.name;
        EXPECT_EQ(*changed, c.changed) << c.name;
        if (!c.changed) {
            // Unlike the full pruning of properties, a call that removes nothing stores nothing,
            // so the answer false also means that the caller need not write the resources.
            EXPECT_EQ(resources, f.resources) << c.name << ": an indirect /Properties stays in place";
            continue;
        }
        std::vector<std::string> left;
        for (const auto& [k, v] : *resources.get("Properties")->as_dict()) left.emplace_back(k.view());
        EXPECT_EQ(left, c.left) << c.name;
    }
    Fixture only("/Properties << /MC0 1 >>", {});
    Dict resources = only.resources;
    const std::vector<std::string> mc0 = {"MC0"};
    const auto none = std::vector<std::vector<std::vector<std::uint8_t>>>{pieces({"q Q"})};
    // The comparison holds only for a result that carries a value and whose value is true, so a
    // refusal fails here as well.
    ASSERT_EQ(prune::prune_retired_properties(only.doc, resources, mc0, none), true);
    EXPECT_FALSE(resources.contains("Properties"));
    const auto damaged = std::vector<std::vector<std::vector<std::uint8_t>>>{pieces({")"})};
    // The call before removed /Properties, so the entry has to be restored for the refusal to have
    // something to protect.
    resources = only.resources;
    auto refused = prune::prune_retired_properties(only.doc, resources, mc0, damaged);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(message(refused.error()), kUnread);
}

TEST(PrunePatterns, RecordTheReferencesOfRemovedEntries) {
    struct Case {
        const char* name;
        std::vector<std::string> remove;
        std::vector<std::string> keep;
        std::size_t count;
        std::vector<ObjRef> pruned;
        std::vector<std::string> left;  // empty: /Pattern gone
    };
    // The chain is recorded from the entry inwards: P3 gives 21 and then 20. Removing all three
    // records 20 twice, once for P1 and once for P3, so the list may hold duplicates.
    const std::vector<Case> cases = {
        {"nothing to remove", {}, {}, 0, {}, {"P1", "P2", "P3"}},
        {"a name in both lists", {"P1"}, {"P1"}, 0, {}, {"P1", "P2", "P3"}},
        {"a reference", {"P1"}, {}, 1, {{20, 0}}, {"P2", "P3"}},
        {"a direct dictionary adds no reference", {"P2"}, {}, 1, {}, {"P1", "P3"}},
        {"a reference to a reference records both", {"P3"}, {}, 1, {{21, 0}, {20, 0}}, {"P1", "P2"}},
        {"an absent name", {"P9"}, {}, 0, {}, {"P1", "P2", "P3"}},
        {"every entry", {"P1", "P2", "P3"}, {}, 3, {{20, 0}, {21, 0}, {20, 0}}, {}},
    };
    for (const auto& c : cases) {
        Fixture f("/Pattern 22 0 R", {{20, "<< /PatternType 2 >>"}, {21, "20 0 R"}, {22, "<< /P1 20 0 R /P2 << >> /P3 21 0 R >>"}});
        Dict resources = f.resources;
        std::vector<ObjRef> pruned;
        // The result is a plain count and no expected value, because no content is read: the
        // caller already says what to remove and what to keep.
        EXPECT_EQ(prune::prune_patterns(f.doc, resources, c.remove, c.keep, pruned), c.count) << c.name;
        EXPECT_EQ(pruned, c.pruned) << c.name;
        const Object* p = resources.get("Pattern");
        if (c.count == 0) {
            // Comparing whole dictionaries shows that /Pattern is still the reference 22 0 R when
            // no entry is removed.
            EXPECT_EQ(resources, f.resources) << c.name;
            continue;
        }
        if (c.left.empty()) {
            EXPECT_EQ(p, nullptr) << c.name;
            continue;
        }
        ASSERT_TRUE(p && p->as_dict()) << c.name;
        std::vector<std::string> left;
        for (const auto& [k, v] : *p->as_dict()) left.emplace_back(k.view());
        EXPECT_EQ(left, c.left) << c.name;
    }
    // A loop of references stops at 50 for one entry.
    Fixture loop("/Pattern << /P1 30 0 R >>", {{30, "31 0 R"}, {31, "30 0 R"}});
    // Objects 30 and 31 refer to each other and never reach a pattern, so only the limit ends the
    // chain.
    Dict resources = loop.resources;
    std::vector<ObjRef> pruned;
    const std::vector<std::string> p1 = {"P1"};
    // The entry counts as removed although its chain leads nowhere. The 50 recorded references
    // alternate between the two objects, 25 for each.
    EXPECT_EQ(prune::prune_patterns(loop.doc, resources, p1, {}, pruned), 1u);
    EXPECT_EQ(pruned.size(), prune::kMaxPatternRefs);
}

}  // namespace resource_pruning
}  // namespace
