// The dictionary steps of annotation edits: the frame (copy, streams keep
// their bytes, non-dictionaries refused), Reals for computed values, clamped
// colours, the stamp, and the readers they share; telling 3D formats apart.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annot/create.h"
#include "annot/modify.h"
#include "annot/test_util.h"
#include "annot/threed.h"
#include "cos/writer.h"

namespace dovel_annot::modify::steps_test {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The object's syntax without the spaces before [ ( / and <.
std::string written(const Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char next = i + 1 < out.size() ? static_cast<char>(out[i + 1]) : '\0';
        // Makes the expected texts independent of optional spaces, so "/Subtype /Square" reads
        // "/Subtype/Square". Spaces before digits, keywords and R stay, as in "/F 8".
        if (out[i] == ' ' && (next == '[' || next == '(' || next == '/' || next == '<')) continue;
        text += static_cast<char>(out[i]);
    }
    return text;
}
std::string written(const Dict& d) { return written(Object(d)); }

Dict parsed(const std::string& text) { return test_util::parse_dict(text); }

// The second member is what touch writes to M. With kDated a case must end with M(D:2026); with
// kUndated an existing M has to survive unchanged.
const types::Meta kDated{"n", "D:2026"};
const types::Meta kUndated{"n", std::nullopt};

TEST(EditStep, FrameKeepsStreamBytesAndRefusesOthers) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(5, "<< /Subtype /Square /F 4 >>");
    b.stream(6, "/Subtype /Square", "raw bytes");
    // An array, to show that an object that exists but is no dictionary is refused.
    b.object(7, "[1 2]");
    auto doc = test_util::open_built(b);
    ASSERT_TRUE(edit_step(doc, {5, 0}, [](Dict& d) { d.set("F", Object::integer(8)); }));
    // F changes where it stands, without a second entry being added.
    EXPECT_EQ(written(*doc.get(5, 0)), "<</Subtype/Square/F 8>>");
    // The object is a stream, so the change must reach its dictionary while the data checked below
    // stays the same.
    ASSERT_TRUE(edit_step(doc, {6, 0}, [](Dict& d) { d.set("M", Object::integer(1)); }));
    auto s = doc.get(6, 0);
    ASSERT_TRUE(s && s->as_stream());
    EXPECT_EQ(s->as_stream()->dict.int_("M"), 1);
    const auto raw = s->as_stream()->data.view();
    EXPECT_EQ(std::string(raw.begin(), raw.end()), "raw bytes");
    // 7 is the array and 99 does not exist; both must give the same message. The callback fails
    // the test if it runs, which proves that the refusal comes before the change.
    for (std::uint32_t num : {7u, 99u}) {
        auto r = edit_step(doc, {num, 0}, [](Dict&) { ADD_FAILURE() << "never called"; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), fmt::format("object {} 0 R is not a dictionary", num));
    }
    // The refused edit must not have altered the stored array.
    EXPECT_EQ(written(*doc.get(7, 0)), "[1 2]");
}

TEST(EditSteps, KeysAndForms) {
    // The result is compared as text, so a case checks key order as well as values: changed keys
    // keep their place, and new ones follow in the order the step sets them.
    struct Case {
        const char* what;
        std::string before;
        std::function<void(Dict&)> step;
        std::string after;
    };
    // In the opacity cases a key appears only where it is needed. Style opacity 0.5 sets all three
    // parts alike and leaves just CA, while 1 is the default and leaves no key at all.
    const Case cases[] = {
        {"move: Rect and L first four, the rest all, integers become reals",
         "<< /Rect [10 20 110 70 9] /L [1 1 2 2 3 3] /QuadPoints [0 0 1 1 2 2 3 3] /InkList [[0 0 1 1] /x] /M (a) >>",
         [](Dict& d) { move_step(d, 5, -5, kDated); },
         "<</Rect[15 15 115 65 9]/L[6 -4 7 -3 3 3]/QuadPoints[5 -5 6 -4 7 -3 8 -2]/InkList[[5 -5 6 -4]/x]/M(D:2026)>>"},
        {"move without a date keeps M", "<< /Rect [0 0 1 1] /M (a) /CL [0 0 1 1 2 2] >>",
         [](Dict& d) { move_step(d, 1, 1, kUndated); }, "<</Rect[1 1 2 2]/M(a)/CL[1 1 2 2 3 3]>>"},
        {"popup move leaves M", "<< /Rect [0 0 1 1] /M (a) >>", [](Dict& d) { popup_move_step(d, 1, 2); },
         "<</Rect[1 2 2 3]/M(a)>>"},
        {"fill on a text box is C, removed without colour", "<< /Subtype /FreeText /C [1 1 1] >>",
         [](Dict& d) { fill_step(d, std::nullopt, kUndated); }, "<</Subtype/FreeText>>"},
        {"fill on a square is IC, clamped", "<< /Subtype /Square >>",
         [](Dict& d) { fill_step(d, types::Rgb{1.7, -0.2, 0.5}, kDated); },
         "<</Subtype/Square/IC[1 0 0.5]/M(D:2026)>>"},
        {"fill removed on a square", "<< /Subtype /Square /IC [0 0 0] >>",
         [](Dict& d) { fill_step(d, std::nullopt, kUndated); }, "<</Subtype/Square>>"},
        {"points", "<< /Subtype /Line >>",
         [](Dict& d) {
             // The Line starts without L or Rect, so both are added at the end, L first.
             const types::Point p[] = {{1, 2}, {3, 4}};
             points_step(d, "L", p, {0, 1, 4, 5}, kUndated);
         },
         "<</Subtype/Line/L[1 2 3 4]/Rect[0 1 4 5]>>"},
        {"opacity: fill given, text follows the old", "<< /CA 0.5 >>",
         [](Dict& d) { opacity_step(d, 0.25, std::nullopt, kUndated); }, "<</CA 0.5/ca 0.25/DVTextOpacity 0.5>>"},
        {"opacity clamped", "<< >>", [](Dict& d) { opacity_step(d, 2.0, -1.0, kUndated); }, "<</DVTextOpacity 0>>"},
        {"rect", "<< /Rect [0 0 1 1] >>", [](Dict& d) { rect_step(d, {1.5, 2, 3, 4}, kDated); },
         "<</Rect[1.5 2 3 4]/M(D:2026)>>"},
        {"ink", "<< /Subtype /Ink >>",
         [](Dict& d) {
             // The vector is const, so this calls the copying overload; the other one needs
             // strokes it may empty. The strokes differ in length to show that each gets its own
             // inner array.
             const std::vector<types::Stroke> s = {{{1, 2}, {3, 4}}, {{5, 6}}};
             ink_step(d, s, {0, 0, 9, 9}, kUndated);
         },
         "<</Subtype/Ink/InkList[[1 2 3 4][5 6]]/Rect[0 0 9 9]>>"},
        {"existing pop-up", "<< /Rect [0 0 1 1] /Open false /M (a) >>",
         [](Dict& d) { popup_step(d, types::Rect{1, 2, 3, 4}, true); }, "<</Rect[1 2 3 4]/Open true/M(a)>>"},
        {"style: colour clamped, opacity 0.5 only CA", "<< /Subtype /Square >>",
         [](Dict& d) { style_step(d, {types::Rgb{1.7, -0.2, 0}, 0.5, std::nullopt, std::nullopt}, {}, kUndated); },
         "<</Subtype/Square/C[1 0 0]/CA 0.5>>"},
        {"style: opacity 1 removes all three", "<< /Subtype /Square /CA 0.2 /ca 0.3 /DVTextOpacity 0.4 >>",
         [](Dict& d) { style_step(d, {std::nullopt, 1.0, std::nullopt, std::nullopt}, {}, kUndated); },
         "<</Subtype/Square>>"},
        {"style: width -3 gives W 0, the copied BS stored directly, Border removed",
         "<< /Subtype /Square /BS 9 0 R /Border [0 0 2] >>",
         [](Dict& d) {
             // The step does not follow the reference 9 0 R itself; the border it points to is
             // passed in here. S /D has to survive, and W goes from 2 to 0 because -3 is raised to
             // zero.
             StyleContext c;
             c.border = parsed("<< /S /D /W 2 >>");
             style_step(d, {std::nullopt, std::nullopt, -3.0, std::nullopt}, c, kUndated);
         },
         "<</Subtype/Square/BS<</S/D/W 0>>>>"},
        {"style: one ending on a callout is a Name", "<< /Subtype /FreeText /CL [0 0 1 1] >>",
         [](Dict& d) {
             // One ending gives a plain name, not an array. A text box is neither a line nor a
             // polyline, so no Rect is added for the arrow.
             style_step(d, {std::nullopt, std::nullopt, std::nullopt,
                            std::vector<types::LineEnding>{types::LineEnding::OpenArrow}},
                        {}, kUndated);
         },
         "<</Subtype/FreeText/CL[0 0 1 1]/LE/OpenArrow>>"},
        {"style: a line with two None endings keeps its Rect after a width change",
         "<< /Subtype /Line /L [10 10 100 10] /Rect [9 9 101 11] >>",
         [](Dict& d) { style_step(d, {std::nullopt, std::nullopt, 2.0, std::nullopt}, {}, kUndated); },
         "<</Subtype/Line/L[10 10 100 10]/Rect[9 9 101 11]/BS<</W 2>>>>"},
        {"style: three endings on a line write two; an arrow grows the Rect by 14",
         "<< /Subtype /Line /L [10 10 100 10] /Rect [9 9 101 11] /BS << /W 2 >> >>",
         [](Dict& d) {
             // Width 2 gives a margin of 14 around the line from (10, 10) to (100, 10), hence -4,
             // -4, 114 and 24. The third ending is dropped. The ClosedArrow case below has no BS,
             // so width 1 and a margin of 10.5 apply, and the sides already further out, -50 and
             // 50, stay.
             style_step(d, {std::nullopt, std::nullopt, std::nullopt,
                            std::vector<types::LineEnding>{types::LineEnding::OpenArrow, types::LineEnding::None,
                                                           types::LineEnding::Square}},
                        {}, kUndated);
         },
         "<</Subtype/Line/L[10 10 100 10]/Rect[-4 -4 114 24]/BS<</W 2>>/LE[/OpenArrow/None]>>"},
        {"style: a colour change alone grows an arrow's Rect, never shrinks it",
         "<< /Subtype /Line /L [10 10 100 10] /Rect [-50 9 101 50] /LE [/None /ClosedArrow] >>",
         [](Dict& d) { style_step(d, {types::Rgb{0, 0, 1}, std::nullopt, std::nullopt, std::nullopt}, {}, kUndated); },
         "<</Subtype/Line/L[10 10 100 10]/Rect[-50 -0.5 110.5 50]/LE[/None/ClosedArrow]/C[0 0 1]>>"},
        {"style: ink with a non-numeric stroke keeps its Rect",
         "<< /Subtype /Ink /InkList [[0 0 10 10] [1 /x]] /Rect [0 0 10 10] >>",
         [](Dict& d) { style_step(d, {std::nullopt, std::nullopt, 4.0, std::nullopt}, {}, kUndated); },
         "<</Subtype/Ink/InkList[[0 0 10 10][1/x]]/Rect[0 0 10 10]/BS<</W 4>>>>"},
    };
    // Each case parses its own dictionary, so no step sees the result of another.
    for (const auto& c : cases) {
        Dict d = parsed(c.before);
        c.step(d);
        EXPECT_EQ(written(d), c.after) << c.what;
    }
}

// The table above cannot show this, because the writer prints a whole real without a decimal
// point: 15 looks the same as an integer or a real.
TEST(EditSteps, ComputedValuesAreReals) {
    Dict d = parsed("<< /Rect [10 20 110 70] >>");
    move_step(d, 5, -5, kUndated);
    for (const Object& e : *d.get("Rect")->as_array()) EXPECT_EQ(e.kind(), Object::Kind::Real);
}

TEST(EditReaders, ArraysAnchorsAndBounds) {
    // E is present but empty and must give an empty vector, while the missing Z, the bare number C
    // and the mixed array B must all give nullopt.
    const Dict d = parsed("<< /A [1 2.5] /B [1 /x] /C 3 /E [] >>");
    EXPECT_EQ(number_array(d, "A"), (std::vector<double>{1, 2.5}));
    EXPECT_EQ(number_array(d, "B"), std::nullopt);
    EXPECT_EQ(number_array(d, "C"), std::nullopt);
    EXPECT_EQ(number_array(d, "E"), std::vector<double>{});
    EXPECT_EQ(number_array(d, "Z"), std::nullopt);
    EXPECT_EQ(shifted_array(Object(3), 1, 1, true), std::nullopt);
    // Covers all four escaped characters and more than one trailing carriage return.
    EXPECT_EQ(rich_text_paragraph("a & <b> \"c\"\r\r"), "<p dir=\"ltr\">a &amp; &lt;b&gt; &quot;c&quot;</p>");
    EXPECT_EQ(written(Object(border_style(-2))), "<</W 0/S/S>>");
    // The same reference stands at positions 1 and 3, with another generation between them, so the
    // search must return the first match and must not mix up 4 0 and 4 1.
    const Array items{Object(1), Object(ObjRef{4, 0}), Object(ObjRef{4, 1}), Object(ObjRef{4, 0})};
    EXPECT_EQ(position_of(items, {4, 0}), 1u);
    EXPECT_EQ(position_of(items, {4, 1}), 2u);
    EXPECT_EQ(position_of(items, {5, 0}), std::nullopt);
    EXPECT_TRUE(is_group_member(parsed("<< /RT /Group /IRT 4 0 R >>"), RefSet{{4, 0}}));
    // The IRT target is in the set, so RT alone decides that this is not a group member.
    EXPECT_FALSE(is_group_member(parsed("<< /RT /R /IRT 4 0 R >>"), RefSet{{4, 0}}));
    struct Anchor {
        types::Point p;
        types::Point want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The box used below runs from 0 to 10 on both axes. In order: NaN, then a point outside each
    // side, then points 0.005 inside the left, right and top sides, which is within the 0.01
    // limit, and last the centre, which falls to the bottom.
    const Anchor anchors[] = {{{nan, 5}, {5, 0}},   {{-1, 5}, {0, 5}},   {{11, 5}, {10, 5}}, {{5, 11}, {5, 10}},
                              {{5, -1}, {5, 0}},    {{0.005, 5}, {0, 5}}, {{9.995, 5}, {10, 5}},
                              {{5, 9.995}, {5, 10}}, {{5, 5}, {5, 0}}};
    // The corners are passed in reverse, so this also checks that callout_anchor sorts them.
    for (const auto& a : anchors) EXPECT_EQ(callout_anchor({10, 10, 0, 0}, a.p), a.want) << a.p[0] << " " << a.p[1];
    // Two points have a NaN in one coordinate; their other coordinate must still count, giving 3
    // as the largest x and -2 as the smallest y.
    const types::Point pts[] = {{3, nan}, {1, 4}, {nan, -2}};
    EXPECT_EQ(create::bounds(pts), (types::Rect{1, -2, 3, 4}));
    EXPECT_EQ(create::bounds({}), std::nullopt);
    const Dict ink = parsed("<< /BS << /W 4 >> >>");
    const std::vector<types::Stroke> strokes = {{{0, 0}, {10, 10}}};
    // W 4 gives a margin of 4 / 2 + 1 = 3 around the points from 0 to 10. The next check has no BS
    // and gets 1.5.
    EXPECT_EQ(erased_ink_rect(ink, strokes), (types::Rect{-3, -3, 13, 13}));
    EXPECT_EQ(erased_ink_rect(Dict(), strokes), (types::Rect{-1.5, -1.5, 11.5, 11.5}));
    EXPECT_EQ(clamp01(nan), 0);
}

TEST(ThreeD, FormatsAndMessages) {
    const auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end. That zero is part of what marks U3D, while PRC needs only its three letters.
    EXPECT_EQ(threed::ModelFormat::detect(bytes(std::string("U3D\0x", 5))), threed::ModelFormat::U3d);
    EXPECT_EQ(threed::ModelFormat::detect(bytes("PRC")), threed::ModelFormat::Prc);
    // Near misses: U3D followed by another byte than zero, U3D with nothing after it, a cut-off
    // PRC, and empty input, which must be refused as well.
    for (std::string_view bad : {std::string_view("U3Dx"), std::string_view("U3D"), std::string_view("PR"),
                                 std::string_view("")}) {
        auto r = threed::ModelFormat::detect(bytes(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)");
    }
    // Both arguments count from zero and the label counts from one, so 0 and 2 become annotation 1
    // on page 3.
    const std::string label = threed::annotation_label(0, 2);
    EXPECT_EQ(label, "annotation 1 on page 3");
    EXPECT_EQ(threed::not_3d(label).message(), "annotation 1 on page 3 is not a 3D annotation");
    EXPECT_EQ(threed::no_3d_stream(label).message(), "annotation 1 on page 3 has no 3D stream");
    EXPECT_EQ(threed::undecodable_3d_stream(label, "bad").message(),
              "annotation 1 on page 3's 3D stream could not be decoded: bad");
    // Without a format name the message says none in its place.
    EXPECT_EQ(threed::unknown_3d_format(label, std::nullopt).message(),
              "annotation 1 on page 3's 3D stream is of an unknown format (none)");
    // The byte 0xFF is not valid UTF-8, so the message must carry the replacement character
    // U+FFFD, written here as its three bytes.
    EXPECT_EQ(threed::unknown_3d_format(label, std::string("X\xff")).message(),
              "annotation 1 on page 3's 3D stream is of an unknown format (X\xEF\xBF\xBD)");
}

}  // namespace dovel_annot::modify::steps_test
