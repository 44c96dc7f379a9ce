// Display copies: which comments get a drawn appearance, the cache shared
// between copies, and other programs' standard stamps.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/draw_fixture.h"
#include "annot/lookup.h"

namespace {

using dovel_annot::draw::AppearanceCache;
using dovel_annot::draw::standard_stamp;
using dovel_annot::draw::with_missing_appearances;
using dovel_annot::draw::with_missing_appearances_cached;
using dovel_annot::test_util::decoded_text;
using dovel_annot::test_util::open_built;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
namespace tu = dovel_annot::test_util;

// Pages 3 and 4 (page 4 cropped) listing the given Annots entries; objects
// from 10 on as given.
Document two_pages(std::string_view annots3, std::string_view annots4,
                   const std::vector<std::string>& objects) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>",
                            annots3));
    b.object(4, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                            "/CropBox [0 0 300 300] /Annots [{}] >>",
                            annots4));
    for (std::size_t i = 0; i < objects.size(); ++i)
        b.object(static_cast<std::uint32_t>(10 + i), objects[i]);
    return open_built(b);
}

Dict dict_in(const Document& doc, std::uint32_t num) {
    return dovel_annot::lookup::annot_dict(doc, ObjRef{num, 0});
}

// The normal appearance of annotation `num` in the document, or none.
std::optional<Stream> normal_of(const Document& doc, std::uint32_t num) {
    const Dict d = dict_in(doc, num);
    const auto* ap = d.get("AP");
    auto apv = ap ? doc.resolve(*ap) : nullptr;
    const Dict* apd = dovel_annot::lookup::dict_of(apv.get());
    const auto* normal = apd ? apd->get("N") : nullptr;
    auto nv = normal ? doc.resolve(*normal) : nullptr;
    if (!nv || !nv->as_stream()) return std::nullopt;
    return *nv->as_stream();
}

constexpr const char* kSquare = "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] >>";
constexpr const char* kInk =
    "<< /Type /Annot /Subtype /Ink /Rect [10 10 50 50] /C [0 0 1] /InkList [[10 10 400 400]] >>";

TEST(DisplayCopy, WhichCommentsAreDrawn) {
    const struct {
        const char* annot;
        bool drawn;
    } cases[] = {
        {kSquare, true},
        {"<< /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /AP << /D 11 0 R >> >>", true},
        {"<< /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /AP << /N null >> >>", false},
        {"<< /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /AP << /N 11 0 R >> >>", false},
        {"<< /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /AP 12 0 R >>", false},
        {"<< /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /AP (x) >>", true},
        {"<< /Subtype /Widget /Rect [10 10 50 50] /C [1 0 0] >>", false},
        {"<< /Subtype /Popup /Rect [10 10 50 50] >>", false},
        {"<< /Subtype /Link /Rect [10 10 50 50] /C [1 0 0] >>", false},
        {"<< /Rect [10 10 50 50] /C [1 0 0] >>", false},
        {"<< /Subtype /Square /Rect [10 10 50 50] /C [1 0] >>", false},
        {"<< /Subtype /Text /Rect [100 100 300 300] >>", true},
        {"<< /Subtype /FreeText /Rect [10 10 200 50] /Contents (Hi) >>", true},
    };
    for (const auto& c : cases) {
        const auto doc = two_pages("10 0 R", "", {c.annot, "<< /Length 0 >>\nstream\n\nendstream",
                                                  "<< /N 11 0 R >>"});
        AppearanceCache cache;
        auto copy = with_missing_appearances_cached(doc, cache);
        EXPECT_EQ(copy.has_value(), c.drawn) << c.annot;
        EXPECT_EQ(cache.size(), c.drawn ? 1u : 0u) << c.annot;
        if (!copy) continue;
        EXPECT_TRUE(normal_of(*copy, 10)) << c.annot;
        EXPECT_EQ(dict_in(doc, 10), dovel_annot::test_util::parse_dict(c.annot)) << c.annot;
    }
}

TEST(DisplayCopy, NotesGetTheirIconBoxAndTheCallerKeepsItsDocument) {
    const auto doc = two_pages("10 0 R", "", {"<< /Subtype /Text /Rect [100 100 300 300] >>"});
    auto copy = with_missing_appearances(doc);
    ASSERT_TRUE(copy);
    EXPECT_EQ(dovel_annot::appearance::nums(dict_in(*copy, 10), "Rect"),
              (std::vector<double>{100, 280, 120, 300}));
    EXPECT_FALSE(dict_in(doc, 10).contains("AP"));
    EXPECT_TRUE(doc.modified_objects().empty());
}

TEST(DisplayCopy, DirectEntriesAndRepeatsAreHandledOnce) {
    // A dictionary written into /Annots is never drawn.
    {
        const auto doc = two_pages(
            "<< /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] >>", "", {"<< >>"});
        EXPECT_FALSE(with_missing_appearances(doc));
    }
    // Listed twice and on both pages: drawn once, with the first page's crop
    // box (the ink runs past page 4's crop box but not past page 3's).
    const auto doc = two_pages("10 0 R 10 0 R", "10 0 R", {kInk});
    AppearanceCache cache;
    auto copy = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(copy);
    ASSERT_EQ(cache.size(), 1u);
    const auto& entry = cache.entries.begin()->second;
    ASSERT_TRUE(entry.crop);
    EXPECT_EQ(*entry.crop, (std::array<double, 4>{0, 0, 612, 792}));
    EXPECT_EQ(dovel_annot::appearance::nums(dict_in(*copy, 10), "Rect"),
              (std::vector<double>{9.5, 9.5, 400.5, 400.5}));
    const auto first = doc.modified_objects().size();
    EXPECT_EQ(first, 0u);
}

TEST(DisplayCopy, TheCacheServesTheNextCopyUntilACropBoxChanges) {
    auto doc = two_pages("10 0 R 11 0 R", "12 0 R", {kSquare, kInk, kInk});
    AppearanceCache cache;
    auto first = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(first);
    ASSERT_EQ(cache.size(), 3u);
    const auto bytes = cache.cached_bytes;
    std::map<std::uint32_t, const std::uint8_t*> data;
    for (const auto& [ref, e] : cache.entries) data[ref.num] = e.built.stream.data.view().data();
    auto second = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(second);
    EXPECT_EQ(cache.cached_bytes, bytes);
    for (std::uint32_t num : {10u, 11u, 12u}) {
        auto s = normal_of(*second, num);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->data.view().data(), data[num]) << num;
    }
    // Page 4's crop box changes: only its ink is drawn again.
    ASSERT_TRUE(doc.update_dict(ObjRef{4, 0}, [](Dict& d) {
        d.set("CropBox", dovel_cos::object::Object(dovel_cos::object::Array{
                             dovel_cos::object::Object::integer(0), dovel_cos::object::Object::integer(0),
                             dovel_cos::object::Object::integer(200), dovel_cos::object::Object::integer(200)}));
    }));
    auto third = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(third);
    for (std::uint32_t num : {10u, 11u, 12u}) {
        auto s = normal_of(*third, num);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->data.view().data() == data[num], num != 12) << num;
    }
    EXPECT_GT(cache.cached_bytes, bytes);
    // A clear empties it.
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.cached_bytes, 0u);
}

TEST(DisplayCopy, AppearancesPastTheByteCapAreAppliedNotCached) {
    const auto doc = two_pages("10 0 R", "", {kSquare});
    AppearanceCache cache;
    cache.cached_bytes = dovel_annot::draw::kMaxCachedBytes - 10;
    auto copy = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(normal_of(*copy, 10));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.cached_bytes, dovel_annot::draw::kMaxCachedBytes - 10);
}

TEST(DisplayCopy, NothingToDrawLeavesTheCacheAlone) {
    const auto doc = two_pages(
        "10 0 R", "", {"<< /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /AP << /N 11 0 R >> >>",
                       "<< /Length 0 >>\nstream\n\nendstream"});
    AppearanceCache cache;
    EXPECT_FALSE(with_missing_appearances_cached(doc, cache));
    EXPECT_EQ(cache.size(), 0u);
    // No page tree: nothing.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog >>");
    EXPECT_FALSE(with_missing_appearances(open_built(b)));
}

TEST(StandardStamp, OtherProgramsStamps) {
    const struct {
        const char* keys;
        const char* expected;  // a part of the content; empty: nothing
    } cases[] = {
        {"/Name /Approved", "0.13 0.55 0.13 RG\n"},
        {"/Name /Approved", "(APPROVED) Tj"},
        {"/Name /Approved /C [0 0 1]", "0 0 1 RG\n"},
        {"/Name /Approved /CA 0.5", "/GS0 gs\n"},
        {"/Name /TopSecret", "(TOP SECRET) Tj"},
        {"/Name /Sold /IT /Stamp", "(SOLD) Tj"},
        {"", "(DRAFT) Tj"},
        {"/Name (Approved)", "(DRAFT) Tj"},
        {"/IT /StampImage", "0.45 0.45 0.45 RG\n1 w\n10.5 10.5 99 39 re\n10.5 10.5 m 109.5 49.5 l\n"
                            "10.5 49.5 m 109.5 10.5 l\nS\n"},
        {"/Name /SBApproved", "0.45 0.45 0.45 RG\n"},
        {"/Name /approved", "0.45 0.45 0.45 RG\n"},
        {"/Name /Approved /DVStamp true", ""},
        {"/Name /Approved /DVPicture 5 0 R", ""},
        {"/Name /Approved /DVOutline 7", ""},
        {"/Name /Approved /Rect [10 10 10.5 50]", ""},
    };
    for (const auto& c : cases) {
        const Dict d = dovel_annot::test_util::parse_dict(
            fmt::format("<< /Subtype /Stamp /Rect [110 50 10 10] {} >>", c.keys));
        auto s = standard_stamp(d);
        if (std::string_view(c.expected).empty()) {
            EXPECT_FALSE(s) << c.keys;
            continue;
        }
        ASSERT_TRUE(s) << c.keys;
        const std::string text = decoded_text(*s);
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.keys << "\n" << text;
        EXPECT_EQ(text.find("/GS0 gs") != std::string::npos,
                  std::string_view(c.keys).find("/CA") != std::string_view::npos)
            << c.keys;
    }
    // In a display copy, and not when the program's own stamp can't be drawn.
    const auto doc = two_pages("10 0 R 11 0 R", "", {
        "<< /Subtype /Stamp /Rect [10 10 110 50] /Name /Approved >>",
        "<< /Subtype /Stamp /Rect [10 10 110 50] /Name /Approved /DVStamp true /DVStampRotate 90 "
        "/DVByLine 5 >>"});
    auto copy = with_missing_appearances(doc);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(normal_of(*copy, 10));
    EXPECT_TRUE(normal_of(*copy, 11));  // drawn as the program's own
    const auto other = two_pages("10 0 R", "", {
        "<< /Subtype /Stamp /Rect [10 10 110 10.5] /Name /Approved /DVStamp true /DVStampRotate 90 >>"});
    EXPECT_FALSE(with_missing_appearances(other));
}

}  // namespace
