// What erasing part of a large ink drawing holds at once, against what
// reading the drawing's InkList holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "annot/lookup.h"
#include "annot/modify.h"
#include "testing/heap/heap_count.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_testing::heap::PeakMeter;

// The heap's peak counts buffers whole where the process touches only part
// of them (the coder's worst-case output buffer, the content's room to grow),
// so it stands above the resident peak, which is about twice the reading's
// (see bench/annot). An erase that copies the drawing as read, or keeps it
// while the new one is drawn, holds more than three times the reading.
TEST(EraseInkMemory, PeakStaysNearTwiceWhatReadingTheDrawingHolds) {
    constexpr int kRows = 200;  // 200,000 points
    const std::string text = dovel_testing::PdfBuilder::ink_drawing(kRows).build();
    const auto file = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    std::int64_t reading = 0;
    {
        PeakMeter meter;
        auto doc = Document::open(file);
        ASSERT_TRUE(doc);
        const auto annot = doc->resolve(Object::reference(4, 0));
        ASSERT_TRUE(annot && annot->as_dict() && annot->as_dict()->get("InkList"));
        reading = meter.peak();
    }
    std::vector<dovel_annot::types::Point> eraser;
    for (int i = 0; i < 1000; ++i) eraser.push_back({i * 1.0, kRows * i / 1000.0});
    std::int64_t erasing = 0;
    {
        PeakMeter meter;
        auto doc = Document::open(file);
        ASSERT_TRUE(doc);
        auto r = dovel_annot::modify::erase_ink(*doc, 0, 0, eraser, 2, {});
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_TRUE(*r);
        erasing = meter.peak();
    }
    RecordProperty("reading", std::to_string(reading));
    RecordProperty("erasing", std::to_string(erasing));
    EXPECT_GT(reading, 0);
    EXPECT_LE(erasing, 5 * reading / 2) << "reading " << reading << ", erasing " << erasing;
}

}  // namespace
