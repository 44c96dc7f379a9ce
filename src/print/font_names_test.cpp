/*
 * Builds small 'name' tables, font programs and whole PDFs in memory, runs them through the
 * renaming functions, and reads the results back with parsers of its own. The tests go from the
 * inside out: a bare table, then a program around it, then a dictionary entry, then a file with
 * fonts, descriptors and streams. Each layer reuses the builders of the one before, and malformed
 * input is mostly made by patching single bytes of a good fixture, so those byte positions depend
 * on the exact layout the builders write.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "print/font_names.h"
#include "print/sfnt.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/sfnt_builder.h"

namespace dovel_print::font_names {
namespace {

using dovel_cos::object::Object;
using Bytes = std::vector<std::uint8_t>;

// ---- 'name' tables built and read back ----

struct NameRec {
    // In the order the fields have in a record of the table, which name_table relies on when it
    // writes them.
    std::uint16_t platform, encoding, language, name_id;
    std::string text;  // stored as given
};

// High byte first, as sfnt data is stored. Bits above the low 16 are dropped, so 0x12345 is
// written as 23 45.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// A table of `format` holding each record's text as its own string, then
// the lang-tag strings.
Bytes name_table(std::uint16_t format, const std::vector<NameRec>& records, const std::vector<std::string>& tags = {}) {
    // Records and strings grow side by side and are joined at the end, so a string's offset is
    // simply the storage size before it is added.
    Bytes head, storage;
    put16(head, format);
    put16(head, std::uint16_t(records.size()));
    // The storage starts after the 6-byte header, 12 bytes a record and, in format 1, a 2-byte
    // count plus 4 bytes a tag. Two records and two tags give 6 + 24 + 2 + 8 = 40.
    put16(head, std::uint16_t(6 + 12 * records.size() + (format == 1 ? 2 + 4 * tags.size() : 0)));
    for (const auto& r : records) {
        for (auto v : {r.platform, r.encoding, r.language, r.name_id}) put16(head, v);
        put16(head, std::uint16_t(r.text.size()));
        // Counted from the start of the storage, not of the table. Equal texts are stored twice
        // here, so any sharing seen in a result comes from the rebuild.
        put16(head, std::uint16_t(storage.size()));
        storage.insert(storage.end(), r.text.begin(), r.text.end());
    }
    // Lang-tag strings go into the same storage, behind the strings of the records.
    if (format == 1) {
        put16(head, std::uint16_t(tags.size()));
        for (const auto& t : tags) {
            put16(head, std::uint16_t(t.size()));
            put16(head, std::uint16_t(storage.size()));
            storage.insert(storage.end(), t.begin(), t.end());
        }
    }
    head.insert(head.end(), storage.begin(), storage.end());
    return head;
}

std::string utf16(std::string_view s) {
    std::string out;
    // Puts a zero byte before each character, which is big-endian UTF-16 for ASCII only.
    // "DovelPrint7" becomes 22 bytes.
    for (char c : s) out += {'\0', c};
    return out;
}

struct Read {
    std::uint16_t format = 0;
    std::vector<NameRec> records;
    std::vector<std::string> tags;
    // Kept raw, as counted from the storage, so that tests can see two records sharing one string.
    std::vector<std::uint16_t> offsets;  // of every record's string
};

// Reads a table back, checking every string lies inside it.
std::optional<Read> read_table(std::span<const std::uint8_t> t) {
    using namespace dovel_print::sfnt;
    Read r;
    // Format, record count and storage offset. Each read gives none past the end, so a table under
    // 6 bytes is turned down here.
    auto f = u16(t, 0), n = u16(t, 2), so = u16(t, 4);
    if (!f || !n || !so) return std::nullopt;
    r.format = *f;
    auto str = [&](std::uint16_t len, std::uint16_t off) -> std::optional<std::string> {
        // Added in 64 bits: the two 16-bit values can sum to more than 65,535, and a wrapped sum
        // would pass as a position inside the table.
        if (!within(std::uint64_t{*so} + off, len, t.size())) return std::nullopt;
        return std::string(t.begin() + *so + off, t.begin() + *so + off + len);
    };
    for (std::size_t i = 0; i < *n; ++i) {
        const std::size_t at = 6 + 12 * i;
        // Checked for the whole record at once, so the reads of its six fields below can't come
        // back empty.
        if (!within(at, 12, t.size())) return std::nullopt;
        auto s = str(*u16(t, at + 8), *u16(t, at + 10));
        if (!s) return std::nullopt;
        r.records.push_back({*u16(t, at), *u16(t, at + 2), *u16(t, at + 4), *u16(t, at + 6), *s});
        r.offsets.push_back(*u16(t, at + 10));
    }
    if (r.format == 1) {
        // The lang-tag count comes straight after the last record, followed by a length and an
        // offset for each tag.
        const std::size_t at = 6 + 12 * std::size_t{*n};
        auto c = u16(t, at);
        if (!c) return std::nullopt;
        for (std::size_t j = 0; j < *c; ++j) {
            auto s = str(*u16(t, at + 2 + 4 * j), *u16(t, at + 4 + 4 * j));
            if (!s) return std::nullopt;
            r.tags.push_back(*s);
        }
    }
    return r;
}

// The 'name' table of a program, through its table record.
std::optional<Read> names_of(std::span<const std::uint8_t> p) {
    using namespace dovel_print::sfnt;
    // The number of tables is at byte 4 and the table records start at byte 12. Each has 16 bytes:
    // tag, checksum, offset, length.
    auto n = u16(p, 4);
    if (!n) return std::nullopt;
    for (std::size_t i = 0; i < *n; ++i) {
        const std::size_t at = 12 + 16 * i;
        if (!within(at, 16, p.size())) return std::nullopt;
        if (std::string(p.begin() + at, p.begin() + at + 4) != "name") continue;
        auto off = *u32(p, at + 8), len = *u32(p, at + 12);
        if (!within(off, len, p.size())) return std::nullopt;
        // The table is cut to the length in its record, so a string that runs past that length is
        // caught even when more bytes follow.
        return read_table(p.subspan(off, len));
    }
    return std::nullopt;
}

// Whether a record is touched depends on its name ID; how the new name is written depends on
// platform and encoding.
TEST(RenamedTable, RecordsByPlatformEncodingAndNameId) {
    struct Case {
        std::uint16_t platform, encoding, name_id;
        std::optional<std::string> expected;  // none: left out
    };
    // Platform 0 and platform 3 with encodings 0, 1 and 10 take UTF-16, and platform 1 with
    // encoding 0 takes plain bytes. A name that has to change in another encoding is dropped,
    // since the old name would otherwise remain. IDs 0, 2 and 5 aren't names to change, so their
    // strings stay even under platforms nobody knows, such as 7.
    const Case cases[] = {
        {3, 1, 1, utf16("DovelPrint7")},  {3, 1, 4, utf16("DovelPrint7")},  {3, 10, 6, utf16("DovelPrint7")},
        {3, 0, 16, utf16("DovelPrint7")}, {0, 3, 18, utf16("DovelPrint7")}, {0, 4, 20, utf16("DovelPrint7")},
        {1, 0, 21, "DovelPrint7"},        {1, 0, 25, "DovelPrint7"},        {3, 1, 3, utf16("DovelPrint7")},
        {3, 2, 4, std::nullopt},          {2, 0, 4, std::nullopt},          {4, 0, 6, std::nullopt},
        {3, 2, 5, "old"},                 {3, 1, 2, "old"},                 {7, 7, 0, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("platform {} encoding {} name {}", c.platform, c.encoding, c.name_id));
        // The "Regular" record comes first in each case and must survive, which shows that
        // dropping or renaming the second leaves its neighbour and the order alone.
        const Bytes old = name_table(0, {{3, 1, 0x409, 2, "Regular"}, {c.platform, c.encoding, 0, c.name_id, "old"}});
        auto table = renamed_table(old, "DovelPrint7");
        ASSERT_TRUE(table);
        auto read = read_table(*table);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->records.size(), c.expected ? 2u : 1u);
        EXPECT_EQ(read->records[0].text, "Regular");
        if (c.expected) {
            EXPECT_EQ(read->records[1].text, *c.expected);
            EXPECT_EQ(std::tie(read->records[1].platform, read->records[1].encoding, read->records[1].name_id),
                      std::tie(c.platform, c.encoding, c.name_id));
        }
    }
}

TEST(RenamedTable, EqualSourcesShareOneString) {
    // The first two records hold different old texts but both become the same new name in UTF-16,
    // as the next two do in plain bytes. The result needs three strings for five records: 22 bytes
    // at 0, 11 at 22, and "Bold" at 33.
    const Bytes old = name_table(0, {{3, 1, 0x409, 1, "Arial"},
                                     {3, 1, 0x407, 4, "Arial Bold"},
                                     {1, 0, 0, 1, "Arial"},
                                     {1, 0, 0, 6, "Arial-Bold"},
                                     {3, 1, 0x409, 2, "Bold"}});
    auto table = renamed_table(old, "DovelPrint1");
    ASSERT_TRUE(table);
    auto read = read_table(*table);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->records.size(), 5u);
    // UTF-16 once, plain bytes once, then the kept string.
    EXPECT_EQ(read->offsets, (std::vector<std::uint16_t>{0, 0, 22, 22, 33}));
    // 103 bytes: 66 of header and records, then 37 of strings. A string stored twice would make it
    // longer.
    EXPECT_EQ(table->size(), 6 + 12 * 5 + 22 + 11 + 4u);
    EXPECT_EQ(read->records[4].text, "Bold");
    // Two records naming one existing string keep sharing it.
    Bytes shared = name_table(0, {{3, 1, 0x409, 2, "Bold"}, {3, 1, 0x407, 2, "x"}});
    // The second record starts at byte 18. Its length is at 26 and its offset at 28, high byte
    // first, so the low bytes patched here are 27 and 29.
    shared[6 + 12 + 8 + 1] = 4;   // second record: length 4
    shared[6 + 12 + 10 + 1] = 0;  // offset 0
    auto rebuilt = renamed_table(shared, "N");
    ASSERT_TRUE(rebuilt);
    auto again = read_table(*rebuilt);
    ASSERT_TRUE(again);
    // Sharing has to survive for kept strings too; copying them once per record could push a table
    // that fits over its 16-bit offsets.
    EXPECT_EQ(again->offsets, (std::vector<std::uint16_t>{0, 0}));
    EXPECT_EQ(again->records[1].text, "Bold");
}

TEST(RenamedTable, FormatOneKeepsLangTags) {
    // Language 0x8000 stands for the first lang tag, 0x8001 for the second. The tags must
    // therefore keep their order, or a record would change its language.
    const Bytes old = name_table(1, {{0, 4, 0x8000, 1, "x"}, {3, 1, 0x409, 2, "Regular"}}, {"en", "de-CH"});
    auto table = renamed_table(old, "DovelPrint2");
    ASSERT_TRUE(table);
    auto read = read_table(*table);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->format, 1);
    EXPECT_EQ(read->records[0].text, utf16("DovelPrint2"));
    EXPECT_EQ(read->tags, (std::vector<std::string>{"en", "de-CH"}));
}

TEST(RenamedTable, RefusalsAndDroppedStrings) {
    // A kept string outside the table is left out; the rest is rebuilt.
    Bytes outside = name_table(0, {{3, 1, 0x409, 2, "Regular"}, {3, 1, 0x409, 5, "1.0"}});
    // Sets the low byte of the second record's string offset. The storage starts at 30 in a table
    // of 40 bytes, so the string would begin at 230.
    outside[6 + 12 + 10 + 1] = 200;
    auto table = renamed_table(outside, "N");
    ASSERT_TRUE(table);
    // Only "Regular" is left. A broken kept string costs its own record, not the whole table.
    EXPECT_EQ(read_table(*table)->records.size(), 1u);

    Bytes format2 = name_table(0, {{3, 1, 0x409, 1, "A"}});
    // The low byte of the format field.
    format2[1] = 2;
    Bytes short_records = name_table(0, {{3, 1, 0x409, 1, "A"}});
    // The table has 19 bytes, while two records need 30.
    short_records[3] = 2;  // two records claimed, one there
    Bytes lang_count_outside = name_table(0, {{3, 1, 0x409, 1, "A"}});
    // Cut right after the only record, so once the format says 1, the lang-tag count would have to
    // be read at byte 18, where the table ends.
    lang_count_outside.resize(6 + 12);
    lang_count_outside[1] = 1;
    Bytes lang_tag_outside = name_table(1, {{3, 1, 0x409, 1, "A"}}, {"en"});
    // The tag record starts at byte 20, with the low byte of its offset at 23. The storage starts
    // at 24, so the string would begin at 123 of 27 bytes. Unlike a record, a tag can't be
    // dropped, because records refer to tags by position; the table is refused.
    lang_tag_outside[6 + 12 + 2 + 3] = 99;  // its string's offset
    Bytes header_over = name_table(0, {});
    // 5461 is 0x1555, and 6 + 12 × 5461 = 65,538 is the first header size over the limit; 5460
    // records take 65,526 bytes.
    header_over[2] = 0x15, header_over[3] = 0x55;  // 5461 records: 65,538 header bytes
    // Makes room for all the claimed records, so that the header limit refuses this table and not
    // the check for records past the end.
    header_over.resize(70000);
    const std::pair<const char*, Bytes> cases[] = {
        {"format 2", format2},
        {"records past the end", short_records},
        {"lang-tag count past the end", lang_count_outside},
        {"lang-tag string past the end", lang_tag_outside},
        {"header over 65,535", header_over},
        {"under 6 bytes", Bytes{0, 0, 0, 0}},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(renamed_table(bytes, "N")) << what;

    // Storage: a string is placed only while what is stored so far is at
    // most 65,535 bytes long.
    auto big = [](std::size_t strings) {
        std::vector<NameRec> recs;
        // ID 5 is kept as it is, and each string has a letter of its own, so no two of them can be
        // stored as one.
        for (std::size_t k = 0; k < strings; ++k) recs.push_back({3, 1, 0x409, 5, std::string(33000, char('a' + k))});
        return name_table(0, recs);
    };
    // The second string starts at 33,000, which still fits in 16 bits although the storage then
    // ends at 66,000. A third would have to start at 66,000, which an offset can't hold.
    EXPECT_TRUE(renamed_table(big(2), "N"));
    EXPECT_TRUE(renamed_table(big(2), "N")->size() > 65535);
    EXPECT_FALSE(renamed_table(big(3), "N"));
}

// ---- programs ----

Bytes program(const std::vector<NameRec>& names) {
    // The builder adds a 'head' table as well, which the checksum and refusal tests count on.
    return dovel_testing::SfntBuilder().table("name", name_table(0, names)).build();
}

// Tests pick records by position: index 1 is ID 2, which stays "Regular", and index 2 is ID 4,
// which gets the new name.
const std::vector<NameRec> kArial = {{3, 1, 0x409, 1, utf16("Arial")},
                                     {3, 1, 0x409, 2, utf16("Regular")},
                                     {3, 1, 0x409, 4, utf16("Arial")},
                                     {3, 1, 0x409, 6, utf16("ArialMT")}};

TEST(RenamedProgram, AppendsTheTableAndSetsBothChecksums) {
    const Bytes old = program(kArial);
    auto renamed = renamed_program(old, "DovelPrint1");
    ASSERT_TRUE(renamed);
    // Rounds up to a multiple of four, where sfnt tables must start: 101 gives 104, and 104 stays
    // 104.
    const std::size_t padded = (old.size() + 3) / 4 * 4;
    ASSERT_GT(renamed->size(), padded);
    // The old bytes stay (only the 'name' record and checkSumAdjustment change).
    std::size_t changed = 0;
    for (std::size_t k = 0; k < old.size(); ++k) changed += old[k] != (*renamed)[k];
    // Twelve bytes of the 'name' record (checksum, offset and length) and the four of
    // checkSumAdjustment. Bytes that happen to keep their value lower the count, hence at most.
    EXPECT_LE(changed, 16u);
    // Holds for the whole program only if the adjustment was worked out last, after the new table
    // and its record were in place.
    EXPECT_EQ(dovel_print::sfnt::word_sum(*renamed), kChecksumMagic);
    auto names = names_of(*renamed);
    ASSERT_TRUE(names);
    for (const auto& r : names->records)
        EXPECT_EQ(r.text, r.name_id == 2 ? utf16("Regular") : utf16("DovelPrint1")) << r.name_id;
    // The record's checksum is the new table's.
    const std::span<const std::uint8_t> p(*renamed);
    for (std::size_t i = 0; i < *dovel_print::sfnt::u16(p, 4); ++i) {
        const std::size_t at = 12 + 16 * i;
        if (std::string(p.begin() + at, p.begin() + at + 4) != "name") continue;
        // The record must lead to the appended table, and its checksum must cover exactly that
        // table's bytes. A stale offset would still find the old names and look like a program
        // never renamed.
        EXPECT_EQ(*dovel_print::sfnt::u32(p, at + 8), padded);
        EXPECT_EQ(*dovel_print::sfnt::u32(p, at + 4),
                  dovel_print::sfnt::word_sum(p.subspan(padded, *dovel_print::sfnt::u32(p, at + 12))));
    }
}

// A program of `tables` records, record `name_at` tagged 'name' and
// pointing at a 6-byte table after them, the whole cut to `size` bytes.
Bytes directory(std::uint16_t tables, std::size_t size, std::size_t name_at) {
    Bytes p;
    put32(p, 0x00010000);
    put16(p, tables);
    // The three search fields of the header, left at zero.
    put16(p, 0), put16(p, 0), put16(p, 0);
    for (std::uint16_t i = 0; i < tables; ++i) {
        const char* tag = i == name_at ? "name" : "zzzz";
        p.insert(p.end(), tag, tag + 4);
        put32(p, 0);
        // Every record points at the same table right behind the directory: at 44 for two records,
        // at 60 for three.
        put32(p, 12 + 16 * tables);
        put32(p, 6);
    }
    // A 'name' table with format 0, no records and its storage at byte 6: the smallest one there
    // can be.
    for (auto v : {0, 0, 6}) put16(p, v);
    // Shortens the program, possibly in the middle of a record, or fills it up with zeros.
    p.resize(size, 0);
    return p;
}

TEST(RenamedProgram, RefusesWhatItCantRenameSafely) {
    const Bytes good = program(kArial);
    // Copies the good program and overwrites a few bytes, so each case differs from an accepted
    // program in one respect.
    auto with = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        Bytes p = good;
        std::copy(bytes.begin(), bytes.end(), p.begin() + at);
        return p;
    };
    // Offsets of the table records of the fixture.
    auto record = [&](const char* tag) {
        // Steps through the records in 16-byte strides from byte 12. A result of 0 means not
        // found, as no record can start inside the header.
        for (std::size_t at = 12; at + 16 <= good.size(); at += 16)
            if (std::equal(tag, tag + 4, good.begin() + at)) return at;
        return std::size_t{0};
    };
    const std::size_t name = record("name"), head = record("head");
    ASSERT_TRUE(name && head);
    // Patches are big-endian: {1, 0x2C} is 300 tables, over the limit of 256, and {0, 1, 0, 0} is
    // a length of 65,536. Within a record, + 8 is the offset and + 12 the length. In the last case
    // the 'name' record comes first and is whole, but the third record would span bytes 44 to 59
    // of 50.
    const std::pair<const char*, Bytes> cases[] = {
        {"5 bytes", Bytes{0, 1, 0, 0, 0}},
        {"not an sfnt", with(0, {'w', 'O', 'F', 'F'})},
        {"numTables 0", with(4, {0, 0})},
        {"numTables 300", with(4, {1, 0x2C})},
        {"no 'name' table", with(name, {'n', 'a', 'm', 'x'})},
        {"'name' table past the end", with(name + 12, {0, 1, 0, 0})},
        {"'name' table offset past the end", with(name + 8, {0x7F, 0, 0, 0})},
        {"'name' table of 3 bytes", with(name + 12, {0, 0, 0, 3})},
        {"bad 'head' offset", with(head + 8, {0x7F, 0, 0, 0})},
        // The second record would span bytes 28 to 43 of 40.
        {"the 'name' record past the end", directory(2, 40, 1)},
        {"a record past the end", directory(3, 50, 0)},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(renamed_program(bytes, "N")) << what;
    // Formats: 2 is refused, 1 is rebuilt.
    Bytes format2 = program(kArial);
    // The record position found in good holds here too, as both programs are built from the same
    // names. The format's low byte is the second byte of the table.
    const std::uint32_t off = *dovel_print::sfnt::u32(format2, name + 8);
    format2[off + 1] = 2;
    EXPECT_FALSE(renamed_program(format2, "N"));
    EXPECT_TRUE(renamed_program(dovel_testing::SfntBuilder().table("name", name_table(1, kArial, {"en"})).build(), "N"));
    // Both records inside the program: read.
    EXPECT_TRUE(renamed_program(directory(2, 44 + 6, 1), "N"));
    // Twelve bytes of header and three records make 60, then the 6-byte table. These programs have
    // no 'head' table and are renamed all the same; only a 'head' that is there but points outside
    // is refused.
    EXPECT_TRUE(renamed_program(directory(3, 60 + 6, 0), "N"));
}

TEST(Rename, KeepsASubsetTag) {
    struct Case {
        std::optional<std::string> old;
        bool as_name;
        std::string expected;
    };
    // A tag is exactly six capitals and a plus sign, with or without a name after it. A value that
    // is a string instead of a Name gives no tag, however much it looks like one, and a missing
    // key is added.
    const Case cases[] = {
        {"ABCDEF+Arial", true, "ABCDEF+DovelPrint1"}, {"ABCDEF+", true, "ABCDEF+DovelPrint1"},
        {"ABCDE+Arial", true, "DovelPrint1"},         {"abcdef+Arial", true, "DovelPrint1"},
        {"ABCDEFArial", true, "DovelPrint1"},         {"ABCDEF+Arial", false, "DovelPrint1"},
        {std::nullopt, true, "DovelPrint1"},
    };
    for (const Case& c : cases) {
        Dict d;
        d.set("Type", Object::name("Font"));
        if (c.old)
            d.set("BaseFont", c.as_name ? Object::name(*c.old)
                                        : Object(dovel_cos::object::PdfString::from_bytes(*c.old)));
        rename(d, "BaseFont", "DovelPrint1");
        EXPECT_EQ(d.name("BaseFont"), std::optional<std::string_view>(c.expected)) << c.old.value_or("(absent)");
        // Other entries of the dictionary stay as they were.
        EXPECT_TRUE(d.get("Type")->is_name("Font"));
    }
}

// ---- whole files ----

std::string stream_body(std::string_view entries, const Bytes& data) {
    // The data goes through a std::string of known length, so zero bytes inside a font program
    // don't end it early.
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(),
                       std::string(data.begin(), data.end()));
}

// A page using fonts /F1 … given as object numbers, with `objects` added.
std::string pdf(const std::vector<std::uint32_t>& fonts, const std::map<std::uint32_t, std::string>& objects) {
    std::string res;
    // Fonts get the keys F1, F2 and so on in the order given, and the tests look results up by
    // these keys.
    for (std::size_t k = 0; k < fonts.size(); ++k) res += fmt::format("/F{} {} 0 R ", k + 1, fonts[k]);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << {}>> >> "
                            "/Contents 4 0 R >>",
                            res));
    // The page draws with F1 only, yet tests expect F2 to be renamed too: being used on a page is
    // no condition.
    b.stream(4, "", "BT /F1 12 Tf 10 10 Td (A) Tj ET");
    // Numbers 1 to 4 belong to the page, so the tests number their own objects from 10. A body is
    // written as given, which allows an object that is only a reference or an array.
    for (const auto& [n, body] : objects) b.object(n, body);
    return b.build();
}

// The descriptor is pasted in as it comes, so it may be a reference ("11 0 R") or a dictionary
// written in place.
std::string font(std::string_view subtype, std::string_view base, std::string_view descriptor) {
    return fmt::format("<< /Type /Font /Subtype /{} /BaseFont /{} /FontDescriptor {} >>", subtype, base, descriptor);
}
std::string descriptor(std::string_view name, std::string_view file) {
    return fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 32 {} >>", name, file);
}

// Bytes mean a file was written again, an error that the step failed, and neither that nothing was
// renamed.
struct Result {
    std::optional<Bytes> bytes;
    std::string error;
};

Result distinct(const std::string& file) {
    auto buffer = std::make_shared<const Bytes>(file.begin(), file.end());
    DecodeBudget budget(kSpoolBudgetBytes, dovel_cos::budget::kUnbounded);
    auto r = distinct_within(buffer, budget);
    if (!r) return {std::nullopt, r.error().message()};
    // The expected value is itself an optional, so an empty one passes through as no bytes and no
    // error.
    return {*r, ""};
}

// What the written file shows for one page font.
struct Shown {
    // For a composite font, base is the name on the Type0 dictionary, while the descriptor and
    // program come from its descendant.
    std::string base, descriptor_name;
    std::optional<Read> names;  // of its program
    Dict program_dict;
    Bytes program;
};

// Follows the first page to its resources, each font, its descriptor and the program. It expects
// every font there to have a descriptor, as all fixtures read through it do.
std::map<std::string, Shown> shown(const Bytes& bytes) {
    using dovel_cos::document::Document;
    auto doc = Document::open(std::make_shared<const Bytes>(bytes));
    EXPECT_TRUE(doc);
    std::map<std::string, Shown> out;
    if (!doc) return out;
    auto pages = dovel_model::pages(*doc);
    auto res = doc->dict(*pages.at(0).dict.get("Resources"));
    auto fonts = doc->dict(*res->get("Font"));
    for (const auto& [key, value] : *fonts) {
        Shown s;
        auto f = doc->dict(value);
        s.base = std::string(f->name("BaseFont").value_or(""));
        Dict leaf = *f;
        if (f->name("Subtype") == std::optional<std::string_view>("Type0")) {
            auto arr = doc->resolve(*f->get("DescendantFonts"));
            // A composite font has a single descendant, and the descriptor hangs on that one.
            leaf = *doc->dict(arr->as_array()->at(0));
        }
        auto fd = doc->dict(*leaf.get("FontDescriptor"));
        s.descriptor_name = std::string(fd->name("FontName").value_or(""));
        // Each fixture sets one of these keys; with several, the last one present would be shown.
        for (const char* k : {"FontFile2", "FontFile3", "FontFile"}) {
            if (!fd->get(k)) continue;
            auto st = doc->resolve(*fd->get(k));
            s.program_dict = st->as_stream()->dict;
            s.program = *st->as_stream()->decoded();
            s.names = names_of(s.program);
        }
        out[std::string(key.view())] = s;
    }
    return out;
}

TEST(DistinctWithin, TwoProgramsWithOneNameGetTwo) {
    // The two programs hold different records, so the checks below also cover a name in plain
    // bytes (platform 1).
    const Bytes a = program(kArial), b = program({{3, 1, 0x409, 4, utf16("Arial")}, {1, 0, 0, 1, "Arial"}});
    const std::string file = pdf({10, 20}, {{10, font("TrueType", "ABCDEF+Arial", "11 0 R")},
                                            {11, descriptor("ABCDEF+Arial", "/FontFile2 12 0 R")},
                                            {12, stream_body("/Length1 1 /DL 5", a)},
                                            {20, font("TrueType", "ABCDEF+Arial", "21 0 R")},
                                            {21, descriptor("ABCDEF+Arial", "/FontFile2 22 0 R")},
                                            {22, stream_body("", b)}});
    auto r = distinct(file);
    ASSERT_TRUE(r.bytes) << r.error;
    auto s = shown(*r.bytes);
    EXPECT_EQ(s["F1"].base, "ABCDEF+DovelPrint1");
    EXPECT_EQ(s["F1"].descriptor_name, "ABCDEF+DovelPrint1");
    EXPECT_EQ(s["F2"].base, "ABCDEF+DovelPrint2");
    ASSERT_TRUE(s["F1"].names && s["F2"].names);
    EXPECT_EQ(s["F1"].names->records[2].text, utf16("DovelPrint1"));
    EXPECT_EQ(s["F2"].names->records[1].text, "DovelPrint2");
    // The second program had no Length1 and was not compressed, so on F2 both entries must come
    // from the rewrite. DL, a size hint for the old data, has to go.
    for (const char* k : {"F1", "F2"}) {
        const Dict& d = s[k].program_dict;
        EXPECT_FALSE(d.contains("DL")) << k;
        EXPECT_EQ(d.int_("Length1"), std::optional<std::int64_t>(s[k].program.size())) << k;
        EXPECT_TRUE(d.get("Filter")->is_name("FlateDecode")) << k;
        EXPECT_EQ(dovel_print::sfnt::word_sum(s[k].program), kChecksumMagic) << k;
    }
    // An outside check of the file's structure, made only where qpdf is installed; the rest of the
    // test doesn't need it.
    if (dovel_testing::have_tool("qpdf")) {
        dovel_testing::TempDir dir;
        ASSERT_TRUE(dovel_testing::write_file(dir / "out.pdf", r.bytes->data(), r.bytes->size()));
        EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", (dir / "out.pdf").string()}).exit_code, 0);
    }
}

TEST(DistinctWithin, FontsSharingAProgramShareTheName) {
    const Bytes a = program(kArial);
    // The second font reaches the same program through a descriptor written in place, and its name
    // has a style suffix. Programs are told apart by reference, so both get number 1, and ",Bold"
    // isn't kept.
    auto r = distinct(pdf({10, 20}, {{10, font("TrueType", "Arial", "11 0 R")},
                                     {11, descriptor("Arial", "/FontFile2 12 0 R")},
                                     {12, stream_body("", a)},
                                     {20, font("TrueType", "Arial,Bold", "<< /FontName /X /FontFile2 12 0 R >>")}}));
    ASSERT_TRUE(r.bytes) << r.error;
    auto s = shown(*r.bytes);
    EXPECT_EQ(s["F1"].base, "DovelPrint1");
    EXPECT_EQ(s["F2"].base, "DovelPrint1");
    EXPECT_EQ(s["F2"].descriptor_name, "DovelPrint1");  // a direct descriptor
    EXPECT_EQ(s["F1"].program, s["F2"].program);
}

TEST(DistinctWithin, CompositeFonts) {
    const Bytes a = program(kArial);
    const std::string cid = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Arial /FontDescriptor 31 0 R >>";
    // The three streams hold equal bytes but are separate objects, and each gets a number of its
    // own. A font's new name replaces all after the tag, so "ABCDEF+Arial-Identity-H" becomes
    // "ABCDEF+DovelPrint1" without the encoding.
    auto r = distinct(pdf(
        {30, 40, 50},
        {// an indirect descendant
         {30, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Arial-Identity-H /Encoding /Identity-H "
              "/DescendantFonts [32 0 R] >>"},
         {31, descriptor("ABCDEF+Arial", "/FontFile2 33 0 R")},
         {32, cid},
         {33, stream_body("", a)},
         // a direct descendant in a direct array
         {40, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /GHIJKL+Arial-Identity-H /DescendantFonts [{}] >>",
                          font("CIDFontType2", "GHIJKL+Arial", "<< /FontName /GHIJKL+Arial /FontFile2 41 0 R >>"))},
         {41, stream_body("", a)},
         // a direct descendant in an array given by reference
         {50, "<< /Type /Font /Subtype /Type0 /BaseFont /Arial-Identity-H /DescendantFonts 51 0 R >>"},
         {51, fmt::format("[{}]", font("CIDFontType2", "Arial", "<< /FontName /Arial /FontFile2 52 0 R >>"))},
         {52, stream_body("", a)}}));
    ASSERT_TRUE(r.bytes) << r.error;
    auto s = shown(*r.bytes);
    EXPECT_EQ(s["F1"].base, "ABCDEF+DovelPrint1");
    EXPECT_EQ(s["F1"].descriptor_name, "ABCDEF+DovelPrint1");
    EXPECT_EQ(s["F2"].base, "GHIJKL+DovelPrint2");
    EXPECT_EQ(s["F2"].descriptor_name, "GHIJKL+DovelPrint2");
    EXPECT_EQ(s["F3"].base, "DovelPrint3");
    EXPECT_EQ(s["F3"].descriptor_name, "DovelPrint3");
}

TEST(DistinctWithin, OtherProgramsAndBadProgramsKeepTheirNames) {
    const Bytes a = program(kArial);
    Bytes outside = a;  // its 'name' table reaches past the program
    // Finds the 'name' record and sets the top byte of its length, which claims over 268 million
    // bytes.
    for (std::size_t at = 12; at + 16 <= outside.size(); at += 16)
        if (std::equal(outside.begin() + at, outside.begin() + at + 4, "name")) outside[at + 12] = 0x10;
    Bytes no_name = a;
    // Turns the tag into "namx", so the directory is still valid but has no 'name' table.
    for (std::size_t at = 12; at + 16 <= no_name.size(); at += 16)
        if (std::equal(no_name.begin() + at, no_name.begin() + at + 4, "name")) no_name[at + 3] = 'x';
    struct Case {
        const char* what;
        std::string file;
    };
    // Where the font kind is what excludes a program (bare CFF, Type 1, Type3), the stream still
    // holds a good TrueType program. It is thus the dictionary that decides, not the bytes. The
    // loop has two objects that refer only to each other, and the scan must come to an end on it.
    const Case none_cases[] = {
        {"bare CFF", pdf({10}, {{10, font("Type1", "ABCDEF+Minion", "11 0 R")},
                                {11, descriptor("ABCDEF+Minion", "/FontFile3 12 0 R")},
                                {12, stream_body("/Subtype /Type1C", a)}})},
        {"Type 1", pdf({10}, {{10, font("Type1", "Minion", "11 0 R")},
                              {11, descriptor("Minion", "/FontFile 12 0 R")},
                              {12, stream_body("/Length1 1 /Length2 1 /Length3 0", a)}})},
        {"no embedded font", pdf({10}, {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}})},
        {"no 'name' table", pdf({10}, {{10, font("TrueType", "Arial", "11 0 R")},
                                       {11, descriptor("Arial", "/FontFile2 12 0 R")},
                                       {12, stream_body("", no_name)}})},
        {"'name' table past the program", pdf({10}, {{10, font("TrueType", "Arial", "11 0 R")},
                                                     {11, descriptor("Arial", "/FontFile2 12 0 R")},
                                                     {12, stream_body("", outside)}})},
        {"program not a stream", pdf({10}, {{10, font("TrueType", "Arial", "11 0 R")},
                                            {11, descriptor("Arial", "/FontFile2 12 0 R")},
                                            {12, "<< /Length1 5 >>"}})},
        {"program undecodable", pdf({10}, {{10, font("TrueType", "Arial", "11 0 R")},
                                           {11, descriptor("Arial", "/FontFile2 12 0 R")},
                                           {12, stream_body("/Filter /FlateDecode", Bytes(50, 0xAB))}})},
        {"direct FontFile2", pdf({10}, {{10, font("TrueType", "Arial", "<< /FontFile2 << >> >>")}})},
        {"not a font subtype", pdf({10}, {{10, font("Type3", "Arial", "11 0 R")},
                                          {11, descriptor("Arial", "/FontFile2 12 0 R")},
                                          {12, stream_body("", a)}})},
        {"descriptor loop", pdf({10}, {{10, font("TrueType", "Arial", "11 0 R")}, {11, "12 0 R"}, {12, "11 0 R"}})},
    };
    for (const Case& c : none_cases) {
        auto r = distinct(c.file);
        // Having nothing to rename is a normal result, not a failure: no error and no bytes.
        EXPECT_TRUE(r.error.empty()) << c.what << ": " << r.error;
        EXPECT_FALSE(r.bytes) << c.what;
    }
    // One program renamed, the bad one beside it untouched.
    auto r = distinct(pdf({10, 20}, {{10, font("TrueType", "Arial", "11 0 R")},
                                     {11, descriptor("Arial", "/FontFile2 12 0 R")},
                                     {12, stream_body("", outside)},
                                     {20, font("TrueType", "Arial", "21 0 R")},
                                     {21, descriptor("Arial", "/FontFile3 22 0 R")},
                                     {22, stream_body("/Subtype /OpenType", a)}}));
    ASSERT_TRUE(r.bytes) << r.error;
    auto s = shown(*r.bytes);
    EXPECT_EQ(s["F1"].base, "Arial");
    EXPECT_EQ(s["F1"].descriptor_name, "Arial");
    // Byte for byte the old program, since a refused one must not be changed in part.
    EXPECT_EQ(s["F1"].program, outside);
    // The refused program had already taken number 1 when it was found, so numbers can have gaps.
    EXPECT_EQ(s["F2"].base, "DovelPrint2");  // numbered when found
    // Length1 is written for /FontFile2 programs only, and this one sits under /FontFile3.
    EXPECT_FALSE(s["F2"].program_dict.contains("Length1"));
}

TEST(DistinctWithin, Failures) {
    EXPECT_FALSE(distinct("not a pdf").error.empty());
    // A descriptor reached through a chain of references is no dictionary
    // of its own.
    auto r = distinct(pdf({10}, {{10, font("TrueType", "Arial", "11 0 R")},
                                 {11, "13 0 R"},
                                 {13, descriptor("Arial", "/FontFile2 12 0 R")},
                                 {12, stream_body("", program(kArial))}}));
    // The whole step fails here instead of passing over one font, unlike the loop of references
    // above, where no program is found at all.
    EXPECT_EQ(r.error, "object 11 0 R is not a dictionary");
}

}  // namespace
}  // namespace dovel_print::font_names
