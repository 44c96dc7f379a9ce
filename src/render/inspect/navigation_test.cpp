/*
 * Checks destinations, name-tree lookups, actions, field actions and bookmarks on small PDFs built
 * in memory. Most tests place the value under test in object 9, open the file lazily and call the
 * Inspector on it, while the outline tests go through fill() and the last one starts from file
 * bytes. Limits are tested just past their edge, and cyclic references show that the walks end.
 */
#include "render/inspect/navigation.h"

#include <gtest/gtest.h>

#include "render/inspect/core.h"
#include "render/test_util.h"

namespace {

using namespace dovel_render::inspect;
using core::Inspector;
using dovel_render::test_util::bytes_of;
using dovel_render::test_util::lazy;
using dovel_render::test_util::pages_doc;
using model::DestView;
using model::LinkTarget;

// Object 9 holds the value under test; pages are objects 3 and 4.
struct Fixture {
    // Declared before inspector, so it is destroyed after it; the Inspector is built on this
    // structure, and value points to an object obtained from it.
    std::unique_ptr<dovel_render::structure::LazyStructure> s;
    std::unique_ptr<Inspector> inspector;
    const dovel_render::structure::Object* value = nullptr;
};

// Builds a two-page file with the given catalog entries. Objects in extra can be referred to from
// the value or the catalog.
Fixture with(const std::string& value, const std::string& catalog = "",
             const std::vector<std::pair<int, std::string>>& extra = {}) {
    auto pdf = pages_doc(2, catalog);
    pdf.object(9, value);
    for (const auto& [n, body] : extra) pdf.object(n, body);
    Fixture f;
    f.s = lazy(pdf.build());
    EXPECT_TRUE(f.s);
    f.inspector = std::make_unique<Inspector>(*f.s);
    f.value = *f.s->get_object({9, 0});
    return f;
}

TEST(Dest, ArraysNamesAndDictionaries) {
    struct Case {
        std::string value;
        std::optional<std::pair<std::size_t, DestView>> want;
    };
    // The corners of /FitR come out ordered, 100 200 50 20 as 50 20 100 200, while three operands
    // are too few and give Top. Surplus operands after /Fit are ignored, and view names are
    // case-sensitive. Page 5 of a two-page file is accepted, since dest() does not compare with
    // the page count.
    const Case cases[] = {
        {"[4 0 R /XYZ null 700 0]", {{1, {DestView::Xyz{std::nullopt, 700.0f, std::nullopt}}}}},
        {"[3 0 R /FitR 100 200 50 20]", {{0, {DestView::FitR{{50, 20, 100, 200}}}}}},
        {"[3 0 R /FitR 100 200 50]", {{0, {DestView::Top{}}}}},
        {"[3 0 R /FitBH 300]", {{0, {DestView::FitH{300.0f}}}}},
        {"[3 0 R /Fit 1 2 3]", {{0, {DestView::Fit{}}}}},
        {"[3 0 R /xyz 1 2 3]", {{0, {DestView::Top{}}}}},
        {"[3 0 R]", {{0, {DestView::Top{}}}}},
        {"[5 /Fit]", {{5, {DestView::Fit{}}}}},
        {"[-1 /Fit]", std::nullopt},
        {"[]", std::nullopt},
        {"(Chapter)", {{1, {DestView::FitV{7.0f}}}}},
        {"/Old", {{0, {DestView::Fit{}}}}},
        {"<< /D [4 0 R /Fit] >>", {{1, {DestView::Fit{}}}}},
        {"(Missing)", std::nullopt},
    };
    for (const auto& c : cases) {
        // Object 10 lists itself among its kids and leaf 11 has no limits, so (Chapter) is found
        // by the full read, which has to survive the cycle. The first (Chapter) wins, (Odd) has no
        // value, and /Old exists only in the catalog's /Dests.
        auto f = with(c.value, "/Names << /Dests 10 0 R >> /Dests << /Old [3 0 R /Fit] >>",
                      {{10, "<< /Kids [11 0 R 10 0 R] >>"},
                       {11, "<< /Names [(Chapter) [4 0 R /FitV 7] (Chapter) [3 0 R /Fit] (Odd)] >>"}});
        EXPECT_EQ(f.inspector->dest(*f.value, 0), c.want) << c.value;
    }
}

TEST(Dest, NameChainsStopAfterNineLevels) {
    std::string names;
    for (int i = 0; i < 10; ++i) {
        // Each link costs two levels, one for the string and one for the dictionary it leads to.
        names += "(n" + std::to_string(i) + ") << /D (n" + std::to_string(i + 1) + ") >> ";
    }
    names += "(n10) [3 0 R /Fit] (short) << /D (n9) >>";
    auto f = with("(n0)", "/Names << /Dests << /Names [" + names + "] >> >>");
    // (n0) is level 0 and (n4) is level 8, so the dictionary behind (n4) would be level 9 and is
    // refused.
    EXPECT_FALSE(f.inspector->dest(*f.value, 0).has_value());
    // (short) jumps to (n9) and reaches the array at level 5, well inside the limit, which shows
    // that the names themselves resolve.
    auto g = with("(short)", "/Names << /Dests << /Names [" + names + "] >> >>");
    EXPECT_TRUE(g.inspector->dest(*g.value, 0).has_value());
}

// A sorted /Dests tree of four leaves, (a)…(e) in 11 to (p)…(z) in 14, which
// is damaged: a lookup reads the leaves its bisection looks at.
TEST(NameTree, LookupsDescendByLimits) {
    struct Case {
        std::string name;
        std::string leaf11;
        std::optional<std::size_t> page;
        // Whether the lookup went as far as object 14, seen from the failure that reading it
        // leaves behind.
        bool reads_damaged_leaf;
    };
    // The bisection looks at the third leaf first. (a), (c) and (g) then move left and avoid
    // object 14, while (q) and (zz) lie above (o) and move right into it. In the last two cases
    // the search arrives at leaf 11, finds no limits and falls back to the full read.
    const Case cases[] = {
        {"(c)", "<< /Limits [(a) (e)] /Names [(a) [3 0 R /Fit] (c) [4 0 R /Fit]] >>", 1, false},
        {"(a)", "<< /Limits [(a) (e)] /Names [(a) [3 0 R /Fit] (c) [4 0 R /Fit]] >>", 0, false},
        {"(g)", "<< /Limits [(a) (e)] /Names [(a) [3 0 R /Fit]] >>", 1, false},
        // Limits that leave out a name the leaf holds: the tree is read whole.
        {"(q)", "<< /Limits [(a) (e)] /Names [(q) [4 0 R /Fit]] >>", 1, true},
        {"(zz)", "<< /Limits [(a) (e)] /Names [(a) [3 0 R /Fit]] >>", std::nullopt, true},
        // A leaf without limits: the tree is read whole.
        {"(c)", "<< /Names [(c) [4 0 R /Fit]] >>", 1, true},
        {"(g)", "<< /Names [(c) [4 0 R /Fit]] >>", 1, true},
    };
    for (const auto& c : cases) {
        auto pdf = pages_doc(2, "/Names << /Dests 10 0 R >>");
        pdf.object(9, c.name);
        pdf.object(10, "<< /Kids [11 0 R 12 0 R 13 0 R 14 0 R] >>");
        pdf.object(11, c.leaf11);
        pdf.object(12, "<< /Limits [(f) (j)] /Names [(g) [4 0 R /Fit]] >>");
        pdf.object(13, "<< /Limits [(k) (o)] /Names [(k) [3 0 R /Fit]] >>");
        pdf.object(14, "<< /Limits [(p) (z)] /Names [(p) [3 0 R /Fit]] >>");
        std::string file = pdf.build();
        // Breaks the header of object 14 without changing the file's length, so the offsets of the
        // other objects still hold.
        file.replace(file.find("14 0 obj"), 8, "14 0 ob?");
        auto s = lazy(file);
        ASSERT_TRUE(s);
        Inspector inspector(*s);
        auto found = inspector.dest(**s->get_object({9, 0}), 0);
        EXPECT_EQ(found ? std::optional(found->first) : std::nullopt, c.page) << c.name << " " << c.leaf11;
        // Read after the lookup, because the structure is lazy and meets the damage only when
        // object 14 is asked for.
        EXPECT_EQ(s->failed(), c.reads_damaged_leaf) << c.name << " " << c.leaf11;
    }
}

TEST(NameTree, TextKeysChargedAndNameKeysEmpty) {
    // /B is a name and not a string, so its entry stays with an empty text.
    auto f = with("<< /Names [(a) 1 /B 2 (c) 3] /Kids [9 0 R] >>");
    core::NodeSet seen;
    std::uint64_t allowance = 100;
    const auto* node = dovel_render::structure::dictionary_of(*f.value);
    auto flat = f.inspector->name_tree(*node, seen, 0, allowance);
    ASSERT_EQ(flat.size(), 3u);  // the node lists itself in /Kids: walked once
    EXPECT_EQ(flat[0].first, "a");
    EXPECT_EQ(flat[1].first, "");
    EXPECT_EQ(flat[2].first, "c");
    // (a) and (c) cost one byte each; the name key is free.
    EXPECT_EQ(allowance, 98u);
    // A fresh set is needed, as the first one already holds the node and would make the second
    // walk return nothing.
    core::NodeSet again;
    std::uint64_t small = 1;
    // (a) uses up the single byte and /B costs nothing, which leaves two entries.
    EXPECT_EQ(f.inspector->name_tree(*node, again, 0, small).size(), 2u);  // (c) is over the allowance
}

// The allowance is taken by value, so each call starts with its own budget.
std::optional<LinkTarget> target(const std::string& action, std::uint64_t allowance = 1000) {
    auto f = with(action, "", {{20, "<< /Type /OCG /Name (L) >>"}});
    return f.inspector->action_target(*dovel_render::structure::dictionary_of(*f.value), allowance);
}

TEST(Actions, Targets) {
    auto uri = target("<< /S /URI /URI (http://x.example/) >>");
    ASSERT_TRUE(uri && std::holds_alternative<LinkTarget::Uri>(uri->kind));
    // A /URI that is not a string gives no target, whereas one that is too long for the budget
    // gives Other.
    EXPECT_FALSE(target("<< /S /URI /URI /Name >>").has_value());
    // The string has 17 bytes against an allowance of 5.
    auto big = target("<< /S /URI /URI (http://x.example/) >>", 5);
    EXPECT_EQ(std::get<LinkTarget::Other>(big->kind).kind, "URI");
    EXPECT_FALSE(target("<< /S /GoTo /D (nowhere) >>").has_value());
    auto go = target("<< /S /GoTo /D [4 0 R /Fit] >>");
    EXPECT_EQ(std::get<LinkTarget::Page>(go->kind).page, 1u);

    auto remote = [](const std::string& a) { return std::get<LinkTarget::Remote>(target(a)->kind); };
    auto kind_of = [](const std::string& a) { return std::get<LinkTarget::Other>(target(a)->kind).kind; };
    auto r = remote("<< /S /GoToR /F (other.pdf) >>");
    EXPECT_TRUE(std::holds_alternative<model::RemoteDestination::Default>(r.destination.kind));
    r = remote("<< /S /GoToR /F (other.pdf) /D [3 /FitH 500] /NewWindow true >>");
    EXPECT_EQ(std::get<model::RemoteDestination::Page>(r.destination.kind).page, 3u);
    EXPECT_EQ(r.new_window, true);
    // A page reference cannot stand for a page of another file.
    EXPECT_EQ(kind_of("<< /S /GoToR /F (other.pdf) /D [3 0 R /Fit] >>"), "GoToR");
    EXPECT_EQ(kind_of("<< /S /GoToR /F (other.pdf) /D () >>"), "GoToR");
    // One byte more than kMaxRemoteName allows.
    EXPECT_EQ(kind_of("<< /S /GoToR /F (other.pdf) /D (" + std::string(1025, 'n') + ") >>"), "GoToR");
    EXPECT_EQ(kind_of("<< /S /GoToR /F << /FS /URL /F (http://x/) >> >>"), "GoToR");
    // The empty /UF decides, although /F would be usable.
    EXPECT_EQ(kind_of("<< /S /GoToR /F << /UF () /F (a.pdf) >> >>"), "GoToR");
    // Four backslashes in the source are two in the PDF string, which reads them as one.
    EXPECT_EQ(remote("<< /S /Launch /F (C:\\\\docs\\\\Report.PDF) >>").file, "C:/docs/Report.PDF");
    EXPECT_TRUE(remote("<< /S /Launch /F (x.pdf) >>").launch);
    // A bare ending has no file name in front of it.
    EXPECT_EQ(kind_of("<< /S /Launch /F (.pdf) >>"), "Launch");
    // The path already has a slash, so its backslash is kept.
    EXPECT_EQ(remote("<< /S /Launch /F (a/b\\\\c.pdf) >>").file, "a/b\\c.pdf");
    // /Win rules the action out even though /F alone would do.
    EXPECT_EQ(kind_of("<< /S /Launch /Win << /F (x.pdf) >> /F (x.pdf) >>"), "Launch");
    EXPECT_EQ(kind_of("<< /S /JavaScript /JS (1) >>"), "JavaScript");

    auto layers = std::get<LinkTarget::Layers>(
        target("<< /S /SetOCGState /State [/ON 5 0 R /Hide 6 0 R /OFF 7 0 R 8 0 R] >>")->kind);
    // /Hide is not a known state, so object 6 is passed over; 7 and 8 both follow /OFF.
    ASSERT_EQ(layers.changes.size(), 3u);
    EXPECT_EQ(layers.changes[0].layer.num, 5u);
    EXPECT_EQ(layers.changes[1].state, model::LayerChange::State::Off);
    EXPECT_EQ(layers.changes[2].layer.num, 8u);
    EXPECT_TRUE(layers.preserve_rb);
}

TEST(Actions, FieldActionsThroughCyclicKids) {
    // Field 9 is its own kid, which must not stop the search from going on to field 10, where the
    // script sits one level inside /AA.
    auto f = with("<< /Kids [9 0 R 10 0 R] >>", "", {{10, "<< /AA << /K << /S /JavaScript >> >> >>"}});
    EXPECT_TRUE(f.inspector->has_action(dovel_render::structure::Object(carbel::ObjectId{9, 0})));
    // /A has no /S and its /Next is a number, so nothing in it counts as an action.
    auto g = with("<< /Kids [9 0 R] /A << /Next 1 >> >>");
    EXPECT_FALSE(g.inspector->has_action(dovel_render::structure::Object(carbel::ObjectId{9, 0})));
}

TEST(Outline, CyclesLimitsAndFields) {
    auto pdf = pages_doc(2, "/Outlines 19 0 R");
    pdf.object(19, "<< /First 20 0 R >>");
    // Objects 20 and 21 name each other as /Next, so the walk has to stop after two top-level
    // items. The action here has /D but no /S and still gives a page.
    pdf.object(20, "<< /Title (A) /Next 21 0 R /C [2 -1 0.5] /F 3 /Count -3 /A << /D [4 0 R /Fit] >> >>");
    pdf.object(21, "<< /Title (B) /Next 20 0 R /C [0 0 0] /First 22 0 R /Count 1 >>");
    pdf.object(22, "<< /Title (C) /A << /S /URI /URI (http://x.example/) >> >>");
    auto s = lazy(pdf.build());
    Inspector inspector(*s);
    DocInfo info;
    inspector.fill(info);
    ASSERT_EQ(info.outline.size(), 2u);
    const auto& a = info.outline[0];
    EXPECT_EQ(a.page, 1u);
    EXPECT_EQ(a.view, DestView{DestView::Fit{}});
    // Values outside 0 to 1 are clamped, while the black of the second item counts as no color.
    EXPECT_EQ(a.color, (model::Rgb{1, 0, 0.5f}));
    EXPECT_TRUE(a.italic && a.bold);
    EXPECT_FALSE(a.open);
    const auto& b = info.outline[1];
    EXPECT_FALSE(b.color.has_value());
    EXPECT_TRUE(b.open);
    ASSERT_EQ(b.children.size(), 1u);
    // A URI action is kept as a target and sets no page.
    EXPECT_TRUE(b.children[0].target.has_value());
    EXPECT_FALSE(b.children[0].page.has_value());
    EXPECT_FALSE(info.outline_more);
}

TEST(Outline, ItemAndDepthLimits) {
    auto wide = pages_doc(1, "/Outlines 19 0 R");
    wide.object(19, "<< /First 20 0 R >>");
    // One item more than kMaxOutlineItems, as a single chain of siblings.
    for (int i = 0; i < 10001; ++i) {
        wide.object(20 + i, i + 1 < 10001 ? "<< /Next " + std::to_string(21 + i) + " 0 R >>" : "<< >>");
    }
    DocInfo info;
    auto s = lazy(wide.build());
    Inspector(*s).fill(info);
    EXPECT_EQ(info.outline.size(), 10000u);
    EXPECT_TRUE(info.outline_more);

    auto deep = pages_doc(1, "/Outlines 19 0 R");
    deep.object(19, "<< /First 20 0 R >>");
    // Objects 20 to 53 each have a child and 54 ends the chain, 35 levels in all. Reading stops at
    // object 52, the 33rd, whose child is dropped and reported.
    for (int i = 0; i < 34; ++i) deep.object(20 + i, "<< /First " + std::to_string(21 + i) + " 0 R >>");
    deep.object(54, "<< >>");
    DocInfo d;
    auto t = lazy(deep.build());
    Inspector(*t).fill(d);
    std::size_t levels = 0;
    for (const auto* items = &d.outline; !items->empty(); items = &(*items)[0].children) ++levels;
    EXPECT_EQ(levels, 33u);
    EXPECT_TRUE(d.outline_more);
}

TEST(NamedDestination, FromFileBytes) {
    // The octal escape stores the last letter as the single byte E9, while the lookup below passes
    // it as two bytes of UTF-8, so the match needs the PDFDocEncoding form.
    auto pdf = pages_doc(2, "/Names << /Dests << /Names [(Caf\\351) [4 0 R /Fit] (far) [9 /Fit]] >> >>");
    auto bytes = bytes_of(pdf.build());
    auto found = navigation::named_destination(bytes, std::nullopt, "Caf\xC3\xA9");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, 1u);
    // The name exists, but page 9 lies past the end of a two-page file.
    EXPECT_FALSE(navigation::named_destination(bytes, std::nullopt, "far").has_value());
    EXPECT_FALSE(navigation::named_destination(bytes, std::nullopt, "none").has_value());
}

}  // namespace
