// The appearance pipeline: storing, the icon box, rectangle growth, the
// trial drawing, restoring, the crop-box lookup and direct values.
#include "annot/draw.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "annot/appearance.h"
#include "annot/draw_fixture.h"
#include "annot/lookup.h"
#include "cos/writer.h"
#include "fonts/undrawn.h"
#include "model/document_source.h"

namespace {

using namespace dovel_annot::draw;
using dovel_annot::test_util::many_squares;
using dovel_annot::test_util::one_annot;
using dovel_annot::test_util::open_built;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The tests that assemble their own page tree also write the comment as object 5, because
// annot_of, stored_content and the is_edited(5) checks are tied to that number. A new fixture has
// to keep it.
constexpr ObjRef kAnnot{5, 0};

// Returned by value, so a dictionary read before a drawing call can be compared with the one read
// after it.
Dict annot_of(const Document& doc) { return dovel_annot::lookup::annot_dict(doc, kAnnot); }

// Dereferences the result of nums without a check, so the annotation must have a /Rect that can be
// read as numbers. The order is the stored one: a rectangle written with swapped corners comes
// back swapped.
std::vector<double> rect_of(const Dict& d) { return *dovel_annot::appearance::nums(d, "Rect"); }

// The decoded content of the annotation's stored normal appearance.
std::string stored_content(const Document& doc) {
    // Each missing step gives an empty string: no /AP, an /AP that isn't a direct dictionary, no
    // /N, or an /N that doesn't resolve to a stream. Two documents without a drawing therefore
    // compare equal, and a test that needs a drawing has to check for non-empty content as well.
    const Dict d = annot_of(doc);
    const Dict* ap = d.get("AP") ? d.get("AP")->as_dict() : nullptr;
    if (!ap || !ap->get("N")) return {};
    auto n = doc.resolve(*ap->get("N"));
    return n && n->as_stream() ? dovel_annot::test_util::decoded_text(*n->as_stream()) : "";
}

// The old /AP is a reference to object 6, whose /N, /D and /R share form 7. Drawing has to leave a
// direct /AP with a new /N, drop the two other states and /AS, which would select a state that is
// gone, and keep the unknown key /X.
TEST(SetAppearance, StoresADirectApWithoutOtherStates) {
    auto doc = open_built(one_annot(
        "<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /C [1 0 0] /AP 6 0 R /AS /Off >>",
        {"<< /N 7 0 R /D 7 0 R /R 7 0 R /X 1 >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream"}));
    ASSERT_TRUE(set_appearance(doc, kAnnot));
    const Dict d = annot_of(doc);
    // Read without resolving: as_dict gives a dictionary here because /AP is now held directly. A
    // reference to object 6 would give null and stop the test at the next line.
    const Dict* ap = d.get("AP")->as_dict();
    ASSERT_TRUE(ap);
    EXPECT_FALSE(ap->contains("D"));
    EXPECT_FALSE(ap->contains("R"));
    EXPECT_TRUE(ap->contains("X"));
    auto n = ap->reference("N");
    ASSERT_TRUE(n);
    // A number other than 7 shows that the drawing went into a new object and didn't overwrite the
    // form that the old appearance dictionary still refers to.
    EXPECT_NE(n->num, 7u);
    EXPECT_EQ(n->generation, 0);
    EXPECT_FALSE(d.contains("AS"));
    EXPECT_FALSE(d.contains("DVUndrawn"));
    // `re` adds a rectangle to the path and `S` strokes it: the square has a colour in /C but no
    // interior colour, so its outline is drawn and not filled.
    EXPECT_NE(stored_content(doc).find("re\nS\n"), std::string::npos);
    // The old appearance objects stay in the document.
    EXPECT_TRUE(doc.resolve(Object(ObjRef{6, 0}))->as_dict());
}

// The keys of a dictionary in order.
std::vector<std::string> keys_of(const Dict& d) {
    // Keeps the dictionary's own iteration order. Comparing the resulting vectors is therefore a
    // check of order as well as of content.
    std::vector<std::string> out;
    for (const auto& entry : d) out.push_back(entry.first);
    return out;
}

// An existing /AP keeps its place among the keys and a new one goes to the end. In the second case
// /AP stays second, and its own keys D, N, X, R shrink to N, X. /AS and an old /DVUndrawn
// disappear without moving their neighbours. The last case gains /DVUndrawn at the end, for the
// character that couldn't be drawn.
TEST(SetAppearance, StoredDictionaryHoldsItsKeysInOrderWithoutSpareRoom) {
    const struct {
        const char* annot;
        std::vector<std::string> keys;
        std::vector<std::string> ap_keys;
    } cases[] = {
        {"<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /C [1 0 0] /AS /Off >>",
         {"Type", "Subtype", "Rect", "C", "AP"}, {"N"}},
        {"<< /Subtype /Square /AS /On /AP << /D 6 0 R /N 6 0 R /X 1 /R 6 0 R >> /Rect [0 0 50 50] /C [0 0 1] >>",
         {"Subtype", "AP", "Rect", "C"}, {"N", "X"}},
        {"<< /Subtype /Square /AP << /D 6 0 R >> /Rect [0 0 50 50] /C [0 0 1] /DVUndrawn (x) >>",
         {"Subtype", "AP", "Rect", "C"}, {"N"}},
        {"<< /Subtype /Text /Rect [0 0 5 5] /AS /Off /T (a) >>", {"Subtype", "Rect", "T", "AP"}, {"N"}},
        {"<< /Subtype /Ink /C [0 0 0] /Rect [20 20 80 80] /InkList [[10 10 90 90]] /AS /N >>",
         {"Subtype", "C", "Rect", "InkList", "AP"}, {"N"}},
        {"<< /Subtype /Line /Rect [0 0 100 10] /L [0 5 100 5] /C [0 0 0] /Cap true /Contents <FEFF4E2D> /AP << /N 6 0 R >> >>",
         {"Subtype", "Rect", "L", "C", "Cap", "Contents", "AP", "DVUndrawn"}, {"N"}},
    };
    for (const auto& c : cases) {
        auto doc = open_built(one_annot(c.annot, {"<< /Length 0 >>\nstream\n\nendstream"}));
        // draw_appearance and not set_appearance, which refuses the last case because of the
        // character in its /Contents.
        ASSERT_TRUE(draw_appearance(doc, kAnnot)) << c.annot;
        // Looks at the object the document holds and not at annot_of's result: that is a Dict by
        // value, and the capacity of a copy says nothing about the stored entries.
        const auto stored = doc.resolve(Object(kAnnot));
        const Dict* d = stored ? stored->as_dict() : nullptr;
        ASSERT_TRUE(d) << c.annot;
        EXPECT_EQ(keys_of(*d), c.keys) << c.annot;
        // Equal capacity and length mean that the keys removed and added while drawing left no
        // unused room in the entry storage. The same is asked of /AP below.
        EXPECT_EQ(d->iter().capacity(), d->len()) << c.annot;
        const Dict* ap = d->get("AP") ? d->get("AP")->as_dict() : nullptr;
        ASSERT_TRUE(ap) << c.annot;
        EXPECT_EQ(keys_of(*ap), c.ap_keys) << c.annot;
        EXPECT_EQ(ap->iter().capacity(), ap->len()) << c.annot;
    }
}

// The box is 20 by 20, hung from the upper left corner of the rectangle. For [100 200 150 260] the
// left edge is 100 and the top 260, giving 100, 240, 120, 260; swapped corners give the same box.
// A rectangle of 5 by 5 grows downwards to 5 - 20 = -15, so this box isn't limited to the page as
// the point kinds are. With the x of 10000000 the rectangle stays as written, its corners not even
// sorted.
TEST(SetAppearance, IconsGetTheirBoxAtTheTopLeftCorner) {
    const struct {
        const char* rect;
        std::vector<double> stored;
    } cases[] = {
        {"[100 200 150 260]", {100, 240, 120, 260}},
        {"[150 260 100 200]", {100, 240, 120, 260}},
        {"[10000000 200 150 260]", {10000000, 200, 150, 260}},
        {"[0 0 5 5]", {0, -15, 20, 5}},
    };
    for (const char* subtype : {"Text", "FileAttachment"}) {
        for (const auto& c : cases) {
            auto doc = open_built(one_annot(fmt::format("<< /Subtype /{} /Rect {} >>", subtype, c.rect)));
            ASSERT_TRUE(set_appearance(doc, kAnnot)) << c.rect;
            EXPECT_EQ(rect_of(annot_of(doc)), c.stored) << subtype << " " << c.rect;
        }
    }
}

// Growth covers the points plus half the line width, cut to the page. In the first case the points
// run from 10 to 90 and the width is 2, so the edges become 9 and 91. The second rectangle already
// holds the points and stays, although the stroke reaches past it. Points wholly off the page
// change nothing. In the last case -10 - 1 = -11 is cut to 0.
TEST(SetAppearance, PointKindsGrowWithinThePage) {
    const struct {
        const char* annot;
        std::vector<double> rect;
    } cases[] = {
        {"<< /Subtype /Ink /Rect [20 20 80 80] /C [0 0 0] /BS << /W 2 >> /InkList [[10 10 90 90]] /P 3 0 R >>",
         {9, 9, 91, 91}},
        {"<< /Subtype /Ink /Rect [10 10 90 90] /C [0 0 0] /BS << /W 2 >> /InkList [[10 10 90 90]] /P 3 0 R >>",
         {10, 10, 90, 90}},
        {"<< /Subtype /Ink /Rect [20 20 80 80] /C [0 0 0] /InkList [[1000 1000 1100 1100]] >>",
         {20, 20, 80, 80}},
        {"<< /Subtype /Ink /Rect [20 20 80 80] /C [0 0 0] /BS << /W 2 >> /InkList [[-10 10 90 90]] >>",
         {0, 9, 91, 91}},
    };
    for (const auto& c : cases) {
        auto doc = open_built(one_annot(c.annot));
        ASSERT_TRUE(set_appearance(doc, kAnnot)) << c.annot;
        EXPECT_EQ(rect_of(annot_of(doc)), c.rect) << c.annot;
    }
}

TEST(SetAppearance, CropBoxOfTheListingPage) {
    // Page 3 of two pages, its boxes inherited through a Parent chain with a
    // cycle; /P names a page that doesn't list the comment.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 50 50] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] >>");
    // /P points at page 4, whose box of 600 by 600 is wide enough to leave the growth uncut. A
    // lookup that went by /P alone would show up in the stored rectangle.
    b.object(5, "<< /Subtype /Ink /Rect [20 20 30 30] /C [0 0 0] /InkList [[10 10 90 90]] /P 4 0 R >>");
    auto doc = open_built(b);
    ASSERT_TRUE(set_appearance(doc, kAnnot));
    // Without a /BS the line width is 1, so the ink reaches from 9.5 to 90.5. The box of page 3,
    // inherited from node 2, cuts the upper edges to 50; with page 4's box they would be 90.5.
    EXPECT_EQ(rect_of(annot_of(doc)), (std::vector<double>{9.5, 9.5, 50, 50}));
    EXPECT_EQ(annotation_crop(doc, kAnnot, annot_of(doc)), (std::array<double, 4>{0, 0, 50, 50}));

    dovel_testing::PdfBuilder cyc;
    cyc.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Nodes 2 and 6 name each other as parent. The climb from page 3 goes through 2 to 6 for the
    // /CropBox; for a key found on none of them, a climb that didn't notice repeated nodes would
    // circle between the two without end.
    cyc.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 6 0 R >>");
    cyc.object(6, "<< /Type /Pages /Kids [2 0 R] /Parent 2 0 R /CropBox [0 0 40 40] >>");
    cyc.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [5 0 R] >>");
    cyc.object(5, "<< /Subtype /Ink /Rect [0 0 1 1] /P 3 0 R >>");
    const auto d2 = open_built(cyc);
    // The inherited /CropBox of 40 by 40 counts although the page has a wider /MediaBox of its
    // own.
    EXPECT_EQ(annotation_crop(d2, kAnnot, annot_of(d2)), (std::array<double, 4>{0, 0, 40, 40}));
}

// The crop box comes from the page whose /Annots lists the comment: its /P
// when that lists it, else the first listing page of the page walk. Each
// tree's answer is also the page walk's own, found page by page.
TEST(AnnotationCrop, ThePageThatListsTheCommentOrNone) {
    using Box = std::array<double, 4>;
    // `crop` is the answer expected from annotation_crop and, except in the row listed by its /P,
    // also from the page walk. An empty one means that the lookup finds no page listing the
    // comment, even if /P names an existing page.
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::string>> objects;  // with 1 and 5
        std::optional<Box> crop;
    };
    // The inherited box of 300 by 300 exposes a lookup that trusts /P unchecked. Page 3 would
    // yield it in the first row, where no box is expected, and in the third, where page 4's box of
    // 40 by 40 is.
    const std::string pages2 = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] >>";
    // The odd trees fix how far the walk goes. It opens /Kids and /Annots held by reference and
    // enters nested nodes, but doesn't descend below a page or follow a kid that is itself a
    // reference to a reference. A node that lists its parent and itself must neither trap the walk
    // nor hide the page that comes after it.
    const Case cases[] = {
        {"listed nowhere (a comment being created)",
         {{2, pages2}, {3, "<< /Type /Page /Parent 2 0 R /Annots [9 0 R] >>"}, {4, "<< /Type /Page /Parent 2 0 R >>"},
          {5, "<< /Subtype /Ink /Rect [0 0 1 1] /P 3 0 R >>"}},
         std::nullopt},
        {"listed by its /P",
         {{2, pages2}, {3, "<< /Type /Page /Parent 2 0 R /CropBox [0 0 30 30] /Annots [5 0 R] >>"},
          {4, "<< /Type /Page /Parent 2 0 R >>"}, {5, "<< /Subtype /Ink /Rect [0 0 1 1] /P 3 0 R >>"}},
         Box{0, 0, 30, 30}},
        {"listed by another page than its /P",
         {{2, pages2}, {3, "<< /Type /Page /Parent 2 0 R >>"},
          {4, "<< /Type /Page /Parent 2 0 R /CropBox [0 0 40 40] /Annots [8 0 R 5 0 R] >>"},
          {5, "<< /Subtype /Ink /Rect [0 0 1 1] /P 3 0 R >>"}},
         Box{0, 0, 40, 40}},
        {"no /P, listed by a page in a nested node that gives the crop box",
         {{2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /MediaBox [0 0 300 300] >>"},
          {3, "<< /Type /Page /Parent 2 0 R >>"},
          {6, "<< /Type /Pages /Kids [4 0 R] /Count 1 /Parent 2 0 R /CropBox [0 0 50 60] >>"},
          {4, "<< /Type /Page /Parent 6 0 R /Annots [5 0 R] >>"}, {5, "<< /Subtype /Ink /Rect [0 0 1 1] >>"}},
         Box{0, 0, 50, 60}},
        {"Kids behind a reference, /Annots behind a reference",
         {{2, "<< /Type /Pages /Kids 6 0 R /Count 2 /MediaBox [0 0 300 300] >>"}, {6, "[3 0 R 4 0 R]"},
          {3, "<< /Type /Page /Parent 2 0 R >>"}, {4, "<< /Type /Page /Parent 2 0 R /Annots 7 0 R >>"},
          {7, "[5 0 R]"}, {5, "<< /Subtype /Ink /Rect [0 0 1 1] /P 3 0 R >>"}},
         Box{0, 0, 300, 300}},
        {"listed only below a page: the page walk doesn't go there",
         {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Kids [4 0 R] >>"}, {4, "<< /Type /Page /Annots [5 0 R] >>"},
          {5, "<< /Subtype /Ink /Rect [0 0 1 1] >>"}},
         std::nullopt},
        {"a node naming its parent, the listing page after it",
         {{2, "<< /Type /Pages /Kids [6 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] >>"},
          {6, "<< /Type /Pages /Kids [2 0 R 6 0 R 3 0 R] /Parent 2 0 R >>"}, {3, "<< /Type /Page /Parent 6 0 R >>"},
          {4, "<< /Type /Page /Parent 2 0 R /CropBox [10 10 70 70] /Annots [5 0 R] >>"},
          {5, "<< /Subtype /Ink /Rect [0 0 1 1] /P 3 0 R >>"}},
         Box{10, 10, 70, 70}},
        {"no page tree", {{2, "<< /Type /Catalog >>"}, {5, "<< /Subtype /Ink /Rect [0 0 1 1] >>"}}, std::nullopt},
        {"a kid naming a reference to the listing page",
         {{2, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 /MediaBox [0 0 300 300] >>"}, {8, "4 0 R"},
          {3, "<< /Type /Page /Parent 2 0 R >>"},
          {4, "<< /Type /Page /Parent 2 0 R /CropBox [0 0 20 20] /Annots [5 0 R] >>"},
          {5, "<< /Subtype /Ink /Rect [0 0 1 1] /P 3 0 R >>"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // Each row brings its own objects 2 and up, including annotation 5. The catalog, common to
        // the rows, always names object 2 as the page tree, even in the row where that is no tree.
        for (const auto& [num, body] : c.objects) b.object(num, body);
        const auto doc = open_built(b);
        const Dict annot = annot_of(doc);
        EXPECT_EQ(annotation_crop(doc, kAnnot, annot), c.crop);
        // The page walk's answer, page by page, where /P doesn't list it.
        std::optional<Box> walked;
        for (const auto& page : dovel_model::pages(doc)) {
            const Dict* d = page.dict.get("Annots") ? &page.dict : nullptr;
            auto list = d ? doc.resolve(*d->get("Annots")) : nullptr;
            const auto* items = list ? list->as_array() : nullptr;
            if (!items) continue;
            bool found = false;
            // An entry that isn't a reference has no ObjRef and compares unequal, so a page counts
            // as listing the comment just when its array holds 5 0 R.
            for (const Object& item : *items) found = found || item.as_ref() == kAnnot;
            if (found) {
                walked = page.crop(doc);
                // The first listing page decides, as in annotation_crop; going on would let a
                // later page that lists the same comment replace the answer.
                break;
            }
        }
        if (std::string_view(c.name) != "listed by its /P") {
            EXPECT_EQ(walked, c.crop);
        }
    }
}

// The crop box asked for comment after comment of one page is the page's
// as it stands at each call: after its boxes or its ancestors' boxes (or an
// array they refer to) change, on another opening with the same numbers,
// and on a copy whose edits differ.
TEST(AnnotationCrop, AskedAgainAfterTheBoxesChange) {
    using Box = std::array<double, 4>;
    // The /MediaBox sits behind a reference, so the answer rests on three objects: page 3, its
    // parent 2 and the array 6. Each is changed in turn below.
    const auto built = [](const std::string& page, const std::string& media) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox 6 0 R >>");
        b.object(3, page);
        b.object(5, "<< /Subtype /Ink /Rect [0 0 1 1] /P 3 0 R >>");
        b.object(6, media);
        return open_built(b);
    };
    const std::string listing = "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>";
    auto doc = built(listing, "[0 0 300 300]");
    // Reads the annotation anew at each call, so that nothing but the document passes from one
    // question to the next.
    const auto crop = [](const Document& d) { return annotation_crop(d, kAnnot, annot_of(d)); };
    EXPECT_EQ(crop(doc), (Box{0, 0, 300, 300}));
    {
        // Asked again: the reads it rests on (the parent and its box array)
        // are seen by whoever tracks the call's reads.
        const dovel_cos::document::state::ReadFrame frame;
        EXPECT_EQ(crop(doc), (Box{0, 0, 300, 300}));
        const auto reads = frame.reads();
        // `numbers` is dereferenced in the loop that follows, so the test stops here if the frame
        // has no set of numbers to offer. Whoever keeps a result by its reads needs 2, 3 and 6
        // among them: with one missing, an edit to that object would go unnoticed.
        ASSERT_TRUE(reads.tracked && reads.numbers);
        for (std::uint32_t number : {2u, 3u, 6u})
            EXPECT_NE(std::ranges::find(*reads.numbers, number), reads.numbers->end()) << number;
    }

    // Another opening of a file with the same numbers.
    const auto other = built(listing, "[0 0 100 200]");
    // Object numbers, page and parent are the same as in `doc`, and just the array's values
    // differ. An answer remembered by number alone would return 300 by 300 here, or 100 by 200
    // when `doc` is asked again on the next line.
    EXPECT_EQ(crop(other), (Box{0, 0, 100, 200}));
    EXPECT_EQ(crop(doc), (Box{0, 0, 300, 300}));

    // The inherited box's array edited; then the page's own box; then the
    // parent's dictionary replaced.
    const auto box = [](int x0, int y0, int x1, int y1) {
        return Object(dovel_cos::object::Array{Object::integer(x0), Object::integer(y0), Object::integer(x1),
                                               Object::integer(y1)});
    };
    // Cloned after the box has been asked for, so whatever the document remembers at this point
    // may be shared by both. The edits below are made to `doc`, and the clone has to go on
    // answering 300 by 300.
    const Document before = doc.clone();
    // Changes the array alone. The dictionaries of the page and its parent stay the same, so
    // comparing those two wouldn't reveal that the box is different.
    doc.set(6, 0, box(0, 0, 50, 60));
    EXPECT_EQ(crop(doc), (Box{0, 0, 50, 60}));
    EXPECT_EQ(crop(before), (Box{0, 0, 300, 300}));
    // Edits a copy of the dictionary and stores it with set. That leaves the object that the clone
    // may still be using as it was.
    Dict page = *doc.resolve(Object(ObjRef{3, 0}))->as_dict();
    page.set("CropBox", box(10, 10, 40, 40));
    doc.set(3, 0, Object(page));
    EXPECT_EQ(crop(doc), (Box{10, 10, 40, 40}));
    EXPECT_EQ(crop(before), (Box{0, 0, 300, 300}));
    Dict parent = *doc.resolve(Object(ObjRef{2, 0}))->as_dict();
    parent.set("MediaBox", box(0, 0, 20, 20));
    doc.set(2, 0, Object(parent));
    // The result is the overlap of both boxes: the page's own /CropBox [10 10 40 40] and the
    // /MediaBox [0 0 20 20] now inherited give [10 10 20 20].
    EXPECT_EQ(crop(doc), (Box{10, 10, 20, 20}));
}

// Two ways to be undrawable: a subtype without a drawing routine, or a known one whose values
// can't be used, here a /C of two numbers, which is no colour. The message starts with the
// subtype, so without a /Subtype it starts with a space.
TEST(SetAppearance, UndrawableKindsChangeNothing) {
    const struct {
        const char* annot;
        const char* message;
    } cases[] = {
        {"<< /Subtype /Movie /Rect [0 0 10 10] >>",
         "Movie comments can't be restyled yet (their appearance can't be regenerated)"},
        {"<< /Rect [0 0 10 10] >>",
         " comments can't be restyled yet (their appearance can't be regenerated)"},
        {"<< /Subtype /Square /Rect [0 0 10 10] /C [1 0] >>",
         "Square comments can't be restyled yet (their appearance can't be regenerated)"},
    };
    for (const auto& c : cases) {
        auto doc = open_built(one_annot(c.annot));
        const Dict before = annot_of(doc);
        auto r = set_appearance(doc, kAnnot);
        ASSERT_FALSE(r) << c.annot;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(annot_of(doc), before);
        // Equal content isn't enough: storing the same dictionary again would pass the comparison
        // above but still mark the object as edited.
        EXPECT_FALSE(doc.is_edited(5));
    }
}

// /Cap true puts the line's /Contents into the drawing; the hex string is a UTF-16 byte order mark
// followed by U+4E2D. set_appearance refuses such text and leaves the comment as it was, while
// draw_appearance draws what it can and records the character.
TEST(SetAppearance, RefusesForeignTextAndRecordsTheUndrawn) {
    auto foreign = open_built(one_annot(
        "<< /Subtype /Line /Rect [0 0 100 10] /L [0 5 100 5] /C [0 0 0] /Cap true "
        "/Contents <FEFF4E2D> /AP << /N 6 0 R >> >>",
        {"<< /Length 0 >>\nstream\n\nendstream"}));
    EXPECT_FALSE(set_appearance(foreign, kAnnot));
    // Has to be checked before draw_appearance runs, since that call edits the same document.
    EXPECT_FALSE(foreign.is_edited(5));
    ASSERT_TRUE(draw_appearance(foreign, kAnnot));
    EXPECT_EQ(dovel_fonts::undrawn_mark(annot_of(foreign)), U'\u4E2D');
}

TEST(SetAppearance, CommentsReadFromTheFileAreNotKeptInTheObjectCache) {
    // Each comment is replaced once drawn: redrawing more comments than the
    // cache holds leaves what it held before in place.
    constexpr std::uint32_t kComments = 1100;
    // The squares are objects 10 to 1109. If each stayed in the cache of 1,024 entries, at least
    // 76 entries would have to be evicted.
    auto doc = open_built(many_squares(kComments));
    // Brings page 3 into the cache before the loop. As one of the earliest entries it serves as
    // the sign of whether the redrawing pushed anything out.
    ASSERT_TRUE(doc.resolve(Object(ObjRef{3, 0}))->as_dict());
    ASSERT_TRUE(doc.objects->lock()->contains(3));
    for (std::uint32_t i = 0; i < kComments; ++i) {
        const ObjRef ref{10 + i, 0};
        // Alternates between the two entry points, so both have to keep the comments they read out
        // of the cache.
        ASSERT_TRUE(i % 2 == 0 ? set_appearance(doc, ref) : draw_appearance(doc, ref)) << i;
        ASSERT_FALSE(doc.objects->lock()->contains(ref.num)) << i;
        EXPECT_TRUE(dovel_annot::lookup::annot_dict(doc, ref).contains("AP")) << i;
    }
    auto lock = doc.objects->lock();
    EXPECT_TRUE(lock->contains(3));
    EXPECT_EQ(lock->evictions(), 0u);
}

// store_and_draw stores and draws what storing the new state and then
// set_appearance would: the same stored object, key for key in the same
// order, and the same appearance; refused, the new state is stored as it is.
TEST(StoreAndDraw, MatchesStoringThenSetAppearance) {
    // Serialises the object as stored, without resolving it, so the comparison covers key order,
    // value types and the object number in /N. A missing object gives an empty string.
    const auto written = [](const Document& doc, std::uint32_t num) {
        dovel_cos::writer::Buffer out;
        if (auto o = doc.get(num, 0)) dovel_cos::writer::serialize(*o, out);
        return std::string(out.begin(), out.end());
    };
    // An `error` of "*" accepts whatever message the refusal carries, provided both ways word it
    // alike; any other text must match exactly.
    const struct {
        const char* annot;
        const char* error;  // empty: drawn
    } cases[] = {
        {"<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /C [1 0 0] /AS /Off /DVUndrawn 20013 >>", ""},
        {"<< /Type /Annot /Subtype /Ink /Rect [20 20 80 80] /C [0 0 0] /BS << /W 2 >> "
         "/InkList [[10 10 90 90] [5 5 6 7]] /P 3 0 R /AP << /N 6 0 R /D 6 0 R /X 1 >> >>",
         ""},
        {"<< /Subtype /Text /Rect [100 200 150 260] /C [1 1 0] >>", ""},
        {"<< /Subtype /FreeText /Rect [10 10 200 60] /DA (/Helv 12 Tf 0 0 1 rg) /Contents (Hello) >>", ""},
        {"<< /Subtype /Circle /Rect [0 0 40 40] /C [0 1 0] /Length 0 >>\nstream\n\nendstream", ""},
        {"<< /Subtype /Line /Rect [0 0 100 10] /L [0 5 100 5] /C [0 0 0] /Cap true /Contents <FEFF4E2D> /AP << /N 6 0 R >> >>",
         "*"},
        {"<< /Subtype /Square /Rect [0 0 10 10] /C [1 0] >>",
         "Square comments can't be restyled yet (their appearance can't be regenerated)"},
        {"<< /Subtype /Movie /Rect [0 0 10 10] >>",
         "Movie comments can't be restyled yet (their appearance can't be regenerated)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.annot);
        auto plain = open_built(
            one_annot(c.annot, {"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream"}));
        // Both ways have to start from the same objects. The final comparison includes the number
        // given to the new appearance, which would differ if one document already held more
        // objects.
        auto given = plain;
        const auto next_of = [&](const Document& doc) {
            Object o = *doc.get(5, 0);
            // The circle's annotation is written as a stream, so the dictionary to change is the
            // stream's own there and the object itself in the other cases.
            Dict& d = o.as_stream_mut() ? o.as_stream_mut()->dict : *o.as_dict_mut();
            d.set("M", Object(dovel_cos::object::PdfString::from_bytes("D:20261231")));
            d.set("CA", Object::real(0.5));
            return o;
        };
        ASSERT_TRUE(plain.set_existing(5, 0, next_of(plain)));
        const auto stored_then_drawn = set_appearance(plain, kAnnot);
        const auto r = store_and_draw(given, kAnnot, next_of(given));
        ASSERT_EQ(bool(r), bool(stored_then_drawn));
        // `*c.error` is the first character, which is the terminating zero for an empty string: an
        // empty `error` therefore expects success.
        ASSERT_EQ(bool(r), !*c.error);
        if (!*c.error) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_NE(stored_content(given), "");
        } else {
            EXPECT_EQ(r.error().message(), stored_then_drawn.error().message());
            if (*c.error != '*') {
                EXPECT_EQ(r.error().message(), c.error);
            }
        }
        EXPECT_EQ(written(given, 5), written(plain, 5));
        // Checked for refused cases too: the new state must be in place although nothing was
        // drawn, and two objects that both kept the old state would otherwise compare equal.
        EXPECT_NE(written(given, 5).find("/CA 0.5"), std::string::npos);
        EXPECT_EQ(stored_content(given), stored_content(plain));
    }
}

TEST(RedrawOrRestore, PutsTheSavedDictionaryBack) {
    auto doc = open_built(one_annot("<< /Subtype /Square /Rect [0 0 10 10] /C [1 0] >>"));
    // /T (saved) tells the saved state from the current one. Its colour is valid, unlike the
    // document's /C [1 0], so the failure shows that the current state is what gets drawn.
    const Dict saved = dovel_annot::test_util::parse_dict(
        "<< /Subtype /Square /Rect [0 0 10 10] /C [0 0 1] /T (saved) >>");
    auto r = redraw_or_restore(doc, kAnnot, saved);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Square comments can't be restyled yet (their appearance can't be regenerated)");
    // The saved dictionary returns exactly as it was, without an /AP: it is put back and not drawn
    // in its turn.
    EXPECT_EQ(annot_of(doc), saved);

    auto ok = open_built(one_annot("<< /Subtype /Square /Rect [0 0 10 10] /C [0 0 1] >>"));
    ASSERT_TRUE(redraw_or_restore(ok, kAnnot, saved));
    // After a successful drawing the saved state isn't used, so its /T must not appear.
    EXPECT_FALSE(annot_of(ok).contains("T"));
    EXPECT_TRUE(annot_of(ok).contains("AP"));
}

// The ink's points lie outside its rectangle, so a real drawing would change /Rect and add an /AP.
// can_draw has to answer without either change reaching the document.
TEST(CanDraw, ReadsOnly) {
    const auto doc = open_built(one_annot(
        "<< /Subtype /Ink /Rect [20 20 30 30] /C [0 0 0] /InkList [[10 10 90 90]] /P 3 0 R >>"));
    EXPECT_TRUE(can_draw(doc, annot_of(doc)));
    EXPECT_FALSE(doc.is_edited(5));
    EXPECT_FALSE(can_draw(doc, dovel_annot::test_util::parse_dict("<< /Subtype /Popup /Rect [0 0 1 1] >>")));
}

TEST(DirectValues, ReferencesReplacedWithinTheAllowance) {
    std::string big = "[";
    // Counted as the array plus its elements, this comes to 70,001 values: within the caller's
    // 1,000,000 but too many for the limit of a single call, so /Big stays a reference.
    for (int i = 0; i < 70'000; ++i) big += " 1";
    big += "]";
    const auto doc = open_built(one_annot(
        "<< /Subtype /Square /Rect [0 0 10 10] /C 6 0 R /P 3 0 R /Popup 7 0 R /IRT 7 0 R "
        "/Parent 7 0 R /AP 8 0 R /Big 9 0 R /Deep [[[[[6 0 R]]]]] /Near [[6 0 R]] >>",
        {"[0 0 1]", "<< /Subtype /Popup >>", "<< /N 6 0 R >>", big}));
    const Dict d = annot_of(doc);
    std::uint64_t allowance = 1'000'000;
    const Resolved r = with_direct_values_within(doc, d, allowance);
    ASSERT_TRUE(r.copy);
    const Dict& c = *r.copy;
    EXPECT_TRUE(c.get("C")->as_array());
    // /Big stays because of its size, the other keys although their targets are small. Following
    // /P would copy the page, whose /Annots leads back to this very annotation.
    for (const char* key : {"P", "Popup", "IRT", "Parent", "AP", "Big"})
        EXPECT_TRUE(c.get(key)->as_ref()) << key;
    EXPECT_TRUE(c.get("Near")->as_array()->at(0).as_array()->at(0).as_array());
    // Five levels down the reference stays.
    EXPECT_TRUE(c.get("Deep")->as_array()->at(0).as_array()->at(0).as_array()->at(0).as_array()->at(0).as_array()->at(0).as_ref());
    // The caller was charged what was used, never more than one allowance.
    EXPECT_GE(allowance, 1'000'000 - kValueAllowance);
    // Resolving /C and /Near has a cost, so an unchanged allowance would mean that the caller was
    // never charged.
    EXPECT_LT(allowance, 1'000'000u);
    // The colour is drawn from the resolved array.
    auto f = dovel_annot::appearance::build_on_page(doc, c, std::nullopt);
    ASSERT_TRUE(f);
    EXPECT_NE(dovel_annot::test_util::decoded_text(*f).find("0 0 1 RG"), std::string::npos);
    // An exhausted allowance is no error: nothing is replaced.
    std::uint64_t none = 0;
    // The allowance is taken by reference and counted down, hence a variable for the zero. `copy`
    // stays empty when nothing was replaced, and the caller goes on with the dictionary it has.
    EXPECT_FALSE(with_direct_values_within(doc, d, none).copy);
}

// Long strings and names cost one value per started 1,024 bytes, so a huge
// shared string is left unresolved like a huge array.
TEST(DirectValues, StringsCostByTheirLength) {
    // 1,024 bytes cost 1 and 1,025 cost 2, leaving 99 and 98 of 100; an empty string still costs
    // 1. 100 * 1024 bytes use up the 100 exactly and are replaced, while 200 * 1024 would need
    // 200: the reference stays and nothing is left.
    const struct {
        std::size_t bytes;
        std::uint64_t allowance;
        bool replaced;
        std::uint64_t left;
    } cases[] = {
        {10, 100, true, 99},
        {1024, 100, true, 99},
        {1025, 100, true, 98},
        {200 * 1024, 100, false, 0},
        {100 * 1024, 100, true, 0},
        {0, 100, true, 99},
    };
    for (const auto& c : cases) {
        const auto doc = open_built(one_annot("<< /Subtype /Square >>",
                                              {fmt::format("({})", std::string(c.bytes, 'a')),
                                               fmt::format("/{}", std::string(c.bytes, 'n'))}));
        for (std::uint32_t num : {6u, 7u}) {
            if (num == 7 && c.bytes == 0) continue;  // no empty name
            // direct_value counts down the variable it is given, so the string and the name each
            // start with a full allowance.
            std::uint64_t allowance = c.allowance;
            auto v = direct_value(doc, Object(ObjRef{num, 0}), 4, allowance);
            EXPECT_EQ(v.has_value(), c.replaced) << c.bytes << " in " << num;
            EXPECT_EQ(allowance, c.left) << c.bytes << " in " << num;
        }
    }
}

// A container costs 1 plus the cost of its values; dictionary keys are free. [1 2 3 4] needs 5,
// [[1 2] [3 4]] needs 1 + 2 + 2 + 2 = 7 and << /A 1 /B 2 >> needs 3. One less and the value isn't
// replaced, yet the attempt is still charged: at least 2, or whatever is left if that is less, as
// when [1 2 3 4] meets an allowance of 1 and leaves 0.
TEST(DirectValues, CountingLimits) {
    const auto doc = open_built(one_annot("<< >>", {"[1 2 3 4]", "[[1 2] [3 4]]", "<< /A 1 /B 2 >>"}));
    const struct {
        std::uint32_t num;
        std::uint64_t allowance;
        bool replaced;
        std::uint64_t left;
    } cases[] = {
        {6, 5, true, 0},
        {6, 4, false, 2},   // 1 counted, 4 more don't fit: 1 + 0 + 1, at least 2
        {6, 1, false, 0},
        {7, 7, true, 0},
        {7, 6, false, 1},  // 4 counted before the last array, none waiting: 5
        {8, 3, true, 0},
        {8, 2, false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t allowance = c.allowance;
        auto v = direct_value(doc, Object(ObjRef{c.num, 0}), 4, allowance);
        EXPECT_EQ(v.has_value(), c.replaced) << c.num << " " << c.allowance;
        EXPECT_EQ(allowance, c.left) << c.num << " " << c.allowance;
    }
}

}  // namespace
