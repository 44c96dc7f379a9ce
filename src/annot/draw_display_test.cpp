// Display copies: which comments get a drawn appearance, the cache shared
// between copies, and other programs' standard stamps.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <set>

#include "fonts/without_own_faces.h"
#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/draw_fixture.h"
#include "annot/lookup.h"
#include "cos/document/state.h"
#include "cos/incremental.h"

namespace {

using dovel_annot::draw::AppearanceCache;
using dovel_annot::draw::standard_stamp;
using dovel_annot::draw::with_missing_appearances;
using dovel_annot::draw::with_missing_appearances_cached;
using dovel_annot::test_util::decoded_text;
using dovel_annot::test_util::many_squares;
using dovel_annot::test_util::open_built;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
namespace tu = dovel_annot::test_util;

// Pages 3 and 4 (page 4 cropped) listing the given Annots entries; objects
// from 10 on as given.
dovel_testing::PdfBuilder two_pages_file(std::string_view annots3, std::string_view annots4,
                                         const std::vector<std::string>& objects) {
    // The two lists are spliced in between brackets, so callers pass bare entries such as "10 0 R
    // 11 0 R", and an empty string gives an empty array. Callers also count on the numbering:
    // objects[0] becomes object 10 and objects[1] object 11, so an annotation can name its picture
    // or appearance by a number known beforehand.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>",
                            annots3));
    // Page 4 is the one with a crop box smaller than its media box. A drawing limited by the page
    // is held to 612 by 792 on page 3 and to 300 by 300 here, so a test can tell from the result
    // which page a comment was drawn for.
    b.object(4, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                            "/CropBox [0 0 300 300] /Annots [{}] >>",
                            annots4));
    for (std::size_t i = 0; i < objects.size(); ++i)
        b.object(static_cast<std::uint32_t>(10 + i), objects[i]);
    return b;
}

Document two_pages(std::string_view annots3, std::string_view annots4,
                   const std::vector<std::string>& objects) {
    return open_built(two_pages_file(annots3, annots4, objects));
}

// Looks the annotation up under generation 0 and returns its dictionary by value, so a caller that
// takes pointers into it must first hold the result in a local.
Dict dict_in(const Document& doc, std::uint32_t num) {
    return dovel_annot::lookup::annot_dict(doc, ObjRef{num, 0});
}

// The normal appearance of annotation `num` in the document, or none.
std::optional<Stream> normal_of(const Document& doc, std::uint32_t num) {
    // `d`, and `apv` below, stay in locals because `ap`, `apd` and `normal` point into them. Both
    // /AP and /N may be direct values or references, so both are resolved.
    const Dict d = dict_in(doc, num);
    const auto* ap = d.get("AP");
    auto apv = ap ? doc.resolve(*ap) : nullptr;
    const Dict* apd = dovel_annot::lookup::dict_of(apv.get());
    const auto* normal = apd ? apd->get("N") : nullptr;
    auto nv = normal ? doc.resolve(*normal) : nullptr;
    // A missing entry, a null and an /N that is a dictionary of states all end here: only a stream
    // counts as an appearance. The stream is then copied out, so the result stays usable once the
    // locals are gone.
    if (!nv || !nv->as_stream()) return std::nullopt;
    return *nv->as_stream();
}

// The plain case: a box with a colour and no /AP. Its drawing doesn't depend on the page's crop
// box, which the cache tests rely on.
constexpr const char* kSquare = "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] >>";
// The stroke runs to 400, 400: far outside /Rect and past page 4's 300 by 300 crop box, but within
// page 3. The ink's drawing therefore differs with the page it is drawn for.
constexpr const char* kInk =
    "<< /Type /Annot /Subtype /Ink /Rect [10 10 50 50] /C [0 0 1] /InkList [[10 10 400 400]] >>";

// The annotation is object 10, object 11 an empty stream and object 12 an appearance dictionary
// naming it. An /N key, even a null one, in a direct or a referenced dictionary means the comment
// is passed over. An /AP with just /D, or one that isn't a dictionary, counts as no appearance.
// Subtype and colour decide too: /C [1 0] has two numbers, and that square isn't drawn.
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
        // No copy at all is returned when nothing was drawn, so has_value() answers for the one
        // comment listed here.
        EXPECT_EQ(copy.has_value(), c.drawn) << c.annot;
        EXPECT_EQ(cache.size(), c.drawn ? 1u : 0u) << c.annot;
        if (!copy) continue;
        EXPECT_TRUE(normal_of(*copy, 10)) << c.annot;
        // The drawing goes into the copy. The source's annotation must still equal the text it was
        // built from, without a new /AP.
        EXPECT_EQ(dict_in(doc, 10), dovel_annot::test_util::parse_dict(c.annot)) << c.annot;
    }
}

// The standard faces' resources are one shared value in every appearance of
// a copy (not a copy each), and storing the drawings leaves them shared; an
// appearance with other resources holds its own.
TEST(DisplayCopy, AppearancesWithTextShareTheirFontResources) {
    // Objects 10 and 11 are text boxes with one font, 12 and 13 stamps with two, and 14 a text box
    // with an opacity. The checks below compare the addresses of dictionaries, not their contents,
    // because separate copies would have equal contents as well.
    const auto doc = two_pages("10 0 R 11 0 R 12 0 R 13 0 R 14 0 R", "", {
        "<< /Subtype /FreeText /Rect [10 10 200 50] /Contents (One) >>",
        "<< /Subtype /FreeText /Rect [10 60 200 100] /Contents (Two) >>",
        "<< /Subtype /Stamp /DVStamp true /Name /Approved /DVByLine (By Ann) "
        "/Rect [10 110 200 160] >>",
        "<< /Subtype /Stamp /DVStamp true /Name /Final /Rect [10 170 200 220] >>",
        "<< /Subtype /FreeText /Rect [10 230 200 270] /CA 0.5 /Contents (Three) >>",
    });
    for (bool cached : {false, true}) {
        AppearanceCache cache;
        auto copy =
            cached ? with_missing_appearances_cached(doc, cache) : with_missing_appearances(doc);
        ASSERT_TRUE(copy);
        // The addresses gathered here outlive `normal`, which is local to the loop: they lead into
        // shared values that the copy holds too. That is why each round first checks
        // is_shared_dict().
        std::vector<const Dict*> fonts, all_resources;
        for (std::uint32_t num : {10u, 11u, 12u, 13u}) {
            const auto normal = normal_of(*copy, num);
            ASSERT_TRUE(normal) << num;
            const Object* resources = normal->dict.get("Resources");
            const Dict* held = resources ? resources->as_dict() : nullptr;
            const Object* font = held ? held->get("Font") : nullptr;
            ASSERT_TRUE(font && font->as_dict()) << num;
            EXPECT_TRUE(font->is_shared_dict()) << num;
            // Resources of nothing but the fonts are one shared value too.
            EXPECT_TRUE(resources->is_shared_dict()) << num;
            fonts.push_back(font->as_dict());
            all_resources.push_back(resources->as_dict());
        }
        // Asked for anew, font_resources_value must give the very dictionary the drawings hold, so
        // the value is shared beyond a single copy.
        const Object helvetica =
            dovel_annot::appearance::font_resources_value(dovel_fonts::std14::Std14::Helvetica);
        EXPECT_EQ(fonts[0], helvetica.as_dict());
        EXPECT_EQ(fonts[1], helvetica.as_dict());
        EXPECT_EQ(fonts[2], fonts[3]);
        EXPECT_EQ(all_resources[0], all_resources[1]);
        EXPECT_EQ(all_resources[2], all_resources[3]);
        // The stamps' fonts are HelvB and Helv together, so they form a shared value of their own
        // beside the text boxes' one.
        EXPECT_NE(all_resources[0], all_resources[2]);
        // An opacity of 0.5 adds an /ExtGState entry, so these resources can't be the shared
        // whole. The font dictionary inside them still is the shared one.
        const auto translucent = normal_of(*copy, 14);
        ASSERT_TRUE(translucent);
        const Object* own = translucent->dict.get("Resources");
        ASSERT_TRUE(own && own->as_dict());
        EXPECT_FALSE(own->is_shared_dict());
        EXPECT_TRUE(own->as_dict()->contains("ExtGState"));
        EXPECT_EQ(own->as_dict()->get("Font")->as_dict(), helvetica.as_dict());
        EXPECT_TRUE(fonts[2]->contains("HelvB") && fonts[2]->contains("Helv"));
    }
}

// Picture stamps of one picture share their XObject resources, and their
// whole resources when nothing else is in them; another picture has its own.
TEST(DisplayCopy, StampsOfOnePictureShareTheirResources) {
    // One text serves for both picture objects, 14 and 15. With equal contents only the reference
    // tells them apart, so the test shows that sharing goes by the picture's object and not by
    // what is in it.
    const std::string picture =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Length 10 >>\nstream\n"
        "0 0 m 1 1 l\nendstream";
    const auto doc = two_pages("10 0 R 11 0 R 12 0 R 13 0 R", "", {
        "<< /Subtype /Stamp /DVPicture 14 0 R /DVPictureSize [100 50] /DVByLine (Signed) "
        "/Rect [10 10 110 60] >>",
        "<< /Subtype /Stamp /DVPicture 14 0 R /DVPictureSize [100 50] /DVByLine (Signed) "
        "/Rect [10 70 110 120] >>",
        "<< /Subtype /Stamp /DVPicture 15 0 R /DVPictureSize [100 50] /DVByLine (Signed) "
        "/Rect [10 130 110 180] >>",
        "<< /Subtype /Stamp /DVPicture 14 0 R /DVPictureSize [100 50] /CA 0.5 "
        "/Rect [10 190 110 240] >>",
        picture,
        picture,
    });
    auto copy = with_missing_appearances(doc);
    ASSERT_TRUE(copy);
    // The streams are gathered in one loop and their addresses taken in a second, because
    // `resources` and `xobjects` point into the elements of `normals`. Taking them while the
    // vector still grows would leave the earlier pointers dangling after a reallocation.
    std::vector<const Object*> resources, xobjects;
    std::vector<Stream> normals;
    for (std::uint32_t num : {10u, 11u, 12u, 13u}) {
        auto normal = normal_of(*copy, num);
        ASSERT_TRUE(normal) << num;
        normals.push_back(std::move(*normal));
    }
    for (const Stream& s : normals) {
        const Object* r = s.dict.get("Resources");
        ASSERT_TRUE(r && r->as_dict());
        const Object* x = r->as_dict()->get("XObject");
        ASSERT_TRUE(x && x->as_dict());
        resources.push_back(r);
        xobjects.push_back(x);
    }
    EXPECT_EQ(xobjects[0]->as_dict()->get("Pic")->as_ref(), (ObjRef{14, 0}));
    EXPECT_EQ(xobjects[2]->as_dict()->get("Pic")->as_ref(), (ObjRef{15, 0}));
    EXPECT_TRUE(xobjects[0]->is_shared_dict());
    EXPECT_EQ(xobjects[0]->as_dict(), xobjects[1]->as_dict());
    // The fourth stamp has an opacity. It shares the inner /XObject dictionary with the first two,
    // though its outer resources are its own.
    EXPECT_EQ(xobjects[0]->as_dict(), xobjects[3]->as_dict());
    EXPECT_NE(xobjects[0]->as_dict(), xobjects[2]->as_dict());
    EXPECT_TRUE(resources[0]->is_shared_dict());
    EXPECT_EQ(resources[0]->as_dict(), resources[1]->as_dict());
    EXPECT_NE(resources[0]->as_dict(), resources[2]->as_dict());
    // With an opacity the resources hold a graphics state of their own.
    EXPECT_FALSE(resources[3]->is_shared_dict());
    EXPECT_TRUE(resources[3]->as_dict()->contains("ExtGState"));
}

TEST(DisplayCopy, NotesGetTheirIconBoxAndTheCallerKeepsItsDocument) {
    const auto doc = two_pages("10 0 R", "", {"<< /Subtype /Text /Rect [100 100 300 300] >>"});
    auto copy = with_missing_appearances(doc);
    ASSERT_TRUE(copy);
    // The icon box is 20 by 20 and sits at the upper left corner of the rectangle. From [100 100
    // 300 300] the left edge 100 and the top 300 stay, which gives 100 to 120 across and 300 - 20
    // = 280 to 300 upwards.
    EXPECT_EQ(dovel_annot::appearance::nums(dict_in(*copy, 10), "Rect"),
              (std::vector<double>{100, 280, 120, 300}));
    EXPECT_FALSE(dict_in(doc, 10).contains("AP"));
    // The copy gets a changed annotation and a new stream. If they showed up here, saving the
    // caller's document would write out appearances that were made for display.
    EXPECT_TRUE(doc.modified_objects().empty());
}

TEST(DisplayCopy, DirectEntriesAndRepeatsAreHandledOnce) {
    // A dictionary written into /Annots is never drawn.
    {
        // An entry written in place has no object number under which the copy could store a
        // changed annotation. As it is the only entry listed, no copy comes back.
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
    // The entry records the crop box its drawing was made for, so that a later copy can tell
    // whether the drawing still fits. Page 3 has no /CropBox, so its media box stands in.
    const auto& entry = cache.entries.begin()->second;
    ASSERT_TRUE(entry.crop);
    EXPECT_EQ(*entry.crop, (std::array<double, 4>{0, 0, 612, 792}));
    // The points run from 10 to 400, and the rectangle is 0.5 wider on each side, half the default
    // line width of 1: 10 - 0.5 = 9.5 and 400 + 0.5 = 400.5. Drawn for page 4, it could not have
    // reached past 300.
    EXPECT_EQ(dovel_annot::appearance::nums(dict_in(*copy, 10), "Rect"),
              (std::vector<double>{9.5, 9.5, 400.5, 400.5}));
    const auto first = doc.modified_objects().size();
    EXPECT_EQ(first, 0u);
    // Enough comments for the record of those met to grow several times:
    // each listed on both pages is still drawn once, for the first page.
    std::string listed;
    std::vector<std::string> inks;
    for (std::uint32_t i = 0; i < 300; ++i) {
        listed += fmt::format("{} 0 R ", 10 + i);
        inks.emplace_back(kInk);
    }
    // The same list on both pages makes 600 listings of 300 comments. A missed repeat would show
    // in one of two ways: more than 600 changed objects in the copy, or a rectangle cut to page
    // 4's crop box.
    const auto many = two_pages(listed, listed, inks);
    for (const bool cached : {false, true}) {
        AppearanceCache many_cache;
        auto many_copy = cached ? with_missing_appearances_cached(many, many_cache) : with_missing_appearances(many);
        ASSERT_TRUE(many_copy);
        // Each comment and its one appearance stream.
        EXPECT_EQ(many_copy->modified_objects().size(), 600u);
        for (std::uint32_t i = 0; i < 300; ++i)
            ASSERT_EQ(dovel_annot::appearance::nums(dict_in(*many_copy, 10 + i), "Rect"),
                      (std::vector<double>{9.5, 9.5, 400.5, 400.5}))
                << i;
    }
}

// Comments are drawn on the pages in the order and with the skips of the
// page walk, however the tree is built; each page is read from the file once
// per copy, even in a tree larger than the object cache.
TEST(DisplayCopy, PagesAsThePageWalkFindsThemEachReadOnce) {
    // `kids` is the text put after /Kids, so it can be an array or a reference to one. `nodes` are
    // further objects, numbered from 20. Where `kids` is empty, the test lists `pages` pages in
    // order.
    const struct {
        const char* what;
        std::string kids;
        std::vector<std::pair<std::uint32_t, std::string>> nodes;
        std::uint32_t pages = 3;
    } cases[] = {
        {"flat", "[10 0 R 11 0 R 12 0 R]", {}},
        {"nested", "[20 0 R 12 0 R]", {{20, "<< /Type /Pages /Kids [11 0 R 10 0 R] >>"}}},
        {"a page named twice and a broken kid", "[10 0 R 10 0 R 99 0 R (x) 11 0 R]", {}},
        {"a node naming its parent", "[21 0 R 12 0 R]", {{21, "<< /Type /Pages /Kids [2 0 R 11 0 R] >>"}}},
        {"a direct kids array behind a reference", "22 0 R", {{22, "[12 0 R 10 0 R]"}}},
        {"more pages than the object cache holds", "", {}, 1100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dovel_testing::PdfBuilder b;
        // Pages from 10, their comments from 10 + pages: each page's first
        // comment is drawn, its second has its own appearance and is passed
        // over.
        const std::uint32_t first_annot = 10 + c.pages;
        std::string kids = c.kids;
        if (kids.empty()) {
            kids = "[";
            for (std::uint32_t p = 0; p < c.pages; ++p) kids += fmt::format("{} 0 R ", 10 + p);
            kids += "]";
        }
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The pages have no /MediaBox of their own and take it from this root. The root was read
        // on opening, so looking up the box adds nothing to the loads counted below.
        b.object(2, fmt::format("<< /Type /Pages /Kids {} /Count {} /MediaBox [0 0 612 792] >>", kids, c.pages));
        for (std::uint32_t p = 0; p < c.pages; ++p) {
            // With three pages the comments start at 13: page 10 lists 13 and 14, and page 12
            // lists 17 and 18, which stays below the extra nodes from 20 on. With 1,100 pages they
            // start at 1110.
            const std::uint32_t a = first_annot + 2 * p;
            b.object(10 + p, fmt::format("<< /Type /Page /Parent 2 0 R /Annots [{} 0 R {} 0 R] >>", a, a + 1));
            b.object(a, kSquare);
            b.object(a + 1, "<< /Subtype /Square /Rect [0 0 1 1] /AP << /N 5 0 R >> >>");
        }
        b.object(5, "<< /Length 0 >>\nstream\n\nendstream");
        for (const auto& [num, body] : c.nodes) b.object(num, body);
        // The expected pages come from a separate opening of the same bytes. Walking `doc` itself
        // would fill its object cache and hide loads that this test means to count. The set folds
        // a page named twice into one.
        const auto pages = dovel_annot::lookup::page_refs(open_built(b));
        ASSERT_TRUE(pages);
        std::set<std::uint32_t> on_walk;
        for (const ObjRef& p : *pages) on_walk.insert(p.num);
        const Document doc = open_built(b);
        // file_loads() is a running count, so only a difference says anything. It is taken after
        // `doc` was opened, which keeps the reads made by opening out of the sum.
        const std::uint64_t before = dovel_cos::document::state::file_loads();
        AppearanceCache cache;
        auto copy = with_missing_appearances_cached(doc, cache);
        // For the flat tree this comes to 0 + 3 * 3 = 9: three pages with two comments each.
        // Object 5, the stream of the appearances already there, isn't in the sum: seeing that /N
        // exists is enough, and resolving it would raise the count.
        const std::uint64_t loads = dovel_cos::document::state::file_loads() - before;
        ASSERT_TRUE(copy);
        // The tree's nodes below the root, every page on the walk and its two
        // comments, once each (opening read the catalog and the root).
        EXPECT_EQ(loads, c.nodes.size() + 3 * on_walk.size());
        // This loop also covers pages the tree doesn't reach. Their first comment could be drawn,
        // but must stay without an appearance.
        for (std::uint32_t p = 0; p < c.pages; ++p) {
            EXPECT_EQ(normal_of(*copy, first_annot + 2 * p).has_value(), on_walk.contains(10 + p)) << p;
        }
        EXPECT_EQ(cache.size(), on_walk.size());
    }
}

TEST(DisplayCopy, TheCacheServesTheNextCopyUntilACropBoxChanges) {
    auto doc = two_pages("10 0 R 11 0 R", "12 0 R", {kSquare, kInk, kInk});
    AppearanceCache cache;
    auto first = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(first);
    ASSERT_EQ(cache.size(), 3u);
    const auto bytes = cache.cached_bytes;
    std::map<std::uint32_t, const std::uint8_t*> data;
    // The address of a stream's bytes stands for the identity of a drawing. The same address in a
    // later copy means it was taken from the cache, while a drawing made again would have equal
    // bytes at another address.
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
        // The box shrinks from 300 by 300 to 200 by 200. Both cut the ink that runs to 400, so the
        // kept drawing no longer fits the page.
        d.set("CropBox", dovel_cos::object::Object(dovel_cos::object::Array{
                             dovel_cos::object::Object::integer(0), dovel_cos::object::Object::integer(0),
                             dovel_cos::object::Object::integer(200), dovel_cos::object::Object::integer(200)}));
    }));
    auto third = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(third);
    for (std::uint32_t num : {10u, 11u, 12u}) {
        auto s = normal_of(*third, num);
        ASSERT_TRUE(s);
        // Only object 12 is on page 4, so only its address may change. `first` and `second` are
        // still alive and hold the old bytes, so a new drawing can't land at an old address and
        // pass for a reused one.
        EXPECT_EQ(s->data.view().data() == data[num], num != 12) << num;
    }
    EXPECT_GT(cache.cached_bytes, bytes);
    // A clear empties it.
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.cached_bytes, 0u);
}


// The copy as the session writes it: the same bytes for the same copy.
std::vector<std::uint8_t> written(const Document& copy) {
    // The seed and the instance bytes are fixed so that nothing in the output varies from one
    // write to the next. Tests compare whole files to show that two copies agree in their contents
    // and in their object numbers.
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    options.id_seed = 7;
    options.instance_bytes = std::array<std::uint8_t, 16>{};
    auto bytes = dovel_cos::writer::write_incremental(copy, options);
    // This is an EXPECT because an ASSERT needs a function that returns void. A failed write marks
    // the test as failed and returns an empty vector, so two failures that compare equal don't go
    // unseen.
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// Page 3 lists a square whose border style is object 20, a text box whose
// font F1 is the form's object 21, an ink drawing and a highlight (drawn
// from points, so cropped by the page's box) and a note; page 4, cropped,
// lists another ink drawing.
Document edited_fixture() {
    dovel_testing::PdfBuilder b;
    // The text box only names F1 in its /DA. The font is found through the catalog, /AcroForm, /DR
    // and /Font, and ends at object 21. An edit at either end of this chain must reach the drawing
    // although the annotation itself is unchanged.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /DR << /Font << /F1 21 0 R >> >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                "/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [0 0 300 300] /Annots [15 0 R] >>");
    b.object(10, "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /BS 20 0 R >>");
    b.object(11, "<< /Type /Annot /Subtype /FreeText /Rect [100 100 300 150] /Contents (Hello there) "
                 "/DA (/F1 12 Tf 0 0 1 rg) >>");
    // The stroke ends at y 700, and the highlight below spans x 72 to 300. Both fit page 3's media
    // box and both are cut by the crop box [0 0 200 650] that one of the edits sets.
    b.object(12, "<< /Type /Annot /Subtype /Ink /Rect [10 10 50 50] /C [0 0 1] /InkList [[10 10 400 700]] >>");
    b.object(13, "<< /Type /Annot /Subtype /Text /Rect [300 300 320 320] /Contents (note) >>");
    b.object(14, "<< /Type /Annot /Subtype /Highlight /Rect [72 600 300 620] "
                 "/QuadPoints [72 620 300 620 72 600 300 600] /C [1 1 0] >>");
    b.object(15, "<< /Type /Annot /Subtype /Ink /Rect [10 10 50 50] /C [0 1 0] /InkList [[10 10 400 400]] >>");
    // The border style is an object of its own, so an edit of it leaves the square's annotation,
    // object 10, as it was.
    b.object(20, "<< /W 2 /S /D /D [3 2] >>");
    b.object(21, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return open_built(b);
}

Array numbers(std::initializer_list<double> values) {
    Array a;
    for (double v : values) a.push_back(Object::real(v));
    return a;
}

void set_key(Document& doc, std::uint32_t num, std::string_view key, Object value) {
    // A failed ASSERT leaves only this function, not the test that called it: the failure is
    // recorded and the test goes on with the document unedited.
    ASSERT_TRUE(doc.update_dict(ObjRef{num, 0}, [&](Dict& d) { d.set(key, value); }));
}

TEST(DisplayCopy, AfterAnEditOnlyWhatItTouchedIsDrawnAgainAndTheCopyIsACold) {
    const std::vector<std::uint32_t> comments{10, 11, 12, 13, 14, 15};
    // The fixture's bytes, copied into a buffer of their own, for the case that opens them as
    // another document.
    const std::vector<std::uint8_t> file = [] {
        const auto d = edited_fixture();
        return std::vector<std::uint8_t>(d.file->begin(), d.file->end());
    }();
    // A row tells which comments must have a new drawing after its edit. `all` is needed because
    // an empty `redrawn` alone means that none has. `gone` holds comments no longer listed, which
    // must come out without an appearance.
    const struct {
        const char* name;
        std::function<void(Document&)> edit;
        std::set<std::uint32_t> redrawn;  // every comment when empty and `all`
        bool all = false;
        std::set<std::uint32_t> gone = {};
    } cases[] = {
        {"the square's colour", [](Document& d) { set_key(d, 10, "C", Object(numbers({0, 0, 1}))); }, {10}},
        {"its border style object", [](Document& d) { set_key(d, 20, "W", Object::integer(4)); }, {10}},
        {"the font the text box uses",
         [](Document& d) { set_key(d, 21, "BaseFont", Object::name("Courier")); }, {11}},
        {"the form's font list",
         [](Document& d) {
             // The new form still has F1 at object 21, but it is another object and has a /DA
             // besides. The edit changes the catalog, and of the six comments only the text box
             // looks its font up that way.
             Dict fonts;
             fonts.set("F1", Object::reference(21, 0));
             Dict dr;
             dr.set("Font", Object(std::move(fonts)));
             Dict form;
             form.set("DR", Object(std::move(dr)));
             form.set("DA", Object(dovel_cos::object::PdfString::text("/Helv 0 Tf")));
             const ObjRef made{d.add(Object(std::move(form))), 0};
             set_key(d, 1, "AcroForm", Object(made));
         },
         {11}},
        {"page 3's crop box",
         [](Document& d) { set_key(d, 3, "CropBox", Object(numbers({0, 0, 200, 650}))); }, {12, 14}},
        {"page 4's media box, its crop box unchanged",
         [](Document& d) { set_key(d, 4, "MediaBox", Object(numbers({0, 0, 600, 800}))); }, {}},
        {"another comment's text", [](Document& d) {
             set_key(d, 13, "Contents", Object(dovel_cos::object::PdfString::text("changed")));
         }, {13}},
        {"a comment stored again unchanged",
         [](Document& d) { ASSERT_TRUE(d.update_dict(ObjRef{14, 0}, [](Dict&) {})); }, {14}},
        {"a comment removed from its page",
         [](Document& d) {
             // Taking out the first comment can shift the numbers of the streams added for the
             // others. Their drawings must be reused all the same.
             set_key(d, 3, "Annots",
                     Object(Array{Object::reference(11, 0), Object::reference(12, 0), Object::reference(13, 0),
                                  Object::reference(14, 0)}));
         },
         {}, false, {10}},
        {"a new comment listed",
         [](Document& d) {
             // The new square isn't in `comments`; the comparison of bytes with the cold copy
             // covers it. The ink listed before it must be reused although its page's list has
             // changed.
             Dict square;
             square.set("Subtype", Object::name("Square"));
             square.set("Rect", Object(numbers({20, 20, 60, 60})));
             square.set("C", Object(numbers({0, 1, 0})));
             const auto made = d.add(Object(std::move(square)));
             set_key(d, 4, "Annots", Object(Array{Object::reference(15, 0), Object::reference(made, 0)}));
         },
         {}},
        {"a new object nothing draws", [](Document& d) { d.add(Object::integer(5)); }, {}},
        {"the trailer's catalog, with another font",
         [](Document& d) {
             // The catalog is copied, changed and added under a new number, and the trailer is
             // pointed at it; object 1 stays as it was. With another root all six comments are
             // expected to be drawn again, including those that use no font.
             auto catalog = d.get(1, 0);
             Object changed = *catalog;
             const auto font = d.add(Object(Dict{}));
             ASSERT_TRUE(d.update_dict(ObjRef{font, 0}, [](Dict& f) {
                 f.set("Type", Object::name("Font"));
                 f.set("BaseFont", Object::name("Courier"));
             }));
             Dict fonts;
             fonts.set("F1", Object::reference(font, 0));
             Dict dr;
             dr.set("Font", Object(std::move(fonts)));
             Dict form;
             form.set("DR", Object(std::move(dr)));
             changed.as_dict_mut()->set("AcroForm", Object(std::move(form)));
             d.trailer.set("Root", Object::reference(d.add(std::move(changed)), 0));
         },
         {}, true},
        {"another opening of the same bytes",
         [&](Document& d) {
             // Equal bytes don't make it the same document. A drawing kept from the first opening
             // may not be reused for another one, even though it would come out the same.
             auto again = Document::open(std::make_shared<const std::vector<std::uint8_t>>(file));
             ASSERT_TRUE(again);
             d = std::move(*again);
         },
         {}, true},
    };
    // Each case with the annotations' objects kept beside their drawings,
    // and with none kept (past the cap, the last copy lends them).
    for (const bool keep : {true, false})
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, objects kept: {}", c.name, keep));
        const Document doc = edited_fixture();
        AppearanceCache cache;
        // Starting the count at its cap leaves no room for any object, so the cache has to borrow
        // the annotations' objects from the last copy. Drawings are counted apart, in
        // cached_bytes, and are kept as usual.
        if (!keep) cache.object_bytes = dovel_annot::draw::kMaxKeptObjectBytes;
        auto first = with_missing_appearances_cached(doc, cache);
        ASSERT_TRUE(first);
        ASSERT_EQ(cache.size(), comments.size());
        // Each entry keeps the annotation's object, or once stored into a
        // copy what storing it made, within the byte cap; past it, the
        // entry names the copy that holds them.
        for (const auto& [ref, e] : cache.entries) {
            EXPECT_EQ(e.object != nullptr || e.stored, keep) << ref.num;
            EXPECT_EQ(e.lent_run != 0, !keep) << ref.num;
        }
        std::map<std::uint32_t, const std::uint8_t*> data;
        for (std::uint32_t num : comments) {
            auto s = normal_of(*first, num);
            ASSERT_TRUE(s) << num;
            data[num] = s->data.view().data();
        }
        // The edit goes to a clone because `doc` is needed in its first state at the end of this
        // round.
        Document edited = doc.clone();
        c.edit(edited);
        auto again = with_missing_appearances_cached(edited, cache);
        // The yardstick: drawn with no cache at all. Matching bytes show that reuse changed
        // neither what was drawn nor how the objects are numbered.
        const auto cold = with_missing_appearances(edited);
        ASSERT_TRUE(again);
        ASSERT_TRUE(cold);
        // Even an edit that causes no redrawing makes a new document state, so the last copy may
        // not be handed back whole.
        EXPECT_FALSE(again->overlay.shares_root_with(first->overlay));
        EXPECT_EQ(written(*again), written(*cold));
        for (std::uint32_t num : comments) {
            auto s = normal_of(*again, num);
            if (c.gone.contains(num)) {
                EXPECT_FALSE(s) << num;
                continue;
            }
            ASSERT_TRUE(s) << num;
            // `first` still holds the old bytes, so their addresses can't be given out again, and
            // the comparison is reliable both for a reused drawing and for a new one.
            EXPECT_EQ(s->data.view().data() != data[num], c.all || c.redrawn.contains(num)) << num;
            // An untouched comment whose stream keeps its number is stored
            // as the very objects the first copy holds (kept by the cache,
            // or past the cap lent by that copy); another number names the
            // same stream afresh.
            if (c.all || c.redrawn.contains(num)) continue;
            // The number of the stream the annotation's /N refers to, or 0 if there is none. It
            // expects /AP as a direct dictionary with a reference in it, which is how the copy
            // stores a drawing.
            const auto stream_of = [&](const Document& d) {
                const Dict annot = dict_in(d, num);
                const Object* ap = annot.get("AP");
                const Object* normal = ap && ap->as_dict() ? ap->as_dict()->get("N") : nullptr;
                return normal && normal->as_ref() ? normal->as_ref()->num : 0u;
            };
            // Looks only in the overlay, where a copy keeps what it changed or added, and gives
            // the address of the object held there, or null if the number isn't in it.
            const auto object_of = [](const Document& d, std::uint32_t n) {
                auto found = d.overlay.find(n);
                return found == d.overlay.end() ? nullptr : found->second.object()->get();
            };
            const std::uint32_t was = stream_of(*first), is = stream_of(*again);
            // The annotation has the stream's number written in its /AP, so its object can be
            // shared only while that number is the same. The stream doesn't contain its own number
            // and is the same object under either one.
            EXPECT_EQ(object_of(*again, num) == object_of(*first, num), was == is) << num;
            EXPECT_EQ(object_of(*again, is), object_of(*first, was)) << num;
        }
        // The same document once more: the copy just given, not drawn again.
        auto third = with_missing_appearances_cached(edited, cache);
        ASSERT_TRUE(third);
        // A shared overlay root means that the whole copy was handed back. Equal contents alone
        // would not show that.
        EXPECT_TRUE(third->overlay.shares_root_with(again->overlay));
        // Going back to the first state draws the edited comments again and
        // gives the first state's cold copy.
        auto back = with_missing_appearances_cached(doc, cache);
        ASSERT_TRUE(back);
        // The last copy the cache remembers is now the edited one, so the first state is put
        // together again and not handed back. Its bytes must still be those of the first copy.
        EXPECT_FALSE(back->overlay.shares_root_with(first->overlay));
        EXPECT_EQ(written(*back), written(*first));
    }
}


// Page 3 lists what a display copy passes over — a widget, a pop-up, a
// link, a square whose appearance dictionary is object 30, an entry with
// no subtype, a reference to the missing object 32 — and one square to
// draw (15).
Document passed_over_fixture() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                "/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 32 0 R] >>");
    b.object(10, "<< /Type /Annot /Subtype /Widget /Rect [10 10 50 50] /FT /Tx >>");
    b.object(11, "<< /Type /Annot /Subtype /Popup /Rect [10 10 50 50] >>");
    b.object(12, "<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] >>");
    b.object(13, "<< /Type /Annot /Subtype /Square /Rect [60 60 90 90] /C [0 1 0] /AP 30 0 R >>");
    b.object(14, "<< /Rect [10 10 50 50] /C [1 0 0] >>");
    b.object(15, kSquare);
    // /N is a number here and no stream, yet square 13 is passed over, since the key's presence
    // decides. The reason lies in object 30 and not in the annotation, so the cache has to notice
    // edits of either.
    b.object(30, "<< /N 5 >>");
    // Nothing refers to object 31. It is there for the edit that must not cause any comment to be
    // read again.
    b.object(31, "<< >>");
    return open_built(b);
}

TEST(DisplayCopy, WhatACopyPassedOverIsNotReadAgainUntilItChanges) {
    // Changes the annotation under its own number and leaves its other keys alone. Subtype,
    // rectangle and colour together are what it needs to be drawn as a square.
    const auto square_dict = [](Document& d, std::uint32_t num, std::string_view subtype) {
        set_key(d, num, "Subtype", Object::name(subtype));
        set_key(d, num, "Rect", Object(numbers({20, 20, 70, 70})));
        set_key(d, num, "C", Object(numbers({0, 0, 1})));
    };
    // `read` and `drawn` differ where a changed comment is looked at again and passed over again:
    // the widget with another rectangle, and the appearance dictionary that gains /D but keeps /N.
    const struct {
        const char* name;
        std::function<void(Document&)> edit;
        std::set<std::uint32_t> read;   // annotations loaded again
        std::set<std::uint32_t> drawn;  // of them, drawn
    } cases[] = {
        {"nothing changed", [](Document&) {}, {}, {}},
        {"the widget's rectangle", [](Document& d) { set_key(d, 10, "Rect", Object(numbers({1, 1, 9, 9}))); },
         {10}, {}},
        {"the widget made a square", [&](Document& d) { square_dict(d, 10, "Square"); }, {10}, {10}},
        {"the pop-up made a square", [&](Document& d) { square_dict(d, 11, "Square"); }, {11}, {11}},
        {"the link made a square", [&](Document& d) { square_dict(d, 12, "Square"); }, {12}, {12}},
        {"the appearance dictionary loses its normal entry",
         [](Document& d) { ASSERT_TRUE(d.update_dict(ObjRef{30, 0}, [](Dict& ap) { ap.remove("N"); })); },
         {13}, {13}},
        {"the appearance dictionary keeps its normal entry",
         [](Document& d) { set_key(d, 30, "D", Object::integer(6)); }, {13}, {}},
        {"an object nothing reads", [](Document& d) { set_key(d, 31, "X", Object::integer(1)); }, {}, {}},
        {"the entry without a subtype gets one", [](Document& d) {
             set_key(d, 14, "Subtype", Object::name("Square"));
         }, {14}, {14}},
        {"the missing object added", [&](Document& d) {
             Dict square;
             square.set("Subtype", Object::name("Square"));
             square.set("Rect", Object(numbers({30, 30, 80, 80})));
             square.set("C", Object(numbers({1, 0, 1})));
             // Under the number the page already names: a new object never takes it.
             d.set(32, 0, Object(std::move(square)));
         }, {32}, {32}},
    };
    // Cuts the recorded reads down to the six comments passed over. 15 is left out because it is
    // the one drawn. The catalog, the page and objects 30 and 31 fall outside the range 10 to 29.
    const auto loaded = [](const dovel_cos::document::state::Reads& reads) {
        std::set<std::uint32_t> out;
        if (reads.numbers)
            for (std::uint32_t n : *reads.numbers)
                if ((n >= 10 && n < 30 && n != 15) || n == 32) out.insert(n);
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Document doc = passed_over_fixture();
        AppearanceCache cache;
        auto first = with_missing_appearances_cached(doc, cache);
        ASSERT_TRUE(first);
        EXPECT_EQ(cache.size(), 1u);
        // Six are 10 to 14 and the missing 32. The reference that leads nowhere is remembered too,
        // so that the cache can notice when an object appears under that number.
        EXPECT_EQ(cache.skipped.size(), 6u);
        Document edited = doc.clone();
        c.edit(edited);
        std::optional<Document> again;
        dovel_cos::document::state::Reads reads;
        {
            // The frame records reads while it is in scope, so only the cached call stands inside
            // it. The cold copy below reads every comment and would blur the result.
            dovel_cos::document::state::ReadFrame frame;
            again = with_missing_appearances_cached(edited, cache);
            reads = frame.reads();
        }
        // If the reads were not tracked, an empty set would look just like a copy that read
        // nothing.
        ASSERT_TRUE(reads.tracked);
        EXPECT_EQ(loaded(reads), c.read);
        const auto cold = with_missing_appearances(edited);
        ASSERT_TRUE(again);
        ASSERT_TRUE(cold);
        EXPECT_EQ(written(*again), written(*cold));
        for (std::uint32_t num : {10u, 11u, 12u, 13u, 14u, 32u})
            EXPECT_EQ(cache.entries.contains(ObjRef{num, 0}), c.drawn.contains(num)) << num;
        // Back to the first state: the first copy's bytes, nothing it
        // passed over drawn.
        auto back = with_missing_appearances_cached(doc, cache);
        ASSERT_TRUE(back);
        EXPECT_EQ(written(*back), written(*first));
        EXPECT_EQ(written(*back), written(*with_missing_appearances(doc)));
    }
}

TEST(DisplayCopy, AnotherThaiFaceDrawsAgain) {
    // This has to last to the end of the test: the last copy is expected to match the first byte
    // for byte, so both must be drawn with the same set of faces.
    const dovel_fonts::WithoutOwnFaces none;
    const auto doc = two_pages("10 0 R", "", {"<< /Subtype /FreeText /Rect [10 10 200 50] "
                                              "/Contents <FEFF004100200E010E4900200042> >>"});
    AppearanceCache cache;
    auto plain = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(plain);
    {
        // The face is in place only inside this block, and afterwards the earlier set is back. All
        // three calls get the same document, so a cache that compared documents alone would hand
        // back the last copy and miss the change of face. Where the font isn't installed the test
        // ends here.
        const dovel_annot::test_util::ThaiFace face;
        if (!face.ok) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
        auto shaped = with_missing_appearances_cached(doc, cache);
        ASSERT_TRUE(shaped);
        EXPECT_EQ(written(*shaped), written(*with_missing_appearances(doc)));
        EXPECT_NE(written(*shaped), written(*plain));
    }
    auto again = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(again);
    EXPECT_EQ(written(*again), written(*plain));
}

// A one-off copy, which keeps nothing, is byte for byte the copy drawn with
// a kept cache: cold, and then from the cache after each of three edits of
// an object no drawing reads, with the kept objects within their budget or
// past it (every kept drawing stored again from the annotation read anew).
TEST(DisplayCopy, AOneOffCopyIsTheCachedCopyByteForByte) {
    // Declared outside the loops, so the set of faces is the same for every copy compared below.
    // Without the font only the case marked `thai` is left out.
    const dovel_annot::test_util::ThaiFace face;
    const struct {
        const char* name;
        const char* annots3;
        const char* annots4;
        std::vector<std::string> objects;
        bool thai = false;
        bool second_generation = false;  // object 10's header says generation 1
    } cases[] = {
        {"square, ink, note", "10 0 R 11 0 R 12 0 R", "", {kSquare, kInk, "<< /Subtype /Text /Rect [100 100 300 300] >>"}},
        {"listed twice and on both pages", "10 0 R 10 0 R", "10 0 R 11 0 R", {kInk, kSquare}},
        {"text box with the form's font, a stamp, a foreign stamp", "10 0 R 11 0 R 12 0 R", "",
         {"<< /Subtype /FreeText /Rect [10 10 200 50] /Contents (Hello there) /DA (/Helv 9 Tf 0 0 1 rg) >>",
          "<< /Subtype /Stamp /DVStamp true /Name /Approved /DVByLine (By Ann) /Rect [10 100 200 160] >>",
          "<< /Subtype /Stamp /Name /TopSecret /Rect [10 200 200 260] /CA 0.5 >>"}},
        {"appearance with only a down state, a highlight", "10 0 R 11 0 R", "",
         {"<< /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /AP << /D 12 0 R /R 12 0 R >> /AS /Off >>",
          "<< /Subtype /Highlight /Rect [72 600 300 620] /QuadPoints [72 620 300 620 72 600 300 600] /C [1 1 0] >>",
          "<< /Length 0 >>\nstream\n\nendstream"}},
        {"a Thai text box and a Latin one", "10 0 R", "11 0 R",
         {"<< /Subtype /FreeText /Rect [10 10 200 80] /Contents <FEFF004100200E010E4900200E2A0E270E310E2A0E140E35> >>",
          "<< /Subtype /FreeText /Rect [10 10 200 80] /Contents (plain) >>"},
         true},
        {"one number under two generations", "10 0 R 11 0 R 10 1 R", "10 1 R", {kSquare, kInk}, false, true},
    };
    for (const auto& c : cases) {
        if (c.thai && !face.ok) continue;
        for (const bool budget_full : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", c.name, budget_full ? ", kept objects past their budget" : ""));
            Document doc = two_pages(c.annots3, c.annots4, c.objects);
            if (c.second_generation) {
                // The builder writes object 10 with generation 0, so the finished text is patched.
                // In "\n10 0 obj" the generation digit is four characters after the line break.
                // One character replaces another, so the length stays the same and the offsets in
                // the cross-reference table still hold.
                std::string text = two_pages_file(c.annots3, c.annots4, c.objects).build();
                const auto at = text.find("\n10 0 obj");
                ASSERT_NE(at, std::string::npos);
                text[at + 4] = '1';
                auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
                ASSERT_TRUE(opened);
                doc = std::move(*opened);
                // Both references have to lead to a dictionary, or the case would test nothing: it
                // is about two listed annotations that share one object number, and so one place
                // in the copy.
                ASSERT_TRUE(doc.resolve(Object::reference(10, 1))->as_dict());
                ASSERT_TRUE(doc.resolve(Object::reference(10, 0))->as_dict());
            }
            AppearanceCache cache;
            if (budget_full) cache.object_bytes = dovel_annot::draw::kMaxKeptObjectBytes;
            auto one_off = with_missing_appearances(doc);
            auto cold = with_missing_appearances_cached(doc, cache);
            ASSERT_TRUE(one_off && cold);
            EXPECT_EQ(written(*one_off), written(*cold));
            const std::size_t drawn = cache.size();
            EXPECT_GT(drawn, 0u);
            ASSERT_TRUE(cache.last);
            // Number 10, which both generations are stored under, is the one expected in
            // `restored`. In the other cases the list stays empty.
            EXPECT_EQ(cache.last->restored, c.second_generation ? std::vector<std::uint32_t>{10}
                                                                : std::vector<std::uint32_t>{});
            for (int round = 1; round <= 3; ++round) {
                SCOPED_TRACE(round);
                // The catalog gets a new value in every round, so the document is in a new state
                // and the cache can't return its last copy whole. It has to build the copy again
                // from the drawings it kept.
                set_key(doc, 1, "DVRound", Object::integer(round));
                // The second generation no longer listed: the first one's
                // drawing is stored as a cold copy stores it.
                if (c.second_generation && round == 2) {
                    // From this round on, generation 0 is the only listed form of object 10, on
                    // page 3. The size check below still expects `drawn` entries, so unlisting a
                    // comment doesn't drop its drawing from the cache.
                    set_key(doc, 3, "Annots", Object(Array{Object::reference(10, 0), Object::reference(11, 0)}));
                    set_key(doc, 4, "Annots", Object(Array{}));
                }
                auto again = with_missing_appearances_cached(doc, cache);
                auto fresh = with_missing_appearances(doc);
                ASSERT_TRUE(again && fresh);
                EXPECT_EQ(written(*again), written(*fresh));
                EXPECT_EQ(cache.size(), drawn);
            }
        }
    }
}

TEST(DisplayCopy, CachedDrawingsChargeTheRunsAllowanceAsDrawingThemWould) {
    // Seventy notes each bring in 64,001 values (an array of 32,000 one-number
    // arrays) before their rectangle, itself a reference: the run's allowance
    // lasts for 65 of them, and the rest, their rectangle left unresolved, are
    // not drawn. The same holds when the first 65 come from the cache and one
    // among them is drawn again.
    std::string nested = "[";
    // One outer array, 32,000 inner arrays and 32,000 numbers make the 64,001 values. The notes
    // all refer to this one object, but each is charged for it in full.
    for (int i = 0; i < 32'000; ++i) nested += "[0] ";
    nested += "]";
    std::vector<std::string> objects{nested, "[100 100 300 300]"};
    std::string listed;
    for (std::uint32_t k = 0; k < 70; ++k) {
        // The array is object 10 and the rectangle object 11, so note k is object 12 + k, from 12
        // to 81. The first 65 notes are objects 12 to 76.
        objects.push_back(fmt::format("<< /Subtype /Text /A 10 0 R /Rect 11 0 R /Contents (note {}) >>", k));
        listed += fmt::format("{} 0 R ", 12 + k);
    }
    const auto doc = two_pages(listed, "", objects);
    const auto drawn_count = [](const Document& copy) {
        std::size_t count = 0;
        for (std::uint32_t k = 0; k < 70; ++k) count += normal_of(copy, 12 + k).has_value();
        return count;
    };
    AppearanceCache cache;
    auto first = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(first);
    EXPECT_EQ(drawn_count(*first), 65u);
    // Note 3 is one of the 65 drawn, so the note drawn again has cached ones before it and after
    // it.
    for (std::uint32_t k : {3u}) {
        SCOPED_TRACE(k);
        Document edited = doc.clone();
        set_key(edited, 12 + k, "Contents", Object(dovel_cos::object::PdfString::text("changed")));
        auto again = with_missing_appearances_cached(edited, cache);
        const auto cold = with_missing_appearances(edited);
        ASSERT_TRUE(again && cold);
        // If drawings from the cache were free, the 64 reused notes would leave the allowance
        // nearly untouched and later notes would be drawn as well. The count would pass 65 and the
        // copy would no longer match the cold one.
        EXPECT_EQ(drawn_count(*again), 65u);
        EXPECT_EQ(written(*again), written(*cold));
    }
    // A cheaper first note leaves room for one more.
    Document cheaper = doc.clone();
    // Without /A the first note costs only a few values, and the 64,001 it saves pay for one more:
    // 1 cheap note and 65 costly ones make 66. Object 77, left out of the earlier copies, must now
    // be drawn, so the cache may not hold on to that result.
    ASSERT_TRUE(cheaper.update_dict(ObjRef{12, 0}, [](Dict& d) { d.remove("A"); }));
    auto again = with_missing_appearances_cached(cheaper, cache);
    ASSERT_TRUE(again);
    EXPECT_EQ(drawn_count(*again), 66u);
    EXPECT_EQ(written(*again), written(*with_missing_appearances(cheaper)));
}

TEST(DisplayCopy, AppearancesPastTheByteCapAreAppliedNotCached) {
    const auto doc = two_pages("10 0 R", "", {kSquare});
    AppearanceCache cache;
    // Leaves room for ten bytes, fewer than the square's drawing takes. The drawing still goes
    // into the copy. The cache neither stores it nor moves its count, so the total can't pass the
    // cap.
    cache.cached_bytes = dovel_annot::draw::kMaxCachedBytes - 10;
    auto copy = with_missing_appearances_cached(doc, cache);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(normal_of(*copy, 10));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.cached_bytes, dovel_annot::draw::kMaxCachedBytes - 10);
}

// The cache keeps its walk of the page tree for the next copy; after any
// change the copy and the pages walked are what a copy drawn cold makes of
// the edited document, and again of the first one after it.
TEST(DisplayCopy, TheKeptPageWalkFollowsEveryChangeOfTheTree) {
    const auto page_list = [](std::initializer_list<std::uint32_t> nums) {
        Array a;
        for (std::uint32_t n : nums) a.push_back(Object::reference(n, 0));
        return Object(std::move(a));
    };
    const auto fixture = [] {
        // Root 2 has page 3 and node 20, and node 20 has pages 4 and 5. The pages list comments in
        // three ways: page 3 in an array of its own, page 4 through object 30, and page 5 not at
        // all. A kept walk has to notice an edit in any of these places.
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R 20 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
        b.object(20, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R] >>");
        b.object(4, "<< /Type /Page /Parent 20 0 R /Annots 30 0 R >>");
        b.object(5, "<< /Type /Page /Parent 20 0 R >>");
        b.object(30, "[11 0 R]");
        // Not on the tree at first.
        b.object(40, "<< /Type /Page /Parent 20 0 R /Annots [12 0 R] >>");
        b.object(10, kSquare);
        b.object(11, "<< /Subtype /Link /Rect [10 10 50 50] >>");
        b.object(12, kInk);
        return open_built(b);
    };
    const struct {
        const char* name;
        std::function<void(Document&)> edit;
    } cases[] = {
        {"nothing changed", [](Document&) {}},
        {"a page's other entry", [](Document& d) { set_key(d, 3, "Contents", Object::reference(99, 0)); }},
        {"a page's direct list", [&](Document& d) { set_key(d, 3, "Annots", page_list({10, 12})); }},
        {"the list a page refers to", [&](Document& d) { d.set(30, 0, page_list({11, 12})); }},
        {"a page's list made direct", [&](Document& d) { set_key(d, 4, "Annots", page_list({12})); }},
        {"a page without a list gets one", [&](Document& d) { set_key(d, 5, "Annots", page_list({12})); }},
        {"a page made a node",
         [&](Document& d) {
             // As a node, page 5 makes way for page 40, which brings in the ink drawing 12.
             set_key(d, 5, "Type", Object::name("Pages"));
             set_key(d, 5, "Kids", page_list({40}));
         }},
        {"a page with kids left untyped", [&](Document& d) {
             // Three cases give page 5 the same kids and differ only in /Type: Pages, none, or
             // Page. The test doesn't fix how each is walked, only that the kept walk agrees with
             // a fresh one.
             ASSERT_TRUE(d.update_dict(ObjRef{5, 0}, [](Dict& p) { p.remove("Type"); }));
             set_key(d, 5, "Kids", page_list({40}));
         }},
        {"a page with kids still typed a page", [&](Document& d) { set_key(d, 5, "Kids", page_list({40})); }},
        {"a page no longer a dictionary", [](Document& d) { d.set(4, 0, Object::integer(4)); }},
        {"a node's kids in another order", [&](Document& d) { set_key(d, 20, "Kids", page_list({5, 4})); }},
        {"a node gains a kid", [&](Document& d) { set_key(d, 20, "Kids", page_list({4, 5, 40})); }},
        {"the catalog names another root", [](Document& d) { set_key(d, 1, "Pages", Object::reference(20, 0)); }},
        {"a page and its list both changed", [&](Document& d) {
             // Page 4 and the list it refers to change in one edit, so the kept walk has to follow
             // both at once.
             set_key(d, 4, "Rotate", Object::integer(90));
             d.set(30, 0, page_list({12}));
         }},
    };
    const auto pages_of = [](const Document& d) {
        // A fresh walk that doesn't use the cache: each page with its entries, in the order they
        // are found. The kept walk is compared with it, order included.
        std::vector<std::pair<ObjRef, std::vector<Object>>> out;
        EXPECT_TRUE(dovel_annot::lookup::each_page_annots(
            d, [&](ObjRef page, std::vector<Object> items) { out.emplace_back(page, std::move(items)); }));
        return out;
    };
    const auto same_copy = [](const std::optional<Document>& a, const std::optional<Document>& b) {
        // An edit can leave nothing to draw. With node 20 as the root, only pages 4 and 5 remain,
        // one listing a link and the other nothing. Neither way then gives a copy, and that counts
        // as agreement.
        if (!a || !b) return !a && !b;
        return written(*a) == written(*b);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Document doc = fixture();
        AppearanceCache cache;
        ASSERT_TRUE(with_missing_appearances_cached(doc, cache));
        Document edited = doc.clone();
        c.edit(edited);
        // Twice: the second call takes the walk the first one brought up.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            // An object nothing reads: a new document, the same tree.
            edited.add(Object::integer(round));
            const auto again = with_missing_appearances_cached(edited, cache);
            EXPECT_TRUE(same_copy(again, with_missing_appearances(edited)));
            ASSERT_TRUE(cache.walk);
            EXPECT_EQ(cache.walk->pages, pages_of(edited));
        }
        // The kept walk now describes the edited tree, so going back to `doc` is one more change
        // it has to follow.
        const auto back = with_missing_appearances_cached(doc, cache);
        EXPECT_TRUE(same_copy(back, with_missing_appearances(doc)));
        ASSERT_TRUE(cache.walk);
        EXPECT_EQ(cache.walk->pages, pages_of(doc));
    }
}

TEST(DisplayCopy, CommentsItReadsAreNotKeptInTheObjectCache) {
    // More comments than the object cache holds: the copies replace every
    // one, so reading them leaves what the cache held before in place (a
    // kept drawing holds its own share of what it read).
    constexpr std::uint32_t kComments = 1100;
    auto doc = open_built(many_squares(kComments));
    // Reading page 3 first puts it in the object cache as a marker. If the 1,100 comments were
    // kept there too, they would push it out, and the checks on number 3 and on evictions would
    // show it.
    ASSERT_TRUE(doc.resolve(Object(ObjRef{3, 0}))->as_dict());
    const auto check = [&](const std::optional<Document>& copy, const Document& from, const char* which) {
        SCOPED_TRACE(which);
        ASSERT_TRUE(copy);
        auto lock = from.objects->lock();
        EXPECT_TRUE(lock->contains(3));
        EXPECT_EQ(lock->evictions(), 0u);
        for (std::uint32_t i = 0; i < kComments; ++i) {
            // A comment must be missing from the object cache and still have its appearance in the
            // copy: it was read, but not kept.
            ASSERT_FALSE(lock->contains(10 + i)) << i;
            ASSERT_TRUE(normal_of(*copy, 10 + i)) << i;
        }
    };
    check(with_missing_appearances(doc), doc, "one-off copy");
    AppearanceCache cache;
    check(with_missing_appearances_cached(doc, cache), doc, "first cached copy");
    EXPECT_EQ(cache.size(), kComments);
    // An edit of one comment: it is read and drawn again, the others come
    // from the cache.
    Document edited = doc;
    // The whole object is replaced in `edited`. The check after it looks at the object cache
    // through `doc` again, where page 3 must still be in place.
    edited.set(10, 0, Object(tu::parse_dict("<< /Type /Annot /Subtype /Square /Rect [0 0 30 30] /C [0 0 1] >>")));
    check(with_missing_appearances_cached(edited, cache), doc, "second cached copy");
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
    // With no /Pages in the catalog there are no pages to look at. The call treats this like a
    // document with nothing to draw and returns no copy.
    b.object(1, "<< /Type /Catalog >>");
    EXPECT_FALSE(with_missing_appearances(open_built(b)));
}

TEST(StandardStamp, OtherProgramsStamps) {
    // Names are matched exactly, case included: /approved and /SBApproved get the grey crossed
    // box, as does /IT /StampImage. No name, or a string in its place, gives DRAFT. The program's
    // own keys /DVStamp, /DVPicture and /DVOutline make the function return nothing.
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
        // The corners are given in reverse, so the function has to put them in order as [10 10 110
        // 50]. The crossed box shows the result: a line of width 1 kept inside starts at 10 + 0.5
        // = 10.5 and measures 100 - 1 = 99 by 40 - 1 = 39. The row with a second /Rect counts on
        // the later entry being used.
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
        // The graphics state must be set exactly when the stamp has an opacity. This is checked in
        // both directions for every row that gives a stamp.
        EXPECT_EQ(text.find("/GS0 gs") != std::string::npos,
                  std::string_view(c.keys).find("/CA") != std::string_view::npos)
            << c.keys;
    }
    // In a display copy, and not when the program's own stamp can't be drawn.
    const auto doc = two_pages("10 0 R 11 0 R", "", {
        "<< /Subtype /Stamp /Rect [10 10 110 50] /Name /Approved >>",
        "<< /Subtype /Stamp /Rect [10 10 110 50] /Name /Approved /DVStamp true /DVStampRotate 90 "
        "/DVByLine 5 >>"});
    // The second stamp's /DVByLine is a number and not text, which doesn't keep the stamp from
    // being drawn.
    auto copy = with_missing_appearances(doc);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(normal_of(*copy, 10));
    EXPECT_TRUE(normal_of(*copy, 11));  // drawn as the program's own
    const auto other = two_pages("10 0 R", "", {
        "<< /Subtype /Stamp /Rect [10 10 110 10.5] /Name /Approved /DVStamp true /DVStampRotate 90 >>"});
    // The rectangle is only 0.5 high, and no appearance comes of it. /Name /Approved would be a
    // known standard stamp, but /DVStamp marks this one as the program's own, so it isn't drawn as
    // another program's stamp in its place.
    EXPECT_FALSE(with_missing_appearances(other));
}

}  // namespace
