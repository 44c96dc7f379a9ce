/*
 * Checks how form fields become records by building small PDFs in memory and comparing the names,
 * kinds, values, pages and flags read from them. Most cases go through form(), which writes a
 * two-page document and returns its summary, and rows() cuts that down to the compared parts. The
 * allowance tests call Inspector::field directly instead, because they must set text_allowance
 * before the walk and look at the inspector's state after it. The last test puts a counting
 * wrapper between the reader and the inspector to bound the work done on a shared /Annots array.
 */
#include <gtest/gtest.h>

#include "render/inspect/core.h"
#include "render/test_util.h"

namespace {

using namespace dovel_render::inspect;
using dovel_render::test_util::filled;
using dovel_render::test_util::pages_doc;
using K = model::FieldKind;

// The parts of a field record the table compares. Pages count from 0, and an empty page means that
// no page was found.
struct Row {
    std::string name;
    K kind;
    std::optional<std::string> value;
    std::optional<std::size_t> page;
    bool operator==(const Row&) const = default;
};

// Lets a failed comparison print readable rows; the kind appears as its number, and a missing
// value or page as "-".
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.name << " " << static_cast<int>(r.kind) << " " << r.value.value_or("-") << " "
              << (r.page ? std::to_string(*r.page) : "-") << "}";
}

// Keeps the order of the records, so the table also checks that child fields come before their
// parent.
std::vector<Row> rows(const DocInfo& info) {
    std::vector<Row> out;
    for (const auto& f : info.fields) out.push_back({f.name, f.kind, f.value, f.page});
    return out;
}

// A two-page document with /AcroForm /Fields `fields`, the first page's
// /Annots `annots` and the objects given.
DocInfo form(const std::string& fields, const std::vector<std::pair<int, std::string>>& objects,
             const std::string& annots = "[]", bool whole = false) {
    // Empty fields leave out the /AcroForm altogether, so such a case can find fields only through
    // the page's /Annots.
    auto pdf = pages_doc(2, fields.empty() ? "" : "/AcroForm << /Fields " + fields + " >>");
    // Object 3 is the first page, written again here with its /Annots. A case may do the same with
    // object 4, the second page, as the radio group does.
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Annots " + annots + " >>");
    for (const auto& [n, body] : objects) pdf.object(n, body);
    return filled(pdf.build(), 2, whole);
}

TEST(Fields, TreesNamesKindsAndPages) {
    // fields is the /Fields array as PDF text, objects are numbered bodies added to the document,
    // annots belongs to the first page, and want lists the rows in the order of the walk.
    struct Case {
        const char* what;
        std::string fields;
        std::vector<std::pair<int, std::string>> objects;
        std::string annots;
        std::vector<Row> want;
    };
    // In the case with its own /Parent chain, field 10 walks kid 11, whose /Parent is 12, so the
    // prefix is "X" and not "A". Field 10 has no widget kids and gets no row, and 12 follows as
    // "X". In the looping case the climb goes from 11 to 12 to 13 and back to 12, so the widget is
    // given up and no row is expected.
    const Case cases[] = {
        {"listed twice", "[10 0 R 10 0 R]", {{10, "<< /T (a) /FT /Tx /V (hello) >>"}}, "[]",
         {{"a", K::Text, "hello", {}}}},
        {"kid listing its own field", "[10 0 R]", {{10, "<< /T (a) /FT /Tx /Kids [10 0 R] >>"}}, "[]",
         {{"a", K::Text, {}, {}}}},
        {"kid looping back to an ancestor", "[10 0 R]",
         {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /T (b) /Parent 10 0 R /Kids [10 0 R] /FT /Tx >>"}}, "[]",
         {{"a.b", K::Text, {}, {}}}},
        {"B a kid of A naming A", "[10 0 R 11 0 R]",
         {{10, "<< /T (A) /Kids [11 0 R] >>"}, {11, "<< /T (B) /Parent 10 0 R /FT /Tx >>"}}, "[]",
         {{"A.B", K::Text, {}, {}}}},
        {"B a kid of A not naming it", "[10 0 R 11 0 R]",
         {{10, "<< /T (A) /Kids [11 0 R] >>"}, {11, "<< /T (B) /FT /Tx >>"}}, "[]",
         {{"A", K::Unknown, {}, {}}, {"B", K::Text, {}, {}}}},
        {"name along the kid's own /Parent chain", "[10 0 R 12 0 R]",
         {{10, "<< /T (A) /Kids [11 0 R] >>"}, {11, "<< /T (k) /Parent 12 0 R /FT /Tx >>"},
          {12, "<< /T (X) >>"}},
         "[]",
         {{"X.k", K::Text, {}, {}}, {"X", K::Unknown, {}, {}}}},
        {"widget kid without /T: page from /P, one record", "[10 0 R]",
         {{10, "<< /T (t) /FT /Tx /Kids [11 0 R] >>"},
          {11, "<< /Subtype /Widget /Parent 10 0 R /P 4 0 R /Rect [1 2 3 4] >>"}},
         "[]",
         {{"t", K::Text, {}, 1}}},
        {"radio group, page the smallest holding a widget", "[10 0 R]",
         {{10, "<< /T (r) /FT /Btn /Ff 32768 /V /Yes /Kids [11 0 R 12 0 R 13 0 R] >>"},
          {11, "<< /Subtype /Widget /Parent 10 0 R >>"},
          {12, "<< /Subtype /Widget /Parent 10 0 R >>"},
          {13, "<< /Subtype /Widget /Parent 10 0 R >>"},
          {4, "<< /Type /Page /Parent 2 0 R /Annots [11 0 R] >>"}},
         "[13 0 R 12 0 R]",
         {{"r", K::Radio, "Yes", 0}}},
        {"push button wins over radio; list; unknown", "[10 0 R 11 0 R 12 0 R 13 0 R]",
         {{10, "<< /T (p) /FT /Btn /Ff 98304 >>"},
          {11, "<< /T (l) /FT /Ch >>"},
          {12, "<< /T (c) /FT /Ch /Ff 131072 >>"},
          {13, "<< /T (u) >>"}},
         "[]",
         {{"p", K::PushButton, {}, {}}, {"l", K::List, {}, {}}, {"c", K::Combo, {}, {}}, {"u", K::Unknown, {}, {}}}},
        {"/Ff as a Real or a reference is ignored", "[10 0 R]",
         {{10, "<< /T (a) /FT /Btn /Ff 32768 /Kids [11 0 R 12 0 R] >>"},
          {11, "<< /T (x) /Ff 65536.0 /Parent 10 0 R >>"},
          {12, "<< /T (y) /Ff 14 0 R /Parent 10 0 R >>"},
          {14, "65536"}},
         "[]",
         {{"a.x", K::Radio, {}, {}}, {"a.y", K::Radio, {}, {}}}},
        {"signature value", "[10 0 R 11 0 R]",
         {{10, "<< /T (s) /FT /Sig /V << /Type /Sig >> >>"}, {11, "<< /T (t) /FT /Tx /V << /Type /Sig >> >>"}},
         "[]",
         {{"s", K::Signature, "signed", {}}, {"t", K::Text, {}, {}}}},
        {"list values", "[10 0 R 11 0 R]",
         {{10, "<< /T (l) /FT /Ch /V [(one) /two 3] >>"}, {11, "<< /T (e) /FT /Ch /V [] >>"}}, "[]",
         {{"l", K::List, "one, two", {}}, {"e", K::List, "", {}}}},
        {"no /T at the top", "[10 0 R]", {{10, "<< /FT /Tx >>"}}, "[]", {{"", K::Text, {}, {}}}},
        {"node with child fields and widget kids comes after them", "[10 0 R]",
         {{10, "<< /T (n) /FT /Tx /Kids [11 0 R 12 0 R] >>"},
          {11, "<< /T (c) /Parent 10 0 R >>"},
          {12, "<< /Subtype /Widget /Parent 10 0 R >>"}},
         "[12 0 R]",
         {{"n.c", K::Text, {}, {}}, {"n", K::Text, {}, 0}}},
        {"node without widget kids has no record", "[10 0 R]",
         {{10, "<< /T (n) /Kids [11 0 R << /T (d) /Parent 10 0 R >> << /T (e) >>] >>"},
          {11, "<< /T (c) /Parent 10 0 R >>"}},
         "[]",
         {{"n.c", K::Unknown, {}, {}}, {"n.d", K::Unknown, {}, {}}, {"e", K::Unknown, {}, {}}}},
        {"widget on a page, no /AcroForm", "",
         {{10, "<< /T (w) /FT /Tx >>"}, {11, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 1 1] >>"},
          {12, "<< /Subtype /Widget /Rect [0 0 1 1] >>"}},
         "[11 0 R 12 0 R]",
         {{"w", K::Text, {}, 0}}},
        {"widget merged with its field", "",
         {{11, "<< /Subtype /Widget /T (m) /FT /Tx /Rect [0 0 1 1] /V (x) >>"}}, "[11 0 R]",
         {{"m", K::Text, "x", 0}}},
        {"widget whose /Parent chain loops", "",
         {{11, "<< /Subtype /Widget /Parent 12 0 R >>"}, {12, "<< /T (a) /Parent 13 0 R >>"},
          {13, "<< /T (b) /Parent 12 0 R >>"}},
         "[11 0 R]",
         {}},
    };
    // Each case runs with both values of whole and must give the same rows.
    for (bool whole : {false, true}) {
        for (const auto& c : cases) {
            EXPECT_EQ(rows(form(c.fields, c.objects, c.annots, whole)), c.want) << c.what;
        }
    }
}

TEST(Fields, DepthLimitCyclesAndRects) {
    // A chain of named kids: depth 32 is read, depth 33 is not.
    for (int levels : {33, 34}) {
        std::vector<std::pair<int, std::string>> objects;
        for (int i = 0; i < levels; ++i) {
            // Node i is object 100 + i, so its kid is 101 + i and its parent 99 + i. The top field
            // has depth 0, which puts the last of 33 nodes at depth 32 and the last of 34 at depth
            // 33.
            std::string body = "<< /T (f" + std::to_string(i) + ") /FT /Tx";
            if (i + 1 < levels) body += " /Kids [" + std::to_string(101 + i) + " 0 R]";
            if (i > 0) body += " /Parent " + std::to_string(99 + i) + " 0 R";
            objects.emplace_back(100 + i, body + " >>");
        }
        auto info = form("[100 0 R]", objects);
        if (levels == 33) {
            ASSERT_EQ(info.fields.size(), 1u);
            // The name holds the whole path from f0 down, so its ending shows which node became
            // the record.
            EXPECT_TRUE(info.fields[0].name.ends_with(".f32"));
        } else {
            // The parent of the refused node gets no record either: it still has a named kid and
            // no widget kids, so it counts as an inner node.
            EXPECT_TRUE(info.fields.empty()) << "the terminal field is 33 levels down";
        }
    }
    // Tooltip, rect and actions.
    auto info = form("[10 0 R]", {{10, "<< /T (t) /FT /Tx /TU (  tip ) /Kids [11 0 R] >>"},
                                 {11, "<< /Subtype /Widget /Rect [30 40 10 20] /AA << /K << /S /JavaScript >> >> >>"}});
    // The widget kid has no /Parent here; being listed in /Kids is enough for its rectangle and
    // actions to count for the field.
    ASSERT_EQ(info.fields.size(), 1u);
    // The blanks around the tooltip's text are not kept.
    EXPECT_EQ(info.fields[0].tooltip, "tip");
    // The corners come as [30 40 10 20], upper right first, and are put in order, smaller x and y
    // in front.
    EXPECT_EQ(info.fields[0].rect, (model::Rect4{10, 20, 30, 40}));
    EXPECT_TRUE(info.fields[0].has_actions);
    // The action has /S /JavaScript but no /JS entry, so the action type alone sets the flag.
    EXPECT_TRUE(info.has_javascript);
}

// Every action makes a field's "has_actions"; only a JavaScript one, on the
// field, its widget or a widget kid (or in a trigger dictionary), makes the
// document's has-JavaScript flag.
TEST(Fields, OnlyScriptActionsMeanJavaScript) {
    // field is added to the field dictionary, object 10, and widget to its kid, object 11, so a
    // case can place an action on either one.
    struct Case {
        const char* what;
        std::string field;
        std::string widget;
        bool actions;
        bool javascript;
    };
    // The submit and reset cases keep the two flags apart: they have actions but no script. The
    // trigger and array cases put the script beside or behind another action, so a search that
    // stopped at the first one would miss it.
    const Case cases[] = {
        {"submit button", "/FT /Btn /Ff 65536", "/A << /S /SubmitForm /F (http://x) >>", true, false},
        {"reset and named actions", "/FT /Btn /Ff 65536 /A << /S /ResetForm >>", "/AA << /U << /S /Named /N /Print >> >>",
         true, false},
        {"keystroke script on the widget", "/FT /Tx", "/AA << /K << /S /JavaScript /JS (1) >> >>", true, true},
        {"format script on the field", "/FT /Tx /AA << /F << /S /JavaScript /JS (1) >> >>", "", true, true},
        {"script among other triggers", "/FT /Tx",
         "/AA << /Fo << /S /GoTo /D [3 0 R /Fit] >> /Bl << /S /JavaScript /JS (1) >> >>", true, true},
        {"script in an action array", "/FT /Btn /Ff 65536", "/A [<< /S /Hide >> << /S /JavaScript >>]", true, true},
        {"no action", "/FT /Tx", "", false, false},
    };
    for (bool whole : {false, true}) {
        for (const auto& c : cases) {
            auto info = form("[10 0 R]", {{10, "<< /T (f) " + c.field + " /Kids [11 0 R] >>"},
                                          {11, "<< /Subtype /Widget /Rect [0 0 1 1] /Parent 10 0 R " + c.widget +
                                                   " >>"}},
                             "[]", whole);
            // Stops the test if the record is missing, since the next line reads the first
            // element.
            ASSERT_EQ(info.fields.size(), 1u) << c.what;
            EXPECT_EQ(info.fields[0].has_actions, c.actions) << c.what;
            EXPECT_EQ(info.has_javascript, c.javascript) << c.what << (whole ? " (whole file)" : "");
        }
    }
    // A field left out for the text allowance counts only when it holds a script.
    for (const auto& [action, javascript] :
         {std::pair{"<< /S /SubmitForm >>", false}, std::pair{"<< /S /JavaScript /JS (1) >>", true}}) {
        auto pdf = pages_doc(1);
        // The name takes 9 bytes and the allowance set below is 3, so the field is dropped before
        // a record is made. The action sits on the kid, which shows that the search for scripts
        // goes below the dropped node.
        pdf.object(10, std::string("<< /T (long name) /FT /Btn /Kids [11 0 R] >>"));
        pdf.object(11, std::string("<< /Subtype /Widget /Parent 10 0 R /A ") + action + " >>");
        auto s = dovel_render::test_util::lazy(pdf.build());
        core::Inspector inspector(*s);
        std::vector<model::Field> out;
        core::FieldWalk walk;
        // Set before the walk, since field() spends from it.
        inspector.text_allowance = 3;
        // Called directly and not through read_fields, so dropped_scripts can be seen apart from
        // the has_javascript flag it leads to.
        inspector.field(carbel::object::Object(carbel::ObjectId{10, 0}), nullptr, out, walk, 0);
        // Without this check the flag could be right although the field was not dropped at all.
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(inspector.dropped_scripts, javascript) << action;
    }
}

TEST(Fields, AllowanceRunsOutWithEllipsis) {
    auto pdf = pages_doc(1);
    // Two list values of 5 and 6 bytes, so an allowance can be chosen that admits the first and
    // not the second.
    pdf.object(10, "<< /T (l) /FT /Ch /V [(first) (second)] >>");
    auto s = dovel_render::test_util::lazy(pdf.build());
    core::Inspector inspector(*s);
    std::vector<model::Field> out;
    core::FieldWalk walk;
    // "l" (1) is charged, then "first" (5) and the separator (2) fit; "second" does not.
    inspector.text_allowance = 1 + 5 + 2;
    inspector.field(carbel::object::Object(carbel::ObjectId{10, 0}), nullptr, out, walk, 0);
    ASSERT_EQ(out.size(), 1u);
    // The ending is written even though the allowance could not cover it, so a cut list can be
    // told from a complete one.
    EXPECT_EQ(out[0].value, "first, \u2026");
    // Exactly 0 shows that charging the ending stopped at zero and did not wrap around.
    EXPECT_EQ(inspector.text_allowance, 0u);
}

// Delegates to a reader and counts dereferences (followed references too).
class Counting final : public dovel_render::structure::Structure {
public:
    // Keeps a reference and no copy, so the inner structure must outlive this object.
    explicit Counting(const Structure& inner) : inner_(inner) {}
    const carbel::object::Dictionary& trailer() const override { return inner_.trailer(); }
    // Passed on without counting; only dereference and follow add to calls.
    dovel_render::structure::Result<const carbel::object::Object*> get_object(carbel::ObjectId id) const override {
        return inner_.get_object(id);
    }
    bool encrypted() const override { return inner_.encrypted(); }
    dovel_render::structure::Result<dovel_render::structure::Dereferenced> dereference(
        const carbel::object::Object& o) const override {
        ++calls;
        return inner_.dereference(o);
    }
    const carbel::object::Object* follow(const carbel::object::Object& o) const override {
        ++calls;
        return inner_.follow(o);
    }
    // Mutable because the overrides that raise it are const.
    mutable std::uint64_t calls = 0;

private:
    const Structure& inner_;
};

// 100,000 pages share one /Annots array of 1,000 widgets: the sweep reads
// the array once, not once per page.
TEST(Fields, SharedAnnotsArrayIsSweptOnce) {
    // A sweep for each page would visit 100,000 × 1,000 = 100,000,000 array entries, far above the
    // limit checked at the end.
    constexpr int kPages = 100000, kWidgets = 1000;
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    // Pages take the object numbers from 5000 up and widgets 10 to 1009, so the two ranges do not
    // meet; object 3 is the shared array.
    for (int i = 0; i < kPages; ++i) kids += std::to_string(5000 + i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) +
                      " /MediaBox [0 0 612 792] >>");
    std::string annots = "[";
    for (int i = 0; i < kWidgets; ++i) {
        annots += std::to_string(10 + i) + " 0 R ";
        // Each widget is merged with its field and has no /Parent, so it is the top of its own
        // tree. The catalog has no /AcroForm, which leaves the page sweep as the only way to it.
        pdf.object(10 + i, "<< /Subtype /Widget /T (w" + std::to_string(i) + ") /FT /Tx /Rect [0 0 1 1] >>");
    }
    pdf.object(3, annots + "]");
    // Every page names the same array by reference; it is this shared id that lets the sweep see
    // it has been read.
    for (int i = 0; i < kPages; ++i) pdf.object(5000 + i, "<< /Type /Page /Parent 2 0 R /Annots 3 0 R >>");
    auto s = dovel_render::test_util::lazy(pdf.build());
    ASSERT_TRUE(s);
    Counting counting(*s);
    core::Inspector inspector(counting);
    DocInfo info;
    auto catalog = counting.catalog();
    ASSERT_TRUE(catalog);
    // Taken after the inspector is built and the catalog is found, so the difference covers
    // read_fields alone.
    const std::uint64_t before = counting.calls;
    inspector.read_fields(info, **catalog);
    // One record for each widget: sharing the array among pages neither repeats a field nor loses
    // one.
    EXPECT_EQ(info.fields.size(), std::size_t{kWidgets});
    // Every page holds this widget, and the smallest index is the one reported.
    EXPECT_EQ(info.fields.front().page, 0u);
    // Per page this would be 100,000 × 1,000 widget look-ups.
    EXPECT_LT(counting.calls - before, std::uint64_t{20} * kPages);
}

}  // namespace
