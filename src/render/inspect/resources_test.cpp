/*
 * Builds small PDFs in memory and checks the labels, notes, transitions and layer rows read from
 * them, along with the XML and XFA text helpers on their own. The label and transition tests go
 * through Inspector::fill on a prepared DocInfo, while the layer test calls the recursion directly
 * with its own visited set and cache. Table cases carry their input as the failure message, so a
 * broken case can be found by its text.
 */
#include "render/inspect/resources.h"

#include <gtest/gtest.h>

#include "render/inspect/core.h"
#include "render/test_util.h"

namespace {

using namespace dovel_render::inspect;
using core::Inspector;
using dovel_render::test_util::lazy;
using dovel_render::test_util::pages_doc;

// Gives each page its physical number as label before fill runs. A digit in an expected list can
// therefore mean that the page was left alone. A document that does not load fails the expectation
// and returns an empty info.
DocInfo filled(dovel_testing::PdfBuilder pdf, std::size_t pages) {
    auto s = lazy(pdf.build());
    EXPECT_TRUE(s);
    DocInfo info;
    for (std::size_t i = 0; i < pages; ++i) info.pages.push_back({std::to_string(i + 1), {}, 0, 0, 0});
    if (s) Inspector(*s).fill(info);
    return info;
}

std::vector<std::string> labels(const DocInfo& info) {
    std::vector<std::string> out;
    for (const auto& p : info.pages) out.push_back(p.label);
    return out;
}

TEST(PageLabels, Ranges) {
    struct Case {
        std::string tree;
        std::vector<std::string> want;
        std::vector<std::string> notes;
    };
    // In the third case St -3 is raised to 1, the empty range leaves page 3 alone, 27 becomes
    // "aa", and the unpaired key 5 is ignored. In the 1020-byte prefix case 104 is 4 times 26, so
    // "ZZZZ" fills the 1024 bytes exactly; 105 needs five letters, and all later pages fall back
    // with a single warning.
    const Case cases[] = {
        {"<< /Nums [0 << /S /r >> 4 << /S /D >>] >>", {"i", "ii", "iii", "iv", "1", "2"}, {}},
        {"<< /Nums [0 << /P (A-) /S /D /St 5 >>] >>", {"A-5", "A-6", "A-7", "A-8", "A-9", "A-10"}, {}},
        {"<< /Nums [0 << /S /A /St -3 >> 2 << >> 3 << /S /a /St 27 >> 5] >>", {"A", "B", "3", "aa", "bb", "cc"}, {}},
        {"<< /Nums [0 << /S /R >> 0 << /S /D >>] >>",
         {"1", "2", "3", "4", "5", "6"},
         {"Page labels: a range starts on page 1 twice; the later one is used."}},
        {"<< /Kids [1 0 R] >>",
         {"1", "2", "3", "4", "5", "6"},
         {"Page labels were skipped: the number tree repeats a node or contains a cycle; using physical page "
          "numbers."}},
        {"<< /Kids [9 0 R] >>", {"1", "2", "3", "4", "5", "6"},
         {"Page labels were skipped: the number tree repeats a node or contains a cycle; using physical page "
          "numbers."}},
        {"<< /Nums [0 << /S /D /P (" + std::string(2051, 'p') + ") >>] >>",
         {"1", "2", "3", "4", "5", "6"},
         {"Page labels were skipped: a raw prefix exceeds 2050 bytes; using physical page numbers."}},
        {"<< /Nums [0 << /S /A /P (" + std::string(1020, 'p') + ") /St 104 >>] >>",
         {std::string(1020, 'p') + "ZZZZ", "2", "3", "4", "5", "6"},
         {"Page labels: labels from page 1 exceed 1024 UTF-8 bytes; those pages show their physical page "
          "numbers."}},
        {"<< /Nums 77 0 R >>", {"1", "2", "3", "4", "5", "6"},
         {"Page labels were skipped: a number tree reference is missing or cyclic; using physical page numbers."}},
    };
    for (const auto& c : cases) {
        auto pdf = pages_doc(6, "/PageLabels 9 0 R");
        // Object 9 is the tree; object 1 (the catalog) stands for a node
        // that is reached twice.
        std::string tree = c.tree;
        // This case becomes a cycle of two nodes, 9 to 10 and back to 9, while the case after it
        // has node 9 list itself. Object 10 exists in every document but is reached only here.
        if (tree == "<< /Kids [1 0 R] >>") tree = "<< /Kids [10 0 R] >>";
        pdf.object(9, tree);
        pdf.object(10, "<< /Kids [9 0 R] >>");
        auto info = filled(pdf, 6);
        // Label tables with prefixes of over a thousand bytes are cut to 60 characters in the
        // failure message.
        EXPECT_EQ(labels(info), c.want) << c.tree.substr(0, 60);
        EXPECT_EQ(info.notes, c.notes) << c.tree.substr(0, 60);
    }
}

TEST(PageLabels, DepthLimit) {
    // Builds a chain of depth nodes with one child each and puts the only range in the last node,
    // which sits exactly at that depth below the root.
    auto tree = [](int depth) {
        auto pdf = pages_doc(1, "/PageLabels 100 0 R");
        for (int i = 0; i < depth; ++i) pdf.object(100 + i, "<< /Kids [" + std::to_string(101 + i) + " 0 R] >>");
        pdf.object(100 + depth, "<< /Nums [0 << /S /R >>] >>");
        return filled(pdf, 1);
    };
    // With 32 links the range is at the deepest level allowed. With 33 the node at depth 32 still
    // has a child, so the whole tree is refused and the page keeps "1".
    EXPECT_EQ(tree(32).pages[0].label, "I");
    auto deep = tree(33);
    EXPECT_EQ(deep.pages[0].label, "1");
    ASSERT_EQ(deep.notes.size(), 1u);
    EXPECT_EQ(deep.notes[0], "Page labels were skipped: the number tree is too deep; using physical page numbers.");
}

// Each page tests a different mix: Dur alone, a negative Dur alone, a negative Dur with Trans, all
// values set, and values that must fall back to defaults.
TEST(Transitions, RecordsAndDefaults) {
    auto pdf = pages_doc(1);
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Dur 3 >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R /Dur -1 >>");
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /Dur -1 /Trans << /S /Wipe >> >>");
    pdf.object(6, "<< /Type /Page /Parent 2 0 R /Trans << /S /Glitter /Di 315 /D 0.5 /Dm /V /M /O /B true >> >>");
    pdf.object(7, "<< /Type /Page /Parent 2 0 R /Trans << /S /Foo /Di /None /SS 0 /D -2 >> >>");
    auto info = filled(pdf, 5);
    // Five pages give four records, because object 4 has neither a usable Dur nor a Trans. That is
    // why the second record belongs to page index 2.
    ASSERT_EQ(info.transitions.size(), 4u);
    const auto& a = info.transitions[0];
    EXPECT_EQ(a.advance, 3.0f);
    // No Trans means no style at all, unlike the unknown name Foo below, which gives R.
    EXPECT_FALSE(a.style.has_value());
    EXPECT_EQ(a.direction, 0);
    EXPECT_EQ(a.duration, 1.0f);
    const auto& b = info.transitions[1];
    EXPECT_EQ(b.page, 2u);
    EXPECT_FALSE(b.advance.has_value());
    EXPECT_EQ(b.style, model::TransitionStyle::Wipe);
    const auto& c = info.transitions[2];
    EXPECT_EQ(c.style, model::TransitionStyle::Glitter);
    EXPECT_EQ(c.direction, 315);
    EXPECT_EQ(c.duration, 0.5f);
    EXPECT_FALSE(c.horizontal);
    EXPECT_FALSE(c.inward);
    EXPECT_TRUE(c.opaque);
    const auto& d = info.transitions[3];
    EXPECT_EQ(d.style, model::TransitionStyle::R);
    // The name None clears the direction instead of setting it to 0, while SS 0 and D -2 are both
    // refused and leave 1.
    EXPECT_FALSE(d.direction.has_value());
    EXPECT_EQ(d.scale, 1.0f);
    EXPECT_EQ(d.duration, 1.0f);
    EXPECT_EQ(resources::style_from_name("glitter"), model::TransitionStyle::R);
    EXPECT_EQ(resources::style_from_name("Fade"), model::TransitionStyle::Fade);
}

TEST(XmlPathText, Scanner) {
    const std::vector<std::string_view> path{"config", "acrobat"};
    struct Case {
        std::string xml;
        std::optional<std::string> want;
    };
    // The first case hides <config> in a comment and in CDATA, which must not count as opening
    // tags. Others cover prefixes, an empty element, a child element in the value, blank text, a
    // mismatched closing tag, and an acrobat element one level too deep.
    const Case cases[] = {
        {"<!-- <config> --><![CDATA[<config>]]><?pi?><config><acrobat> on </acrobat></config>", "on"},
        {"<x:config><x:acrobat>v</x:acrobat></x:config>", "v"},
        {"<config><acrobat/></config>", std::nullopt},
        {"<config><acrobat><b>x</b></acrobat></config>", std::nullopt},
        {"<config><acrobat>  </acrobat></config>", std::nullopt},
        {"<config><acrobat>x</wrong></config>", std::nullopt},
        {"<config><other><acrobat>x</acrobat></other></config>", std::nullopt},
        {"<!-- unterminated <config><acrobat>x</acrobat></config>", std::nullopt},
        {"<config><acrobat>a &amp; b</acrobat></config>", "a &amp; b"},
    };
    for (const auto& c : cases) EXPECT_EQ(resources::xml_path_text(c.xml, path), c.want) << c.xml;
    // The mark FF FE is removed and the rest is little-endian. The last unit, D800, is a high
    // surrogate with nothing after it, so it becomes the replacement character, EF BF BD in UTF-8.
    EXPECT_EQ(resources::xfa_text(std::vector<std::uint8_t>{0xFF, 0xFE, '<', 0, 'a', 0, 0x00, 0xD8}), "<a\xEF\xBF\xBD");
    // Without a mark, the zero byte before '<' selects big-endian, and the '<' is kept.
    EXPECT_EQ(resources::xfa_text(std::vector<std::uint8_t>{0, '<', 0, 'b'}), "<b");
}

TEST(LayerRows, OrderWithGroupsAndCycles) {
    auto pdf = pages_doc(1);
    // The array holds a plain layer, a labelled group, another layer, a group without a label, a
    // reference to itself, and a group whose label is an object of its own.
    pdf.object(9, "[20 0 R [(Group) 21 0 R 22 0 R] 23 0 R [24 0 R] 9 0 R 30 0 R]");
    pdf.object(30, "[31 0 R (" + std::string(300, 'x') + ")]");
    pdf.object(31, "(" + std::string(300, 'y') + ")");
    auto s = lazy(pdf.build());
    Inspector inspector(*s);
    std::unordered_map<carbel::ObjectId, std::size_t, core::ObjectIdHash> layers{
        {{20, 0}, 0}, {{21, 0}, 1}, {{22, 0}, 2}, {{23, 0}, 3}, {{24, 0}, 4}};
    const auto* order = dovel_render::structure::array_of(**s->get_object({9, 0}));
    std::vector<const dovel_render::structure::Object*> items;
    for (const auto& o : *order) items.push_back(&o);
    // The array's own id is put in first, so the 9 0 R inside it is skipped instead of expanded
    // again.
    std::set<carbel::ObjectId> seen{{9, 0}};
    std::map<carbel::ObjectId, std::string> cache;
    std::vector<model::LayerRow> rows;
    inspector.layer_order_rows(items, 0, layers, seen, cache, rows);
    // The rows are layer 20, Group, 21, 22, 23, 24 and the label from object 31. The
    // self-reference adds nothing, and neither does the second string in object 30, since only a
    // first string is a label.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(std::get<std::size_t>(rows[0].kind), 0u);
    EXPECT_EQ(std::get<std::string>(rows[1].kind), "Group");
    EXPECT_EQ(rows[1].depth, 0u);
    EXPECT_EQ(rows[2].depth, 1u);
    EXPECT_EQ(std::get<std::size_t>(rows[4].kind), 3u);
    EXPECT_EQ(rows[5].depth, 1u);  // [24 0 R]: no label
    // The 300 characters are cut to the limit of 256.
    EXPECT_EQ(std::get<std::string>(rows[6].kind), std::string(256, 'y'));
}

}  // namespace
