/*
 * Tests the helpers that read a page and prepare it for redaction: content streams, rectangles,
 * reference chains, annotations, subtypes and the resources a page inherits. The tests build a
 * small document in memory and check the value that comes back, the refusal, or which objects were
 * edited. Many are tables of named cases run through one loop, with the name printed when a check
 * fails. The localisation tests share a three-page file in which the parent node holds the
 * resources, and look at the stored objects after the call.
 */
#include "redact/page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "model/document_source.h"
#include "redact/test_util.h"

namespace {

using namespace dovel_redact;
using dovel_cos::object::Array;
using dovel_testing::PdfBuilder;
using test_util::one_page;
using test_util::open_built;

// Turns bytes into a string so that a failed comparison prints readable text.
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Returns a copy of the dictionary. A missing page fails the test but still gives an empty
// dictionary, so the caller does not read from an empty result.
Dict page_dict(const Document& doc, std::size_t index = 0) {
    auto page = dovel_model::page_at(doc, index);
    EXPECT_TRUE(page.has_value());
    return page ? page->dict : Dict();
}

// ---- page content ----

struct ContentCase {
    const char* name;
    std::string contents;                      // the page's /Contents entry, or empty for none
    std::vector<std::pair<int, std::string>> streams;  // object number, "dict entries|data"
    // One piece stands for each /Contents entry, and a missing or null entry still has its empty
    // piece.
    std::vector<std::string> bytes;            // expected pieces; empty with refused
    // When set, bytes is not looked at.
    bool refused = false;
};

// Separates two kinds of bad entry. A missing object or a null gives an empty piece, so later
// pieces keep their positions; an entry of the wrong type, or data that can't be decoded, refuses
// the whole page. Leaving such an entry out quietly would let unread content through.
TEST(PageStreams, ReadsEachEntryOrRefusesThePage) {
    // In the filtered case the hex pairs 48 65 6C 6C 6F decode to Hello, and the closing > ends
    // the data. "Contents missing object" expects one empty piece, whereas no /Contents and an
    // empty array expect none.
    const std::vector<ContentCase> cases = {
        {"no contents", "", {}, {}},
        {"one stream, not an array", "/Contents 4 0 R", {{4, "|0 0 m"}}, {"0 0 m"}},
        {"array with a missing entry", "/Contents [4 0 R 99 0 R 5 0 R]", {{4, "|q"}, {5, "|Q"}}, {"q", "", "Q"}},
        {"array with a direct null", "/Contents [4 0 R null]", {{4, "|q"}}, {"q", ""}},
        {"array by reference", "/Contents 6 0 R", {{4, "|a"}, {5, "|b"}, {6, "[4 0 R 5 0 R]"}}, {"a", "b"}},
        {"filtered stream", "/Contents 4 0 R", {{4, "/Filter /ASCIIHexDecode|48656C6C6F>"}}, {"Hello"}},
        {"empty array", "/Contents []", {}, {}},
        {"contents missing object", "/Contents 77 0 R", {}, {""}},
        {"entry is a dictionary", "/Contents [4 0 R 5 0 R]", {{4, "|q"}, {5, "<< /A 1 >>"}}, {}, true},
        {"entry is a number", "/Contents 5", {}, {}, true},
        {"unsupported filter", "/Contents 4 0 R", {{4, "/Filter /NoSuchDecode|abc"}}, {}, true},
        {"damaged flate data", "/Contents 4 0 R", {{4, "/Filter /FlateDecode|not deflate data"}}, {}, true},
    };
    for (const auto& c : cases) {
        auto b = one_page(c.contents);
        for (const auto& [num, body] : c.streams) {
            // Splits at the first bar: "|q" is a stream with no extra entries and the data q. A
            // body without a bar, such as "<< /A 1 >>", is stored as a plain object.
            const auto bar = body.find('|');
            if (bar == std::string::npos)
                b.object(num, body);
            else
                b.stream(num, body.substr(0, bar), body.substr(bar + 1));
        }
        const auto doc = open_built(b);
        auto got = page_streams(doc, page_dict(doc), 0);
        if (c.refused) {
            // Has to be an ASSERT, since error() may be read only when there is no value.
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message(), "page 1 has content that can't be read, so it can't be redacted safely")
                << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        ASSERT_EQ(got->bytes.size(), c.bytes.size()) << c.name;
        // The two lists run in parallel; redact_page_content uses one index for both.
        EXPECT_EQ(got->streams.size(), got->bytes.size()) << c.name;
        for (std::size_t k = 0; k < c.bytes.size(); ++k) EXPECT_EQ(text_of(got->bytes[k]), c.bytes[k]) << c.name;
    }
}

// The index passed in serves as the label of the error: this file has a single page, yet index 41
// is reported as page 42.
TEST(PageStreams, RefusalNamesThePageFromOneAndEntriesStayAsStored) {
    auto b = one_page("/Contents [4 0 R 5 0 R]");
    b.stream(4, "", "q");
    b.object(5, "(not a stream)");
    const auto doc = open_built(b);
    auto got = page_streams(doc, page_dict(doc), 41);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), RedactError::Kind::UnreadablePage);
    EXPECT_EQ(got.error().as<RedactError::UnreadablePage>()->page, 42u);

    // One stream listed twice gives two entries, and the entries come back as references, not as
    // the streams they lead to. The redaction relies on this when it copies the list and replaces
    // single entries.
    auto ok = one_page("/Contents [4 0 R 4 0 R]");
    ok.stream(4, "", "q");
    const auto doc2 = open_built(ok);
    auto read = page_streams(doc2, page_dict(doc2), 0);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->streams.size(), 2u);
    EXPECT_EQ(read->streams[0], Object(ObjRef{4, 0}));
}

// The two streams decode to 200 bytes together, which fit into 1000 but not into 150. Running out
// of budget is reported as an unreadable page, and index 2 is named as page 3.
TEST(PageStreams, TheCallersBudgetIsChargedAndASpentOneRefuses) {
    auto b = one_page("/Contents [4 0 R 5 0 R]");
    b.stream(4, "", std::string(100, 'a'));
    b.stream(5, "", std::string(100, 'b'));
    const auto doc = open_built(b);
    DecodeBudget roomy(1000, 10);
    ASSERT_TRUE(page_streams_within(doc, page_dict(doc), 0, roomy));
    // Checks that something was charged without fixing the amount.
    EXPECT_LT(roomy.remaining, 1000u);
    DecodeBudget tight(150, 10);
    auto refused = page_streams_within(doc, page_dict(doc), 2, tight);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "page 3 has content that can't be read, so it can't be redacted safely");
}

// page_streams is called without a budget here, so the limit that stops the decoding is the one it
// brings itself.
TEST(PageStreams, AFlateBombIsRefusedByThePageBudget) {
    // 300 MiB of zeros compresses to about 300 KiB: more than a page may decode.
    std::vector<std::uint8_t> zeros(std::size_t{300} << 20, 0);
    auto stream = dovel_cos::object::Stream::flate(Dict(), zeros);
    // Gives the source bytes back before decoding starts, so the test does not hold them for the
    // rest of its run.
    zeros.clear();
    zeros.shrink_to_fit();
    auto doc = Document::new_empty();
    const auto content = doc.add(Object(std::move(stream)));
    Dict page;
    page.set("Contents", Object(ObjRef{content, 0}));
    auto got = page_streams(doc, page, 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), RedactError::Kind::UnreadablePage);
}

// One stream of a single byte is listed 100,000 times, so the number of entries is put to the test
// and not the amount of data. Repeated references are not merged.
TEST(PageStreams, ManyEntriesAreReadInOrder) {
    auto doc = Document::new_empty();
    const auto content = doc.add(Object(dovel_cos::object::Stream::from_raw(Dict(), {'x'})));
    Array entries(100'000, Object(ObjRef{content, 0}));
    Dict page;
    page.set("Contents", Object(std::move(entries)));
    auto got = page_streams(doc, page, 0);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->bytes.size(), 100'000u);
}

// ---- small readers ----

TEST(RectOf, ExactlyFourFiniteNumbersNormalised) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Array value;
        std::optional<Rect> want;
    };
    // Elements that are not numbers are dropped before counting, so 0 0 /X 10 10 leaves four and
    // passes. Corners are sorted for each axis: 1.5 -2 -3.5 4 gives x from -3.5 to 1.5 and y from
    // -2 to 4. A rectangle of zero width is kept, while an infinite or NaN value rejects the
    // array.
    const std::vector<Case> cases = {
        {"name skipped", {Object(0), Object(0), Object::name("X"), Object(10), Object(10)}, Rect{0, 0, 10, 10}},
        {"corners swapped", {Object(10), Object(10), Object(0), Object(0)}, Rect{0, 0, 10, 10}},
        {"reals", {Object(1.5), Object(-2.0), Object(-3.5), Object(4)}, Rect{-3.5, -2, 1.5, 4}},
        {"zero width", {Object(5), Object(0), Object(5), Object(10)}, Rect{5, 0, 5, 10}},
        {"three numbers", {Object(1), Object(2), Object(3)}, std::nullopt},
        {"five numbers", {Object(1), Object(2), Object(3), Object(4), Object(5)}, std::nullopt},
        {"infinite", {Object(0), Object(0), Object(inf), Object(1)}, std::nullopt},
        {"nan", {Object(0), Object(nan), Object(1), Object(1)}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    // These values are direct, so an empty document is enough to resolve them against.
    const auto doc = Document::new_empty();
    for (const auto& c : cases) {
        const Object value(c.value);
        EXPECT_EQ(rect_of(doc, &value), c.want) << c.name;
    }
    // A null pointer is what a dictionary lookup gives for an absent key, so callers can pass the
    // lookup straight on.
    EXPECT_EQ(rect_of(doc, nullptr), std::nullopt);
    const Object not_array(Dict{});
    EXPECT_EQ(rect_of(doc, &not_array), std::nullopt);
}

// Object 5 holds the array, and its first element is a reference to the number 20. The values 20 0
// 10 10 become the rectangle 10 0 20 10 once the corners are sorted.
TEST(RectOf, ElementsAndTheArrayAreResolved) {
    auto b = one_page("");
    b.object(4, "20");
    b.object(5, "[4 0 R 0 10 10]");
    const auto doc = open_built(b);
    const Object ref(ObjRef{5, 0});
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(rect_of(doc, &ref), (Rect{10, 0, 20, 10}));
}

// Covers the ways a chain can end. Objects 4 to 42 each point to the next number, and 43 holds the
// value 42. The loop between 50 and 51 is not an error but gives back something that is still a
// reference, so a caller has to expect one. A missing object gives null, and a direct value comes
// back as it is.
TEST(ResolveChain, FollowsLongChainsAndStopsInALoop) {
    PdfBuilder b = one_page("");
    // 4 -> 5 -> ... -> 43 -> 42 (a chain longer than one resolution follows).
    for (int k = 4; k < 43; ++k) b.object(k, fmt::format("{} 0 R", k + 1));
    b.object(43, "42");
    b.object(50, "51 0 R");
    b.object(51, "50 0 R");
    const auto doc = open_built(b);
    auto end = resolve_chain(doc, Object(ObjRef{4, 0}));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->as_int(), 42);
    auto looped = resolve_chain(doc, Object(ObjRef{50, 0}));
    ASSERT_TRUE(looped);
    EXPECT_TRUE(looped->as_ref().has_value());
    auto missing = resolve_chain(doc, Object(ObjRef{99, 0}));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->is_null());
    EXPECT_EQ(resolve_chain(doc, Object(7))->as_int(), 7);
}

// An array counts, whether direct or behind a reference; a lone dictionary and a loop give an
// empty list and no error. Elements are neither resolved nor filtered, so the bare number 5 counts
// towards the three.
TEST(AnnotsOf, ElementsAsStoredOnlyFromAnArray) {
    struct Case {
        const char* name;
        std::string annots;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"none", "", 0},
        {"array", "/Annots [4 0 R << /Subtype /Text >> 5]", 3},
        {"by reference", "/Annots 6 0 R", 2},
        {"a dictionary", "/Annots << /Subtype /Text >>", 0},
        {"a loop", "/Annots 7 0 R", 0},
    };
    for (const auto& c : cases) {
        auto b = one_page(c.annots);
        b.object(4, "<< /Subtype /Redact >>");
        b.object(6, "[4 0 R 4 0 R]");
        b.object(7, "8 0 R");
        b.object(8, "7 0 R");
        const auto doc = open_built(b);
        const auto got = annots_of(doc, page_dict(doc));
        EXPECT_EQ(got.size(), c.count) << c.name;
        // The direct array is the one case with three elements: its reference stays a reference
        // and its dictionary stays direct.
        if (c.count == 3) {
            EXPECT_EQ(got[0], Object(ObjRef{4, 0}));
            EXPECT_NE(got[1].as_dict(), nullptr);
        }
    }
}

// The value must be a name after resolving. A string with the same letters gives nothing, and so
// does an absent key.
TEST(Subtype, TheResolvedName) {
    auto b = one_page("");
    b.object(4, "/Redact");
    const auto doc = open_built(b);
    auto with = [](Object v) {
        Dict d;
        d.set("Subtype", std::move(v));
        return d;
    };
    EXPECT_EQ(subtype(doc, with(Object::name("Redact"))), "Redact");
    EXPECT_EQ(subtype(doc, with(Object(ObjRef{4, 0}))), "Redact");
    EXPECT_EQ(subtype(doc, with(Object(dovel_cos::object::PdfString::from_bytes("Redact")))), std::nullopt);
    EXPECT_EQ(subtype(doc, Dict()), std::nullopt);
}

// ---- where resources come from ----

// Node chain: page 3's /Parent is 10, each node k's /Parent k + 1, up to
// 10 + count - 1; `top` gives the last node's extra entries.
PdfBuilder chain(int count, const std::string& top) {
    // The catalog names node 10, the lowest one, as its page tree. That is enough here, because
    // the lookup under test starts at the page and climbs through /Parent.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 10 0 R >>");
    b.object(3, "<< /Type /Page /Parent 10 0 R /MediaBox [0 0 10 10] >>");
    for (int k = 0; k < count; ++k) {
        const int num = 10 + k;
        // Each node lists the one below it: node 10 has page 3 as its kid, and node 11 has node
        // 10.
        const std::string kids = k == 0 ? "/Kids [3 0 R] /Count 1" : fmt::format("/Kids [{} 0 R] /Count 1", num - 1);
        // With a count of 3, nodes 10 and 11 name a parent and node 12 gets the entries in top
        // instead.
        const std::string parent = k + 1 < count ? fmt::format(" /Parent {} 0 R", num + 1) : top;
        b.object(num, fmt::format("<< /Type /Pages {}{} >>", kids, parent));
    }
    return b;
}

// The lookup has three outcomes: a chain that simply ends, the nearest node holding the key, or a
// chain that can't be followed to a result. A loop, a parent that is not a dictionary and a chain
// of 5,000 nodes fall under the last. The final node is 10 + count - 1, so 4,096 nodes end at
// object 4105, which is still found.
TEST(ResourceSource, NearestHolderLoopsAndLimits) {
    struct Case {
        const char* name;
        PdfBuilder file;
        ResourceSource want;
    };
    auto near = chain(3, "");
    // Node 11 is given /Resources null. It still counts as the holder, because the presence of the
    // key decides and not its value.
    near.object(11, "<< /Type /Pages /Kids [10 0 R] /Count 1 /Parent 12 0 R /Resources null >>");
    auto loop = chain(3, " /Parent 10 0 R");
    auto not_dict = chain(2, " /Parent 20 0 R");
    not_dict.object(20, "5");
    std::vector<Case> cases;
    cases.push_back({"no holder", chain(3, ""), NoAncestor{}});
    cases.push_back({"at the top", chain(3, " /Resources << >>"), Ancestor{ObjRef{12, 0}}});
    cases.push_back({"nearest, any value", near, Ancestor{ObjRef{11, 0}}});
    cases.push_back({"a loop", loop, Broken{}});
    cases.push_back({"not a dictionary", not_dict, Broken{}});
    cases.push_back({"4,096 nodes", chain(4096, " /Resources << >>"), Ancestor{ObjRef{4105, 0}}});
    cases.push_back({"5,000 nodes", chain(5000, " /Resources << >>"), Broken{}});
    for (const auto& c : cases) {
        const auto doc = open_built(c.file);
        EXPECT_EQ(resource_source(doc, ObjRef{3, 0}), c.want) << c.name;
    }
    // A node without /Parent and an object that does not exist both count as a chain that ends
    // without a holder.
    const auto doc = open_built(chain(1, ""));
    EXPECT_EQ(resource_source(doc, ObjRef{10, 0}), ResourceSource(NoAncestor{})) << "a node without a parent";
    EXPECT_EQ(resource_source(doc, ObjRef{99, 0}), ResourceSource(NoAncestor{})) << "a missing page";
}

// ---- localisation ----

// Catalog 1, pages 2 holding `node_resources`, pages 3, 4 and 5 inheriting
// (5 has its own resources when `own5`), font 9.
PdfBuilder three_pages(const std::string& node_resources, bool own5 = false) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // node_resources is pasted in as written, so a test can give a direct dictionary, a reference
    // or nothing at all.
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 100 100] " + node_resources +
                    " >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R >>");
    b.object(5, own5 ? "<< /Type /Page /Parent 2 0 R /Resources << /ProcSet [/PDF] >> >>"
                     : "<< /Type /Page /Parent 2 0 R >>");
    // Present in all these files, but inherited by pages just where node_resources names object 8.
    b.object(8, "<< /Font << /F1 9 0 R >> >>");
    b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return b;
}

// Gives a pointer into the stored object, or null when the object is no dictionary or lacks the
// key. The static holder keeps that object alive until the next call on the same thread replaces
// it, so copy what you need before calling own again.
const Object* own(const Document& doc, std::uint32_t num, const char* key = "Resources") {
    static thread_local SharedObject held;
    held = doc.get(num, 0);
    const Dict* d = dict_of(held.get());
    return d ? d->get(key) : nullptr;
}

// A direct dictionary can't be shared by several pages as it is, so it is stored once as a new
// object and the pages refer to that. What happens to the node depends on whether an unlisted page
// still inherits from it.
TEST(LocalizeResources, PagesInheritingADirectDictionaryShareOneNewObject) {
    const std::string direct = "/Resources << /Font << /F1 9 0 R >> >>";
    // Two of three pages: the node keeps its resources, now by the new reference.
    {
        auto doc = open_built(three_pages(direct));
        const Object before = *own(doc, 2);
        const auto numbers = doc.object_numbers().size();
        // Index 1 appears twice and index 7 does not exist; neither adds an object or makes the
        // call fail.
        const std::size_t listed[] = {0, 1, 1, 7};
        ASSERT_TRUE(localize_resources(doc, listed));
        // Two pages were localised, yet one object was added.
        EXPECT_EQ(doc.object_numbers().size(), numbers + 1);
        const auto r3 = own(doc, 3)->as_ref(), r4 = own(doc, 4)->as_ref();
        ASSERT_TRUE(r3 && r4);
        EXPECT_EQ(*r3, *r4);
        EXPECT_EQ(*doc.get(r3->num, r3->generation), before) << "the dictionary is moved, not rebuilt";
        EXPECT_EQ(own(doc, 5), nullptr);
        ASSERT_NE(own(doc, 2), nullptr);
        // Page 5 is not listed and still inherits, so the node has to keep resources. Pointing it
        // at the new object avoids a second copy of the dictionary.
        EXPECT_EQ(own(doc, 2)->as_ref(), r3);
        EXPECT_EQ(*own(doc, 9, "BaseFont"), Object::name("Helvetica")) << "the font is not copied";
    }
    // All pages: nobody inherits any more, so the node loses /Resources.
    {
        auto doc = open_built(three_pages(direct));
        // Listed in reverse, to show that the result does not hang on the order.
        const std::size_t listed[] = {2, 1, 0};
        ASSERT_TRUE(localize_resources(doc, listed));
        const auto r = own(doc, 3)->as_ref();
        ASSERT_TRUE(r);
        EXPECT_EQ(own(doc, 4)->as_ref(), r);
        EXPECT_EQ(own(doc, 5)->as_ref(), r);
        EXPECT_EQ(own(doc, 2), nullptr);
    }
}

// The node already holds a reference, so the page gets that same reference and no object is added.
// Object 8 itself is left unedited, and the node is edited just when no page inherits from it any
// longer.
TEST(LocalizeResources, AnInheritedReferenceIsHandedOnAsIs) {
    {
        auto doc = open_built(three_pages("/Resources 8 0 R"));
        const std::size_t listed[] = {0};
        const auto numbers = doc.object_numbers().size();
        ASSERT_TRUE(localize_resources(doc, listed));
        EXPECT_EQ(doc.object_numbers().size(), numbers);
        EXPECT_EQ(*own(doc, 3), Object(ObjRef{8, 0}));
        EXPECT_EQ(*own(doc, 2), Object(ObjRef{8, 0})) << "other pages still inherit";
        EXPECT_FALSE(doc.is_edited(2));
    }
    {
        auto doc = open_built(three_pages("/Resources 8 0 R"));
        const std::size_t listed[] = {0, 1, 2};
        ASSERT_TRUE(localize_resources(doc, listed));
        EXPECT_EQ(own(doc, 2), nullptr);
        EXPECT_FALSE(doc.is_edited(8));
    }
}

// A call with nothing to do must not mark any object as modified. Index 2 is page 5, which has its
// own resources; in the second file the node has none to hand down.
TEST(LocalizeResources, PagesWithTheirOwnResourcesAndNothingToInheritStayUntouched) {
    auto doc = open_built(three_pages("/Resources 8 0 R", true));
    const std::size_t listed[] = {2};
    ASSERT_TRUE(localize_resources(doc, listed));
    EXPECT_TRUE(doc.modified_objects().empty());

    auto bare = open_built(three_pages(""));
    const std::size_t all[] = {0, 1, 2};
    ASSERT_TRUE(localize_resources(bare, all));
    EXPECT_TRUE(bare.modified_objects().empty());
}

TEST(LocalizeResources, AParentLoopAboveAnUnlistedPageKeepsEveryNode) {
    // Page 4 is reached through the kids of 2 but its /Parent chain loops
    // (6 -> 7 -> 6): it may still inherit from anything, so node 2 keeps
    // the new reference.
    auto b = three_pages("/Resources << /Font << /F1 9 0 R >> >>");
    // Page 5 is left out of the kids here, so page 4 is the one unlisted page that can keep node 2
    // from losing its resources.
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] "
                "/Resources << /Font << /F1 9 0 R >> >> >>");
    b.object(4, "<< /Type /Page /Parent 6 0 R >>");
    b.object(6, "<< /Type /Pages /Parent 7 0 R >>");
    b.object(7, "<< /Type /Pages /Parent 6 0 R >>");
    auto doc = open_built(b);
    const std::size_t listed[] = {0};
    ASSERT_TRUE(localize_resources(doc, listed));
    const auto r = own(doc, 3)->as_ref();
    ASSERT_TRUE(r);
    EXPECT_EQ(own(doc, 2)->as_ref(), r);
    // Page 4 was not listed, so it is given nothing of its own.
    EXPECT_EQ(own(doc, 4), nullptr);
}

TEST(LocalizeResources, APageWhoseParentHoldsOtherResourcesGetsItsOwnCopy) {
    // Page 4 inherits node 2's resources through the kids but names node 6
    // as its parent, which holds another value: it gets a new object of its
    // own and node 6 is left alone.
    auto b = three_pages("/Resources << /Font << /F1 9 0 R >> >>");
    b.object(4, "<< /Type /Page /Parent 6 0 R >>");
    b.object(6, "<< /Type /Pages /Resources << /ProcSet [/Text] >> >>");
    auto doc = open_built(b);
    const std::size_t listed[] = {1};
    ASSERT_TRUE(localize_resources(doc, listed));
    const auto r = own(doc, 4)->as_ref();
    ASSERT_TRUE(r);
    EXPECT_NE(*r, (ObjRef{6, 0}));
    EXPECT_FALSE(doc.is_edited(6));
    // Page 4 climbs to node 6, not to node 2, so localising it gives no reason to touch node 2.
    EXPECT_NE(own(doc, 2)->as_dict(), nullptr) << "node 2 is not in the map and keeps its dictionary";
}

TEST(LocalizeResources, APageNamedAsAnotherPagesParentKeepsItsResources) {
    // Page 4's /Parent is page 3. Once page 3 holds the inherited reference
    // it is the nearest holder above page 4, with the same value; nothing
    // inherits from page 3 afterwards, but page 3 is a page and keeps what
    // it holds. Page 5 holds its own resources and is page 4's parent in
    // the second file: it is never changed.
    {
        auto b = three_pages("/Resources 8 0 R");
        b.object(4, "<< /Type /Page /Parent 3 0 R >>");
        auto doc = open_built(b);
        const std::size_t listed[] = {0, 1};
        ASSERT_TRUE(localize_resources(doc, listed));
        ASSERT_NE(own(doc, 3), nullptr);
        EXPECT_EQ(*own(doc, 3), Object(ObjRef{8, 0}));
        ASSERT_NE(own(doc, 4), nullptr);
        EXPECT_EQ(*own(doc, 4), Object(ObjRef{8, 0}));
    }
    {
        // Index 1 is page 4, whose parent is now page 5. It must receive resources while page 5
        // keeps exactly the value it had.
        auto b = three_pages("/Resources << /ProcSet [/PDF] >>", true);
        b.object(4, "<< /Type /Page /Parent 5 0 R >>");
        auto doc = open_built(b);
        const Object before = *own(doc, 5);
        const std::size_t listed[] = {1};
        ASSERT_TRUE(localize_resources(doc, listed));
        ASSERT_NE(own(doc, 5), nullptr);
        EXPECT_EQ(*own(doc, 5), before);
        ASSERT_NE(own(doc, 4), nullptr);
    }
}

// Lists the 150 even indexes of 300 pages and expects them to share one object. The odd pages go
// on inheriting, so the node keeps the reference too.
TEST(LocalizeResources, ManyPagesOneSharedNode) {
    PdfBuilder b;
    std::string kids;
    constexpr int kPages = 300;
    for (int k = 0; k < kPages; ++k) {
        // Index k is object 10 + k, so object 11, checked below, is the unlisted index 1.
        kids += fmt::format("{} 0 R ", 10 + k);
        b.object(10 + k, "<< /Type /Page /Parent 2 0 R >>");
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 10 10] /Resources << >> >>", kids,
                            kPages));
    auto doc = open_built(b);
    std::vector<std::size_t> listed;
    for (int k = 0; k < kPages; k += 2) listed.push_back(k);
    ASSERT_TRUE(localize_resources(doc, listed));
    const auto r = own(doc, 10)->as_ref();
    ASSERT_TRUE(r);
    for (int k = 0; k < kPages; k += 2) EXPECT_EQ(own(doc, 10 + k)->as_ref(), r);
    EXPECT_EQ(own(doc, 11), nullptr);
    EXPECT_EQ(own(doc, 2)->as_ref(), r);
}

}  // namespace
