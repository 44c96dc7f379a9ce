// The object selection tools through the dispatch: listing with references
// and generation, the selection reader's messages, moving, copying,
// cutting and pasting on the same page and into another document, checked
// by saving the pasted document and reading it with qpdf and pdftotext.
#include "automation/object_tools.h"

#include <gtest/gtest.h>

#include "automation/dispatch.h"
#include "edit/objects/fixture.h"
#include "testing/corpus.h"

namespace dovel_automation::object_tools_test {
namespace {

using nlohmann::json;
using dovel_automation::Automation;
using dovel_automation::Output;

// Copies the fixture's text byte for byte into the shared, read-only buffer that session().open is
// given.
std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& text) {
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Gives "ok" for a success, so a single comparison covers both outcomes and a surprise failure
// prints its message.
std::string error_text(const Output& r) { return r ? std::string("ok") : r.error().message(); }
// Takes the first item of the result as JSON. A failed or empty result gives a null value, which
// is why tests check error_text first where they go on to read the answer.
json answer(const Output& r) { return r && !r->empty() ? std::get<json>(r->front()) : json(); }

// GoogleTest builds a new fixture for each test, so edits, clipboard contents and generations
// don't carry over between tests.
class ObjectTools : public ::testing::Test {
protected:
    // The order of opening matters: the mixed page becomes document 1 and the blank one document
    // 2, and the tests address them by those numbers. ASSERT_TRUE stops the test at once if either
    // fails to open.
    void SetUp() override {
        ASSERT_TRUE(a.session().open("a.pdf", std::nullopt, shared(dovel_edit::objects::testing::mixed_page()),
                                     std::nullopt));
        ASSERT_TRUE(a.session().open("b.pdf", std::nullopt, shared(dovel_edit::objects::testing::blank_page()),
                                     std::nullopt));
    }
    // Lists page 1, as page numbers in calls are 1-based. The default is the mixed page.
    json list(int doc = 1) { return answer(a.call("object_list", {{"doc", doc}, {"page", 1}})); }
    Automation a;
};

// Text and image both have index 1 or are reached by it, since a reference is the pair of kind and
// index and not the row number.
TEST_F(ObjectTools, ListsEveryObjectWithItsReferenceAndTheGeneration) {
    const json listed = list();
    ASSERT_EQ(listed["count"], 2) << listed.dump();
    EXPECT_EQ(listed["page"], 1);
    EXPECT_TRUE(listed["generation"].is_number_unsigned());
    EXPECT_EQ(listed["objects"][0]["kind"], "text");
    EXPECT_EQ(listed["objects"][0]["index"], 1);
    EXPECT_EQ(listed["objects"][0]["text"], "Hello world");
    EXPECT_EQ(listed["objects"][1]["kind"], "image");
    EXPECT_EQ(listed["objects"][1]["type"], "image");
    EXPECT_TRUE(listed["objects"][1]["text"].is_null());
    // Displayed from the top-left of the 200-point page.
    EXPECT_EQ(listed["objects"][1]["rect"], json({100, 150, 140, 180}));
    // A page without objects lists successfully with a count of 0, but selecting "all" on it is a
    // failure because a selection needs at least one object.
    const json empty = list(2);
    EXPECT_EQ(empty["count"], 0);
    EXPECT_EQ(error_text(a.call("object_move", {{"doc", 2}, {"page", 1}, {"all", true}, {"offset", {1, 1}}})),
              "page 1 has 0 objects; select 1–1000");
}

// Runs object_targets through object_move. The duplicate, the missing object and the zero offset
// pass the reader and are refused later in the move, so the table covers those messages too.
TEST_F(ObjectTools, TheSelectionReaderRefusesEachBadArgumentWithItsMessage) {
    const json text = {{"kind", "text"}, {"index", 1}};
    // One more than the limit. The entries are also duplicates, but the size is checked first, so
    // the size message is the one expected.
    std::vector<json> many(1001, text);
    struct Case {
        json args;
        std::string error;
    };
    // The last case is the only one expected to succeed, showing that a false "all" may stand
    // beside "objects". The offset 1e10 is ten times the largest allowed, and 2.0 fails as an
    // index because it is stored as a float.
    const std::vector<Case> cases = {
        {{{"generation", -1}, {"objects", {text}}}, "generation must be a non-negative integer from object_list"},
        {{{"generation", 1.5}, {"objects", {text}}}, "generation must be a non-negative integer from object_list"},
        {{{"generation", 99}, {"objects", {text}}}, "the document changed; call object_list again"},
        {{{"all", "yes"}}, "all must be true or false"},
        {{{"all", true}, {"objects", {text}}}, "give objects or all, not both"},
        {json::object(), "objects must contain 1–1000 references from object_list (or pass all: true)"},
        {{{"objects", json::array()}}, "objects must contain 1–1000 references from object_list (or pass all: true)"},
        {{{"objects", many}}, "objects must contain 1–1000 references from object_list (or pass all: true)"},
        {{{"objects", {1}}}, "each object must contain kind and index"},
        {{{"objects", {{{"kind", "text"}, {"index", 1}, {"extra", true}}}}},
         "an object reference accepts only kind and index"},
        {{{"objects", {{{"kind", "Text"}, {"index", 1}}}}}, "object kind must be added, text or image (see object_list)"},
        {{{"objects", {{{"kind", "text"}, {"index", 0}}}}}, "object index must be a positive integer from object_list"},
        {{{"objects", {{{"kind", "text"}, {"index", 2.0}}}}}, "object index must be a positive integer from object_list"},
        {{{"objects", {text, text}}}, "an object was selected more than once"},
        {{{"objects", {{{"kind", "image"}, {"index", 5}}}}}, "a selected object no longer exists; select the objects again"},
        {{{"objects", {text}}, {"offset", {1e10, 0}}}, "offset must contain two finite numbers [dx, dy] in displayed points"},
        {{{"objects", {text}}, {"offset", {0, 0}}}, "the move must be finite and non-zero"},
        {{{"all", false}, {"objects", {text}}, {"offset", {1, 2}}}, "ok"},
    };
    for (const auto& c : cases) {
        json args = c.args;
        args["doc"] = 1;
        args["page"] = 1;
        // A valid offset is filled in only where the case has none of its own, so the argument
        // under test is the one that decides the result.
        if (!args.contains("offset")) args["offset"] = {3, 4};
        EXPECT_EQ(error_text(a.call("object_move", args)), c.error) << c.args.dump();
    }
}

// Displayed y grows downwards, so an offset of [5, 5] takes the image from [100, 150] to [105,
// 155] and its far corner from [140, 180] to [145, 185].
TEST_F(ObjectTools, AMoveGoesRightAndDownAndMakesTheListedGenerationStale) {
    const json before = list();
    const auto generation = before["generation"];
    auto moved = a.call("object_move",
                        {{"doc", 1}, {"page", 1}, {"all", true}, {"offset", {5, 5}}, {"generation", generation}});
    ASSERT_EQ(error_text(moved), "ok");
    EXPECT_EQ(answer(moved)["moved"], 2);
    const json after = list();
    EXPECT_EQ(after["objects"][1]["rect"], json({105, 155, 145, 185}));
    // The same call that worked a moment ago now fails, because the move changed the generation it
    // quotes.
    EXPECT_EQ(error_text(a.call("object_move", {{"doc", 1}, {"page", 1}, {"all", true}, {"offset", {5, 5}},
                                                {"generation", generation}})),
              "the document changed; call object_list again");
    // Undo puts the whole move back, so the image is listed at its first rectangle again.
    EXPECT_EQ(error_text(a.call("edit_undo", {{"doc", 1}})), "ok");
    EXPECT_EQ(list()["objects"][1]["rect"], json({100, 150, 140, 180}));
}

// The position of a paste depends on the pastes before it, so the order of the steps in this test
// matters.
TEST_F(ObjectTools, PastesStepEighteenPointsOnTheSourcePageAndLandInPlaceElsewhere) {
    EXPECT_EQ(error_text(a.call("object_paste", {{"doc", 1}, {"page", 1}})), "copy objects first (object_copy)");
    auto copied = a.call("object_copy", {{"doc", 1}, {"page", 1}, {"objects", {{{"kind", "image"}, {"index", 1}}}}});
    ASSERT_EQ(error_text(copied), "ok");
    EXPECT_EQ(answer(copied), json({{"copied", 1}, {"text", ""}}));
    // Each paste goes 18 points further from the source: 100 becomes 118 and then 136, and 150
    // becomes 168 and then 186.
    for (int k = 0; k < 2; ++k) {
        auto pasted = a.call("object_paste", {{"doc", 1}, {"page", 1}});
        ASSERT_EQ(error_text(pasted), "ok");
        EXPECT_EQ(answer(pasted)["pasted"], 1);
    }
    const json source = list();
    ASSERT_EQ(source["count"], 4) << source.dump();
    EXPECT_EQ(source["objects"][2]["rect"], json({118, 168, 158, 198}));
    // The lower edge would be 180 + 36 = 216, but the listed rectangle stops at the page's edge at
    // 200.
    EXPECT_EQ(source["objects"][3]["rect"], json({136, 186, 176, 200}));

    // Into the other document: where it was, then 18 points on; still after
    // the source closes.
    ASSERT_EQ(error_text(a.call("doc_close", {{"doc", 1}, {"discard_changes", true}})), "ok");
    // The stepping starts afresh on the new page: the first paste lands at the original place and
    // the second 18 points further, despite the two pastes made before.
    for (int k = 0; k < 2; ++k) ASSERT_EQ(error_text(a.call("object_paste", {{"doc", 2}, {"page", 1}})), "ok");
    const json other = list(2);
    ASSERT_EQ(other["count"], 2) << other.dump();
    // The 300-point page: the image's user rectangle [100 20 140 50] shows at 250 from the top.
    EXPECT_EQ(other["objects"][0]["rect"], json({100, 250, 140, 280}));
    // Here 280 + 18 = 298 still fits on the 300-point page, so the rectangle is listed whole.
    EXPECT_EQ(other["objects"][1]["rect"], json({118, 268, 158, 298}));
}

// Checks the pasted result with other PDF readers as well as with object_list, so a file that only
// this program could read would fail.
TEST_F(ObjectTools, APasteIntoAnotherDocumentImportsTheResourcesAndSavesCleanly) {
    // Both tools are external programs, so the test is skipped where either is missing.
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftotext"))
        GTEST_SKIP() << "qpdf or pdftotext is not installed";
    ASSERT_EQ(error_text(a.call("object_copy", {{"doc", 1}, {"page", 1}, {"all", true}})), "ok");
    ASSERT_EQ(error_text(a.call("object_paste", {{"doc", 2}, {"page", 1}})), "ok");
    // Document 2 is the paste's target, and its bytes are written to a temporary file because the
    // tools read from disk.
    auto bytes = a.session().save_full_bytes(2);
    ASSERT_TRUE(bytes) << bytes.error().message();
    dovel_testing::TempDir tmp;
    const auto file = tmp / "pasted.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, (*bytes)->data(), (*bytes)->size()));
    // With --check, qpdf exits with 0 only if it finds neither errors nor warnings.
    const auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // The final "-" sends the extracted text to standard output, where the next line searches it.
    // Finding the words shows that the pasted text can still be read as text.
    const auto text = dovel_testing::run_tool({"pdftotext", "-q", file.string(), "-"});
    EXPECT_NE(text.out.find("Hello world"), std::string::npos) << text.out;
    const json other = list(2);
    EXPECT_EQ(other["count"], 2) << other.dump();
}

// Follows one object through a cut and back: its text is returned, it leaves the page, and the
// clipboard can still supply it afterwards.
TEST_F(ObjectTools, ACutCopiesThenDeletesAndACopyNeedsNoChangePermission) {
    // The number 1 is not taken as true; a cut deletes, so only a real boolean is accepted.
    EXPECT_EQ(error_text(a.call("object_copy", {{"doc", 1}, {"page", 1}, {"all", true}, {"cut", 1}})),
              "cut must be true or false");
    auto cut = a.call("object_copy", {{"doc", 1}, {"page", 1}, {"objects", {{{"kind", "text"}, {"index", 1}}}}, {"cut", true}});
    ASSERT_EQ(error_text(cut), "ok");
    EXPECT_EQ(answer(cut)["copied"], 1);
    EXPECT_EQ(answer(cut)["text"], "Hello world");
    const json after = list();
    ASSERT_EQ(after["count"], 1) << after.dump();
    // With the text gone, the image moves up to the first row.
    EXPECT_EQ(after["objects"][0]["kind"], "image");
    ASSERT_EQ(error_text(a.call("object_paste", {{"doc", 1}, {"page", 1}})), "ok");
    EXPECT_EQ(list()["count"], 2);
}

// A single undo must bring the count from 0 back to 2; if each object were deleted by its own
// edit, one undo would restore only one.
TEST_F(ObjectTools, CuttingSeveralObjectsDeletesThemAllAsOneEdit) {
    auto cut = a.call("object_copy", {{"doc", 1}, {"page", 1}, {"all", true}, {"cut", true}});
    ASSERT_EQ(error_text(cut), "ok");
    EXPECT_EQ(list()["count"], 0);
    EXPECT_EQ(error_text(a.call("edit_undo", {{"doc", 1}})), "ok");
    EXPECT_EQ(list()["count"], 2);
}

}  // namespace
}  // namespace dovel_automation::object_tools_test
