#include "forms/read/reader.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "forms/read/lookups.h"
#include "forms/read/recording.h"
#include "forms/read/test_docs.h"
#include "testing/pdf_builder.h"

namespace dovel_forms::read {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
using testing::dict_at;
using testing::doc_of;

// A document from object bodies: catalog 1 (with `catalog_extra`), page
// tree 2 over the pages given, every other object as given.

std::string form(const std::string& fields) { return "/AcroForm << /Fields [" + fields + "] >>"; }

std::vector<std::string> names(const Fields& f) {
    std::vector<std::string> out;
    for (const auto& field : f.fields) out.push_back(field.name);
    return out;
}

std::vector<std::uint32_t> widget_nums(const Field& f) {
    std::vector<std::uint32_t> out;
    for (const auto& w : f.widgets) out.push_back(w.reference.num);
    return out;
}

// A field read again alone, through its Parent chain, reads as the whole
// form's reading reads it: inherited entries from every level and the form
// dictionary, widget kids, page widgets naming their parent, scripts and
// options; a field that no longer reads as one field with the same widgets
// gives none.
TEST(FormReader, FieldReadAgainAloneMatchesTheFullReading) {
    const std::map<std::uint32_t, std::string> objects = {
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 21 0 R 22 0 R 31 0 R 41 0 R 42 0 R] >>"},
        {10, "<< /T (plain) /FT /Tx /V (v) /TU (tip) /Subtype /Widget /Rect [0 0 50 20] /P 3 0 R "
             "/AA << /F << /S /JavaScript /JS (AFNumber_Format\\(2, 0, 0, 0, \"\", true\\);) >> >> >>"},
        {20, "<< /T (kids) /FT /Btn /Ff 49152 /V /b /Kids [21 0 R 22 0 R] /DA (/Helv 7 Tf 0 g) >>"},
        {21, "<< /Parent 20 0 R /Subtype /Widget /Rect [0 30 20 50] /P 3 0 R /AS /Off /AP << /N << /a 9 0 R /Off 9 0 R >> >> >>"},
        {22, "<< /Parent 20 0 R /Subtype /Widget /Rect [30 30 50 50] /P 3 0 R /AS /b /AP << /N << /b 9 0 R /Off 9 0 R >> >> >>"},
        {30, "<< /T (top) /FT /Tx /Ff 4096 /MaxLen 8 /Q 1 /Kids [32 0 R] >>"},
        {32, "<< /T (mid) /Parent 30 0 R /DA (/Cour 5 Tf 1 g) /Kids [31 0 R] >>"},
        {31, "<< /T (leaf) /Parent 32 0 R /V (x) /Subtype /Widget /Rect [0 60 80 80] /P 3 0 R >>"},
        {40, "<< /T (list) /FT /Ch /Opt [(b) [(a) (A)]] /V (a) /I [1] >>"},
        {41, "<< /Parent 40 0 R /Subtype /Widget /Rect [0 90 80 120] /P 3 0 R >>"},
        {42, "<< /Parent 40 0 R /Subtype /Widget /Rect [90 90 170 120] /P 3 0 R >>"},
        {9, "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream"},
    };
    // 40 lists only widget 41 in Kids; 42 names it as its parent from the page.
    auto doc = doc_of([&] {
        auto o = objects;
        o[40] = "<< /T (list) /FT /Ch /Opt [(b) [(a) (A)]] /V (a) /I [1] /Kids [41 0 R] >>";
        return o;
    }(), "/AcroForm << /Fields [10 0 R 20 0 R 30 0 R 40 0 R] /DA (/Helv 0 Tf 0 g) /Q 2 >>");
    const PageMap map = page_pass(doc);
    const auto all = enumerate(doc, map).fields;
    EXPECT_EQ(all, enumerate(doc).fields);
    ASSERT_EQ(all.size(), 4u);
    for (const auto& f : all) {
        auto alone = field_again(doc, map, f);
        ASSERT_TRUE(alone) << f.name;
        EXPECT_EQ(*alone, f) << f.name;
    }
    EXPECT_EQ(all[2].name, "top.mid.leaf");
    EXPECT_EQ(all[2].da, "/Cour 5 Tf 1 g");
    EXPECT_EQ(all[3].widgets.size(), 2u);

    // Changes to the field's own entries read back; a widget gone, or the
    // field grown into a parent of fields, give none.
    using dovel_cos::object::Object;
    using dovel_cos::object::PdfString;
    auto leaf = dict_at(doc, 31);
    leaf.set("TU", Object(PdfString::from_bytes("new tip")));
    leaf.set("MaxLen", Object::integer(3));
    doc.set(31, 0, Object(std::move(leaf)));
    auto changed = field_again(doc, map, all[2]);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->tooltip, std::optional<std::string>("new tip"));
    EXPECT_EQ(changed->max_len, std::optional<std::uint64_t>(3));
    EXPECT_EQ(*changed, enumerate(doc).fields[2]);

    auto orphan = dict_at(doc, 42);
    orphan.remove("Parent");
    doc.set(42, 0, Object(std::move(orphan)));
    EXPECT_FALSE(field_again(doc, page_pass(doc), all[3]));

    dovel_cos::object::Dict sub;
    sub.set("T", Object(PdfString::from_bytes("sub")));
    sub.set("Parent", Object(ObjRef{10, 0}));
    const ObjRef sub_ref{doc.add(Object(std::move(sub))), 0};
    auto plain = dict_at(doc, 10);
    plain.set("Kids", Object(dovel_cos::object::Array{Object(sub_ref)}));
    doc.set(10, 0, Object(std::move(plain)));
    EXPECT_FALSE(field_again(doc, map, all[0]));
}

TEST(FormReader, WidgetKidsAndMergedWidgets) {
    // Two widget kids without T: one field with two widgets.
    auto a = enumerate(doc_of({{10, "<< /FT /Tx /T (a) /Kids [11 0 R 12 0 R] >>"},
                               {11, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 10 10] >>"},
                               {12, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 20 10 30] >>"}},
                              form("10 0 R")));
    ASSERT_EQ(a.fields.size(), 1u);
    EXPECT_EQ(widget_nums(a.fields[0]), (std::vector<std::uint32_t>{11, 12}));
    // Kids lacking Subtype and a Rect of its own: the field is its own widget.
    auto b = enumerate(doc_of({{10, "<< /FT /Tx /T (a) /Rect [0 0 5 5] /Kids [11 0 R] >>"},
                               {11, "<< /Parent 10 0 R /Rect [0 0 10 10] >>"}},
                              form("10 0 R")));
    ASSERT_EQ(b.fields.size(), 1u);
    EXPECT_EQ(widget_nums(b.fields[0]), (std::vector<std::uint32_t>{10}));
}

TEST(FormReader, FieldKidsAndExplicitWidgetsGiveAFieldAtEachLevel) {
    const std::map<std::uint32_t, std::string> base = {
        {11, "<< /T (x) /Parent 10 0 R >>"}, {12, "<< /T (y) /Parent 10 0 R >>"},
        {13, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 1 1] >>"}};
    auto with = base;
    with[10] = "<< /FT /Tx /T (p) /Kids [11 0 R 12 0 R 13 0 R] >>";
    EXPECT_EQ(names(enumerate(doc_of(with, form("10 0 R")))), (std::vector<std::string>{"p.x", "p.y", "p"}));
    auto without = base;
    without[10] = "<< /FT /Tx /T (p) /Kids [11 0 R 12 0 R] >>";
    EXPECT_EQ(names(enumerate(doc_of(without, form("10 0 R")))), (std::vector<std::string>{"p.x", "p.y"}));
}

TEST(FormReader, NamesFollowTheTreeAndOwnParents) {
    auto a = enumerate(doc_of({{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /FT /Tx /T (b) /Parent 10 0 R >>"},
                               {20, "<< /Kids [21 0 R] >>"}, {21, "<< /FT /Tx /T (b) /Parent 20 0 R >>"}},
                              form("10 0 R 20 0 R")));
    EXPECT_EQ(names(a), (std::vector<std::string>{"a.b", "b"}));
    // A kid reached from a parent it does not name: named by its own Parent
    // chain, typed by the parent that lists it.
    auto b = enumerate(doc_of({{10, "<< /FT /Ch /Ff 131072 /T (p) /Kids [12 0 R 13 0 R] >>"},
                               {11, "<< /T (x) >>"},
                               {12, "<< /T (c) /Parent 11 0 R >>"},
                               {13, "<< /T (d) >>"}},
                              form("10 0 R")));
    ASSERT_EQ(names(b), (std::vector<std::string>{"x.c", "d"}));
    EXPECT_EQ(b.fields[0].kind, FieldKind::Combo);
    // A kid also listed in Fields whose Parent points elsewhere is walked
    // only as a root.
    auto c = enumerate(doc_of({{10, "<< /FT /Tx /T (p) /Kids [11 0 R] >>"}, {11, "<< /T (k) /Parent 12 0 R >>"},
                               {12, "<< /T (q) >>"}},
                              form("10 0 R 11 0 R")));
    EXPECT_EQ(names(c), (std::vector<std::string>{"p"})) << "the root k has no FT of its own";
}

TEST(FormReader, CyclesRepeatsAndDepthAreBounded) {
    // Kids pointing back to an ancestor, a root listed twice, a widget twice.
    auto a = enumerate(doc_of({{10, "<< /FT /Tx /T (a) /Kids [11 0 R] >>"},
                               {11, "<< /T (b) /Parent 10 0 R /Kids [10 0 R 12 0 R 12 0 R] >>"},
                               {12, "<< /Subtype /Widget /Parent 11 0 R /Rect [0 0 1 1] >>"}},
                              form("10 0 R 10 0 R")));
    ASSERT_EQ(names(a), (std::vector<std::string>{"a.b"}));
    EXPECT_EQ(widget_nums(a.fields[0]), (std::vector<std::uint32_t>{12}));
    // A chain 70 levels deep: fields down to depth 64 only.
    std::map<std::uint32_t, std::string> deep;
    for (std::uint32_t level = 0; level < 70; ++level)
        deep[10 + level] = fmt::format("<< /FT /Tx /T (n{}) {} /Kids [{} 0 R {} 0 R] >>", level,
                                       level ? fmt::format("/Parent {} 0 R", 9 + level) : "", 11 + level, 200 + level);
    for (std::uint32_t level = 0; level < 70; ++level)
        deep[200 + level] = fmt::format("<< /Subtype /Widget /Parent {} 0 R /Rect [0 0 1 1] >>", 10 + level);
    deep[80] = "<< /Subtype /Widget /Rect [0 0 1 1] >>";
    auto d = enumerate(doc_of(deep, form("10 0 R")));
    EXPECT_EQ(d.fields.size(), 65u);
    // A widget in the Kids of two fields belongs to the first walked.
    auto w = enumerate(doc_of({{10, "<< /FT /Tx /T (a) /Kids [12 0 R] >>"}, {11, "<< /FT /Tx /T (b) /Kids [12 0 R] >>"},
                               {12, "<< /Subtype /Widget /Rect [0 0 1 1] >>"}},
                              form("10 0 R 11 0 R")));
    ASSERT_EQ(w.fields.size(), 2u);
    EXPECT_EQ(w.fields[0].widgets.size(), 1u);
    EXPECT_EQ(w.fields[1].widgets.size(), 0u);
}

TEST(FormReader, PageWidgetsOutsideTheTree) {
    // A widget on a page naming a parent that does not list it comes after
    // the listed ones; a widget with T and FT reached by no Fields entry is
    // adopted; one with only FT gives an unnamed field; one with none of
    // FT, T and Parent is ignored.
    auto f = enumerate(doc_of({{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                   "/Annots [12 0 R 11 0 R 20 0 R 21 0 R 22 0 R] >>"},
                               {10, "<< /FT /Btn /T (a) /Kids [11 0 R] >>"},
                               {11, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 1 1] >>"},
                               {12, "<< /Subtype /Widget /Parent 10 0 R /Rect [5 5 6 6] >>"},
                               {20, "<< /Subtype /Widget /FT /Tx /T (lost) /Rect [0 0 9 9] >>"},
                               {21, "<< /Subtype /Widget /FT /Tx /Rect [0 0 9 9] >>"},
                               {22, "<< /Subtype /Widget /Rect [0 0 9 9] >>"}},
                              form("10 0 R")));
    ASSERT_EQ(names(f), (std::vector<std::string>{"a", "lost", ""}));
    EXPECT_EQ(widget_nums(f.fields[0]), (std::vector<std::uint32_t>{11, 12}));
    EXPECT_EQ(f.adopted, 2u);
    EXPECT_EQ(widget_nums(f.fields[2]), (std::vector<std::uint32_t>{21}));
    // Tab order by Annots position: 12 before 11.
    EXPECT_EQ(f.fields[0].widgets[0].tab, 1u);
    EXPECT_EQ(f.fields[0].widgets[1].tab, 0u);
    EXPECT_EQ(f.fields[0].widgets[0].page, std::optional<std::uint64_t>(0));
}

TEST(FormReader, InheritanceAndValues) {
    auto f = enumerate(doc_of({{10, "<< /FT /Tx /T (p) /MaxLen 10 /Ff 4096 /DA (/Cour 9 Tf 0 g) /Q 2 "
                                    "/Kids [11 0 R 12 0 R 13 0 R] >>"},
                               {11, "<< /T (zero) /Parent 10 0 R /MaxLen 0 /Ff -1 >>"},
                               {12, "<< /T (half) /Parent 10 0 R /MaxLen 2.5 >>"},
                               {13, "<< /T (list) /Parent 10 0 R /FT /Ch /Ff 0 /V [(a) (b)] /Opt [(x) 5 [(e) (d)] (a)] >>"}},
                              "/AcroForm << /Fields [10 0 R] /DA (/Helv 0 Tf 0 g) >>"));
    ASSERT_EQ(f.fields.size(), 3u);
    EXPECT_EQ(f.fields[0].max_len, std::nullopt);
    EXPECT_EQ(f.fields[0].flags, 4096u);
    EXPECT_EQ(f.fields[0].da, "/Cour 9 Tf 0 g");
    EXPECT_EQ(f.fields[0].quadding, 2);
    EXPECT_EQ(f.fields[1].max_len, std::optional<std::uint64_t>(10));
    const Field& list = f.fields[2];
    EXPECT_EQ(list.kind, FieldKind::List);
    EXPECT_EQ(list.values, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(list.value_array);
    EXPECT_EQ(list.options, (std::vector<std::pair<std::string, std::string>>{{"x", "x"}, {"e", "d"}, {"a", "a"}}));
    EXPECT_EQ(list.selected, (std::vector<std::uint64_t>{2}));
    // Without any DA on the way: the default.
    auto g = enumerate(doc_of({{10, "<< /FT /Sig /T (s) >>"}}, form("10 0 R")));
    ASSERT_EQ(g.fields.size(), 1u);
    EXPECT_EQ(g.fields[0].da, "/Helv 0 Tf 0 g");
    EXPECT_EQ(g.fields[0].kind, FieldKind::Signature);
    EXPECT_TRUE(g.fields[0].widgets.empty());
}

TEST(FormReader, WidgetsReadTheirFacts) {
    auto f = enumerate(doc_of({{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R] >>"},
                               {10, "<< /FT /Btn /T (c) /Subtype /Widget /Rect [100 50 20 10] /F 34 "
                                    "/AP << /N << /Off 5 0 R /Yes 5 0 R >> >> /AS /Yes /MK << /R -90 >> >>"},
                               {11, "<< /FT /Btn /Ff 65536 /T (b) /Subtype /Widget /Rect [0 0 1] /F 128 "
                                    "/MK << /CA (Go) >> >>"},
                               {5, "<< /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream"}},
                              form("10 0 R 11 0 R")));
    ASSERT_EQ(f.fields.size(), 2u);
    const Widget& check = f.fields[0].widgets.at(0);
    EXPECT_EQ(check.rect, (std::array<double, 4>{20, 10, 100, 50}));
    EXPECT_TRUE(check.hidden);
    EXPECT_FALSE(check.locked);
    EXPECT_EQ(check.on_state, std::optional<std::string>("Yes"));
    EXPECT_EQ(check.state, std::optional<std::string>("Yes"));
    EXPECT_EQ(check.rotation, 270);
    EXPECT_FALSE(check.round);
    const Widget& button = f.fields[1].widgets.at(0);
    EXPECT_EQ(button.rect, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(button.locked);
    EXPECT_EQ(button.caption, std::optional<std::string>("Go"));
    EXPECT_EQ(button.on_state, std::nullopt);
}

TEST(FormReader, UnlistedRootStopsAtCyclesAndLongChains) {
    std::map<std::uint32_t, std::string> objects;
    for (std::uint32_t k = 0; k < 70; ++k) objects[100 + k] = fmt::format("<< /Parent {} 0 R >>", 101 + k);
    objects[170] = "<< /T (top) >>";
    objects[10] = "<< /Parent 11 0 R >>";
    objects[11] = "<< /Parent 10 0 R >>";
    objects[20] = "<< /Parent 21 0 R >>";
    objects[21] = "<< /T (r) >>";
    auto doc = doc_of(objects);
    const RefSet none(doc);
    RefSet walked(doc);
    walked.insert({21, 0});
    EXPECT_EQ(unlisted_root(doc, {100, 0}, none), std::nullopt);
    EXPECT_EQ(unlisted_root(doc, {10, 0}, none), std::nullopt);
    EXPECT_EQ(unlisted_root(doc, {20, 0}, none), std::optional<ObjRef>(ObjRef{21, 0}));
    EXPECT_EQ(unlisted_root(doc, {20, 0}, walked), std::nullopt);
}

// Dense slots by number, a second generation and numbers past the bound
// each stay apart.
TEST(FormReader, RefTableKeepsEveryReferenceApart) {
    RefTable<int> table(100);
    const struct {
        ObjRef ref;
        int value;
    } cases[] = {{{5, 0}, 1}, {{5, 1}, 2}, {{99, 0}, 3}, {{100, 0}, 4}, {{4000000000u, 7}, 5}, {{0, 0}, 6}};
    for (const auto& c : cases) EXPECT_TRUE(table.try_emplace(c.ref, c.value).second) << c.ref.display();
    for (const auto& c : cases) {
        EXPECT_FALSE(table.try_emplace(c.ref, -1).second) << c.ref.display();
        ASSERT_NE(table.find(c.ref), nullptr) << c.ref.display();
        EXPECT_EQ(*table.find(c.ref), c.value) << c.ref.display();
    }
    EXPECT_EQ(table.size(), std::size(cases));
    for (ObjRef absent : {ObjRef{5, 2}, ObjRef{6, 0}, ObjRef{100, 1}, ObjRef{4000000000u, 0}})
        EXPECT_FALSE(table.contains(absent)) << absent.display();
    table[{6, 0}] += 9;
    EXPECT_EQ(*table.find({6, 0}), 9);
    const RefSet empty(0);
    EXPECT_FALSE(empty.contains({0, 0}));
    // Over several blocks, the last one cut at the bound.
    for (const std::uint32_t bound : {1u, 8191u, 8192u, 8193u, 20000u}) {
        RefTable<int> wide(bound);
        std::vector<std::uint32_t> numbers = {0, bound - 1, bound, bound / 2};
        for (std::uint32_t n : {8191u, 8192u, 16383u, 16384u, 19999u})
            if (n < bound) numbers.push_back(n);
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        for (std::uint32_t n : numbers) EXPECT_TRUE(wide.try_emplace({n, 0}, static_cast<int>(n) + 1).second) << n;
        for (std::uint32_t n : numbers) {
            ASSERT_NE(wide.find({n, 0}), nullptr) << bound << " " << n;
            EXPECT_EQ(*wide.find({n, 0}), static_cast<int>(n) + 1) << n;
        }
        EXPECT_EQ(wide.size(), numbers.size()) << bound;
        EXPECT_FALSE(wide.contains({bound + 1, 0})) << bound;
    }
}

// A reading that makes its own page pass adopts from the widget listings
// that pass met; one given an earlier pass walks the pages again. Both read
// the same fields in the same order on every shape of page listing.
TEST(FormReader, AdoptingFromThePassListingsReadsAsWalkingThePagesAgain) {
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ";
    const std::map<std::uint32_t, std::string> shapes[] = {
        // Widgets outside the tree, one with only FT, one with nothing.
        {{3, page + "/Annots [12 0 R 11 0 R 20 0 R 21 0 R 22 0 R] >>"},
         {10, "<< /FT /Btn /T (a) /Kids [11 0 R] >>"},
         {11, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 1 1] >>"},
         {12, "<< /Subtype /Widget /Parent 10 0 R /Rect [5 5 6 6] >>"},
         {20, "<< /Subtype /Widget /FT /Tx /T (lost) /Rect [0 0 9 9] >>"},
         {21, "<< /Subtype /Widget /FT /Tx /Rect [0 0 9 9] >>"},
         {22, "<< /Subtype /Widget /Rect [0 0 9 9] >>"}},
        // The same widgets listed twice in one array and again on a second
        // page, between comments and links; a page sharing the first
        // page's array.
        {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
         {3, page + "/Annots 6 0 R >>"},
         {4, page + "/Annots [30 0 R 20 0 R 31 0 R 21 0 R] >>"},
         {5, page + "/Annots 6 0 R >>"},
         {6, "[21 0 R 30 0 R 20 0 R 21 0 R 7 0 R 20 0 R]"},
         {7, "<< /Subtype /Link /Rect [0 0 1 1] >>"},
         {10, "<< /FT /Btn /T (a) /Kids [11 0 R] >>"},
         {11, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 1 1] >>"},
         {20, "<< /Subtype /Widget /FT /Tx /T (twice) /Rect [0 0 9 9] >>"},
         {21, "<< /Subtype /Widget /Parent 40 0 R /Rect [0 0 9 9] >>"},
         {30, "<< /Subtype /Text /Contents (note) /Rect [0 0 9 9] >>"},
         {31, "<< /Subtype /Widget /Parent 40 0 R /Rect [1 1 9 9] >>"},
         {40, "<< /FT /Tx /T (unlisted) /Kids [31 0 R] >>"}},
        // Kids of an unlisted parent on two pages, one of them listed by
        // the parent only; a Parent chain that loops; a widget whose
        // parent is a listed field.
        {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
         {3, page + "/Annots [50 0 R 52 0 R 60 0 R] >>"},
         {4, page + "/Annots [51 0 R 11 0 R 60 0 R] >>"},
         {10, "<< /FT /Btn /T (a) /Kids [11 0 R] >>"},
         {11, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 1 1] >>"},
         {50, "<< /Subtype /Widget /Parent 53 0 R /Rect [0 0 9 9] >>"},
         {51, "<< /Subtype /Widget /Parent 53 0 R /Rect [2 2 9 9] >>"},
         {52, "<< /Subtype /Widget /Parent 55 0 R /Rect [0 0 9 9] >>"},
         {53, "<< /T (mid) /Parent 54 0 R /Kids [51 0 R] >>"},
         {54, "<< /FT /Ch /T (top) /Kids [53 0 R] >>"},
         {55, "<< /T (loop) /Parent 56 0 R >>"},
         {56, "<< /T (back) /Parent 55 0 R >>"},
         {60, "<< /Subtype /Widget /FT /Btn /T (both pages) /Rect [0 0 9 9] >>"}},
        // No page lists any widget.
        {{3, page + "/Annots [7 0 R] >>"}, {7, "<< /Subtype /Link /Rect [0 0 1 1] >>"},
         {10, "<< /FT /Btn /T (a) /Kids [11 0 R] >>"},
         {11, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 1 1] >>"}},
    };
    std::size_t adopted = 0;
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        const auto doc = doc_of(shapes[i], form("10 0 R"));
        const auto own = enumerate(doc);
        const auto walked = enumerate(doc, page_pass(doc));
        EXPECT_EQ(own.fields, walked.fields) << "shape " << i;
        EXPECT_EQ(own.adopted, walked.adopted) << "shape " << i;
        EXPECT_EQ(fields_with_adopted(doc).fields, walked.fields) << "shape " << i;
        adopted += own.adopted;
    }
    EXPECT_GE(adopted, 6u);
}

// Pages sharing one indirect Annots array: the array is walked once per
// reading, not once per page (10^4 pages × 10^4 widgets would be 10^8 steps).
TEST(FormReader, SharedAnnotsAreWalkedOncePerReading) {
    constexpr std::uint32_t kPages = 10000, kWidgets = 10000;
    dovel_testing::PdfBuilder b;
    std::string kids, annots, fields;
    for (std::uint32_t p = 0; p < kPages; ++p) {
        kids += fmt::format("{} 0 R ", 100000 + p);
        b.object(100000 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 4 0 R >>");
    }
    for (std::uint32_t w = 0; w < kWidgets; ++w) {
        annots += fmt::format("{} 0 R ", 10 + w);
        b.object(10 + w, fmt::format("<< /Subtype /Widget /FT /Tx /T (f{}) /Rect [0 0 1 1] >>", w));
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    b.object(4, "[" + annots + "]");
    const std::string pdf = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    ASSERT_TRUE(doc);
    auto f = enumerate(*doc);
    ASSERT_EQ(f.fields.size(), kWidgets);
    EXPECT_EQ(f.adopted, kWidgets);
    EXPECT_EQ(f.fields.back().widgets.at(0).page, std::optional<std::uint64_t>(0));
    EXPECT_EQ(f.fields.back().widgets.at(0).tab, kWidgets - 1);
}

// The page pass loads each page object once, for its place in the tree
// and its annotations alike: it consults what walking the tree consults,
// and past that only the annotations and the indirect Annots arrays.
TEST(FormReader, PagePassLoadsEachPageOnce) {
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ";
    const auto doc = doc_of(
        {{2, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 3 >>"},
         {3, page + "/Annots [10 0 R 7 0 R] >>"},
         {8, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>"},
         {4, page + "/Annots 6 0 R >>"},
         {5, page + ">>"},
         {6, "[11 0 R]"},
         {7, "<< /Subtype /Link /Rect [0 0 1 1] >>"},
         {10, "<< /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 9 9] >>"},
         {11, "<< /Subtype /Widget /FT /Tx /T (b) /Rect [0 0 9 9] >>"}},
        form("10 0 R"));
    std::size_t walked = 0, passed = 0;
    {
        Recording recording;
        EXPECT_EQ(page_refs(doc), (std::vector<ObjRef>{{3, 0}, {4, 0}, {5, 0}}));
        walked = recording.mark();
    }
    {
        Recording recording;
        const PageMap map = page_pass(doc);
        EXPECT_EQ(map.pages, (std::vector<ObjRef>{{3, 0}, {4, 0}, {5, 0}}));
        EXPECT_EQ(map.widget_listings, (std::vector<ObjRef>{{10, 0}, {11, 0}}));
        passed = recording.mark();
    }
    ASSERT_GT(walked, 0u);
    // 10, 7 and 11, and the array 6.
    EXPECT_EQ(passed, walked + 4);
}

// The objects the reading reads whole are the widgets and the field
// dictionaries; pages, links, comments, their pop-ups and the other objects
// of a document are read in part or not at all.
TEST(FormReader, TellsTheObjectsItReadsWhole) {
    const std::map<std::uint32_t, std::string> objects = {
        {10, "<< /Subtype /Widget /Rect [0 0 50 20] /Parent 20 0 R >>"},
        {11, "<< /T (merged) /FT /Tx /Subtype /Widget /Rect [0 0 50 20] >>"},
        {20, "<< /T (group) /Kids [10 0 R] >>"},
        {21, "<< /FT /Btn /Kids [10 0 R] >>"},
        {30, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] >>"},
        {31, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /T (Reviewer) /Popup 32 0 R >>"},
        {32, "<< /Type /Annot /Subtype /Popup /Parent 31 0 R >>"},
        {40, "<< /Title (Chapter) /Parent 41 0 R /Dest [3 0 R /Fit] >>"},
        {41, "<< /Kids [42 0 R] /Limits [(a) (b)] >>"},
        {42, "[3 0 R /XYZ 0 0 null]"},
    };
    const Document doc = doc_of(objects);
    const std::map<std::uint32_t, bool> whole = {{10, true},  {11, true},  {20, true},  {21, true},
                                                 {30, false}, {31, false}, {32, false}, {40, false},
                                                 {41, false}, {42, false}, {2, false},  {3, false}};
    for (const auto& [num, expected] : whole) {
        auto object = doc.get(num, 0);
        EXPECT_EQ(is_read_whole(*object), expected) << num;
    }
}

}  // namespace
}  // namespace dovel_forms::read
