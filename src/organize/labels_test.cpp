/*
 * Builds small documents in memory and compares what the label functions return with literal
 * ranges, label texts and error reasons. Doc supplies the documents under a fixed object
 * numbering, so a case can swap the catalog's label tree or plant an object that the tree refers
 * to. The reading cases feed hand-made trees to checked_ranges, while the writing and numbering
 * cases change a document and read it back, so a break in the reader shows up there too. Where a
 * reason is compared, it is compared in full, which makes the wording part of the tested
 * behaviour.
 */
#include "organize/labels.h"

#include <gtest/gtest.h>

#include "organize/import/combine.h"
#include "organize/pages.h"

namespace labels_test {
namespace {

using namespace dovel_organize;
using namespace dovel_organize::labels;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }
Object name(const char* n) { return Object::name(n); }

// The entries are taken by value so that each object can be moved into the dictionary; a key given
// twice goes through set() twice.
Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

constexpr auto D = LabelStyle::Decimal;
constexpr auto r = LabelStyle::LowerRoman;
constexpr auto R = LabelStyle::UpperRoman;
constexpr auto A = LabelStyle::UpperAlpha;
constexpr auto a = LabelStyle::LowerAlpha;
const std::optional<LabelStyle> none;

// Strips the common head so that a case names just its reason. A message without that head comes
// back in angle brackets, so an error of another kind cannot pass for a label reason.
std::string reason(const OrganizeError& e) {
    std::string m = e.message();
    const std::string head = "Page labels could not be processed: ";
    return m.starts_with(head) ? m.substr(head.size()) : "<" + m + ">";
}

// Catalog 1, page tree 2, pages 100.. ; the label tree is set with `tree`.
struct Doc {
    // The byte buffer is empty, so the objects a test sees are the ones it sets itself.
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    explicit Doc(std::uint32_t pages = 10) {
        doc.trailer.set("Root", ref(1));
        Array kids;
        // Page i becomes object 100 + i, so ten pages take 100 to 109; objects a test adds must
        // stay clear of these numbers and of 1 and 2.
        for (std::uint32_t i = 0; i < pages; ++i) {
            doc.set(100 + i, 0, Object(dict({{"Type", name("Page")}})));
            kids.push_back(ref(100 + i));
        }
        doc.set(2, 0, Object(dict({{"Type", name("Pages")}, {"Kids", Object(std::move(kids))}})));
        // The braces make an empty optional, so a new Doc starts without /PageLabels.
        catalog({});
    }
    // Replaces object 1 as a whole rather than editing it, so calling it again drops the label
    // tree of the call before.
    void catalog(std::optional<Object> labels) {
        Dict c = dict({{"Type", name("Catalog")}, {"Pages", ref(2)}});
        if (labels) c.set("PageLabels", std::move(*labels));
        doc.set(1, 0, Object(std::move(c)));
    }
    void put(std::uint32_t n, Object o) { doc.set(n, 0, std::move(o)); }
    // Gives the label text of each page in order, falling back to the default range when the
    // document has none. A failure in reading or labelling throws from value() and so fails the
    // test.
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        auto ranges = checked_ranges(doc).value();
        if (ranges.empty()) ranges.push_back(default_range());
        auto n = page_count(doc).value();
        for (std::uint64_t p = 0; p < n; ++p) {
            // Finds the last range starting at or before the page, which relies on checked_ranges
            // returning them sorted. With starts 0, 2 and 5, page 4 stops at the range starting at
            // 2.
            std::size_t i = 0;
            while (i + 1 < ranges.size() && ranges[i + 1].start <= p) ++i;
            out.push_back(ranges[i].label(p).value());
        }
        return out;
    }
};

using Ranges = std::vector<LabelRange>;

TEST(PageLabelRead, PairsKeysAndValues) {
    Doc d;
    EXPECT_TRUE(checked_ranges(d.doc).value().empty());
    // A later pair replaces an earlier one with the same start as a whole: the second 0 wins, and
    // the integer 3 replaces 3.0 together with its prefix "x-". The keys -1, 2.5 and "7" are
    // passed over, as is key 8, whose value is no dictionary.
    d.catalog(Object(dict({{"Nums", Object(Array{Object(0), Object(dict({{"S", name("r")}})),
                                                 Object(0), Object(dict({{"S", name("D")}})),
                                                 Object(3.0), Object(dict({{"P", ref(9)}})),
                                                 Object(3), Object(dict({{"S", name("a")}})),
                                                 Object(-1), Object(dict({})),
                                                 Object(2.5), Object(dict({})),
                                                 Object(PdfString::from_bytes("7")), Object(dict({})),
                                                 Object(8), Object(5)})}})));
    d.put(9, Object(PdfString::from_bytes("x-")));
    EXPECT_EQ(checked_ranges(d.doc).value(),
              (Ranges{{0, D, "", 1}, {3, a, "", 1}}));
}

TEST(PageLabelRead, StylesAndFirstNumbers) {
    struct Case {
        Dict label;
        std::optional<LabelRange> range;
        std::string error;
    };
    std::vector<Case> cases;
    // A style name that is not known leaves the range unstyled instead of failing the read.
    cases.push_back({dict({{"S", name("Roman")}}), LabelRange{0, none, "", 1}, ""});
    // A first number of zero, below zero or with a fraction is read as 1, while a real with a
    // whole value such as 7.0 is accepted.
    cases.push_back({dict({{"S", name("R")}, {"St", Object(0)}}), LabelRange{0, R, "", 1}, ""});
    cases.push_back({dict({{"S", name("A")}, {"St", Object(-4)}}), LabelRange{0, A, "", 1}, ""});
    cases.push_back({dict({{"S", name("A")}, {"St", Object(2.5)}}), LabelRange{0, A, "", 1}, ""});
    cases.push_back({dict({{"S", name("A")}, {"St", Object(7.0)}}), LabelRange{0, A, "", 7}, ""});
    cases.push_back({dict({{"S", name("D")}, {"St", Object(4294967296LL)}}), std::nullopt,
                     "a first number exceeds the supported integer range"});
    // The same number that fails a styled range is capped at 4294967295 here, because without a
    // style no numeral is ever shown.
    cases.push_back({dict({{"St", Object(4294967296LL)}}), LabelRange{0, none, "", 4294967295u}, ""});
    // One byte over kMaxRawPrefixBytes, so the stored length is refused on its own account.
    cases.push_back({dict({{"P", Object(PdfString::from_bytes(std::string(2051, 'p')))}}),
                     std::nullopt, "a raw prefix exceeds 2050 bytes"});
    // 1025 characters of U+00E9 in UTF-16: 2052 stored bytes, but over 1024 decoded.
    std::string utf16 = "\xFE\xFF";
    for (int i = 0; i < 513; ++i) utf16 += std::string("\x00\xE9", 2);
    cases.push_back({dict({{"P", Object(PdfString::from_bytes(utf16))}}), std::nullopt,
                     "a decoded prefix exceeds 1024 UTF-8 bytes"});
    for (auto& c : cases) {
        Doc d;
        d.catalog(Object(dict({{"Nums", Object(Array{Object(0), Object(c.label)})}})));
        auto got = checked_ranges(d.doc);
        if (c.range) {
            ASSERT_TRUE(got.has_value()) << got.error().message();
            EXPECT_EQ(got->front(), *c.range);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(reason(got.error()), c.error);
        }
    }
}

TEST(PageLabelRead, HostileTrees) {
    {
        Doc d;  // a kid back to the root
        d.catalog(ref(5));
        // The kid refers to object 5 again, so the repeated node is found on the second arrival,
        // long before the depth limit matters.
        d.put(5, Object(dict({{"Kids", Object(Array{ref(5)})}})));
        EXPECT_EQ(reason(checked_ranges(d.doc).error()), "the number tree repeats a node or contains a cycle");
    }
    {
        Doc d;  // a reference to itself
        d.catalog(ref(5));
        d.put(5, ref(5));
        EXPECT_EQ(reason(checked_ranges(d.doc).error()),
                  "a number tree reference is cyclic or too deeply nested");
    }
    {
        Doc d;  // 33 references in a row
        d.catalog(ref(200));
        // Objects 200 to 232 each hold just a reference to the next one, and 233 holds the
        // dictionary that ends the chain.
        for (std::uint32_t i = 0; i < 33; ++i) d.put(200 + i, ref(201 + i));
        d.put(233, Object(dict({})));
        EXPECT_EQ(reason(checked_ranges(d.doc).error()),
                  "a number tree reference is cyclic or too deeply nested");
        d.catalog(ref(202));  // 31 in a row: fine
        EXPECT_TRUE(checked_ranges(d.doc).has_value());
    }
    {
        Doc d;  // 33 levels of kids
        d.catalog(ref(300));
        // With object 300 as the root at depth 0, the leaf 333 sits at depth 33, one past
        // kMaxTreeDepth.
        for (std::uint32_t i = 0; i < 33; ++i) {
            d.put(300 + i, Object(dict({{"Kids", Object(Array{ref(301 + i)})}})));
        }
        d.put(333, Object(dict({{"Nums", Object(Array{Object(0), Object(dict({}))})}})));
        EXPECT_EQ(reason(checked_ranges(d.doc).error()), "the number tree is too deep");
    }
    {
        Doc d;  // 200,001 entries
        Array nums;
        // The pairs alone make exactly 200,000 entries; the node that holds them adds the one that
        // passes the limit.
        for (int i = 0; i < 200000; ++i) {
            nums.push_back(Object(i));
            nums.push_back(Object(dict({})));
        }
        d.catalog(Object(dict({{"Nums", Object(std::move(nums))}})));
        EXPECT_EQ(reason(checked_ranges(d.doc).error()), "the number tree has too many entries");
    }
    {
        Doc d;  // /Nums of 5 elements: 2 pairs, 3 entries
        Array nums;
        for (int i = 0; i < 5; ++i) nums.push_back(Object(i));
        Array kids;
        // The sum is 1 + 3 + 2 * 99,998 = 200,000, exactly the limit, so this tree is still read.
        for (int i = 0; i < 99998; ++i) kids.push_back(Object(0));
        d.catalog(Object(dict({{"Nums", Object(nums)}, {"Kids", Object(kids)}})));
        // 1 for the node, 3 for the pairs, 2 for each kid (listed and reached).
        EXPECT_TRUE(checked_ranges(d.doc).has_value());
        // One more kid costs two entries and brings the sum to 200,002.
        kids.push_back(Object(0));
        d.catalog(Object(dict({{"Nums", Object(nums)}, {"Kids", Object(kids)}})));
        EXPECT_FALSE(checked_ranges(d.doc).has_value());
    }
}

TEST(PageLabelText, Numerals) {
    // Letters repeat after Z: 1 to 26 give A to Z, and 27 starts the doubled letters with AA.
    EXPECT_EQ((LabelRange{0, A, "", 27}.label(0).value()), "AA");
    EXPECT_EQ((LabelRange{0, r, "", 3888}.label(0).value()), "mmmdccclxxxviii");
    EXPECT_EQ((LabelRange{0, R, "", 4}.label(0).value()), "IV");
    EXPECT_EQ((LabelRange{5, D, "p", 1}.label(7).value()), "p3");
    // Page 1 has the number 53, the first after the doubled letters end with "zz" at 52.
    EXPECT_EQ((LabelRange{0, a, "", 52}.label(1).value()), "aaa");
    EXPECT_EQ((LabelRange{0, none, "x", 9}.label(99).value()), "x");
    // A page before the range's start has no distance to add, and it is reported with this reason
    // instead of wrapping around.
    EXPECT_EQ(reason(LabelRange{5, D, "", 1}.label(4).error()), "a page number is too large");
    EXPECT_EQ(reason(LabelRange{0, D, "", 4294967295u}.label(1).error()), "a page number overflows");
    EXPECT_EQ(reason(LabelRange{0, D, std::string(1025, 'p'), 1}.label(0).error()),
              "a prefix exceeds 1024 UTF-8 bytes");
    // The prefix is just within its own limit, and the single digit makes the label 1025 bytes.
    EXPECT_EQ(reason(LabelRange{0, D, std::string(1024, 'p'), 1}.label(0).error()),
              "a label exceeds 1024 UTF-8 bytes");
}

TEST(PageLabelSpans, ClosedFormWidths) {
    EXPECT_EQ(reason(check_spans({{0, r, std::string(1020, 'p'), 1}}, 20).error()),
              "a label exceeds 1024 UTF-8 bytes");  // 18 is xviii
    // The numbers 1 to 17 need at most four letters, as in viii and xvii, so 1020 + 4 just fits.
    EXPECT_TRUE(check_spans({{0, r, std::string(1020, 'p'), 1}}, 17).has_value());
    // The last of ten pages would have the number 4294967299; without a style, as in the next
    // check, that does not matter.
    EXPECT_EQ(reason(check_spans({{0, D, "", 4294967290u}}, 10).error()), "a page number overflows");
    EXPECT_TRUE(check_spans({{0, none, "", 4294967290u}}, 10).has_value());
    // The second range starts at page 6, so the first one ends on 4294967295 exactly. A range is
    // checked up to its successor, not to the end of the document.
    EXPECT_TRUE(check_spans({{0, D, "", 4294967290u}, {6, D, "", 1}}, 10).has_value());
    // Four billion pages: 3888..3999 fits 12 + 3 = 15 letters, the widest of
    // 4,000,000 blocks is 3,999,999 + 12 letters.
    EXPECT_EQ(reason(check_spans({{0, r, "", 1}}, 4000000000ULL).error()),
              "a label exceeds 1024 UTF-8 bytes");
    // The longest numeral up to 3999 is that of 3888 with 15 letters, so 1009 prefix bytes reach
    // exactly 1024 and 1010 go over.
    EXPECT_TRUE(check_spans({{0, r, std::string(1009, 'p'), 1}}, 3999).has_value());
    EXPECT_FALSE(check_spans({{0, r, std::string(1010, 'p'), 1}}, 3999).has_value());
    EXPECT_TRUE(check_spans({{0, D, "", 1}}, 4000000000ULL).has_value());
    // A widest numeral inside a whole block between the ends.
    EXPECT_TRUE(check_spans({{0, r, std::string(1024 - 13, 'p'), 999}}, 1003).has_value());
    // Numbers run from 999 to 2998 and so include 2888, which takes 14 letters. The check before
    // ends at 2001, where 1888 with 13 letters is the longest.
    EXPECT_FALSE(check_spans({{0, r, std::string(1024 - 13, 'p'), 999}}, 2000).has_value());
}

TEST(PageLabelMerge, ContinuingRangesDropped) {
    Ranges list;
    // Appended prefixes cost 2, 2 and 1 bytes, leaving 5; ranges that merge cost nothing. The six
    // bytes tried at the end no longer fit.
    std::uint64_t allowance = 10;
    ASSERT_TRUE(push_merged_range(list, allowance, {0, D, "ab", 1}).has_value());
    ASSERT_TRUE(push_merged_range(list, allowance, {4, D, "ab", 5}).has_value());  // continues
    // Page 6 would have been number 7 in the running range, so starting again at 1 needs a range
    // of its own.
    ASSERT_TRUE(push_merged_range(list, allowance, {6, D, "ab", 1}).has_value());
    ASSERT_TRUE(push_merged_range(list, allowance, {8, none, "x", 2}).has_value());
    ASSERT_TRUE(push_merged_range(list, allowance, {9, none, "x", 2}).has_value());  // continues
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(allowance, 5u);
    EXPECT_EQ(reason(push_merged_range(list, allowance, {20, D, "123456", 1}).error()),
              "decoded prefixes exceed 4 MiB in total");
}

TEST(PageLabelWrite, TreeFormAndChecks) {
    Doc d;
    Ranges ranges = {{7, none, "x", 5}, {0, r, "", 1}, {4, D, "A-", 1}};
    // The ranges are given out of order on purpose: the writer has to sort them by start.
    ASSERT_TRUE(set_page_label_ranges(d.doc, ranges).has_value());
    auto cat = d.doc.get(1, 0);
    auto tree = d.doc.resolve(*cat->as_dict()->get("PageLabels"));
    const Array& nums = *tree->as_dict()->get("Nums")->as_array();
    ASSERT_EQ(nums.size(), 6u);
    EXPECT_EQ(tree->as_dict()->size(), 1u);
    EXPECT_EQ(nums[0], Object(0));
    EXPECT_EQ(nums[2], Object(4));
    EXPECT_EQ(nums[4], Object(7));
    // Values equal to the defaults are left out of the label dictionary: no /P for an empty prefix
    // and no /St for a first number of 1.
    EXPECT_EQ(*d.doc.resolve(nums[1])->as_dict(), dict({{"S", name("r")}}));
    EXPECT_EQ(*d.doc.resolve(nums[3])->as_dict(),
              dict({{"S", name("D")}, {"P", Object(PdfString::from_bytes("A-"))}}));
    // The first number is written even though the range has no style and so never shows it.
    EXPECT_EQ(*d.doc.resolve(nums[5])->as_dict(),
              dict({{"P", Object(PdfString::from_bytes("x"))}, {"St", Object(5)}}));
    EXPECT_EQ(d.labels(), (std::vector<std::string>{"i", "ii", "iii", "iv", "A-1", "A-2", "A-3",
                                                    "x", "x", "x"}));

    EXPECT_EQ(reason(set_page_label_ranges(d.doc, {{3, D, "", 1}, {3, r, "", 1}}).error()),
              "range start pages must be unique");
    EXPECT_EQ(reason(set_page_label_ranges(d.doc, {{3, D, "", 0}}).error()),
              "range starts and first numbers must be valid positive PDF integers");
    // 2^63 is one more than a signed 64-bit integer can hold, so such a start cannot be written as
    // a PDF integer.
    EXPECT_EQ(reason(set_page_label_ranges(d.doc, {{1ULL << 63, D, "", 1}}).error()),
              "range starts and first numbers must be valid positive PDF integers");
    ASSERT_TRUE(set_page_label_ranges(d.doc, {}).has_value());
    EXPECT_FALSE(d.doc.get(1, 0)->as_dict()->contains("PageLabels"));

    // Without a /Root even the empty list fails, although it would have nothing to write.
    Document no_tree{std::make_shared<const std::vector<std::uint8_t>>()};
    EXPECT_EQ(set_page_label_ranges(no_tree, {}).error().message(), "the document has no page tree");
}

TEST(PageNumbering, ResumeRangeAndCollapse) {
    Doc d;
    // Two ranges are added around the new one: a default range for pages 0 and 1, and one from
    // page 5 that resumes at 6, the number that page had before.
    ASSERT_TRUE(number_pages(d.doc, 2, 4, r, "", 1).has_value());
    EXPECT_EQ(checked_ranges(d.doc).value(), (Ranges{{0, D, "", 1}, {2, r, "", 1}, {5, D, "", 6}}));
    EXPECT_EQ(d.labels(), (std::vector<std::string>{"1", "2", "i", "ii", "iii", "6", "7", "8", "9",
                                                    "10"}));
    // Numbering pages 2 to 4 from 3 makes all the ranges continue one another. What is left equals
    // the default range, so the tree is removed rather than written.
    ASSERT_TRUE(number_pages(d.doc, 2, 4, D, "", 3).has_value());
    EXPECT_FALSE(d.doc.get(1, 0)->as_dict()->contains("PageLabels"));

    // The stretch reaches the last page, so no resuming range follows it.
    ASSERT_TRUE(number_pages(d.doc, 8, 9, A, "Z", 0).has_value());  // 0 taken as 1
    EXPECT_EQ(checked_ranges(d.doc).value(), (Ranges{{0, D, "", 1}, {8, A, "Z", 1}}));
    EXPECT_EQ(number_pages(d.doc, 2, 10, D, "", 1).error().message(), "page 11 does not exist");
    // When the end lies before the start, the error names the start page, counted from 1.
    EXPECT_EQ(number_pages(d.doc, 5, 3, D, "", 1).error().message(), "page 6 does not exist");
    EXPECT_EQ(reason(number_pages(d.doc, 0, 1, D, std::string(1025, 'p'), 1).error()),
              "a prefix exceeds 1024 UTF-8 bytes");
}

TEST(PageLabelCarry, RunsAndFallbacks) {
    Doc src;
    ASSERT_TRUE(set_page_label_ranges(src.doc, {{0, r, "", 1}, {4, D, "", 1}}).has_value());
    Ranges out;
    bool had = false;
    ASSERT_TRUE(collect_page_labels(src.doc, {2, 3, 4, 5}, 10, out, had).has_value());
    EXPECT_TRUE(had);
    EXPECT_EQ(out, (Ranges{{10, r, "", 3}, {12, D, "", 1}}));

    out.clear();
    // Pages out of order cannot share a range: page 5 is labelled "2" and page 2 is labelled
    // "iii", so each gets a range with its own first number.
    ASSERT_TRUE(collect_page_labels(src.doc, {5, 2}, 0, out, had).has_value());
    EXPECT_EQ(out, (Ranges{{0, D, "", 2}, {1, r, "", 3}}));

    Doc plain;
    out.clear();
    had = false;
    ASSERT_TRUE(collect_page_labels(plain.doc, {0, 1, 2}, 5, out, had).has_value());
    EXPECT_FALSE(had);
    EXPECT_EQ(out, (Ranges{{5, D, "", 1}}));

    Doc overflow;
    ASSERT_TRUE(set_page_label_ranges(overflow.doc, {{0, none, "", 4294967295u}}).has_value());
    // An unstyled range without prefix carries its empty labels.
    out.clear();
    ASSERT_TRUE(collect_page_labels(overflow.doc, {3}, 0, out, had).has_value());
    EXPECT_EQ(out, (Ranges{{0, none, "", 4294967295u}}));

    Doc big(2);
    big.catalog(Object(dict({{"Nums", Object(Array{Object(0), Object(dict({{"S", name("D")},
                                                                           {"St", Object(4294967295LL)}}))})}})));
    out.clear();
    // The second page would be 4294967296, so its label cannot be computed. The pages then carry
    // plain decimal numbering from 1 instead of failing the whole call.
    ASSERT_TRUE(collect_page_labels(big.doc, {0, 1}, 7, out, had).has_value());
    EXPECT_EQ(out, (Ranges{{7, D, "", 1}}));

    out.clear();
    ASSERT_TRUE(collect_page_labels(src.doc, {}, 0, out, had).has_value());
    EXPECT_TRUE(out.empty());
}

// Copies of a page in a row share one unnumbered range of their label, so
// that as many copies as a document may hold pages need few ranges; runs
// that cannot be put in few ranges are refused as too many pages.
TEST(PageLabelCarry, CopiesInARowShareOneRange) {
    Doc src;
    ASSERT_TRUE(set_page_label_ranges(src.doc, {{0, r, "", 1}, {4, D, "A-", 1}}).has_value());
    struct Case {
        std::vector<std::uint64_t> pages;
        Ranges ranges;
    };
    // Expected ranges follow the labels: pages 2, 3, 3, 4 read iii, iv, iv, A-1, so the two copies
    // share one unstyled range whose prefix is the full label "iv".
    const std::vector<Case> cases = {
        {{0, 0, 0}, {{0, none, "i", 1}}},
        {{2, 3, 3, 4}, {{0, r, "", 3}, {1, none, "iv", 1}, {3, D, "A-", 1}}},
        {{5, 4, 5, 6, 6, 6, 7}, {{0, D, "A-", 2}, {1, D, "A-", 1}, {3, none, "A-3", 1}, {6, D, "A-", 4}}},
        {{1, 1, 2, 3}, {{0, none, "ii", 1}, {2, r, "", 3}}},
    };
    for (const auto& c : cases) {
        Ranges out;
        bool had = false;
        ASSERT_TRUE(collect_page_labels(src.doc, c.pages, 0, out, had).has_value());
        EXPECT_EQ(out, c.ranges) << c.pages.size();
    }
    std::vector<std::uint64_t> copies(200000, 4);
    Ranges out;
    bool had = false;
    ASSERT_TRUE(collect_page_labels(src.doc, copies, 0, out, had).has_value());
    EXPECT_EQ(out, (Ranges{{0, none, "A-1", 1}}));
    std::vector<std::uint64_t> turns(200000);
    // Labels alternate between "i" and "A-1", so no two neighbours merge and 200,000 ranges would
    // be needed, one more than kMaxMergedRanges.
    for (std::size_t i = 0; i < turns.size(); ++i) turns[i] = i % 2 ? 4 : 0;
    out.clear();
    auto refused = collect_page_labels(src.doc, turns, 0, out, had);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(reason(refused.error()), "the result would have too many pages for its labels");
}

// Pages whose label is empty keep it empty wherever they land; the pages
// around them keep theirs.
TEST(PageLabelCarry, EmptyLabelsStayEmpty) {
    Doc src(3);
    src.catalog(Object(dict({{"Nums", Object(Array{Object(0), Object(Dict{}), Object(2),
                                                   Object(dict({{"S", name("D")}}))})}})));
    ASSERT_EQ(src.labels(), (std::vector<std::string>{"", "", "1"}));
    Ranges out;
    bool had = false;
    // Page 2 brings "1" to position 4, and the two pages with empty labels share one unstyled
    // range from 5, which stops the decimal numbering from running on.
    ASSERT_TRUE(collect_page_labels(src.doc, {2, 1, 0}, 4, out, had).has_value());
    EXPECT_TRUE(had);
    EXPECT_EQ(out, (Ranges{{4, D, "", 1}, {5, none, "", 1}}));

    auto part = import::combine::extract_pages(src.doc, std::vector<std::uint64_t>{2, 0});
    ASSERT_TRUE(part.has_value()) << part.error().message();
    // The pages made here do not matter, since the document is replaced at once; Doc is used for
    // its labels() helper.
    Doc extracted(0);
    extracted.doc = std::move(*part);
    EXPECT_EQ(extracted.labels(), (std::vector<std::string>{"1", ""}));
}

}  // namespace
}  // namespace labels_test
