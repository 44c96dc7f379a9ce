/*
 * Builds a small document held in memory, with a catalog, one page tree node, one page and a box
 * stored as its own object, then lists its pages and reads their geometry through the document
 * type itself instead of a page-model source.
 */
#include "model/document_source.h"

#include <gtest/gtest.h>

namespace dovel_model {
namespace {

using dovel_cos::object::Array;

Dict dict(std::initializer_list<std::pair<const char*, Object>> entries) {
    Dict d;
    for (const auto& [k, v] : entries) d.set(k, v);
    return d;
}

TEST(DocumentSource, WalksAndMeasuresADocumentInMemory) {
    dovel_cos::document::Document doc(std::make_shared<const std::vector<std::uint8_t>>());
    doc.set(1, 0, Object(dict({{"Type", Object::name("Catalog")}, {"Pages", Object::reference(2, 0)}})));
    doc.set(2, 0, Object(dict({{"Type", Object::name("Pages")},
                               {"Kids", Object(Array{Object::reference(3, 0), Object::reference(9, 0)})},
                               {"MediaBox", Object::reference(4, 0)},
                               {"Rotate", 270}})));
    doc.set(3, 0, Object(dict({{"Type", Object::name("Page")}})));
    doc.set(4, 0, Object(Array{0, 0, 200, 100}));
    doc.trailer.set("Root", Object::reference(1, 0));
    auto p = pages(doc);  // object 9 is missing: skipped
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].reference, (ObjRef{3, 0}));
    EXPECT_EQ(p[0].crop(doc), (Rect{0, 0, 200, 100}));
    EXPECT_EQ(p[0].rotation(doc), 270u);
    EXPECT_EQ(p[0].display_size(doc), (std::pair<double, double>{100, 200}));
    // Displayed x runs down user-space y and displayed y runs along x, so the displayed origin
    // lands on (0, 100) and the far corner (100, 200) on (200, 0).
    EXPECT_EQ(p[0].view_matrix(doc), (dovel_content::Matrix{0, -1, 1, 0, 0, 100}));
    EXPECT_EQ(p[0].user_unit(doc), 1);
}

}  // namespace
}  // namespace dovel_model
