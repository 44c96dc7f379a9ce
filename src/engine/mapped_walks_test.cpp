// The opening's walks over every page of a long file held mapped, as the
// session holds the files it opens: each keeps little of the file resident,
// however far apart the pages lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/incremental.h"
#include "engine/disk_stamp.h"
#include "engine/session.h"
#include "organize/pages.h"
#include "platform/held_file.h"
#include "platform/resident.h"
#include "render/inspect/core.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::bytes::Buffer;
namespace input = dovel_platform::input;

#if defined(__linux__)

// The resident KiB of this process's mapping that starts at `at`.
std::size_t resident_kib(const void* at) {
    std::FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f) return 0;
    char line[512];
    bool in = false;
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long begin = 0, end = 0, v = 0;
        // A mapping's first line: "begin-end perms offset device inode path".
        if (std::sscanf(line, "%lx-%lx ", &begin, &end) == 2 && std::strstr(line, " kB") == nullptr) {
            in = begin == reinterpret_cast<unsigned long>(at);
        } else if (in && std::sscanf(line, "Rss: %lu kB", &v) == 1) {
            kib += v;
        }
    }
    std::fclose(f);
    return kib;
}

// 900 pages, each drawing about 31 KiB of its own content, so that one page
// dictionary lies about 31 KiB from the next.
std::string long_file() {
    std::string content;
    while (content.size() < 31 * 1024) content += "10 10 200 300 re f 0.5 g 20 40 100 100 re f\n";
    return dovel_testing::PdfBuilder::helvetica_pages(std::vector<std::string>(900, content)).build();
}

struct Held {
    Buffer file;
    dovel_platform::FileIdentity identity;
};

Held hold(const std::filesystem::path& path) {
    auto opened = input::open_input(path, nullptr);
    if (!opened) return {};
    auto held = input::hold_opened(std::move(*opened));
    if (!held || !held->mapped) return {};
    return {Buffer::mapped(held->owner, held->bytes), held->identity};
}

struct Walk {
    const char* walk;
    void (*run)(const Held&);
};

// Each walk starts with none of the file resident and, as its pages are read
// again from the file when wanted, keeps the last few of them, never most.
void expect_each_walk_lets_the_file_go(const Held& held, std::span<const Walk> walks) {
    const Buffer& file = held.file;
    const std::size_t file_kib = file->size() / 1024;
    for (const Walk& c : walks) {
        SCOPED_TRACE(c.walk);
        file.drop_resident(*file);
        ASSERT_LT(resident_kib(file->data()), file_kib / 8);
        c.run(held);
        EXPECT_LT(resident_kib(file->data()), file_kib / 4) << "of " << file_kib << " KiB";
    }
}

TEST(MappedWalks, EachOpeningWalkKeepsLittleOfTheFileResident) {
    dovel_testing::TempDir dir;
    const auto path = dir / "long.pdf";
    const std::string text = long_file();
    ASSERT_TRUE(dovel_testing::write_file(path, text.data(), text.size()));
    const Held held = hold(path);
    if (!held.file) GTEST_SKIP() << "this file system grants no read lease: files are read whole";
    const Buffer& file = held.file;
    const Walk cases[] = {
        {"the summary (the renderer's page list, the structure pass)",
         [](const Held& h) {
             auto info = dovel_render::inspect::core::inspect(h.file, std::nullopt);
             ASSERT_TRUE(info.has_value());
             EXPECT_EQ(info->pages.size(), 900u);
         }},
        {"the object layer's page count",
         [](const Held& h) {
             auto doc = dovel_cos::document::Document::open(h.file);
             ASSERT_TRUE(doc.has_value());
             auto count = dovel_organize::page_count(*doc);
             ASSERT_TRUE(count.has_value());
             EXPECT_EQ(*count, 900u);
         }},
        {"the stamp of a file modified just now (its digest)",
         [](const Held& h) {
             const auto stamp = dovel_engine::disk_stamp::stamp(h.identity, h.file, h.identity.modified_ns);
             EXPECT_TRUE(stamp.digest.has_value());
         }},
    };
    expect_each_walk_lets_the_file_go(held, cases);
    const auto same = [&] { return std::string_view(reinterpret_cast<const char*>(file->data()), file->size()) == text; };
    // The bytes stay what they were.
    EXPECT_TRUE(same());
    // Written over in place: the held bytes are copied into memory of the
    // process first; letting go of their pages keeps that copy.
    const auto copies = input::held_copies();
    {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const std::string other(1 << 20, 'Z');
        std::fwrite(other.data(), 1, other.size(), f);
        std::fclose(f);
    }
    EXPECT_EQ(input::held_copies() - copies, 1u);
    for (const Walk& c : cases) {
        SCOPED_TRACE(c.walk);
        c.run(held);
        file.drop_resident(*file);
        EXPECT_TRUE(same());
    }
}

// A file of 3,000 objects each padded to about 1 KiB, so that its
// cross-reference table (60 KB) lies far from most of them.
std::string many_objects() {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    const std::string pad(1000, ' ');
    for (std::uint32_t n = 3; n <= 3000; ++n) pdf.object(n, "<< /N " + std::to_string(n) + pad + ">>");
    return pdf.build();
}

// The cross-reference table every read looks its object up in stays
// resident when a walk lets the file's pages go; the rest goes.
TEST(MappedWalks, TheTableEveryReadLooksUpStaysResident) {
    dovel_testing::TempDir dir;
    const auto path = dir / "many.pdf";
    const std::string text = many_objects();
    ASSERT_TRUE(dovel_testing::write_file(path, text.data(), text.size()));
    const Held held = hold(path);
    if (!held.file) GTEST_SKIP() << "this file system grants no read lease: files are read whole";
    const Buffer& file = held.file;
    const std::size_t table_kib = (text.rfind("trailer") - text.rfind("\nxref")) / 1024;
    ASSERT_GT(table_kib, 48u);
    auto doc = dovel_cos::document::Document::open(file);
    ASSERT_TRUE(doc.has_value());
    for (std::uint32_t n = 3; n <= 3000; n += 97) ASSERT_TRUE(doc->try_get_reference(n, 0));
    // One release at least, and no read after it.
    for (std::uint32_t i = 0; i < dovel_platform::resident::kReadsBetweenReleases; ++i) file.count_read();
    const std::size_t kib = resident_kib(file->data());
    EXPECT_GE(kib, table_kib - 8) << "of a " << table_kib << " KiB table";
    EXPECT_LE(kib, table_kib + 16) << "of a " << table_kib << " KiB table";
}

// A damaged file of 40 pages, each drawing about 31 KiB of its own content:
// its cross-reference data is cut off and its catalog names a page tree
// that does not exist, so that every reader scans the whole file for its
// objects and pages, and a report rewrites it with a tree of its own.
std::string damaged_file() {
    std::string content;
    while (content.size() < 31 * 1024) content += "10 10 200 300 re f 0.5 g 20 40 100 100 re f\n";
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (std::uint32_t i = 0; i < 40; ++i) {
        pdf.object(3 + 2 * i, "<< /Type /Page /MediaBox [0 0 612 792] /Contents " + std::to_string(4 + 2 * i) +
                                  " 0 R >>");
        pdf.stream(4 + 2 * i, "", content);
    }
    std::string text = pdf.build();
    return text.substr(0, text.rfind("xref"));
}

// Each walk over every object of a damaged file held mapped lets the
// file's pages go once it has looked: the repair scan, a save copying the
// streams, and the report that rebuilds the page tree and reads the
// rewrite back.
TEST(MappedWalks, EachWalkOverADamagedFileLetsItsPagesGo) {
    dovel_testing::TempDir dir;
    const auto path = dir / "damaged.pdf";
    const std::string text = damaged_file();
    ASSERT_TRUE(dovel_testing::write_file(path, text.data(), text.size()));
    const Held held = hold(path);
    if (!held.file) GTEST_SKIP() << "this file system grants no read lease: files are read whole";
    const Walk cases[] = {
        {"the object layer's index rebuilt from the object headers",
         [](const Held& h) {
             auto doc = dovel_cos::document::Document::open(h.file);
             ASSERT_TRUE(doc.has_value());
             ASSERT_TRUE(doc->notes != nullptr);
             EXPECT_FALSE(doc->notes->empty());
         }},
        {"a whole new file written from the rebuilt document",
         [](const Held& h) {
             auto doc = dovel_cos::document::Document::open(h.file);
             ASSERT_TRUE(doc.has_value());
             auto recovered = dovel_organize::recover_page_tree(*doc);
             ASSERT_TRUE(recovered.has_value());
             h.file.drop_resident(*h.file);
             auto written = dovel_cos::writer::write_incremental(*doc, dovel_cos::writer::WriteOptions{});
             ASSERT_TRUE(written.has_value());
             EXPECT_GT(written->size(), 40u * 31 * 1024);
         }},
        {"a report, whose page tree is rebuilt and read back",
         [](const Held& h) {
             const dovel_engine::session::Session s;
             auto report = s.inspect_and_prepare("damaged.pdf", h.file);
             ASSERT_TRUE(report && report->doc);
             const auto log = report->doc->repair_log();
             EXPECT_NE(std::find(log.begin(), log.end(),
                                 "the page tree is missing; its 40 pages were found by scanning the file"),
                       log.end());
         }},
    };
    expect_each_walk_lets_the_file_go(held, cases);
}

// The session's document over a held file stays on that file: an edit and
// its undo leave it on the same bytes, never on a copy of them (an edit's
// own bytes are the file's with the update after them).
TEST(MappedWalks, AnEditKeepsTheDocumentOnItsHeldFile) {
    dovel_testing::TempDir dir;
    const auto path = dir / "one.pdf";
    const std::string text = dovel_testing::PdfBuilder::minimal().build();
    ASSERT_TRUE(dovel_testing::write_file(path, text.data(), text.size()));
    const Held held = hold(path);
    if (!held.file) GTEST_SKIP() << "this file system grants no read lease: files are read whole";
    dovel_engine::session::Session s;
    auto id = s.open("one.pdf", path, held.file, std::nullopt);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(s.apply(*id, dovel_engine::edit::SetInfo{"Title", "x"}));
    ASSERT_TRUE(s.undo(*id));
    const auto* doc = s.get(*id);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->file_bytes.is_mapped());
    EXPECT_TRUE(doc->file_bytes == held.file);
    EXPECT_TRUE(doc->editor->cos.file == held.file);
}

#endif

}  // namespace
