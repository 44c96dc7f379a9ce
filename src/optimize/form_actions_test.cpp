// Submit, reset and import actions taken out of every action list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimize/form_actions.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize::form_actions {
namespace {

using namespace fixture;
using dovel_cos::object::Array;

// A missing key comes back as a default-constructed Object, so comparing the result with a parsed
// value fails the expectation instead of dereferencing a null pointer. Absence itself is therefore
// tested with contains, not with this helper.
Object key_of(const Document& doc, std::uint32_t num, std::string_view key) {
    const Object* v = dict_at(doc, num).get(key);
    return v ? *v : Object();
}

// Each case: object 5 (and the objects around it) before, what object 5's
// key holds after, and the count.
struct Case {
    const char* name;
    // Object number and its text. The loop below puts the catalog in as object 1, so the cases
    // start at 5 and may use other numbers for what object 5 refers to.
    std::vector<std::pair<std::uint32_t, const char*>> objects;
    const char* key;
    const char* after;  // nullptr: the key is gone
    // What discard must return: 1 for the self-referencing ImportData case, because object 6 is
    // counted once although both /A and its own /Next name it.
    std::uint64_t count;
};

TEST(DiscardFormActions, ChainsKeepTheirOrderWithoutTheFormActions) {
    const Case cases[] = {
        {"a lone submit", {{5, "<< /A << /S /SubmitForm /F (x) >> >>"}}, "A", nullptr, 1},
        {"submit then script",
         {{5, "<< /A << /S /SubmitForm /Next << /S /JavaScript /JS (1) >> >> >>"}},
         "A",
         "<< /S /JavaScript /JS (1) >>",
         1},
        {"script, reset, link",
         {{5, "<< /A << /S /JavaScript /JS (1) /Next << /S /ResetForm /Next << /S /URI /URI (u) >> >> >> >>"}},
         "A",
         "<< /S /JavaScript /JS (1) /Next << /S /URI /URI (u) >> >>",
         1},
        {"a next naming a submit by reference",
         {{5, "<< /S /JavaScript /JS (1) /Next 6 0 R >>"}, {6, "<< /S /SubmitForm /Next 7 0 R >>"},
          {7, "<< /S /URI /URI (u) >>"}},
         "Next",
         "7 0 R",
         1},
        {"only /U of /AA", {{5, "<< /AA << /U << /S /SubmitForm >> >> >>"}}, "AA", nullptr, 1},
        {"/AA /U submit then script",
         {{5, "<< /AA << /U << /S /SubmitForm /Next << /S /JavaScript /JS (2) >> >> /D << /S /URI >> >> >>"}},
         "AA",
         "<< /U << /S /JavaScript /JS (2) >> /D << /S /URI >> >>",
         1},
        {"a destination is no action", {{5, "<< /OpenAction [3 0 R /Fit] >>"}}, "OpenAction", "[3 0 R /Fit]", 0},
        {"a cycle of form actions goes whole",
         {{5, "<< /A 6 0 R >>"}, {6, "<< /S /ImportData /F (d.fdf) /Next 6 0 R >>"}},
         "A",
         nullptr,
         1},
        {"case matters", {{5, "<< /A << /S /submitform >> >>"}}, "A", "<< /S /submitform >>", 0},
        {"/S through a reference",
         {{5, "<< /A << /S 9 0 R /Next << /S /URI >> >> >>"}, {9, "/ResetForm"}},
         "A",
         "<< /S /URI >>",
         1},
        {"a direct /Next left with two becomes an array",
         {{5, "<< /S /JavaScript /Next [<< /S /SubmitForm /Next [<< /S /URI >> << /S /Named >>] >>] >>"}},
         "Next",
         "[<< /S /URI >> << /S /Named >>]",
         1},
    };
    for (const Case& c : cases) {
        // A fresh document for each case, since several cases reuse numbers 6, 7 and 9 for
        // different objects.
        Doc d;
        d.put(1, "<< /Type /Catalog >>");
        for (const auto& [n, text] : c.objects) d.put(n, text);
        auto r = discard(d.doc);
        // An assertion rather than an expectation, because the next line dereferences the result.
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(*r, c.count) << c.name;
        // A null after means the key itself has to go. A key left holding an empty dictionary,
        // such as /AA after its only entry was taken out, would fail here.
        if (c.after == nullptr)
            EXPECT_FALSE(dict_at(d.doc, 5).contains(c.key)) << c.name;
        else
            EXPECT_EQ(key_of(d.doc, 5, c.key), parse(c.after)) << c.name;
    }
}

TEST(DiscardFormActions, RewritesReachedThroughReferencesGoIntoTheReferencedObject) {
    // /A 10 0 R, a submit followed by [11 0 R 12 0 R]: object 10 becomes a
    // copy of 11 with /Next [12 0 R], /A still names 10, 11 is unchanged.
    Doc d;
    d.put(1, "<< /Type /Catalog >>");
    d.put(5, "<< /Subtype /Widget /A 10 0 R >>");
    d.put(10, "<< /S /SubmitForm /F (x) /Next [11 0 R 12 0 R] >>");
    d.put(11, "<< /S /JavaScript /JS (a) >>");
    d.put(12, "<< /S /URI /URI (b) >>");
    auto r = discard(d.doc);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 1u);
    // The reference in /A must survive: the change goes into object 10, so anything else that
    // names 10 sees the cleaned action too.
    EXPECT_EQ(key_of(d.doc, 5, "A"), parse("10 0 R"));
    // Object 11 heads the list and gets the rest as its /Next. That is an array although only 12 0
    // R is left in it.
    EXPECT_EQ(at(d.doc, 10), parse("<< /S /JavaScript /JS (a) /Next [12 0 R] >>"));
    EXPECT_EQ(at(d.doc, 11), parse("<< /S /JavaScript /JS (a) >>"));

    // A kept action whose /Next names a submit followed by two actions keeps
    // its reference; the referenced object becomes the first follower with
    // /Next ending with the second.
    Doc f;
    f.put(1, "<< /Type /Catalog >>");
    f.put(5, "<< /S /JavaScript /JS (k) /Next 6 0 R >>");
    f.put(6, "<< /S /SubmitForm /Next [7 0 R 8 0 R] >>");
    // This first follower has a /Next of its own, which has to run before object 8. Hence the
    // expected order of 9 0 R, then 8 0 R.
    f.put(7, "<< /S /Named /N /NextPage /Next 9 0 R >>");
    f.put(8, "<< /S /URI /URI (b) >>");
    f.put(9, "<< /S /URI /URI (c) >>");
    ASSERT_TRUE(discard(f.doc).has_value());
    EXPECT_EQ(key_of(f.doc, 5, "Next"), parse("6 0 R"));
    EXPECT_EQ(at(f.doc, 6), parse("<< /S /Named /N /NextPage /Next [9 0 R 8 0 R] >>"));

    // The same through an array object: the array is rewritten in place.
    Doc a;
    a.put(1, "<< /Type /Catalog >>");
    a.put(5, "<< /S /JavaScript /JS (k) /Next 9 0 R >>");
    a.put(9, "[6 0 R 7 0 R 8 0 R]");
    a.put(6, "<< /S /ResetForm >>");
    a.put(7, "<< /S /URI /URI (a) >>");
    a.put(8, "<< /S /URI /URI (b) >>");
    ASSERT_TRUE(discard(a.doc).has_value());
    EXPECT_EQ(key_of(a.doc, 5, "Next"), parse("9 0 R"));
    // Only the entry for the reset action goes. The two kept entries remain references in their
    // old order and are not chained together, since an array can hold them both.
    EXPECT_EQ(at(a.doc, 9), parse("[7 0 R 8 0 R]"));
}

TEST(DiscardFormActions, CountsDirectOnesAtEachPlaceAndIndirectOnesOnce) {
    Doc d;
    d.put(1, "<< /Type /Catalog /OpenAction << /S /SubmitForm >> >>");
    d.put(5, "<< /A << /S /SubmitForm >> /AA << /U << /S /ResetForm >> >> >>");
    d.put(6, "<< /A 20 0 R >>");
    d.put(7, "<< /A 20 0 R /AA << /D 20 0 R >> >>");
    d.put(20, "<< /S /ImportData /F (x.fdf) >>");
    auto r = discard(d.doc);
    ASSERT_TRUE(r.has_value());
    // Three direct ones (/OpenAction of object 1, /A and /AA /U of object 5) plus object 20, which
    // adds one although it is named three times.
    EXPECT_EQ(*r, 4u);
    EXPECT_FALSE(dict_at(d.doc, 1).contains("OpenAction"));
    EXPECT_FALSE(dict_at(d.doc, 5).contains("A"));
    // Taking out /U leaves /AA with no entries, and an emptied /AA is removed as a whole. The same
    // holds for object 7 below.
    EXPECT_FALSE(dict_at(d.doc, 5).contains("AA"));
    EXPECT_FALSE(dict_at(d.doc, 6).contains("A"));
    EXPECT_FALSE(dict_at(d.doc, 7).contains("AA"));
    // The action object itself stays for the full save to drop.
    EXPECT_EQ(at(d.doc, 20), parse("<< /S /ImportData /F (x.fdf) >>"));
}

TEST(DiscardFormActions, ADocumentWithoutFormActionsIsUnchanged) {
    Doc d;
    d.put(1, "<< /Type /Catalog /OpenAction << /S /JavaScript /JS (x) /Next [<< /S /URI >>] >> >>");
    d.put(5, "<< /A << /S /GoTo /D [3 0 R /Fit] >> /AA << /U 6 0 R >> >>");
    d.put(6, "<< /S /Named /N /Print >>");
    // Copies taken before the call, so the comparisons below are with the old values and not with
    // whatever discard left in the document.
    const Object before1 = at(d.doc, 1), before5 = at(d.doc, 5), before6 = at(d.doc, 6);
    auto r = discard(d.doc);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 0u);
    // This covers the form of /Next as well: its array of one action must stay an array and not
    // shrink to the bare action.
    EXPECT_EQ(at(d.doc, 1), before1);
    EXPECT_EQ(at(d.doc, 5), before5);
    EXPECT_EQ(at(d.doc, 6), before6);
}

// Arrays nested `levels` deep around `inner`.
Object nested(std::size_t levels, Object inner) {
    // Each pass wraps the value in an array of one element, so nested(2, x) gives [[x]] and
    // nested(0, x) gives x itself.
    for (std::size_t k = 0; k < levels; ++k) inner = Object(Array{std::move(inner)});
    return inner;
}

TEST(DiscardFormActions, DeepNestingFailsOnlyWhereAFormActionLies) {
    Doc d;
    d.put(1, "<< /Type /Catalog >>");
    // With 66 levels the submit action lies below the 64 of kMaxDepth, where it can be found but
    // not taken out, so the whole call has to fail.
    d.doc.set(5, 0, nested(66, parse("<< /S /SubmitForm >>")));
    auto r = discard(d.doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), OptimizeError::FormActionsTooDeep);
    EXPECT_EQ(r.error().message(),
              "object 5 0 R nests or chains its form actions too deeply, or the document holds too many actions, "
              "to discard them");

    Doc ok;
    ok.put(1, "<< /Type /Catalog >>");
    // As deep as before but with no form action inside. Depth alone is no error for plain nesting,
    // and the object must come through unchanged.
    const Object deep = nested(66, parse("<< /S /JavaScript /A << /S /URI >> >>"));
    ok.doc.set(5, 0, deep);
    auto r2 = discard(ok.doc);
    ASSERT_TRUE(r2.has_value());
    EXPECT_EQ(at(ok.doc, 5), deep);

    // An action list nested past 64 levels fails too.
    Doc chain_deep;
    chain_deep.put(1, "<< /Type /Catalog >>");
    Dict holder;
    // No form action here either, yet it fails: under /A the arrays are an action list, which
    // can't be judged without being followed to its end.
    holder.set("A", nested(70, parse("<< /S /URI >>")));
    chain_deep.doc.set(5, 0, Object(holder));
    EXPECT_FALSE(discard(chain_deep.doc).has_value());
}

TEST(DiscardFormActions, TheDocumentsStepAllowanceIsShared) {
    // Ten objects each spending 100,000 steps on an action list of 99,999
    // references use up the document's 1,000,000.
    Doc d;
    d.put(1, "<< /Type /Catalog >>");
    d.put(2, "<< /S /JavaScript /JS (x) >>");
    // Parentheses pick the constructor that repeats one value: 99,999 references to object 2.
    // Their walk costs one step more than there are entries, which lands exactly on the limit for
    // one object.
    Array refs(kStepsPerObject - 1, Object(ObjRef{2, 0}));
    for (std::uint32_t n = 10; n < 20; ++n) {
        Dict holder;
        // The array is copied and not moved, because the remaining objects and the second document
        // use it again.
        holder.set("A", Object(refs));
        d.doc.set(n, 0, Object(std::move(holder)));
    }
    d.put(30, "<< /Kids [1 2 3] >>");  // no action key: passes
    d.put(31, "<< /A << /S /URI >> >>");
    auto r = discard(d.doc);
    ASSERT_FALSE(r.has_value());
    // Object 31 is the first with an action to read once the allowance is spent. An error naming
    // one of 10 to 19 would mean that a walk had cost more than its 100,000 steps.
    EXPECT_EQ(r.error().ref(), (ObjRef{31, 0}));

    // One step fewer for one object and the last walk has what it needs.
    Doc fits;
    fits.put(1, "<< /Type /Catalog >>");
    fits.put(2, "<< /S /JavaScript /JS (x) >>");
    for (std::uint32_t n = 10; n < 20; ++n) {
        Dict holder;
        // Object 10 now costs 99,999 steps and the other nine 900,000, together 999,999. That
        // leaves a single step, enough for the lone action of object 31.
        holder.set("A", Object(n == 10 ? Array(kStepsPerObject - 2, Object(ObjRef{2, 0})) : refs));
        fits.doc.set(n, 0, Object(std::move(holder)));
    }
    fits.put(31, "<< /A << /S /URI >> >>");
    EXPECT_TRUE(discard(fits.doc).has_value());
}

TEST(Chain, HeadTakesTheRestAfterItsOwnFollowers) {
    Doc d;
    d.put(7, "<< /S /JavaScript /JS (a) /Next 8 0 R >>");
    EXPECT_FALSE(chain(d.doc, {}).has_value());
    // A list of one is handed back as it is, even when the value is no action at all.
    EXPECT_EQ(chain(d.doc, {Object(5)}), Object(5));
    // An integer can't carry a /Next, so it is dropped from the front and the first dictionary
    // after it becomes the head.
    EXPECT_EQ(chain(d.doc, {Object(5), parse("<< /S /URI >>")}), parse("<< /S /URI >>"));
    // The head is given by reference, so it is copied out to receive the longer /Next. Its own
    // follower 8 0 R stays ahead of 9 0 R.
    EXPECT_EQ(chain(d.doc, {parse("7 0 R"), parse("9 0 R")}),
              parse("<< /S /JavaScript /JS (a) /Next [8 0 R 9 0 R] >>"));
    // Building the chain must not write to the document; object 7 keeps its short /Next.
    EXPECT_EQ(at(d.doc, 7), parse("<< /S /JavaScript /JS (a) /Next 8 0 R >>"));
    EXPECT_EQ(chain(d.doc, {parse("<< /S /URI >>"), parse("9 0 R")}), parse("<< /S /URI /Next [9 0 R] >>"));
}

}  // namespace
}  // namespace dovel_optimize::form_actions
