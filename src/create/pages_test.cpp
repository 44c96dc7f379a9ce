/*
 * Tests the page builder by making documents in memory, reading their objects back and, in several
 * tests, handing the result to qpdf as an independent reader. The small helpers below walk from
 * the trailer to the page tree and its pages, so they show what `finish` wrote rather than what
 * the builder holds. The largest test builds the same document by `add` and by the reserved
 * two-step form and requires equal objects, numbers and saved output. The others cover the limits
 * on size and count, the refusals and their messages, the title, and the text of errors.
 */
#include "create/pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "create/saved_files.h"
#include "testing/qpdf_page_boxes.h"

namespace dovel_create {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using testing::qpdf_check;

// Follows /Root and /Pages without checking either step, so it is meant for documents whose tree
// is intact.
ObjRef page_tree(const Document& doc) {
    auto catalog = doc.dict(*doc.trailer.get("Root"));
    return *catalog->get("Pages")->as_ref();
}

// Keys come out in the order the dictionary holds them, so comparing the result checks the order
// as well as the presence of keys.
std::vector<std::string> keys(const Dict& d) {
    std::vector<std::string> out;
    for (const auto& [k, v] : d) out.push_back(k);
    return out;
}

// Reads the page through the /Kids stored in the root, so it finds added pages only after
// `finish`. `index` counts from 0, and the dictionary is returned as a copy.
Dict page_dict(const Document& doc, std::size_t index) {
    auto root = doc.get(page_tree(doc).num, 0);
    const auto& kid = (*root->as_dict()->get("Kids")->as_array())[index];
    return *doc.dict(kid);
}

TEST(Blank, SizesAndCountsAtAndPastTheBounds) {
    struct Case {
        double width, height;
        std::uint64_t count;
        bool ok;
    };
    // Each refused case has exactly one fault, a width, a height or a count, so no check can hide
    // behind another. The first two cases sit exactly on the lower and upper bounds.
    const Case cases[] = {
        {3, 3, 1, true},           {14400, 14400, 10000, true}, {612, 792, 2, true},
        {2.999, 792, 1, false},    {612, 14400.5, 1, false},    {612, 792, 0, false},
        {612, 792, 10001, false},  {kNaN, 792, 1, false},       {612, kInf, 1, false},
        {-kInf, 792, 1, false},    {612, -5, 1, false},
    };
    for (const Case& c : cases) {
        auto doc = blank(c.width, c.height, c.count);
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + " x " +
                                 std::to_string(c.count);
        ASSERT_EQ(doc.has_value(), c.ok) << what;
        if (!c.ok) {
            EXPECT_EQ(doc.error().message(), "invalid page size or count") << what;
            EXPECT_NE(doc.error().get<CreateError::Message>(), nullptr) << what;
            continue;
        }
        auto root = doc->dict(Object(page_tree(*doc)));
        EXPECT_EQ(root->int_("Count"), static_cast<std::int64_t>(c.count)) << what;
        EXPECT_EQ(root->get("Kids")->as_array()->size(), c.count) << what;
        // The last page, at `count - 1`, also shows that the list reaches its full length: for
        // 10,000 pages this is index 9999.
        const Dict last = page_dict(*doc, c.count - 1);
        EXPECT_EQ(keys(last), (std::vector<std::string>{"Type", "Parent", "MediaBox", "Resources"})) << what;
        EXPECT_TRUE(last.get("Resources")->as_dict() && last.get("Resources")->as_dict()->empty()) << what;
        // The title and producer come from `set_title` alone; a blank document has no /Info.
        EXPECT_EQ(doc->trailer.get("Info"), nullptr) << what;
    }
}

TEST(Blank, SavedFilesPassQpdf) {
    for (std::uint64_t count : {1u, 3u}) {
        auto doc = blank(595.5, 842, count);
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(qpdf_check(*doc, "blank"), "") << count;
    }
}

TEST(Blank, TenThousandPagesAsQpdfReadsThem) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    auto doc = blank(300.5, 400, kMaxPages);
    ASSERT_TRUE(doc.has_value());
    const testing::TempPdf file(*doc, "blank-10000");
    auto boxes = dovel_testing::qpdf_page_boxes(file.path());
    ASSERT_TRUE(boxes.has_value());
    ASSERT_EQ(boxes->size(), kMaxPages);
    // 300.5 has an exact binary form, so the boxes can be compared for equality without a
    // tolerance.
    for (const auto& box : *boxes) ASSERT_EQ(box, (dovel_testing::PageBox{0, 0, 300.5, 400}));
}

TEST(PagesAdd, PageDictionaryContentStreamAndTreeOrder) {
    Document doc = Document::new_empty();
    auto pages = Pages::of(doc);
    ASSERT_TRUE(pages.has_value());
    Dict fonts;
    fonts.set("F1", Object::name("X"));
    Dict res;
    res.set("Font", Object(fonts));
    const std::string content = "BT /F1 12 Tf (hi) Tj ET\n";
    pages->add(doc, 200.5, 300, res, std::vector<std::uint8_t>(content.begin(), content.end()));
    pages->add(doc, 100, 100, Dict{}, std::nullopt);
    // Taken before `finish`, which moves the list out of `pages` and leaves nothing to read there
    // afterwards.
    const ObjRef first = pages->kids()[0].as_ref().value();
    const ObjRef second = pages->kids()[1].as_ref().value();
    ASSERT_TRUE(std::move(*pages).finish(doc).has_value());

    const Dict root = *doc.dict(Object(page_tree(doc)));
    // `finish` sets /Count before /Kids, so finding /Kids first shows that both keys were replaced
    // where they already stood in the root, not appended.
    EXPECT_EQ(keys(root), (std::vector<std::string>{"Type", "Kids", "Count"}));
    EXPECT_EQ(root.int_("Count"), 2);
    const auto& kids = *root.get("Kids")->as_array();
    EXPECT_EQ(kids[0].as_ref(), first);
    EXPECT_EQ(kids[1].as_ref(), second);

    const Dict page = *doc.dict(Object(first));
    EXPECT_EQ(keys(page), (std::vector<std::string>{"Type", "Parent", "MediaBox", "Resources", "Contents"}));
    EXPECT_EQ(page.get("Parent")->as_ref(), page_tree(doc));
    const auto& box = *page.get("MediaBox")->as_array();
    ASSERT_EQ(box.size(), 4u);
    // The kinds are checked apart from the values: a whole side such as 300 must still be a real,
    // while the zeros are integers.
    EXPECT_EQ(box[0].kind(), Object::Kind::Integer);
    EXPECT_EQ(box[1].kind(), Object::Kind::Integer);
    EXPECT_EQ(box[2].kind(), Object::Kind::Real);
    EXPECT_EQ(box[3].kind(), Object::Kind::Real);
    EXPECT_DOUBLE_EQ(*box[2].as_f64(), 200.5);
    EXPECT_DOUBLE_EQ(*box[3].as_f64(), 300);
    ASSERT_TRUE(page.get("Resources")->as_dict());
    EXPECT_TRUE(page.get("Resources")->as_dict()->get("Font"));

    const ObjRef stream_ref = *page.get("Contents")->as_ref();
    // `add` stores the content stream before its page, which gives the stream the lower number.
    EXPECT_LT(stream_ref.num, first.num);
    auto stream = doc.get(stream_ref.num, 0);
    ASSERT_TRUE(stream->as_stream());
    // /Filter is the only key expected on the stream held in memory. The two-step form writes this
    // dictionary by hand and relies on the same shape.
    EXPECT_EQ(keys(stream->as_stream()->dict), (std::vector<std::string>{"Filter"}));
    EXPECT_EQ(stream->as_stream()->dict.name("Filter"), "FlateDecode");
    auto decoded = stream->as_stream()->decoded();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), content);

    // The second page was added with `nullopt`, so the key is missing altogether rather than
    // present with an empty stream.
    EXPECT_FALSE(doc.dict(Object(second))->contains("Contents"));
    EXPECT_EQ(qpdf_check(doc, "pages-add"), "");
}

// The two-step form (numbers reserved while the contents are laid out, the
// objects stored at the end, each page with its stream or all streams
// first) makes the objects `add` makes, under the same numbers: page counts
// around the size of one slice of the document's object table, after other
// objects, with resources of their own.
TEST(PagesAddReserved, SameObjectsUnderTheSameNumbersAsAdd) {
    struct Case {
        int pages;
        int objects_before;
        bool streams_first;  // every stream stored before the first page
    };
    for (const Case c : {Case{1, 0, false}, Case{3, 2, true}, Case{64, 1, false}, Case{65, 0, true},
                         Case{300, 5, false}, Case{300, 0, true}}) {
        SCOPED_TRACE(::testing::Message() << c.pages << " pages after " << c.objects_before << " objects"
                                          << (c.streams_first ? ", streams first" : ""));
        // The text carries the page's index, so a stream stored under another page's number would
        // show up as a difference.
        auto content = [](int i) {
            const std::string text = "BT /F1 9 Tf (page " + std::to_string(i) + ") Tj ET\n";
            return std::vector<std::uint8_t>(text.begin(), text.end());
        };
        // `3 + i % 2` gives 3 for even pages and 4 for odd ones, so neighbouring pages have
        // different resources. The references are merely compared and need not lead to a font.
        auto resources = [](int i) {
            Dict fonts;
            fonts.set("F1", Object::reference(static_cast<std::uint32_t>(3 + i % 2), 0));
            Dict res;
            res.set("Font", Object(std::move(fonts)));
            return res;
        };
        // Reserved pages, their data separate or (`shared`) ranges of one
        // buffer, which the document keeps as they are.
        dovel_cos::bytes::Buffer shared_buffer;
        // Builds the document of this case in one of three ways from the same page data, so any
        // difference comes from the way alone. Failures inside use EXPECT, because ASSERT returns
        // without a value and cannot stand in a lambda that returns a document.
        auto made = [&](bool reserved, bool shared = false) {
            Document doc = Document::new_empty();
            for (int i = 0; i < c.objects_before; ++i) doc.add(Object::integer(i));
            auto pages = Pages::of(doc);
            EXPECT_TRUE(pages.has_value());
            std::vector<std::pair<Pages::Reserved, dovel_cos::bytes::Bytes>> laid;
            for (int i = 0; i < c.pages; ++i) {
                // Every page gets its own width, 100, 101, 102 and so on, so pages stored in the
                // wrong place or order do not compare equal.
                const double width = 100 + i, height = 200.5;
                if (!reserved) {
                    pages->add(doc, width, height, resources(i), content(i));
                    continue;
                }
                const Pages::Reserved numbers = pages->reserve_page(doc);
                // The compressed data waits outside the document; until the loops below run, the
                // reserved numbers hold nothing but the placeholder.
                laid.emplace_back(numbers, Pages::compressed(content(i)));
            }
            if (shared) {
                auto joined = std::make_shared<std::vector<std::uint8_t>>();
                std::vector<std::pair<std::size_t, std::size_t>> ranges;
                for (auto& [numbers, data] : laid) {
                    // Start and end offsets in the joined buffer. Streams of 50 and 52 bytes would
                    // give 0 to 50 and 50 to 102.
                    ranges.emplace_back(joined->size(), joined->size() + data.size());
                    joined->insert(joined->end(), data.view().begin(), data.view().end());
                }
                // All data is joined before a range is made over it, since the vector may move its
                // bytes while it grows. The outer variable keeps the buffer for the identity check
                // at the end.
                shared_buffer = joined;
                for (std::size_t i = 0; i < laid.size(); ++i)
                    laid[i].second = dovel_cos::bytes::Bytes(shared_buffer, ranges[i].first, ranges[i].second);
            }
            // With `streams_first` the streams are all in place before any page; otherwise each is
            // stored just ahead of its page. Both orders have to give the same document.
            if (c.streams_first)
                for (auto& [numbers, data] : laid) Pages::store_contents(doc, numbers, std::move(data));
            // `laid` is empty when the pages went through `add`, so this loop then does nothing.
            // The width, height and resources are worked out again and must match those given to
            // `add` above.
            for (int i = 0; i < static_cast<int>(laid.size()); ++i) {
                if (!c.streams_first) Pages::store_contents(doc, laid[i].first, std::move(laid[i].second));
                pages->add_reserved(doc, laid[i].first, 100 + i, 200.5, resources(i));
            }
            EXPECT_TRUE(std::move(*pages).finish(doc).has_value());
            return doc;
        };
        // The document with ranges is built from a single joined buffer, which `shared_buffer`
        // still points to when the sharing is counted.
        const Document direct = made(false), two_step = made(true), ranges = made(true, true);
        for (const Document* other : {&two_step, &ranges}) {
            ASSERT_EQ(other->object_numbers(), direct.object_numbers());
            for (const std::uint32_t n : direct.object_numbers())
                EXPECT_EQ(*other->get(n, 0), *direct.get(n, 0)) << "object " << n;
            // Equal counters show that reserving used up no extra numbers, so objects added later
            // would also be numbered alike.
            EXPECT_EQ(other->next_num, direct.next_num);
            EXPECT_EQ(testing::saved(*other), testing::saved(direct));
        }
        // Copied data would pass the comparisons above, so the buffer's identity is checked too.
        // Each page has one stream, so 300 pages must give 300 streams that use the shared buffer.
        std::size_t sharing = 0;
        for (const std::uint32_t n : ranges.object_numbers())
            if (const auto* st = ranges.get(n, 0)->as_stream()) sharing += st->data.buffer() == shared_buffer;
        EXPECT_EQ(sharing, static_cast<std::size_t>(c.pages));
    }
}

TEST(PagesOf, KeepsExistingKidsAndRefusesDocumentsWithoutATree) {
    struct Case {
        const char* name;
        std::function<void(Document&)> spoil;
        std::string error;  // "" when accepted
    };
    // Each refused case breaks one link on the way from the trailer through the catalog to /Pages.
    // The untouched document shows that the refusals come from the change and not from the
    // starting point.
    const std::vector<Case> cases = {
        {"no /Root", [](Document& d) { d.trailer = Dict{}; }, "the new document has no page tree"},
        {"/Root not a reference", [](Document& d) { d.trailer.set("Root", Object::integer(1)); },
         "the new document has no page tree"},
        {"catalog not a dictionary",
         [](Document& d) { d.set_existing(d.trailer.get("Root")->as_ref()->num, 0, Object::integer(3)).value(); },
         "the new document has no page tree"},
        {"/Pages direct",
         [](Document& d) {
             const ObjRef cat = *d.trailer.get("Root")->as_ref();
             Dict c = *d.dict(Object(cat));
             c.set("Pages", Object(Dict{}));
             // `value()` throws if the object could not be replaced, so the case cannot go on with
             // a document that was not changed.
             d.set_existing(cat.num, 0, Object(c)).value();
         },
         "the new document has no page tree"},
        {"untouched", [](Document&) {}, ""},
    };
    for (const Case& c : cases) {
        Document doc = Document::new_empty();
        c.spoil(doc);
        auto pages = Pages::of(doc);
        if (c.error.empty()) {
            EXPECT_TRUE(pages.has_value()) << c.name;
        } else {
            ASSERT_FALSE(pages.has_value()) << c.name;
            EXPECT_EQ(pages.error().message(), c.error) << c.name;
        }
    }
    // Pages already in the root node stay first.
    auto doc = blank(100, 100, 2);
    ASSERT_TRUE(doc.has_value());
    auto more = Pages::of(*doc);
    ASSERT_TRUE(more.has_value());
    // The two pages were written by an earlier `finish` and are read back from the root, so adding
    // one more must give a count of 3 and not 1.
    EXPECT_EQ(more->kids().size(), 2u);
    more->add(*doc, 50, 50, Dict{}, std::nullopt);
    ASSERT_TRUE(std::move(*more).finish(*doc).has_value());
    EXPECT_EQ(doc->dict(Object(page_tree(*doc)))->int_("Count"), 3);
}

TEST(PagesFinish, RootThatIsNoLongerADictionary) {
    Document doc = Document::new_empty();
    auto pages = Pages::of(doc);
    ASSERT_TRUE(pages.has_value());
    const ObjRef root = page_tree(doc);
    // Replaced after `of` has accepted the tree, so the failure can come only from `finish`, which
    // reads the root again.
    doc.set_existing(root.num, 0, Object::integer(7)).value();
    auto r = std::move(*pages).finish(doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "object " + std::to_string(root.num) + " 0 R is not a dictionary");
    // The text is that of a COS error, but callers receive it as a plain message of `CreateError`.
    EXPECT_NE(r.error().get<CreateError::Message>(), nullptr);
}

TEST(FromContents, CountsSizesAndContents) {
    const std::string content = "0 0 m 10 10 l S\n";
    const PageContent drawn{Dict{}, std::vector<std::uint8_t>(content.begin(), content.end()), 300, 400};
    const PageContent empty{Dict{}, {}, 300, 400};
    // A width of 2 lies just under the smallest side of 3, while the height stays valid.
    PageContent too_small = empty;
    too_small.width = 2;
    PageContent nan = empty;
    nan.height = kNaN;
    struct Case {
        const char* name;
        std::vector<PageContent> pages;
        std::string error;
    };
    // The list of 10,001 pages has a wrong count and wrong sizes, so its message proves that the
    // count is checked first. In the third case the bad page comes second, which shows that the
    // check goes past the first page.
    const std::vector<Case> cases = {
        {"none", {}, "invalid page count"},
        {"10,001 with a bad size", std::vector<PageContent>(10001, too_small), "invalid page count"},
        {"a page too small", {drawn, too_small}, "invalid page size"},
        {"a NaN side", {nan}, "invalid page size"},
        {"drawn and empty", {drawn, empty}, ""},
    };
    for (const Case& c : cases) {
        auto doc = from_contents(c.pages);
        if (!c.error.empty()) {
            ASSERT_FALSE(doc.has_value()) << c.name;
            EXPECT_EQ(doc.error().message(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(doc.has_value()) << c.name;
        const Dict first = page_dict(*doc, 0);
        auto stream = doc->resolve(*first.get("Contents"));
        auto decoded = stream->as_stream()->decoded();
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), content);
        // The second page was given an empty vector, which must lead to no /Contents rather than
        // to a stream of no bytes.
        EXPECT_FALSE(page_dict(*doc, 1).contains("Contents"));
        EXPECT_EQ(qpdf_check(*doc, "contents"), "");
    }
}

TEST(SetTitle, InformationDictionaryReplacedInPlace) {
    Document doc = *blank(100, 100, 1);
    doc.trailer.set("Info", Object::integer(1));
    // A key behind /Info makes its position visible: had /Info been removed and appended again, it
    // would come after this one.
    doc.trailer.set("After", Object::integer(2));
    set_title(doc, "Notes");
    auto info = doc.dict(*doc.trailer.get("Info"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(keys(*info), (std::vector<std::string>{"Title", "Producer"}));
    // A plain ASCII title is stored one byte per character, without a byte order mark.
    EXPECT_EQ(info->get("Title")->as_string()->bytes, (std::vector<std::uint8_t>{'N', 'o', 't', 'e', 's'}));
    EXPECT_EQ(info->get("Producer")->as_string()->to_text(), "Dovel");
    auto trailer_keys = keys(doc.trailer);
    EXPECT_LT(std::find(trailer_keys.begin(), trailer_keys.end(), "Info"),
              std::find(trailer_keys.begin(), trailer_keys.end(), "After"));

    const ObjRef first = *doc.trailer.get("Info")->as_ref();
    set_title(doc, "Résumé");
    const ObjRef second = *doc.trailer.get("Info")->as_ref();
    // The second title goes into a new object instead of overwriting the first; the last check of
    // this test confirms that the old dictionary is still there.
    EXPECT_NE(first, second);
    auto newer = doc.dict(Object(second));
    const auto& bytes = newer->get("Title")->as_string()->bytes;
    ASSERT_GE(bytes.size(), 2u);
    // FE FF is the byte order mark with which PDF marks a text string as big-endian UTF-16, used
    // here because the title goes beyond ASCII.
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(newer->get("Title")->as_string()->to_text(), "Résumé");
    EXPECT_TRUE(doc.dict(Object(first)).has_value());
}

TEST(CreateErrorDisplay, EachVariant) {
    // Only the file variant puts its text together, joining name and reason with a colon and a
    // space. The other two return the given text unchanged, so a file name in a conversion message
    // has to be part of that text already.
    const std::pair<CreateError, std::string> cases[] = {
        {CreateError::file("scan.png", "not a JPEG file"), "scan.png: not a JPEG file"},
        {CreateError::message_only("invalid page count"), "invalid page count"},
        {CreateError::conversion("a.docx: the converter stopped"), "a.docx: the converter stopped"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace dovel_create
