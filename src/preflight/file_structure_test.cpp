/*
 * Tests the header, trailer and object list checks on small documents built as text. Each case
 * alters the minimal document, opens it, and compares the verdict of the single check or the
 * messages that verify returns. Some tests also change fields of the opened document, to separate
 * what is read from the file from what a save would write.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "preflight/header.h"
#include "preflight/objects.h"
#include "preflight/test_docs.h"
#include "preflight/trailer.h"
#include "preflight/verify.h"

namespace dovel_preflight::file_structure_test {

using namespace dovel_preflight::test_docs;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// The minimal document with its first 15 bytes ("%PDF-1.7", LF, the binary
// comment, LF) replaced by `header`, which keeps the length so that every
// offset stays right.
Document with_header(const std::string& header) {
    std::string text = PdfBuilder::minimal().build();
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and can't be
    // used in a function that returns a Document.
    EXPECT_EQ(header.size(), 15u);
    text.replace(0, 15, header);
    return open_text(text);
}

TEST(Header, Verdicts) {
    struct Case {
        std::string header;
        bool version_bad;
        bool comment_bad;
    };
    // Every header must be 15 bytes, so rows with a longer version line, such as the one with CR
    // LF, give up the LF after the comment and still expect a good comment. The literal before "A"
    // is split because a hex escape takes in all the hex digits that follow it.
    const Case cases[] = {
        {"%PDF-1.4\r\n%\xE2\xE3\xCF\xD3", false, false},
        {"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", false, false},
        {"%PDF-1.0\r%\xE2\xE3\xCF\xD3\n", false, false},
        {"%PDF-1.7 \n%\xE2\xE3\xCF\xD3", true, false},   // a space before the end of line
        {"%PDF-1.7\n%\xE2\xE3\xCF" "A\n", false, true},  // three high bytes, then a letter
        {"%PDF-1.7%\xE2\xE3\xCF\xD3xx", true, true},     // no end of line after the version
        {"%PDF-2.0\n%\xE2\xE3\xCF\xD3\n", true, false},
        {"%PDF-1.8\n%\xE2\xE3\xCF\xD3\n", true, false},
        {"%PDF-1.10\n%\xE2\xE3\xCF\xD3", true, false},
        {"xx%PDF-1.7\n%\xE2\xE3\xCF", true, false},      // bytes before the header
        {"%PDF-1.7\n\xE2\xE3\xCF\xD3\n\n", false, true},  // no "%"
    };
    for (const auto& c : cases) {
        const auto v = header::check(with_header(c.header));
        EXPECT_EQ(v.version_bad, c.version_bad) << c.header;
        EXPECT_EQ(v.comment_bad, c.comment_bad) << c.header;
    }
}

TEST(Header, FullSaveJudgesTheVersionItWillWrite) {
    auto doc = with_header("xx%PDF-1.7\n%\xE2\xE3\xCF");
    doc.full_rewrite = true;
    // These same header bytes give a bad version in the Verdicts table, so a good verdict here
    // shows that doc.version is judged instead. The parentheses keep the macro from splitting its
    // arguments at the comma inside the braces.
    EXPECT_EQ(header::check(doc), (header::Verdict{false, false}));
    for (const auto& [version, bad] : std::vector<std::pair<std::string, bool>>{
             {"2.0", true}, {"1.7", false}, {"1.75", false}, {"1.", true}, {"1.9", true}}) {
        doc.version = version;
        EXPECT_EQ(header::check(doc), (header::Verdict{bad, false})) << version;
    }
    // The reverse case: the header in the file is a good one, and the version set on the document
    // is bad. It also shows that security_changed is enough, without full_rewrite being set.
    auto fresh = with_header("%PDF-1.4\r\n%\xE2\xE3\xCF\xD3");
    fresh.security_changed = true;
    fresh.version = "2.0";
    EXPECT_EQ(header::check(fresh), (header::Verdict{true, false}));
}

TEST(Header, VerifyReportsBoth) {
    auto doc = with_header("%PDF-1.7%\xE2\xE3\xCF\xD3xx");
    const auto issues = verify(doc, Level::A2b);
    // ASSERT stops the test here, before a short list could be indexed past its end.
    ASSERT_GE(issues.size(), 3u);
    EXPECT_EQ(issues[1].message, "The file doesn't start with a %PDF-1.0 to %PDF-1.7 header line");
    EXPECT_EQ(issues[2].message, "The file header isn't followed by a comment of four bytes above 127");
    EXPECT_TRUE(issues[1].fixable);
}

TEST(Trailer, Identifier) {
    struct Case {
        std::string entries;
        trailer::Id want;
    };
    // Objects 5 and 6 are added for every row, so a reference may stand for one string or for the
    // whole array. Object 99 isn't added: a reference to it counts as a missing identifier, as
    // null does, and not as a malformed one.
    const Case cases[] = {
        {"", trailer::Id::IdMissing},
        {"/ID [<01> <02>]", trailer::Id::IdValid},
        {"/ID [(a) 5 0 R]", trailer::Id::IdValid},
        {"/ID [<01>]", trailer::Id::IdMalformed},
        {"/ID [<01> <>]", trailer::Id::IdMalformed},
        {"/ID [<01> <02> <03>]", trailer::Id::IdMalformed},
        {"/ID (ab)", trailer::Id::IdMalformed},
        {"/ID [<01> 7]", trailer::Id::IdMalformed},
        {"/ID 99 0 R", trailer::Id::IdMissing},
        {"/ID null", trailer::Id::IdMissing},
        {"/ID 6 0 R", trailer::Id::IdValid},
    };
    for (const auto& c : cases) {
        auto pdf = PdfBuilder::minimal();
        pdf.object(5, "(b)");
        pdf.object(6, "[<01> <02>]");
        pdf.trailer(c.entries);
        EXPECT_EQ(trailer::check(open_pdf(pdf)), c.want) << c.entries;
    }
}

TEST(Trailer, VerifyFindings) {
    struct Case {
        std::string entries;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"", {"The trailer has no file identifier (ID)"}},
        {"/ID [<01>]", {"The file identifier (ID) in the trailer isn't two non-empty strings"}},
        {"/ID [<01> <02>]", {}},
    };
    for (const auto& c : cases) {
        auto pdf = PdfBuilder::minimal();
        pdf.trailer(c.entries);
        auto issues = verify(open_pdf(pdf), Level::A2b);
        // Drops the first finding, which these rows don't test; even the row with a valid
        // identifier has it. The comparison below is exact, so any other finding about the minimal
        // document would fail every row.
        issues.erase(issues.begin());
        EXPECT_EQ(messages(issues), c.want) << c.entries;
    }
    // An /Encrypt of any value counts.
    auto pdf = PdfBuilder::minimal();
    pdf.trailer("/ID [<01> <02>]");
    auto doc = open_pdf(pdf);
    // Set after opening, so the parser never meets an /Encrypt entry in the text.
    doc.trailer.set("Encrypt", Object());
    EXPECT_TRUE(has(verify(doc, Level::A2b), "The document is encrypted"));
}

TEST(ObjectList, AscendingWithUnreadableAsNull) {
    auto pdf = PdfBuilder::minimal();
    pdf.object(7, "<< /A 1 >>");
    std::string text = pdf.build();
    // Damage object 7's body so it cannot be read at its offset.
    const auto at = text.find("7 0 obj");
    // The replacement has the same length, so the offsets of everything else in the file stay
    // right.
    text.replace(at, 7, "7 0 xbj");
    const auto doc = open_text(text);
    const auto list = objects(doc);
    ASSERT_GE(list.size(), 4u);
    // The strict comparison also rules out two entries with the same object number.
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].first.num, list[i].first.num);
    EXPECT_EQ(list[0].first, (ObjRef{1, 0}));
    // Code that walks the list, such as direct_roles, dereferences each pointer without testing
    // it, so an object that can't be read must still have a value.
    for (const auto& [ref, object] : list) ASSERT_TRUE(object != nullptr);
    // The same objects as the document's own loads share.
    EXPECT_EQ(list[0].second.get(), doc.get(1, 0).get());
}

}  // namespace dovel_preflight::file_structure_test
