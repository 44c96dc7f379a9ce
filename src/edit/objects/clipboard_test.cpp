/*
 * These tests drive the clipboard from its operator test up to whole copies and pastes. The replay
 * cases parse small content strings and compare the operations written back. The copy and paste
 * cases open fixture pages, pick targets by kind and index, and check the copied bytes, resources
 * and area, or the page as listed again after the paste. Refusals are compared by message text, so
 * the order in which checks run is part of what is tested.
 */
#include "edit/objects/clipboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "content/ops.h"
#include "content/writer.h"
#include "cos/document/document.h"
#include "edit/added/store.h"
#include "edit/objects/fixture.h"
#include "edit/place.h"
#include "edit/test_util.h"
#include "edit/text/lines.h"

namespace dovel_edit::clipboard {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_edit::testing::open_pdf;
using objects::ObjectKind;
using objects::testing::mixed_page;
namespace lines = dovel_edit::text::lines;

// Gives an empty string on success, so comparing it with "" asserts success and prints the refusal
// when that fails.
template <class T>
std::string message_of(const std::expected<T, EditError>& r) {
    return r ? "" : r.error().message();
}

// Puts the operations on one line: newlines become spaces and trailing spaces go, so expected
// values can be written as plain content strings.
std::string written(std::span<const Op> ops) {
    auto bytes = dovel_content::serialize_ops(ops);
    std::string s(bytes.begin(), bytes.end());
    for (char& c : s)
        if (c == '\n') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Same flattening as written(), for content that is already serialized.
std::string text_of(const std::vector<std::uint8_t>& b) {
    std::string s(b.begin(), b.end());
    for (char& c : s)
        if (c == '\n') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST(Paints, TrueOnlyForThePaintingOperators) {
    for (const char* op : {"'", "\"", "B", "F", "S", "b", "f", "s", "B*", "BI", "Do", "Tj", "TJ", "b*", "f*", "sh"})
        EXPECT_TRUE(paints(op)) << op;
    // "Tjx" and "" show that the whole operator name must match, and "n" that ending a path
    // without painting it doesn't count.
    for (const char* op : {"n", "W", "W*", "q", "Q", "Tf", "BDC", "EMC", "re", "cm", "", "Tjx"})
        EXPECT_FALSE(paints(op)) << op;
}

TEST(Replay, DrawsExactlyTheSelectedOperationsInTheirState) {
    const Matrix at{1, 0, 0, 1, 10, 20};
    struct Case {
        std::string content;
        std::set<std::size_t> selected;
        ShowStarts starts;
        std::string expected;  // the replayed operations, or the refusal
    };
    // Selected numbers count operations from 0. In the second case q is 0, rg 1, re 2, f 3, Q 4,
    // re 5 and S 6, so selecting 6 drops the first path but keeps the state around it. An
    // unselected "W f" turns into "W n", because the clip must survive without the fill. Text
    // positioning collapses into one Tm taken from the show starts. The side effects of dropped
    // operators stay: the quote operator leaves its Tw and Tc, and "0 -14 TD" leaves "14 TL".
    const std::vector<Case> cases = {
        {"q 1 0 0 rg 0 0 10 10 re f Q", {3}, {}, "q 1 0 0 rg 0 0 10 10 re f Q"},
        {"q 1 0 0 rg 0 0 10 10 re f Q 0 0 5 5 re S", {6}, {}, "q 1 0 0 rg Q 0 0 5 5 re S"},
        {"0 0 10 10 re W n /Im Do", {3}, {}, "0 0 10 10 re W n /Im Do"},
        {"0 0 10 10 re W f /Im Do", {3}, {}, "0 0 10 10 re W n /Im Do"},
        {"BT /F1 12 Tf 10 20 Td (A) Tj ET", {3}, {{3, {at, 0}}}, "BT /F1 12 Tf 1 0 0 1 10 20 Tm (A) Tj ET"},
        {"BT /F1 12 Tf (A) ' ET", {2}, {{2, {at, 0}}}, "BT /F1 12 Tf 1 0 0 1 10 20 Tm (A) Tj ET"},
        {"BT 2 3 (x) \" (y) Tj ET", {2}, {{1, {at, 0}}, {2, {at, 0}}}, "BT 2 Tw 3 Tc 1 0 0 1 10 20 Tm (y) Tj ET"},
        {"BT 0 -14 TD [(A) 5 (B)] TJ ET", {2}, {{2, {at, 0}}}, "BT 14 TL 1 0 0 1 10 20 Tm [(A) 5 (B)] TJ ET"},
        // what follows the last selected operation is not read
        {"q BT /F1 1 Tf (A) Tj (B) Tj ET Q Q", {3}, {{3, {at, 0}}, {4, {at, 7}}},
         "q BT /F1 1 Tf 1 0 0 1 10 20 Tm (A) Tj ET Q"},
        {"BT (A) Tj (B) Tj ET", {2}, {{1, {at, 7}}, {2, {at, 0}}}, kClipTextBefore},
        {"/P <</MCID 0>> BDC 0 0 1 1 re f EMC Q ET", {2}, {}, "0 0 1 1 re f"},
        {"0 0 1 1 re f", {}, {}, kNothingToCopy},
    };
    for (const auto& c : cases) {
        auto parsed = dovel_content::parse(std::span(reinterpret_cast<const std::uint8_t*>(c.content.data()),
                                                     c.content.size()));
        auto r = replay(parsed.ops, c.selected, c.starts);
        // A refusal is compared in the same column as the output, so a case that wrongly succeeds
        // shows its operations in the failure.
        EXPECT_EQ(r ? written(*r) : r.error().message(), c.expected) << c.content;
    }
}

TEST(Replay, NestingIsLimitedTo1024OpenStates) {
    for (std::size_t depth : {kMaxReplayDepth, kMaxReplayDepth + 1}) {
        // The fill follows depth saves, which makes its number equal to depth.
        std::vector<Op> ops(depth, Op("q", {}));
        ops.push_back(Op("f", {}));
        auto r = replay(ops, {depth}, {});
        if (depth == kMaxReplayDepth) {
            ASSERT_TRUE(r) << r.error().message();
            // All 1024 states stay open at the end of the input, so replay adds 1024 Q operations:
            // 1024 + 1 + 1024 = 2049.
            EXPECT_EQ(r->size(), 2 * depth + 1);
        } else {
            EXPECT_EQ(message_of(r), objects::kNestedTooDeeply);
        }
    }
}

TEST(CopyObjects, RefusesBadSelectionsBeforeCopying) {
    Document doc = open_pdf(mixed_page());
    const ObjectTarget text{ObjectKind::Text, 0};
    struct Case {
        std::vector<ObjectTarget> targets;
        const char* expected;
    };
    // A thousand equal targets pass the count check and fail as duplicates, which fixes 1000 as
    // the inclusive limit. The case with two equal texts and a missing image expects kGone, so a
    // missing target takes precedence over a duplicate even when it comes later.
    const std::vector<Case> cases = {
        {{}, kCopyCount},
        {std::vector<ObjectTarget>(1001, text), kCopyCount},
        {std::vector<ObjectTarget>(1000, text), objects::kDuplicate},
        {{text, text}, objects::kDuplicate},
        {{text, text, ObjectTarget{ObjectKind::Image, 4}}, objects::kGone},
        {{ObjectTarget{ObjectKind::Added, 0}}, objects::kGone},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(copy_objects(doc, 0, c.targets)), c.expected) << c.expected;
}

TEST(CopyObjects, KeepsTheStateOfTheParagraphAndDropsUnrelatedDrawing) {
    Document doc = open_pdf(
        mixed_page("0 0 50 50 re f q 1 0 0 1 5 5 cm 1 0 0 rg BT /F1 12 Tf 20 150 Td (Hello world) Tj ET Q\n"));
    const ObjectTarget text{ObjectKind::Text, 0};
    auto copied = copy_objects(doc, 0, std::span(&text, 1));
    ASSERT_TRUE(copied) << message_of(copied);
    // The filled square before q is gone, while cm and rg remain because the text depends on them.
    // "20 150 Td" comes back as the absolute matrix "1 0 0 1 20 150 Tm".
    EXPECT_EQ(text_of(copied->content), "q 1 0 0 1 5 5 cm 1 0 0 rg BT /F1 12 Tf 1 0 0 1 20 150 Tm (Hello world) Tj ET Q");
    // Only the font the copy uses comes along.
    const auto* fonts = copied->resources.get("Font");
    ASSERT_TRUE(fonts && fonts->as_dict());
    EXPECT_EQ(fonts->as_dict()->len(), 1u);
    EXPECT_TRUE(fonts->as_dict()->contains("F1"));
    EXPECT_FALSE(copied->resources.contains("XObject"));
    EXPECT_EQ(clipboard::text(*copied), "Hello world");
}

TEST(CopyObjects, OrdersTheObjectsByKindAndCoversThemAll) {
    Document doc = open_pdf(mixed_page(objects::testing::kMixedContent, "/ColorSpace <</DefaultRGB /DeviceRGB /CS0 /DeviceGray>>"));
    added::types::AddedText box;
    box.text = "Boxed";
    box.rect = {20, 90, 120, 60};
    ASSERT_TRUE(added::store::add_content(doc, 0, added::Content(box)));
    // Given in the reverse of the expected order, so the result can't simply echo the selection.
    const std::vector<ObjectTarget> targets = {
        {ObjectKind::Image, 0}, {ObjectKind::Text, 0}, {ObjectKind::Added, 0}};
    auto copied = copy_objects(doc, 0, targets);
    ASSERT_TRUE(copied) << message_of(copied);
    ASSERT_EQ(copied->objects.size(), 3u);
    EXPECT_EQ(copied->objects[0].target.kind, ObjectKind::Added);
    EXPECT_EQ(copied->objects[1].target.kind, ObjectKind::Text);
    EXPECT_EQ(copied->objects[2].target.kind, ObjectKind::Image);
    // The area must enclose each object's rectangle on all four sides.
    for (const auto& o : copied->objects) {
        EXPECT_LE(copied->area[0], o.rect[0]);
        EXPECT_LE(copied->area[1], o.rect[1]);
        EXPECT_GE(copied->area[2], o.rect[2]);
        EXPECT_GE(copied->area[3], o.rect[3]);
    }
    EXPECT_EQ(clipboard::text(*copied), "Boxed\nHello world");
    // The Default colour space comes along unnamed; the other space does not.
    const auto* spaces = copied->resources.get("ColorSpace");
    ASSERT_TRUE(spaces && spaces->as_dict());
    EXPECT_TRUE(spaces->as_dict()->contains("DefaultRGB"));
    EXPECT_FALSE(spaces->as_dict()->contains("CS0"));
    // The added item's marked content is not copied.
    const std::string content = text_of(copied->content);
    EXPECT_EQ(content.find("BDC"), std::string::npos) << content;
    EXPECT_NE(content.find("/Im Do"), std::string::npos) << content;
}

TEST(PasteObjects, RefusesPositionsOutOfRangeAndLeavesTheDocumentAsItWas) {
    Document doc = open_pdf(mixed_page());
    const ObjectTarget image{ObjectKind::Image, 0};
    auto copied = copy_objects(doc, 0, std::span(&image, 1));
    ASSERT_TRUE(copied) << message_of(copied);
    const auto before = doc.modified_objects();
    // The image covers x 100 to 140 and y 20 to 50. An offset of 999999950 is itself in range, but
    // the moved right edge, 1000000090, is not. With -1e9 - 1 the moved image would still lie
    // within the limit, so that case needs the offset checked on its own.
    for (auto [dx, dy] : std::vector<std::pair<double, double>>{{NAN, 0}, {0, INFINITY}, {999999950, 0}, {0, -1e9 - 1}}) {
        auto r = paste_objects(doc, 0, *copied, dx, dy);
        EXPECT_EQ(message_of(r), kPasteRange) << dx << " " << dy;
    }
    // Equal sets of modified objects show that a refused paste leaves no temporary object behind.
    EXPECT_EQ(doc.modified_objects(), before);
}

TEST(PasteObjects, PastesAsOrdinaryContentOnTopWithoutTheTemporaryForm) {
    // The names DVPaste1 and DVPaste2 are already taken, which forces the temporary Form to
    // DVPaste3. That name must be gone afterwards, while DVPaste1, which belongs to the page, must
    // stay.
    Document doc = open_pdf(mixed_page(objects::testing::kMixedContent, "/XObject <</Im 6 0 R /DVPaste1 6 0 R /DVPaste2 6 0 R>>"));
    const std::vector<ObjectTarget> both = {{ObjectKind::Text, 0}, {ObjectKind::Image, 0}};
    auto copied = copy_objects(doc, 0, both);
    ASSERT_TRUE(copied) << message_of(copied);
    ASSERT_EQ(message_of(paste_objects(doc, 0, *copied, 18, 30)), "");
    auto listed = objects::editable_objects(doc, 0);
    ASSERT_TRUE(listed) << message_of(listed);
    // Two originals and two pasted objects. Texts are listed before images, so entry 2 is the
    // original image and entry 3 its copy.
    ASSERT_EQ(listed->size(), 4u);
    EXPECT_EQ((*listed)[0].text, "Hello world");
    EXPECT_EQ((*listed)[1].text, "Hello world");
    // The pasted image lands moved by the offset.
    EXPECT_NEAR((*listed)[3].rect[0], (*listed)[2].rect[0] + 18, 1e-6);
    EXPECT_NEAR((*listed)[3].rect[1], (*listed)[2].rect[1] + 30, 1e-6);
    auto page = lines::page_dict(doc, 0);
    auto resources = doc.dict(*page->dict.get("Resources"));
    auto xobjects = doc.dict(*resources->get("XObject"));
    EXPECT_FALSE(xobjects->contains("DVPaste3"));
    EXPECT_TRUE(xobjects->contains("DVPaste1"));
    auto contents = place::contents(doc, page->reference);
    ASSERT_FALSE(contents.empty());
    // Later streams draw over earlier ones, so being last in /Contents puts the paste on top.
    EXPECT_EQ(place::stream_tag(doc, contents.back()), std::optional<std::string>("Pasted"));
}

TEST(PasteObjects, APageWithoutXObjectsEndsWithAnEmptyDictionaryForACopyWithoutOne) {
    Document doc = open_pdf(mixed_page());
    const ObjectTarget text{ObjectKind::Text, 0};
    auto copied = copy_objects(doc, 0, std::span(&text, 1));
    ASSERT_TRUE(copied) << message_of(copied);
    Document blank = open_pdf(objects::testing::blank_page());
    // A copy without references can go anywhere as it is.
    CopiedObjects plain = *copied;
    // The font entry refers to object 5 of the first document, a number that has no such meaning
    // in the blank one.
    plain.resources = Dict();
    ASSERT_EQ(message_of(paste_objects(blank, 0, plain, 0, 0)), "");
    auto page = lines::page_dict(blank, 0);
    auto resources = blank.dict(*page->dict.get("Resources"));
    ASSERT_TRUE(resources && resources->get("XObject"));
    EXPECT_TRUE(blank.dict(*resources->get("XObject"))->empty());
}

}  // namespace
}  // namespace dovel_edit::clipboard
