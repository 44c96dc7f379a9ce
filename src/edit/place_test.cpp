/*
 * Builds small PDFs in memory, runs the placing functions on them and checks the documents that
 * result. Content tests describe a page as a list of "tag|text" strings, made into streams by
 * `page_of` and read back by `described`; both depend on the page being object 3. A page read with
 * `first_page` is a snapshot, so tests read it again once a call has changed the document.
 * Resource and font tests look at the page's dictionaries instead, and the paint tests pass in
 * their own image listings, so that overlap is judged apart from the reading of a real page.
 */
#include "edit/place.h"

#include <gtest/gtest.h>

#include "edit/images/fixture.h"

#include "edit/test_util.h"
#include "edit/text/lines.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::place {
namespace {

using dovel_edit::testing::bytes_of;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::text_of;
using dovel_testing::PdfBuilder;

// A one-page document whose content streams are `streams` (objects 4 on,
// each "tag|bytes" with an optional /DVMark tag).
PdfBuilder page_of(const std::vector<std::string>& streams, std::string_view extra = "") {
    // Splits each string at its first bar, so a later bar belongs to the bytes. With no bar, or
    // with nothing before it, the stream gets no /DVMark.
    PdfBuilder b;
    std::string refs;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::string& s = streams[i];
        const auto bar = s.find('|');
        const std::string tag = bar == std::string::npos ? "" : s.substr(0, bar);
        const std::string body = bar == std::string::npos ? s : s.substr(bar + 1);
        const auto num = static_cast<std::uint32_t>(4 + i);
        b.stream(num, tag.empty() ? "" : "/DVMark /" + tag, body);
        refs += std::to_string(num) + " 0 R ";
    }
    // Two streams give "/Contents [4 0 R 5 0 R ]" and none gives an empty array. `extra` is pasted
    // into the page dictionary as it stands, so it must be whole key and value pairs.
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [" + refs + "]" +
                       std::string(extra) + ">>");
    return b;
}

// Takes the result without a check, so the document must have a first page.
dovel_model::Page first_page(const Document& doc) { return *text::lines::page_dict(doc, 0); }

// Each /Contents item as "tag|decoded bytes".
std::vector<std::string> described(Document& doc) {
    // Streams are decoded, so a compressed one compares as plain text. An untagged stream starts
    // with the bar, and an item that isn't a stream shows as "?".
    std::vector<std::string> out;
    for (const Object& item : contents(doc, {3, 0})) {
        auto target = doc.resolve(item);
        const auto* s = target->as_stream();
        std::string text = s ? text_of(*s->decoded()) : "?";
        out.push_back(stream_tag(doc, item).value_or("") + "|" + text);
    }
    return out;
}

// The items as /Contents holds them, not resolved, which is the form `isolation` takes.
std::vector<Object> items_of(Document& doc) { return contents(doc, {3, 0}); }

TEST(Isolation, VerdictsOnPageContent) {
    struct Case {
        const char* name;
        std::vector<std::string> streams;
        ContentIsolation want;
    };
    // Unbalanced counts the saves and then the marked content left open, so "q /P BMC" is {1, 1}.
    // A lone Q is {0, 0}: the nesting is broken, yet nothing is left to close. Exposed gives the
    // item a wrapper can open at, the wrapper pairs already there and the marked content left
    // open. With "q Q" before a bare stroke the opening place is item 1, but a comment still
    // running at the end of the first stream keeps it at item 0.
    const std::vector<Case> cases = {
        {"balanced block", {"q 1 0 0 1 5 5 cm 0 0 m 1 1 l S Q"}, Isolated{0, {}, 0}},
        {"stroke at the top level", {"0 0 m 10 10 l S"}, Exposed{0, {}, 0}},
        {"two saves and an open path", {"q q 0 0 m"}, Unbalanced{2, 0}},
        {"a save and a named BMC", {"q /P BMC"}, Unbalanced{1, 1}},
        {"a named BMC around a stroke", {"/P BMC 0 0 m 1 1 l S"}, Exposed{0, {}, 1}},
        {"a lone Q", {"Q"}, Unbalanced{0, 0}},
        {"a comment running to the end", {"q Q % note"}, Exposed{0, {}, 0}},
        {"text left open", {"BT"}, Unbalanced{0, 0}},
        {"unnamed BDC does not open", {"1 2 BDC 0 0 m S"}, Exposed{0, {}, 0}},
        {"q with operands breaks nesting", {"1 q Q"}, Unbalanced{0, 0}},
        {"a later balanced stream is a place to open",
         {"q Q", "0 0 m S"}, Exposed{1, {}, 0}},
        {"a comment carried into the next stream", {"q Q %", "0 0 m S"}, Exposed{0, {}, 0}},
        {"existing wrapper pair", {"Wrap|q %Dovel\n", "0 0 m S", "Wrap|\nQ %Dovel\n"},
         Isolated{0, {{0, 2}}, 0}},
        {"no content", {}, Isolated{0, {}, 0}},
    };
    for (const Case& c : cases) {
        Document doc = open_pdf(page_of(c.streams).build());
        auto items = items_of(doc);
        EXPECT_EQ(isolation(doc, items), c.want) << c.name;
    }
}

// Checks both limits from each side or just past them, since an off-by-one here would turn a
// readable page into an unreadable one.
TEST(Isolation, LimitsOfReading) {
    // One million operations are walked; one more is unreadable.
    std::string ops = "q\n";
    // The loop adds kMaxOps - 2 operations, which with the opening q and the closing Q makes
    // exactly kMaxOps.
    for (std::size_t k = 0; k + 2 < kMaxOps; ++k) ops += "n\n";
    ops += "Q\n";
    {
        Document doc = open_pdf(page_of({ops}).build());
        EXPECT_EQ(isolation(doc, items_of(doc)), ContentIsolation(Isolated{0, {}, 0}));
    }
    // One n in front takes the same balanced content past the limit. Content that can't be read is
    // reported as Unbalanced with nothing counted.
    Document doc = open_pdf(page_of({"n " + ops}).build());
    EXPECT_EQ(isolation(doc, items_of(doc)), ContentIsolation(Unbalanced{0, 0}));
    // More than 100,000 content items are unreadable.
    PdfBuilder many = page_of({"q Q"});
    std::string refs;
    // The bound is inclusive, so the array gets kMaxItems + 1 references. They all name stream 4,
    // which keeps the file small.
    for (std::size_t k = 0; k <= kMaxItems; ++k) refs += "4 0 R ";
    many.object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents [" + refs + "]>>");
    Document crowded = open_pdf(many.build());
    EXPECT_EQ(isolation(crowded, items_of(crowded)), ContentIsolation(Unbalanced{0, 0}));
    // `content_streams` has a lower limit of its own and fails with an error, where `isolation`
    // still gives a verdict.
    auto streams = text::lines::content_streams(crowded, first_page(crowded).dict);
    ASSERT_FALSE(streams);
    EXPECT_EQ(streams.error().message(),
              "the page content is too large to read: it has more than 50000 content streams");
    // Placed on top, the unreadable content is wrapped with a bare close.
    ASSERT_TRUE(place_tagged(crowded, first_page(crowded), kAdded, bytes_of("x"), false));
    auto after = items_of(crowded);
    // The kMaxItems + 1 items already there, the two halves of the wrapper and the placed stream
    // make kMaxItems + 4.
    ASSERT_EQ(after.size(), kMaxItems + 4);
    EXPECT_EQ(described(crowded).front(), "Wrap|q %Dovel\n");
    // The placed stream is last, so the closing half is the item before it. It closes just the
    // wrapper's own save, because nothing was counted in the unreadable content.
    EXPECT_EQ(described(crowded)[after.size() - 2], "Wrap|\nQ %Dovel\n");
}

TEST(IsWrapClose, AcceptsOnlyTheClosingForms) {
    // A closing stream is any EMC lines, then any Q, then the marked Q and its newline, with
    // nothing after. Q may follow Q without a break, but "EMCQ" would read as a single operator
    // and is rejected. The text has to match to the last byte: a trailing space or a missing
    // newline fails.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Q %Dovel\n", true},
        {"\nQ %Dovel\n", true},
        {"\nQ\nQ %Dovel\n", true},
        {"\nEMC\nEMC\nQ\nQ %Dovel\n", true},
        {"\nQQ %Dovel\n", true},
        {"\nEMCQ %Dovel\n", false},
        {"\nQ %Dovel\n ", false},
        {"\nQ %Dovel", false},
        {"", false},
        {"\nEMC", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(is_wrap_close(bytes_of(text)), want) << text;
}

TEST(PlaceTagged, WrapsOnlyWhatCouldLeak) {
    struct Case {
        const char* name;
        std::vector<std::string> streams;
        bool behind;
        std::vector<std::string> want;
    };
    // The closing stream undoes what the page left open, marked content first, then saves, then
    // the wrapper's own q: "q /P BMC" needs EMC, Q and Q. Dovel's own marks at the front stay
    // outside the wrapper, but a save left open in them is still closed, so "Background|q 1 g"
    // before "BT" gives two Q. Placing behind adds no wrapper; the stream goes after the last
    // background, or first when there is none.
    const std::vector<Case> cases = {
        {"isolated: appended", {"q 0 0 m S Q"}, false, {"|q 0 0 m S Q", "Added|new"}},
        {"exposed: wrapped", {"0 0 m S"}, false,
         {"Wrap|q %Dovel\n", "|0 0 m S", "Wrap|\nQ %Dovel\n", "Added|new"}},
        {"unbalanced: closes saves after marked content", {"q /P BMC"}, false,
         {"Wrap|q %Dovel\n", "|q /P BMC", "Wrap|\nEMC\nQ\nQ %Dovel\n", "Added|new"}},
        {"two saves and a path", {"q q 0 0 m"}, false,
         {"Wrap|q %Dovel\n", "|q q 0 0 m", "Wrap|\nQ\nQ\nQ %Dovel\n", "Added|new"}},
        {"exposed with open marked content", {"/P BMC 0 0 m S"}, false,
         {"Wrap|q %Dovel\n", "|/P BMC 0 0 m S", "Wrap|\nEMC\nQ %Dovel\n", "Added|new"}},
        {"unbalanced opens after the leading run",
         {"Background|q 1 g Q", "BT"}, false,
         {"Background|q 1 g Q", "Wrap|q %Dovel\n", "|BT", "Wrap|\nQ %Dovel\n", "Added|new"}},
        {"a save left open in the leading run is closed too", {"Background|q 1 g", "BT"}, false,
         {"Background|q 1 g", "Wrap|q %Dovel\n", "|BT", "Wrap|\nQ\nQ %Dovel\n", "Added|new"}},
        {"unbalanced marks only: no wrapper", {"Watermark|q", "Background|q"}, false,
         {"Watermark|q", "Background|q", "Added|new"}},
        {"behind after the last background",
         {"Background|b", "Watermark|w", "Wrap|q %Dovel\n", "|p", "Wrap|\nQ %Dovel\n"}, true,
         {"Background|b", "Added|new", "Watermark|w", "Wrap|q %Dovel\n", "|p", "Wrap|\nQ %Dovel\n"}},
        {"behind without backgrounds goes first", {"Watermark|w", "|p"}, true,
         {"Added|new", "Watermark|w", "|p"}},
        {"no content", {}, false, {"Added|new"}},
    };
    for (const Case& c : cases) {
        Document doc = open_pdf(page_of(c.streams).build());
        auto placed = place_tagged(doc, first_page(doc), kAdded, bytes_of("new"), c.behind);
        ASSERT_TRUE(placed) << c.name << ": " << placed.error().message();
        // Compares the whole list, so a stream that was moved, lost or wrapped without need fails
        // the case.
        EXPECT_EQ(described(doc), c.want) << c.name;
        // The placed stream is compressed and tagged first.
        const auto* s = doc.resolve(Object(*placed))->as_stream();
        // The checks below go through this pointer, so a null has to end the test here.
        ASSERT_TRUE(s);
        EXPECT_EQ(s->dict.iter().front().first, "DVMark") << c.name;
        EXPECT_EQ(s->dict.name("Filter"), "FlateDecode") << c.name;
        // The entry is read without resolving it, so this holds only if the array sits in the page
        // dictionary itself and isn't a reference to one.
        EXPECT_TRUE(doc.resolve(Object::reference(3, 0))->as_dict()->get("Contents")->as_array());
    }
}

TEST(PlaceTagged, PlacingTwiceOnExposedContentWrapsOnce) {
    Document doc = open_pdf(page_of({"0 0 m S"}).build());
    ASSERT_TRUE(place_tagged(doc, first_page(doc), kEdited, bytes_of("q Q"), false));
    // The second call finds the wrapper made by the first, followed by a balanced stream, so the
    // page now counts as isolated and the new stream is simply appended.
    ASSERT_TRUE(place_tagged(doc, first_page(doc), kEdited, bytes_of("q Q"), false));
    EXPECT_EQ(described(doc), (std::vector<std::string>{"Wrap|q %Dovel\n", "|0 0 m S",
                                                         "Wrap|\nQ %Dovel\n", "Edited|q Q",
                                                         "Edited|q Q"}));
}

TEST(PlaceTagged, SingleStreamContentsBecomeADirectArray) {
    // This page has one balanced content stream. The new stream needs no wrapper, and the list
    // grows to just two items.
    Document doc = open_pdf(PdfBuilder::minimal("q Q").build());
    ASSERT_TRUE(place_tagged(doc, first_page(doc), kPasted, bytes_of("x"), false));
    EXPECT_EQ(described(doc), (std::vector<std::string>{"|q Q", "Pasted|x"}));
}

TEST(CheckOnTop, RefusesMarkedContentNestedTooDeeply) {
    std::string deep;
    // Each line opens one more level of marked content and none is closed, so `deep` stands
    // exactly at the limit.
    for (std::size_t k = 0; k < kMaxMarked; ++k) deep += "/P BMC\n";
    {
        Document doc = open_pdf(page_of({deep}).build());
        EXPECT_TRUE(check_on_top(doc, first_page(doc)));
        // At the limit the check passes, and placing has to succeed as well, with every level
        // closed.
        EXPECT_TRUE(place_tagged(doc, first_page(doc), kAdded, bytes_of("x"), false));
    }
    // One level more is refused, by the check and by `place_tagged`, with the same message.
    Document doc = open_pdf(page_of({deep + "/P BMC\n"}).build());
    auto r = check_on_top(doc, first_page(doc));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kTooDeep);
    auto p = place_tagged(doc, first_page(doc), kAdded, bytes_of("x"), false);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), kTooDeep);
    // A refused placement leaves the page with its single stream: no opening half of a wrapper
    // stays behind.
    EXPECT_EQ(items_of(doc).size(), 1u);
}

TEST(PlaceInsideWrapper, GoesRightAfterTheOpening) {
    Document doc = open_pdf(page_of({"Wrap|q %Dovel\n", "|p", "Wrap|\nQ %Dovel\n"}).build());
    // Between the opening q and the page's content, the matrix scales that content, and the
    // wrapper's closing Q drops it again before anything placed later.
    ASSERT_TRUE(place_inside_wrapper(doc, {3, 0}, bytes_of("0.9 0 0 0.9 0 0 cm\n")));
    EXPECT_EQ(described(doc), (std::vector<std::string>{"Wrap|q %Dovel\n",
                                                         "HeaderFooter|0.9 0 0 0.9 0 0 cm\n", "|p",
                                                         "Wrap|\nQ %Dovel\n"}));
    Document plain = open_pdf(page_of({"|p"}).build());
    // Without a wrapper the call succeeds and changes nothing, so success alone doesn't show that
    // the bytes were placed.
    ASSERT_TRUE(place_inside_wrapper(plain, {3, 0}, bytes_of("x")));
    EXPECT_EQ(described(plain), (std::vector<std::string>{"|p"}));
}

TEST(Begin, OpensAPageMark) {
    // The text leaves a save and marked content open, so whoever writes it must end the mark with
    // EMC and Q.
    EXPECT_EQ(begin(marks::MarkKind::Watermark, "Watermark", {1, 0, 0, 1, 0, 0}),
              "q\n/Artifact <</Type /Pagination /Subtype /Watermark /DVMark /Watermark>> BDC\n"
              "1 0 0 1 0 0 cm\n");
    // The kind gives the /DVMark tag and the string gives the subtype, so a header is tagged
    // HeaderFooter. 3e9 is past the range of a 32-bit integer and is written with a trailing
    // point, which makes it a real number; small whole values such as -2 are written without one.
    EXPECT_EQ(begin(marks::MarkKind::HeaderFooter, "Header", {0.5, 0, 0, 3e9, -2, 0}),
              "q\n/Artifact <</Type /Pagination /Subtype /Header /DVMark /HeaderFooter>> BDC\n"
              "0.5 0 0 3000000000. -2 0 cm\n");
}

TEST(Stamp, PlacesWithTheFontsTheContentNames) {
    Document doc = open_pdf(page_of({"0 0 m S"}).build());
    auto r = stamp(doc, 0, kOcr, bytes_of("BT /DVCour 12 Tf ET"));
    ASSERT_TRUE(r) << r.error().message();
    auto page = first_page(doc);
    Dict fonts = page_fonts(doc, page);
    // The content names DVCour alone. DVHelv comes with every stamp, and the other standard fonts
    // stay out.
    ASSERT_EQ(fonts.len(), 2u);
    EXPECT_EQ(fonts.iter()[0].first, "DVHelv");
    EXPECT_EQ(fonts.iter()[1].first, "DVCour");
    EXPECT_EQ(described(doc).back(), "OCR|BT /DVCour 12 Tf ET");
    // The index counts from zero and the message from one, so index 1 on this one-page document is
    // reported as page 2.
    auto past = stamp(doc, 1, kOcr, bytes_of("x"));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "page 2 does not exist");
}

// Stamping a page the caller looked up does what stamping by its index
// does, also on a page whose resources and boxes are inherited.
TEST(Stamp, OnAPageLookedUpAsByIndex) {
    // Both pages take their box, rotation and resources from the parent. The first has no contents
    // and the second has exposed content, so stamping runs once without a wrapper and once with
    // one.
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 9 9] /Rotate 90 "
                   "/Resources <</Font <</F1 6 0 R>>>>>>")
        .object(3, "<</Type /Page /Parent 2 0 R>>")
        .object(4, "<</Type /Page /Parent 2 0 R /Contents 5 0 R>>")
        .stream(5, "", "0 0 m S")
        .object(6, "<</Type /Font /Subtype /Type1 /BaseFont /Courier>>");
    const std::string file = b.build();
    for (const std::uint64_t index : {0, 1}) {
        // Each way of stamping gets its own document opened from the same bytes, so new objects
        // get the same numbers and can be compared directly.
        Document by_index = open_pdf(file);
        Document by_page = open_pdf(file);
        auto a = stamp(by_index, index, kOcr, bytes_of("BT /DVCour 12 Tf ET"));
        auto page = text::lines::page_dict(by_page, index);
        ASSERT_TRUE(a && page);
        auto p = stamp(by_page, *page, kOcr, bytes_of("BT /DVCour 12 Tf ET"));
        ASSERT_TRUE(p) << p.error().message();
        EXPECT_EQ(*a, *p);
        EXPECT_EQ(described(by_index), described(by_page));
        const auto ref = page->reference;
        // Comparing the stored page objects also shows whether one way wrote inherited entries
        // onto the page and the other didn't.
        EXPECT_EQ(*by_index.get(ref.num, ref.generation), *by_page.get(ref.num, ref.generation));
        EXPECT_EQ(*by_index.get(a->num, a->generation), *by_page.get(p->num, p->generation));
    }
}

TEST(PageResources, OpacityAndSharedResources) {
    // Both pages share resources object 5, whose DVHelv is a different font, so a write to the
    // shared object would show on the second page.
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources 5 0 R>>")
        .object(4, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources 5 0 R>>")
        .object(5, "<</Font <</DVHelv <</Type /Font /Subtype /Type1 /BaseFont /Times-Bold>> /F1 6 0 R>>>>")
        .object(6, "<</Type /Font /Subtype /Type1 /BaseFont /Courier>>");
    Document doc = open_pdf(b.build());
    auto page = first_page(doc);
    // The name is taken by Times-Bold, so a caller free to choose gets the next one.
    EXPECT_EQ(free_font_name(doc, page_fonts(doc, page), "DVHelv", "Helvetica"), "DVHelv_1");
    // `add_resources` doesn't look for a free name: it puts its own font under DVHelv in this
    // page's copy.
    ASSERT_TRUE(add_resources(doc, page, 0.5, std::nullopt));
    auto fresh = first_page(doc);
    const Object* res = doc.resolve(Object::reference(3, 0))->as_dict()->get("Resources");
    ASSERT_TRUE(res->as_dict()) << "the page's own direct resources";
    const Dict fonts = page_fonts(doc, fresh);
    // DVHelv was replaced, not added beside the old entry, and F1 was carried over, so there are
    // still two fonts.
    EXPECT_EQ(fonts.len(), 2u);
    EXPECT_EQ(*fonts.get("DVHelv")->as_dict()->name("BaseFont"), "Helvetica");
    // F1 is still a reference: the font dictionary is copied, but the fonts it refers to are not.
    EXPECT_TRUE(fonts.get("F1")->as_ref());
    const Dict* state = res->as_dict()->get("ExtGState")->as_dict()->get("DVGS50")->as_dict();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->iter()[0].first, "Type");
    EXPECT_EQ(*state->get("CA")->as_f64(), 0.5);
    EXPECT_EQ(*state->get("ca")->as_f64(), 0.5);
    // The shared object and the other page are unchanged.
    EXPECT_EQ(*doc.resolve(Object::reference(5, 0))->as_dict()->get("Font")->as_dict()->get("DVHelv")->as_dict()->name("BaseFont"),
              "Times-Bold");
    // The second page still refers to the shared object instead of having a copy of its own.
    EXPECT_TRUE(doc.resolve(Object::reference(4, 0))->as_dict()->get("Resources")->as_ref());
    // Now the fixed resource is reusable.
    EXPECT_EQ(free_font_name(doc, fonts, "DVHelv", "Helvetica"), "DVHelv");
}

TEST(PageResources, OpacityNames) {
    EXPECT_EQ(opacity_name(0.5), "DVGS50");
    EXPECT_EQ(opacity_name(0.333), "DVGS33");
    EXPECT_EQ(opacity_name(1), "DVGS100");
    // 0.125 times 100 is exactly 12.5, so this case pins down that halves round up.
    EXPECT_EQ(opacity_name(0.125), "DVGS13");
}

TEST(FontNames, UsableCandidatesAndFreeNames) {
    // Each entry differs from the usable font in one respect: Five has a fifth key, EncRef has its
    // encoding behind a reference, and Other, like the three DVHelv names, is Courier.
    PdfBuilder b = page_of({"q"}, " /Resources <</Font <<"
                                  "/Exact <</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>"
                                  "/Five <</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 32>>"
                                  "/Ref 20 0 R /EncRef 21 0 R /Other 22 0 R"
                                  "/DVHelv 22 0 R /DVHelv_1 22 0 R /DVHelv_2 22 0 R>>>>");
    b.object(20, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>")
        .object(21, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 23 0 R>>")
        .object(22, "<</Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding>>")
        .object(23, "/WinAnsiEncoding");
    Document doc = open_pdf(b.build());
    const Dict fonts = page_fonts(doc, first_page(doc));
    // A font behind a reference is resolved and accepted, but its Encoding must be a direct name,
    // so Ref passes and EncRef fails. Free isn't in the dictionary at all.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"Exact", true}, {"Five", false}, {"Ref", true}, {"EncRef", false},
        {"Other", false}, {"Free", true},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(font_name_usable(fonts, doc, "Helvetica", name), want) << name;
    // DVHelv, DVHelv_1 and DVHelv_2 all hold Courier, so the first name open to Helvetica is
    // DVHelv_3. Asked for Courier, the same dictionary gives DVHelv itself, because what it holds
    // is already the wanted font.
    EXPECT_EQ(free_font_name(doc, fonts, "DVHelv", "Helvetica"), "DVHelv_3");
    EXPECT_EQ(free_font_name(doc, fonts, "DVHelv", "Courier"), "DVHelv");
}

TEST(Undrawable, NamesTheCharacterAndItsCode) {
    EXPECT_EQ(undrawable(U'\u2192').message(),
              "the standard fonts can't draw \"\u2192\" (U+2192); only Western European characters "
              "can be added as text for now");
    EXPECT_NE(undrawable(U'\u00AD').message().find("(U+00AD)"), std::string::npos);
    EXPECT_NE(undrawable(U'\U0001F600').message().find("(U+1F600)"), std::string::npos);
    // Control and invisible characters are shown escaped, never written raw.
    const struct {
        char32_t c;
        const char* shown;
    } escaped[] = {{U'\0', "\"\\u{0}\" (U+0000)"}, {U'\x1B', "\"\\u{1b}\" (U+001B)"},
                   {U'\u00AD', "\"\\u{ad}\" (U+00AD)"}, {U'\u2028', "\"\\u{2028}\" (U+2028)"}};
    // Each of these would be invisible or would disturb the message if written raw.
    for (const auto& e : escaped) {
        const std::string m = undrawable(e.c).message();
        EXPECT_NE(m.find(e.shown), std::string::npos) << m;
        // The cast matters where char is signed: there a UTF-8 byte of 0x80 or more would compare
        // as negative and fail.
        for (char byte : m) EXPECT_GE(static_cast<unsigned char>(byte), 0x20u) << e.shown;
    }
}

TEST(DrawOnTop, WrapsTheOperationsUnderTheMatrix) {
    Document doc = open_pdf(page_of({"q Q"}).build());
    // With no operations the call succeeds without adding a stream, so the page isn't left with an
    // empty save and restore.
    ASSERT_TRUE(draw_on_top(doc, first_page(doc), {1, 0, 0, 1, 0, 0}, {}));
    EXPECT_EQ(items_of(doc).size(), 1u) << "nothing for no operations";
    const std::vector<Op> ops = {Op("n", {})};
    ASSERT_TRUE(draw_on_top(doc, first_page(doc), {1, 0, 0, 1, 72.5, 100.123456}, ops));
    // Matrix numbers are rounded to four decimals, so 100.123456 becomes 100.1235.
    EXPECT_EQ(described(doc).back(), "Edited|q\n1 0 0 1 72.5 100.1235 cm\nn\nQ\n");
    // A value this large has to be written so that it reads back as a real number, not as an
    // integer. The stream is parsed again to check this: operation 0 is the q and operation 1 the
    // cm, whose first operand is the value.
    ASSERT_TRUE(draw_on_top(doc, first_page(doc), {2e15, 0, 0, 1, 0, 0}, ops));
    auto last = doc.resolve(items_of(doc).back());
    auto parsed = dovel_content::parse(*last->as_stream()->decoded());
    ASSERT_GE(parsed.ops.size(), 2u);
    EXPECT_EQ(parsed.ops[1].operands[0].kind(), Object::Kind::Real);
}

TEST(RevealedUnderPaint, WhatLaterPaintCouldCover) {
    Document doc = open_pdf(page_of({"q"}).build());
    auto ops_of = [](std::string_view text) { return dovel_content::parse(bytes_of(text)).ops; };
    const Rect reach = {0, 0, 10, 10};
    // Makes a listing that ignores the document and page and returns fixed items, so each case
    // decides where the images lie.
    auto listing = [](std::vector<DrawnItem> items) {
        return ImageListing([items](const Document&, std::uint64_t) {
            return std::expected<std::vector<DrawnItem>, EditError>(items);
        });
    };
    // A listing that fails must count as paint that could cover something: the answer is true when
    // the images can't be known.
    const ImageListing failing = [](const Document&, std::uint64_t) {
        return std::expected<std::vector<DrawnItem>, EditError>(std::unexpected(EditError::message("no")));
    };
    const ImageListing none = listing({});
    struct Case {
        const char* name;
        bool allowed;
        std::string ops;
        std::size_t index;
        Rect reach;
        ImageListing images;
        bool want;
    };
    const double nan = std::nan("");
    // Only operations from `index` on count, so "/Sh sh q Q" from index 1 has no paint left to
    // consider. A shading or an inline image counts wherever it lies, while a drawn image must
    // overlap `reach`: one starting at x 10 only touches a reach that ends there. An image without
    // a rectangle shows nothing. A NaN reach can't be compared, so it counts as overlapped.
    const std::vector<Case> cases = {
        {"not allowed", false, "BT ET /Sh sh", 0, reach, none, false},
        {"index past the end", true, "/Sh sh", 1, reach, none, false},
        {"only text after", true, "q BT (a) Tj ET Q", 0, reach, none, false},
        {"a shading anywhere", true, "q /Sh sh Q", 0, reach, none, true},
        {"an inline image", true, "BI /W 1 /H 1 ID x EI", 0, reach, none, true},
        {"a shading before the index", true, "/Sh sh q Q", 1, reach, none, false},
        {"failed listing", true, "/Im Do", 0, reach, failing, true},
        {"touching edge", true, "/Im Do", 0, reach, listing({{0, Rect{10, 0, 20, 10}}}), false},
        {"overlapping", true, "/Im Do", 0, reach, listing({{0, Rect{9, 9, 20, 20}}}), true},
        {"drawn before the index", true, "/Im Do n", 1, reach, listing({{0, Rect{0, 0, 5, 5}}}), false},
        {"no rectangle", true, "/Im Do", 0, reach, listing({{0, std::nullopt}}), false},
        {"NaN reach", true, "/Im Do", 0, Rect{nan, nan, nan, nan},
         listing({{0, Rect{100, 100, 101, 101}}}), true},
    };
    for (const Case& c : cases) {
        const auto ops = ops_of(c.ops);
        EXPECT_EQ(revealed_under_paint(doc, 0, c.allowed, c.reach, ops, c.index, c.images), c.want)
            << c.name;
    }
}

TEST(RevealedUnderPaint, ThePageListingGivesWhatCanShow) {
    // The first image covers 100 to 120 both ways. The second is 50 wide and high at the origin,
    // but the clip leaves only its corner from 0 to 1.
    Document doc = open_pdf(dovel_edit::images::testing::image_page(
                                "BT (a) Tj ET q 20 0 0 20 100 100 cm /Im Do Q q 0 0 1 1 re W n 50 0 0 50 0 0 cm /Im Do Q")
                                .build());
    const auto ops = dovel_content::parse(bytes_of(dovel_edit::images::testing::page_content(doc))).ops;
    struct Case {
        const char* name;
        Rect reach;
        bool want;
    };
    // The second image's full square would cover 20 to 40, but only its visible part may count, so
    // that reach gives false and one starting at 0.5 gives true.
    const std::vector<Case> cases = {
        {"over the first image", {110, 110, 130, 130}, true},
        {"beside it", {130, 130, 150, 150}, false},
        {"under the clipped part of the second", {20, 20, 40, 40}, false},
        {"under the part that shows", {0.5, 0.5, 3, 3}, true},
    };
    // Index 4 is the first cm, after BT, Tj, ET and q, so both images are still to come.
    for (const Case& c : cases)
        EXPECT_EQ(revealed_under_paint(doc, 0, true, c.reach, ops, 4, page_listing()), c.want) << c.name;
    auto listed = page_listing()(doc, 0);
    ASSERT_TRUE(listed && listed->size() == 2);
    // The first Do is operation 5 of the parsed content. The listing has to count operations as
    // the parser does, or its items couldn't be compared with `index`.
    EXPECT_EQ(listed->front().op_index, 5u);
}

}  // namespace
}  // namespace dovel_edit::place
