/*
 * Builds small PDFs around an /OCProperties string and checks the layers, radio groups and panel
 * rows that come out in DocInfo. Each test goes through with_layers, which supplies the same group
 * objects every time, so a case varies only the properties. The limit tests fill an array up to
 * the limit and put the telling element just after it, so reading too far would change the result.
 */
#include <gtest/gtest.h>

#include "render/inspect/core.h"
#include "render/test_util.h"

namespace {

using namespace dovel_render::inspect;
using dovel_render::test_util::filled;
using dovel_render::test_util::pages_doc;

// (object number, visible) of every layer.
std::vector<std::pair<std::uint32_t, bool>> visibility(const DocInfo& info) {
    std::vector<std::pair<std::uint32_t, bool>> out;
    for (const auto& l : info.layers) out.emplace_back(l.id.num, l.visible);
    return out;
}

// Objects 5 to 9 exist whether or not the properties list them. Object 7 has no name, and 8 and 9
// carry opposite view states that count only when /AS names them.
DocInfo with_layers(const std::string& properties, bool whole = false) {
    auto pdf = pages_doc(1, "/OCProperties " + properties);
    pdf.object(5, "<< /Type /OCG /Name (Five) >>");
    pdf.object(6, "<< /Type /OCG /Name (Six) >>");
    pdf.object(7, "<< /Type /OCG >>");
    pdf.object(8, "<< /Type /OCG /Name (Eight) /Usage << /View << /ViewState /OFF >> >> >>");
    pdf.object(9, "<< /Type /OCG /Name (Nine) /Usage << /View << /ViewState /ON >> >> >>");
    // An order array that contains a reference to itself, next to a label, a layer and a deeper
    // array.
    pdf.object(20, "[[(Group) 5 0 R 20 0 R [6 0 R]]]");
    return filled(pdf.build(), 1, whole);
}

TEST(Layers, Visibility) {
    using V = std::vector<std::pair<std::uint32_t, bool>>;
    struct Case {
        std::string properties;
        V want;
    };
    const std::string as_view = "/AS [<< /Event /View /Category [/View] /OCGs [8 0 R] >>]";
    // Object 8 in /ON is still hidden by its view state, and 9 in /OFF is still shown by its own.
    // An entry with event Print or category Zoom has no effect. In the last case the direct
    // dictionary has no id and 99 is not defined, so only 7 is left.
    const Case cases[] = {
        {"<< /OCGs [5 0 R 6 0 R 5 0 R] /D << /OFF [6 0 R] >> >>", {{5, true}, {6, false}}},
        {"<< /OCGs [5 0 R 6 0 R] /D << /BaseState /OFF /ON [5 0 R] >> >>", {{5, true}, {6, false}}},
        {"<< /OCGs [5 0 R 6 0 R] >>", {{5, true}, {6, true}}},
        {"<< /OCGs [8 0 R] /D << /ON [8 0 R] " + as_view + " >> >>", {{8, false}}},
        {"<< /OCGs [8 0 R] /D << /ON [8 0 R] /AS [<< /Event /Print /Category [/View] /OCGs [8 0 R] >>] >> >>",
         {{8, true}}},
        {"<< /OCGs [8 0 R] /D << /AS [<< /Event /View /Category [/Zoom] /OCGs [8 0 R] >>] >> >>", {{8, true}}},
        // ON and OFF for one group: hidden in either order.
        {"<< /OCGs [8 0 R] /D << /AS [<< /Event /View /Category [/View] /OCGs [9 0 R 8 0 R] >>] >> >>",
         {{8, false}}},
        {"<< /OCGs [9 0 R] /D << /OFF [9 0 R] /AS [<< /Event /View /Category [/View] /OCGs [9 0 R] >>] >> >>",
         {{9, true}}},
        {"<< /OCGs [<< /Name (direct) >> 7 0 R 99 0 R] >>", {{7, true}}},
    };
    // Both values of whole must give the same visibility.
    for (bool whole : {false, true}) {
        for (const auto& c : cases) EXPECT_EQ(visibility(with_layers(c.properties, whole)), c.want) << c.properties;
    }
    auto info = with_layers("<< /OCGs [7 0 R 5 0 R] >>");
    ASSERT_EQ(info.layers.size(), 2u);
    EXPECT_EQ(info.layers[0].name, "Layer");
    EXPECT_EQ(info.layers[1].name, "Five");
    EXPECT_EQ(info.layers[1].default_visible, info.layers[1].visible);
}

TEST(Layers, ViewStateReadingIsBounded) {
    // 4,096 group references are read from /AS; the 4,097th and later are not.
    std::string ocgs;
    // The repeats name a single group yet use up the whole limit, so the OFF of object 8 is not
    // reached and 8 keeps the visible base state.
    for (int i = 0; i < 4096; ++i) ocgs += "9 0 R ";
    auto info = with_layers("<< /OCGs [8 0 R] /D << /AS [<< /Event /View /Category [/View] /OCGs [" + ocgs +
                            "8 0 R] >>] >> >>");
    EXPECT_EQ(visibility(info), (std::vector<std::pair<std::uint32_t, bool>>{{8, true}}));
    // The 17th category element is not searched.
    std::string categories;
    // Sixteen other names push View out of the searched range, so the entry is ignored and 8 stays
    // visible.
    for (int i = 0; i < 16; ++i) categories += "/Zoom ";
    info = with_layers("<< /OCGs [8 0 R] /D << /AS [<< /Event /View /Category [" + categories +
                       "/View] /OCGs [8 0 R]>>] >> >>");
    EXPECT_EQ(visibility(info), (std::vector<std::pair<std::uint32_t, bool>>{{8, true}}));
}

TEST(Layers, RadioGroups) {
    using G = std::vector<std::vector<std::uint32_t>>;
    auto groups = [](const DocInfo& info) {
        G out;
        for (const auto& g : info.radio_groups) {
            out.emplace_back();
            for (const auto& id : g) out.back().push_back(id.num);
        }
        return out;
    };
    // The first group has one member and the 8 is not an array, so one group is left. Its members
    // 6 and 7 are not in /OCGs, which radio groups do not require.
    EXPECT_EQ(groups(with_layers("<< /OCGs [5 0 R] /D << /RBGroups [[5 0 R] [6 0 R 7 0 R] 8] >> >>")),
              (G{{6, 7}}));
    // 4,096 references in all: the group that crosses the limit is cut and ends the reading.
    std::string big;
    for (int i = 0; i < 4095; ++i) big += "5 0 R ";
    // One reference is left for the second group, which shrinks to {6} and is dropped. The third
    // is not read.
    EXPECT_EQ(groups(with_layers("<< /D << /RBGroups [[" + big + "] [6 0 R 7 0 R] [8 0 R 9 0 R]] >> >>")).size(),
              1u);
    auto cut = groups(with_layers("<< /D << /RBGroups [[" + big + "] [5 0 R] [6 0 R 7 0 R]] >> >>"));
    EXPECT_EQ(cut.size(), 1u) << "the single-reference group uses the last one; the next is cut to nothing";
    // substr(6) removes one "5 0 R ", leaving 4,094 references. Two remain for the next group,
    // which keeps 6 and 7 and loses 8.
    auto two = groups(with_layers("<< /D << /RBGroups [[" + big.substr(6) + "] [6 0 R 7 0 R 8 0 R]] >> >>"));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1], (std::vector<std::uint32_t>{6, 7}));
}

TEST(Layers, OrderRows) {
    auto info = with_layers("<< /OCGs [5 0 R 6 0 R] /D << /Order 20 0 R >> >>");
    // Three rows in all: the self-reference in object 20 adds none. The numbers checked below are
    // indexes into info.layers, not object numbers.
    ASSERT_EQ(info.layer_order.size(), 3u);
    EXPECT_EQ(std::get<std::string>(info.layer_order[0].kind), "Group");
    EXPECT_EQ(std::get<std::size_t>(info.layer_order[1].kind), 0u);
    EXPECT_EQ(info.layer_order[1].depth, 1u);
    EXPECT_EQ(std::get<std::size_t>(info.layer_order[2].kind), 1u);
    EXPECT_EQ(info.layer_order[2].depth, 2u);
    EXPECT_TRUE(with_layers("<< /OCGs [5 0 R] >>").layer_order.empty());
}

}  // namespace
