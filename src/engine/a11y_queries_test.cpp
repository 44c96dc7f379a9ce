// The accessibility queries of an open document and the alternate-text edit.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "a11y/check.h"
#include "engine/session.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::document {
namespace a11y_queries_test {

// Builds a two-page tagged PDF whose first page holds one image figure without alternate text. A
// non-empty `info` is raw PDF source for the information dictionary; it becomes object 10 and is
// linked from the trailer. With an empty one the file has no Info entry at all.
std::shared_ptr<const std::vector<std::uint8_t>> figure_pdf(const std::string& info = "") {
    dovel_testing::PdfBuilder b;
    // The hidden toolbar is a setting none of the fixes touches, so the tests can tell whether a
    // fix kept the rest of the view.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 6 0 R /MarkInfo << /Marked true >> /Lang (de) "
                "/ViewerPreferences << /HideToolbar true >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 5 0 R /Resources << /XObject << "
                "/Im 8 0 R >> >> /Annots [9 0 R] >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
    // The matrix maps the unit square of the image to a width of 100 and a height of 50 at (20,
    // 30), which gives the box 20, 30, 120, 80 expected by the check. MCID 0 matches the /K 0 of
    // structure element 7.
    b.stream(5, "", "/Figure << /MCID 0 >> BDC q 100 0 0 50 20 30 cm /Im Do Q EMC");
    b.object(6, "<< /Type /StructTreeRoot /K 7 0 R >>");
    b.object(7, "<< /Type /StructElem /S /Figure /P 6 0 R /Pg 3 0 R /K 0 >>");
    b.stream(8, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
             "\x80");
    // The first page has an annotation, and neither page has a /Tabs entry; the tab order rule is
    // expected to fail on this file.
    b.object(9, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /StructParent 0 >>");
    if (!info.empty()) {
        b.object(10, info);
        b.trailer("/Info 10 0 R");
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

TEST(A11yQueries, CheckAndFigures) {
    session::Session s;
    auto id = s.open("fig.pdf", std::nullopt, figure_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const auto* d = s.get(*id);
    const auto report = d->accessibility_check(dovel_a11y::Options());
    ASSERT_TRUE(report);
    ASSERT_EQ(report->results.size(), dovel_a11y::Rule::kCount);
    const auto& figures_rule = report->results[dovel_a11y::Rule::FiguresAltText];
    ASSERT_EQ(figures_rule.findings.size(), 1u);
    EXPECT_EQ(figures_rule.findings[0].bbox, (dovel_a11y::Box{20, 30, 120, 80}));
    EXPECT_EQ(report->results[dovel_a11y::Rule::TabOrder].status, dovel_a11y::Status::Failed);
    const auto figures = d->figures();
    ASSERT_EQ(figures.size(), 1u);
    // A figure is identified by its structure element, object 7, not by the image object 8 that it
    // shows.
    EXPECT_EQ(figures[0].id, (dovel_cos::object::ObjRef{7, 0}));
    EXPECT_FALSE(figures[0].alt);
}

TEST(A11yQueries, SetAltTextAppliesAndUndoes) {
    session::Session s;
    auto id = s.open("fig.pdf", std::nullopt, figure_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    // The edit takes the object number of the figure. The spaces around the text are there to show
    // that they do not reach the stored value.
    ASSERT_TRUE(s.apply(*id, edit::SetAltText{7, std::string("  A chart ")}));
    EXPECT_EQ(s.get(*id)->figures()[0].alt, "A chart");
    const auto report = s.get(*id)->accessibility_check(dovel_a11y::Options());
    EXPECT_EQ(report->results[dovel_a11y::Rule::FiguresAltText].status, dovel_a11y::Status::Passed);
    auto undone = s.undo(*id);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->text, "Set alternate text");
    EXPECT_FALSE(s.get(*id)->figures()[0].alt);
    // Object 3 is a page, so the edit has to be refused by name instead of writing alternate text
    // to it.
    const auto refused = s.apply(*id, edit::SetAltText{3, std::string("x")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "object 3 is not a figure");
}

TEST(A11yQueries, Fixes) {
    using dovel_a11y::Rule;
    session::Session s;
    // Each row gives the file name, the information dictionary, the text passed to the fix and the
    // title expected from them. The rows cover repeated, mixed-case and bare endings, blank text,
    // given text, and stored titles that are padded or blank.
    const struct {
        const char* name;
        const char* info;
        std::optional<std::string> text;
        std::string title;
    } titles[] = {
        {"report.pdf.pdf", "", std::nullopt, "report"},
        {"report.Pdf", "", std::nullopt, "report.Pdf"},
        {"a.PDF.pdf", "", "   ", "a"},
        {"a.pdf", "", " Given ", "Given"},
        {"a.pdf", "<< /Title ( Stored ) >>", std::nullopt, " Stored "},
        {"a.pdf", "<< /Title (  ) >>", std::nullopt, "a"},
        {".pdf", "", std::nullopt, ""},
    };
    for (const auto& c : titles) {
        auto id = s.open(c.name, std::nullopt, figure_pdf(c.info), std::nullopt);
        ASSERT_TRUE(id);
        // The fix is only built and looked into here, not applied, so the document stays
        // unchanged.
        auto fix = s.get(*id)->accessibility_fix(Rule::Title, c.text);
        ASSERT_TRUE(fix) << fix.error();
        const auto* batch = fix->get<edit::Batch>();
        ASSERT_TRUE(batch);
        EXPECT_EQ(fix->label().text, "Set document title");
        ASSERT_EQ(batch->edits.size(), 2u);
        EXPECT_EQ(batch->edits[0].get<edit::SetInfo>()->value, c.title) << c.name;
        EXPECT_TRUE(batch->edits[1].get<edit::SetInitialView>()->view.display_title);
        EXPECT_TRUE(batch->edits[1].get<edit::SetInitialView>()->view.hide_toolbar);
    }

    auto id = s.open("fig.pdf", std::nullopt, figure_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const auto* d = s.get(*id);
    EXPECT_EQ(d->accessibility_fix(Rule::PrimaryLanguage, "  ").error(), "give the document language (for example en-US)");
    EXPECT_EQ(d->accessibility_fix(Rule::PrimaryLanguage, std::nullopt).error(),
              "give the document language (for example en-US)");
    const auto lang = d->accessibility_fix(Rule::PrimaryLanguage, " en-US ");
    ASSERT_TRUE(lang);
    EXPECT_EQ(lang->get<edit::SetInitialView>()->view.language, "en-US");
    EXPECT_TRUE(lang->get<edit::SetInitialView>()->view.hide_toolbar);
    EXPECT_EQ(d->accessibility_fix(Rule::Bookmarks, std::nullopt).error(), "\"Bookmarks\" has no automatic fix");

    // Applying the fixes makes their rules pass.
    ASSERT_TRUE(s.apply(*id, *d->accessibility_fix(Rule::TabOrder, std::nullopt)));
    ASSERT_TRUE(s.apply(*id, *s.get(*id)->accessibility_fix(Rule::Title, std::nullopt)));
    // Each fix is built after the one before it was applied. A language fix built before the title
    // fix would carry a view whose display_title was still unset.
    ASSERT_TRUE(s.apply(*id, *s.get(*id)->accessibility_fix(Rule::PrimaryLanguage, "en")));
    dovel_a11y::Options o;
    o.rules = {Rule::TabOrder, Rule::Title, Rule::PrimaryLanguage};
    const auto report = s.get(*id)->accessibility_check(o);
    // Results are looked up by the rule's own index, not by its place in the options, although
    // only three rules were asked for.
    for (const Rule r : o.rules)
        EXPECT_EQ(report->results[r.index()].status, dovel_a11y::Status::Passed) << r.id();
    const auto tab = s.get(*id)->accessibility_fix(Rule::TabOrder, std::nullopt);
    EXPECT_EQ(tab->get<edit::SetTabOrder>()->pages, (edit::Pages{0, 1}));
}

}  // namespace a11y_queries_test
}  // namespace dovel_engine::document
