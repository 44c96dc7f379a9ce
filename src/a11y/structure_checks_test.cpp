/*
 * Builds small tagged PDFs from dictionary text, runs the structure pass over them and compares
 * the messages, totals and objects it reports. Most tests go through `check_tree`, which supplies
 * the structure tree root, then `check`, which calls `run`, and read one rule back with `said`.
 * One tree can trigger several rules at once, so a test asserts just the rules it is about and
 * lets others fire unmentioned. The last test drives a `Table` by hand to see the column runs,
 * which no message shows. Expected messages are written out whole, so rewording one in the checker
 * breaks tests here.
 */
#include "a11y/structure_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "a11y/test_docs.h"
#include "model/document_source.h"

namespace {

using namespace dovel_a11y;
using namespace dovel_a11y::structure_checks;
using dovel_a11y::test_docs::open_text;
using dovel_a11y::test_docs::tagged;
using dovel_testing::PdfBuilder;

// The result holds one entry per enabled structure rule, even with no findings, so tests can use
// `at(rule)` freely; with a narrower rule set, `at` throws for a rule left out.
Results check(const structure::Document& doc, const RuleSet& rules = Options::all().rules) {
    const auto pages = dovel_model::pages(doc);
    return run(doc, pages, rules);
}

// The messages of one rule's findings, in order.
std::vector<std::string> said(const Results& r, Rule rule) {
    std::vector<std::string> out;
    const auto it = r.find(rule);
    // A rule without an entry reads the same as one with no findings. A test that must tell the
    // two apart has to use `contains`, as the disabled-rule test does.
    if (it == r.end()) return out;
    for (const auto& f : it->second.findings) out.push_back(f.message);
    return out;
}

// A one-page tagged document whose root /K is `kids` (objects from 6 on).
Results check_tree(const std::string& kids, const std::map<std::uint32_t, std::string>& objects,
                   const RuleSet& rules = Options::all().rules) {
    auto all = objects;
    // Assignment replaces an object 5 passed in `objects`. Tests that need their own root, for
    // instance with a /RoleMap, call `tagged` directly instead.
    all[5] = "<< /Type /StructTreeRoot /K " + kids + " >>";
    return check(tagged(all), rules);
}

using Strings = std::vector<std::string>;

// Figure 6 has an /Alt of spaces, which is trimmed to nothing and counts as missing. Figure 7 has
// no /Pg, so its finding uses the wording without a page. Figure 8 has real text and must stay
// silent.
TEST(StructureChecks, FigureAlternateText) {
    const auto r = check_tree("[6 0 R 7 0 R 8 0 R]", {
                                                         {6, "<< /S /Figure /Pg 3 0 R /Alt (   ) /K 0 >>"},
                                                         {7, "<< /S /Figure /K 1 >>"},
                                                         {8, "<< /S /Figure /Alt (fine) /K 2 >>"},
                                                     });
    EXPECT_EQ(said(r, Rule::FiguresAltText),
              (Strings{"Figure element on page 1: no alternate text", "Figure element: no alternate text"}));
    const auto& f = r.at(Rule::FiguresAltText).findings;
    EXPECT_EQ(f[0].template_, "{ty} element on page {p}: {what}");
    // The stored page is a zero-based index while the message counts from one: index 0 is printed
    // as "page 1".
    EXPECT_EQ(f[0].page, 0u);
    EXPECT_EQ(f[0].object, (ObjRef{6, 0}));
    EXPECT_EQ(f[1].template_, "{ty} element: {what}");
    EXPECT_FALSE(f[1].page);
    EXPECT_EQ(f[0].said(in_english), f[0].message);
    EXPECT_EQ(r.at(Rule::FiguresAltText).total, 2u);
    EXPECT_TRUE(said(r, Rule::NestedAltText).empty());
}

// The Div's /ActualText is the UTF-16 text "A" and serves as replacement text for the whole
// subtree. Figure 7 therefore needs no text of its own, while figure 8's own /Alt is reported as
// nested.
TEST(StructureChecks, AlternateTextOfAncestors) {
    const auto r = check_tree("6 0 R", {
                                           {6, "<< /S /Div /ActualText <FEFF0041> /K [7 0 R 8 0 R] >>"},
                                           {7, "<< /S /Figure /K 0 >>"},
                                           {8, "<< /S /Figure /Alt (x) /K 1 >>"},
                                       });
    EXPECT_TRUE(said(r, Rule::FiguresAltText).empty());
    EXPECT_EQ(said(r, Rule::NestedAltText),
              Strings{"Figure element: its alternate text is inside another element's and will never be read"});
    // The Div has no marked content directly in its /K; the content of the figures below it is
    // enough to associate its text.
    EXPECT_TRUE(said(r, Rule::AltTextAssociated).empty());
}

// Types are judged after the role map: Pic is checked as a Figure, and messages name the mapped
// type, so Thing appears as Stuff even though that is not a type the checks know.
TEST(StructureChecks, RoleMappedTypes) {
    auto objects = std::map<std::uint32_t, std::string>{
        {5, "<< /K [6 0 R 7 0 R] /RoleMap << /Pic /Figure /Thing /Stuff >> >>"},
        {6, "<< /S /Pic /K 0 >>"},
        {7, "<< /S /Thing /Alt () >>"},
    };
    const auto r = check(tagged(objects));
    EXPECT_EQ(said(r, Rule::FiguresAltText), Strings{"Figure element: no alternate text"});
    // Blank alternate text is none: no association finding for 7.
    EXPECT_TRUE(said(r, Rule::AltTextAssociated).empty());
    objects[7] = "<< /S /Thing /Alt (a) >>";
    EXPECT_EQ(said(check(tagged(objects)), Rule::AltTextAssociated),
              Strings{"Stuff element: alternate text on an element with no page content"});
}

// Link 6 holds an annotation with a /Rect, so its text hides it. Link 8 points at one without a
// /Rect and gets neither finding. Link 7 has no kids at all, so its text belongs to nothing. Div
// 10 shows that an annotation deeper down, here through a Span, also counts against an ancestor's
// text.
TEST(StructureChecks, AlternateTextAndAnnotations) {
    const auto r = check_tree(
        "[6 0 R 7 0 R 8 0 R 10 0 R]",
        {
            {6, "<< /S /Link /Alt (go) /K << /Type /OBJR /Obj 9 0 R >> >>"},
            {7, "<< /S /Link /Alt (none) >>"},
            {8, "<< /S /Link /Alt (no rect) /K << /Type /OBJR /Obj 11 0 R >> >>"},
            {9, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>"},
            {10, "<< /S /Div /Alt (outer) /K [12 0 R] >>"},
            {11, "<< /Type /Annot /Subtype /Link >>"},
            {12, "<< /S /Span /K << /Type /OBJR /Obj 9 0 R >> >>"},
        });
    // Annotation 9 is referenced from both 6 and 12 and must count in both places; the walk-once
    // rule for elements must not swallow the second reference.
    EXPECT_EQ(said(r, Rule::AltTextHidesAnnotation),
              (Strings{"Link element: alternate text hides an annotation inside it",
                       "Div element: alternate text hides an annotation inside it"}));
    EXPECT_EQ(said(r, Rule::AltTextAssociated),
              Strings{"Link element: alternate text on an element with no page content"});
    EXPECT_EQ(r.at(Rule::AltTextAssociated).findings[0].object, (ObjRef{7, 0}));
}

// A Formula without text is reported under a different rule from a Figure, although the message
// has the same form.
TEST(StructureChecks, FormulaAlternateText) {
    const auto r = check_tree("[6 0 R]", {{6, "<< /S /Formula /K 0 >>"}});
    EXPECT_EQ(said(r, Rule::OtherElementsAltText), Strings{"Formula element: no alternate text"});
}

// The parent decides placement: TR 8 sits in a Div and TD 10 directly in a THead, so both are
// reported, while TR 11 is accepted in the THead. The TH inside that row group still satisfies the
// header rule for the table, and the stray TD does not make its rows uneven.
TEST(StructureChecks, TablePlacement) {
    const auto r = check_tree(
        "[6 0 R 7 0 R]",
        {
            {6, "<< /S /Div /K [8 0 R] >>"},
            {7, "<< /S /Table /A << /Summary () >> /K [9 0 R] >>"},
            {8, "<< /S /TR /K [] >>"},
            {9, "<< /S /THead /K [10 0 R 11 0 R] >>"},
            {10, "<< /S /TD >>"},
            {11, "<< /S /TR /K << /S /TH >> >>"},
        });
    EXPECT_EQ(said(r, Rule::TableRows), Strings{"TR element: not in a Table, THead, TBody or TFoot"});
    EXPECT_EQ(said(r, Rule::TableCells), Strings{"TD element: not in a TR"});
    EXPECT_TRUE(said(r, Rule::TableSummary).empty());
    EXPECT_TRUE(said(r, Rule::TableHeaders).empty());
    EXPECT_TRUE(said(r, Rule::TableRegularity).empty());
}

TEST(StructureChecks, TableHeadersRegularityAndNesting) {
    // Outer table rows of 2 and 3 cells; an inner table in its first cell.
    const auto r = check_tree(
        "[6 0 R]",
        {
            {6, "<< /S /Table /K [7 0 R 8 0 R] >>"},
            {7, "<< /S /TR /K [9 0 R << /S /TD >>] >>"},
            {8, "<< /S /TR /K [<< /S /TD >> << /S /TD >> << /S /TD >>] >>"},
            {9, "<< /S /TD /K 10 0 R >>"},
            {10, "<< /S /Table /A [<< /O /Table /Summary 1 >>] /K << /S /TR /K << /S /TD >> >> >>"},
        });
    // The inner table is left first, so its finding is made first, yet the outer one must be
    // listed first: results follow the order in which elements were entered.
    EXPECT_EQ(said(r, Rule::TableHeaders),
              (Strings{"Table element: no header cells (TH)", "Table element: no header cells (TH)"}));
    EXPECT_EQ(r.at(Rule::TableHeaders).findings[0].object, (ObjRef{6, 0}));
    EXPECT_EQ(r.at(Rule::TableHeaders).findings[1].object, (ObjRef{10, 0}));
    // The inner table's single one-cell row must not be measured as a row of the outer table; if
    // it were, the lower bound here would be 1, not 2.
    EXPECT_EQ(said(r, Rule::TableRegularity), Strings{"Table element: rows have between 2 and 3 columns"});
    // The one finding is the outer table's. The inner table's /Summary is a number inside an array
    // of attributes, and that is enough to count as a summary.
    EXPECT_EQ(said(r, Rule::TableSummary), Strings{"Table element: no summary"});
}

// The regularity finding of a one-table document built from rows.
Strings regularity(const std::string& rows) {
    return said(check_tree("[6 0 R]", {{6, "<< /S /Table /A << /Summary (s) >> /K [" + rows + "] >>"}}),
                Rule::TableRegularity);
}

// Each case is a whole table, and an empty `want` means that its rows have equal widths. In the
// first, row 1 fills columns 0 and 1 and the row span covers column 0 of row 2, so its one cell
// lands in column 1 and both rows are 2 wide. In the covered-middle case, the second cell of row 2
// skips column 1 and lands in column 2, giving 3 and 3.
TEST(StructureChecks, SpansInRows) {
    struct Case {
        const char* name;
        std::string rows;
        Strings want;
    };
    // The trailing space keeps neighbouring cells apart when the pieces are joined.
    const std::string td = "<< /S /TD >> ";
    const auto spanned = [](const std::string& attrs) { return "<< /S /TD /A << " + attrs + " >> >> "; };
    const Case cases[] = {
        {"row span carries down", "<< /S /TR /K [" + spanned("/RowSpan 2") + td + "] >> << /S /TR /K [" + td + "] >>",
         {}},
        {"col span", "<< /S /TR /K [" + spanned("/ColSpan 2") + "] >> << /S /TR /K [" + td + td + "] >>", {}},
        {"col span 0 counts 1", "<< /S /TR /K [" + spanned("/ColSpan 0") + "] >> << /S /TR /K [" + td + td + "] >>",
         {"Table element: rows have between 1 and 2 columns"}},
        {"col span -1 counts 1", "<< /S /TR /K [" + spanned("/ColSpan -1") + "] >> << /S /TR /K [" + td + td + "] >>",
         {"Table element: rows have between 1 and 2 columns"}},
        {"col span 2.5 counts 1", "<< /S /TR /K [" + spanned("/ColSpan 2.5") + "] >> << /S /TR /K [" + td + td + "] >>",
         {"Table element: rows have between 1 and 2 columns"}},
        {"col span capped", "<< /S /TR /K [" + spanned("/ColSpan 50000") + "] >> << /S /TR /K [" + td + "] >>",
         {"Table element: rows have between 1 and 10000 columns"}},
        {"second row span ends", "<< /S /TR /K [" + spanned("/RowSpan 2") + td + "] >> << /S /TR /K [" + td +
                                     "] >> << /S /TR /K [" + td + "] >>",
         {"Table element: rows have between 1 and 2 columns"}},
        {"span in row group", "<< /S /TBody /K [<< /S /TR /K [" + spanned("/RowSpan 3") + td + "] >> << /S /TR /K [" +
                                  td + "] >> << /S /TR /K [" + td + "] >>] >>",
         {}},
        {"covered middle column", "<< /S /TR /K [" + td + spanned("/RowSpan 2") + td + "] >> << /S /TR /K [" + td + td +
                                      "] >>",
         {}},
    };
    // The case name is printed on failure, since the messages alone do not tell which table was
    // being checked.
    for (const auto& c : cases) EXPECT_EQ(regularity(c.rows), c.want) << c.name;
}

// Table 6 writes /Summary on the element itself, which does not count. Table 8 has it in just one
// of two attribute dictionaries, reached through a reference inside the array, and that is enough.
TEST(StructureChecks, SummaryOnlyFromAttributes) {
    const auto r = check_tree("[6 0 R 7 0 R 8 0 R]",
                              {
                                  {6, "<< /S /Table /Summary (direct) >>"},
                                  {7, "<< /S /Table /A 9 0 R >>"},
                                  {8, "<< /S /Table /A [10 0 R << /O /Layout >>] >>"},
                                  {9, "<< /O /Table /Summary () >>"},
                                  {10, "<< /O /Table /Summary (x) >>"},
                              });
    const auto& f = r.at(Rule::TableSummary).findings;
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].object, (ObjRef{6, 0}));
}

// A Lbl is accepted in an LI, a TOCI or a Note but not directly in an L, so the second Lbl of
// object 6 is reported.
TEST(StructureChecks, Lists) {
    const auto r = check_tree(
        "[6 0 R 7 0 R 8 0 R 9 0 R]",
        {
            {6, "<< /S /L /K [<< /S /LI /K [<< /S /Lbl >> << /S /LBody >>] >> << /S /Lbl >>] >>"},
            {7, "<< /S /TOCI /K << /S /Lbl >> >>"},
            {8, "<< /S /Note /K << /S /Lbl >> >>"},
            {9, "<< /S /Div /K [<< /S /LI >> << /S /LBody >>] >>"},
        });
    EXPECT_EQ(said(r, Rule::ListItems), Strings{"LI element: not in an L (list)"});
    EXPECT_EQ(said(r, Rule::LblLbody),
              (Strings{"Lbl element: not in an LI (list item)", "LBody element: not in an LI (list item)"}));
    // Elements directly under the root have no parent element at all; they must be reported like
    // those with a wrong parent.
    const auto top = check_tree("[<< /S /LI >> << /S /LBody >>]", {});
    EXPECT_EQ(said(top, Rule::ListItems).size(), 1u);
    EXPECT_EQ(said(top, Rule::LblLbody).size(), 1u);
}

// The heading findings for a sequence of heading types.
Strings headings(const std::vector<std::string>& types) {
    std::string kids;
    for (const auto& t : types) kids += "<< /S /" + t + " >> ";
    return said(check_tree("[" + kids + "]", {}), Rule::HeadingNesting);
}

// Going back up any number of levels is fine; going down may add one level at a time. A plain H
// has no level and leaves the tracking alone: in H1, H, H3 the H3 is still compared with the H1,
// and in H, H1 the H1 is still the first heading.
TEST(StructureChecks, HeadingNesting) {
    EXPECT_EQ(headings({"H1", "H3"}), Strings{"H3 element: H3 follows an H1; headings should not skip levels"});
    EXPECT_EQ(headings({"H2"}), Strings{"H2 element: the first heading is an H2; headings should not skip levels"});
    EXPECT_TRUE(headings({"H1", "H2", "H1", "H2"}).empty());
    EXPECT_TRUE(headings({"H1", "H2", "H3", "H2", "H1"}).empty());
    EXPECT_EQ(headings({"H1", "H", "H3"}).size(), 1u);
    EXPECT_TRUE(headings({"H", "H1"}).empty());
    const auto r = check_tree("[<< /S /H1 >> << /S /H3 >>]", {});
    const auto& f = r.at(Rule::HeadingNesting).findings[0];
    EXPECT_EQ(f.template_, "{ty} element: {what}");
    ASSERT_GE(f.args.size(), 2u);
    // The first argument is the level of the reported heading, the second that of the heading
    // before it. Tests rely on this order.
    EXPECT_EQ(f.args[0], (Arg{"{n}", "3"}));
    EXPECT_EQ(f.args[1], (Arg{"{d}", "1"}));
}

TEST(StructureChecks, DisabledRulesStillTrackHeadings) {
    RuleSet rules = Options::all().rules;
    rules.erase(Rule::HeadingNesting);
    const auto r = check_tree("[<< /S /H2 >> << /S /Figure >>]", {}, rules);
    EXPECT_FALSE(r.contains(Rule::HeadingNesting));
    // There are 13 structure rules; removing one leaves 12 entries, and the removed rule has no
    // entry rather than an empty one.
    EXPECT_EQ(r.size(), 12u);
    EXPECT_EQ(said(r, Rule::FiguresAltText).size(), 1u);
    // Nothing structural enabled: nothing is read.
    EXPECT_TRUE(check_tree("[<< /S /H2 >>]", {}, RuleSet{Rule::Title, Rule::TaggedContent}).empty());
    // Without a structure tree every enabled rule is empty.
    const auto none = check(open_text(PdfBuilder::minimal().build()));
    EXPECT_EQ(none.size(), 13u);
    for (const auto& [rule, f] : none) EXPECT_EQ(f.total, 0u) << rule.id();
}

// The walk enters 6, then 8 below it, then 7 below 8. From there 8 has been seen, as have 6 when
// it names itself and 7 when the root's own list reaches it. Without that memory the loops would
// repeat, and figure 8 would be counted more than once.
TEST(StructureChecks, CyclesAndSharedKidsWalkedOnce) {
    const auto r = check_tree("[6 0 R 7 0 R]", {
                                                   {6, "<< /S /Div /K [8 0 R 6 0 R 5 0 R] >>"},
                                                   {7, "<< /S /Div /K [8 0 R] >>"},
                                                   {8, "<< /S /Figure /K 7 0 R >>"},
                                               });
    EXPECT_EQ(r.at(Rule::FiguresAltText).total, 1u);
}

// A chain of `levels` Figures without alternate text, each /K written as
// `wrap` around the reference to the next.
std::uint64_t chain_findings(int levels, const std::string& open, const std::string& close) {
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    pdf.object(5, "<< /K " + open + "10 0 R" + close + " >>");
    for (int i = 0; i < levels; ++i)
        pdf.object(10 + i, "<< /S /Figure /K " + open + std::to_string(11 + i) + " 0 R" + close + " >>");
    // Uses the total because the kept findings stop at 200, which would hide the 257 expected
    // below.
    return check(open_text(pdf.build())).at(Rule::FiguresAltText).total;
}

TEST(StructureChecks, DepthLimit) {
    // With arrays, each level costs two steps, one for the array and one for its element. The
    // figures sit at depths 1, 3, 5 up to 255, which makes 128.
    EXPECT_EQ(chain_findings(300, "[", "]"), 128u);
    // Without arrays the figures sit at depths 0 to 256, and the limit itself is still visited,
    // which makes 257.
    EXPECT_EQ(chain_findings(300, "", ""), 257u);
    // Much deeper trees end quietly at the same limit.
    EXPECT_EQ(chain_findings(20000, "", ""), 257u);
}

TEST(StructureChecks, KeepsTheEarliestFindings) {
    std::string kids;
    for (int i = 0; i < 250; ++i) kids += "<< /S /Figure /K " + std::to_string(i) + " >> ";
    // Tables are decided on leaving: 250 nested tables make their findings
    // innermost first, and the 200 outermost are kept.
    std::map<std::uint32_t, std::string> objects;
    // Objects 10 to 259 nest one step at a time, so the innermost lies at depth 250, inside the
    // limit of 256. A much longer chain would be cut off and the total below would change.
    for (int i = 0; i < 250; ++i)
        objects[10 + i] = "<< /S /Table /A << /Summary 1 >> /K " + (i + 1 < 250 ? std::to_string(11 + i) + " 0 R" : "[]") +
                          " >>";
    objects[6] = "<< /S /Div /K [" + kids + "] >>";
    const auto r = check_tree("[6 0 R 10 0 R]", objects);
    const auto& figures = r.at(Rule::FiguresAltText);
    EXPECT_EQ(figures.total, 250u);
    EXPECT_EQ(figures.findings.size(), 200u);
    const auto& headers = r.at(Rule::TableHeaders);
    EXPECT_EQ(headers.total, 250u);
    ASSERT_EQ(headers.findings.size(), 200u);
    // After 200 tables are left, the kept findings are those of 259 down to 60. Each later one
    // comes earlier in the document and displaces the latest kept, until 10 to 209 remain, listed
    // in document order.
    EXPECT_EQ(headers.findings.front().object, (ObjRef{10, 0}));
    EXPECT_EQ(headers.findings.back().object, (ObjRef{209, 0}));
}

TEST(StructureChecks, HostileShapes) {
    // Figures under an MCR-typed element are skipped as kids; an /S that is
    // a reference skips its subtree; a /Pg naming no page is ignored.
    const auto r = check_tree("[6 0 R 7 0 R 8 0 R]", {
                                                         {6, "<< /Type /MCR /S /Figure >>"},
                                                         {7, "<< /S 9 0 R /K << /S /Figure >> >>"},
                                                         {8, "<< /S /Figure /Pg 4 0 R >>"},
                                                         {9, "/Div"},
                                                     });
    // The single message belongs to object 8, and its wording without a page shows that the /Pg
    // was dropped without losing the finding.
    EXPECT_EQ(said(r, Rule::FiguresAltText), Strings{"Figure element: no alternate text"});
}

// The calls must come in the order start, place, finish for each row. Row 1 puts cells at column
// 0, columns 1 and 2, and column 3.
TEST(TablePlacement, RunsMoveOn) {
    Table t;
    t.start_row();
    t.place(1, 3);
    t.place(2, 1);
    t.place(1, 2);
    t.finish_row();
    EXPECT_EQ(t.widths, (std::pair<std::uint64_t, std::uint64_t>{4, 4}));
    ASSERT_EQ(t.runs.size(), 2u);
    EXPECT_EQ(t.runs[0].start, 0u);
    // Finishing a row uses up one of the rows of a span: the cell spanning 3 rows has 2 left, and
    // the one spanning 2 has 1.
    EXPECT_EQ(t.runs[0].rows_left, 2u);
    EXPECT_EQ(t.runs[1].start, 3u);
    t.start_row();
    t.place(2, 1);  // columns 1 and 2, column 0 covered
    t.finish_row(); // column 3 covered: width 4
    EXPECT_EQ(t.widths, (std::pair<std::uint64_t, std::uint64_t>{4, 4}));
    ASSERT_EQ(t.runs.size(), 1u);
    EXPECT_EQ(t.runs[0].rows_left, 1u);
    // A row without cells still has a width: the last covered row of column 0 makes it 1, which
    // lowers the narrowest width and then ends the run.
    t.start_row();
    t.finish_row();
    EXPECT_EQ(t.widths, (std::pair<std::uint64_t, std::uint64_t>{1, 4}));
    EXPECT_TRUE(t.runs.empty());
}

}  // namespace
