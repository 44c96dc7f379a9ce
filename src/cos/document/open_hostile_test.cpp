// Hostile and broken files: each opens with notes or fails with one of the
// opening's own errors, quickly and without runaway memory, and every object
// of an opened file can be read.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>

#include "cos/document/open.h"
#include "cos/document/open_test_util.h"
#include "testing/pdf_builder.h"

namespace dovel_cos::document {
namespace {

using dovel_testing::PdfBuilder;
using testing::append_startxref;
using testing::append_xref_stream;
using testing::buffer_of;

// Cases below edit this text by exact patterns such as "/Size 5" and "0 5\n", so they depend on
// the builder's layout: five table rows, for numbers 0 to 4.
std::string minimal() {
    return PdfBuilder::minimal().build();
}

// Swaps the first match of `from`; a text without a match comes back unchanged and unreported, so
// a pattern has to match the built file byte for byte or its case would run on an undamaged file.
// The lengths may differ: bytes after the match then move, those before it keep their offsets.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// A file with an object stream and a cross-reference stream whose
// dictionary entries are `entries` (after /Type /XRef /W [1 4 2]).
std::string xref_stream_file(const std::string& entries) {
    // An offset is the size of the text just before its object is added: object 1 starts at 9,
    // object 3 at 58 and the cross-reference stream, object 4, at 176.
    std::string s = "%PDF-1.5\n";
    std::uint64_t o1 = s.size();
    s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::uint64_t o3 = s.size();
    // The member header "2 0 " (object 2 at offset 0) is four bytes long, which is why /First is
    // 4.
    std::string members = "2 0 << /Type /Pages /Kids [] /Count 0 >>";
    s += fmt::format(
        "3 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length {} >>\nstream\n{}\nendstream\nendobj\n",
        members.size(), members);
    std::uint64_t at = s.size();
    // The rows stand for objects 0 to 4. Type 2 in the third row puts object 2 in stream 3 at
    // index 0, so its second field is a stream number and not an offset. The last row is the
    // stream's own entry.
    append_xref_stream(s, 4, {{0, 0, 65535}, {1, o1, 0}, {2, 3, 0}, {1, o3, 0}, {1, at, 0}},
                       entries);
    append_startxref(s, at);
    return s;
}

struct Case {
    std::string name;
    std::function<std::string()> make;
    // True demands that the file opens. False allows either result, but a failure still has to be
    // one of the accepted errors.
    bool must_open;
};

// The closures hold copies of the locals because they run after this function has returned.
// Building a file inside its closure also keeps the 100 MB case out of memory while the earlier
// cases run.
std::vector<Case> cases() {
    std::string m = minimal();
    std::uint64_t table = testing::last_startxref(m);
    // Seven bytes for "stream\n" and three more, so this offset lies inside the first stream's
    // data.
    std::uint64_t content = m.find("stream\n") + 10;
    // Some numbers sit at integer boundaries: 4294967311 is 2^32 + 15, so cut to 32 bits it would
    // be 15, the very offset it replaces, and the damage would go unseen. The cut at `table` + 30
    // keeps "xref", "0 5", the first 20-byte row and one byte of the second, while the objects
    // ahead of the table stay whole.
    return {
        {"truncated at half", [m] { return m.substr(0, m.size() / 2); }, false},
        {"truncated in the table", [m, table] { return m.substr(0, table + 30); }, true},
        {"truncated before startxref", [m] { return m.substr(0, m.rfind("startxref")); }, true},
        {"truncated inside an object", [m] { return m.substr(0, m.find("3 0 obj") + 20); }, false},
        {"garbage after %%EOF", [m] { return m + std::string(3000, '\x9C') + "garbage"; }, true},
        {"garbage after %%EOF hides startxref", [m] { return m + std::string(5000, 'z'); }, true},
        {"absurd /Size", [m] { return replaced(m, "/Size 5", "/Size 99999999999999"); }, true},
        {"negative /Size", [m] { return replaced(m, "/Size 5", "/Size -99999999999999"); }, true},
        {"huge subsection count", [m] { return replaced(m, "0 5\n", "0 4294967295\n"); }, true},
        {"offsets past the end",
         [m] { return replaced(m, "0000000015 00000 n", "9999999999 00000 n"); }, true},
        {"4 GB offsets", [m] { return replaced(m, "0000000015 00000 n", "4294967311 00000 n"); },
         true},
        {"4 GB startxref",
         [m] {
             return replaced(m, "startxref\n" + std::to_string(testing::last_startxref(m)),
                             "startxref\n4294967296");
         },
         true},
        {"4 GB /Prev", [m] { return replaced(m, "/Size 5", "/Size 5 /Prev 5000000000"); }, true},
        {"startxref into a stream",
         [m, content] {
             return replaced(m, "startxref\n" + std::to_string(testing::last_startxref(m)),
                             "startxref\n" + std::to_string(content));
         },
         true},
        {"xref stream sound", [] { return xref_stream_file("/Size 5 /Root 1 0 R"); }, true},
        {"xref stream absurd /W",
         [] {
             // The middle field now claims 99999999999 bytes while the stream still holds rows of
             // 7, so a row size taken from /W far exceeds the data.
             return replaced(xref_stream_file("/Size 5 /Root 1 0 R"), "/W [1 4 2]",
                             "/W [1 99999999999 2]");
         },
         true},
        {"xref stream zero /W",
         [] {
             // With zero widths a row is zero bytes long, a size that can neither divide the
             // data's length nor move a read position forward.
             return replaced(xref_stream_file("/Size 5 /Root 1 0 R"), "/W [1 4 2]", "/W [0 0 0]");
         },
         true},
        {"xref stream negative /W",
         [] {
             return replaced(xref_stream_file("/Size 5 /Root 1 0 R"), "/W [1 4 2]", "/W [-1 4 2]");
         },
         true},
        {"xref stream short /W",
         [] { return replaced(xref_stream_file("/Size 5 /Root 1 0 R"), "/W [1 4 2]", "/W [1 4]"); },
         true},
        {"xref stream absurd /Index",
         [] { return xref_stream_file("/Size 5 /Root 1 0 R /Index [0 4294967295]"); }, true},
        {"xref stream /Index past the numbers",
         [] { return xref_stream_file("/Size 5 /Root 1 0 R /Index [4294967290 100]"); }, true},
        {"xref stream negative /Index",
         [] { return xref_stream_file("/Size 5 /Root 1 0 R /Index [-1 5]"); }, true},
        {"xref stream odd /Index",
         [] { return xref_stream_file("/Size 5 /Root 1 0 R /Index [0 2 7]"); }, true},
        {"xref stream absurd /Size",
         [] { return xref_stream_file("/Size 9999999999999 /Root 1 0 R"); }, true},
        {"xref stream /Prev to itself",
         [] { return xref_stream_file("/Size 5 /Root 1 0 R /Prev 0"); }, true},
        {"100 MB of zeros after the header",
         [] {
             std::string z(100 * 1024 * 1024, '\0');
             // The header overwrites nine zeros, so the length stays 104857600 bytes.
             z.replace(0, 9, "%PDF-1.7\n");
             return z;
         },
         false},
    };
}

TEST(OpenHostile, OpensWithNotesOrFailsCleanly) {
    for (const Case& c : cases()) {
        bytes::Buffer file = buffer_of(c.make());
        // The clock starts after the file is built, so making 100 MB is not charged to the
        // opening; the walk over the objects is.
        auto started = std::chrono::steady_clock::now();
        auto d = Document::open(file);
        if (d) {
            auto walk = scan_objects_checked(*d);
            // The objects are dropped: what counts is that the walk ends, and within the time
            // limit below.
            while (walk.next()) {
            }
        } else {
            EXPECT_FALSE(c.must_open) << c.name << ": " << d.error().message();
            // Errors of the cross-reference data itself are not accepted here: such damage has to
            // lead to a rebuild, and what remains are the errors of a file with nothing to rebuild
            // from.
            bool allowed = d.error().is<CosError::NotPdf>() ||
                           d.error() == CosError::syntax("no objects found", 0) ||
                           d.error() == CosError::syntax("no document catalog found", 0);
            EXPECT_TRUE(allowed) << c.name << ": " << d.error().message();
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, 3.0) << c.name;
    }
}

TEST(OpenHostile, SoundXrefStreamAndLoopNotes) {
    auto d = testing::open_text(xref_stream_file("/Size 5 /Root 1 0 R"));
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_TRUE(d->notes->empty());
    EXPECT_TRUE(d->xref->as_sections());
    EXPECT_EQ(d->xref->lookup(2, d->bytes()), XrefEntry::compressed(3, 0));

    std::string s = xref_stream_file("/Size 5 /Root 1 0 R /Prev SELF");
    std::string at = std::to_string(testing::last_startxref(s));
    // /Prev stands in the stream's own dictionary, behind the offset `at` where that object
    // begins. Growing the value from four characters to ten therefore moves later bytes only, and
    // `at` stays true both as startxref and as the link to itself.
    s = replaced(s, "/Prev SELF", "/Prev " + at + std::string(10 - at.size(), ' '));
    // The stream's offset moved by nothing: the replacement keeps the length.
    auto loop = testing::open_text(s);
    ASSERT_TRUE(loop) << loop.error().message();
    EXPECT_EQ(loop->notes->size(), 1u);
    EXPECT_EQ(loop->notes->front(),
              fmt::format("cross-reference chain loops at offset {}; stopped", at));
}

// The cross-reference stream places an object in a stream that does not
// hold it (a content stream, or an object stream whose header lists other
// numbers) while its body stands in the file: it is read from there, not
// taken as missing (a writer would drop the page it is).
TEST(OpenHostile, MemberMisplacedInAStreamThatDoesNotHoldItIsReadFromItsBody) {
    const std::string content = "BT /F1 24 Tf 72 700 Td (Hello) Tj ET";
    for (const bool object_stream : {false, true}) {
        std::string s = "%PDF-1.5\n";
        const std::uint64_t o1 = s.size();
        s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
        const std::uint64_t o2 = s.size();
        s += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
        s += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>\nendobj\n";
        const std::uint64_t o4 = s.size();
        // Index 0 of this object stream exists but belongs to object 9, so taking member 0 without
        // comparing its number would give null in place of the page.
        const std::string members = "9 0 null";
        s += object_stream ? fmt::format("4 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length {} >>\nstream\n{}\nendstream\nendobj\n",
                                         members.size(), members)
                           : fmt::format("4 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", content.size(), content);
        const std::uint64_t o5 = s.size();
        s += fmt::format("5 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", content.size(), content);
        const std::uint64_t at = s.size();
        // The row of object 3 is {2, 4, 0}, stream 4 at index 0. No offset of its body is
        // recorded, so the header "3 0 obj" is what leads to it.
        append_xref_stream(s, 6, {{0, 0, 65535}, {1, o1, 0}, {1, o2, 0}, {2, 4, 0}, {1, o4, 0}, {1, o5, 0}, {1, at, 0}},
                           "/Size 7 /Root 1 0 R");
        append_startxref(s, at);
        auto d = Document::open(buffer_of(s));
        ASSERT_TRUE(d) << d.error().message();
        auto page = d->try_get(3);
        ASSERT_TRUE(page) << object_stream << ": " << page.error().message();
        ASSERT_TRUE((*page)->as_dict()) << object_stream;
        EXPECT_TRUE((*page)->as_dict()->get("Type")->is_name("Page")) << object_stream;
    }
}

TEST(OpenHostile, RowLimitOfTheMergedRead) {
    // Eight cross-reference streams of 1,100,000 one-byte rows each pass the
    // chain's row limit: the merged read fails and the file is rebuilt.
    std::string s = minimal();
    std::uint64_t prev = testing::last_startxref(s);
    const std::string rows(1100000, '\0');
    // The chain is read from object 27 back to object 20. Seven streams list 7700000 rows, still
    // under 8388607; the eighth brings 8800000. That one is object 20, added first and read last,
    // which is why the error gives its offset.
    for (int r = 0; r < 8; ++r) {
        std::uint64_t at = s.size();
        // /W [1 0 0] leaves a row one byte, the type, and zero means a free entry. /Index covers
        // 10 to 1100009, so /Size 1100010 just fits.
        s += fmt::format(
            "{} 0 obj\n<< /Type /XRef /W [1 0 0] /Index [10 1100000] /Size 1100010 /Root 1 0 R "
            "/Prev {} /Length {} >>\nstream\n{}\nendstream\nendobj\n",
            20 + r, prev, rows.size(), rows);
        prev = at;
    }
    append_startxref(s, prev);
    auto d = Document::open(buffer_of(s));
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(
        d->notes->front(),
        fmt::format(
            "cross-reference data unreadable (syntax error at byte {}: cross-reference chain lists "
            "more than 8388607 entries); rebuilding from object headers",
            s.find("20 0 obj")));
}

}  // namespace
}  // namespace dovel_cos::document
