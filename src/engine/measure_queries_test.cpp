// Measurement edits through the session (apply, undo, redo) and the
// document's measurement queries.
#include <gtest/gtest.h>

#include <string>

#include "engine/session.h"
#include "engine/test_docs.h"
#include "measure/annotation.h"
#include "measure/viewport.h"

namespace dovel_engine::measure_query_tests {

using dovel_engine::session::Session;

// Keeps a session together with the id of the document opened in it. doc() looks the document up
// by id on each call and dereferences the result unchecked, so open_into has to have succeeded
// first.
struct Opened {
    Session s;
    document::DocId id = 0;
    document::Document& doc() { return *s.get(id); }
};

// Fills an object passed in rather than returning one, because ASSERT_TRUE needs a function
// returning void. A failed assertion here ends only this helper, not the test that called it.
void open_into(Opened& o, int pages) {
    auto id = o.s.open("a.pdf", std::nullopt, test_docs::minimal_pdf(pages), std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    o.id = *id;
}

// Gives 0 for a missing page, a page without Annots and an Annots value that isn't an array, so a
// count of 0 doesn't tell these apart. The entry is resolved first because it may be a reference.
// The document must have an editor.
std::size_t annotation_count(document::Document& doc, std::uint64_t page) {
    const auto p = dovel_measure::page(doc.editor->cos, page);
    const auto* annots = p ? p->dict.get("Annots") : nullptr;
    const auto a = annots ? doc.editor->cos.resolve(*annots) : nullptr;
    return a && a->as_array() ? a->as_array()->size() : 0;
}

TEST(MeasureEdits, AddMeasurementAppliesAndUndoes) {
    Opened o;
    open_into(o, 1);
    const std::pair<dovel_measure::MeasurementKind, const char*> kinds[] = {
        {dovel_measure::MeasurementKind::Distance, "Measure distance"},
        {dovel_measure::MeasurementKind::Perimeter, "Measure perimeter"},
        {dovel_measure::MeasurementKind::Area, "Measure area"},
    };
    // Each pass adds one measurement to the same page, so the count after pass i is i + 1.
    for (std::size_t i = 0; i < 3; ++i) {
        edit::AddMeasurement e;
        e.measurement.kind = kinds[i].first;
        e.measurement.points = {{100, 100}, {172, 100}, {172, 172}};
        // A distance takes exactly two points. Dropping the third leaves (100, 100) to (172, 100),
        // which is 72 units long.
        if (i == 0) e.measurement.points.pop_back();
        e.measurement.scale = *dovel_measure::Scale::make(1.0 / 72, "in", 2);
        auto r = o.s.apply(o.id, e);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(o.doc().editor->undo.back().label.text, kinds[i].second);
        EXPECT_EQ(annotation_count(o.doc(), 0), i + 1);
    }
    // The kind is left at its default, which the message below shows to be a distance, so three
    // points are one too many.
    edit::AddMeasurement refused;
    refused.measurement.points = {{0, 0}, {1, 0}, {2, 0}};
    refused.measurement.scale = *dovel_measure::Scale::make(1.0 / 72, "in", 2);
    EXPECT_EQ(o.s.apply(o.id, refused).error().message(), "distance needs exactly two points");
    // The refused edit must leave the page as it was, with the three annotations from the loop.
    EXPECT_EQ(annotation_count(o.doc(), 0), 3u);
    const auto listed = o.doc().measurements();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->measurements.size(), 3u);
    // 72 units at 1/72 inch each make 1.00 in.
    EXPECT_EQ(listed->measurements[0].reading.label, "1.00 in");
    EXPECT_EQ(listed->measurements[2].reading.kind, dovel_measure::MeasurementKind::Area);
    // Undo takes back the last edit alone, here the area, and redo brings the count from 2 to 3
    // again.
    ASSERT_TRUE(o.s.undo(o.id));
    EXPECT_EQ(annotation_count(o.doc(), 0), 2u);
    EXPECT_EQ(o.doc().measurements()->measurements.size(), 2u);
    ASSERT_TRUE(o.s.redo(o.id));
    EXPECT_EQ(annotation_count(o.doc(), 0), 3u);
}

TEST(MeasureEdits, SetScaleAppliesAndUndoes) {
    Opened o;
    open_into(o, 2);
    EXPECT_EQ(o.doc().measurement_scale(0, {50, 50})->unit, "in");
    edit::SetMeasurementScale e;
    e.page = 1;
    // The rectangle contains the point (50, 50) that is queried below. Page 0 is queried too, to
    // show that the scale stays on the page it was set on.
    e.viewport = {0, 0, 100, 100};
    e.name = "Drawing scale";
    e.scale = *dovel_measure::Scale::make(0.5, "m", 2);
    ASSERT_TRUE(o.s.apply(o.id, e));
    EXPECT_EQ(o.doc().editor->undo.back().label.text, "Set measurement scale");
    EXPECT_EQ(*o.doc().measurement_scale(1, {50, 50}), e.scale);
    EXPECT_EQ(o.doc().measurement_scale(0, {50, 50})->unit, "in");
    ASSERT_TRUE(o.s.undo(o.id));
    // With the viewport gone, the query falls back to inches.
    EXPECT_EQ(o.doc().measurement_scale(1, {50, 50})->unit, "in");
    // Left and right are both 10, so the rectangle has no width and is refused, though the rest of
    // the edit is unchanged.
    e.viewport = {10, 0, 10, 100};
    EXPECT_EQ(o.s.apply(o.id, e).error().message(),
              "viewport needs a positive rectangle and a name of at most 256 bytes");
}

TEST(MeasureQueries, ConversionsAndTheirFailures) {
    Opened o;
    open_into(o, 1);
    auto& doc = o.doc();
    // Displayed y runs down from the top and user y runs up from the bottom. On this page, 792
    // units high, displayed y 0 is user y 792, and user y 700 is displayed y 792 - 700 = 92.
    EXPECT_EQ(*doc.measurement_to_user(0, {0, 0}), (dovel_measure::Point{0, 792}));
    EXPECT_EQ(*doc.measurement_to_view(0, {100, 700}), (dovel_measure::Point{100, 92}));
    const auto s = doc.measurement_scale(0, {1, 1});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->x, 1.0 / 72);
    EXPECT_EQ(s->ratio, "1 pt = 0.013888888888888888 in");
    // The document has one page, so 0 is the only valid index.
    EXPECT_EQ(doc.measurement_to_user(3, {0, 0}).error(), "measurement page does not exist");
    const auto paths = doc.measurement_paths(0);
    ASSERT_TRUE(paths);
    EXPECT_TRUE(paths->segments.empty());
    EXPECT_FALSE(paths->truncated);
    EXPECT_EQ(doc.measurement_paths(1).error(), "measurement page does not exist");
    // An x of 2e9 is over the limit of 1e9, although the page exists.
    EXPECT_EQ(doc.measurement_scale(0, {2e9, 0}).error(),
              "measurement geometry must be finite, within 1e9 user units, and have at most 2048 vertices");
    // Taking the editor away puts the document in the state of one that can't be read. The reset
    // makes the member empty whatever the move left in it, and the editor is put back at the end.
    auto editor = std::move(doc.editor);
    doc.editor.reset();
    EXPECT_EQ(doc.measurement_to_user(0, {0, 0}).error(), "the document can't be read");
    EXPECT_EQ(doc.measurement_to_view(0, {0, 0}).error(), "the document can't be read");
    EXPECT_EQ(doc.measurement_scale(0, {0, 0}).error(), "the document can't be read");
    EXPECT_EQ(doc.measurements().error(), "the document can't be read");
    EXPECT_EQ(doc.measurement_paths(0).error(), "the document can't be read");
    doc.editor = std::move(editor);
}

}  // namespace dovel_engine::measure_query_tests
