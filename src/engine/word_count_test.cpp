// Word and character counts, the structure walk that finds tables, code and
// figures to leave out, and the count of a page list.
#include "engine/word_count.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

#include <memory>
#include <random>

#include "testing/pdf_builder.h"

namespace dovel_engine::word_count {
namespace {

TEST(Counts, Table) {
    struct Case {
        std::string text;
        std::uint64_t words, characters, without_spaces;
    };
    // In the row with "Hello, world!" the words are Hello, world, 2 and lines; of its 21
    // characters two spaces and a line feed are white, which leaves 18. The three regional
    // indicators form two segments, but none is a letter or digit, so there are no words.
    const Case cases[] = {
        {"", 0, 0, 0},
        {" ", 0, 1, 0},
        {"don't", 1, 5, 5},
        {"3.14", 1, 4, 4},
        {"1,000", 1, 5, 5},
        {"snake_case", 1, 10, 10},
        {"well-known", 2, 10, 10},
        {"well-\nknown", 2, 11, 10},
        {"...", 0, 3, 3},
        {"\u2014", 0, 1, 1},
        {"\u4E2D\u6587", 2, 2, 2},          // two ideographs: two words
        {"\u30AB\u30BF\u30AB\u30CA", 1, 4, 4},  // katakana joins
        {"fi", 1, 2, 2},                    // a ligature counts as its letters
        {"a\u00A0b\u3000c", 3, 5, 3},
        {"Hello, world!\n2 lines", 4, 21, 18},
        {"e\u0301t\u00E9", 1, 4, 4},        // a combining mark stays in its word
        {"\U0001F1EB\U0001F1F7\U0001F1E9", 0, 3, 3},
        {"x\xFFy", 2, 3, 3},                // an invalid byte splits and counts as one character
    };
    for (const auto& c : cases) {
        const Counts got = Counts::of(c.text);
        EXPECT_EQ(got.words, c.words) << c.text;
        EXPECT_EQ(got.characters, c.characters) << c.text;
        EXPECT_EQ(got.characters_without_spaces, c.without_spaces) << c.text;
    }
}

TEST(Counts, SegmentsCoverTheText) {
    // Puts joins and splits side by side: a double quote between Hebrew letters, an apostrophe
    // between a Hebrew and a Latin letter, full stops inside a number and a word, and a hyphen,
    // which splits.
    const std::string text = "Hebrew \u05D0\"\u05D1 \u05D0'x 12.5-6 a.b";
    const auto segments = word_segments(text);
    std::size_t at = 0;
    std::vector<std::string> words;
    for (auto [s, e] : segments) {
        // Each segment has to start where the last one ended; with the check of the end after the
        // loop, no byte is left out or covered twice.
        EXPECT_EQ(s, at);
        at = e;
        words.push_back(text.substr(s, e - s));
    }
    EXPECT_EQ(at, text.size());
    // A Hebrew letter keeps a following apostrophe, and the letter after it.
    const std::vector<std::string> want = {"Hebrew", " ", "\u05D0\"\u05D1", " ", "\u05D0'x", " ",
                                           "12.5",   "-", "6",            " ", "a.b"};
    EXPECT_EQ(words, want);
}

// Word boundaries on mixed random text agree with ICU's own word
// segmentation: letters, digits and the marks, joiners, quotes, separators
// and line ends the rules look around. The colon is left out: ICU's root
// rules take it out of MidLetter, the rules here keep it there.
// Text of ASCII characters only, which is counted in place, goes through
// the same comparison.
TEST(Counts, SegmentsMatchIcuWordBreaks) {
    // Each piece is a whole UTF-8 character, so whatever is strung together is well formed. The
    // space is listed twice, which makes runs of spaces more frequent.
    const std::vector<std::string> mixed = {
        "a",  "Z",      "\u00E9", "1",      "9",      " ",      " ",  ".",      ",",      "'",
        "-",  "_",      "\n",     "\r",     "\t",     "\"", "\u0301", "\u200D", "\u00AD",
        "\u05D0", "\u30AB", "\u00A0", "\u3000", "\u2019", ";", "x", "\U0001F1EB", "\u0660", "\u00B7"};
    // Texts from this list take the path of `Counts::of` that reads bytes in place.
    const std::vector<std::string> ascii = {"a", "Z", "1", "9", " ", " ", ".", ",", "'", "-", "_", "\n", "\r",
                                            "\t", "\v", "\f", "\"", ";", "x", "$", "\x7f", "\x01"};
    // The seed is fixed and the generator's output is set by the standard, so each run tests the
    // same texts and a failure can be repeated.
    std::mt19937 random(20261228);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    for (int round = 0; round < 6000; ++round) {
        // Even rounds use the mixed list and odd rounds the ASCII one, 3000 each.
        const auto& alphabet = round % 2 == 0 ? mixed : ascii;
        std::string text;
        // From 1 to 24 pieces, so the text is never empty; in bytes it can be longer.
        const int length = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        std::vector<std::size_t> ours;
        // The ends are enough to compare, because each segment starts where the one before it
        // ends.
        for (auto [s, e] : word_segments(text)) ours.push_back(e);
        // Opened as UTF-8, the text makes ICU report boundaries as byte offsets, which compare
        // directly with ours.
        UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
        ASSERT_TRUE(U_SUCCESS(status));
        words->setText(ut, status);
        std::vector<std::size_t> icu_ends;
        // The first call of `next` goes to the first boundary after 0, so the list holds ends
        // only, the last being the length of the text.
        for (auto b = words->next(); b != icu::BreakIterator::DONE; b = words->next())
            icu_ends.push_back(static_cast<std::size_t>(b));
        // ICU allocated the `UText`, since none was passed in, so each round has to close it.
        utext_close(ut);
        EXPECT_EQ(ours, icu_ends) << text;
        // The counts of the same text: ICU's segments holding a letter or a
        // digit, its scalar values, and those that are not white space.
        Counts want;
        std::size_t from = 0;
        for (std::size_t end : icu_ends) {
            bool alnum = false;
            for (std::int32_t i = static_cast<std::int32_t>(from); i < static_cast<std::int32_t>(end);) {
                UChar32 c;
                // Stops at the segment's end, so the characters read belong to this segment. The
                // text is well formed, so `c` is never negative here.
                U8_NEXT(text.data(), i, static_cast<std::int32_t>(end), c);
                alnum = alnum || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
                ++want.characters;
                want.characters_without_spaces += !u_isUWhiteSpace(c);
            }
            want.words += alnum;
            from = end;
        }
        // The expected counts come from ICU's segments and not from `word_segments`, so this
        // checks the counting pass independently.
        EXPECT_EQ(Counts::of(text), want) << text;
    }
}

TEST(Counts, AddSaturates) {
    Counts a{UINT64_MAX - 1, 5, 0};
    // The first field would pass the maximum by 4 and stops there. The others add up normally to
    // 10 and 1, which shows that each field saturates on its own.
    a.add(Counts{5, 5, 1});
    EXPECT_EQ(a, (Counts{UINT64_MAX, 10, 1}));
}

// One page with Helvetica text, structure rooted at object 5, optionally a
// Form in the page's resources.
ExportSource tagged(const std::string& tree, const std::vector<std::pair<std::uint32_t, std::string>>& objects,
                    const std::string& content = "BT /F 12 Tf 72 700 Td (Hello) Tj ET", bool form = false) {
    auto b = dovel_testing::PdfBuilder::helvetica_pages({content});
    // The catalog names object 5 as the structure root, and `tree` becomes that object. The page
    // is object 10, which is why the trees in the tests write `/Pg 10 0 R`.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>");
    b.object(5, tree);
    // Callers number their objects from 6 up and keep clear of 9, 10 and 11, which the Form
    // variant writes.
    for (const auto& [n, body] : objects) b.object(n, body);
    if (form) {
        // Lists the Form in the page's resources without the content drawing it, because the walk
        // looks at the resources alone.
        b.object(10, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 3 0 R >> /XObject << /X 9 0 R >> >> "
                     "/Contents 11 0 R >>");
        b.stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "");
    }
    const std::string pdf = b.build();
    ExportSource s;
    s.bytes = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    // `count` checks page indexes against this list, while `exclusions` reads the pages from the
    // document itself.
    s.pages.resize(1);
    return s;
}

TEST(Exclusions, Table) {
    // The flags stand in the order tables, code, images.
    const Choices tables{true, false, false};
    const Choices images{false, false, true};
    const Choices code{false, true, false};
    struct Case {
        std::string name;
        std::string tree;
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        Choices choices;
        std::set<std::int32_t> want;
        // The expected value of `unclassified_structure`.
        bool flag;
        bool form = false;
    };
    const std::string table = "<< /Type /StructTreeRoot /K 6 0 R >>";
    // In the first row the identifiers 0 and 3 sit in a P inside TD, TR and Table, and take both
    // the page and the exclusion from the Table. In the cycle row, 1 is recorded before object 6
    // is met again, so it stays in the set while the flag is set. Page 99 is not in the document,
    // so its identifier can't be placed.
    const std::vector<Case> cases = {
        {"a table's paragraph", table,
         {{6, "<< /S /Table /K [7 0 R] /Pg 10 0 R >>"}, {7, "<< /S /TR /K << /S /TD /K << /S /P /K [0 3] >> >> >>"}},
         tables, {0, 3}, false},
        {"not chosen", table, {{6, "<< /S /Table /K 0 /Pg 10 0 R >>"}}, images, {}, false},
        {"code", table, {{6, "<< /S /Code /K 4 /Pg 10 0 R >>"}}, code, {4}, false},
        {"figure in a table, tables only", table,
         {{6, "<< /S /Table /Pg 10 0 R /K << /S /Figure /K 2 >> >>"}}, tables, {2}, false},
        {"role map to Table", "<< /RoleMap << /Grid /Table >> /K 6 0 R >>",
         {{6, "<< /S /Grid /K 1 /Pg 10 0 R >>"}}, tables, {1}, false},
        {"role mapped to itself", "<< /RoleMap << /Table /Table >> /K 6 0 R >>",
         {{6, "<< /S /Table /K 1 /Pg 10 0 R >>"}}, tables, {1}, false},
        {"role cycle", "<< /RoleMap << /A /B /B /A >> /K 6 0 R >>", {{6, "<< /S /A /K 1 /Pg 10 0 R >>"}}, tables,
         {}, false},
        {"role map reaching Table after 32 steps",
         "<< /RoleMap << " +
             [] {
                 std::string m;
                 // Maps R0 to R1 and so on up to R31 to R32, and the last entry maps R32 to Table.
                 // Getting to Table takes 33 steps, so the chain is cut at R32 and nothing is
                 // excluded.
                 for (int i = 0; i < 32; ++i) m += fmt::format("/R{} /R{} ", i, i + 1);
                 return m + "/R32 /Table";
             }() +
             " >> /K 6 0 R >>",
         {{6, "<< /S /R0 /K 1 /Pg 10 0 R >>"}}, tables, {}, false},
        {"marked-content reference", table,
         {{6, "<< /S /Table /K [<< /Type /MCR /Pg 10 0 R /MCID 7 >> << /Type /MCR /MCID 8.0 >>] >>"}}, tables, {7},
         true},  // the second has no page
        {"MCR with a page", table, {{6, "<< /S /Table /K [<< /Type /MCR /Pg 10 0 R /MCID 7.0 >>] >>"}}, tables, {7},
         false},
        {"content in another stream", table,
         {{6, "<< /S /Table /Pg 10 0 R /K [<< /Type /MCR /Stm 8 0 R /MCID 1 >>] >>"}}, tables, {}, true},
        {"identifier out of range, excluded", table, {{6, "<< /S /Table /K 2147483648 /Pg 10 0 R >>"}}, tables, {},
         true},
        {"identifier out of range, kept", table, {{6, "<< /S /P /K 2147483648 /Pg 10 0 R >>"}}, tables, {}, false},
        {"cycle", table, {{6, "<< /S /Table /Pg 10 0 R /K [1 6 0 R] >>"}}, tables, {1}, true},
        {"no /K", "<< /Type /StructTreeRoot >>", {}, tables, {}, false},
        {"a page drawing a Form", table, {{6, "<< /S /Table /K 0 /Pg 10 0 R >>"}}, tables, {}, true, true},
        {"unknown page", table, {{6, "<< /S /Table /K 0 /Pg 99 0 R >>"}}, tables, {}, true},
    };
    for (const auto& c : cases) {
        // The content is an empty text object, since the walk reads the structure and not what the
        // page shows.
        auto got = exclusions(tagged(c.tree, c.objects, "BT ET", c.form), c.choices);
        ASSERT_TRUE(got) << c.name;
        std::set<std::int32_t> ids;
        // A page without excluded content has no entry at all, so `ids` then stays empty and
        // matches an empty `want`.
        if (auto it = got->mcids.find(0); it != got->mcids.end()) ids = it->second;
        EXPECT_EQ(ids, c.want) << c.name;
        EXPECT_EQ(got->unclassified_structure, c.flag) << c.name;
    }
}

TEST(Exclusions, NoStructureTree) {
    auto b = dovel_testing::PdfBuilder::helvetica_pages({"BT ET"});
    const std::string pdf = b.build();
    ExportSource s;
    s.bytes = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    auto tables = exclusions(s, {true, false, false});
    ASSERT_TRUE(tables);
    EXPECT_TRUE(tables->mcids.empty());
    // The same document sets the flag when tables are asked for, but not when only images are.
    EXPECT_TRUE(tables->unclassified_structure);
    auto images = exclusions(s, {false, false, true});
    ASSERT_TRUE(images);
    EXPECT_FALSE(images->unclassified_structure);
    ExportSource broken;
    broken.bytes = std::make_shared<const std::vector<std::uint8_t>>();
    // Empty bytes can't be opened as a document, which is an error and not just a flag.
    EXPECT_FALSE(exclusions(broken, {true, false, false}));
}

TEST(Exclusions, HostileTreesStopWithTheFlag) {
    // 200,000 nested elements: the walk stops at depth 128.
    std::vector<std::pair<std::uint32_t, std::string>> chain;
    constexpr std::uint32_t kChain = 200000;
    // Each element points to the next, so element 100 + n is reached at depth n. The walk ends at
    // the entry of depth 129, after far fewer objects than the limit on those, and never gets to
    // the last reference, whose target is not written.
    for (std::uint32_t i = 0; i < kChain; ++i)
        chain.emplace_back(100 + i, fmt::format("<< /S /Table /Pg 10 0 R /K {} 0 R >>", 101 + i));
    auto deep = exclusions(tagged("<< /K 100 0 R >>", chain, "BT ET"), {true, false, false});
    ASSERT_TRUE(deep);
    EXPECT_TRUE(deep->unclassified_structure);
    // An array that would make the stack too long.
    std::string wide = "<< /S /Table /Pg 10 0 R /K [";
    // The `<=` makes one element more than the limit. The stack is empty when the array is
    // reached, so its length alone goes over.
    for (std::size_t i = 0; i <= kMaxPendingEntries; ++i) wide += "1 ";
    wide += "] >>";
    auto many = exclusions(tagged("<< /K 6 0 R >>", {{6, wide}}, "BT ET"), {true, false, false});
    ASSERT_TRUE(many);
    EXPECT_TRUE(many->unclassified_structure);
    // The array is refused before any of its elements is pushed, so not even the first identifier
    // is recorded.
    EXPECT_TRUE(many->mcids.empty());
}

TEST(CountPages, OrderRepeatsAndErrors) {
    auto b = dovel_testing::PdfBuilder::helvetica_pages(
        {"BT /F 12 Tf 72 700 Td (one two) Tj ET", "BT /F 12 Tf 72 700 Td (three) Tj ET", "BT ET"});
    const std::string pdf = b.build();
    ExportSource s;
    s.bytes = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    s.pages.resize(3);
    // The second 1 is skipped, so the results come in the order 1, 0, 2. With no choices made the
    // tree is not walked, and the flag stays false although the document has none.
    auto got = count(s, {1, 1, 0, 2}, {});
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->pages.size(), 3u);
    EXPECT_EQ(got->pages[0].first, 1u);
    EXPECT_EQ(got->pages[0].second, (Counts{1, 5, 5}));
    EXPECT_EQ(got->pages[1].second, (Counts{2, 7, 6}));
    // Page 1 holds "three" (1, 5, 5) and page 0 "one two" (2, 7, 6); the empty page 2 adds nothing
    // to the sum but is the one page without text.
    EXPECT_EQ(got->total, (Counts{3, 12, 11}));
    EXPECT_EQ(got->pages_without_text, 1u);
    EXPECT_FALSE(got->unclassified_structure);
    // Index 3 is just past the last of three pages, and it fails the call although page 0 is
    // valid.
    auto out = count(s, {0, 3}, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "the word-count page range is out of bounds");
    // Over a document already opened from the same bytes: the same counts.
    auto opened = dovel_render::raster::open_or_null(s.bytes, nullptr);
    // With a null `opened` the next call would be no different from the first, so the comparison
    // would show nothing.
    ASSERT_TRUE(opened);
    auto shared = count(s, {1, 1, 0, 2}, {}, opened);
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ(shared->pages, got->pages);
    EXPECT_EQ(shared->total, got->total);
    EXPECT_EQ(shared->pages_without_text, got->pages_without_text);
}

TEST(CountPages, ExcludedTablesAndMixedReplacementText) {
    const std::string content =
        "/P << /MCID 0 >> BDC BT /F 12 Tf 72 700 Td (kept words) Tj ET EMC "
        "/P << /MCID 1 >> BDC BT /F 12 Tf 72 600 Td (cell text) Tj ET EMC";
    // Only the P inside the Table, with identifier 1, is under a chosen element; the P in object 6
    // stays.
    auto s = tagged("<< /K [6 0 R 7 0 R] >>",
                    {{6, "<< /S /P /K 0 /Pg 10 0 R >>"}, {7, "<< /S /Table /K << /S /P /K 1 >> /Pg 10 0 R >>"}},
                    content);
    auto all = count(s, {0}, {});
    ASSERT_TRUE(all) << all.error();
    // Both pieces count: kept, words, cell and text. Without tables only the first two are left.
    EXPECT_EQ(all->total.words, 4u);
    auto without = count(s, {0}, {true, false, false});
    ASSERT_TRUE(without) << without.error();
    EXPECT_EQ(without->total.words, 2u);
    EXPECT_FALSE(without->unclassified_structure);

    // One replacement text, "whole", covers both the a and the b, but the b stands inside a TD
    // tag. Leaving out tables would need part of the replacement, which can't be divided.
    const std::string mixed =
        "/Span << /ActualText (whole) >> BDC /P << /MCID 0 >> BDC BT /F 12 Tf 72 700 Td (a) Tj ET EMC "
        "/TD << >> BDC BT /F 12 Tf 90 700 Td (b) Tj ET EMC EMC";
    auto m = tagged("<< /K 6 0 R >>", {{6, "<< /S /P /K 0 /Pg 10 0 R >>"}}, mixed);
    // The tree holds only a P, so no identifier is excluded; the TD tag in the content itself
    // leads to the refusal.
    auto refused = count(m, {0}, {true, false, false});
    ASSERT_FALSE(refused);
    // The renderer's message comes through `count` with the page number in front, 1 for index 0.
    EXPECT_EQ(refused.error(),
              "page 1: a replacement text span mixes included and excluded content; disable the exclusions to "
              "count this page");
}

}  // namespace
}  // namespace dovel_engine::word_count
