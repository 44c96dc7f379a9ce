/*
 * Checks reading and setting the tab order of pages, and moving a field one place within it, on
 * small documents built in memory. pages_doc makes pages that differ only in their Tabs entry,
 * while three_fields makes one page whose widgets follow a link. The move tests read that page's
 * Annots back through annots_of, since a move shows there as reordered references.
 */
#include <gtest/gtest.h>

#include "forms/read/reader.h"
#include "forms/tab_order.h"
#include "forms/values/test_form.h"

namespace dovel_forms::tab_order {
namespace {

using read::testing::dict_at;
using dovel_cos::document::Document;
using read::testing::doc_of;
using values::testing::Form;
using values::testing::widget_field;

dovel_cos::document::Document pages_doc(const std::vector<std::string>& tabs) {
    std::map<std::uint32_t, std::string> objs;
    std::string kids;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        // Page index i becomes object 20 + i, so index 1 is read back as object 21. An empty
        // string leaves the page without a Tabs key.
        objs[20 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " + tabs[i] + " >>";
        kids += std::to_string(20 + i) + " 0 R ";
    }
    objs[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(tabs.size()) + " >>";
    return doc_of(objs);
}

TEST(TabOrders, ReadAndSetPerPage) {
    auto doc = pages_doc({"", "/Tabs /C", "/Tabs /S", "/Tabs /R", ""});
    EXPECT_EQ(tab_orders(doc), (std::vector<TabOrder>{TabOrder::Annotations, TabOrder::Column, TabOrder::Structure,
                                                      TabOrder::Row, TabOrder::Annotations}));
    // A page without Tabs reads as Annotations, so setting that order is expected to remove the
    // key.
    ASSERT_TRUE(set_tab_order(doc, {1}, TabOrder::Annotations).has_value());
    EXPECT_FALSE(dict_at(doc, 21).contains("Tabs"));
    // Index 0 exists and index 7 does not. The message counts pages from 1, and page 0 keeps its
    // new order despite the refusal.
    auto r = set_tab_order(doc, {0, 7}, TabOrder::Row);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "page 8 does not exist");
    EXPECT_EQ(tab_orders(doc)[0], TabOrder::Row);
    values::testing::expect_qpdf_check(doc);
}

Document three_fields() {
    Form f;
    f.roots = {10, 11, 12};
    // The link, object 9, comes before the widgets but is not a form root, so it must keep its
    // slot when widgets swap.
    f.widgets = {9, 10, 11, 12};
    f.objects[9] = "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>";
    f.objects[10] = widget_field("/FT /Tx /T (A)");
    f.objects[11] = widget_field("/FT /Tx /T (B)");
    f.objects[12] = widget_field("/FT /Tx /T (C)");
    return f.build();
}

std::vector<std::uint32_t> annots_of(const Document& doc) {
    std::vector<std::uint32_t> out;
    const auto page = dict_at(doc, 3);
    EXPECT_FALSE(page.contains("Tabs"));
    for (const auto& e : *page.get("Annots")->as_array()) out.push_back(e.as_ref()->num);
    return out;
}

TEST(MoveInTabOrder, SwapsWidgetSlotsAndDropsTabs) {
    struct Case {
        const char* name;
        bool earlier;
        std::vector<std::uint32_t> annots;
    };
    // Moving B later swaps 11 and 12. A can't go earlier nor C later, yet both calls succeed and
    // leave the order unchanged.
    const std::vector<Case> cases = {
        {"B", false, {9, 10, 12, 11}},
        {"B", true, {9, 11, 10, 12}},
        {"A", true, {9, 10, 11, 12}},
        {"C", false, {9, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        auto doc = three_fields();
        ASSERT_TRUE(move_in_tab_order(doc, c.name, c.earlier).has_value()) << c.name;
        EXPECT_EQ(annots_of(doc), c.annots) << c.name << c.earlier;
    }
}

TEST(MoveInTabOrder, Refusals) {
    auto doc = three_fields();
    EXPECT_EQ(move_in_tab_order(doc, "Z", true).error().message(), "there is no field named \"Z\"");
    // No widgets are listed here, so the field belongs to the form but to no page.
    Form off;
    off.roots = {10};
    off.objects[10] = "<< /FT /Tx /T (lost) /Type /Annot /Subtype /Widget /Rect [0 0 1 1] >>";
    auto nowhere = off.build();
    EXPECT_EQ(move_in_tab_order(nowhere, "lost", true).error().message(), "lost is not on a page");
    EXPECT_TRUE(nowhere.modified_objects().empty());
}

}  // namespace
}  // namespace dovel_forms::tab_order
