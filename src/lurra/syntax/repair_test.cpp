// The whole-file repair scan: headers and generation aliases, trailers and
// catalogs, object streams, the string nesting and decode bounds; the
// object-stream member branch and the per-document load gate.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "lurra/syntax/object/literal_memo.h"
#include "lurra/syntax/object/skip_memo.h"
#include "lurra/syntax/open_doc.h"
#include "lurra/syntax/pdf.h"
#include "lurra/syntax/test_doc.h"
#include "lurra/syntax/xref/object_stream.h"

namespace lurra_syntax::xref {
namespace {

using testing::FileText;

// The trailer bytes of a result point into the scanned buffer: every
// buffer is kept for the test program's life.
ScanResult scan(const std::string& text) {
    static std::vector<PdfData> keep;
    keep.push_back(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    return fallback_xref_map_inner(keep.back(), reader::ReaderContext::detached(), true, {});
}

std::optional<std::uint64_t> at(const ScanResult& s, int num, int gen = 0) {
    auto it = s.map.find({num, gen});
    if (it == s.map.end() || it->second.kind != EntryType::Kind::InFile) return std::nullopt;
    return it->second.offset;
}

TEST(RepairScan, HeadersAliasesAndLastDefinitionWins) {
    struct Case {
        std::string text;
        std::vector<std::tuple<int, int, std::optional<std::uint64_t>>> want;
    };
    const std::string a = "7 0 obj 1 endobj\n", b = "7 0 obj 2 endobj\n";
    const std::string g2 = "4 2 obj 1 endobj\n", g0 = "4 0 obj 2 endobj\n", g1 = "4 1 obj 3 endobj\n";
    const Case cases[] = {
        {a + b, {{7, 0, a.size()}}},
        {g2, {{4, 2, 0}, {4, 0, 0}}},
        {g2 + g0, {{4, 2, 0}, {4, 0, g2.size()}}},
        {g0 + g2, {{4, 0, 0}, {4, 2, g0.size()}}},
        {g1 + g2, {{4, 0, g1.size()}, {4, 1, 0}, {4, 2, g1.size()}}},
        {"5 0 obj endobj", {{5, 0, 0}}},
        {"5 0 obj", {{5, 0, std::nullopt}}},
        {"5 0 obj )", {{5, 0, std::nullopt}}},
        {"5 12345678901 obj 1", {{5, 0, 0}}},
        {"1 0 obj 1 endobj2 0 obj 2", {{1, 0, 0}, {2, 0, std::nullopt}}},
        {"1 0 obj<</A 1>>2 0 obj 2", {{1, 0, 0}, {2, 0, 15}}},
    };
    for (const Case& c : cases) {
        auto s = scan(c.text);
        for (const auto& [num, gen, want] : c.want) EXPECT_EQ(at(s, num, gen), want) << c.text << " " << num << " " << gen;
    }
}

// Padding between objects is passed in runs: a header after padding of any
// length and byte is found at its place.
TEST(RepairScan, HeadersAfterPaddingOfEveryLength) {
    for (const char pad : {'\0', ' ', '\n', '\r', '\t', '\f'}) {
        for (std::size_t len = 0; len <= 40; ++len) {
            const std::string first = "1 0 obj 1 endobj\n" + std::string(len, pad);
            auto s = scan(first + "2 0 obj 2 endobj\n");
            EXPECT_EQ(at(s, 1), 0u) << int(pad) << " " << len;
            EXPECT_EQ(at(s, 2), first.size()) << int(pad) << " " << len;
            // A word of any length (words are passed sixteen bytes at a time)
            // before white space and a header.
            const std::string word = "1 0 obj 1 endobj\n" + std::string(len, 'w') + pad;
            auto t = scan(word + "2 0 obj 2 endobj\n");
            EXPECT_EQ(at(t, 2), word.size()) << int(pad) << " " << len;
        }
    }
}

TEST(RepairScan, StringsNestAtMost128Deep) {
    auto nested = [](int depth) {
        return "1 0 obj " + std::string(depth, '(') + std::string(depth, ')') + " endobj\n";
    };
    EXPECT_TRUE(at(scan(nested(128)), 1));
    EXPECT_FALSE(at(scan(nested(129)), 1));
    // "1 0 obj (" repeated: each check gives up after 128 levels.
    std::string many;
    for (int k = 0; k < 20000; ++k) many += "1 0 obj (";
    EXPECT_FALSE(at(scan(many), 1));
    // The limit holds only during the scan.
    const std::string deep = std::string(300, '(') + std::string(300, ')');
    Reader r(testing::bytes_of(deep));
    EXPECT_TRUE(object::Object::skip(r, false));
}

// The memo the scan keeps for literal strings answers as the plain check
// does: the same outcome and, for a closed string, the same end.
TEST(RepairScan, StringMemoAnswersAsThePlainCheck) {
    const std::string filler(70, 'x');
    const std::string texts[] = {
        "(a)",
        "(a(b)c)",
        "(a\\)b)",
        "(a\\(b)",
        "(" + filler + ")",
        "(" + filler + "(" + filler + ")" + filler + ")",
        "(((" + filler + ")))",
        "(" + filler,
        "(a(b(c" + filler,
        "(\\",
        "(" + std::string(127, '(') + filler + std::string(128, ')'),
        "(" + std::string(128, '(') + filler + std::string(129, ')'),
        "(" + std::string(128, '(') + ")" + filler + std::string(128, ')'),
        "((" + std::string(200, '(') + std::string(200, ')') + "x",
        "(a)(" + filler + ")(b(" + filler,
    };
    for (const std::string& t : texts) {
        const Bytes data = testing::bytes_of(t);
        object::string::LiteralNestingLimit limit(SCAN_STRING_NESTING_LIMIT);
        object::string::LiteralMemo memo(data, SCAN_STRING_NESTING_LIMIT);
        for (std::size_t at = 0; at < t.size(); ++at) {
            if (t[at] != '(') continue;
            Reader plain(data), memoised(data);
            plain.pos = memoised.pos = at;
            const bool want = object::Object::skip(plain, false);
            object::string::LiteralMemoScope scope(memo);
            EXPECT_EQ(object::Object::skip(memoised, false), want) << t << " at " << at;
            if (want) {
                EXPECT_EQ(memoised.pos, plain.pos) << t << " at " << at;
            }
        }
    }
}

// Fault: each header's check read its unterminated string to the end of
// the data (or 128 headers on), so headers each opening a string over a long
// stretch were quadratic. The strings' outcomes are now learnt once.
TEST(RepairScan, UnterminatedStringsAreReadOnce) {
    const std::string good = "5 0 obj 1 endobj\n";
    for (const std::size_t unit : {std::size_t{80'000}, std::size_t{800}}) {
        std::string text = good;
        const std::string filler(unit, 'x');
        for (int k = 0; text.size() < 10'000'000; ++k) text += std::to_string(k + 10) + " 0 obj (" + filler + "\n";
        text += "7 0 obj 2 endobj\n";
        const auto s = scan(text);
        EXPECT_EQ(at(s, 5), 0u);
        EXPECT_FALSE(at(s, 10));
        EXPECT_FALSE(at(s, 11));
        EXPECT_TRUE(at(s, 7));  // found inside the last string
        EXPECT_LE(LAST_SCAN_STRING_BYTES, 2 * text.size()) << unit;
    }
}

// A skip answered from the memo ends where, and succeeds as, the skip
// itself, at every position of every text, after the memo learnt from a
// first pass over the same positions; positions it did not learn, other
// depths and other string limits are skipped as before.
TEST(RepairScan, SkipMemoAnswersAsTheSkip) {
    const std::string texts[] = {
        "<</A [1 2 3] /B << /C [4 [5] (x)] >> /D 7 0 R>>",
        "[[1 2] <</K [3]>> (s(t)) 4 0 R]",
        "<</A [1 2 /B <</C (unclosed",
        "[1 2 3",
        "<</A [(a\\)b) 1]>> [<<>>] <</E [] /F <<>>>>",
        "<</A [1 2]>>",  // ends at the data's end
        "[" + std::string(300, '[') + std::string(300, ']') + "]",
    };
    for (const std::string& t : texts) {
        const Bytes data = testing::bytes_of(t);
        object::string::LiteralNestingLimit limit(SCAN_STRING_NESTING_LIMIT);
        for (const std::size_t nesting : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            object::SkipMemo memo(data, SCAN_STRING_NESTING_LIMIT);
            object::SkipMemoScope scope(memo);
            for (int round = 0; round < 2; ++round) {
                for (std::size_t at = 0; at < t.size(); ++at) {
                    if (t[at] != '[' && t[at] != '<') continue;
                    Reader plain(data), memoised(data);
                    plain.pos = memoised.pos = at;
                    plain.nesting = memoised.nesting = nesting;
                    bool want = false;
                    {
                        object::SkipMemo none(data, 0);
                        object::SkipMemoScope off(none);
                        want = object::Object::skip(plain, false);
                    }
                    EXPECT_EQ(object::Object::skip(memoised, false), want) << t << " at " << at << " round " << round;
                    EXPECT_EQ(memoised.nesting, plain.nesting) << t << " at " << at;
                    if (want) {
                        EXPECT_EQ(memoised.pos, plain.pos) << t << " at " << at << " round " << round;
                        EXPECT_EQ(memoised.end_reached, plain.end_reached) << t << " at " << at;
                    }
                }
            }
            if (nesting > object::SkipMemo::KEPT_NESTING) EXPECT_EQ(memo.hits(), 0u) << t;
        }
    }
}

// Fault: the scan checked each object's body when it met the header, then
// stepped over the same dictionary key by key and skipped every array and
// dictionary value a second time (a third for trailers and catalogs read
// whole). The second walks now take those values' ends from the first.
TEST(RepairScan, ObjectValuesAreSkippedOnce) {
    std::string text = "%PDF-1.4\n";
    constexpr int kObjects = 50;
    for (int k = 1; k <= kObjects; ++k)
        text += std::to_string(k) + " 0 obj\n<</Type /Annot /Rect [1 2 3 4] /BS <</W 0>> /Kids [1 0 R 2 0 R]>>\nendobj\n";
    const auto s = scan(text);
    for (int k = 1; k <= kObjects; ++k) EXPECT_TRUE(at(s, k)) << k;
    EXPECT_EQ(LAST_SCAN_SKIPS_REUSED, 3u * kObjects);
}

// A run of dictionaries or arrays opened far past the nesting limit (a
// damaged tail, say) is stepped over once: the scan does not descend again
// from each bracket inside it, and what follows the run is still found.
TEST(RepairScan, DeepRunsAreSteppedOverOnce) {
    constexpr std::size_t kLevels = 100'000;
    struct Case {
        const char* name;
        std::string run;
    };
    auto repeat = [](const std::string& unit, std::size_t n) {
        std::string out;
        out.reserve(unit.size() * n);
        for (std::size_t i = 0; i < n; ++i) out += unit;
        return out;
    };
    const std::vector<Case> cases = {
        {"dictionaries", repeat("<</A ", kLevels)},
        {"in an object", "8 0 obj\n" + repeat("<</A ", kLevels)},
        {"arrays in a dictionary", "<</A " + repeat("[", kLevels)},
        {"dictionaries in arrays", repeat("<</A [", kLevels / 2)},
        {"closed again", repeat("<</A ", kLevels) + repeat(">>", kLevels)},
    };
    for (const auto& c : cases) {
        FileText f;
        f.catalog("3 0 R", 1);
        f.obj(3, "<</Type /Page /Parent 2 0 R>>");
        f.text += c.run + "\n9 0 obj (after) endobj\ntrailer <</Root 1 0 R /Size 10>>\n";
        const auto s = scan(f.text);
        EXPECT_TRUE(at(s, 3)) << c.name;
        EXPECT_TRUE(at(s, 9)) << c.name;
        ASSERT_TRUE(s.trailer) << c.name;
        EXPECT_LE(LAST_SCAN_DICTS_EXAMINED, kLevels / 64) << c.name;
    }
}

TEST(RepairScan, TrailersCatalogsAndObjectStreams) {
    FileText f;
    f.catalog("3 0 R", 1);
    f.obj(3, "<</Type /Page /Parent 2 0 R>>");
    f.object_stream(4, {{5, "(five)"}, {9, "(nine)"}});
    f.object_stream(6, {{9, "(later)"}, {3, "(hidden)"}});
    f.text += "trailer <</Root 8 0 R>>\ntrailer <</Root 1 0 R /Size 9>>\n";
    auto s = scan(f.text);
    EXPECT_EQ(s.map.at({5, 0}), EntryType::Compressed(4, 0));
    EXPECT_EQ(s.map.at({9, 0}), EntryType::Compressed(6, 0));  // the later stream wins
    EXPECT_EQ(at(s, 3), f.offsets[3]);                         // headers win over members
    ASSERT_TRUE(s.trailer);
    ASSERT_TRUE(std::holds_alternative<Bytes>(*s.trailer));
    EXPECT_EQ(testing::text_of(std::get<Bytes>(*s.trailer)), "<</Root 1 0 R /Size 9>>");
    // No usable trailer: the catalog after the last header.
    FileText g;
    g.catalog("", 0);
    g.text += "trailer <</Root 7 0 R>>\n";
    auto t = scan(g.text);
    ASSERT_TRUE(t.trailer);
    EXPECT_EQ(std::get<ObjectIdentifier>(*t.trailer), (ObjectIdentifier{1, 0}));
    // An object stream before any header adds nothing.
    auto u = scan("<</Type /ObjStm /N 1 /First 4 /Length 9>>stream\n5 0 (x)\nendstream");
    EXPECT_TRUE(u.map.empty());
}

// A catalog is found by its /Type however the dictionary writes it, and by
// what the dictionary reader makes of it where the scan's own look at the
// keys cannot tell (a second /Type, a /Type by reference).
TEST(RepairScan, CatalogsAreFoundByTheirTypeAsTheDictionaryReaderReadsIt) {
    const std::string dicts[] = {
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Pages 2 0 R /Type /Catalog>>",
        "<</Type /Pages /Kids []>>",
        "<</Type /Cat#61log>>",
        "<</Type /Pages /Type /Catalog>>",
        "<</Type /Catalog /Type /Pages>>",
        "<</Type 7 0 R>>",
        "<</Type (Catalog)>>",
        "<</Type /Catalog /Broken (>>",
        "<</Type /Catalog /Nested <</Type /Page>> >>",
    };
    for (const std::string& dict : dicts) {
        Reader r(testing::bytes_of(dict));
        auto whole = reader::read<object::Dict>(r, reader::ReaderContext::detached());
        auto type = whole ? whole->get<object::Name>("Type") : std::nullopt;
        const bool catalog = type && type->is("Catalog");
        auto s = scan("1 0 obj " + dict + " endobj\n");
        ASSERT_EQ(s.trailer.has_value(), catalog) << dict;
        if (catalog) {
            EXPECT_EQ(std::get<ObjectIdentifier>(*s.trailer), (ObjectIdentifier{1, 0})) << dict;
        }
    }
    // An object stream is entered only by its own /Type.
    FileText f;
    f.obj(1, "(x)");
    f.text += "2 0 obj <</Type /XObject /N 1 /First 4 /Length 9>>stream\n5 0 (x)\nendstream endobj\n";
    EXPECT_FALSE(scan(f.text).map.contains({5, 0}));
}

TEST(RepairScan, ObjectStreamDecodingIsBoundedPerScan) {
    // Three object streams of 100 MB each in a small file: the scan decodes
    // at most 256 MiB, so the third stream's member is not entered.
    FileText f;
    for (int k = 0; k < 3; ++k) {
        std::string body = std::to_string(20 + k) + " 0 ";
        const std::string first = std::to_string(body.size());
        body += "(m)" + std::string(100'000'000, ' ');
        const std::string packed = testing::deflate(body);
        f.stream(10 + k, "/Type /ObjStm /N 1 /First " + first + " /Filter /FlateDecode", packed);
    }
    auto s = scan(f.text);
    EXPECT_TRUE(s.map.contains({20, 0}));
    EXPECT_TRUE(s.map.contains({21, 0}));
    EXPECT_FALSE(s.map.contains({22, 0}));
}

TEST(Repair, OnceAndItReplacesTheMap) {
    FileText f;
    f.catalog("3 0 R", 1);
    f.obj(3, "<</Type /Page /Parent 2 0 R /Mark 1>>");
    f.table(" /Root 1 0 R");
    auto r = root_xref(f.data(), {});
    ASSERT_TRUE(r);
    const XRef& store = r->first;
    store.repair();
    EXPECT_EQ(store.repr()->repairs.load(), 1u);
    EXPECT_TRUE(store.lookup({3, 0})->second);
    store.repair();
    EXPECT_EQ(store.repr()->repairs.load(), 1u);
    EXPECT_TRUE(store.get(3, 0));
    // A fallback store is built repaired and never scans again.
    auto fb = fallback(f.data(), {});
    ASSERT_TRUE(fb);
    fb->repair();
    EXPECT_EQ(fb->repr()->repairs.load(), 0u);
    EXPECT_FALSE(fallback(std::make_shared<const std::vector<std::uint8_t>>(), {}));
}

// A file whose chain reads as a loop (its table's /Prev names itself), and
// update sections appended to it: the opening of the file with an update
// starts from the file's scan where the update's sections read and hold,
// and scans otherwise; either way it finds what a scan of its own finds.
TEST(RepairOver, AnUpdateOfAScannedFileStartsFromItsMap) {
    const std::string head =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>endobj\n";
    const std::string loop = fmt::format(
        "xref\n0 4\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \ntrailer<</Size 4/Root 1 0 R"
        "/Prev {}>>\nstartxref\n{}\n%%EOF\n",
        head.find("1 0 obj"), head.find("2 0 obj"), head.find("3 0 obj"), head.size(), head.size(), head.size());
    const std::string file = head + loop;
    // Objects 4 (a new page) and 2 (its tree) after the file, listed by a
    // table whose offsets are moved by `shift`, with `extra` in its trailer.
    auto update = [&](const std::string& base, std::int64_t shift, const std::string& extra, int generation) {
        const std::string four = fmt::format("4 {} obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 20 20]>>endobj\n", generation);
        const std::string two = fmt::format("2 0 obj<</Type/Pages/Kids[4 {} R]/Count 1>>endobj\n", generation);
        const std::string objects = four + two;
        const std::size_t at = base.size() + objects.size();
        return base + objects +
               fmt::format("xref\n0 1\n0000000000 65535 f \n2 1\n{:010} 00000 n \n4 1\n{:010} {:05} n \ntrailer<</Size 5"
                           "/Root 1 0 R/Prev {}{}>>\nstartxref\n{}\n%%EOF\n",
                           base.size() + four.size() + shift, base.size() + shift, generation, head.size(), extra, at);
    };
    auto data = [](const std::string& text) -> PdfData {
        return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    };
    const PdfData file_bytes = data(file);
    const auto earlier = pdf::Pdf::new_with_password(file_bytes, {});
    ASSERT_TRUE(earlier);
    ASSERT_TRUE((*earlier)->scanned_for_unreadable_chain);
    std::string changed = file;
    changed[head.find("10 10")] = '9';
    struct Case {
        const char* what;
        std::string copy;
        bool scans;
    };
    const Case cases[] = {
        {"an update of the file", update(file, 0, "", 0), false},
        {"two updates of the file", update(update(file, 0, "", 0), 0, "", 0), false},
        {"an update of other bytes", update(changed, 0, "", 0), true},
        {"an entry that does not hold", update(file, 1, "", 0), true},
        {"a trailer with /Encrypt", update(file, 0, "/Encrypt 9 0 R", 0), true},
        {"bytes after the file without a section", file + "4 0 obj<<>>endobj\n", true},
        {"a later generation of a new number", update(file, 0, "", 1), false},
    };
    for (const Case& c : cases) {
        const PdfData copy = data(c.copy);
        const std::uint64_t before = SCANS_RUN;
        const auto over = pdf::Pdf::new_with_password(copy, {}, nullptr, earlier->get());
        const std::uint64_t scans = SCANS_RUN - before;
        const auto own = pdf::Pdf::new_with_password(copy, {});
        ASSERT_TRUE(over && own) << c.what;
        EXPECT_EQ(scans, c.scans ? 1u : 0u) << c.what;
        EXPECT_EQ((*over)->xref.repr()->table->repr.map.to_map(), (*own)->xref.repr()->table->repr.map.to_map())
            << c.what;
        EXPECT_EQ((*over)->xref.root_id(), (*own)->xref.root_id()) << c.what;
        EXPECT_EQ((*over)->pages.len(), (*own)->pages.len()) << c.what;
    }
}

// A store over one object stream 4 with members, plus in-file objects.
XRef member_store(const std::vector<std::pair<int, std::string>>& members, const std::string& extra = "",
                  std::function<void(ObjectMap&)> edit = {}) {
    testing::TestDoc doc;
    std::string head, bodies;
    for (const auto& [n, body] : members) {
        head += std::to_string(n) + " " + std::to_string(bodies.size()) + " ";
        bodies += body + "\n";
    }
    doc.obj(4, "<</Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(head.size()) +
                   extra + " /Length " + std::to_string(head.size() + bodies.size()) + ">>stream\n" + head + bodies +
                   "\nendstream");
    doc.obj(7, "<</Seven 7>>");
    for (std::uint32_t i = 0; i < members.size(); ++i)
        doc.map[{members[i].first, 0}] = EntryType::Compressed(4, i);
    if (edit) edit(doc.map);
    return doc.store();
}

TEST(Members, FetchRules) {
    auto store = member_store({{10, "<</Ten 10>>"}, {11, "9 0 R"}, {12, "(str)"}});
    auto c = testing::context_of(store);
    auto ten = store.fetch<object::Dict>({10, 0}, c);
    ASSERT_TRUE(ten.is_value());
    EXPECT_EQ(ten.value->get<int>("Ten"), 10);
    auto held = store.fetch<object::Dict>({11, 0}, c);
    ASSERT_TRUE(held.is_held());
    EXPECT_EQ(held.held, (ObjectIdentifier{9, 0}));
    EXPECT_TRUE(store.fetch<object::Dict>({12, 0}, c).is_nothing());  // not a dictionary
    EXPECT_TRUE(store.fetch<object::String>({12, 0}, c).is_value());
    // The table holds one entry for stream 4, built once.
    EXPECT_EQ(store.repr()->object_stream_indexes->tables.size(), 1u);
    EXPECT_EQ(store.repr()->data->slots.size(), 1u);
}

TEST(Members, EdgeCases) {
    // Member of itself; index past the table; the position alone selects.
    auto self = member_store({{10, "1"}}, "", [](ObjectMap& m) {
        m[{4, 0}] = EntryType::Compressed(4, 0);
        m[{13, 0}] = EntryType::Compressed(4, 5);
    });
    EXPECT_TRUE(self.fetch<int>({4, 0}, testing::context_of(self)).is_nothing());
    auto by_position = member_store({{10, "1"}}, "", [](ObjectMap& m) {
        m[{8, 0}] = EntryType::Compressed(4, 0);
        m[{13, 0}] = EntryType::Compressed(4, 1);
    });
    auto c = testing::context_of(by_position);
    EXPECT_EQ(*by_position.fetch<int>({8, 0}, c).value, 1);
    EXPECT_TRUE(by_position.fetch<int>({13, 0}, c).is_nothing());
    // A container listed as a member: nothing for its members.
    auto nested = member_store({{10, "1"}}, "", [](ObjectMap& m) { m[{4, 0}] = EntryType::Compressed(7, 0); });
    EXPECT_TRUE(nested.fetch<int>({10, 0}, testing::context_of(nested)).is_nothing());
    // N of 3 with two pairs: no table, remembered.
    {
        testing::TestDoc doc;
        doc.obj(4, "<</N 3 /First 8 /Length 11>>stream\n10 0 11 2 1\nendstream");
        doc.map[{10, 0}] = EntryType::Compressed(4, 0);
        auto s = doc.store();
        auto cc = testing::context_of(s);
        EXPECT_TRUE(s.fetch<int>({10, 0}, cc).is_nothing());
        auto& tables = s.repr()->object_stream_indexes->tables;
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_FALSE(tables.begin()->second);
    }
    // No /N: nothing, and nothing remembered.
    {
        testing::TestDoc doc;
        doc.obj(4, "<</First 4 /Length 6>>stream\n10 0 1\nendstream");
        doc.map[{10, 0}] = EntryType::Compressed(4, 0);
        auto s = doc.store();
        EXPECT_TRUE(s.fetch<int>({10, 0}, testing::context_of(s)).is_nothing());
        EXPECT_TRUE(s.repr()->object_stream_indexes->tables.empty());
    }
}

TEST(Members, IndexParsing) {
    auto table = read_object_stream_index(2, 40, testing::bytes_of("10 0 % c\r11 25"));
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (MemberTable{{10, 40}, {11, 65}}));
    EXPECT_TRUE(read_object_stream_index(0, 0, {})->empty());
    EXPECT_FALSE(read_object_stream_index(2, 0, testing::bytes_of("1 0 <<")));
    EXPECT_FALSE(read_object_stream_index(1, 0, testing::bytes_of("1 -2")));
    EXPECT_EQ(*read_object_stream_index(1, 0, testing::bytes_of("1.9 2.5")), (MemberTable{{1, 2}}));
}

TEST(Members, ContainerLengthInsideItselfIsACycle) {
    // /Length of the container is member 0 of the same container.
    testing::TestDoc doc;
    const std::string content = "5 0 6 2 10\n7";
    doc.obj(4, "<</N 2 /First 9 /Length 5 0 R>>stream\n" + content + "\nendstream");
    doc.map[{5, 0}] = EntryType::Compressed(4, 0);
    doc.map[{6, 0}] = EntryType::Compressed(4, 1);
    auto s = doc.store();
    auto c = testing::context_of(s);
    // The length reads as absent; the stream is found by its "endstream".
    auto v = s.fetch<int>({6, 0}, c);
    ASSERT_TRUE(v.is_value());
    EXPECT_EQ(*v.value, 7);
}

TEST(LoadGate, NestingCyclesAndFailure) {
    data::LoadGate gate;
    std::vector<data::LoadGuard> held;
    for (int k = 0; k < 64; ++k) {
        auto g = gate.enter({k, 0});
        ASSERT_TRUE(g) << k;
        held.push_back(std::move(*g));
    }
    EXPECT_FALSE(gate.enter({100, 0}));  // the 65th
    held.pop_back();
    EXPECT_FALSE(gate.enter({0, 0}));  // a cycle
    EXPECT_TRUE(gate.enter({100, 0}));
    held.clear();
    EXPECT_FALSE(gate.failed());
    try {
        auto g = gate.enter({1, 0});
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(gate.failed());
    EXPECT_FALSE(gate.enter({2, 0}));
}

TEST(LoadGate, OtherThreadsWaitForTheOwner) {
    data::LoadGate gate;
    auto outer = gate.enter({1, 0});
    ASSERT_TRUE(outer);
    std::atomic<bool> entered{false};
    std::jthread other([&] {
        auto g = gate.enter({2, 0});
        entered = g.has_value();
    });
    {
        auto inner = gate.enter({3, 0});  // nested on the owner: no wait
        ASSERT_TRUE(inner);
    }
    EXPECT_FALSE(entered.load());
    outer.reset();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(DecodedCache, SlotsSegmentsAndTheCap) {
    EXPECT_EQ(*data::SegmentList::locate(0), (std::pair<std::size_t, std::size_t>(0, 0)));
    EXPECT_EQ(*data::SegmentList::locate(3), (std::pair<std::size_t, std::size_t>(2, 0)));
    EXPECT_EQ(*data::SegmentList::locate(6), (std::pair<std::size_t, std::size_t>(2, 3)));
    EXPECT_FALSE(data::SegmentList::locate(4'294'967'295u));
    // Two containers of 100 bytes under a cap of 150: the second gives
    // nothing, for good; the first stays served.
    testing::TestDoc doc;
    for (int n : {4, 5}) {
        const std::string content = std::to_string(n * 10) + " 0 " + std::string(96, ' ');
        doc.obj(n, "<</N 1 /First 5 /Length 100>>stream\n" + content.substr(0, 100) + "\nendstream");
        doc.map[{n * 10, 0}] = EntryType::Compressed(static_cast<std::uint32_t>(n), 0);
    }
    auto s = doc.store();
    s.repr()->data->decoded_limit = 150;
    auto c = testing::context_of(s);
    EXPECT_TRUE(s.repr()->data->get_with({4, 0}, c));
    EXPECT_FALSE(s.repr()->data->get_with({5, 0}, c));
    EXPECT_FALSE(s.repr()->data->get_with({5, 0}, c));
    EXPECT_TRUE(s.repr()->data->get_with({4, 0}, c));
    EXPECT_EQ(s.repr()->data->decoded_total.load(), 100u);
}

}  // namespace
}  // namespace lurra_syntax::xref
