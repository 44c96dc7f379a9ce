/*
 * Builds small PDFs in memory whose page draws Forms, runs prepare on them, and checks the counts,
 * the notes and what became of the document. Inlining is judged by the rewritten page content and
 * the extracted lines, an unchanged document by an empty modified_objects. The last tests turn to
 * the editor's font functions: listing embedded programs, registering a font file and choosing a
 * free resource key. Each test opens its own documents, so no document state passes between them.
 */
#include "edit/text/forms.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "edit/text/blocks.h"
#include "edit/text/editor.h"
#include "edit/text/test_pages.h"
#include "testing/corpus.h"
#include "fonts/without_own_faces.h"

namespace dovel_edit::text::forms {
namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_edit::testing::kHelvetica;
using dovel_edit::testing::line_texts;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::page_content;
using Document = dovel_cos::document::Document;

constexpr const char* kTextForm = "BT /F1 10 Tf 20 200 Td (in the form) Tj ET";

// A page drawing `content` with Forms X0, X1, ... (objects 10, 11, ...),
// each with the page's font and the next Form in its resources.
Document page_with_forms(std::string_view content, const std::vector<std::string>& forms) {
    std::string xobjects;
    for (std::size_t i = 0; i < forms.size(); ++i) xobjects += fmt::format("/X{} {} 0 R ", i, 10 + i);
    auto b = dovel_edit::testing::text_page(content, "<</Font <</F1 5 0 R>> /XObject <<" + xobjects + ">>>>");
    for (std::size_t i = 0; i < forms.size(); ++i) {
        // Only the next Form is reachable from inside this one: with two Forms, X0 lists X1 as
        // object 11 and X1 lists no XObjects. Nesting therefore ends at the last Form.
        std::string inner = i + 1 < forms.size() ? fmt::format("/XObject <</X{} {} 0 R>>", i + 1, 11 + i) : "";
        b.stream(static_cast<std::uint32_t>(10 + i),
                 "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources <</Font <</F1 5 0 R>> " + inner + ">>",
                 forms[i]);
    }
    return open_pdf(b.build());
}

TEST(PrepareGroupedText, InlinesFormsThatDrawText) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> forms;
        std::uint64_t prepared;
        std::size_t notes;
    };
    // The prepared figure counts placements, not Forms: one Form drawn twice gives 2. In the
    // nested case the first pass inlines X0, which brings X1's Do into the page for the next pass,
    // so 1 + 1 is again 2.
    const Case cases[] = {
        {"no Forms", "BT /F1 10 Tf 20 20 Td (page) Tj ET", {}, 0, 0},
        {"a Form without text stays", "/X0 Do", {"0 0 10 10 re f"}, 0, 0},
        {"a Form drawn twice", "/X0 Do q 1 0 0 1 0 -50 cm /X0 Do Q", {kTextForm}, 2, 0},
        {"a text Form in a text Form", "/X0 Do",
         {"BT /F1 10 Tf 20 260 Td (outer) Tj ET /X1 Do", "BT /F1 10 Tf 20 100 Td (inner) Tj ET"}, 2, 0},
    };
    for (const Case& c : cases) {
        Document doc = page_with_forms(c.content, c.forms);
        const auto before = blocks::text_blocks(doc, 0);
        auto r = prepare(doc, 0);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(r->prepared_groups, c.prepared) << c.name;
        EXPECT_EQ(r->repaired_fonts, 0u) << c.name;
        EXPECT_EQ(r->refused_groups.size(), c.notes) << c.name;
        // The remaining checks hold only after inlining; a Form without text keeps its Do operator
        // in the page.
        if (c.prepared == 0) {
            EXPECT_TRUE(doc.modified_objects().empty()) << c.name;
            continue;
        }
        const std::string content = page_content(doc);
        EXPECT_EQ(content.find(" Do"), std::string::npos) << c.name << "\n" << content;
        // The text is the page's own now, and editable.
        auto lines = lines::text_lines(doc, 0);
        ASSERT_TRUE(lines);
        for (const auto& l : *lines) EXPECT_FALSE(l.in_form) << c.name << ": " << l.text;
        const auto& notes = *doc.notes;
        EXPECT_NE(std::find(notes.begin(), notes.end(),
                            fmt::format("Prepared {} grouped text placement(s) on page 1 for direct source-text editing",
                                        c.prepared)),
                  notes.end())
            << c.name;
    }
}

TEST(PrepareGroupedText, Limits) {
    // 65 distinct placements, none with text, fail the call.
    std::vector<std::string> forms(65, "0 0 1 1 re f");
    std::string content;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        // Widths running from 1 to 65 make each Form's content different, and 65 is one more than
        // kMaxPlacements allows.
        forms[i] = fmt::format("0 0 {} 1 re f", i + 1);
        content += fmt::format("/X{} Do\n", i);
    }
    Document many = page_with_forms(content, forms);
    auto refused = prepare(many, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kTooManyPlacements);
    EXPECT_TRUE(many.modified_objects().empty());

    // A Form without text drawn 100 times counts once.
    std::string hundred;
    // One hundred draws exceed 64 as well, so success here shows that repeats of the same
    // placement are not counted again.
    for (int i = 0; i < 100; ++i) hundred += "/X0 Do\n";
    Document repeated = page_with_forms(hundred, {"0 0 10 10 re f"});
    auto once = prepare(repeated, 0);
    ASSERT_TRUE(once) << once.error().message();
    EXPECT_EQ(once->prepared_groups, 0u);

    // Text nine Forms deep: eight levels are inlined, the ninth noted.
    constexpr int kDepth = 9;
    // Level i is drawn at y 280 - 20 * i, so the nine lines run from 280 down to 120. Passes 0 to
    // 7 inline X0 to X7; pass 8 finds X8 still holding text and only notes it.
    std::vector<std::string> chain;
    for (int i = 0; i < kDepth; ++i)
        chain.push_back(fmt::format("BT /F1 8 Tf 10 {} Td (level {}) Tj ET", 280 - 20 * i, i) +
                        (i + 1 < kDepth ? fmt::format(" /X{} Do", i + 1) : ""));
    Document deep = page_with_forms("/X0 Do", chain);
    auto levels = prepare(deep, 0);
    ASSERT_TRUE(levels) << levels.error().message();
    EXPECT_EQ(levels->prepared_groups, 8u);
    ASSERT_EQ(levels->refused_groups.size(), 1u);
    EXPECT_EQ(levels->refused_groups[0], "X8: its text is grouped more than 8 levels deep");
}

TEST(PrepareGroupedText, AddsALineFeedOnlyAfterNoWhiteSpace) {
    // Nothing separates q from the name here. Putting the Form's BT straight after it would read
    // as the single token qBT, so a line feed must come between.
    Document doc = page_with_forms("q/X0 Do Q", {kTextForm});
    ASSERT_TRUE(prepare(doc, 0));
    const std::string content = page_content(doc);
    EXPECT_EQ(content.rfind("q\n", 0), 0u) << content;
    EXPECT_EQ(line_texts(doc), std::vector<std::string>{"in the form"});
}

TEST(PrepareGroupedText, PageErrorsLeaveTheDocument) {
    Document doc = page_with_forms("/X0 Do", {kTextForm});
    // Pages are 0-based in the call and 1-based in the message, hence 4 is reported as page 5.
    auto r = prepare(doc, 4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "page 5 does not exist");
}

// ---- the editor's fonts ----

std::vector<std::uint8_t> file_bytes(const char* path) {
    // A file that cannot be opened yields an empty vector, which the caller uses to skip.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EditorFonts, ListsEmbeddedProgramsAndRegistersFiles) {
    // Kept as a named local so that it lasts for the whole test; a temporary would end with its
    // statement.
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    Document doc = open_pdf(dovel_edit::testing::text_page("BT /F1 10 Tf 20 20 Td (a) Tj ET").build());
    auto none = editor::text_editor_fonts(doc, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());  // a standard Type 1 font has no program
    EXPECT_EQ(editor::text_editor_fonts(doc, 2).error().message(), "page 3 does not exist");

    const auto font = file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // Skipping returns from the test, so the junk-font checks below run only where this font is
    // installed.
    if (font.empty()) GTEST_SKIP() << "fonts-dejavu-core not installed";
    ASSERT_TRUE(editor::register_text_font(doc, 0, font));
    auto listed = editor::text_editor_fonts(doc, 0);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE((*listed)[0].resource.starts_with("DVFull")) << (*listed)[0].resource;
    EXPECT_EQ((*listed)[0].font, "DejaVuSans");

    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
    Document untouched = open_pdf(dovel_edit::testing::text_page("BT /F1 10 Tf 20 20 Td (a) Tj ET").build());
    // Bytes that are no font must be refused with the document left untouched.
    EXPECT_FALSE(editor::register_text_font(untouched, 0, junk));
    EXPECT_TRUE(untouched.modified_objects().empty());
}

TEST(EditorFonts, BuiltinThaiKeyIsFree) {
    // Only the keys matter, so plain integers serve as values: a taken key gets one more
    // underscore until a free one is found.
    Dict fonts;
    EXPECT_EQ(editor::builtin_thai_choice(fonts), "builtin:thai");
    fonts.set("builtin:thai", Object::integer(1));
    EXPECT_EQ(editor::builtin_thai_choice(fonts), "builtin:thai_");
    fonts.set("builtin:thai_", Object::integer(1));
    EXPECT_EQ(editor::builtin_thai_choice(fonts), "builtin:thai__");
}

}  // namespace
}  // namespace dovel_edit::text::forms
