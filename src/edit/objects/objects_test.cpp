/*
 * Builds small PDFs in memory and checks how objects on their first page are listed, measured,
 * refused and moved. Most tests walk a table of rows, each opening or reusing a document and
 * comparing an error message, where an empty message means success. Tests of added items first
 * call `add_box`, then `redraw` to replace its drawing with known numbers, and last `unwrapped`
 * where a page matrix has to reach the item. Moves are checked by reading the same document again
 * through `added_geometry` or `editable_objects`.
 */
#include "edit/objects/objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "edit/added/store.h"
#include "edit/objects/fixture.h"
#include "edit/test_util.h"
#include "edit/text/lines.h"

namespace dovel_edit::objects {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::page_with;
using testing::mixed_page;
namespace lines = dovel_edit::text::lines;

// Success gives an empty string, so a table row can state "accepted" as "" and a failed comparison
// shows the error text itself.
std::string message_of(const std::expected<void, EditError>& r) { return r ? "" : r.error().message(); }
template <class T>
std::string message_of(const std::expected<T, EditError>& r) {
    return r ? "" : r.error().message();
}

// The page's content joined as text.
std::string content_of(const Document& doc) {
    auto page = lines::page_dict(doc, 0);
    auto streams = lines::content_streams(doc, page->dict);
    std::string out;
    // The bar after each stream keeps the boundaries visible, so bytes that shift from one stream
    // to the next also change the result.
    for (const auto& s : *streams) out += std::string(s.data.begin(), s.data.end()) + "|";
    return out;
}

// Adds a text box and returns its stream.
ObjRef add_box(Document& doc, const std::string& text, added::types::Rect rect = {20, 90, 120, 60}) {
    // This rectangle is the store's own type, not the `Rect` of objects.h, and the default gives
    // the larger y first (90, then 60).
    added::types::AddedText t;
    t.text = text;
    t.rect = rect;
    auto index = added::store::add_content(doc, 0, added::Content(t));
    EXPECT_TRUE(index) << message_of(index);
    // Taking the last entry relies on the store listing the newest item at the end.
    return added::store::list_added(doc).back().stream;
}

// Replaces an added item's drawing (and optionally its parameters' Rect
// and MoveOrigin), keeping its stream dictionary.
void redraw(Document& doc, ObjRef stream, std::string_view data, std::optional<Array> rect = std::nullopt,
            std::optional<Array> origin = std::nullopt) {
    auto loaded = doc.try_get_reference(stream.num, stream.generation);
    auto s = (**loaded).as_stream()->dict;
    // Both dictionaries are copies, so the changed parameters must be put back into the stream
    // dictionary, and that into a new stream object, before the document sees them.
    Dict params = *s.get("DVAdded")->as_dict();
    if (rect) params.set("Rect", Object(*rect));
    if (origin) params.set("MoveOrigin", Object(*origin));
    s.set("DVAdded", Object(params));
    // The new bytes are plain text. A filter left over from the old stream would make a reader try
    // to decode them, and the old length would not match.
    s.remove("Filter");
    s.remove("Length");
    doc.set(stream.num, stream.generation,
            Object(dovel_cos::object::Stream::from_raw(s, std::vector<std::uint8_t>(data.begin(), data.end()))));
}

// The page's /Contents as its own stream followed by the item's alone, so
// that a matrix the page leaves in effect applies to the item.
void unwrapped(Document& doc, ObjRef stream) {
    // Relies on the builder's numbering, with the page as object 3 and its content as object 4.
    // The item comes last so that it inherits the graphics state the page's stream ends with.
    auto set = lines::set_page_entry(doc, ObjRef{3, 0}, "Contents",
                                     Object(Array{Object(ObjRef{4, 0}), Object(stream)}));
    ASSERT_TRUE(set);
}

Array nums(std::initializer_list<double> v) {
    Array a;
    for (double x : v) a.push_back(Object::real(x));
    return a;
}

TEST(EditableObjects, ListsAddedItemsThenParagraphsThenImagesAndSkipsTheAddedItemsOwnContent) {
    Document doc = open_pdf(mixed_page());
    add_box(doc, "Boxed words");
    auto listed = editable_objects(doc, 0);
    ASSERT_TRUE(listed) << message_of(listed);
    // Three entries, not four: were the box's own stream read as page text too, its words would be
    // listed a second time as a paragraph.
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].target, (ObjectTarget{ObjectKind::Added, 0}));
    EXPECT_EQ((*listed)[0].object_type, "text");
    EXPECT_EQ((*listed)[0].text, "Boxed words");
    EXPECT_EQ((*listed)[1].target, (ObjectTarget{ObjectKind::Text, 0}));
    EXPECT_EQ((*listed)[1].text, "Hello world");
    EXPECT_EQ((*listed)[2].target, (ObjectTarget{ObjectKind::Image, 0}));
    EXPECT_EQ((*listed)[2].object_type, "image");
    const Rect image{100, 20, 140, 50};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR((*listed)[2].rect[k], image[k], 1e-9);
    for (const auto& o : *listed) EXPECT_TRUE(valid_rect(o.rect));
}

TEST(EditableObjects, PageWithoutContentsListsNothingAndAPagePastTheEndIsThePageError) {
    Document doc = open_pdf(dovel_testing::PdfBuilder()
                                .object(1, "<</Type /Catalog /Pages 2 0 R>>")
                                .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
                                .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 100 100]>>")
                                .build());
    auto listed = editable_objects(doc, 0);
    ASSERT_TRUE(listed) << message_of(listed);
    EXPECT_TRUE(listed->empty());
    // The argument is 0-based but the message counts from 1, so index 1 is reported as page 2.
    EXPECT_EQ(message_of(editable_objects(doc, 1)), "page 2 does not exist");
}

TEST(CheckedStreams, RefusesPagesBeyondTheGroupLimits) {
    std::string many_ops;
    for (std::size_t i = 0; i < kMaxOperations + 1; ++i) many_ops += "n\n";
    // Dropping the last two characters removes exactly one "n" operation, which leaves 100000.
    // That row is accepted and 100001 is refused, so the limit itself is allowed.
    std::string exact_ops(many_ops.begin(), many_ops.end() - 2);
    const std::string deep(kMaxNesting + 1, 'q');
    std::string deep_ok;
    for (std::size_t i = 0; i < kMaxNesting; ++i) deep_ok += "q ";
    // Operators need a separator: a run of q without spaces would be read as one unknown word, not
    // as 1025 nested saves.
    std::string spaced_deep;
    for (char c : deep) spaced_deep += std::string(1, c) + " ";
    struct Case {
        std::string content;
        const char* expected;
    };
    // Depth 1024 passes and 1025 fails. The rows with Q also show that saves left open at the end,
    // and restores without a matching save, are not refused by this gate.
    const std::vector<Case> cases = {
        {exact_ops, ""},
        {many_ops, kTooManyOps},
        {deep_ok + "Q Q Q", ""},
        {spaced_deep, kNestedTooDeeply},
        {"Q Q Q 0 0 m", ""},
    };
    for (const auto& c : cases) {
        auto b = page_with("4 0 R");
        b.stream(4, "", c.content);
        Document doc = open_pdf(b.build());
        auto r = checked_streams(doc, 0);
        // Only the first 20 characters are printed, since the largest content here is about 200
        // KB.
        EXPECT_EQ(message_of(r), c.expected) << c.content.substr(0, 20);
    }
}

TEST(CheckedStreams, MissingAndUndecodableStreamsAndTooManyStreamsAreRefused) {
    struct Case {
        std::string contents;
        std::string objects;
        const char* expected;
    };
    std::string many = "[";
    // The loop includes its bound, so it writes 10001 references, one over the limit. They all
    // name object 4, so repeats of one stream count separately.
    for (std::size_t i = 0; i <= kMaxContentStreams; ++i) many += "4 0 R ";
    many += "]";
    // A stream counts as missing both when the reference leads to a plain dictionary and when
    // object 9 was never defined. An empty `objects` field puts a valid stream at object 4.
    const std::vector<Case> cases = {
        {"4 0 R", "<</Type /Foo>>", kStreamMissing},
        {"[4 0 R 9 0 R]", "", kStreamMissing},
        {many, "", kTooManyStreams},
    };
    for (const auto& c : cases) {
        auto b = page_with(c.contents);
        if (!c.objects.empty()) b.object(4, c.objects);
        else b.stream(4, "", "0 0 m");
        Document doc = open_pdf(b.build());
        EXPECT_EQ(message_of(checked_streams(doc, 0)), c.expected) << c.contents.substr(0, 20);
    }
    auto b = page_with("4 0 R");
    b.stream(4, "/Filter /FlateDecode", "not flate data at all");
    Document doc = open_pdf(b.build());
    const auto m = message_of(checked_streams(doc, 0));
    // Bytes that are not flate data may fail at once or partway, so either message is accepted.
    EXPECT_TRUE(m == kUndecodable || m == kDamaged) << m;
}

TEST(AddedGeometry, PlacementFollowsRectMoveOriginAndTheMatrixBeforeTheItem) {
    struct Case {
        std::string page_prefix;  // drawn before the item
        std::string drawing;
        std::optional<Array> origin;
        std::string expected;  // message, or the bounds
    };
    // The item's Rect is always 0 0 100 50. Under the cm 1 0 0 1 10 20 it lands at 10 20 110 70,
    // but a recorded identity MoveOrigin takes the cm's place and leaves it at 0 0 100 50. With
    // the page scaled by 2 first, 10 20 110 70 doubles to 20 40 220 140. The failing rows separate
    // a wrong opening operator, a cm with five numbers, a stream that ends after q, and an origin
    // with three numbers.
    const std::vector<Case> cases = {
        {"", "q 1 0 0 1 10 20 cm 0 0 m Q", std::nullopt, "10 20 110 70"},
        {"", "q 1 0 0 1 10 20 cm 0 0 m Q", nums({1, 0, 0, 1, 0, 0}), "0 0 100 50"},
        {"2 0 0 2 0 0 cm", "q 1 0 0 1 10 20 cm 0 0 m Q", std::nullopt, "20 40 220 140"},
        {"", "BT ET", std::nullopt, kUnsupportedPlacement},
        {"", "q 0 0 100 50 re f Q", std::nullopt, kUnsupportedPlacement},
        {"", "q 1 0 0 1 10 cm Q", std::nullopt, kAddedInvalid},
        {"", "q", std::nullopt, kNoPlacement},
        {"", "q 1 0 0 1 10 20 cm Q", nums({1, 0, 0}), kAddedInvalid},
    };
    for (const auto& c : cases) {
        auto b = page_with("4 0 R");
        b.stream(4, "", c.page_prefix);
        Document doc = open_pdf(b.build());
        const ObjRef stream = add_box(doc, "x");
        redraw(doc, stream, c.drawing, nums({0, 0, 100, 50}), c.origin);
        if (!c.page_prefix.empty()) unwrapped(doc, stream);
        auto g = added_geometry(doc, 0);
        // `expected` holds either a message or bounds, so a row that fails or succeeds against its
        // intent still mismatches here.
        if (!g) {
            EXPECT_EQ(g.error().message(), c.expected) << c.drawing;
            continue;
        }
        ASSERT_EQ(g->items.size(), 1u) << c.drawing;
        const auto& r = g->items[0].bounds;
        EXPECT_EQ(fmt::format("{:g} {:g} {:g} {:g}", r[0], r[1], r[2], r[3]), c.expected) << c.drawing;
    }
}

TEST(AddedGeometry, APageWithoutAddedItemsIsNotRead) {
    auto b = page_with("4 0 R");
    // Reading this stream would be refused as undecodable, so success shows that the content was
    // left alone.
    b.stream(4, "/Filter /FlateDecode", "damaged");
    Document doc = open_pdf(b.build());
    auto g = added_geometry(doc, 0);
    ASSERT_TRUE(g) << message_of(g);
    EXPECT_TRUE(g->items.empty());
}

TEST(TranslateAdded, MovesTheLeadingCmAndKeepsTheParametersInStep) {
    auto b = page_with("4 0 R");
    b.stream(4, "", "");
    Document doc = open_pdf(b.build());
    const ObjRef stream = add_box(doc, "x");
    redraw(doc, stream, "q 1 0 0 1 10 20 cm 0 0 m Q", nums({0, 0, 100, 50}));
    const std::size_t first[] = {0};
    ASSERT_EQ(message_of(translate_added(doc, 0, first, 5, -3)), "");
    auto g = added_geometry(doc, 0);
    ASSERT_TRUE(g && g->items.size() == 1) << message_of(g);
    EXPECT_EQ(g->items[0].placement, (Six{1, 0, 0, 1, 15, 17}));
    EXPECT_EQ(g->items[0].rect, (Rect{5, -3, 105, 47}));
    // The origin stays at the cm from before the move, while Rect takes the offset. Rect 5 -3 105
    // 47 placed at 10 20 gives 15 17 115 67. Using the new cm as origin would count the move twice
    // and give 20 14 120 64.
    EXPECT_EQ(g->items[0].origin, (Six{1, 0, 0, 1, 10, 20}));
    EXPECT_EQ(g->items[0].bounds, (Rect{15, 17, 115, 67}));
    // An index given twice moves its item once: the cm goes from 15 17 to 20 14, not to 25 11. The
    // first origin also survives this second move.
    const std::size_t twice[] = {0, 0};
    ASSERT_EQ(message_of(translate_added(doc, 0, twice, 5, -3)), "");
    g = added_geometry(doc, 0);
    EXPECT_EQ(g->items[0].placement, (Six{1, 0, 0, 1, 20, 14}));
    EXPECT_EQ(g->items[0].rect, (Rect{10, -6, 110, 44}));
    EXPECT_EQ(g->items[0].origin, (Six{1, 0, 0, 1, 10, 20}));
    // The listing of the store reads the moved rectangle back.
    EXPECT_EQ(added::rect_of(added::store::list_added(doc).front().content), (added::types::Rect{10, -6, 110, 44}));
}

TEST(TranslateAdded, ScalesTheMoveIntoTheItemsSpaceAndRefusesSingularAndMissingItems) {
    struct Case {
        std::string prefix;
        std::string drawing;
        std::size_t index;
        const char* expected;
        Six cm;
        Rect rect;
    };
    // The move is always 4 to the right on the page. In the first row the cm itself scales by 2,
    // so its offset grows by the full 4 while Rect, measured inside it, shifts by 2. In the second
    // the page scales by 2 before the item, so both the cm and Rect shift by 2. An all-zero matrix
    // cannot be inverted to convert the move, and index 1 is past the single item.
    const std::vector<Case> cases = {
        {"", "q 2 0 0 2 0 0 cm Q", 0, "", {2, 0, 0, 2, 4, 0}, {2, 0, 12, 10}},
        {"2 0 0 2 0 0 cm", "q 1 0 0 1 0 0 cm Q", 0, "", {1, 0, 0, 1, 2, 0}, {2, 0, 12, 10}},
        {"", "q 0 0 0 0 0 0 cm Q", 0, kNoArea, {}, {}},
        {"", "q 1 0 0 1 0 0 cm Q", 1, kAddedGone, {}, {}},
    };
    for (const auto& c : cases) {
        auto b = page_with("4 0 R");
        b.stream(4, "", c.prefix);
        Document doc = open_pdf(b.build());
        const ObjRef stream = add_box(doc, "x");
        redraw(doc, stream, c.drawing, nums({0, 0, 10, 10}));
        if (!c.prefix.empty()) unwrapped(doc, stream);
        const std::size_t which[] = {c.index};
        auto r = translate_added(doc, 0, which, 4, 0);
        EXPECT_EQ(message_of(r), c.expected) << c.drawing;
        // Refused rows leave `cm` and `rect` empty, so there is nothing further to compare.
        if (!r) continue;
        auto g = added_geometry(doc, 0);
        EXPECT_EQ(g->items[0].placement, c.cm) << c.drawing;
        EXPECT_EQ(g->items[0].rect, c.rect) << c.drawing;
    }
}

TEST(MoveObjects, RefusesBadSelectionsAndMovesAndLeavesTheDocumentUnchanged) {
    Document doc = open_pdf(mixed_page());
    add_box(doc, "Boxed");
    const std::string before = content_of(doc);
    const ObjectTarget added{ObjectKind::Added, 0}, text{ObjectKind::Text, 0}, image{ObjectKind::Image, 0};
    // One more than the limit of 1000. The entries are also duplicates, so the row shows that the
    // count is checked first.
    std::vector<ObjectTarget> too_many(1001, text);
    struct Case {
        std::vector<ObjectTarget> targets;
        double dx, dy;
        const char* expected;
    };
    // The offset 1000000001 is itself over 1e9, whereas 999999990 is within it but carries the
    // image's left edge from 100 to 1000000090, past the coordinate limit. A missing target listed
    // ahead of a repeated one is reported as gone, not as a duplicate. The last row has two valid
    // targets before the missing one, so a move applied piece by piece would show as a change.
    const std::vector<Case> cases = {
        {{}, 5, 5, kMoveCount},
        {too_many, 5, 5, kMoveCount},
        {{text}, 0, 0, kBadMove},
        {{text}, NAN, 1, kBadMove},
        {{text}, 1000000001, 0, kBadMove},
        {{text, text}, 5, 5, kDuplicate},
        {{ObjectTarget{ObjectKind::Text, 7}, text, text}, 5, 5, kGone},
        {{ObjectTarget{ObjectKind::Image, 3}}, 5, 5, kGone},
        {{image}, 999999990, 0, kMoveTooLarge},
        {{added, text, ObjectTarget{ObjectKind::Added, 1}}, 5, 5, kGone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(move_objects(doc, 0, c.targets, c.dx, c.dy)), c.expected) << c.expected;
        // The rows share one document, so a refused move that left a trace would also disturb the
        // rows after it.
        EXPECT_EQ(content_of(doc), before);
    }
}

TEST(MoveObjects, AMixedSelectionMovesAsOneAndAnOffsetWithOneZeroComponentIsAccepted) {
    Document doc = open_pdf(mixed_page());
    add_box(doc, "Boxed");
    auto before = editable_objects(doc, 0);
    ASSERT_TRUE(before) << message_of(before);
    std::vector<ObjectTarget> all;
    for (const auto& o : *before) all.push_back(o.target);
    ASSERT_EQ(message_of(move_objects(doc, 0, all, 5, -5)), "");
    auto after = editable_objects(doc, 0);
    ASSERT_TRUE(after) << message_of(after);
    // The same count and the same targets afterwards mean the move neither split nor merged
    // paragraphs nor renumbered objects.
    ASSERT_EQ(after->size(), before->size());
    for (std::size_t i = 0; i < after->size(); ++i) {
        EXPECT_EQ((*after)[i].target, (*before)[i].target);
        EXPECT_NEAR((*after)[i].rect[0], (*before)[i].rect[0] + 5, 0.01) << i;
        EXPECT_NEAR((*after)[i].rect[1], (*before)[i].rect[1] - 5, 0.01) << i;
        EXPECT_NEAR((*after)[i].rect[2], (*before)[i].rect[2] + 5, 0.01) << i;
        EXPECT_NEAR((*after)[i].rect[3], (*before)[i].rect[3] - 5, 0.01) << i;
    }
    const ObjectTarget image{ObjectKind::Image, 0};
    // Only an offset with both components zero is refused, so 0 across and 5 up is a valid move.
    EXPECT_EQ(message_of(move_objects(doc, 0, std::span(&image, 1), 0, 5)), "");
}

}  // namespace
}  // namespace dovel_edit::objects
