// Flattening: the decisions for each annotation (kind, reply, optional
// content, retained set, field value), the appearance chosen and its
// placement, the removal of pop-ups and replies, the field tree pruning, the
// refusal, and whole requests on small files checked with qpdf and drawn with
// pdftoppm against the unflattened file.
#include "edit/flatten.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include <unistd.h>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/marks.h"
#include "edit/test_util.h"
#include "fonts/shaping.h"
#include "fonts/without_own_faces.h"
#include "model/document_source.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"

namespace dovel_edit::flatten {
namespace {

namespace fs = std::filesystem;
using dovel_edit::testing::open_pdf;
using dovel_testing::PdfBuilder;

// Catalog 1 (with `catalog_extra`), pages 2, page 3 with `page_extra`
// (e.g. "/Annots [10 0 R]"), content 4 drawing a grey band; the caller adds
// objects from 10 on.
PdfBuilder one_page(std::string_view page_extra, std::string_view catalog_extra = "") {
    PdfBuilder b;
    b.object(1, fmt::format("<</Type /Catalog /Pages 2 0 R {}>>", catalog_extra))
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, fmt::format("<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R {}>>",
                               page_extra))
        .stream(4, "", "0.8 g 0 0 300 20 re f");
    return b;
}

// A Form appearance filling its box with one colour.
constexpr std::string_view kRedBox = "1 0 0 rg 0 0 100 50 re f";
// The box is 100 by 50. A /Rect of that size gives a scale of 1, so the matrices in these tests
// show just the lower-left corner of the rectangle.
constexpr std::string_view kForm = "/Type /XObject /Subtype /Form /BBox [0 0 100 50]";

// Reads the object with generation 0. One that is missing or isn't a dictionary comes back as an
// empty dictionary, so a check on an entry then fails on the entry's absence.
Dict dict_at(const Document& doc, std::uint32_t num) { return doc.dict(Object(ObjRef{num, 0})).value_or(Dict{}); }

// Gives an empty string both for something that isn't a stream and for one that can't be decoded.
// Tests compare with text that isn't empty, so either case shows as a failure.
std::string decoded(const Document& doc, const Object& o) {
    auto r = doc.resolve(o);
    const auto* s = r->as_stream();
    if (!s) return {};
    auto bytes = doc.decoding_view(*s).decoded();
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The decoded content streams of page 0 tagged Flattened.
std::vector<std::string> flattened_streams(const Document& doc) {
    std::vector<std::string> out;
    const auto pages = dovel_model::pages(doc);
    const Object* c = pages.at(0).dict.get("Contents");
    if (!c) return out;
    auto resolved = doc.resolve(*c);
    // /Contents may be one stream or an array of them; both become a list here. The references are
    // kept so that each stream can be resolved again.
    std::vector<Object> items;
    if (const auto* arr = resolved->as_array())
        items = *arr;
    else
        items.push_back(*c);
    for (const Object& item : items) {
        auto s = doc.resolve(item);
        const auto* st = s->as_stream();
        if (st && st->dict.get("DVMark") && st->dict.get("DVMark")->is_name("Flattened"))
            out.push_back(decoded(doc, item));
    }
    return out;
}

// Reads the page anew from the document, so it shows the state after flattening. A missing /Annots
// and an empty one look the same here; tests that care about the difference look at the page's
// dictionary.
std::vector<Object> page_annots(const Document& doc) {
    const auto pages = dovel_model::pages(doc);
    const Object* a = pages.at(0).dict.get("Annots");
    if (!a) return {};
    auto r = doc.resolve(*a);
    if (const auto* arr = r->as_array()) return *arr;
    return {};
}

// The object numbers in the order of /Annots. Direct entries have no number and are left out.
std::vector<std::uint32_t> annot_numbers(const Document& doc) {
    std::vector<std::uint32_t> out;
    for (const Object& o : page_annots(doc))
        if (auto r = o.as_ref(); r && o.kind() == Object::Kind::Reference) out.push_back(r->num);
    return out;
}

// Pages are given as indexes from 0, while the messages count from 1.
const std::uint64_t kPage0[] = {0};

// ---- kind and reply ----

TEST(FlattenSelection, ModesSubtypesAndFillSign) {
    // One annotation of each kind that the choice has to tell apart: a note, a widget, a link, one
    // without /Subtype, one with an indirect /Subtype, a fill-and-sign stamp and a pop-up.
    auto doc = open_pdf(one_page("")
                            .object(10, "<</Type /Annot /Subtype /Text /Rect [0 0 10 10]>>")
                            .object(11, "<</Type /Annot /Subtype /Widget /Rect [0 0 10 10]>>")
                            .object(12, "<</Type /Annot /Subtype /Link /Rect [0 0 10 10]>>")
                            .object(13, "<</Type /Annot /Rect [0 0 10 10]>>")
                            .object(14, "<</Type /Annot /Subtype 20 0 R /Rect [0 0 10 10]>>")
                            .object(15, "<</Type /Annot /Subtype /Stamp /Name /DVCheck /Rect [0 0 10 10]>>")
                            .object(16, "<</Type /Annot /Subtype /Popup /Rect [0 0 10 10]>>")
                            .object(20, "/Link")
                            .build());
    struct Case {
        std::uint32_t annot;
        std::uint8_t mode;
        bool fields;
        bool want;
    };
    // Mode 1 takes comments, mode 0 none, and mode 2 just the stamp named DVCheck. Widgets follow
    // the fields flag, except in mode 2, where 11 is refused although fields is on. Links and
    // pop-ups are not selected; a pop-up leaves with its parent instead.
    const Case cases[] = {
        {10, 1, false, true},  {11, 1, false, false}, {12, 1, false, false}, {13, 1, false, true},
        {14, 1, false, true},  // an indirect subtype counts as empty: a comment
        {16, 1, true, false},  {10, 0, true, false},  {11, 0, true, true},   {15, 0, true, false},
        {11, 2, true, false},  {15, 2, true, true},   {10, 2, true, false},  {12, 2, true, false},
        {15, 1, false, true},
    };
    // The number, mode and flag are printed on failure, since the table rows have no names.
    for (const Case& c : cases)
        EXPECT_EQ(selected(doc, dict_at(doc, c.annot), c.mode, c.fields), c.want)
            << c.annot << " mode " << int(c.mode) << " fields " << c.fields;
}

TEST(FlattenSelection, RepliesByInReplyToAndReplyType) {
    // 11 has no /RT and counts as a reply, as does 12 with /RT /R. 13 belongs to a group and
    // stands for itself. 14 points at a number instead of an annotation, 15 is a pop-up, and 16
    // says /Group through a reference, which has to be followed.
    auto doc = open_pdf(one_page("")
                            .object(10, "<</Type /Annot /Subtype /Text>>")
                            .object(11, "<</Subtype /Text /IRT 10 0 R>>")
                            .object(12, "<</Subtype /Text /IRT 10 0 R /RT /R>>")
                            .object(13, "<</Subtype /Text /IRT 10 0 R /RT /Group>>")
                            .object(14, "<</Subtype /Text /IRT 20 0 R>>")
                            .object(15, "<</Subtype /Popup /IRT 10 0 R>>")
                            .object(16, "<</Subtype /Text /IRT 10 0 R /RT 21 0 R>>")
                            .object(20, "7")
                            .object(21, "/Group")
                            .build());
    const std::pair<std::uint32_t, bool> cases[] = {{10, false}, {11, true},  {12, true}, {13, false},
                                                    {14, false}, {15, false}, {16, false}};
    // Only 11 and 12 are replies. The others are judged like any annotation and can be painted on
    // their own.
    for (const auto& [n, want] : cases) EXPECT_EQ(is_reply(doc, dict_at(doc, n)), want) << n;
}

// ---- optional content ----

TEST(FlattenOptionalContent, GroupsMembershipsAndExpressions) {
    // These expressions sit on either side of the limits: 16 nested /Not are accepted and 17
    // refused, and an /Or with 5000 operands is refused for its size although it is flat.
    std::string deep = "30 0 R";
    for (int i = 0; i < 16; ++i) deep = "[/Not " + deep + "]";  // the group at depth 16
    std::string too_deep = "[/Not " + deep + "]";                // ... and at 17
    std::string wide = "[/Or";
    for (int i = 0; i < 5000; ++i) wide += " 30 0 R";
    wide += "]";
    auto doc = open_pdf(one_page("")
                            .object(30, "<</Type /OCG /Name (a)>>")
                            .object(31, "<</Type /OCG /Name (b)>>")
                            .object(10, "<</Subtype /Text /OC 30 0 R>>")
                            .object(11, "<</Subtype /Text /OC <</Type /OCG /Name (c)>>>>")
                            .object(12, "<</Subtype /Text>>")
                            .object(13, "<</Subtype /Text /OC <</Type /OCMD /P /AnyOn>>>>")
                            .object(14, "<</Subtype /Text /OC <</Type /OCMD /P /AllOn2>>>>")
                            .object(15, "<</Subtype /Text /OC <</Type /OCMD /VE [/And 30 0 R 31 0 R]>>>>")
                            .object(16, "<</Subtype /Text /OC <</Type /OCMD /VE [/Not 30 0 R 31 0 R]>>>>")
                            .object(17, "<</Subtype /Text /OC <</Type /OCMD /VE [/Or]>>>>")
                            .object(18, "<</Subtype /Text /OC <</Type /OCMD /VE [/Not [/Or 30 0 R]]>>>>")
                            .object(19, "<</Subtype /Text /OC <</Type /OCMD /VE 30 0 R>>>>")
                            .object(20, "<</Subtype /Text /OC <</Type /OCMD /VE " + deep + ">>>>")
                            .object(21, "<</Subtype /Text /OC <</Type /OCMD /VE " + too_deep + ">>>>")
                            .object(22, "<</Subtype /Text /OC <</Type /OCMD /VE " + wide + ">>>>")
                            .object(23, "<</Subtype /Text /OC <</Type /Other>>>>")
                            .object(24, "<</Subtype /Text /OC 32 0 R>>")
                            .object(25, "<</Subtype /Text /OC <</Type /OCMD /VE [/And 30 0 R 33 0 R]>>>>")
                            .object(32, "<</Type /OCMD /P /AllOff /OCGs 30 0 R>>")
                            .object(33, "[/Or 30 0 R 33 0 R]")  // refers to itself
                            .build());
    // Refused are a group written in place (11), an unknown policy (14), /Not with two operands
    // (16), /Or with none (17), an expression that is a group instead of an array (19), an unknown
    // type (23) and an array that contains itself (25), where the check has to come to an end. A
    // membership dictionary may be direct (13) or indirect (24).
    const std::pair<std::uint32_t, bool> cases[] = {
        {10, true},  {11, false}, {12, true},  {13, true},  {14, false}, {15, true},  {16, false}, {17, false},
        {18, true},  {19, false}, {20, true},  {21, false}, {22, false}, {23, false}, {24, true},  {25, false},
    };
    // Each annotation is tried twice, because the page must be able to hold the layer's name as
    // well. With false, 12 alone passes, as it has no /OC to carry.
    for (const auto& [n, want] : cases) {
        EXPECT_EQ(transferable(doc, dict_at(doc, n), true), want) << n;
        // Without usable /Properties only annotations without /OC carry over.
        EXPECT_EQ(transferable(doc, dict_at(doc, n), false), n == 12) << n;
    }
}

TEST(FlattenOptionalContent, PageProperties) {
    // Missing and broken resources are told apart: the first can be filled in, the second can't be
    // extended.
    auto doc = open_pdf(one_page("")
                            .object(10, "<</Type /Page>>")
                            .object(11, "<</Resources 20 0 R>>")
                            .object(12, "<</Resources <</Properties 21 0 R>>>>")
                            .object(13, "<</Resources <</Properties 5>>>>")
                            .object(14, "<</Resources 22 0 R>>")
                            .object(20, "<</Font <<>>>>")
                            .object(21, "<</X 30 0 R>>")
                            .stream(22, "", "")
                            .build());
    // A page without /Resources gives an empty dictionary, not none, so layers can still be
    // carried over to it.
    EXPECT_EQ(properties(doc, dict_at(doc, 10)).value_or(Dict{}).len(), 0u);
    EXPECT_TRUE(properties(doc, dict_at(doc, 11)).has_value());
    ASSERT_TRUE(properties(doc, dict_at(doc, 12)).has_value());
    EXPECT_TRUE(properties(doc, dict_at(doc, 12))->contains("X"));
    // /Properties exists but is a number, so no name can be added to it and the result is none.
    EXPECT_FALSE(properties(doc, dict_at(doc, 13)).has_value());
    EXPECT_FALSE(properties(doc, dict_at(doc, 14)).has_value());  // a stream as /Resources
}

// ---- retained annotations ----

TEST(FlattenRetained, ConversationsOfAnnotationsThatCantCarryTheirLayer) {
    // 10: a note with a direct group (can't be carried), 11 and 12 its
    // replies, 13 its pop-up, 14 a reply to 11; 15 a carried note with a
    // reply 16 that can't be carried; 17 and 18 answer each other, 18 with
    // a direct group; a direct note that can't be carried at 9 with an
    // indirect reply 19; a direct reply to 10 at 10; an integer at 11.
    auto doc = open_pdf(one_page("")
                            .object(10, "<</Subtype /Text /OC <</Type /OCG>>>>")
                            .object(11, "<</Subtype /Text /IRT 10 0 R>>")
                            .object(12, "<</Subtype /Text /IRT 10 0 R>>")
                            .object(13, "<</Subtype /Popup /Parent 10 0 R>>")
                            .object(14, "<</Subtype /Text /IRT 11 0 R>>")
                            .object(15, "<</Subtype /Text>>")
                            .object(16, "<</Subtype /Text /IRT 15 0 R /OC <</Type /OCG>>>>")
                            .object(17, "<</Subtype /Text /IRT 18 0 R>>")
                            .object(18, "<</Subtype /Text /IRT 17 0 R /OC <</Type /OCG>>>>")
                            .object(19, "<</Subtype /Text /IRT 40 0 R>>")
                            .object(20, "12")
                            .build());
    // Makes an entry as it stands in /Annots: a reference to the numbered object.
    auto ref = [](std::uint32_t n) { return Object(ObjRef{n, 0}); };
    // The two direct annotations are built by hand, since the list under test is passed in
    // directly and isn't read from a page.
    Dict direct_note;
    direct_note.set("Subtype", Object::name("Text"));
    Dict group;
    group.set("Type", Object::name("OCG"));
    direct_note.set("OC", Object(group));
    Dict direct_reply;
    direct_reply.set("Subtype", Object::name("Text"));
    direct_reply.set("IRT", ref(10));
    // Positions matter for the checks below: the direct note is at 9, the direct reply at 10, the
    // number at 11, and object 10 appears at 0 and again at 13.
    const std::vector<Object> entries = {ref(10), ref(11), ref(12), ref(13), ref(14), ref(15), ref(16),
                                         ref(17), ref(18), Object(direct_note), Object(direct_reply),
                                         ref(20), ref(19), ref(10)};
    const Retained r = retained_annotations(doc, entries, true);
    // The hold passes from an annotation to its replies and pop-up at any depth: 14 is held
    // through 11, which answers 10. 17 and 18 answer each other, so the search also has to end on
    // a cycle.
    for (std::uint32_t n : {10u, 11u, 12u, 13u, 14u, 16u, 17u, 18u}) EXPECT_TRUE(r.refs.contains({n, 0})) << n;
    // 15 stays free although its reply 16 is held, so the hold doesn't pass upwards. 19 answers
    // object 40, which isn't in the list, and 20 isn't an annotation.
    for (std::uint32_t n : {15u, 19u, 20u}) EXPECT_FALSE(r.refs.contains({n, 0})) << n;
    // Direct entries are held by position, since they have no reference.
    EXPECT_TRUE(r.positions.contains(9));
    EXPECT_TRUE(r.positions.contains(10));
    EXPECT_FALSE(r.positions.contains(11));
    EXPECT_TRUE(r.contains(13, entries[13]));  // the same reference listed twice
    EXPECT_FALSE(r.contains(5, entries[5]));

    // Without any /OC nothing is retained.
    const std::vector<Object> plain = {ref(15), ref(11)};
    const Retained none = retained_annotations(doc, plain, true);
    EXPECT_TRUE(none.refs.empty() && none.positions.empty());
}

// ---- appearance and placement ----

TEST(FlattenPlacement, AppearanceChosenByState) {
    // Objects 10 to 13 share the same two states and differ in /AS alone. 14 to 16 place the
    // stream or the dictionaries at different levels of indirection, and 17 names a state that
    // isn't a stream.
    auto doc = open_pdf(one_page("")
                            .object(10, "<</Subtype /Widget /AP <</N <</Yes 20 0 R /Off 21 0 R>>>> /AS /Yes>>")
                            .object(11, "<</Subtype /Widget /AP <</N <</Yes 20 0 R /Off 21 0 R>>>> /AS /Off>>")
                            .object(12, "<</Subtype /Widget /AP <</N <</Yes 20 0 R /Off 21 0 R>>>> /AS /Maybe>>")
                            .object(13, "<</Subtype /Widget /AP <</N <</Yes 20 0 R /Off 21 0 R>>>>>>")
                            .object(14, "<</Subtype /Text /AP <</N 20 0 R>>>>")
                            .object(15, "<</Subtype /Text /AP <</N 22 0 R>>>>")
                            .object(16, "<</Subtype /Text /AP 23 0 R>>")
                            .object(17, "<</Subtype /Text /AP <</N <</Yes 24 0 R>>>> /AS /Yes>>")
                            .stream(20, std::string(kForm), kRedBox)
                            .stream(21, std::string(kForm), "")
                            .object(22, "<</Yes 20 0 R>>")
                            .object(23, "<</N 21 0 R>>")
                            .object(24, "5")
                            .build());
    // The expected value is the number of the chosen stream. An /AS naming no state (12) or a
    // missing /AS (13, 15) gives none instead of a guess; an indirect /AP (16) is followed.
    const std::pair<std::uint32_t, std::optional<std::uint32_t>> cases[] = {
        {10, 20}, {11, 21}, {12, std::nullopt}, {13, std::nullopt}, {14, 20},
        {15, std::nullopt}, {16, 21}, {17, std::nullopt},
    };
    for (const auto& [n, want] : cases) {
        auto got = appearance(doc, dict_at(doc, n));
        EXPECT_EQ(got ? std::optional<std::uint32_t>(got->num) : std::nullopt, want) << n;
    }
}

TEST(FlattenPlacement, MatrixFromRectBoxAndFormMatrix) {
    // The expected matrix is compared as it is written into the page, so the rounding of numbers
    // is tested along with the geometry.
    struct Case {
        const char* rect;
        const char* bbox;
        const char* matrix;  // "" for none
        std::int64_t flags;
        unsigned rotation;
        const char* want;  // the six numbers as written, or "" for none
    };
    // Worked out: a rectangle of 200 by 25 over a box of 100 by 50 gives the scales 2 and 0.5.
    // With the matrix 0 1 -1 0 the box covers x from -50 to 0 and y from 0 to 100, which fits 50
    // by 100 at scale 1 after a shift of 50. 123.456 / 100 is written as 1.235, and 0.04 / 100 as
    // 0.
    const Case cases[] = {
        {"72 700 172 750", "0 0 100 50", "", 0, 0, "1 0 0 1 72 700"},
        {"172 750 72 700", "0 0 100 50", "", 0, 0, "1 0 0 1 72 700"},
        {"72 700 172 750", "100 50 0 0", "", 0, 0, "1 0 0 1 72 700"},
        {"0 0 200 25", "0 0 100 50", "", 0, 0, "2 0 0 0.5 0 0"},
        {"0 0 50 100", "0 0 100 50", "0 1 -1 0 0 0", 0, 0, "1 0 0 1 50 0"},
        {"72 700 172 750", "0 0 100 50", "0 1 -1 0 0", 0, 0, "1 0 0 1 72 700"},  // five numbers
        {"0 0 100 50", "0 0 0 50", "", 0, 0, ""},
        {"0 0 100", "0 0 100 50", "", 0, 0, ""},
        {"0 0 0.04 50", "0 0 100 50", "", 0, 0, "0 0 0 1 0 0"},
        {"0 0 123.456 50", "0 0 100 50", "", 0, 0, "1.235 0 0 1 0 0"},
        // NoRotate on turned pages: about the upper-left corner, so the form's
        // corner (0, 50) still lands on (10, 60)
        {"10 10 110 60", "0 0 100 50", "", 16, 90, "0 1 -1 0 60 60"},
        {"10 10 110 60", "0 0 100 50", "", 16, 180, "-1 0 0 -1 10 110"},
        {"10 10 110 60", "0 0 100 50", "", 16, 270, "0 -1 1 0 -40 60"},
        {"10 10 110 60", "0 0 100 50", "", 16, 45, "1 0 0 1 10 10"},
        {"10 10 110 60", "0 0 100 50", "", 0, 90, "1 0 0 1 10 10"},
    };
    for (const Case& c : cases) {
        // An empty string leaves /Matrix out altogether, which is a different case from a broken
        // one such as the row with five numbers.
        const std::string matrix = *c.matrix ? fmt::format("/Matrix [{}]", c.matrix) : "";
        auto doc = open_pdf(one_page("")
                                .object(10, fmt::format("<</Subtype /Text /Rect [{}] /AP <</N 20 0 R>>>>", c.rect))
                                .stream(20, fmt::format("/Type /XObject /Subtype /Form /BBox [{}] {}", c.bbox, matrix),
                                        kRedBox)
                                .build());
        // Flags and rotation are passed in directly, so the page in the file needs no /Rotate and
        // the annotation no /F.
        auto m = placement(doc, dict_at(doc, 10), c.flags, c.rotation);
        std::string got;
        // Without a placement the string stays empty and matches the "" rows, those with a box of
        // no width and a rectangle of three numbers.
        if (m) {
            for (double v : *m) got += (got.empty() ? "" : " ") + dovel_edit::marks::n(v);
        }
        EXPECT_EQ(got, c.want) << c.rect << " / " << c.bbox << " / " << c.matrix << " rot " << c.rotation;
    }
}

TEST(FlattenPlacement, FlagsAndFieldValues) {
    // Objects 10 to 13 test how /F is read, and 30 to 38 whether a widget's field holds a value.
    // 35 and 36 are each other's parent.
    auto doc = open_pdf(one_page("")
                            .object(10, "<</F 2.0>>")
                            .object(11, "<</F 2.5>>")
                            .object(12, "<</F 20 0 R>>")
                            .object(13, "<</F /Print>>")
                            .object(20, "32")
                            .object(30, "<</Subtype /Widget /Parent 31 0 R>>")
                            .object(31, "<</T (a) /V (x)>>")
                            .object(32, "<</Subtype /Widget /V ()>>")
                            .object(33, "<</Subtype /Widget /V []>>")
                            .object(34, "<</Subtype /Widget /V null /Parent 31 0 R>>")
                            .object(35, "<</Subtype /Widget /Parent 36 0 R>>")
                            .object(36, "<</Parent 35 0 R>>")
                            .object(37, "<</Subtype /Widget /V /Off>>")
                            .object(38, "<</Subtype /Widget /V <FEFF>>>")
                            .build());
    // A real counts when it is whole, so 2.0 reads as 2 and 2.5 as 0. A reference is followed, and
    // a name gives 0.
    EXPECT_EQ(flags(doc, dict_at(doc, 10)), 2);
    EXPECT_EQ(flags(doc, dict_at(doc, 11)), 0);
    EXPECT_EQ(flags(doc, dict_at(doc, 12)), 32);
    EXPECT_EQ(flags(doc, dict_at(doc, 13)), 0);
    // 30 takes its value from its parent. 34 has a /V of its own that is null, and the parent's
    // (x) isn't used in its place. The name /Off counts as a value (37), while a string with
    // nothing but the byte order mark is empty (38).
    const std::pair<std::uint32_t, bool> values[] = {{30, true},  {32, false}, {33, false}, {34, false},
                                                     {35, false}, {37, true},  {38, false}};
    for (const auto& [n, want] : values) EXPECT_EQ(field_has_value(doc, dict_at(doc, n)), want) << n;

    // A chain of 70 parents without /V: after 64 moves the field counts as
    // holding a value.
    PdfBuilder b = one_page("");
    b.object(100, "<</Subtype /Widget /Parent 101 0 R>>");
    // Makes objects 101 to 170, the last of them pointing at 171, which isn't defined. No object
    // in the chain has a /V, so a true result can come only from the limit. Counting as filled is
    // the cautious answer: it keeps a widget without a look on the page.
    for (std::uint32_t i = 101; i < 171; ++i) b.object(i, fmt::format("<</Parent {} 0 R>>", i + 1));
    auto chain = open_pdf(b.build());
    EXPECT_TRUE(field_has_value(chain, dict_at(chain, 100)));
}

TEST(FlattenRefusal, CharacterQuotedWithEscapes) {
    // Characters that can be seen are quoted as they are. Quotes and controls are escaped, and so
    // are characters a reader couldn't make out: a private use one, a lone combining accent, a
    // zero width space, a wide space and an unassigned code.
    const std::pair<char32_t, const char*> cases[] = {
        {U'\u2603', "\"\u2603\""}, {U'"', "\"\\\"\""},        {U'\'', "\"\\'\""},      {0, "\"\\0\""},
        {U'\n', "\"\\n\""},       {0x85, "\"\\u{85}\""},      {0xE000, "\"\\u{e000}\""}, {0x0301, "\"\\u{301}\""},
        {0x200B, "\"\\u{200b}\""}, {0x3000, "\"\\u{3000}\""}, {0x0378, "\"\\u{378}\""}, {U'\u4E2D', "\"\u4E2D\""},
    };
    for (const auto& [c, want] : cases) EXPECT_EQ(quoted_char(c), want) << static_cast<std::uint32_t>(c);
    // Page index 2 is reported as page 3.
    EXPECT_EQ(undrawn_refusal(true, 2, U'\u2603').message(),
              "can't flatten a form field on page 3: it shows ? in place of \"\u2603\" (U+2603), which its font "
              "can't draw, and flattening would make that permanent (nothing was flattened); change or remove that "
              "text first");
    // The first 36 characters are enough to show that the wording changes from a form field to a
    // comment; the last of them is the first letter of the reason.
    EXPECT_EQ(undrawn_refusal(false, 0, 0x1F600).message().substr(0, 36), "can't flatten a comment on page 1: i");
}

// ---- whole requests ----

// A page with a note (10) and its pop-up (11), a reply (12) and a reply to
// the reply (13), a group member (14, /RT /Group, with its own look), a
// hidden note (15), a link (16), a note without a look whose text the
// standard fonts draw (17), and a widget with a look (18) of field 30.
PdfBuilder conversation_page() {
    // The annotations share form 20, and the rectangles of 10, 14, 15 and 18 are 100 by 50 like
    // its box. Their matrices are therefore plain shifts that can be written down in the tests.
    const std::string ap = "/AP <</N 20 0 R>>";
    return one_page("/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R]",
                    "/AcroForm <</Fields [30 0 R]>>")
        .object(10, "<</Type /Annot /Subtype /Square /Rect [20 200 120 250] /Popup 11 0 R " + ap + ">>")
        .object(11, "<</Type /Annot /Subtype /Popup /Parent 10 0 R /Rect [150 150 250 250]>>")
        .object(12, "<</Type /Annot /Subtype /Text /IRT 10 0 R /Rect [0 0 20 20] " + ap + ">>")
        .object(13, "<</Type /Annot /Subtype /Text /IRT 12 0 R /Rect [0 0 20 20] " + ap + ">>")
        .object(14, "<</Type /Annot /Subtype /Square /IRT 10 0 R /RT /Group /Rect [20 100 120 150] " + ap + ">>")
        .object(15, "<</Type /Annot /Subtype /Square /F 2 /Rect [20 40 120 90] " + ap + ">>")
        .object(16, "<</Type /Annot /Subtype /Link /Rect [0 280 50 300] /A <</S /URI /URI (https://e.x)>>>>")
        .object(17, "<</Type /Annot /Subtype /Square /Rect [160 40 260 90] /C [0 0 1] /BS <</W 4>>>>")
        .object(18, "<</Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Parent 30 0 R "
                    "/Rect [150 200 250 250] " + ap + ">>")
        .object(30, "<</T (form) /Kids [18 0 R]>>")
        .stream(20, std::string(kForm), kRedBox);
}

TEST(FlattenRequest, CommentsLeaveWithPopupsAndReplies) {
    auto doc = open_pdf(conversation_page().build());
    // flatten_which is called directly so that the test can set the mode for comments and the
    // fields flag separately.
    auto count = flatten_which(doc, kPage0, kComments, false);
    ASSERT_TRUE(count) << count.error().message();
    // 10, 14 and 17 (drawn first) are painted; the hidden note, the link and
    // the widget stay.
    EXPECT_EQ(*count, 3u);
    // 11 goes with its parent 10, as does the reply 12, and 13 goes because it answers 12. None of
    // the three is painted, which is why six annotations leave but the count is 3.
    EXPECT_EQ(annot_numbers(doc), (std::vector<std::uint32_t>{15, 16, 18}));
    const auto streams = flattened_streams(doc);
    ASSERT_EQ(streams.size(), 1u);
    // The first two lines take 64 characters. They stand in the order of /Annots, 10 before 14,
    // and the names count up with them.
    EXPECT_EQ(streams[0].substr(0, 64), "q 1 0 0 1 20 200 cm /DVFl0 Do Q\nq 1 0 0 1 20 100 cm /DVFl1 Do Q\n");
    // The matrix of 17 is left open, because its appearance is drawn during the request and the
    // test doesn't fix its box.
    EXPECT_NE(streams[0].find("/DVFl2 Do Q\n"), std::string::npos);
    const auto pages = dovel_model::pages(doc);
    auto xobjects = doc.dict(*doc.dict(*pages[0].dict.get("Resources"))->get("XObject"));
    ASSERT_TRUE(xobjects);
    // The page uses the annotation's own stream, not a copy of it.
    EXPECT_EQ(xobjects->get("DVFl0")->as_ref(), (ObjRef{20, 0}));
    // The field tree is left alone when fields are not flattened.
    EXPECT_EQ(dict_at(doc, 30).get("Kids")->as_array()->size(), 1u);
}

TEST(FlattenRequest, FieldsOnEveryPagePruneTheTree) {
    auto doc = open_pdf(conversation_page().build());
    // No comments and one page out of one, so this is also the case where the whole document's
    // fields are flattened.
    auto count = flatten_which(doc, kPage0, kNoComments, true);
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, 1u);
    // The comments stay, with their pop-up and replies, since just the widget 18 was removed.
    EXPECT_EQ(annot_numbers(doc), (std::vector<std::uint32_t>{10, 11, 12, 13, 14, 15, 16, 17}));
    auto form = doc.dict(*dict_at(doc, 1).get("AcroForm"));
    ASSERT_TRUE(form);
    // Field 30 loses its only kid and leaves the form. Its object keeps an emptied /Kids, since a
    // field is shortened before its parent drops it.
    EXPECT_TRUE(form->get("Fields")->as_array()->empty());
    EXPECT_TRUE(dict_at(doc, 30).get("Kids")->as_array()->empty());
}

TEST(FlattenRequest, WidgetsWithoutLookAndUnplaceableOnes) {
    // 10: a widget without a look or value (goes, not painted); 11 without a
    // look but with a value (stays); 12 with a look but a /Rect of three
    // numbers (goes); 13 a comment with that /Rect (stays). /Annots is an
    // indirect array, kept and rewritten.
    auto doc = open_pdf(one_page("/Annots 40 0 R", "/AcroForm 41 0 R")
                            .object(40, "[10 0 R 11 0 R 12 0 R 13 0 R]")
                            .object(41, "<</Fields [10 0 R 11 0 R 12 0 R]>>")
                            .object(10, "<</Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 10 10]>>")
                            .object(11, "<</Type /Annot /Subtype /Widget /FT /Tx /T (b) /V (x) /Rect [0 0 10 10]>>")
                            .object(12, "<</Type /Annot /Subtype /Widget /FT /Tx /T (c) /Rect [0 0 10] "
                                        "/AP <</N 20 0 R>>>>")
                            .object(13, "<</Type /Annot /Subtype /Square /Rect [0 0 10] /AP <</N 20 0 R>>>>")
                            .stream(20, std::string(kForm), kRedBox)
                            .build());
    auto count = flatten_which(doc, kPage0, kComments, true);
    ASSERT_TRUE(count) << count.error().message();
    // Two widgets leave the page, yet the count is 0: it counts what was painted, not what was
    // removed.
    EXPECT_EQ(*count, 0u);
    EXPECT_TRUE(flattened_streams(doc).empty());
    const auto pages = dovel_model::pages(doc);
    // The page still points at object 40, so the array was rewritten there and not replaced by a
    // direct one.
    EXPECT_EQ(pages[0].dict.get("Annots")->as_ref(), (ObjRef{40, 0}));
    EXPECT_EQ(annot_numbers(doc), (std::vector<std::uint32_t>{11, 13}));
    EXPECT_EQ(pages[0].dict.get("Resources"), nullptr);  // no resources written
    auto form = dict_at(doc, 41);
    // Both removed widgets are terminal fields of their own and leave /Fields. 11 stays in the
    // form because it stays on the page.
    ASSERT_EQ(form.get("Fields")->as_array()->size(), 1u);
    EXPECT_EQ(form.get("Fields")->as_array()->at(0).as_ref(), (ObjRef{11, 0}));
}

TEST(FlattenRequest, OptionalContentAndNamesAlreadyTaken) {
    // The page already uses the first name of each series, so both have to start at 1. Annotation
    // 10 has a layer and 11 doesn't, which shows that the marked section closes between the two.
    auto doc = open_pdf(one_page("/Annots [10 0 R 11 0 R] /Resources <</XObject <</DVFl0 20 0 R>> "
                                 "/Properties <</DVFlOC0 50 0 R>>>>")
                            .object(10, "<</Type /Annot /Subtype /Square /Rect [0 100 100 150] /OC 50 0 R "
                                        "/AP <</N 20 0 R>>>>")
                            .object(11, "<</Type /Annot /Subtype /Square /Rect [0 200 100 250] /AP <</N 20 0 R>>>>")
                            .object(50, "<</Type /OCG /Name (Layer)>>")
                            .stream(20, std::string(kForm), kRedBox)
                            .build());
    auto count = flatten_which(doc, kPage0, kComments, false);
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, 2u);
    const auto streams = flattened_streams(doc);
    ASSERT_EQ(streams.size(), 1u);
    // The layer's section wraps just the first form. The numbers of the two series run separately:
    // DVFlOC1 stands beside DVFl1, and the next form is DVFl2.
    EXPECT_EQ(streams[0],
              "/OC /DVFlOC1 BDC\nq 1 0 0 1 0 100 cm /DVFl1 Do Q\nEMC\nq 1 0 0 1 0 200 cm /DVFl2 Do Q\n");
    const auto pages = dovel_model::pages(doc);
    auto resources = doc.dict(*pages[0].dict.get("Resources"));
    auto props = doc.dict(*resources->get("Properties"));
    // The layer is named by the same reference the annotation had, so turning it on or off still
    // reaches the painted form.
    EXPECT_EQ(props->get("DVFlOC1")->as_ref(), (ObjRef{50, 0}));
    EXPECT_TRUE(props->contains("DVFlOC0"));
    EXPECT_EQ(pages[0].dict.get("Annots"), nullptr);  // a direct /Annots emptied goes
}

TEST(FlattenRequest, RefusalChangesNothing) {
    // The comment 10 is listed before the marked widget and could be flattened by itself. If the
    // check ran while painting, 10 would be changed before the refusal.
    auto doc = open_pdf(one_page("/Annots [10 0 R 11 0 R]")
                            .object(10, "<</Type /Annot /Subtype /Square /Rect [0 100 100 150] /AP <</N 20 0 R>>>>")
                            .object(11, "<</Type /Annot /Subtype /Widget /FT /Tx /T (a) /V (x) /DVUndrawn <FEFF2603> "
                                        "/Rect [0 200 100 250] /AP <</N 20 0 R>>>>")
                            .stream(20, std::string(kForm), kRedBox)
                            .build());
    // Compared again after the refusal to show that not a single object was written.
    const auto before = doc.modified_objects();
    auto count = flatten_which(doc, kPage0, kComments, true);
    ASSERT_FALSE(count);
    // The 91 bytes end after the word font; the quoted character takes three of them in UTF-8.
    EXPECT_EQ(count.error().message().substr(0, 91),
              "can't flatten a form field on page 1: it shows ? in place of \"\u2603\" (U+2603), which its font");
    EXPECT_EQ(doc.modified_objects(), before);
    // Comments alone don't reach the widget.
    EXPECT_TRUE(flatten_which(doc, kPage0, kComments, false));
    // Page 0 exists and page 1 doesn't. The request fails as a whole and the error names the
    // missing index.
    const std::uint64_t past[] = {0, 1};
    auto missing = flatten_which(doc, past, kComments, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), EditError::page(1));
}

TEST(FlattenRequest, FillSignItemsOnly) {
    // Three kinds side by side: a fill-and-sign stamp, an ordinary comment with a look, and a
    // widget with neither look nor value, which would be removed if fields were flattened.
    auto doc = open_pdf(one_page("/Annots [10 0 R 11 0 R 12 0 R]", "/AcroForm <</Fields [12 0 R]>>")
                            .object(10, "<</Type /Annot /Subtype /Stamp /Name /DVCheck /Rect [0 100 100 150] "
                                        "/AP <</N 20 0 R>>>>")
                            .object(11, "<</Type /Annot /Subtype /Square /Rect [0 200 100 250] /AP <</N 20 0 R>>>>")
                            .object(12, "<</Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 10 10]>>")
                            .stream(20, std::string(kForm), kRedBox)
                            .build());
    auto count = flatten_fill_sign(doc, kPage0);
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(annot_numbers(doc), (std::vector<std::uint32_t>{11, 12}));
    // The field tree keeps its one entry, as this request doesn't touch fields.
    EXPECT_EQ(doc.dict(*dict_at(doc, 1).get("AcroForm"))->get("Fields")->as_array()->size(), 1u);
}

TEST(FlattenRequest, NoRotateTurnedUprightOnRotatedPage) {
    // -270 is the same turn as 90, and the flag 16 with this rectangle is the row for 90 in the
    // placement table. The test shows that the page's own /Rotate and /F reach that calculation.
    auto doc = open_pdf(one_page("/Rotate -270 /Annots [10 0 R]")
                            .object(10, "<</Type /Annot /Subtype /Square /F 16 /Rect [10 10 110 60] "
                                        "/AP <</N 20 0 R>>>>")
                            .stream(20, std::string(kForm), kRedBox)
                            .build());
    ASSERT_TRUE(flatten_which(doc, kPage0, kComments, false));
    // The matrix takes the form's corner (0, 50) to (-50 + 60, 0 + 60), which is (10, 60), the
    // upper-left corner of the rectangle.
    EXPECT_EQ(flattened_streams(doc), (std::vector<std::string>{"q 0 1 -1 0 60 60 cm /DVFl0 Do Q\n"}));
}

// ---- the field tree ----

TEST(FlattenFieldTree, KeepDecisions) {
    // Each tree stands for one outcome: one kid lost, all lost, none to begin with, no kids at
    // all, a /Kids that isn't an array, a direct kid, and a cycle.
    auto doc = open_pdf(one_page("")
                            .object(10, "<</T (two) /Kids [11 0 R 12 0 R]>>")
                            .object(11, "<</Subtype /Widget>>")
                            .object(12, "<</Subtype /Widget>>")
                            .object(13, "<</T (both) /Kids [14 0 R 15 0 R]>>")
                            .object(14, "<</Subtype /Widget>>")
                            .object(15, "<</Subtype /Widget>>")
                            .object(16, "<</T (empty) /Kids []>>")
                            .object(17, "<</T (terminal) /Subtype /Widget>>")
                            .object(18, "<</T (dict kids) /Kids <<>>>>")
                            .object(19, "<</T (direct kid) /Kids [<</Subtype /Widget>> 14 0 R]>>")
                            .object(20, "<</T (cycle) /Kids [21 0 R]>>")
                            .object(21, "<</Kids [20 0 R]>>")
                            .build());
    // With a null live set, a terminal field goes only when it is in this set.
    const RefSet removed = {{12, 0}, {14, 0}, {15, 0}, {17, 0}};
    prune_fields::Memo memo;
    using K = prune_fields::Keep;
    // 12 goes and 11 stays, so the field stays with a single kid, and the shorter /Kids has been
    // stored by the call itself.
    EXPECT_EQ(prune_fields::keep(doc, {10, 0}, removed, nullptr, memo, 0), (K{true, false}));
    EXPECT_EQ(dict_at(doc, 10).get("Kids")->as_array()->size(), 1u);
    // Both kids go, so the field goes too, and its stored /Kids is emptied.
    EXPECT_EQ(prune_fields::keep(doc, {13, 0}, removed, nullptr, memo, 0), (K{false, false}));
    EXPECT_TRUE(dict_at(doc, 13).get("Kids")->as_array()->empty());
    EXPECT_EQ(prune_fields::keep(doc, {16, 0}, removed, nullptr, memo, 0), (K{false, false}));
    // The field is dropped, but its /Kids was empty already, so the object isn't written.
    EXPECT_FALSE(doc.is_edited(16));
    EXPECT_EQ(prune_fields::keep(doc, {17, 0}, removed, nullptr, memo, 0), (K{false, false}));
    // A /Kids that isn't an array makes the field terminal, and it isn't among the removed ones.
    EXPECT_EQ(prune_fields::keep(doc, {18, 0}, removed, nullptr, memo, 0), (K{true, false}));
    // The direct kid has no reference and can't be in the removed set, so it stays and keeps its
    // parent.
    EXPECT_EQ(prune_fields::keep(doc, {19, 0}, removed, nullptr, memo, 0), (K{true, false}));
    // 20 leads to 21 and back to 20, where the provisional answer in the memo ends the walk.
    EXPECT_EQ(prune_fields::keep(doc, {20, 0}, removed, nullptr, memo, 0), (K{true, false}));
    // 11 was already decided through field 10. The depth is checked before the memo, so at depth
    // 65 the answer is still a cut one.
    EXPECT_EQ(prune_fields::keep(doc, {11, 0}, removed, nullptr, memo, 65), (K{true, true}));

    // Whole-document mode: a terminal field no page lists goes.
    const RefSet live = {{11, 0}};
    // A memo holds answers for one removed set and one live set. Both change here, so a new memo
    // is needed; the old one would return answers for the earlier question.
    prune_fields::Memo fresh;
    EXPECT_TRUE(prune_fields::keep(doc, {11, 0}, {}, &live, fresh, 0).stays);
    // 17 isn't in the removed set this time. It goes because the live set doesn't list it.
    EXPECT_FALSE(prune_fields::keep(doc, {17, 0}, {}, &live, fresh, 0).stays);
    prune_fields::Memo third;
    // The same field stays without a live set, which is the case when just some of the pages are
    // flattened.
    EXPECT_TRUE(prune_fields::keep(doc, {17, 0}, {}, nullptr, third, 0).stays);
}

TEST(FlattenFieldTree, DeepTreesStopAtTheLimit) {
    PdfBuilder b = one_page("");
    // Objects 100 to 199 each have the next one as their only kid, so the widget 200 lies at depth
    // 100.
    for (std::uint32_t i = 0; i < 100; ++i) b.object(100 + i, fmt::format("<</Kids [{} 0 R]>>", 101 + i));
    b.object(200, "<</Subtype /Widget>>");
    auto doc = open_pdf(b.build());
    prune_fields::Memo memo;
    // The widget is in the removed set, but the walk stops before it gets there.
    const RefSet removed = {{200, 0}};
    const auto k = prune_fields::keep(doc, {100, 0}, removed, nullptr, memo, 0);
    // With the end of the chain unseen, the field is kept, and cut tells the caller that the
    // answer came from the limit.
    EXPECT_TRUE(k.stays);
    EXPECT_TRUE(k.cut);
}

// ---- checked with independent tools ----

bool have_tools() {
    return dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdftoppm");
}

// Draws the first page at 72 dots per inch, so one pixel is one point and the page comes out 300
// by 300. No output name is given, so pdftoppm writes the image to its standard output.
std::optional<dovel_testing::pixels::Image> drawn(const fs::path& file, bool annotations) {
    std::vector<std::string> argv = {"pdftoppm", "-r", "72", "-f", "1", "-l", "1"};
    if (!annotations) argv.push_back("-hide-annotations");
    argv.push_back(file.string());
    auto r = dovel_testing::run_tool(argv, "", 60);
    if (r.exit_code != 0) return std::nullopt;
    return dovel_testing::pixels::read_pnm(r.out);
}

TEST(FlattenTools, FlattenedPageDrawsLikeTheAnnotatedOneAndPassesQpdf) {
    // Checked before any file is made, so a machine without the tools skips the test and leaves
    // nothing behind.
    if (!have_tools()) GTEST_SKIP() << "qpdf or pdftoppm not installed";
    // The process number keeps test runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / fmt::format("dovel-flatten-{}", ::getpid());
    fs::create_directories(dir);
    const std::string source = conversation_page().build();
    const fs::path before = dir / "before.pdf", after = dir / "after.pdf";
    // The file drawn as the reference is the source itself, not a copy saved by this program, so a
    // fault in saving can't hide on both sides.
    ASSERT_TRUE(dovel_testing::write_file(before, source.data(), source.size()));
    auto doc = open_pdf(source);
    // Comments and fields together, so notes, group member and widget all have to match the
    // reference drawing.
    ASSERT_TRUE(flatten_which(doc, kPage0, kComments, true));
    auto bytes = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(dovel_testing::write_file(after, bytes->data(), bytes->size()));
    // qpdf exits with 0 only when it finds neither errors nor warnings, so a file that merely
    // needs repair fails too.
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", after.string()}).exit_code, 0);
    // The original with its annotations drawn and the flattened page with
    // annotations hidden (the hidden note is hidden in both) look alike; the
    // flattened page without annotations shows the red boxes.
    auto a = drawn(before, true), b = drawn(after, false), c = drawn(before, false);
    ASSERT_TRUE(a && b && c);
    auto same = dovel_testing::pixels::compare(*a, *b);
    EXPECT_TRUE(same.agrees()) << same.differing;
    // Guards the comparison above: if neither drawing showed the annotations, or the comparison
    // accepted anything, these two would agree as well.
    EXPECT_FALSE(dovel_testing::pixels::compare(*c, *b).agrees());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace dovel_edit::flatten

namespace dovel_edit::flatten {
namespace {

// Two pages listing one indirect /Annots array: flattening the first must
// leave the second its annotations, so both pages paint the note.
TEST(FlattenFaults, SharedAnnotsArrayKeepsTheOtherPagesAnnotations) {
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R 5 0 R] /Count 2>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots 40 0 R>>")
        .object(5, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots 40 0 R>>")
        .object(40, "[10 0 R]")
        .object(10, "<</Type /Annot /Subtype /Square /Rect [0 100 100 150] /AP <</N 20 0 R>>>>")
        .stream(20, std::string(kForm), kRedBox);
    auto doc = open_pdf(b.build());
    // Both pages are flattened in one request, in order, so the second is handled after the first
    // has stored its new list.
    const std::uint64_t both[] = {0, 1};
    auto count = flatten_which(doc, both, kComments, false);
    ASSERT_TRUE(count) << count.error().message();
    // If the first page had emptied the shared array 40, the second would find nothing to paint
    // and the count would be 1.
    EXPECT_EQ(*count, 2u);
}

// An appearance stream without /Subtype /Form is drawn by viewers as an
// appearance but not through "Do": flattening marks it a Form.
TEST(FlattenFaults, AppearanceWithoutFormSubtypeBecomesAForm) {
    // The stream has a /BBox, which the placement needs, but neither /Type nor /Subtype.
    auto doc = open_pdf(one_page("/Annots [10 0 R]")
                            .object(10, "<</Type /Annot /Subtype /Square /Rect [0 100 100 150] /AP <</N 20 0 R>>>>")
                            .stream(20, "/BBox [0 0 100 50]", kRedBox)
                            .build());
    ASSERT_TRUE(flatten_which(doc, kPage0, kComments, false));
    const Dict form = dict_at(doc, 20);
    EXPECT_TRUE(form.get("Subtype") && form.get("Subtype")->is_name("Form"));
    EXPECT_TRUE(form.get("Type") && form.get("Type")->is_name("XObject"));
    // Marking the stream changes its dictionary alone; the drawing operators are the same as
    // before.
    EXPECT_EQ(decoded(doc, Object(ObjRef{20, 0})), kRedBox);
}

// A form asking viewers to draw its fields (NeedAppearances) is flattened as
// they show it: the value drawn anew instead of the empty appearance in the
// file; a value the standard fonts can't draw refuses the flattening.
TEST(FlattenFaults, FieldsFlattenedAsShown) {
    // The value is put in as PDF source, so a case can give either a literal or a hex string. The
    // stored appearance is an empty marked section: any text found after flattening must have been
    // drawn anew.
    auto build = [](std::string_view value) {
        return open_pdf(one_page("/Annots [10 0 R]",
                                 "/AcroForm <</Fields [10 0 R] /NeedAppearances true /DR <</Font <</Helv 30 0 R>>>> "
                                 "/DA (/Helv 12 Tf 0 g)>>")
                            .object(10, fmt::format("<</Type /Annot /Subtype /Widget /FT /Tx /T (name) /V {} "
                                                    "/Rect [10 100 210 130] /AP <</N 20 0 R>>>>",
                                                    value))
                            .stream(20, std::string(kForm), "/Tx BMC EMC")
                            .object(30, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
                            .build());
    };
    auto doc = build("(Ann Smith)");
    // The copy is what gets flattened. The document that was opened is not changed by either step.
    auto shown = fields_as_shown(doc);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(flatten_which(*shown, kPage0, kNoComments, true));
    auto pages = dovel_model::pages(*shown);
    auto xobjects = shown->dict(*shown->dict(*pages[0].dict.get("Resources"))->get("XObject"));
    ASSERT_TRUE(xobjects && xobjects->get("DVFl0"));
    // The look is read back through the page's new resource name, so this shows that the redrawn
    // form is the one the page paints, not the empty stream 20.
    EXPECT_NE(decoded(*shown, *xobjects->get("DVFl0")).find("Ann Smith"), std::string::npos);

    // With the build's document faces the Greek letter is drawn from them;
    // with the standard fonts alone it refuses.
    if (dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Latin)) {
        auto with_faces = build("<FEFF03C0>");
        auto shown_greek = fields_as_shown(with_faces);
        ASSERT_TRUE(shown_greek);
        EXPECT_TRUE(flatten_which(*shown_greek, kPage0, kNoComments, true));
    }
    // The guard lasts to the end of the test, so both the drawing and the flattening below work
    // with the standard fonts alone.
    const dovel_fonts::WithoutOwnFaces none;
    auto greek = build("<FEFF03C0>");
    auto drawn = fields_as_shown(greek);
    // Drawing succeeds although the letter is missing from the font. The widget is marked instead,
    // and the refusal comes when that mark is found during flattening.
    ASSERT_TRUE(drawn);
    auto refused = flatten_which(*drawn, kPage0, kNoComments, true);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with(
        "can't flatten a form field on page 1: it shows ? in place of \"\u03C0\" (U+03C0)"))
        << refused.error().message();
}

}  // namespace
}  // namespace dovel_edit::flatten
