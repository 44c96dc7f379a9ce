// The XObject names drawn through a resource holder: the pages, their
// appearances, and the forms, tiling patterns, Type 3 glyphs and soft-mask
// groups the resources lead to; no answer when anything can't be read; and
// the entries the removal of undrawn XObjects may take.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cos/budget.h"
#include "redact/interp/unlink.h"
#include "redact/interp/unlink_fixture.h"
#include "redact/test_util.h"

namespace {
namespace names_through_holder {

using namespace dovel_redact;
using namespace dovel_redact::interp;
using Names = std::set<std::string>;

using unlink_fixture::Obj;

// Catalog 1, pages 2 holding /Resources 20, page 3 under it with the given
// entries; objects from 4 are the case's.
Document holder_doc(const std::string& page, const std::vector<Obj>& objects) {
    // The page has no /Resources of its own and inherits object 20 from its parent, so each case
    // has to supply object 20.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 20 0 R >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " + page + " >>");
    unlink_fixture::add(b, objects);
    return test_util::open_built(b);
}

// Gives an empty dictionary when object 20 is missing or isn't one.
Dict resources(const Document& doc) {
    auto held = doc.get(20, 0);
    const Dict* d = dict_of(held.get());
    return d ? *d : Dict();
}

// Without the page the span is empty, so neither the content nor the annotations of page 3 are
// read and only the resources count.
std::optional<Names> drawn(const Document& doc, bool with_page) {
    std::vector<ObjRef> pages;
    if (with_page) pages.push_back({3, 0});
    return prune::names_drawn(doc, resources(doc), pages, prune::page_index(doc));
}

TEST(NamesDrawn, WhatTheWalkReads) {
    struct Case {
        const char* name;
        // Entries spliced into the page dictionary as text, such as /Contents or /Annots.
        std::string page;
        // An object with a third member is a stream, and its second member is then the stream's
        // entries without the angle brackets; one with two members is written as it stands.
        std::vector<Obj> objects;
        bool with_page;
        // No value stands for a walk that gave up, which differs from an empty set of names.
        std::optional<Names> answer;
    };
    // Expected names come from the operators inside the streams, not from the resource keys: form
    // /F whose content is /B Do yields B. A Do with a string operand adds nothing, and image data
    // that happens to read /NotContent Do must not show up.
    const std::vector<Case> cases = {
        {"the page's content", "/Contents 30 0 R", {{20, "<< >>"}, {30, "", std::string("/A Do (x) Do")}}, true,
         Names{"A"}},
        {"a holder with no pages: only its resources", "/Contents 30 0 R",
         {{20, "<< /XObject << /F 10 0 R >> >>"},
          {10, "/Subtype /Form", std::string("/B Do")},
          {30, "", std::string("/A Do")}},
         false, Names{"B"}},
        {"normal and down appearances",
         "/Annots [40 0 R << /AP << /D << /On 42 0 R /Off 5 >> >> >>]",
         {{20, "<< >>"},
          {40, "<< /AP << /N 41 0 R >> >>"},
          {41, "", std::string("/N1 Do")},
          {42, "", std::string("/D1 Do")}},
         true, Names{"D1", "N1"}},
        {"a tiling pattern, a Type 3 glyph and a soft-mask group draw Im0",
         "",
         {{20, "<< /Pattern << /P 10 0 R >> /Font << /T3 11 0 R /H << /Subtype /Type1 >> >> "
               "/ExtGState << /G << /SMask << /G 13 0 R >> >> >> >>"},
          {10, "/PatternType 1 /Resources << >>", std::string("/Im0 Do")},
          {11, "<< /Subtype /Type3 /CharProcs << /a 12 0 R >> /Resources << /XObject << /F 14 0 R >> >> >>"},
          {12, "", std::string("/Im1 Do")},
          {13, "/Subtype /Form", std::string("/Im2 Do")},
          {14, "/Subtype /Form", std::string("/Im3 Do")}},
         true, Names{"Im0", "Im1", "Im2", "Im3"}},
        {"a reachable form never drawn, nested resources followed",
         "",
         {{20, "<< /XObject << /F 10 0 R /I 11 0 R >> >>"},
          {10, "/Subtype /Form /Resources << /XObject << /G 12 0 R >> >>", std::string("/X Do")},
          {11, "/Subtype /Image", std::string("/NotContent Do")},
          {12, "/Subtype /Form", std::string("/Y Do")}},
         true, Names{"X", "Y"}},
        {"/PatternType 1.0 is tiling, 2 is not read",
         "",
         {{20, "<< /Pattern << /A 10 0 R /B 11 0 R /C 12 0 R >> >>"},
          {10, "/PatternType 1.0", std::string("/T Do")},
          {11, "/PatternType 2", std::string("/S Do")},
          {12, "<< /PatternType 1 >>"}},
         true, Names{"T"}},
        {"an undecodable form anywhere gives no answer",
         "",
         {{20, "<< /XObject << /F 10 0 R >> >>"}, {10, "/Subtype /Form /Filter /Mystery", std::string("x")}},
         true, std::nullopt},
        {"a damaged form gives no answer",
         "",
         {{20, "<< /XObject << /F 10 0 R >> >>"}, {10, "/Subtype /Form /Filter /FlateDecode", std::string("x")}},
         true, std::nullopt},
        {"a damaged page content gives no answer", "/Contents 30 0 R",
         {{20, "<< >>"}, {30, "/Filter /FlateDecode", std::string("not flate")}}, true, std::nullopt},
        {"a stray delimiter does not", "/Contents 30 0 R", {{20, "<< >>"}, {30, "", std::string("/A Do ) /B Do")}},
         true, Names{"A", "B"}},
    };
    for (const Case& c : cases) {
        const Document doc = holder_doc(c.page, c.objects);
        // The case's name is printed on failure, since all the cases share this one line.
        EXPECT_EQ(drawn(doc, c.with_page), c.answer) << c.name;
    }
}

// Resources whose /XObject names `forms` forms, each drawing its own name.
Document many_forms(std::size_t forms) {
    // Form i is object 100 + i, which keeps clear of objects 1, 2 and 20. For i = 0 the resources
    // hold /F0 100 0 R and that form draws /N0. Key and drawn name differ, so a name in the answer
    // proves that its stream was read.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 /Resources 20 0 R >>");
    std::string xobjects = "<< /XObject << ";
    for (std::size_t i = 0; i < forms; ++i) {
        const auto num = static_cast<std::uint32_t>(100 + i);
        xobjects += fmt::format("/F{} {} 0 R ", i, num);
        b.stream(num, "/Subtype /Form", fmt::format("/N{} Do", i));
    }
    // Written last because the dictionary's text is gathered while the forms are added.
    b.object(20, xobjects + ">> >>");
    return test_util::open_built(b);
}

// Each form costs one item and the queued resources cost none, so a document with exactly the
// limit uses up the budget and still gets its answer. One form more finds no item left.
TEST(NamesDrawn, FiftyThousandStreamsAtMost) {
    // Taken from the budget's own constant, so the test follows a change of the limit.
    const std::size_t limit = dovel_cos::budget::kPageItems;
    const Document at = many_forms(limit);
    const auto answer = drawn(at, false);
    // Stops the test here when there is no answer, because the next line dereferences it.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), limit);
    EXPECT_FALSE(drawn(many_forms(limit + 1), false)) << "the next stream to read gives no answer";
}

TEST(UndrawnCandidates, FormsAndImagesByReference) {
    const Document doc =
        holder_doc("", {{20, "<< /XObject << /F 10 0 R /I 11 0 R /P 12 0 R /D << /Subtype /Image >> /N 13 0 R "
                             "/M 99 0 R /R 14 0 R >> >>"},
                        {10, "/Subtype /Form", std::string("")},
                        {11, "/Subtype /Image", std::string("")},
                        {12, "/Subtype /PS", std::string("")},
                        {13, "<< /Subtype /Image >>"},
                        {14, "/Subtype 15 0 R", std::string("")},
                        {15, "/Image"}});
    // Compared as a vector, so the order of the names counts as well.
    EXPECT_EQ(prune::undrawn_candidates(doc, resources(doc)), (std::vector<std::string>{"F", "I"}));
}

}  // namespace names_through_holder
}  // namespace
