// Opening files into handles: header, chain, repairs, the errors an opening
// may give, the counter for new numbers, empty documents and snapshots.
#include "cos/document/open.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "cos/document/open_test_util.h"
#include "testing/pdf_builder.h"

namespace dovel_cos::document {
namespace open_test {
namespace {

using dovel_testing::PdfBuilder;
using testing::append_startxref;
using testing::append_update;
using testing::append_xref_stream;
using testing::buffer_of;
using testing::open_text;

std::string minimal() {
    return PdfBuilder::minimal().build();
}

// Compares whole notes, so a test using it pins the exact wording and numbers, not a part of the
// message.
bool has_note(const Document& d, const std::string& text) {
    for (const auto& n : *d.notes)
        if (n == text) return true;
    return false;
}

TEST(OpenHeader, VersionOffsetAndMissingHeader) {
    auto d = open_text(minimal());
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->version, "1.7");
    EXPECT_EQ(d->header_offset, 0u);
    EXPECT_TRUE(d->notes->empty());
    EXPECT_FALSE(d->prev_missing);
    EXPECT_EQ(d->revisions->size(), 1u);
    // The table covers numbers 0 to 4, so 5 is the first number free for a new object.
    EXPECT_EQ(d->next_num, 5u);

    // The offsets in the table still count from "%PDF-", now at byte 100, so finding object 3
    // shows that they are read relative to the header.
    std::string junk(100, 'x');
    auto shifted = open_text(junk + minimal());
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->header_offset, 100u);
    EXPECT_TRUE(shifted->try_get(3).has_value());

    // The cut at 8 drops "%PDF-1.7" and keeps its line end, giving the line "%PDF-1.10". One digit
    // after the dot is taken, hence "1.1". The line is also a byte longer, so the offsets in the
    // table are one too low, and the file has to open all the same.
    std::string ten = "%PDF-1.10" + minimal().substr(8);
    auto v = open_text(ten);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->version, "1.1");

    // Dropping the nine bytes of "%PDF-1.7\n" leaves the offsets in the table nine too high as
    // well, so the default version is tested together with a table that no longer fits.
    std::string headless = minimal().substr(9);
    auto h = open_text(headless);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->version, "1.4");
    ASSERT_FALSE(h->notes->empty());
    EXPECT_EQ(h->notes->front(), "the %PDF- header is missing; reading the file as PDF 1.4");
}

TEST(OpenHeader, HeaderWindowAndNotPdf) {
    // "%PDF-" ending one byte past the first 1024 bytes is not a header.
    std::string late = std::string(1020, ' ') + "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    // The object header is what lets this text open without a usable "%PDF-". The last text of the
    // loop below has the same late header but no object, and is refused as not being a PDF.
    auto d = open_text(late);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->version, "1.4");
    EXPECT_EQ(d->header_offset, 0u);

    for (const std::string& s :
         {std::string(), std::string(5000, 'a'), std::string(1020, ' ') + "%PDF-"}) {
        auto r = open_text(s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CosError(CosError::NotPdf{}));
        EXPECT_EQ(r.error().message(), "not a PDF file (no %PDF- header)");
    }
    auto tail = open_text("%PDF-");
    ASSERT_FALSE(tail);  // a header but no object at all
    EXPECT_EQ(tail.error().message(), CosError::syntax("no objects found", 0).message());
}

TEST(OpenChain, TwoRevisionsNewestWins) {
    std::string s = minimal();
    std::uint64_t first = testing::last_startxref(s);
    // The update gives object 3 a new body and links back to the first table through /Prev, so two
    // sections now hold an entry for the same number.
    append_update(s, {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"}},
                  fmt::format("/Size 5 /Root 1 0 R /Prev {}", first));
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_EQ(d->revisions->size(), 2u);
    // Revisions are listed oldest first, so index 0 is the section the chain reaches last.
    EXPECT_EQ((*d->revisions)[0].offset, first);
    // /Prev has done its work once the chain is read and is taken out of the trailer the handle
    // keeps.
    EXPECT_FALSE(d->trailer.contains("Prev"));
    auto page = d->try_get(3);
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)->as_dict()->get("MediaBox")->as_array()->at(2).as_int(), 300);
    EXPECT_TRUE(d->notes->empty());
}

TEST(OpenChain, PrevRules) {
    struct Case {
        std::string prev;
        // A format string whose placeholder is filled in when the case runs, since the table's
        // offset depends on the object written before it. That is why the check below passes it
        // through fmt::runtime.
        std::string note;  // {} = the newer table's offset
        std::size_t revisions;
    };
    std::string base = minimal();
    std::uint64_t first = testing::last_startxref(base);
    // "3.0" is refused although its value is whole, because it is not an integer. "9 0 R" can be
    // followed because object 9 holds the older table's offset; "8 0 R" names an object the file
    // does not have, so its number 8 is tried as the offset instead.
    std::vector<Case> cases = {
        {"-5",
         "the trailer at {} has a /Prev that is not an offset; the sections before it are "
         "unreachable",
         1},
        {"3.0",
         "the trailer at {} has a /Prev that is not an offset; the sections before it are "
         "unreachable",
         1},
        {"SELF", "cross-reference chain loops at offset {}; stopped", 1},
        {"9 0 R",
         "the trailer at {} gives /Prev as the reference 9 0 R; reading the offset " +
             std::to_string(first) + " it holds",
         2},
        {"8 0 R", "the trailer at {} gives /Prev as the reference 8 0 R; reading it as offset 8",
         1},
    };
    for (const Case& c : cases) {
        std::string s = base;
        // The update's table begins right after object 9, so its offset is the base's size plus
        // the length of that object as append_update writes it. It has to be known beforehand,
        // because the SELF case puts it into the trailer. A change in how append_update lays out
        // an object would break this sum.
        std::uint64_t table = s.size() + fmt::format("9 0 obj\n{}\nendobj\n", first).size();
        std::string prev = c.prev == "SELF" ? std::to_string(table) : c.prev;
        append_update(s, {{9, std::to_string(first)}},
                      fmt::format("/Size 10 /Root 1 0 R /Prev {}", prev));
        auto d = open_text(s);
        ASSERT_TRUE(d) << c.prev << ": " << d.error().message();
        EXPECT_TRUE(has_note(*d, fmt::format(fmt::runtime(c.note), table))) << c.prev;
        // Only the case whose /Prev leads to the older table has a second revision to count; the
        // others are pinned by their note.
        if (c.revisions == 2) {
            EXPECT_EQ(d->revisions->size(), 2u) << c.prev;
        }
    }
}

TEST(OpenChain, OffsetsCountedFromTheHeader) {
    std::string s = "JUNK!!\n" + minimal();
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->header_offset, 7u);
    ASSERT_EQ(d->revisions->size(), 1u);
    // The seven junk bytes put the table at its stated offset plus 7. The stated offset is tried
    // as it stands first, which leaves the "unreadable" note, and the section is then marked as
    // counted from the header.
    EXPECT_TRUE((*d->revisions)[0].shifted);
    std::uint64_t table = testing::last_startxref(s);
    EXPECT_TRUE(d->notes->front().starts_with(fmt::format("xref at {} unreadable (", table)));
    EXPECT_TRUE(d->try_get(1).has_value());
}

TEST(OpenChain, HybridFileReadsCompressedObjects) {
    std::string s = "%PDF-1.5\n";
    std::uint64_t o1 = s.size();
    s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::uint64_t o5 = s.size();
    std::string members = "2 0 << /Type /Pages /Kids [] /Count 0 >>";
    s += fmt::format(
        "5 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length {} >>\nstream\n{}\nendstream\nendobj\n",
        members.size(), members);
    // Object 6 is the hybrid stream. Its /Index [2 1] covers one number, and its row puts object 2
    // in stream 5 at index 0.
    std::uint64_t xs = append_xref_stream(s, 6, {{2, 5, 0}}, "/Index [2 1] /Size 7");
    std::uint64_t table = s.size();
    // The table calls object 2 free, so the hybrid stream's entry for it can count without
    // contradicting an entry in use. Objects 5 and 6, the two streams, are listed as ordinary
    // objects.
    s += fmt::format(
        "xref\n0 7\n0000000000 65535 f \n{:010} 00000 n \n0000000000 00000 f \n"
        "0000000000 00000 f \n0000000000 00000 f \n{:010} 00000 n \n{:010} 00000 n \n",
        o1, o5, xs);
    s += fmt::format("trailer\n<< /Size 7 /Root 1 0 R /XRefStm {} >>\n", xs);
    append_startxref(s, table);
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_TRUE(d->xref->as_sections()) << "the compact read suits a sound hybrid file";
    EXPECT_EQ(d->xref->lookup(2, d->bytes()), XrefEntry::compressed(5, 0));
    EXPECT_TRUE(d->notes->empty());
    // Like /Prev, the link to the hybrid stream is dropped from the kept trailer.
    EXPECT_FALSE(d->trailer.contains("XRefStm"));

    // The table now says object 2 is in use elsewhere: the merged read
    // keeps the table's entry and lists object 2 as suspect.
    std::string bad = s;
    // Three rows, for objects 1 to 3. The search starts at `table`, and the replacement has the
    // same 60 bytes, so the trailer and the startxref value stay valid. Object 2 now claims object
    // 1's offset, where the header reads "1 0 obj".
    std::string line =
        fmt::format("{:010} 00000 n \n0000000000 00000 f \n0000000000 00000 f \n", o1);
    bad.replace(bad.find(line, table), line.size(),
                fmt::format("{:010} 00000 n \n{:010} 00000 n \n0000000000 00000 f \n", o1, o1));
    auto m = open_text(bad);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_TRUE(m->xref->as_merged());
    // A suspect is recorded as the offset of its section and the object number, here the table's
    // offset and 2.
    EXPECT_NE(std::find(m->suspects->begin(), m->suspects->end(),
                        std::pair<std::uint64_t, std::uint32_t>{table, 2}),
              m->suspects->end());
    // A hybrid stream that disagrees with its table is a conflict of that section.
    EXPECT_EQ(*m->xref_conflicts, (std::vector<xref::XrefConflict>{{table, 2}}));
    EXPECT_TRUE(d->xref_conflicts->empty());
}

TEST(OpenChain, ConflictRecordsNameNumbersASectionGaveTwoEntries) {
    // One table whose subsections name objects 2 and 3 twice: 2 with the
    // same entry (no conflict), 3 with another offset (a conflict), and 4
    // in use at offset 0 (suspect, but no conflict).
    std::string s = "%PDF-1.4\n";
    std::uint64_t o1 = s.size();
    s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::uint64_t o2 = s.size();
    s += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    std::uint64_t o3 = s.size();
    s += "3 0 obj\n(three)\nendobj\n";
    std::uint64_t table = s.size();
    // "0 5" gives entries to objects 0 to 4, and "2 2" repeats 2 and 3. The second row for 2 holds
    // o2 again, but the one for 3 holds o1 instead of o3, so 3 is the one number with two
    // different entries.
    s += fmt::format(
        "xref\n0 5\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n"
        "0000000000 00000 n \n2 2\n{:010} 00000 n \n{:010} 00000 n \n",
        o1, o2, o3, o2, o1);
    s += "trailer\n<< /Size 5 /Root 1 0 R >>\n";
    append_startxref(s, table);
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(*d->xref_conflicts, (std::vector<xref::XrefConflict>{{table, 3}}));
    EXPECT_EQ(d->xref->lookup(3, d->bytes()), XrefEntry::in_use(o3, 0));  // the first entry stays
    // Copies share the records; a document made in memory has none.
    auto copy = d->clone();
    // Comparing the pointers shows that both handles refer to one list, not to two equal ones.
    EXPECT_EQ(copy.xref_conflicts.get(), d->xref_conflicts.get());
    EXPECT_TRUE(Document::new_empty().xref_conflicts->empty());
}

TEST(OpenChain, HybridNamedAgainIsReadOnce) {
    std::string s = "%PDF-1.5\n";
    std::uint64_t o1 = s.size();
    s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] "
         "/Count 0 >>\nendobj\n";
    // The hybrid stream is object 3 and lists object 1 alone, while the table below lists 0 and 3.
    // Object 1 is therefore reached in the older revision through the stream.
    std::uint64_t xs = append_xref_stream(s, 3, {{1, o1, 0}}, "/Index [1 1] /Size 4");
    std::uint64_t table = s.size();
    s += fmt::format("xref\n0 1\n0000000000 65535 f \n3 1\n{:010} 00000 n \n", xs);
    s += fmt::format("trailer\n<< /Size 4 /Root 1 0 R /XRefStm {} >>\n", xs);
    // The update names the same hybrid stream; its small /Size forces the
    // merged read.
    std::uint64_t update =
        append_update(s, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}},
                      fmt::format("/Size 2 /Root 1 0 R /Prev {} /XRefStm {}", table, xs));
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_TRUE(d->xref->as_merged());
    // Sections are read newest first, so the update reads the stream at `xs` and the older table
    // is the one that names it again. That is why the note gives `table` and not `update`, and why
    // it may appear once only.
    EXPECT_EQ(
        std::count(d->notes->begin(), d->notes->end(),
                   fmt::format("hybrid /XRefStm at {} named again by the section at {}; read once",
                               xs, table)),
        1);
    EXPECT_EQ(d->revisions->size(), 2u);
    EXPECT_EQ(d->revisions->back().offset, update);
}

TEST(OpenChain, SizeTooSmallUsesTheMergedRead) {
    std::string s = minimal();
    // /Size 3 claims numbers 0 to 2 while the table lists up to 4. The next number has to come
    // from the highest one listed, 4 + 1 = 5; taking it from /Size would hand out 3, which is in
    // use.
    s.replace(s.find("/Size 5"), 7, "/Size 3");
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_TRUE(d->xref->as_merged());
    EXPECT_EQ(d->next_num, 5u);
}

TEST(OpenChain, StartxrefErrors) {
    auto missing = minimal();
    // Removes the nine letters of the last "startxref" and leaves its number and %%EOF, so the
    // keyword alone is missing. The search then fails at the end of the file, which is the
    // position the note reports.
    missing.erase(missing.rfind("startxref"), 9);
    auto d = open_text(missing);
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_EQ(d->notes->size(), 2u);
    EXPECT_EQ(
        (*d->notes)[0],
        fmt::format("cross-reference data unreadable (syntax error at byte {}: no startxref); "
                    "rebuilding from object headers",
                    missing.size()));
    EXPECT_EQ((*d->notes)[1], "rebuilt cross-reference index from 4 object headers");
    // A rebuilt index comes from object headers and not from sections, so there are no revisions
    // to list.
    EXPECT_TRUE(d->revisions->empty());

    auto negative = minimal();
    auto at = negative.rfind("startxref");
    // Ten bytes past the keyword's start is the first digit, after "startxref" and its line end.
    // The digits up to the next line end become "-1".
    negative.replace(at + 10, negative.find('\n', at + 10) - (at + 10), "-1");
    // The chain is read directly on a handle because Document::open would turn this failure into a
    // rebuild and a note. The error's position is that of the keyword, not of the number.
    auto b = Document(buffer_of(negative));
    std::vector<std::string> notes;
    auto chain = b.read_xref_chain(notes);
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error(), CosError::syntax("bad startxref value", at));
}

TEST(OpenChain, WhereARevisionEnds) {
    struct Case {
        const char* text;
        std::uint64_t start;
        std::optional<std::size_t> end;  // as an offset into `text`
    };
    const std::string two = "xref\nstartxref\n9\n%%EOF\r\n1 0 obj 1 endobj\nstartxref\n30\n%%EOF\n";
    // The end takes in up to two line-end bytes after %%EOF: in the second case %%EOF ends at 17,
    // two of the three line feeds are taken and the end is 19. A space is not taken, so the third
    // ends at 17. A lone %%EOF is enough, but with neither keyword, or a start past the text,
    // there is no end.
    const Case cases[] = {
        {"xref\ntrailer <<>>\nstartxref\n5\n%%EOF\r\nmore", 0, 37},
        {"startxref\n5\n%%EOF\n\n\nmore", 0, 19},
        {"startxref\n5\n%%EOF more", 0, 17},
        {"startxref\n5\n%%EOF", 0, 17},
        // No %%EOF before the next startxref: an update appended to a file
        // that lacked one ends it after the offset.
        {"startxref\n5\n1 0 obj 1 endobj\nstartxref\n12\n%%EOF\n", 0, 12},
        {"startxref\r\n5\r\n\r\nmore", 0, 14},
        {"startxref\n5\n", 0, 12},
        {"startxref 77", 0, 12},
        {"xref\ntrailer <<>>\n%%EOF\nmore", 0, 24},
        {"xref\ntrailer <<>>\n", 0, std::nullopt},
        {"startxref\n5\n%%EOF\n", 200, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string t = c.text;
        const std::vector<std::uint8_t> bytes(t.begin(), t.end());
        EXPECT_EQ(syntax::revision_end_from(bytes, c.start), c.end) << c.text;
    }
    // Each revision of a file with an update ends after its own %%EOF line.
    const std::vector<std::uint8_t> both(two.begin(), two.end());
    EXPECT_EQ(syntax::revision_end_from(both, 0), 24u);
    EXPECT_EQ(syntax::revision_end_from(both, 24), two.size());

    // The handle takes one end per revision, ascending; a position reads up
    // to the end of the revision holding it, and past the last, to the end
    // of the file.
    std::string s = minimal();
    std::uint64_t first = testing::last_startxref(s);
    // Taken before the update is appended, so this size is where the first revision ends and the
    // second begins.
    const std::size_t first_end = s.size();
    append_update(s, {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"}},
                  fmt::format("/Size 5 /Root 1 0 R /Prev {}", first));
    s += "junk after the last revision";
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_EQ(d->revision_limits->size(), 2u);
    EXPECT_EQ((*d->revision_limits)[0], first_end);
    // Position `first_end` - 1 is the first revision's last byte and `first_end` the second's
    // first, so the two sides of the limit must give different ends. The last check lies in the
    // trailing junk, beyond both limits.
    EXPECT_EQ(d->read_end(0), first_end);
    EXPECT_EQ(d->read_end(first_end - 1), first_end);
    EXPECT_EQ(d->read_end(first_end), (*d->revision_limits)[1]);
    EXPECT_EQ(d->read_end(s.size() - 3), s.size());
    // A rebuild reads the whole file.
    std::string r = minimal();
    // There is no object 7, so the catalog check fails and the file is rebuilt. Without revisions
    // there is no limit, and reading from 0 runs to the end of the file.
    r.replace(r.find("/Root 1 0 R"), 11, "/Root 7 0 R");
    auto rebuilt = open_text(r);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
    EXPECT_TRUE(rebuilt->revision_limits->empty());
    EXPECT_EQ(rebuilt->read_end(0), r.size());
}

#if defined(__unix__)
// The first revision of a file whose later revisions follow it (as in a
// linearized file, whose first-page section comes first) ends at its own
// %%EOF, found without reading the objects after it: here they lie in
// memory that can't be read, and reading them kills the child.
TEST(OpenChain, WhereARevisionEndsReadsNoFurther) {
    // Protection works on whole pages, so the layout is counted in pages: the first stays readable
    // and holds the first revision, the other two are closed.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* at = ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(at);
    std::memset(bytes, ' ', 3 * page);
    const std::string first = "xref\n0 1\n0000000000 65535 f \ntrailer <</Size 1/Prev 900>>\nstartxref\n0\n%%EOF\n";
    std::memcpy(bytes, first.data(), first.size());
    const std::string later = "1 0 obj 1 endobj\nstartxref\n40\n%%EOF\n";
    // The later revision ends exactly at the end of the mapping, so a search that begins at the
    // file's end would touch the closed pages at once.
    std::memcpy(bytes + 3 * page - later.size(), later.data(), later.size());
    // This has to come after both copies, since writing to the closed pages would fault here too.
    ASSERT_EQ(::mprotect(bytes + page, 2 * page, PROT_NONE), 0);
    const std::span<const std::uint8_t> file(bytes, 3 * page);
    // The call runs in a child process. A read of the closed pages ends the child by a signal, and
    // a wrong result ends it with code 1; both fail the expectation while the test program goes
    // on.
    EXPECT_EXIT(std::exit(syntax::revision_end_from(file, 0) == first.size() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    ::munmap(at, 3 * page);
}
#endif

TEST(OpenRepair, CatalogAndPrevChecks) {
    std::string s = minimal();
    s.replace(s.find("/Root 1 0 R"), 11, "/Root 7 0 R");
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_EQ(d->notes->size(), 2u);
    EXPECT_EQ(
        (*d->notes)[0],
        "cross-reference data does not lead to a valid catalog; rebuilding from object headers");
    // The broken /Root is not carried over: the rebuild finds object 1 as the catalog and names it
    // in the trailer.
    EXPECT_EQ(d->trailer.reference("Root"), (object::ObjRef{1, 0}));

    // An update that forgot /Prev: its section lacks the page tree.
    std::string u = minimal();
    // The new section lists the catalog, but without /Prev nothing leads to object 2, the page
    // tree that catalog names. A valid catalog alone is therefore not enough for the chain to be
    // accepted.
    append_update(u, {{1, "<< /Type /Catalog /Pages 2 0 R /Lang (en) >>"}}, "/Size 5 /Root 1 0 R");
    auto p = open_text(u);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_TRUE(p->prev_missing);
    EXPECT_TRUE(p->revisions->empty());
    EXPECT_EQ(p->notes->front(),
              "the file's last update has no /Prev link to its earlier revisions, so their objects "
              "(the page tree among them) are unreachable through the cross-reference chain; "
              "rebuilding from object headers");
    auto catalog = p->try_get(1);
    ASSERT_TRUE(catalog);
    // /Lang is in the update's catalog and not in the first one, so finding it shows that the
    // later body of object 1 won the rebuild.
    EXPECT_TRUE((*catalog)->as_dict()->contains("Lang"));
    EXPECT_TRUE(p->try_get(3).has_value());
}

TEST(OpenRepair, HeaderSupplementForOffByOneTable) {
    // The table says "0 5" but its first line is object 1's, so object 5
    // falls out of it.
    std::string s = PdfBuilder::minimal().object(5, "(five)").build();
    std::size_t table = testing::last_startxref(s);
    // One table row is 20 bytes. Both edits lie behind the table's start, so startxref still leads
    // to it, and the rows that remain are those of objects 1 to 5 under a heading that counts 0 to
    // 4.
    std::size_t first_line = s.find("0000000000 65535 f \n", table);
    s.erase(first_line, 20);
    s.replace(s.find("0 6\n", table), 3, "0 5");
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_TRUE(
        has_note(*d,
                 "the cross-reference data leaves out 1 objects the file contains; located them by "
                 "their object headers"));
    // Located objects are kept in `headers`, beside the entries read from the sections; object 5
    // is reached through them.
    EXPECT_FALSE(d->headers->empty());
    auto five = d->try_get(5);
    ASSERT_TRUE(five);
    EXPECT_EQ((*five)->as_string()->to_text(), "five");
}

TEST(OpenRepair, NewObjectsAreNumberedAboveLostReferences) {
    // Object 5 names outline item 6, which the file lost; a new object
    // numbered 6 would become the outline's first item.
    const std::string s = PdfBuilder()
                              .object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>")
                              .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
                              .object(5, "<< /Type /Outlines /First 6 0 R >>")
                              .build();
    const std::size_t table = testing::last_startxref(s);
    // The table says "0 5" but its first line is object 1's, so object 5
    // falls out of it and is located by its header; /Size 6 does not count
    // the lost item.
    std::string shifted = s;
    shifted.erase(shifted.find("0000000000 65535 f \n", table), 20);
    shifted.replace(shifted.find("0 6\n", table), 3, "0 5");
    // A table without /Size whose highest number is 5.
    std::string unsized = s;
    // Removes "/Size 6 " with its trailing space. The table stays as built, so the highest number
    // it lists, 5, would suggest 6 as the next one.
    unsized.erase(unsized.find("/Size 6 ", table), 8);
    for (const std::string& file : {shifted, unsized}) {
        auto d = open_text(file);
        ASSERT_TRUE(d) << d.error().message();
        // Revisions are present, so the sections were used. The counter is thus tested on the
        // ordinary path, not on a full rebuild.
        ASSERT_FALSE(d->revisions->empty());
        ASSERT_TRUE(d->try_get(5));
        // The number must clear the lost reference: 6 is named in object 5, so the new object gets
        // 7. Were it 6, /First would suddenly lead to this dictionary.
        EXPECT_EQ(d->add(Object(Dict{})), 7u) << file;
    }
}

TEST(OpenRebuild, ObjectsStreamsAndTrailerChoice) {
    // Two headers of object 5, object 7 both at a header and in an object
    // stream, object 9 in two object streams; no usable table.
    std::string s = "%PDF-1.7\n";
    s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] "
         "/Count 0 >>\nendobj\n";
    s += "5 0 obj\n(old)\nendobj\n5 0 obj\n(new)\nendobj\n7 0 obj\n(header)\nendobj\n";
    auto objstm = [&](int num, const std::string& members, int n, int first) {
        s += fmt::format(
            "{} 0 obj\n<< /Type /ObjStm /N {} /First {} /Length {} "
            ">>\nstream\n{}\nendstream\nendobj\n",
            num, n, first, members.size(), members);
    };
    // The header "7 0 9 9 " is eight bytes, hence /First 8. Object 7 starts at 0 with "(member)",
    // eight bytes and a space, so object 9 starts at 9.
    objstm(10, "7 0 9 9 (member) (first)", 2, 8);
    objstm(11, "9 0 (second)", 1, 4);
    // The startxref value lies far past the end, which forces the rebuild. The first trailer's
    // /Root names the page tree and not a catalog; the second one's names the catalog.
    s += "trailer\n<< /Root 2 0 R >>\ntrailer\n<< /Root 1 0 R /Size 12 /Prev 4 "
         ">>\nstartxref\n999999\n%%EOF\n";
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    // Seven headers are counted: 1, 2, 5 twice, 7, 10 and 11. Members of object streams have no
    // header of their own and do not add to it.
    EXPECT_EQ(d->notes->back(), "rebuilt cross-reference index from 7 object headers");
    // The later of two headers wins, and a header wins over a member of an object stream. Between
    // two object streams the order is the reverse: object 9 comes from the first.
    EXPECT_EQ(d->try_get(5).value()->as_string()->to_text(), "new");
    EXPECT_EQ(d->try_get(7).value()->as_string()->to_text(), "header");
    EXPECT_EQ(d->try_get(9).value()->as_string()->to_text(), "first");
    EXPECT_EQ(d->trailer.reference("Root"),
              (object::ObjRef{1, 0}));  // rank 1 beats the later rank 0
    EXPECT_FALSE(d->trailer.contains("Prev"));
}

TEST(OpenRebuild, TrailerFromStreamOrCatalogOrFailure) {
    std::string objects =
        "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    std::string xs = objects;
    // No startxref is appended, so the file is rebuilt and this stream's dictionary serves as the
    // trailer. The keys that describe the stream or its place in a chain must go, while /Root and
    // /Size stay.
    append_xref_stream(xs, 3, {{1, 1, 0}}, "/Root 1 0 R /Size 4 /Prev 7 /Index [9 1]");
    auto a = open_text(xs);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->trailer.reference("Root"), (object::ObjRef{1, 0}));
    for (const char* key : {"Type", "W", "Index", "Length", "Prev"})
        EXPECT_FALSE(a->trailer.contains(key)) << key;
    EXPECT_TRUE(a->trailer.contains("Size"));

    // With no trailer and no cross-reference stream, a new trailer is made from the catalog found
    // among the objects, and /Root is its one entry.
    auto b = open_text(objects);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->trailer.size(), 1u);
    EXPECT_EQ(b->trailer.reference("Root"), (object::ObjRef{1, 0}));

    // An object exists, but /Root names a missing one and object 1 is no catalog, so the error
    // differs from that of a file without objects.
    auto c =
        open_text("%PDF-1.7\n1 0 obj\n<< /Type /Pages >>\nendobj\ntrailer\n<< /Root 9 0 R >>\n");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), CosError::syntax("no document catalog found", 0));
    auto e = open_text("%PDF-1.7\nnothing here\n");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), CosError::syntax("no objects found", 0));
}

TEST(OpenCounter, SizeAndHighestNumber) {
    struct Case {
        std::string size;
        std::uint32_t next;
        bool exhausted;
    };
    // A usable /Size above the highest number wins, as 30 does over 4 + 1. A negative, fractional
    // or non-numeric one is ignored and the table gives 5. 4294967295 is the largest 32-bit
    // number, so the counter stands at its end and the note says that unused numbers will serve.
    for (const Case& c : std::vector<Case>{{"/Size 4294967295", 4294967295u, true},
                                           {"/Size 30", 30, false},
                                           {"/Size -5", 5, false},
                                           {"/Size 12.5", 5, false},
                                           {"/Size /Big", 5, false}}) {
        std::string s = minimal();
        // The trailer follows the table, so a value of another length moves neither an object nor
        // the table.
        s.replace(s.find("/Size 5"), 7, c.size);
        auto d = open_text(s);
        ASSERT_TRUE(d) << c.size;
        EXPECT_EQ(d->next_num, c.next) << c.size;
        EXPECT_EQ(has_note(*d, "exhausted trailer /Size; new objects use unused object numbers"),
                  c.exhausted);
    }
}

TEST(OpenCounter, ExhaustedObjectNumberIsDropped) {
    std::string s = minimal();
    // Adds a subsection of one row whose offset is a real object's, so the number alone is the
    // reason to drop it. If it were kept, one past the highest number would wrap to 0 in 32 bits.
    s.insert(s.find("trailer"), fmt::format("4294967295 1\n{:010} 00000 n \n", s.find("1 0 obj")));
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(*d->notes,
              std::vector<std::string>{"skipped exhausted xref object number 4294967295"});
    // The dropped number has no entry at all, not a free one, and the counter below ignores it.
    EXPECT_EQ(d->xref_entry(4294967295u), std::nullopt);
    EXPECT_EQ(d->next_num, 5u);
}

TEST(OpenChain, UnreadableOlderAndHybridSections) {
    // An older section that cannot be read fails the chain, and the file is
    // rebuilt; an unreadable hybrid section is only noted.
    std::string older = minimal();
    // Offset 5 lies inside the header line, where no section can start. The chain then fails as a
    // whole, since the objects of the older part could not be known.
    older.replace(older.find("/Root 1 0 R"), 11, "/Root 1 0 R /Prev 5");
    auto d = open_text(older);
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_EQ(d->notes->size(), 3u);
    EXPECT_TRUE((*d->notes)[0].starts_with("older cross-reference section at 5 is unreadable: "))
        << (*d->notes)[0];
    EXPECT_TRUE((*d->notes)[1].starts_with("cross-reference data unreadable ("));
    EXPECT_TRUE(d->revisions->empty());

    std::string hybrid = minimal();
    hybrid.replace(hybrid.find("/Root 1 0 R"), 11, "/Root 1 0 R /XRefStm 5");
    auto h = open_text(hybrid);
    ASSERT_TRUE(h) << h.error().message();
    ASSERT_EQ(h->notes->size(), 1u);
    EXPECT_TRUE((*h->notes)[0].starts_with("hybrid /XRefStm at 5 unreadable: ")) << (*h->notes)[0];
    // The table itself was read, so its revision stays and no rebuild takes place.
    EXPECT_EQ(h->revisions->size(), 1u);
}

TEST(OpenSecurity, EncryptedRefusedAndMissingDictionaryIgnored) {
    std::string s = PdfBuilder::minimal()
                        .object(9, "<< /Filter /Standard /V 1 /R 2 /O (x) /U (y) /P -4 >>")
                        .trailer("/Encrypt 9 0 R /ID [<01> <01>]")
                        .build();
    auto d = open_text(s);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().is<CosError::PasswordRequired>());

    std::string missing = PdfBuilder::minimal().trailer("/Encrypt 12 0 R").build();
    auto m = open_text(missing);
    ASSERT_TRUE(m) << m.error().message();
    // The dangling entry is removed from the trailer, so later readers of the trailer do not take
    // the file for encrypted.
    EXPECT_FALSE(m->trailer.contains("Encrypt"));
    EXPECT_TRUE(has_note(*m,
                         "the trailer names an /Encrypt dictionary that does not exist; reading "
                         "the file as unencrypted"));
}

TEST(OpenSecurity, CredentialsTakeThePasswordOverAndWipeTheGivenText) {
    // Both a password kept inside the string object and one on the heap.
    for (std::string text : {std::string("pw"), std::string(40, 'p')}) {
        // The copy has to be made first, because taking() overwrites `text` itself. Afterwards
        // `text` keeps its length and holds zero bytes, which the comparison checks.
        const std::string password = text;
        Credentials c = Credentials::taking(text);
        EXPECT_EQ(text, std::string(password.size(), '\0'));
        const auto* held = std::get_if<Credentials::Password>(&c.value);
        ASSERT_TRUE(held && held->text);
        EXPECT_EQ(held->text->view(), password);
    }
    // Without an argument the value is still a Password, but one that holds no text.
    const Credentials empty = Credentials::password();
    const auto* none = std::get_if<Credentials::Password>(&empty.value);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->text);
}

TEST(OpenLimits, StreamLimitIsStoredCapped) {
    // 2147483648 is 2^31 and lies above the cap, so the stored limit is kMaxDecodeLimit; the 1000
    // below fits and is stored as given.
    auto big = Document::open_with_stream_limit(buffer_of(minimal()), std::nullopt, 2147483648ull);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->decode_limit, kMaxDecodeLimit);
    // The file is not encrypted, so the password is not needed and giving one must not make the
    // opening fail.
    auto small = Document::open_with_stream_limit(buffer_of(minimal()), std::string("pw"), 1000);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->decode_limit, 1000u);
    // The second opening is given a buffer alone, so the limit of 1000 has to come from the handle
    // it is called on.
    auto again = small->open_with_same_credentials(buffer_of(minimal()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->decode_limit, 1000u);
}

TEST(OpenEmpty, NewEmptyDocument) {
    // The page tree is object 1 and the catalog object 2, so the catalog can name a number already
    // given out, and the next free one is 3.
    Document d = Document::new_empty();
    EXPECT_EQ(d.trailer.size(), 1u);
    EXPECT_EQ(d.trailer.reference("Root"), (object::ObjRef{2, 0}));
    EXPECT_EQ(d.next_num, 3u);
    EXPECT_EQ(d.version, "1.7");
    EXPECT_TRUE(d.notes->empty());
    EXPECT_TRUE(d.revisions->empty());
    auto pages = d.try_get(1);
    ASSERT_TRUE(pages);
    EXPECT_EQ((*pages)->as_dict()->get("Count")->as_int(), 0);
    auto catalog = d.try_get(2);
    ASSERT_TRUE(catalog);
    EXPECT_EQ((*catalog)->as_dict()->reference("Pages"), (object::ObjRef{1, 0}));
}

TEST(OpenSnapshot, MatchesBySourceTrailerAndOverlayIdentity) {
    auto buffer = buffer_of(minimal());
    Document d = *Document::open(buffer);
    state::ReadState snap = d.read_state();
    EXPECT_TRUE(snap.matches(d));
    Document copy = d;
    EXPECT_TRUE(snap.matches(copy));
    // The trailer is compared by what it holds: adding a key breaks the match, and removing it
    // again restores it.
    copy.trailer.set("Extra", Object::integer(1));
    EXPECT_FALSE(snap.matches(copy));
    copy.trailer.remove("Extra");
    EXPECT_TRUE(snap.matches(copy));
    // Changed objects are compared by identity, not by value: setting object 3 to the very content
    // it already had is still a change to the snapshot.
    Object same = **copy.try_get(3);
    copy.set(3, 0, same);
    EXPECT_FALSE(snap.matches(copy));
    // Opening the same buffer again gives a handle with equal content that still does not match,
    // so a snapshot belongs to one opening and its copies, not to the bytes.
    EXPECT_FALSE(snap.matches(*Document::open(buffer)));
}

}  // namespace
}  // namespace open_test
}  // namespace dovel_cos::document
