// 3D models: recognising the formats and the size limit, the objects and keys
// an added model writes, the frame and poster appearances, the version and
// extension raised for the format, and reading models back; saved files pass
// qpdf's check and read back the same bytes.
#include "annot/threed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annot/appearance.h"
#include "annot/lookup.h"
#include "annot/model3d.h"
#include "annot/modify.h"
#include "annot/test_util.h"
#include "cos/full_save.h"
#include "cos/writer.h"
#include "fonts/std14.h"
#include "testing/corpus.h"

namespace dovel_annot::threed {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// NaN makes every ordered comparison false, so a range check has to be written to refuse it. The
// tests put it in rectangles and picture sizes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The two values end up in the annotation's /NM and /M; a default Meta writes neither key.
const types::Meta kModelMeta{"id-3d", "D:20240102030405Z"};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The four signature bytes followed by 300 that wrap at 256, for example i = 37 gives 259, stored
// as 3. The mix of zeros and high bytes shows up any step that treats the model as text.
const std::vector<std::uint8_t> kU3d = [] {
    std::vector<std::uint8_t> b = {'U', '3', 'D', 0};
    for (int i = 0; i < 300; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
    return b;
}();
const std::vector<std::uint8_t> kPrc = bytes_of("PRC model bytes PRC model bytes");

// One page (three with `pages`), a header of `version` and the catalog's
// extra entries.
Document model_doc(std::string_view version = "1.7", std::string_view catalog_extra = "", int pages = 1,
                   std::string_view extra_objects_10 = "") {
    // Object numbers are fixed: 1 is the catalog, 2 the page tree, 3 onward the pages, and 10 is
    // kept for the extra object, so that catalog_extra can name it as 10 0 R.
    dovel_testing::PdfBuilder b;
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", catalog_extra));
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, pages));
    for (int i = 0; i < pages; ++i) {
        // The third page carries an inline text note, which gives the reading tests an annotation
        // that isn't 3D.
        b.object(3 + i, i == 2 ? "<< /Type /Page /Parent 2 0 R /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>] >>"
                               : "<< /Type /Page /Parent 2 0 R >>");
    }
    if (!extra_objects_10.empty()) b.object(10, extra_objects_10);
    std::string src = b.build(1);
    // The version follows the five characters of "%PDF-". It must be three characters long, since
    // any other length would shift the bytes that the cross-reference offsets point to.
    src.replace(5, 3, version);
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(src.begin(), src.end()));
    if (!doc) {
        // The failure is recorded and an empty document returned, because a helper with a return
        // value can't use the ASSERT macros.
        ADD_FAILURE() << doc.error().message();
        return Document::new_empty();
    }
    return std::move(*doc);
}

// The text as the writer would save it, with its exact spacing, so expected strings must follow
// that form, as in "<</A /PO>>".
std::string written(const Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    return std::string(out.begin(), out.end());
}

// Joins the keys in the dictionary's own order, so comparing the result checks the order of
// writing as well as which keys are present.
std::string keys(const Dict& d) {
    std::string out;
    for (const auto& [k, v] : d) out += (out.empty() ? "" : " ") + k;
    return out;
}

// Returns a copy, which lets a test hold the catalog from before a change and compare it later. A
// missing or odd root gives an empty dictionary.
Dict catalog(const Document& doc) {
    auto root = doc.root();
    auto o = root ? doc.get(root->num, root->generation) : nullptr;
    return o && o->as_dict() ? *o->as_dict() : Dict();
}

// A position past the end gives an empty dictionary, but the page index is used as it comes, so
// callers must name a page that exists.
Dict annot_at(const Document& doc, std::uint64_t page, std::uint64_t position) {
    auto pages = lookup::page_refs(doc);
    if (!pages) return {};
    const auto items = lookup::annots(doc, (*pages)[page]);
    if (position >= items.size()) return {};
    return doc.dict(items[position]).value_or(Dict());
}

// The content of the annotation's normal appearance and its resources.
std::pair<std::string, Dict> appearance_of(const Document& doc, const Dict& annot) {
    // Walks from /AP to /N to the form stream. A gap on the way gives an empty pair, and content
    // that fails to decode gives an empty string, so a comparison with the expected content then
    // fails instead of crashing.
    const Object* ap = annot.get("AP");
    const Object* n = ap && ap->as_dict() ? ap->as_dict()->get("N") : nullptr;
    auto form = n ? doc.resolve(*n) : nullptr;
    if (!form || !form->as_stream()) return {};
    auto content = form->as_stream()->decoded();
    const Object* res = form->as_stream()->dict.get("Resources");
    return {content ? std::string(content->begin(), content->end()) : "",
            res && res->as_dict() ? *res->as_dict() : Dict()};
}

// The default rectangle is 200 by 150 points. The page is left at the default of NewModel, which
// the tests rely on being the first.
NewModel model(const std::vector<std::uint8_t>& data, std::array<double, 4> rect = {100, 100, 300, 250}) {
    NewModel m;
    m.data = data;
    m.rect = rect;
    return m;
}

// Covers recognition by leading bytes, then the limit from both sides: the largest size accepted
// and one byte more.
TEST(CheckModel, FormatsBySignatureAndTheSizeLimit) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<ModelFormat::Value> format;
    };
    // PRC is known by three bytes and whatever follows them, while U3D needs a zero as its fourth,
    // so "U3D" alone and "U3DX" are both refused.
    const Case cases[] = {
        {{}, std::nullopt},
        {bytes_of("PR"), std::nullopt},
        {bytes_of("PRC"), ModelFormat::Prc},
        {bytes_of("U3D"), std::nullopt},
        {{'U', '3', 'D', 0}, ModelFormat::U3d},
        {bytes_of("U3DX"), std::nullopt},
        {bytes_of("u3d\0"), std::nullopt},
        {bytes_of("PRCX and more"), ModelFormat::Prc},
    };
    for (const auto& c : cases) {
        auto r = check_model(c.bytes);
        if (c.format) {
            ASSERT_TRUE(r) << c.bytes.size();
            EXPECT_EQ(static_cast<ModelFormat::Value>(*r), *c.format);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), AnnotError::Kind::NotA3dModel);
            EXPECT_EQ(r.error().message(), "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)");
        }
    }
    // Filled with zeros, so setting three letters completes the U3D signature: the fourth byte is
    // already zero.
    std::vector<std::uint8_t> largest(kMaxModel, 0);
    largest[0] = 'U', largest[1] = '3', largest[2] = 'D';
    EXPECT_TRUE(check_model(largest));
    // One byte over the limit, 268435456 + 1, which is the count the message must show.
    largest.push_back(0);
    auto over = check_model(largest);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "the 3D model is 268435457 bytes; the largest accepted is 268435456");
    // The size is refused before the signature is looked at.
    largest[0] = 'X';
    EXPECT_EQ(check_model(largest).error().kind(), AnnotError::Kind::ModelTooLarge);
}

// Adds three models to one page and checks what each leaves behind: the keys and their order, the
// compressed stream, the object numbers, and a returned position that grows from 0.
TEST(AddModel, WritesTheStreamTheFormAndTheAnnotationInOrder) {
    Document doc = model_doc();
    // The corners are given upper right first, to show that they are put in order: 300, 250, 100,
    // 100 must be written as 100, 100, 300, 250.
    NewModel m = model(kU3d, {300, 250, 100, 100});
    m.contents = "Gear box";
    m.activation = Activation::PageOpen;
    auto first = add_3d_model(doc, m, kModelMeta);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, 0u);
    const Dict a = annot_at(doc, 0, 0);
    // The order is part of the check. Contents, NM and M appear because this model sets them; the
    // plain one further down lacks all three.
    EXPECT_EQ(keys(a), "Type Subtype Rect P F Contents NM M 3DD 3DA AP");
    EXPECT_EQ(written(*a.get("Rect")), "[100 100 300 250]");
    // Whole reals are written without a decimal point, so the text above can't tell them from
    // integers and the kind is checked separately.
    for (const auto& v : *a.get("Rect")->as_array()) EXPECT_EQ(v.kind(), Object::Kind::Real);
    EXPECT_EQ(written(*a.get("F")), "4");
    EXPECT_EQ(written(*a.get("3DA")), "<</A /PO>>");
    EXPECT_EQ(written(*a.get("P")), "3 0 R");
    EXPECT_EQ(written(*a.get("M")), "(D:20240102030405Z)");
    auto stream = doc.resolve(*a.get("3DD"));
    ASSERT_TRUE(stream && stream->as_stream());
    // The first twelve characters are exactly "Type Subtype"; the keys after them are left open
    // here.
    EXPECT_EQ(keys(stream->as_stream()->dict).substr(0, 12), "Type Subtype");
    EXPECT_EQ(stream->as_stream()->dict.name("Subtype"), "U3D");
    EXPECT_EQ(stream->as_stream()->dict.name("Filter"), "FlateDecode");
    // Decoding must give back the input byte for byte, so the compression loses nothing.
    EXPECT_EQ(stream->as_stream()->decoded().value(), kU3d);
    // The objects are the stream, the form and the annotation, in that order.
    const auto stream_ref = a.get("3DD")->as_ref().value();
    const auto form_ref = a.get("AP")->as_dict()->get("N")->as_ref().value();
    // The form takes the number straight after the stream's, which holds only while nothing else
    // is added to the document between the two.
    EXPECT_EQ(form_ref.num, stream_ref.num + 1);

    // Without contents or a name, neither key; the next position is 1.
    NewModel plain = model(kPrc);
    // The three activations map to /PO for opening the page, /XA for a click and /PV for the page
    // becoming visible; this test writes each once.
    plain.activation = Activation::Click;
    auto second = add_3d_model(doc, plain, types::Meta{});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 1u);
    const Dict b = annot_at(doc, 0, 1);
    EXPECT_EQ(keys(b), "Type Subtype Rect P F 3DD 3DA AP");
    EXPECT_EQ(written(*b.get("3DA")), "<</A /XA>>");
    // The first model is used again with only the activation changed, and lands at position 2,
    // after the plain one.
    m.activation = Activation::PageVisible;
    ASSERT_TRUE(add_3d_model(doc, m, kModelMeta));
    EXPECT_EQ(written(*annot_at(doc, 0, 2).get("3DA")), "<</A /PV>>");
}

// The first two cases carry more than one mistake, and the refusal they get shows the order of the
// checks: the model's bytes, then the page, then the rectangle.
TEST(AddModel, RefusalsInTheirOrderLeaveThePageAlone) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        std::uint64_t page;
        std::array<double, 4> rect;
        std::string message;
    };
    // One message serves every bad rectangle: a side under 1 point, a coordinate too far out, an
    // infinity or a NaN.
    const std::string bad_rect = "invalid rectangle for the 3D model (each side at least 1 pt)";
    const std::vector<Case> cases = {
        {"not a model before a bad page", bytes_of("ABCD"), 9, {0, 0, 0, 0},
         "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)"},
        {"no page before a bad rectangle", kU3d, 1, {kNaN, 0, 0, 0}, "there is no page 2"},
        {"NaN", kU3d, 0, {kNaN, 0, 100, 100}, bad_rect},
        {"0.5 wide", kU3d, 0, {0, 0, 0.5, 100}, bad_rect},
        {"0.5 high", kU3d, 0, {0, 100, 100, 100.5}, bad_rect},
        {"too far", kU3d, 0, {0, 0, 10'000'000, 100}, bad_rect},
        {"infinite", kU3d, 0, {0, 0, std::numeric_limits<double>::infinity(), 100}, bad_rect},
    };
    for (const auto& c : cases) {
        // A 1.4 header would need its version raised for U3D, so a catalog changed before a
        // refusal would show up among the modified objects.
        Document doc = model_doc("1.4");
        NewModel m = model(c.data, c.rect);
        m.page = c.page;
        auto r = add_3d_model(doc, m, kModelMeta);
        ASSERT_FALSE(r) << c.what;
        // The page refusal is checked by its kind only; its text in the table just picks this
        // branch.
        if (c.message.starts_with("there is no page")) {
            EXPECT_EQ(r.error().kind(), AnnotError::Kind::NoPage) << c.what;
        } else {
            EXPECT_EQ(r.error().message(), c.message) << c.what;
        }
        // A refusal must come before the first write, since a caller gets no chance to undo half
        // an addition.
        EXPECT_TRUE(doc.modified_objects().empty()) << c.what;
    }
    // A side of exactly 1 is accepted.
    Document doc = model_doc();
    // From 10 to 11 on both axes, which puts the limit itself on the accepted side.
    EXPECT_TRUE(add_3d_model(doc, model(kU3d, {10, 10, 11, 11}), kModelMeta));
}

// The label's size is the smallest of 14, 0.4 of the height and 0.8 of the width over the label's
// width at size 1. Below 2 the label is left out and only the frame is drawn.
TEST(AddModel, TheFrameIsLabelledWhenTheLabelFits) {
    // The label's width at size 1. Text width grows in step with the size, so tw times the size is
    // the width at that size, and the cases can state their rectangles in terms of it.
    const double tw = appearance::text_width_in(dovel_fonts::std14::Std14::Helvetica, kFrameLabel, 1);
    ASSERT_GT(tw, 0);
    struct Case {
        std::array<double, 4> rect;
        std::optional<double> size;  // none: no label
    };
    // Worked through: a width of 2.4 tw gives 0.8 * 2.4 = 1.92 and a height of 4.9 gives 1.96,
    // both under 2 and so without a label. A height of 20 gives 0.4 * 20 = 8, and a width of 10 tw
    // gives 0.8 * 10 = 8.
    const Case cases[] = {
        {{0, 0, 400, 300}, 14},                    // the largest size
        {{0, 0, 2.4 * tw, 100}, std::nullopt},     // 0.8 w / tw below 2
        {{0, 0, 400, 4.9}, std::nullopt},          // 0.4 h below 2
        {{0, 0, 400, 20}, 8},                      // 0.4 h
        {{0, 0, 10 * tw, 400}, 8},                 // 0.8 w / tw
    };
    for (const auto& c : cases) {
        Document doc = model_doc();
        ASSERT_TRUE(add_3d_model(doc, model(kU3d, c.rect), kModelMeta));
        const auto [content, resources] = appearance_of(doc, annot_at(doc, 0, 0));
        const double w = c.rect[2] - c.rect[0], h = c.rect[3] - c.rect[1];
        // A grey fill over the whole box, then a border 1 wide. The border is inset by 0.5 and is
        // w - 1 by h - 1, so its outer edge falls on the box's edge and isn't clipped.
        std::string expected = fmt::format("0.94 g 0 0 {} {} re f\n0.45 G 1 w 0.5 0.5 {} {} re S\n", modify::n(w),
                                           modify::n(h), modify::n(w - 1), modify::n(h - 1));
        if (c.size) {
            // The label is centred, with 0.7 of its size taken as the height of the letters. In
            // the box 20 high with size 8 the baseline sits at (20 - 5.6) / 2 = 7.2.
            expected += fmt::format("BT 0.3 g /Helv {} Tf {} {} Td (3D model) Tj ET\n", modify::n(*c.size),
                                    modify::n((w - tw * *c.size) * 0.5), modify::n((h - 0.7 * *c.size) * 0.5));
            EXPECT_EQ(keys(resources), "Font") << w << " x " << h;
        } else {
            // Without a label the content uses no font, so the form must not list one.
            EXPECT_TRUE(resources.empty()) << w << " x " << h;
        }
        EXPECT_EQ(content, expected) << w << " x " << h;
    }
}

// Checks both ways of placing a poster and the limits on its rectangle. An accepted poster
// replaces the grey frame altogether, as the content holds nothing but the picture.
TEST(AddModel, PostersMustFitInsideTheRectangle) {
    const std::array<double, 4> box{100, 100, 300, 250};
    struct Case {
        std::array<double, 4> poster;
        bool image;
        std::array<double, 2> natural;
        std::string result;  // the content, or the refusal
    };
    const std::string outside = "the poster must fit inside the 3D model's rectangle";
    // An image fills a unit square, so its scale is the poster's size, 200 by 100. Other pictures
    // are scaled from their natural size, 200 / 400 = 0.5. The offset is the poster's own lower
    // left corner, 100 125, not its distance from the box. An overhang of 1e-10 passes as
    // rounding, while one of 0.01 is refused. A natural size of zero or NaN is refused, but images
    // give none and still pass.
    const std::vector<Case> cases = {
        {{100, 125, 300, 225}, true, {}, "q 200 0 0 100 100 125 cm /Pic Do Q\n"},
        {{300, 225, 100, 125}, false, {400, 200}, "q 0.5 0 0 0.5 100 125 cm /Pic Do Q\n"},
        {{100 - 1e-10, 100, 300 + 1e-10, 250}, true, {}, "q 200 0 0 150 100 100 cm /Pic Do Q\n"},
        {{99.99, 100, 300, 250}, true, {}, outside},
        {{100, 100, 300, 250.01}, true, {}, outside},
        {{kNaN, 100, 300, 250}, true, {}, outside},
        {{150, 150, 150, 200}, true, {}, outside},
        {{100, 100, 300, 250}, false, {0, 100}, "the poster picture has no size"},
        {{100, 100, 300, 250}, false, {100, kNaN}, "the poster picture has no size"},
    };
    for (const auto& c : cases) {
        Document doc = model_doc();
        NewModel m = model(kU3d, box);
        // The poster is passed as a reference to an object already in the document, and the
        // resources must name that same object as /Pic.
        m.poster = ModelPoster{ObjRef{2, 0}, c.natural, c.poster, c.image};
        auto r = add_3d_model(doc, m, kModelMeta);
        if (c.result.starts_with("q ")) {
            ASSERT_TRUE(r) << r.error().message();
            const auto [content, resources] = appearance_of(doc, annot_at(doc, 0, 0));
            EXPECT_EQ(content, c.result);
            EXPECT_EQ(written(Object(resources)), "<</XObject <</Pic 2 0 R>>>>");
        } else {
            ASSERT_FALSE(r) << c.result;
            EXPECT_EQ(r.error().message(), c.result);
            // As with the other refusals, nothing may have been written by the time the poster is
            // turned down.
            EXPECT_TRUE(doc.modified_objects().empty());
        }
    }
}

// U3D needs version 1.6. PRC needs 1.7 together with an ADBE extension entry of level 1 or more,
// and in a 2.0 file it needs neither. The table pairs each starting state with the catalog
// expected after adding one model.
TEST(AddModel, TheVersionAndTheExtensionFollowTheFormat) {
    struct Case {
        const char* what;
        const char* header;
        const char* catalog;
        bool prc;
        const char* version;     // the catalog's /Version after, "-" for none
        const char* extensions;  // the catalog's /Extensions after, "-" for none
        const char* object10 = "";
    };
    // The catalog's /Version is written only when neither the header nor the catalog is high
    // enough: a 1.4 header with /1.6.1 stays as it is. Level 3 is kept, level 0 is raised to 1
    // with its keys left in their places, and entries of other developers survive. An /Extensions
    // or ADBE entry of the wrong type, or a reference that loops, is left untouched and the model
    // is still added.
    const Case cases[] = {
        {"U3D raises 1.4", "1.4", "", false, "/1.6", "-"},
        {"U3D in 1.7", "1.7", "", false, "-", "-"},
        {"U3D with a catalog at 1.6", "1.4", "/Version /1.6", false, "/1.6", "-"},
        {"U3D with a longer catalog version", "1.4", "/Version /1.6.1", false, "/1.6.1", "-"},
        {"PRC raises 1.4", "1.4", "", true, "/1.7", "<</ADBE <</BaseVersion /1.7/ExtensionLevel 1>>>>"},
        {"PRC in 1.7", "1.7", "", true, "-", "<</ADBE <</BaseVersion /1.7/ExtensionLevel 1>>>>"},
        {"PRC beside another extension", "1.7", "/Extensions << /XYZ << /Level 2 >> >>", true, "-",
         "<</XYZ <</Level 2>>/ADBE <</BaseVersion /1.7/ExtensionLevel 1>>>>"},
        {"PRC with ADBE level 3", "1.7", "/Extensions << /ADBE << /BaseVersion /1.7/ExtensionLevel 3 >> >>", true,
         "-", "<</ADBE <</BaseVersion /1.7/ExtensionLevel 3>>>>"},
        {"PRC with ADBE level 0", "1.7", "/Extensions << /ADBE << /ExtensionLevel 0 /BaseVersion /1.5 >> >>", true,
         "-", "<</ADBE <</ExtensionLevel 1/BaseVersion /1.7>>>>"},
        {"PRC with extensions by reference", "1.7", "/Extensions 10 0 R", true, "-",
         "<</ADBE <</BaseVersion /1.7/ExtensionLevel 1>>>>", "<< >>"},
        {"PRC with extensions as an array", "1.7", "/Extensions [1 2]", true, "-", "[1 2]"},
        {"PRC with an ADBE array", "1.7", "/Extensions << /ADBE [1] >>", true, "-", "<</ADBE [1]>>"},
        {"PRC with a reference loop", "1.7", "/Extensions 10 0 R", true, "-", "10 0 R", "10 0 R"},
        {"PRC in 2.0", "2.0", "", true, "-", "-"},
    };
    for (const auto& c : cases) {
        // Object 10 exists only in the cases that give it text; there it holds what /Extensions
        // refers to.
        Document doc = model_doc(c.header, c.catalog, 1, c.object10);
        auto r = add_3d_model(doc, model(c.prc ? kPrc : kU3d), kModelMeta);
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        const Dict cat = catalog(doc);
        const Object* v = cat.get("Version");
        // The entry is taken as it stands in the catalog, without following a reference. So the
        // case by reference shows that the raised dictionary is written directly into the catalog,
        // while the loop keeps its 10 0 R.
        const Object* e = cat.get("Extensions");
        EXPECT_EQ(v ? written(*v) : "-", c.version) << c.what;
        EXPECT_EQ(e ? written(*e) : "-", c.extensions) << c.what;
        // A second model finds everything in place.
        const Dict before = catalog(doc);
        ASSERT_TRUE(add_3d_model(doc, model(c.prc ? kPrc : kU3d), kModelMeta));
        // Adding again must leave the catalog equal to the copy, so there is no second ADBE entry
        // and no further raise.
        EXPECT_EQ(catalog(doc), before) << c.what;
    }
}

// Either source is enough by itself: a high header, or a catalog /Version that is high enough
// under a lower header.
TEST(AtLeast, HeaderThenCatalogByteComparison) {
    EXPECT_TRUE(at_least(model_doc("1.7"), "1.6"));
    EXPECT_TRUE(at_least(model_doc("1.7"), "1.7"));
    EXPECT_FALSE(at_least(model_doc("1.7"), "2.0"));
    EXPECT_TRUE(at_least(model_doc("1.4", "/Version /1.7"), "1.7"));
    // A string isn't a name, so this /Version is ignored and the 1.4 header decides.
    EXPECT_FALSE(at_least(model_doc("1.4", "/Version (1.7)"), "1.7"));
    // Versions are compared as bytes and not as numbers: "1" is a shorter prefix and sorts before
    // "1.1", while "1.10" on the next line is longer and sorts after it.
    EXPECT_FALSE(at_least(model_doc("1.0", "/Version /1"), "1.1"));
    EXPECT_TRUE(at_least(model_doc("1.0", "/Version /1.10"), "1.1"));
    // A /Version given by reference is followed to the name in object 10.
    EXPECT_TRUE(at_least(model_doc("1.4", "/Version 10 0 R", 1, "/2.0"), "2.0"));
}

// Takes models through the whole circle: added, listed, decoded, then saved, opened again and
// decoded once more.
TEST(ReadModel, ListsAndDecodesWhatWasAdded) {
    Document doc = model_doc("1.7", "", 3);
    ASSERT_TRUE(add_3d_model(doc, model(kU3d), kModelMeta));
    NewModel prc = model(kPrc);
    ASSERT_TRUE(add_3d_model(doc, prc, kModelMeta));
    // The positions returned are the ones that model_3d takes, here both entries of the first
    // page.
    EXPECT_EQ(model3d::model_3d_annotations(doc, 0).value(), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(model3d::model_3d_annotations(doc, 1).value().empty());
    // Page indexes start at 0, so 3 is one past the last of three pages. That is an error, whereas
    // a page without 3D annotations gives an empty list.
    EXPECT_EQ(model3d::model_3d_annotations(doc, 3).error().kind(), AnnotError::Kind::NoPage);
    auto u3d = model3d::model_3d(doc, 0, 0);
    ASSERT_TRUE(u3d) << u3d.error().message();
    EXPECT_EQ(u3d->bytes, kU3d);
    EXPECT_EQ(u3d->format, ModelFormat::U3d);
    auto p = model3d::model_3d(doc, 0, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bytes, kPrc);
    EXPECT_EQ(p->format, ModelFormat::Prc);

    // The note on the third page. Indexes count from 0 but messages from 1, so page 2, position 0
    // is reported as annotation 1 on page 3.
    auto text = model3d::model_3d(doc, 2, 0);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "annotation 1 on page 3 is not a 3D annotation");
    // The page has two annotations, so position 2 is past the end. That gets a different kind of
    // error from the wrong type above and from the missing page below.
    EXPECT_EQ(model3d::model_3d(doc, 0, 2).error().kind(), AnnotError::Kind::NoComment);
    EXPECT_EQ(model3d::model_3d(doc, 5, 0).error().kind(), AnnotError::Kind::NoPage);

    // The saved file passes qpdf and reads back the same bytes.
    auto saved = dovel_cos::writer::write_full(doc, {});
    ASSERT_TRUE(saved);
    auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(saved->begin(), saved->end()));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(model3d::model_3d(*reopened, 0, 0).value().bytes, kU3d);
    // The reading back above doesn't depend on qpdf; only this check is left out where the tool
    // isn't installed.
    if (dovel_testing::have_tool("qpdf")) {
        const dovel_testing::TempDir dir;
        const auto path = dir.path() / "model.pdf";
        dovel_testing::write_file(path, saved->data(), saved->size());
        // An exit code of 0 is stricter than mere success, as qpdf ends with 3 when it has
        // warnings.
        EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", path.string()}).exit_code, 0);
    }
}

// Reads annotations built by hand: the stream named directly, through an inline /3DRef or through
// one in an object of its own, and then each way in which a stream can be missing or unusable.
TEST(ReadModel, ReferencesFormatsAndBrokenStreams) {
    struct Case {
        const char* annot;    // object 5, the page's only annotation
        const char* object6;  // a stream or dictionary it names
        const char* result;   // the bytes, or the refusal
    };
    // The format comes from the stream's /Subtype, so a stream without one is reported as "none"
    // and an unknown one by its name. An annotation that isn't 3D is refused before its model is
    // looked for.
    const Case cases[] = {
        {"<< /Subtype /3D /3DD 6 0 R >>", "U3D\0", "U3D"},
        {"<< /Subtype /3D /3DD << /Type /3DRef /3D 7 0 R >> >>", "", "PRCdata"},
        {"<< /Subtype /3D /3DD 8 0 R >>", "", "PRCdata"},
        {"<< /Subtype /3D >>", "", "annotation 1 on page 1 has no 3D stream"},
        {"<< /Subtype /3D /3DD << /Type /3DRef >> >>", "", "annotation 1 on page 1 has no 3D stream"},
        {"<< /Subtype /3D /3DD 9 0 R >>", "", "annotation 1 on page 1's 3D stream is of an unknown format (none)"},
        {"<< /Subtype /3D /3DD 11 0 R >>", "",
         "annotation 1 on page 1's 3D stream is of an unknown format (VRML)"},
        {"<< /Subtype /3D /3DD 12 0 R >>", "", "annotation 1 on page 1's 3D stream could not be decoded: "},
        {"<< /Subtype /Square >>", "", "annotation 1 on page 1 is not a 3D annotation"},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [5 0 R] >>");
        b.object(5, c.annot);
        // The length is given explicitly because a plain literal would end at the zero byte, which
        // is the fourth byte of the data.
        b.stream(6, "/Type /3D /Subtype /U3D", std::string_view("U3D\0", 4));
        b.stream(7, "/Type /3D /Subtype /PRC", "PRCdata");
        b.object(8, "<< /Type /3DRef /3D 7 0 R >>");
        b.stream(9, "/Type /3D", "x");
        b.stream(11, "/Type /3D /Subtype /VRML", "x");
        // The subtype is a known one and only the filter is not, so the read gets past the format
        // check and fails in decoding.
        b.stream(12, "/Type /3D /Subtype /U3D /Filter /NoSuchFilter", "x");
        Document doc = test_util::open_built(b);
        auto r = model3d::model_3d(doc, 0, 0);
        const std::string want = c.result;
        if (r) {
            // The table's C string ends at its zero byte, so "U3D" is turned back into the four
            // bytes stored in object 6.
            EXPECT_EQ(std::string(r->bytes.begin(), r->bytes.end()), std::string(want == "U3D" ? std::string("U3D\0", 4) : want))
                << c.annot;
        } else {
            // Only the start is compared, since the decoder's own words follow the colon in the
            // decoding case.
            EXPECT_TRUE(r.error().message().starts_with(want)) << c.annot << ": " << r.error().message();
            // Expected bytes such as "PRCdata" don't contain this phrase, so a refusal where data
            // was wanted is caught here too.
            EXPECT_NE(want.find("annotation 1 on page 1"), std::string::npos) << c.annot << ": " << r.error().message();
        }
    }
}

}  // namespace
}  // namespace dovel_annot::threed

namespace dovel_annot::threed {
namespace {

// A stream that decodes to one byte more than a model may hold is refused
// with the decoder's words, not cut short.
TEST(ReadModel, DecodingStopsAtTheLimit) {
    // The stream and annotation are put together by hand, because add_3d_model checks the
    // signature and size first and would never write such a model.
    Document doc = model_doc();
    // One byte over the limit when decoded. A run of zeros compresses very well, so the stored
    // stream is small and only decoding can reveal its size.
    const std::vector<std::uint8_t> zeros(kMaxModelStream + 1, 0);
    Dict d;
    d.set("Type", Object::name("3D"));
    // A known format, so that the refusal can only come from decoding.
    d.set("Subtype", Object::name("U3D"));
    const std::uint32_t s = doc.add(Object(dovel_cos::object::Stream::flate(std::move(d), zeros)));
    Dict annot;
    annot.set("Subtype", Object::name("3D"));
    annot.set("3DD", Object(ObjRef{s, 0}));
    const std::uint32_t a = doc.add(Object(std::move(annot)));
    auto pages = lookup::page_refs(doc);
    ASSERT_TRUE(pages);
    // Makes the page's list exactly this one annotation, which is therefore at position 0 in the
    // read below.
    ASSERT_TRUE(lookup::set_annots(doc, pages->front(), {Object(ObjRef{a, 0})}));
    auto r = model3d::model_3d(doc, 0, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("annotation 1 on page 1's 3D stream could not be decoded: "))
        << r.error().message();
}

}  // namespace
}  // namespace dovel_annot::threed
