/*
 * Exercises page content editing on small PDFs built in memory, from reading content streams to
 * splicing and storing them. Most tests of reading and storing build a document, open it, take the
 * page dictionary from `page_dict` and pass its streams on, while the splice and damage tests make
 * `ContentStream` values by hand and go through `joined` and `parse`. Expected results are exact
 * bytes wherever the writer's output matters, since an edit must leave untouched bytes as they
 * were. Budgets and walk state are passed by reference and change with each call, so the order of
 * calls inside a test is part of what it checks.
 */
#include "edit/text/lines.h"

#include <gtest/gtest.h>

#include "content/writer.h"
#include "edit/test_util.h"
#include "model/document_source.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::text::lines {
namespace {

using dovel_edit::testing::bytes_of;
using dovel_edit::testing::flate;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::page_with;
using dovel_edit::testing::text_of;
using dovel_testing::PdfBuilder;

// Reads page 0 under the default page budget. A failed reading is recorded as a test failure and
// gives an empty vector, so callers that need streams check the size before indexing.
std::vector<ContentStream> read(const Document& doc) {
    auto page = page_dict(doc, 0);
    EXPECT_TRUE(page.has_value());
    auto streams = content_streams(doc, page->dict);
    EXPECT_TRUE(streams.has_value()) << streams.error().message();
    return streams ? std::move(*streams) : std::vector<ContentStream>{};
}

// Keeps the first half of the compressed bytes: the zlib header is intact but the end of the data
// and its checksum are gone, so decoding starts normally and then runs out of input.
std::string truncated_flate(std::string_view text) {
    std::string z = flate(text);
    return z.substr(0, z.size() / 2);
}

// Each row pairs a way of writing /Contents with the streams expected from it. A bad entry still
// takes a slot with empty data, so positions in the result match positions in /Contents, on which
// the damage checks and `rewritten_contents` depend.
TEST(ContentStreams, EntriesAndDamageOfEachForm) {
    const std::string long_text(4000, 'x');
    struct Case {
        const char* name;
        PdfBuilder pdf;
        std::vector<std::pair<std::string, Damage>> want;  // decoded text, damage
    };
    std::vector<Case> cases;
    cases.push_back({"single reference", page_with("4 0 R").stream(4, "", "0 0 m"), {{"0 0 m", Damage::None}}});
    cases.push_back({"array", page_with("[4 0 R 5 0 R]").stream(4, "", "q").stream(5, "", "Q"),
                     {{"q", Damage::None}, {"Q", Damage::None}}});
    // /Contents may itself be a reference to an array. The result has one item per element of that
    // array, not one for the reference.
    cases.push_back({"reference to an array",
                     page_with("6 0 R").object(6, "[4 0 R 5 0 R]").stream(4, "", "q").stream(5, "", "Q"),
                     {{"q", Damage::None}, {"Q", Damage::None}}});
    cases.push_back({"missing object", page_with("[4 0 R 9 0 R]").stream(4, "", "q"),
                     {{"q", Damage::None}, {"", Damage::Missing}}});
    // Object 5 exists but is an integer, which counts as Missing just as the absent object 9 above
    // does.
    cases.push_back({"not a stream", page_with("[4 0 R 5 0 R]").stream(4, "", "q").object(5, "42"),
                     {{"q", Damage::None}, {"", Damage::Missing}}});
    // The raw bytes "abc" must not come through as content when the filter is unknown: the data is
    // empty and only the damage value tells this apart from an empty stream.
    cases.push_back({"undecodable", page_with("[4 0 R]").stream(4, "/Filter /NoSuchFilter", "abc"),
                     {{"", Damage::Undecodable}}});
    cases.push_back({"compressed", page_with("4 0 R").stream(4, "/Filter /FlateDecode", flate("1 w")),
                     {{"1 w", Damage::None}}});
    for (auto& c : cases) {
        Document doc = open_pdf(c.pdf.build());
        auto got = read(doc);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(text_of(got[i].data), c.want[i].first) << c.name << " " << i;
            EXPECT_EQ(got[i].damage, c.want[i].second) << c.name << " " << i;
            // Holds for Missing and Undecodable streams too: the entry is what goes back into
            // /Contents when a stream isn't rewritten, so losing it would drop the reference from
            // the page.
            EXPECT_TRUE(got[i].entry.as_ref().has_value()) << c.name << " " << i;
        }
    }
    // Damaged partway: what decoded before the damage is kept.
    Document doc = open_pdf(
        page_with("4 0 R").stream(4, "/Filter /FlateDecode", truncated_flate(long_text)).build());
    auto got = read(doc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].damage, Damage::Damaged);
    // Only an upper bound is checked, because how much comes out before the cut depends on how the
    // compressor laid out its blocks.
    EXPECT_LT(got[0].data.size(), long_text.size());
    // No /Contents: no streams.
    Document empty = open_pdf(PdfBuilder()
                                  .object(1, "<</Type /Catalog /Pages 2 0 R>>")
                                  .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
                                  .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 9 9]>>")
                                  .build());
    EXPECT_TRUE(read(empty).empty());
}

// Only streams of one Flate filter without a predictor whose zlib data
// inflated to its end are handed on, with the very bytes they were read from.
TEST(ContentStreams, HandOnWhatInflatedWhole) {
    // The plain zlib stream, the only one of the six below that qualifies. Its full bytes are
    // compared with what the sink receives.
    const std::string z = flate("1 0 0 1 5 5 cm");
    const std::string raw_deflate = z.substr(2);  // read raw: not handed on
    // Streams 5 to 9 each break one condition: 5 has no zlib header, 6 no filter, 7 a predictor, 8
    // is cut short and 9 has two filters. In stream 7 the decoded data is one PNG row, a zero tag
    // byte and one column, so its string needs the explicit length 2 to keep the leading zero.
    Document doc = open_pdf(page_with("[4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R]")
                                .stream(4, "/Filter /FlateDecode", z)
                                .stream(5, "/Filter /FlateDecode", raw_deflate)
                                .stream(6, "", "q")
                                .stream(7, "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 1 >>",
                                        flate(std::string("\x00Q", 2)))
                                .stream(8, "/Filter /FlateDecode", truncated_flate(std::string(4000, 'x')))
                                .stream(9, "/Filter [/ASCIIHexDecode /FlateDecode]", "")
                                .build());
    auto page = page_dict(doc, 0);
    ASSERT_TRUE(page);
    std::vector<std::pair<std::string, std::string>> handed;
    // Both spans are copied into strings at once, because `raw` only points at bytes held by the
    // stream and the comparisons run after the readings are over.
    const InflatedSink sink = [&](std::span<const std::uint8_t> raw, const Bytes& inflated) {
        handed.emplace_back(std::string(raw.begin(), raw.end()), text_of(inflated));
    };
    std::vector<ContentStream> without;
    {
        // Registered by address for this thread until the end of the block, so `sink` has to
        // outlive `on`.
        const HandOnInflated on(&sink);
        auto with = content_streams(doc, page->dict);
        ASSERT_TRUE(with);
        // Nothing of the reading changes.
        without = read(doc);
        ASSERT_EQ(with->size(), without.size());
        for (std::size_t i = 0; i < with->size(); ++i) {
            EXPECT_EQ((*with)[i].data, without[i].data) << i;
            EXPECT_EQ((*with)[i].damage, without[i].damage) << i;
        }
    }
    ASSERT_EQ(handed.size(), 2u);  // the reading inside the scope, and `read`
    // The raw side equals the whole of `z`, header and checksum included, not just the deflate
    // data inside.
    EXPECT_EQ(handed[0], std::pair(z, std::string("1 0 0 1 5 5 cm")));
    EXPECT_EQ(handed[1], handed[0]);
    // Out of the scope nothing more is handed on.
    read(doc);
    EXPECT_EQ(handed.size(), 2u);
}

// A page's streams read once are handed to the next readings of that very
// page dictionary within a budget standing where the first reading's stood,
// which is left as that reading left it; any other reading decodes.
TEST(ContentStreams, ReusedForTheSamePageAndBudget) {
    Document doc = open_pdf(page_with("[4 0 R 5 0 R]")
                                .stream(4, "/Filter /FlateDecode", flate("1 0 0 1 5 5 cm"))
                                .stream(5, "", "q Q")
                                .build());
    auto page = page_dict(doc, 0);
    ASSERT_TRUE(page);
    // `fresh` stays untouched as the "before" state, while `left` is charged by the first reading
    // and becomes the "after" state. Both are needed to register the reuse below.
    const DecodeBudget fresh = DecodeBudget::page();
    DecodeBudget left = fresh;
    auto first = content_streams_within(doc, page->dict, left);
    ASSERT_TRUE(first && first->size() == 2);
    // Without a real charge the two states would be equal, and the later checks that a budget ends
    // up as `left` would prove nothing.
    ASSERT_LT(left.remaining, fresh.remaining);
    // What is kept is handed out as it is: a marked copy shows it was not
    // decoded again.
    std::vector<ContentStream> kept = *first;
    kept[0].data = bytes_of("kept");
    // Compares the whole accounting state, not just the bytes remaining, so a reuse that restored
    // only part of the budget would be noticed.
    auto same = [](const DecodeBudget& a, const DecodeBudget& b) {
        return a.total == b.total && a.remaining == b.remaining && a.items == b.items && a.refused == b.refused &&
               a.slack == b.slack;
    };
    auto other_page = *page;  // an equal dictionary elsewhere
    {
        // The object keeps pointers to the dictionary and the streams but copies of the two
        // budgets, so `page` and `kept` must stay alive and in place for as long as it does.
        const ReuseContentStreams reuse(page->dict, kept, fresh, left);
        DecodeBudget b = fresh;
        auto again = content_streams_within(doc, page->dict, b);
        ASSERT_TRUE(again && again->size() == 2);
        EXPECT_EQ(text_of((*again)[0].data), "kept");
        EXPECT_EQ(text_of((*again)[1].data), "q Q");
        // Taking the kept streams costs the reader the same as decoding them, so limits reached
        // later don't depend on whether a reading was shared.
        EXPECT_TRUE(same(b, left));
        // Another dictionary, or a budget already spent in part, decodes.
        DecodeBudget c = fresh;
        // The contents of the two dictionaries are equal, yet this one is decoded: the match is on
        // the dictionary object itself. The charge still comes to `left`, since the same streams
        // are read.
        auto elsewhere = content_streams_within(doc, other_page.dict, c);
        ASSERT_TRUE(elsewhere);
        EXPECT_EQ(text_of((*elsewhere)[0].data), "1 0 0 1 5 5 cm");
        EXPECT_TRUE(same(c, left));
        // The right dictionary but a budget that stands at `left` instead of `fresh`, so the kept
        // streams don't apply and the real bytes come back.
        DecodeBudget spent = left;
        auto later = content_streams_within(doc, page->dict, spent);
        ASSERT_TRUE(later);
        EXPECT_EQ(text_of((*later)[0].data), "1 0 0 1 5 5 cm");
    }
    // The block has ended and the registration with it: the same dictionary and an equal starting
    // budget now decode again.
    DecodeBudget d = fresh;
    auto after = content_streams_within(doc, page->dict, d);
    ASSERT_TRUE(after);
    EXPECT_EQ(text_of((*after)[0].data), "1 0 0 1 5 5 cm");
}

// A budget takes a byte count and an item count, and either can run out first. Unfiltered streams
// are charged as well.
TEST(ContentStreams, BudgetBoundsBytesAndStreams) {
    Document doc = open_pdf(page_with("[4 0 R 5 0 R 6 0 R]")
                                .stream(4, "", std::string(600, ' '))
                                .stream(5, "", std::string(600, ' '))
                                .stream(6, "", "q")
                                .build());
    auto page = page_dict(doc, 0);
    ASSERT_TRUE(page);
    // The first 600 bytes fit into 1000 and the second 600 don't (1200 in all), so the whole
    // reading fails instead of giving the first stream alone.
    DecodeBudget bytes(1000, 100);
    auto r = content_streams_within(doc, page->dict, bytes);
    ASSERT_FALSE(r);
    // `rfind` with position 0 is a prefix test: the detail after the colon is left open here,
    // while the item limit below is checked word for word.
    EXPECT_EQ(r.error().message().rfind("the page content is too large to read: ", 0), 0u)
        << r.error().message();
    DecodeBudget items(1 << 20, 2);
    auto s = content_streams_within(doc, page->dict, items);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(),
              "the page content is too large to read: it has more than 2 content streams");
    // Exactly as many items as streams is enough: the limit is inclusive.
    DecodeBudget enough(1 << 20, 3);
    EXPECT_TRUE(content_streams_within(doc, page->dict, enough));
}

// Each answer equals a fresh walk of the page tree of the document as it is
// at that moment: after edits to a page, to an inherited attribute and to
// the tree's order, for a copy kept from before the edits, for another
// opening of other bytes and for a clone in the same state.
TEST(PageDict, AnswersFollowTheDocumentState) {
    using dovel_cos::object::Object;
    // The reference answer, taken straight from the page tree, which `page_dict` has to match at
    // every step.
    auto fresh = [](const Document& d, std::size_t index) { return dovel_model::page_at(d, index); };
    // The asserts inside return from this lambda only, so after a failed step the test goes on,
    // and `step` tells which one it was.
    auto same = [&](const Document& d, std::size_t index, const char* step) {
        auto got = page_dict(d, index);
        auto want = fresh(d, index);
        ASSERT_TRUE(got) << step;
        ASSERT_TRUE(want) << step;
        EXPECT_EQ(got->reference, want->reference) << step;
        EXPECT_TRUE(got->dict == want->dict) << step;
    };
    Document doc = open_pdf(PdfBuilder::numbered_pages(3).build());
    for (std::size_t k = 0; k < 3; ++k) same(doc, k, "opened");
    // A copy taken before the edits. It must keep giving the old pages while `doc` changes, even
    // though both were opened from the same bytes.
    const Document before = doc;

    // Page 1 (object 13) gets its own crop box.
    dovel_cos::object::Dict page = *doc.get(13, 0)->as_dict();
    page.set("CropBox", Object(dovel_cos::object::Array{Object(1), Object(2), Object(30), Object(40)}));
    doc.set(13, 0, Object(page));
    same(doc, 1, "page edited");
    EXPECT_TRUE(page_dict(doc, 1)->dict.get("CropBox"));
    EXPECT_FALSE(page_dict(before, 1)->dict.get("CropBox"));

    // An attribute every page inherits.
    dovel_cos::object::Dict pages = *doc.get(2, 0)->as_dict();
    // Only object 2 is stored again and the page objects stay as they are, so an answer tied to
    // the page object alone would miss this rotation.
    pages.set("Rotate", Object(90));
    doc.set(2, 0, Object(pages));
    for (std::size_t k = 0; k < 3; ++k) same(doc, k, "inherited rotation");
    EXPECT_EQ(page_dict(doc, 0)->dict.get("Rotate")->as_int(), 90);

    // The tree's order turned around: page 0 is the former last page.
    pages.set("Kids", Object(dovel_cos::object::Array{Object::reference(16, 0), Object::reference(13, 0),
                                                      Object::reference(10, 0)}));
    // `pages` still carries the /Rotate set above, so this step changes nothing but the order of
    // /Kids. Page indices now lead to other objects: index 0 goes from object 10 to object 16.
    doc.set(2, 0, Object(pages));
    for (std::size_t k = 0; k < 3; ++k) same(doc, k, "reordered");
    EXPECT_EQ(page_dict(doc, 0)->reference, (dovel_cos::object::ObjRef{16, 0}));
    EXPECT_EQ(page_dict(before, 0)->reference, (dovel_cos::object::ObjRef{10, 0}));
    for (std::size_t k = 0; k < 3; ++k) same(before, k, "the copy from before the edits");

    const Document clone = doc.clone();
    for (std::size_t k = 0; k < 3; ++k) same(clone, k, "clone");

    // Other bytes with the same numbering: their own pages.
    Document other = open_pdf(page_with("4 0 R").stream(4, "", "q Q").build());
    same(other, 0, "another opening");
    EXPECT_EQ(page_dict(other, 0)->reference, (dovel_cos::object::ObjRef{3, 0}));
    // This document has one page while `doc` has three, so index 1 must fail here even though it
    // was just answered for `doc`.
    EXPECT_FALSE(page_dict(other, 1));
    // Going back to `doc` after asking about another document must give the edited pages again,
    // not those of the last document asked.
    same(doc, 0, "back to the edited document");
}

// Indices count from 0 and messages from 1, so index 1 of a one-page document is reported as page
// 2.
TEST(PageDict, PastTheLastPageIsThePageError) {
    Document doc = open_pdf(PdfBuilder::minimal().build());
    EXPECT_TRUE(page_dict(doc, 0));
    auto r = page_dict(doc, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EditError::page(1));
    EXPECT_EQ(r.error().message(), "page 2 does not exist");
}

// Builds streams without a document. Their entries are references to objects 10, 11, 12 and so on
// in order, which keeps the entries distinct.
std::vector<ContentStream> made(std::vector<std::pair<std::string, Damage>> parts) {
    std::vector<ContentStream> out;
    for (auto& [text, damage] : parts) {
        ContentStream s;
        s.data = bytes_of(text);
        s.damage = damage;
        s.entry = Object::reference(static_cast<std::uint32_t>(10 + out.size()), 0);
        out.push_back(std::move(s));
    }
    return out;
}

// Traced for the second row: "q" and "w" lie in the damaged stream and still count as read, and
// "Q" in the next stream is operation 2, so the answer is 2. In the last row the damaged stream is
// the final one, nothing follows it, and the answer is the operation count, 4.
TEST(Damage, FirstOperationAfterDamageAndPositionsDrawnAfterIt) {
    struct Case {
        std::vector<std::pair<std::string, Damage>> streams;
        std::size_t first_after;
    };
    const std::vector<Case> cases = {
        {{{"q 1 w", Damage::None}, {"Q", Damage::None}}, 3},
        {{{"q 1 w", Damage::Damaged}, {"Q", Damage::None}}, 2},
        {{{"q", Damage::None}, {"", Damage::Undecodable}, {"Q S", Damage::None}}, 1},
        {{{"", Damage::Missing}, {"q Q", Damage::None}}, 0},
        {{{"q Q", Damage::None}, {"S", Damage::None}, {"f", Damage::Damaged}}, 4},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        auto streams = made(cases[k].streams);
        Pieces p = joined(streams);
        auto parsed = p.parse();
        EXPECT_EQ(first_op_after_damage(streams, p, parsed.ops), cases[k].first_after) << k;
    }
    auto streams = made({{"q", Damage::None}, {"", Damage::Undecodable}, {"Q", Damage::None}});
    EXPECT_FALSE(drawn_before_damage(streams, 0));
    // The damaged stream's own position is not after the damage, so this check lets it pass. A
    // change to such a stream is refused separately, by `rewritten_contents`.
    EXPECT_FALSE(drawn_before_damage(streams, 1));
    auto refused = drawn_before_damage(streams, 2);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), kAfterDamage);
    // With no damage any position passes, even one beyond the last stream.
    EXPECT_FALSE(drawn_before_damage(made({{"q", Damage::None}}), 5));
}

Op op(std::string_view name, std::vector<Object> operands = {}) { return Op(name, std::move(operands)); }

// Operation indices run over all streams joined, so in the last case index 1 is the first
// operation of the second stream. Written operations end in a line feed, and the white space that
// followed the old operation stays: replacing "2 w" in "q 2 w Q" gives "q 3 w\n Q", with the space
// before "Q" kept. Removing it leaves both spaces around the gap. A change at the very start of a
// stream gets no line feed in front.
TEST(Splice, ReplacesInsertsAndRemovesKeepingEveryOtherByte) {
    struct Case {
        const char* name;
        std::vector<std::string> streams;
        std::function<std::optional<Change>(std::size_t, const Op&)> rule;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"nothing changed keeps the bytes", {"q  1 0 0 1 0 0 cm\r\n", "% c\nQ"},
         [](std::size_t, const Op&) { return std::optional<Change>{}; },
         {"q  1 0 0 1 0 0 cm\r\n", "% c\nQ"}},
        {"after white space no line feed", {"q 2 w Q"},
         [](std::size_t i, const Op&) {
             return i == 1 ? std::optional<Change>(Change{{op("w", {Object(3)})}, Place::Replace})
                           : std::nullopt;
         },
         {"q 3 w\n Q"}},
        {"after a delimiter a line feed", {"[(a)]TJ(b)Tj"},
         [](std::size_t i, const Op&) {
             // The byte before "(b)" is the "J" of "TJ", not white space, so a line feed goes in
             // first. Without it the new operator would run together with the old one as "TJT*".
             return i == 1 ? std::optional<Change>(Change{{op("T*")}, Place::Replace}) : std::nullopt;
         },
         {"[(a)]TJ\nT*\n"}},
        {"removal", {"q 2 w Q"},
         [](std::size_t i, const Op&) {
             return i == 1 ? std::optional<Change>(Change{{}, Place::Replace}) : std::nullopt;
         },
         {"q  Q"}},
        {"insert before", {"q\t2 w Q"},
         [](std::size_t i, const Op&) {
             return i == 1 ? std::optional<Change>(Change{{op("J", {Object(1)})}, Place::InsertBefore})
                           : std::nullopt;
         },
         {"q\t1 J\n2 w Q"}},
        {"changes in two streams", {"q", "2 w", "Q"},
         [](std::size_t i, const Op&) {
             return i != 1 ? std::optional<Change>(Change{{op("n")}, Place::Replace}) : std::nullopt;
         },
         {"n\n", "2 w", "n\n"}},
        {"the start of a later stream", {"q", "2 w"},
         [](std::size_t i, const Op&) {
             return i == 1 ? std::optional<Change>(Change{{op("n")}, Place::InsertBefore}) : std::nullopt;
         },
         {"q", "n\n2 w"}},
    };
    for (const Case& c : cases) {
        std::vector<ContentStream> streams;
        for (const auto& s : c.streams) {
            ContentStream cs;
            cs.data = bytes_of(s);
            streams.push_back(std::move(cs));
        }
        Pieces p = joined(streams);
        auto parsed = p.parse();
        auto out = splice(p, parsed.ops, Rule(c.rule));
        ASSERT_EQ(out.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(text_of(out[i]), c.want[i]) << c.name;
    }
}

// Returning the operation itself still counts as a change, so its bytes are written anew: "(b)Tj"
// comes back as "(b) Tj" with a line feed, while "BT" and "ET" keep their bytes.
TEST(Splice, VisitorReplacesEveryOperationItReturns) {
    ContentStream cs;
    cs.data = bytes_of("BT (a) Tj (b)Tj ET");
    std::vector<ContentStream> streams{cs};
    Pieces p = joined(streams);
    auto parsed = p.parse();
    auto out = splice(p, parsed.ops, Visitor([](std::size_t, const Op& o) -> std::optional<std::vector<Op>> {
                          if (o.operator_ != "Tj") return std::nullopt;
                          return std::vector<Op>{o, o};
                      }));
    EXPECT_EQ(text_of(out[0]), "BT (a) Tj\n(a) Tj\n (b) Tj\n(b) Tj\n ET");
}

TEST(RewrittenContents, OnlyChangedStreamsBecomeNewObjects) {
    Document doc = open_pdf(page_with("[4 0 R 5 0 R 6 0 R]")
                                .stream(4, "", "q")
                                .stream(5, "/Filter /FlateDecode /DL 3 /DVMark /Added /Extra 7", flate("2 w"))
                                .stream(6, "", "Q")
                                .build());
    auto streams = read(doc);
    // The first and third entries equal what was read, so only the second stream counts as
    // changed.
    std::vector<Bytes> fresh = {streams[0].data, bytes_of("3 w"), streams[2].data};
    auto r = rewritten_contents(doc, streams, fresh);
    ASSERT_TRUE(r) << r.error().message();
    const auto* a = r->as_array();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 3u);
    EXPECT_EQ((*a)[0], Object::reference(4, 0));
    EXPECT_EQ((*a)[2], Object::reference(6, 0));
    auto ref = (*a)[1].as_ref();
    ASSERT_TRUE(ref);
    // The changed stream gets a new object number instead of overwriting object 5, since other
    // pages may refer to the old one.
    EXPECT_NE(ref->num, 5u);
    auto stored = doc.resolve((*a)[1]);
    const auto* s = stored->as_stream();
    ASSERT_TRUE(s);
    EXPECT_EQ(text_of(*s->decoded()), "3 w");
    // /DL states the decoded length and would be wrong for the new bytes, so it goes, while
    // unrelated entries such as /Extra are copied.
    EXPECT_FALSE(s->dict.contains("DL"));
    EXPECT_EQ(s->dict.name("Filter"), "FlateDecode");
    EXPECT_EQ(s->dict.name("DVMark"), "Added");
    EXPECT_EQ(s->dict.int_("Extra"), 7);
    // The old object keeps its bytes.
    EXPECT_EQ(text_of(*doc.resolve(Object::reference(5, 0))->as_stream()->decoded()), "2 w");

    // One stream gives a single value.
    Document one = open_pdf(page_with("[4 0 R]").stream(4, "", "q Q").build());
    auto single = read(one);
    std::vector<Bytes> changed = {bytes_of("n")};
    auto v = rewritten_contents(one, single, changed);
    ASSERT_TRUE(v);
    // The page's array had one element, but the new value is the bare reference, not an array
    // around it.
    EXPECT_TRUE(v->as_ref().has_value());
}

// What matters is where the change lies relative to the damaged stream: before it is accepted, in
// it or after it is refused, and the message names which case it is. A damaged page can therefore
// still be edited in its leading streams.
TEST(RewrittenContents, RefusesChangesInOrAfterDamage) {
    struct Case {
        Damage damage;        // of the second of three streams
        std::size_t changed;  // the stream changed
        const char* refusal;  // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {Damage::Damaged, 0, nullptr},         {Damage::Damaged, 1, kChangeInDamaged},
        {Damage::Damaged, 2, kAfterDamage},    {Damage::Undecodable, 1, kChangeInUnread},
        {Damage::Missing, 2, kAfterDamage},    {Damage::None, 2, nullptr},
    };
    for (const Case& c : cases) {
        Document doc = open_pdf(PdfBuilder::minimal().build());
        auto streams = made({{"q", Damage::None}, {"1 w", c.damage}, {"Q", Damage::None}});
        std::vector<Bytes> fresh;
        for (const auto& s : streams) fresh.push_back(s.data);
        // One added space is enough: streams are compared by their bytes, not by whether the
        // operations in them mean the same.
        fresh[c.changed].push_back(' ');
        auto r = rewritten_contents(doc, streams, fresh);
        if (!c.refusal) {
            EXPECT_TRUE(r) << c.changed;
            continue;
        }
        ASSERT_FALSE(r) << c.changed;
        EXPECT_EQ(r.error().message(), c.refusal);
    }
}

// The single quote operator moves to the next line before it shows text, and the double quote also
// sets word spacing from its first operand and character spacing from its second. Taking out the
// show alone would shift and respace the text after it. An operand that isn't a number loses only
// its own operator, so the valid second one is still written.
TEST(ShowSideEffects, QuoteOperatorsKeepTheirStateChanges) {
    auto text = [](const std::vector<Op>& ops) {
        return text_of(dovel_content::serialize_ops(ops));
    };
    EXPECT_EQ(text(show_side_effects(op("'", {Object(dovel_cos::object::PdfString{})}))), "T*\n");
    EXPECT_EQ(text(show_side_effects(op("\"", {Object(2), Object(0.5), Object(dovel_cos::object::PdfString{})}))),
              "2 Tw\n0.5 Tc\nT*\n");
    EXPECT_EQ(text(show_side_effects(op("\"", {Object::name("x"), Object(1), Object(dovel_cos::object::PdfString{})}))),
              "1 Tc\nT*\n");
    // Tj and TJ change nothing but the pen position, so no operations are needed here.
    EXPECT_TRUE(show_side_effects(op("Tj", {Object(dovel_cos::object::PdfString{})})).empty());
    EXPECT_TRUE(show_side_effects(op("TJ")).empty());
}

// The TJ number is minus the distance along the line, divided by size times horizontal scale,
// times 1000. It is negative because TJ subtracts its numbers, so a negative one moves the pen
// forward.
TEST(ReopenTextObject, MovesThePenBackAlongTheLine) {
    auto text = [](const std::vector<Op>& ops) { return text_of(dovel_content::serialize_ops(ops)); };
    // Line at x 10, pen at x 30: 20 units at size 10, scale 1 is TJ -2000.
    EXPECT_EQ(text(reopen_text_object(Matrix{1, 0, 0, 1, 10, 50}, 30, 50, true, 10, 1)),
              "BT\n1 0 0 1 10 50 Tm\n[-2000] TJ\n");
    // Turned a quarter: the pen moved up 5 at size 10 and scale 0.5.
    EXPECT_EQ(text(reopen_text_object(Matrix{0, 1, -1, 0, 0, 0}, 0, 5, true, 10, 0.5)),
              "BT\n0 1 -1 0 0 0 Tm\n[-1000] TJ\n");
    // No font, or nothing to move: no TJ.
    EXPECT_EQ(text(reopen_text_object(Matrix{1, 0, 0, 1, 10, 50}, 30, 50, false, 10, 1)),
              "BT\n1 0 0 1 10 50 Tm\n");
    EXPECT_EQ(text(reopen_text_object(Matrix{1, 0, 0, 1, 10, 50}, 10, 50, true, 10, 1)),
              "BT\n1 0 0 1 10 50 Tm\n");
    // 1 unit at size 3 is 1000 / 3, which is written with four decimals.
    EXPECT_EQ(text(reopen_text_object(Matrix{1, 0, 0, 1, 0, 0}, 1, 0, true, 3, 1)),
              "BT\n1 0 0 1 0 0 Tm\n[-333.3333] TJ\n");
}

// A page drawing Form 5 (which draws itself and Form 6), an image 7, a
// direct stream under /D and a non-Form under /N.
PdfBuilder forms() {
    // Objects 5, 6 and 9 are Form streams, and 9 can't be decoded. Object 8 claims /Form but is a
    // plain dictionary. The resources of Form 5 are an indirect object, so they have to be
    // resolved before its names can be looked up.
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                   "/Resources <</XObject <</F 5 0 R /I 7 0 R /N 8 0 R /U 9 0 R>>>>>>")
        .stream(4, "", "/F Do")
        .stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 5 0] "
                   "/Resources 10 0 R",
                "/F Do /G Do")
        .stream(6, "/Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f")
        .stream(7, "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x")
        .object(8, "<</Subtype /Form>>")
        .stream(9, "/Subtype /Form /Filter /NoSuchFilter", "zz")
        .object(10, "<</XObject <</F 5 0 R /G 6 0 R>>>>");
    return b;
}

TEST(FormCall, EntersIndirectFormsOnce) {
    Document doc = open_pdf(forms().build());
    auto page = page_dict(doc, 0);
    ASSERT_TRUE(page);
    const Dict resources = *doc.dict(*page->dict.get("Resources"));
    // One walk is used for all calls below, so its counter adds up across them.
    FormWalk walk;
    const Matrix ctm{1, 0, 0, 1, 0, 100};
    auto f = form_call(doc, resources, "F", ctm, {}, walk);
    ASSERT_TRUE(f);
    EXPECT_EQ(text_of(f->content), "/F Do /G Do");
    EXPECT_EQ(f->reference, (ObjRef{5, 0}));
    // The Form's matrix applies first and the CTM second: the scale of 2 and the shift of 5
    // survive, and the CTM adds 100 to the vertical shift.
    EXPECT_EQ(f->matrix, (Matrix{2, 0, 0, 2, 5, 100}));
    ASSERT_TRUE(f->resources);
    EXPECT_TRUE(f->resources->contains("XObject"));
    const std::vector<ObjRef> entering = {f->reference};
    // Form 5 draws itself. It is refused because its reference is in the list of Forms being
    // entered, which the caller has to extend at each level.
    EXPECT_FALSE(form_call(doc, *f->resources, "F", f->matrix, entering, walk)) << "a cycle";
    EXPECT_TRUE(form_call(doc, *f->resources, "G", f->matrix, entering, walk));
    // An image, a dictionary without stream data and a name that isn't in the resources: none of
    // them is a Form to enter.
    for (const char* name : {"I", "N", "X"}) EXPECT_FALSE(form_call(doc, resources, name, ctm, {}, walk)) << name;
    auto undecodable = form_call(doc, resources, "U", ctm, {}, walk);
    ASSERT_TRUE(undecodable);
    EXPECT_TRUE(undecodable->content.empty());
    // F, G and U were entered. U counts although its content is empty, and the refused calls, the
    // cycle included, don't.
    EXPECT_EQ(walk.entered, 3u);
    EXPECT_FALSE(walk.truncated);
}

// The three limits differ in what they report: too deep a nesting just gives nothing, while the
// entry count and the budget also mark the walk as truncated.
TEST(FormCall, LimitsOfTheWalk) {
    Document doc = open_pdf(forms().build());
    auto page = page_dict(doc, 0);
    const Dict resources = *doc.dict(*page->dict.get("Resources"));
    // Nested 50 deep: none, without truncation.
    std::vector<ObjRef> deep;
    // None of these references is the Form's own, so the refusal comes from the length of the list
    // and not from the cycle check.
    for (std::uint32_t k = 0; k < kMaxFormDepth; ++k) deep.push_back(ObjRef{100 + k, 0});
    FormWalk walk;
    EXPECT_FALSE(form_call(doc, resources, "F", {}, deep, walk));
    EXPECT_FALSE(walk.truncated);
    // With 49 open, the Form may be entered as the fiftieth.
    deep.pop_back();
    EXPECT_TRUE(form_call(doc, resources, "F", {}, deep, walk));
    // Entered 50,000 times: none, truncated.
    FormWalk many;
    // The counter is set straight to the limit, which spares the test 50,000 real entries.
    // Reaching the limit already refuses the next Form.
    many.entered = kMaxFormsEntered;
    EXPECT_FALSE(form_call(doc, resources, "F", {}, {}, many));
    EXPECT_TRUE(many.truncated);
    // The budget spent: none, truncated.
    FormWalk spent;
    // Four bytes can't hold the 11 of "/F Do /G Do". The Form is left out whole instead of being
    // entered with part of its content.
    spent.budget = DecodeBudget(4, 10);
    EXPECT_FALSE(form_call(doc, resources, "F", {}, {}, spent));
    EXPECT_TRUE(spent.truncated);
}

}  // namespace
}  // namespace dovel_edit::text::lines
