#include "fonts/pdf/editor_cmap.h"

#include <gtest/gtest.h>

#include "fonts/pdf/sfnt.h"
#include "testing/corpus.h"
#include "testing/sfnt_builder.h"

namespace dovel_fonts::pdf {
namespace {

using dovel_testing::SfntBuilder;
using dovel_testing::sfnt_checksum;

std::vector<std::pair<std::string, std::uint32_t>> directory(const std::vector<std::uint8_t>& p) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (std::uint32_t i = 0; i < be16(p, 4); ++i) {
        std::size_t r = 12 + 16 * i;
        out.emplace_back(std::string(p.begin() + r, p.begin() + r + 4), be32(p, r + 8));
    }
    return out;
}

TEST(EditorCmap, AddsTableToProgramWithoutCmap) {
    auto prog = SfntBuilder().no_cmap().build();  // OS/2 glyf head hhea hmtx loca maxp name post
    ASSERT_EQ(be16(prog, 4), 9);
    auto before = directory(prog);
    ASSERT_TRUE(append_editor_cmap(prog, {{0x41, 1}, {0x42, 1}}));
    EXPECT_EQ(be16(prog, 4), 10);
    EXPECT_EQ(be16(prog, 6), 128);
    EXPECT_EQ(be16(prog, 8), 3);
    EXPECT_EQ(be16(prog, 10), 32);
    auto after = directory(prog);
    std::vector<std::string> tags;
    for (auto& [t, off] : after) tags.push_back(t);
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    for (auto& [t, off] : before) {
        auto it = std::find_if(after.begin(), after.end(), [&](auto& e) { return e.first == t; });
        ASSERT_NE(it, after.end());
        EXPECT_EQ(it->second, off + 16) << t;
    }
    EXPECT_EQ(sfnt_checksum(prog), kChecksumMagic);
    auto cmap = sfnt_table(prog, tag("cmap"));
    ASSERT_TRUE(cmap);
    EXPECT_EQ(cmap->size(), 52u);
    EXPECT_EQ(be32(*cmap, 16), 40u);
    EXPECT_EQ(cmap_lookup(*cmap, 12, 0x42), 1u);
    EXPECT_EQ((reinterpret_cast<std::uintptr_t>(cmap->data()) - reinterpret_cast<std::uintptr_t>(prog.data())) % 4, 0u);
    auto face = FtFace::open(prog);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->map_char(U'A'), 1u);
}

TEST(EditorCmap, FiveTablesGiveSearchFields) {
    auto prog = SfntBuilder().no_cmap().build();
    // Keep five tables: drop two records from the directory.
    prog[5] = 5;
    ASSERT_TRUE(append_editor_cmap(prog, {}));
    EXPECT_EQ(be16(prog, 4), 6);
    EXPECT_EQ(be16(prog, 6), 64);
    EXPECT_EQ(be16(prog, 8), 2);
    EXPECT_EQ(be16(prog, 10), 32);
    EXPECT_EQ(sfnt_table(prog, tag("cmap"))->size(), 28u);
}

TEST(EditorCmap, ReusesExistingRecord) {
    auto prog = SfntBuilder().cmap(3, 1, {{0x41, 1}}).build();
    std::size_t size = prog.size();
    auto before = directory(prog);
    prog.push_back(7);  // not a multiple of 4 any more
    ASSERT_TRUE(append_editor_cmap(prog, {{0x20AC, 1}}));
    EXPECT_EQ(be16(prog, 4), before.size());
    auto after = directory(prog);
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i].first == "cmap") { EXPECT_EQ(after[i].second, size + 4); }
        else EXPECT_EQ(after[i].second, before[i].second);
    }
    EXPECT_EQ(sfnt_checksum(prog), kChecksumMagic);
    auto face = FtFace::open(prog);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->map_char(0x20AC), 1u);
}

TEST(EditorCmap, Limits) {
    auto prog = SfntBuilder().build();
    std::map<std::uint32_t, std::uint32_t> big;
    for (std::uint32_t c = 0; c < kMaxEditorCmapEntries; ++c) big[c + 0x10000] = 1;
    auto a = prog;
    EXPECT_TRUE(append_editor_cmap(a, big));
    big[5] = 1;
    auto b = prog;
    EXPECT_FALSE(append_editor_cmap(b, big));
    std::vector<std::uint8_t> tiny = {0, 1, 0, 0, 0};
    EXPECT_FALSE(append_editor_cmap(tiny, {}));
    auto zero = prog;
    zero[4] = 0, zero[5] = 0;
    EXPECT_FALSE(append_editor_cmap(zero, {}));
    auto many = prog;
    many[4] = 1, many[5] = 1;  // 257 tables
    EXPECT_FALSE(append_editor_cmap(many, {}));
    auto cut = prog;
    cut.resize(40);  // directory runs past the end
    EXPECT_FALSE(append_editor_cmap(cut, {}));
}

std::vector<std::uint8_t> with_tables(std::uint32_t count, bool cmap) {
    // A program of `count` tiny tables (tags T000..), optionally one of them cmap.
    std::vector<std::uint8_t> p(12 + 16 * count, 0);
    p[0] = 0, p[1] = 1;
    p[4] = static_cast<std::uint8_t>(count >> 8), p[5] = static_cast<std::uint8_t>(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t r = 12 + 16 * i;
        char name[8];
        std::snprintf(name, sizeof name, "T%03u", i % 1000);
        std::string t = (cmap && i == 0) ? "cmap" : name;
        std::copy(t.begin(), t.end(), p.begin() + r);
        std::uint32_t off = static_cast<std::uint32_t>(p.size());
        p[r + 8] = static_cast<std::uint8_t>(off >> 24), p[r + 9] = static_cast<std::uint8_t>(off >> 16);
        p[r + 10] = static_cast<std::uint8_t>(off >> 8), p[r + 11] = static_cast<std::uint8_t>(off);
        p[r + 15] = 4;
        p.insert(p.end(), 4, 1);
    }
    return p;
}

TEST(EditorCmap, TableCountLimit) {
    auto full = with_tables(256, false);
    EXPECT_FALSE(append_editor_cmap(full, {{0x41, 1}}));
    auto with_cmap = with_tables(256, true);
    EXPECT_TRUE(append_editor_cmap(with_cmap, {{0x41, 1}}));
    auto under = with_tables(255, false);
    EXPECT_TRUE(append_editor_cmap(under, {{0x41, 1}}));
    EXPECT_EQ(be16(under, 4), 256);
    // A table overlapping the directory refuses when a record must be added.
    auto overlap = with_tables(3, false);
    overlap[12 + 8 + 3] = 20;
    overlap[12 + 8 + 2] = 0;
    EXPECT_FALSE(append_editor_cmap(overlap, {}));
}

void put32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::size_t record_of(const std::vector<std::uint8_t>& p, const char (&t)[5]) {
    for (std::uint32_t i = 0; i < be16(p, 4); ++i)
        if (be32(p, 12 + 16 * i) == tag(t)) return 12 + 16 * i;
    return 0;
}

// A damaged directory may point the head record anywhere. The checksum
// adjustment lands at its byte 8: inside the offset table or the records it
// would corrupt the directory, past the old program's end it would overwrite
// the table just appended. Such programs are refused; a head field anywhere
// in the old program's tables is fine.
TEST(EditorCmap, HeadFieldOutsideTheOldTablesIsRefused) {
    struct Case {
        const char* name;
        bool with_cmap;
        // Gives the head record's offset and length from the program's
        // padded size and its directory end.
        std::uint32_t (*offset)(std::size_t padded, std::size_t dir_end);
        bool accepted;
    };
    const Case cases[] = {
        {"field on the new table's first word", true, [](std::size_t p, std::size_t) { return std::uint32_t(p - 8); }, false},
        {"field inside the new table", true, [](std::size_t p, std::size_t) { return std::uint32_t(p + 4); }, false},
        {"field on the old program's last word", true, [](std::size_t p, std::size_t) { return std::uint32_t(p - 12); }, true},
        {"field in the offset table", true, [](std::size_t, std::size_t) { return 0u; }, false},
        {"field on the directory's last word", true, [](std::size_t, std::size_t d) { return std::uint32_t(d - 12); }, false},
        {"field just after the directory", true, [](std::size_t, std::size_t d) { return std::uint32_t(d - 8); }, true},
        // Without cmap a record is added: the 4-byte head table is the
        // program's last, so its field would fall past the old end.
        {"added record, field past the old end", false, [](std::size_t p, std::size_t) { return std::uint32_t(p - 4); }, false},
    };
    const std::map<std::uint32_t, std::uint32_t> map = {{0x41, 1}, {0x42, 1}, {0x20AC, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto prog = c.with_cmap ? SfntBuilder().cmap(3, 1, {{0x41, 1}}).build() : SfntBuilder().no_cmap().build();
        while (prog.size() % 4) prog.push_back(0);
        const std::size_t dir_end = 12 + 16 * std::size_t{be16(prog, 4)};
        const std::size_t head = record_of(prog, "head");
        ASSERT_NE(head, 0u);
        put32(prog, head + 8, c.offset(prog.size(), dir_end));
        if (!c.with_cmap) put32(prog, head + 12, 4);
        const auto directory_before = directory(prog);
        const bool ok = append_editor_cmap(prog, map);
        EXPECT_EQ(ok, c.accepted);
        if (!ok) continue;
        EXPECT_EQ(directory(prog).size(), directory_before.size());
        auto cmap = sfnt_table(prog, tag("cmap"));
        ASSERT_TRUE(cmap);
        ASSERT_EQ(cmap->size(), 28 + 12 * map.size());
        for (auto [ch, g] : map) EXPECT_EQ(cmap_lookup(*cmap, 12, ch), g) << ch;
        EXPECT_EQ(sfnt_checksum(prog), kChecksumMagic);
    }
}

// Tables should start on the 4-byte grid; a damaged program may place head
// off it, so its checksum field straddles two words. The whole program must
// still sum to the magic number, and an aligned head keeps the plain value.
TEST(EditorCmap, MisalignedHeadStillSumsToTheMagicNumber) {
    for (std::uint32_t shift : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(shift);
        auto prog = SfntBuilder().cmap(3, 1, {{0x41, 1}}).build();
        while (prog.size() % 4) prog.push_back(0);
        const std::size_t head = record_of(prog, "head");
        const std::uint32_t at = be32(prog, head + 8);
        if (shift) {
            // Move the head table's bytes `shift` bytes later, into its own
            // spare tail (the builder's head is 54 bytes padded to 56).
            std::vector<std::uint8_t> bytes(prog.begin() + at, prog.begin() + at + 50);
            std::copy(bytes.begin(), bytes.end(), prog.begin() + at + shift);
            put32(prog, head + 8, at + shift);
            put32(prog, head + 12, 50);
        }
        ASSERT_TRUE(append_editor_cmap(prog, {{0x41, 1}, {0x42, 1}}));
        EXPECT_EQ(sfnt_checksum(prog), kChecksumMagic);
        const std::uint32_t field = be32(prog, at + shift + 8);
        if (!shift) {
            prog[at + 8] = prog[at + 9] = prog[at + 10] = prog[at + 11] = 0;
            EXPECT_EQ(field, kChecksumMagic - sfnt_checksum(prog));
        }
    }
}

// The fuzzer's input: duplicated records, the last head record pointing just
// before the old end, so its field fell on the appended table.
TEST(EditorCmap, DuplicatedRecordsKeepTheNewTableIntact) {
    auto prog = SfntBuilder().cmap(3, 1, {{0x41, 1}}).build();
    while (prog.size() % 4) prog.push_back(0);
    const std::size_t n = be16(prog, 4);
    // Append a second directory's worth of records after the first: the
    // count doubles, the copies repeat every tag, the last head points at
    // the end minus 8.
    std::vector<std::uint8_t> recs(prog.begin() + 12, prog.begin() + 12 + 16 * n);
    prog.insert(prog.begin() + 12 + 16 * n, recs.begin(), recs.end());
    for (std::size_t i = 0; i < 2 * n; ++i) put32(prog, 12 + 16 * i + 8, be32(prog, 12 + 16 * i + 8) + 16 * n);
    prog[4] = static_cast<std::uint8_t>(2 * n >> 8), prog[5] = static_cast<std::uint8_t>(2 * n);
    std::size_t last_head = 0;
    for (std::size_t i = 0; i < 2 * n; ++i)
        if (be32(prog, 12 + 16 * i) == tag("head")) last_head = 12 + 16 * i;
    put32(prog, last_head + 8, static_cast<std::uint32_t>(prog.size() - 8));
    EXPECT_FALSE(append_editor_cmap(prog, {{0x41, 1}}));
}

TEST(EditorCmap, IndependentToolsReadTheResult) {
    auto prog = SfntBuilder().glyphs({{500, false}, {600, true}, {700, true}}).no_cmap().build();
    ASSERT_TRUE(append_editor_cmap(prog, {{0x41, 1}, {0x1F600, 2}}));
    dovel_testing::TempDir dir;
    ASSERT_TRUE(dovel_testing::write_file(dir / "f.ttf", prog.data(), prog.size()));
    if (dovel_testing::have_tool("ots-sanitize")) {
        auto r = dovel_testing::run_tool({"ots-sanitize", (dir / "f.ttf").string(), (dir / "o.ttf").string()});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    } else {
        std::printf("ots-sanitize not found; skipping that check\n");
    }
    if (dovel_testing::have_tool("ttx")) {
        auto r = dovel_testing::run_tool({"ttx", "-q", "-t", "cmap", "-o", "-", (dir / "f.ttf").string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("cmap_format_12"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("code=\"0x1f600\""), std::string::npos) << r.out;
    } else {
        std::printf("ttx not found; skipping that check\n");
    }
}

}  // namespace
}  // namespace dovel_fonts::pdf
