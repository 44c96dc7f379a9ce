// The bound on the numbers references name, read from bytes without parsing,
// and the numbers a repaired document hands out with it.
#include "cos/document/reference_scan.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "cos/document/open_test_util.h"
#include "cos/document/state.h"

namespace dovel_cos::document {
namespace {

std::optional<std::uint32_t> bound_of(const std::string& text) {
    return reference_scan::highest_reference(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(ReferenceScan, BoundsEveryReferenceTheObjectReaderReads) {
    struct Case {
        const char* bytes;
        std::uint32_t bound;
    };
    const Case cases[] = {
        {"<< /Kids [3 0 R 12 0 R 7 0 R] >>", 12},
        {"<</A 12 0 R/B 4 0 R>>", 12},
        {"[1 0 R\r\n2 0\nR]", 2},
        // Comments may stand between the three tokens.
        {"[12 % number\n0 R]", 12},
        {"[12 0 % generation\nR]", 12},
        {"[12 %a\n%b\n0 %c\r%d\nR]", 12},
        // A "%" inside a string on the line starts no comment.
        {"[(5%) 12 0 R]", 12},
        {"[(5%) 12 %x\n0 R]", 12},
        {"[0000000000012 0 R]", 12},
        {"[+12 0 R]", 12},
        {"[4294967295 0 R]", 4294967295u},
        // Not references: no R keyword of its own, a number too large.
        {"[12 0R 13 0 RG 14 0 obj]", 0},
        {"[4294967296 0 R 99999999999 0 R]", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(bound_of(c.bytes), c.bound) << c.bytes;
}

TEST(ReferenceScan, LeavesTheBoundUnknownWhereCommentsCannotBeToldApart) {
    // Every "%" of the line might start a comment that hides the number.
    EXPECT_EQ(bound_of("[" + std::string(200, '%') + "\n1 0 R]"), 1u);
    EXPECT_EQ(bound_of("[1 " + std::string(200, '%') + "\n0 R]"), std::nullopt);
    EXPECT_EQ(bound_of("[1 " + std::string(10'000, 'x') + "%\n0 R]"), std::nullopt);
}

// A file without a usable cross-reference table (so that it is rebuilt)
// whose object 5 sits in object stream 4, hex-encoded so that its text
// stands nowhere in the file's bytes; object 5 names the lost object
// `lost`, which nothing else names.
std::string lost_in_object_stream(const std::string& lost_ref, const std::string& trailer_size) {
    const std::string member =
        "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /P 3 0 R /Popup " + lost_ref + " >>";
    const std::string header = "5 0 ";
    std::string hex;
    for (const char ch : header + member) hex += fmt::format("{:02X}", static_cast<unsigned char>(ch));
    hex += ">";
    std::string s = "%PDF-1.5\n";
    s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    s += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
    s += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Annots [5 0 R] >>\nendobj\n";
    s += fmt::format(
        "4 0 obj\n<< /Type /ObjStm /N 1 /First {} /Filter /ASCIIHexDecode /Length {} >>\nstream\n{}\nendstream\n"
        "endobj\n",
        header.size(), hex.size(), hex);
    s += "trailer\n<< /Root 1 0 R " + trailer_size + ">>\n%%EOF\n";
    return s;
}

TEST(ReferenceScan, RepairedFileNeverHandsOutANumberNamedOnlyInsideAnObjectStream) {
    struct Case {
        const char* lost_ref;
        const char* size;
        std::uint32_t first_new;
    };
    const Case cases[] = {
        {"12 0 R", "", 13},
        {"12 %lost\n0 R", "", 13},
        {"25 0 R", "/Size 20 ", 26},
        {"12 0 R", "/Size 20 ", 20},
    };
    for (const Case& c : cases) {
        const std::string file = lost_in_object_stream(c.lost_ref, c.size);
        ASSERT_EQ(file.find(c.lost_ref), std::string::npos);
        auto d = testing::open_text(file);
        ASSERT_TRUE(d) << d.error().message();
        ASSERT_TRUE(d->numbers_above_references) << c.lost_ref;
        // Nothing is read before the new number is asked for (an object read
        // notes the numbers it names).
        EXPECT_EQ(d->add(Object(Dict{})), c.first_new) << c.lost_ref << " " << c.size;
        auto member = d->try_get(5);
        ASSERT_TRUE(member && *member && (*member)->as_dict()) << c.lost_ref;
    }
}

// A file whose trailer has no /Size (so that its first new number is raised
// above its references) and whose table places object 3, a page, at a wrong
// offset (so that reading it shows the table to be wrong).
std::string misplaced_page() {
    std::string s = "%PDF-1.4\n";
    const std::size_t one = s.size();
    s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const std::size_t two = s.size();
    s += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
    s += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] >>\nendobj\n";
    const std::size_t xref = s.size();
    s += "xref\n0 4\n0000000000 65535 f \n";
    for (const std::size_t at : {one, two, one}) s += fmt::format("{:010} 00000 n \n", at);
    s += fmt::format("trailer\n<< /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
    return s;
}

TEST(ReferenceScan, ACopysOwnObjectsLeaveTheOtherCopiesNumbersAlone) {
    // One copy names its new object from the catalog; the page is read
    // (the table is found wrong) and the copy asks for another number, which
    // walks every reference: the number the copy gave its own object is no
    // number the file names, and another copy hands it out as well.
    auto d = testing::open_text(misplaced_page());
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_TRUE(d->numbers_above_references);
    Document a = d->clone();
    Document b = d->clone();
    const std::uint32_t first = a.add(Object(Dict{}));
    ASSERT_TRUE(a.update_dict(ObjRef{1, 0}, [&](Dict& catalog) { catalog.set("X", Object::reference(first, 0)); }));
    auto page = d->try_get(3);
    ASSERT_TRUE(page && *page && (*page)->as_dict());
    ASSERT_TRUE(d->named->misplaced.load());
    EXPECT_EQ(a.add(Object(Dict{})), first + 1);
    EXPECT_EQ(b.add(Object(Dict{})), first);
}

TEST(ReferenceScan, FirstNewNumberOfARepairedFileReadsNoObjectWhenTheSizeCoversEveryReference) {
    // The trailer's /Size lies above every reference the bytes can hold:
    // the counter stands, and the new number is found without loading the
    // document's objects (object stream 4 alone is read, for its members).
    auto d = testing::open_text(lost_in_object_stream("12 0 R", "/Size 20 "));
    ASSERT_TRUE(d) << d.error().message();
    const std::uint64_t before = state::file_loads();
    EXPECT_EQ(d->add(Object(Dict{})), 20u);
    EXPECT_LE(state::file_loads() - before, 1u);
}

}  // namespace
}  // namespace dovel_cos::document
