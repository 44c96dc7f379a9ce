/*
 * Checks the storing of runs, the containment test and the decisions about hidden optional
 * content. The first tests drive a scope directly by setting its public fields. The later ones
 * open a small built document in which objects 5 to 9 are fixed and a test's own objects start at
 * 10, then set the hidden groups by hand. Expressions are also evaluated on their own, to try the
 * step, depth and size limits at their exact edges.
 */
#include "redact/interp/scope.h"

#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

#include "redact/test_util.h"

namespace {

using namespace dovel_redact;
using dovel_redact::interp::RefSet;
using dovel_redact::interp::Scope;
using dovel_redact::interp::Tally;
using dovel_redact::interp::Visibility;
using dovel_testing::PdfBuilder;

// A scope over `doc` with no marks.
struct Made {
    // The order of these members matters: the scope keeps references to the tally and the image
    // budget, so both must be built before it and destroyed after it.
    Tally tally;
    dovel_cos::budget::ImageBudget images;
    Scope scope;
    // The scope keeps a span of the marks, so a caller that passes some must keep them alive as
    // long as this object.
    explicit Made(const Document& doc, std::span<const Rect> marks = {})
        : images(doc), scope(marks, false, tally, DecodeBudget::page(), images) {}
};

TEST(ScopeNew, StartsWithTheInitialValues) {
    const auto doc = Document::new_empty();
    const std::vector<Rect> marks = {{0, 0, 1, 1}};
    Tally tally;
    dovel_cos::budget::ImageBudget images(doc);
    Scope s(marks, true, tally, DecodeBudget(1000, 7), images);
    EXPECT_EQ(s.marks.size(), 1u);
    EXPECT_TRUE(s.count_only);
    EXPECT_FALSE(s.visible_area);
    EXPECT_FALSE(s.last_end);
    EXPECT_EQ(s.text_budget, 16'777'216u);
    EXPECT_EQ(s.hidden_count, 0u);
    EXPECT_EQ(s.form_depth, 0u);
    EXPECT_FALSE(s.drop_hidden_layers);
    EXPECT_FALSE(s.incomplete);
    EXPECT_TRUE(s.runs.empty() && s.run.empty() && s.fresh_names.empty() && s.fonts.empty());
    // Written through the scope and read back from the local record, which shows that the scope
    // holds a reference and not a copy.
    s.tally.glyphs_removed += 3;
    EXPECT_EQ(tally.glyphs_removed, 3u) << "the tally is the caller's";
    s.budget.remaining -= 10;
    // Of the 1000 given, 10 were taken above, so 990 come back; the 7 items were not touched.
    const auto back = std::move(s).into_budget();
    EXPECT_EQ(back.remaining, 990u);
    EXPECT_EQ(back.items, 7u);
}

TEST(ScopeFlush, KeepsNonBlankRunsWithinTheLimits) {
    struct Case {
        const char* name;
        std::vector<std::string> runs;
        std::uint64_t text_budget;
        std::vector<std::string> kept;
        bool incomplete;
    };
    // With a budget of 4, "abcdef" is refused at no charge, "abc" leaves 1 and "x" takes it. With
    // a budget of 5, the spaces around "a" count as well, so nothing is left for "b".
    const std::vector<Case> cases = {
        {"blank dropped quietly", {" \n\t ", "\xE2\x80\x83", ""}, 100, {}, false},
        {"spaces kept around text", {" ab "}, 100, {" ab "}, false},
        {"over the budget dropped, a shorter one later kept", {"abcdef", "abc", "x"}, 4, {"abc", "x"}, true},
        {"the budget is charged with the untrimmed run", {"  a  ", "b"}, 5, {"  a  "}, true},
        {"exactly the budget", {"abcd"}, 4, {"abcd"}, false},
    };
    const auto doc = Document::new_empty();
    for (const auto& c : cases) {
        Made m(doc);
        m.scope.text_budget = c.text_budget;
        for (const auto& r : c.runs) {
            m.scope.run = r;
            // Set before each flush, so that the check below also covers blank and refused runs,
            // which are not stored but must still clear the end point.
            m.scope.last_end = interp::GlyphEnd{1, 2, 3};
            m.scope.flush();
            EXPECT_FALSE(m.scope.last_end) << c.name;
            EXPECT_TRUE(m.scope.run.empty()) << c.name;
        }
        EXPECT_EQ(m.scope.runs, c.kept) << c.name;
        // A blank run must not set the flag, as no limit dropped it.
        EXPECT_EQ(m.scope.incomplete, c.incomplete) << c.name;
    }
}

TEST(ScopeFlush, TheRunAfterTheHundredThousandthIsDropped) {
    const auto doc = Document::new_empty();
    Made m(doc);
    // One byte per run uses 100,000 of the 16,777,216 bytes, so the run count is the limit reached
    // first.
    for (int k = 0; k < 100'000; ++k) {
        m.scope.run = "a";
        m.scope.flush();
    }
    EXPECT_FALSE(m.scope.incomplete);
    m.scope.run = "b";
    m.scope.flush();
    EXPECT_TRUE(m.scope.incomplete);
    EXPECT_EQ(m.scope.runs.size(), 100'000u);
    // The refused run leaves the budget alone: 100,000 bytes are charged, not 100,001.
    EXPECT_EQ(m.scope.text_budget, 16'777'216u - 100'000u);
}

TEST(ScopeCovered, OneMarkMustHoldTheWholeRectangle) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Rect> mark = {{0, 0, 10, 10}};
    // The marks meet at x = 5. Together they cover a rectangle from 4 to 6, but neither holds it
    // alone.
    const std::vector<Rect> two = {{0, 0, 5, 10}, {5, 0, 10, 10}};
    struct Case {
        const char* name;
        std::vector<Rect> marks;
        Rect rect;
        bool covered;
    };
    // With a tolerance of 0.01 the mark reaches from -0.01 to 10.01, so -0.005 and 10.009 pass and
    // -0.02 fails. NaN is tried on a lower and on an upper side because each side has its own
    // comparison.
    const std::vector<Case> cases = {
        {"within the tolerance", mark, {-0.005, 0, 10.009, 10}, true},
        {"past the tolerance", mark, {-0.02, 0, 10, 10}, false},
        {"inside", mark, {2, 2, 3, 3}, true},
        {"nan", mark, {nan, 0, 1, 1}, false},
        {"nan at the top", mark, {0, 0, 1, nan}, false},
        {"no marks", {}, {0, 0, 1, 1}, false},
        {"split over two marks", two, {4, 0, 6, 1}, false},
        {"the second mark", two, {6, 0, 7, 1}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(Scope::covered(c.marks, c.rect), c.covered) << c.name;
}

// ---- hidden optional content ----

// Groups 5 (hidden) and 6 (on) and 9 (hidden); the caller adds the
// membership dictionaries and expressions from 10 on.
PdfBuilder groups(const std::vector<std::string>& objects) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.object(5, "<< /Type /OCG /Name (off) >>");
    b.object(6, "<< /Type /OCG /Name (on) >>");
    // A bare name as an object of its own, so that a /Type can be given by reference; object 8
    // uses it to be a group.
    b.object(7, "/OCG");
    b.object(8, "<< /Type 7 0 R /Name (typed by reference) >>");
    b.object(9, "<< /Type /OCG /Name (off too) >>");
    // The first string becomes object 10, the second object 11, and the table's expressions refer
    // to them by these numbers.
    for (std::size_t k = 0; k < objects.size(); ++k) b.object(10 + k, objects[k]);
    return b;
}

// /VE nested `depth` levels: [/Not [/Not ... 5 0 R]].
std::string nested(int depth) {
    std::string s = "5 0 R";
    // An /Or with one operand passes its value on unchanged, so just the depth varies: nested(2)
    // is "[/Or [/Or 5 0 R]]", with the group at depth 2.
    for (int k = 0; k < depth; ++k) s = "[/Or " + s + "]";
    return s;
}

TEST(LayerHidden, DecidesLikeTheTables) {
    struct Case {
        const char* name;
        std::string ocmd;          // object 10; others follow
        // Numbered from 11 on.
        std::vector<std::string> more;
        bool hidden;
        // Object numbers of the groups expected in `kept_hidden_groups`, all of generation 0.
        std::vector<std::uint32_t> kept;
    };
    // Some answers need tracing. Group 8 is not in the hidden set and its type resolves to /OCG,
    // so it is on and /Not hides the content. At 65 levels the group lies past the depth limit,
    // which is undecided and then counts as a possible mention, hence hidden. A /VE of 3 is
    // undecided but mentions no group, so the content stays; as the collection cannot walk a
    // number, both 5 and 9 are kept. Object 11 holding just `6 0 R` is a doubt, so the content is
    // hidden although 6 is on.
    const std::vector<Case> cases = {
        {"group on", "6 0 R", {}, false, {}},
        {"any-on with one on, one off", "<< /Type /OCMD /OCGs [5 0 R 6 0 R] >>", {}, false, {5}},
        {"all-on with one off", "<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOn >>", {}, true, {}},
        {"any-off with one off", "<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AnyOff >>", {}, false, {5}},
        {"any-off all on", "<< /Type /OCMD /OCGs [6 0 R] /P /AnyOff >>", {}, true, {}},
        {"all-off all off", "<< /Type /OCMD /OCGs [5 0 R 9 0 R] /P /AllOff >>", {}, false, {5, 9}},
        {"all-off one on", "<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOff >>", {}, true, {}},
        {"any-on all off", "<< /Type /OCMD /OCGs [5 0 R 9 0 R] >>", {}, true, {}},
        {"unknown policy and one hidden", "<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /Sometimes >>", {}, true, {}},
        {"policy not a name", "<< /Type /OCMD /OCGs [6 0 R] /P 3 >>", {}, false, {}},
        {"policy by reference", "<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P 11 0 R >>", {"/AllOn"}, true, {}},
        {"empty groups", "<< /Type /OCMD /OCGs [] >>", {}, false, {}},
        {"groups by reference", "<< /Type /OCMD /OCGs 11 0 R /P /AllOn >>", {"[5 0 R]"}, true, {}},
        {"one group as a reference", "<< /Type /OCMD /OCGs 5 0 R >>", {}, true, {}},
        {"direct elements skipped", "<< /Type /OCMD /OCGs [<< /Type /OCG >> 6 0 R] >>", {}, false, {}},
        {"type by reference", "<< /Type 11 0 R /OCGs [5 0 R] >>", {"/OCMD"}, true, {}},
        {"a group's type is not a membership type", "<< /Type 7 0 R /OCGs [5 0 R] >>", {}, false, {}},
        {"not a membership dictionary", "<< /Type /Other /OCGs [5 0 R] >>", {}, false, {}},
        {"ve not of a hidden group", "<< /Type /OCMD /VE [/Not 5 0 R] >>", {}, false, {5}},
        {"ve one-operand and", "<< /Type /OCMD /VE [/And 5 0 R] >>", {}, true, {}},
        {"ve or", "<< /Type /OCMD /VE [/Or 5 0 R 6 0 R] >>", {}, false, {5}},
        {"ve and", "<< /Type /OCMD /VE [/And 5 0 R 6 0 R] >>", {}, true, {}},
        {"ve wins over policy", "<< /Type /OCMD /OCGs [5 0 R] /P /AllOn /VE 6 0 R >>", {}, false, {5}},
        {"ve undecided, listed group hidden", "<< /Type /OCMD /OCGs [5 0 R] /VE [/Not 5 0 R 6 0 R] >>", {}, true, {}},
        {"ve undecided, mentions hidden", "<< /Type /OCMD /VE [/Not 5 0 R 6 0 R] >>", {}, true, {}},
        {"ve undecided, nothing hidden: collection fails, every hidden group kept",
         "<< /Type /OCMD /VE [/Not 6 0 R 6 0 R] >>", {}, false, {5, 9}},
        {"ve group typed by reference", "<< /Type /OCMD /VE [/Not 8 0 R] >>", {}, true, {}},
        {"ve 65 deep", "<< /Type /OCMD /VE " + nested(65) + " >>", {}, true, {}},
        {"ve 64 deep on", "<< /Type /OCMD /VE " + nested(64).replace(nested(64).find("5 0 R"), 5, "6 0 R") + " >>",
         {}, false, {}},
        {"ve referring to itself is a doubt", "<< /Type /OCMD /VE 11 0 R >>", {"[/Or 6 0 R 11 0 R]"}, true, {}},
        {"ve self-loop with a hidden group", "<< /Type /OCMD /VE 11 0 R >>", {"[/Or 5 0 R 11 0 R]"}, true, {}},
        {"ve reference to a reference", "<< /Type /OCMD /VE 11 0 R >>", {"6 0 R"}, true, {}},
        {"ve a direct group", "<< /Type /OCMD /VE << /Type /OCG >> >>", {}, true, {}},
        {"ve a number", "<< /Type /OCMD /VE 3 >>", {}, false, {5, 9}},
        {"ve not with a name", "<< /Type /OCMD /VE [/Not /X] >>", {}, false, {5, 9}},
        {"ve empty array", "<< /Type /OCMD /VE [] >>", {}, false, {5, 9}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> objects = {c.ocmd};
        objects.insert(objects.end(), c.more.begin(), c.more.end());
        const auto doc = test_util::open_built(groups(objects));
        // A new scope for each case, since cached answers and kept groups would otherwise carry
        // over to the next.
        Made m(doc);
        m.scope.drop_hidden_layers = true;
        m.scope.hidden_groups = {ObjRef{5, 0}, ObjRef{9, 0}};
        EXPECT_EQ(m.scope.layer_hidden(doc, Object(ObjRef{10, 0})), c.hidden) << c.name;
        RefSet want;
        for (auto n : c.kept) want.insert(ObjRef{n, 0});
        // Compared for equality, so a case with hidden content also proves that no group was
        // recorded as kept.
        EXPECT_EQ(m.scope.kept_hidden_groups, want) << c.name;
        // A cached answer is demanded where object 10 is a dictionary whose /Type is directly
        // /OCMD; other objects may return before the cache is written. A failure here ends the
        // whole table, unlike the two checks above.
        ASSERT_TRUE(m.scope.oc_cache.contains(ObjRef{10, 0}) ||
                    !doc.get(10, 0)->as_dict() || !doc.get(10, 0)->as_dict()->get("Type") ||
                    !doc.get(10, 0)->as_dict()->get("Type")->is_name("OCMD"))
            << c.name;
    }
}

TEST(LayerHidden, AHiddenGroupByReferenceIsCachedAndTheFlagGatesEverything) {
    const auto doc = test_util::open_built(groups({"<< /Type /OCMD /OCGs [5 0 R] >>"}));
    Made m(doc);
    m.scope.hidden_groups = {ObjRef{5, 0}};
    EXPECT_FALSE(m.scope.layer_hidden(doc, Object(ObjRef{5, 0}))) << "without the flag nothing is hidden";
    // Had these two calls stored their false answers, the cache would return them once the flag is
    // set, and the check on group 5 below would fail.
    EXPECT_FALSE(m.scope.layer_hidden(doc, Object(ObjRef{10, 0})));
    m.scope.drop_hidden_layers = true;
    EXPECT_TRUE(m.scope.layer_hidden(doc, Object(ObjRef{5, 0})));
    EXPECT_EQ(m.scope.oc_cache.at(ObjRef{5, 0}), true);
    // The cache answers from now on, whatever the sets say.
    m.scope.hidden_groups.clear();
    EXPECT_TRUE(m.scope.layer_hidden(doc, Object(ObjRef{5, 0})));
    // Group 6 is not hidden, so a true answer can come just from this planted entry.
    m.scope.oc_cache[ObjRef{6, 0}] = true;
    EXPECT_TRUE(m.scope.layer_hidden(doc, Object(ObjRef{6, 0})));
    // A direct membership dictionary is decided every time and not cached.
    Dict direct;
    // Built in place and passed without a reference, so there is no key under which to cache it.
    direct.set("Type", Object::name("OCMD"));
    direct.set("OCGs", Object(dovel_cos::object::Array{Object(ObjRef{9, 0})}));
    m.scope.hidden_groups = {ObjRef{9, 0}};
    const auto before = m.scope.oc_cache.size();
    EXPECT_TRUE(m.scope.layer_hidden(doc, Object(direct)));
    EXPECT_EQ(m.scope.oc_cache.size(), before);
    EXPECT_FALSE(m.scope.layer_hidden(doc, Object(7))) << "not a dictionary";
}

TEST(VisibilityExpression, LimitsAndOperandCounts) {
    const auto doc = test_util::open_built(groups({}));
    Made m(doc);
    m.scope.hidden_groups = {ObjRef{5, 0}};
    const Object on(ObjRef{6, 0});
    auto eval = [&](const Object& e, std::uint32_t steps = interp::kExpressionSteps) {
        RefSet stack;
        auto v = m.scope.visibility_expression(doc, e, 0, stack, steps);
        // Holds after undecided answers too, because entries leave the set on early returns as
        // well.
        EXPECT_TRUE(stack.empty());
        return v;
    };
    auto with = [&](std::size_t operands) {
        // The operator takes the first element, so the array has one element more than `operands`.
        dovel_cos::object::Array a{Object::name("And")};
        for (std::size_t k = 0; k < operands; ++k) a.push_back(on);
        return Object(std::move(a));
    };
    EXPECT_EQ(eval(with(4095)), Visibility::On) << "4,096 elements in 4,096 steps";
    // The array takes one step and each operand another: 4,097 are needed, and the last operand
    // finds none left.
    EXPECT_EQ(eval(with(4096)), Visibility::Undecided) << "one step short";
    EXPECT_EQ(eval(with(4096), 5000), Visibility::On) << "4,097 elements";
    // Refused for its size before an operand is read, so the larger allowance makes no difference.
    EXPECT_EQ(eval(with(4097), 5000), Visibility::Undecided) << "4,098 elements";
    EXPECT_EQ(eval(with(1)), Visibility::On);
    EXPECT_EQ(eval(with(0)), Visibility::Undecided);
    // The array and four operands use the 5 steps; the fifth operand is undecided, and with it the
    // whole.
    EXPECT_EQ(eval(with(10), 5), Visibility::Undecided) << "the step allowance runs out";
    EXPECT_EQ(eval(Object(ObjRef{5, 0})), Visibility::Off);
    // The allowance is checked before the reference is looked at, so even a hidden group gives no
    // answer.
    EXPECT_EQ(eval(Object(ObjRef{5, 0}), 0), Visibility::Undecided);
}

TEST(CollectHiddenGroups, WalksWholeExpressionsOnly) {
    // Object 10 names itself as its second operand, which makes a loop.
    const auto doc = test_util::open_built(groups({"[/Or 5 0 R 10 0 R]"}));
    const RefSet hidden = {ObjRef{5, 0}, ObjRef{9, 0}};
    auto collect = [&](const Object& e, RefSet& out) {
        RefSet stack;
        std::uint32_t steps = interp::kExpressionSteps;
        // The function is static and gets the hidden set as an argument, so no scope is needed.
        return Scope::collect_hidden_expression_groups(doc, e, hidden, 0, stack, steps, out);
    };
    RefSet out;
    EXPECT_TRUE(collect(Object(dovel_cos::object::Array{Object::name("Or"), Object(ObjRef{5, 0}),
                                                      Object(ObjRef{6, 0}), Object(ObjRef{9, 0})}),
                        out));
    // Group 6 is walked as well but left out, as it is not in the hidden set.
    EXPECT_EQ(out, (RefSet{ObjRef{5, 0}, ObjRef{9, 0}}));
    RefSet loop;
    // The walk enters 10, collects 5, and meets 10 again while it is still on the stack. Just the
    // result is checked, since the set is partly filled by then.
    EXPECT_FALSE(collect(Object(ObjRef{10, 0}), loop));
    RefSet bare;
    EXPECT_FALSE(collect(Object(Dict()), bare)) << "a dictionary without /Type";
    RefSet not_two;
    // A /Not must have exactly two elements; with three the collection fails before it reads an
    // operand.
    EXPECT_FALSE(collect(Object(dovel_cos::object::Array{Object::name("Not"), Object(ObjRef{5, 0}),
                                                       Object(ObjRef{6, 0})}),
                         not_two));
}

}  // namespace
