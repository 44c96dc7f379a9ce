// Page arguments and the page tools run through the dispatch: their orders
// of checks, messages, and the edits they apply.
#include "automation/page_tools.h"

#include <gtest/gtest.h>

#include "testing/corpus.h"

#include <cstdio>

#include "automation/dispatch.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace page_tools_test {

using nlohmann::json;

// Builds a small PDF with the given number of pages, each of a different width. Three pages give
// objects 10, 11 and 12 with widths 200, 201 and 202, all 300 high.
std::shared_ptr<const std::vector<std::uint8_t>> pdf(int pages) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    // Page objects start at 10 to stay clear of the catalog and the page tree, objects 1 and 2.
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Each page has its own MediaBox, which takes precedence over this inherited one.
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                    " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; ++i) {
        // Page i + 1 is 200 points wide, so pages can be told apart.
        b.object(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                             std::to_string(200 + i) + " 300] >>");
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Opens the built file straight in the session, with no file on disk. The first document of a
// fresh Automation gets id 1, which is why the tests write 1 in their arguments. A failure is
// recorded and gives 0.
DocId open(Automation& a, int pages = 3) {
    auto id = a.session().open("a.pdf", std::nullopt, pdf(pages), std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// Success becomes "ok", so a call that should have been refused shows up as a mismatch in the same
// comparison as a wrong message.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Reads only the first part of the output, which must be JSON: std::get throws if it is an image.
// A failed call is recorded and gives null.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// The widths of the pages in order: each page's identity.
std::vector<float> widths(const Automation& a, DocId id) {
    // The document must be open, since the session's answer is used without a test.
    std::vector<float> out;
    for (const auto& p : a.session().get(id)->info().pages) out.push_back(p.width);
    return out;
}

// One refused call: its arguments and the whole message expected.
struct Case {
    json args;
    std::string error;
};

// The calls go through the dispatch, so its own checks come before the tool's. The cases share one
// document and run in order; each is expected to be refused, so none should change what the next
// one sees.
void expect_errors(Automation& a, std::string_view tool, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(err_of(a.call(tool, c.args)), c.error) << tool << " " << c.args.dump();
    }
}

TEST(PageArguments, PageAndPositions) {
    Automation a;
    open(a, 3);
    // Page numbers count from 1 and come back counted from 0, so 3 gives 2. A JSON float is
    // refused even when whole, as 2.0 is. The document is looked up before the page is read: with
    // document 7 and page "x", the missing document is reported.
    const struct {
        json args;
        std::string result;
    } pages[] = {
        {{{"doc", 1}, {"page", 0}}, "page 0 is out of range: the document has 3 pages"},
        {{{"doc", 1}, {"page", -1}}, "page -1 is out of range: the document has 3 pages"},
        {{{"doc", 1}, {"page", 4}}, "page 4 is out of range: the document has 3 pages"},
        {{{"doc", 1}, {"page", 2.0}}, "page must be an integer"},
        {{{"doc", 1}, {"page", "2"}}, "page must be an integer"},
        {{{"doc", 1}}, "missing argument page"},
        {{{"doc", 7}, {"page", "x"}}, "no open document with id 7 (see doc_list)"},
        {{{"doc", 1}, {"page", 1}}, "0"},
        {{{"doc", 1}, {"page", 3}}, "2"},
    };
    for (const auto& c : pages) {
        auto r = a.page(c.args);
        // The index and the message are both turned into text, so one table holds accepted and
        // refused arguments.
        EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), c.result) << c.args.dump();
    }
    // Three pages have four gaps, so positions run from 1 to 4 and come back as 0 to 3. The order
    // is the reverse of the page argument's: the type is checked before the document, and an
    // absent or null position gives none without looking the document up. The largest unsigned
    // 64-bit number gets the type message, not the range message.
    const struct {
        json args;
        std::string result;
    } positions[] = {
        {{{"doc", 1}, {"at", 4}}, "3"},
        {{{"doc", 1}, {"at", 1}}, "0"},
        {{{"doc", 1}, {"at", 5}}, "at must be between 1 and 4 (the document has 3 pages)"},
        {{{"doc", 1}, {"at", 0}}, "at must be between 1 and 4 (the document has 3 pages)"},
        {{{"doc", 1}, {"at", 1.5}}, "at must be an integer"},
        {{{"doc", 1}, {"at", true}}, "at must be an integer"},
        {{{"doc", 1}, {"at", 18446744073709551615ull}}, "at must be an integer"},
        {{{"doc", 9}, {"at", "x"}}, "at must be an integer"},
        {{{"doc", 9}, {"at", 2}}, "no open document with id 9 (see doc_list)"},
        {{{"doc", 9}}, "none"},
        {{{"doc", 9}, {"at", nullptr}}, "none"},
    };
    for (const auto& c : positions) {
        auto r = a.opt_position(c.args, "at");
        // There are two layers to unwrap: the outer one holds an error or a result, the inner one
        // a position or nothing.
        EXPECT_EQ(r ? (*r ? std::to_string(**r) : "none") : r.error().message(), c.result)
            << c.args.dump();
    }
    // Called directly, the required position reports its absence without a tool name; through the
    // dispatch the same lack is reported with the name in front.
    auto to = a.position(json{{"doc", 1}});
    ASSERT_FALSE(to);
    EXPECT_EQ(to.error().message(), "missing argument to");
}

TEST(PageArguments, PageListsInTheirOrderOfChecks) {
    Automation a;
    open(a, 3);
    // Numbers below 1 are looked for in the whole list before the upper bound is checked: in [5,
    // 0] the 0 is reported although 5 comes first and is also out of range. An unknown document is
    // reported ahead of a bad number.
    expect_errors(a, "page_delete",
                  {
                      {{{"doc", 1}, {"pages", json::array({5, 0})}}, "page numbers start at 1 (got 0)"},
                      {{{"doc", 1}, {"pages", json::array()}}, "pages must list at least one page"},
                      {{{"doc", 1}, {"pages", json::array({1, 4})}},
                       "page 4 is out of range: the document has 3 pages"},
                      {{{"doc", 1}, {"pages", json::array({1, "2"})}}, "pages must be an array of integers"},
                      {{{"doc", 1}, {"pages", 2}}, "pages must be an array of integers"},
                      {{{"doc", 2}, {"pages", json::array({0})}}, "no open document with id 2 (see doc_list)"},
                  });
}

TEST(PageTools, OrganiseApplyOneEditEach) {
    Automation a;
    const DocId id = open(a, 3);
    // The position is counted before the page is taken out, so 4 means after page 3: widths 200,
    // 201, 202 become 201, 202, 200.
    auto moved = a.call("page_move", {{"doc", 1}, {"pages", json::array({1})}, {"to", 4}});
    ASSERT_TRUE(moved) << err_of(moved);
    EXPECT_EQ(widths(a, id), (std::vector<float>{201, 202, 200}));
    EXPECT_EQ(only_json(moved)["pages"], 3);

    // With no page list the whole document is reversed.
    ASSERT_TRUE(a.call("page_reverse", {{"doc", 1}}));
    EXPECT_EQ(widths(a, id), (std::vector<float>{200, 202, 201}));

    // The copy goes to the given position, not next to its source. Position 4 is the end of three
    // pages, so the width 200 now appears first and last.
    auto dup = a.call("page_duplicate", {{"doc", 1}, {"pages", json::array({1})}, {"at", 4}});
    ASSERT_TRUE(dup) << err_of(dup);
    EXPECT_EQ(widths(a, id), (std::vector<float>{200, 202, 201, 200}));

    // A page listed twice is deleted once: only the page of width 202 goes, and the one after it
    // stays.
    ASSERT_TRUE(a.call("page_delete", {{"doc", 1}, {"pages", json::array({2, 2})}}));
    EXPECT_EQ(widths(a, id), (std::vector<float>{200, 201, 200}));

    // One undo takes back exactly the deletion and leaves the duplicate made before it in place.
    ASSERT_TRUE(a.call("edit_undo", {{"doc", 1}}));
    EXPECT_EQ(widths(a, id), (std::vector<float>{200, 202, 201, 200}));
    // The document has 4 pages again after the undo, so positions end at 5. The missing argument
    // is caught by the dispatch, which puts the tool's name in front of the message.
    expect_errors(a, "page_move",
                  {
                      {{{"doc", 1}, {"pages", json::array({1})}}, "page_move: missing argument to"},
                      {{{"doc", 1}, {"pages", json::array({1})}, {"to", 6}},
                       "to must be between 1 and 5 (the document has 4 pages)"},
                  });
    // An empty list is an error and isn't read as the whole document, unlike an absent one.
    expect_errors(a, "page_reverse",
                  {{{{"doc", 1}, {"pages", json::array()}}, "pages must list at least one page"}});
}

TEST(PageTools, Rotate) {
    Automation a;
    const DocId id = open(a, 3);
    // The angle is checked before the document is looked up, as 45 degrees with document 9 shows.
    // Filter names are matched by exact case. The pages are 200 to 202 wide and 300 high, all
    // portrait, so the landscape filter leaves none, and that is refused instead of passing as an
    // edit of no pages.
    expect_errors(a, "page_rotate",
                  {
                      {{{"doc", 9}, {"degrees", 45}}, "degrees must be a multiple of 90"},
                      {{{"doc", 9}, {"degrees", 90}}, "no open document with id 9 (see doc_list)"},
                      {{{"doc", 1}, {"degrees", 90}, {"subset", "Even"}},
                       "unknown subset \"Even\" (all, even, odd)"},
                      {{{"doc", 1}, {"degrees", 90}, {"orientation", "wide"}},
                       "unknown orientation \"wide\" (all, landscape, portrait)"},
                      {{{"doc", 1}, {"degrees", 90}, {"orientation", "landscape"}},
                       "no pages match the filters"},
                  });
    // None of the refused calls may have marked the document as changed.
    EXPECT_FALSE(a.session().get(id)->dirty);
    // The odd pages of three are 1 and 3, hence a count of 2. A turn of -90 from 0 is stored as
    // 270.
    auto r = a.call("page_rotate", {{"doc", 1}, {"degrees", -90}, {"subset", "odd"}});
    const json out = only_json(r);
    EXPECT_EQ(out["rotated"], 2);
    const auto& pages = a.session().get(id)->info().pages;
    EXPECT_EQ(pages[0].rotation, 270);
    EXPECT_EQ(pages[1].rotation, 0);
    EXPECT_EQ(pages[2].rotation, 270);
    // Angles beyond a full turn wrap around: 450 less 360 is 90, added to page 2, which the odd
    // filter above left at 0.
    EXPECT_EQ(only_json(a.call("page_rotate", {{"doc", 1}, {"degrees", 450}, {"pages", json::array({2})}}))["rotated"], 1);
    EXPECT_EQ(a.session().get(id)->info().pages[1].rotation, 90);
}

TEST(PageTools, Number) {
    Automation a;
    open(a, 3);
    // Both ends of the range are included and must lie within the document's 3 pages. Style names
    // are matched exactly.
    expect_errors(a, "page_number",
                  {
                      {{{"doc", 1}, {"from", 3}, {"to", 2}}, "from and to must satisfy 1 ≤ from ≤ to ≤ 3"},
                      {{{"doc", 1}, {"from", 1}, {"to", 4}}, "from and to must satisfy 1 ≤ from ≤ to ≤ 3"},
                      {{{"doc", 1}, {"from", 1}, {"to", 2}, {"style", "Roman"}}, "unknown style \"Roman\""},
                  });
    auto r = a.call("page_number", {{"doc", 1}, {"from", 1}, {"to", 2}, {"style", "lower-roman"},
                                    {"start", 0}});
    // A start of 0 is raised to 1, so the first label is "i". Page 3 lies outside the range and
    // keeps its own page number, "3", instead of continuing in roman numerals or restarting at 1.
    EXPECT_EQ(only_json(r)["labels"], json::parse(R"(["i", "ii", "3"])"));
    auto prefixed = a.call("page_number", {{"doc", 1}, {"from", 3}, {"to", 3}, {"style", "upper-alpha"},
                                           {"prefix", "A-"}, {"start", 27}});
    // After Z, the 26th letter label, letters are doubled, so 27 is AA with the prefix in front.
    // Labels set by the earlier call on pages 1 and 2 stay as they were.
    EXPECT_EQ(only_json(prefixed)["labels"], json::parse(R"(["i", "ii", "A-AA"])"));
}

TEST(PageTools, Boxes) {
    Automation a;
    const DocId id = open(a, 2);
    // An empty box name is refused as unknown, not taken as absent. With neither margins nor rect
    // the call asks to remove the box, which the media box doesn't allow. Without a page list a
    // rect would apply to both pages, so it is refused.
    expect_errors(a, "page_set_box",
                  {
                      {{{"doc", 1}, {"box", "bleeding"}}, "unknown box \"bleeding\""},
                      {{{"doc", 1}, {"box", ""}}, "unknown box \"\""},
                      {{{"doc", 1}, {"box", 3}}, "box must be a string"},
                      {{{"doc", 1}, {"margins", json::array({10, 10, 10})}}, "margins must be 4 numbers"},
                      {{{"doc", 1}, {"rect", "x"}}, "rect must be 4 numbers"},
                      {{{"doc", 1}, {"margins", json::array({1, 1, 1, 1})}, {"rect", json::array({1, 1, 9, 9})}},
                       "pass margins or rect, not both"},
                      {{{"doc", 1}, {"rect", json::array({1, 1, 9, 9})}},
                       "rect applies to a single page; use margins for several"},
                      {{{"doc", 1}, {"box", "media"}}, "the media box can't be removed"},
                      {{{"doc", 1}, {"margins", json::array({-1, 0, 0, 0})}}, "margins must be zero or more"},
                  });
    EXPECT_FALSE(a.session().get(id)->dirty);
    // The box name is accepted with blanks around it and in mixed case. An entry of margins that
    // isn't a number is dropped before counting, so these five entries still give four margins of
    // 10.
    auto r = a.call("page_set_box",
                    {{"doc", 1}, {"box", " CropBox "}, {"margins", json::array({10, "x", 10, 10, 10})}});
    const json out = only_json(r);
    // Ten points go from each side: 200 - 20 is 180 and 201 - 20 is 181 wide, and 300 - 20 is 280
    // high.
    EXPECT_EQ(out["page_sizes"], json::parse("[[180.0, 280.0], [181.0, 280.0]]"));
    // Measured from the top left of the cropped page; the part below the
    // media box is clipped away.
    auto rect = a.call("page_set_box",
                       {{"doc", 1}, {"pages", json::array({2})}, {"rect", json::array({100, 50, 20, 300})}});
    // The rect holds two opposite corners in either order: x from 20 to 100 gives a width of 80.
    // The cropped page's top lies at 290 in the media box, so y from 50 to 300 runs from 240 down
    // to -10. Cut off at 0, that leaves a height of 240.
    EXPECT_EQ(only_json(rect)["page_sizes"][1], json::parse("[80.0, 240.0]"));
}

TEST(PageTools, Transitions) {
    Automation a;
    const DocId id = open(a, 2);
    // Directions are refused in two places with different messages: -90 and 1.5 while the argument
    // is read, 45 later by the rule on allowed angles. A scale of 0 is refused even when the style
    // isn't Fly. When no style is given, a display of the wrong type is reported ahead of the
    // unknown motion.
    expect_errors(a, "page_transition_set",
                  {
                      {{{"doc", 1}, {"style", 3}}, "style must be a string"},
                      {{{"doc", 1}, {"style", "Split"}, {"duration", "1"}}, "duration must be a number"},
                      {{{"doc", 1}, {"style", "Split"}, {"dimension", "up"}},
                       "dimension must be horizontal or vertical, not \"up\""},
                      {{{"doc", 1}, {"style", "Split"}, {"motion", "in"}},
                       "motion must be inward or outward, not \"in\""},
                      {{{"doc", 1}, {"style", "Fly"}, {"direction", -90}},
                       "direction must be 0, 90, 180, 270, 315 or \"none\""},
                      {{{"doc", 1}, {"style", "Fly"}, {"direction", 1.5}},
                       "direction must be 0, 90, 180, 270, 315 or \"none\""},
                      {{{"doc", 1}, {"style", "Fly"}, {"opaque", 1}}, "opaque must be true or false"},
                      {{{"doc", 1}, {"motion", "in"}, {"display", "x"}}, "display must be a number"},
                      {{{"doc", 1}, {"style", "Box"}, {"duration", -1}},
                       "the transition duration must be zero or more seconds"},
                      {{{"doc", 1}, {"style", "R"}, {"scale", 0}}, "the Fly scale must be more than zero"},
                      {{{"doc", 1}, {"style", "Fly"}, {"direction", 45}},
                       "the direction must be one of [0, 90, 180, 270, 315] degrees"},
                  });
    EXPECT_FALSE(a.session().get(id)->dirty);
    // The word "none" is a direction of its own beside the angles.
    auto r = a.call("page_transition_set",
                    {{"doc", 1}, {"style", "Fly"}, {"direction", "none"}, {"scale", 0.5}, {"opaque", true}});
    ASSERT_TRUE(r) << err_of(r);
    EXPECT_TRUE(a.session().get(id)->dirty);
    // No pages were listed, so both pages get the transition.
    EXPECT_EQ(a.session().get(id)->info().transitions.size(), 2u);
}

TEST(PageTools, InitialView) {
    Automation a;
    const DocId id = open(a, 3);
    // With no setting among the arguments the call only reads: the answer holds the view alone,
    // without the keys that sum up an edit.
    const json read = only_json(a.call("doc_initial_view", {{"doc", 1}}));
    EXPECT_EQ(read, json::parse(R"({"initial_view": {"binding": "left", "center_window": false,
        "display_title": false, "fit_window": false, "full_screen": false, "hide_menubar": false,
        "hide_toolbar": false, "hide_window_ui": false, "language": null, "layout": "Default",
        "magnification": "Default", "navigation": "PageOnly", "page": 1}})"));
    // Names are matched by the spelling the arguments use, not by the one in the answer:
    // "Bookmarks" is refused here, while "bookmarks" is accepted below and reported as
    // "Bookmarks". A magnification is a name or a JSON number, so the text "200%" is unknown.
    expect_errors(a, "doc_initial_view",
                  {
                      {{{"doc", 1}, {"navigation", "Bookmarks"}}, "unknown navigation \"Bookmarks\""},
                      {{{"doc", 1}, {"navigation", 1}}, "navigation must be a string"},
                      {{{"doc", 1}, {"layout", "two"}}, "unknown layout \"two\""},
                      {{{"doc", 1}, {"magnification", "200%"}}, "unknown magnification \"200%\""},
                      {{{"doc", 1}, {"magnification", true}}, "magnification is a name or a percentage"},
                      {{{"doc", 1}, {"full_screen", "yes"}}, "full_screen must be true or false"},
                      {{{"doc", 1}, {"binding", "RTL"}}, "binding is left or right, not \"RTL\""},
                      {{{"doc", 1}, {"page", 50}}, "page 50 does not exist"},
                  });
    EXPECT_FALSE(a.session().get(id)->dirty);
    // Values out of range aren't all treated alike. A magnification of 9000 is lowered to 6400 and
    // page -4 is raised to 1, while page 50 was refused above. Blanks around the language are
    // removed.
    const json set = only_json(a.call(
        "doc_initial_view", {{"doc", 1}, {"layout", "two_up"}, {"navigation", "bookmarks"},
                             {"magnification", 9000}, {"language", "  de-DE "}, {"page", -4}}));
    // The key "pages" belongs to the summary of an edit, so its presence shows that one was
    // applied.
    EXPECT_TRUE(set.contains("pages"));
    EXPECT_EQ(set["initial_view"]["layout"], "TwoUp");
    EXPECT_EQ(set["initial_view"]["navigation"], "Bookmarks");
    EXPECT_EQ(set["initial_view"]["magnification"], "Percent(6400.0)");
    EXPECT_EQ(set["initial_view"]["language"], "de-DE");
    EXPECT_EQ(set["initial_view"]["page"], 1);
    // The same layout again changes nothing: no summary keys.
    const json same = only_json(a.call("doc_initial_view", {{"doc", 1}, {"layout", "two_up"}}));
    EXPECT_FALSE(same.contains("pages"));
    // A view equal to the document's own leaves a clean document clean.
    const DocId fresh = open(a, 1);
    const json unchanged = only_json(a.call(
        "doc_initial_view", {{"doc", static_cast<int>(fresh)}, {"layout", "default"}, {"page", 1}}));
    EXPECT_FALSE(unchanged.contains("pages"));
    EXPECT_FALSE(a.session().get(fresh)->dirty);
    // A percentage keeps its fraction.
    EXPECT_EQ(only_json(a.call("doc_initial_view", {{"doc", 1}, {"magnification", 33.5}}))
                  ["initial_view"]["magnification"],
              "Percent(33.5)");
    // A language of blanks only is empty once trimmed and clears the "de-DE" set earlier, so it
    // reads back as null.
    EXPECT_EQ(only_json(a.call("doc_initial_view", {{"doc", 1}, {"language", "   "}}))
                  ["initial_view"]["language"],
              nullptr);
}


TEST(PageTools, InsertBlankAndFile) {
    Automation a;
    const DocId id = open(a, 5);
    // Page 1 is 200 by 300 and is now shown as 300 by 200, which the blank page inserted beside it
    // has to match.
    ASSERT_TRUE(a.call("page_rotate", {{"doc", 1}, {"degrees", 90}, {"pages", json::array({1})}}));
    expect_errors(a, "page_insert_blank",
                  {
                      // The catalogue lists "at" as required: the frame refuses first.
                      {{{"doc", 9}}, "page_insert_blank: missing argument at"},
                      {{{"doc", 1}, {"at", 7}}, "at must be between 1 and 6 (the document has 5 pages)"},
                      {{{"doc", 1}, {"at", -1}}, "at must be between 1 and 6 (the document has 5 pages)"},
                      {{{"doc", 1}, {"at", 2.5}}, "at must be an integer"},
                      {{{"doc", 1}, {"at", 1}, {"width", "a"}}, "width must be a number"},
                      {{{"doc", 1}, {"at", 1}, {"width", 0.5}},
                       "width and height must be between 1 and 14400 points"},
                  });
    // The tool itself looks the document up before the position.
    EXPECT_EQ(err_of(page_tools::page_insert_blank(a, "page_insert_blank", {{"doc", 9}})),
              "no open document with id 9 (see doc_list)");
    // The document is open this time, so the missing position is what gets reported, without the
    // tool name the dispatch would add.
    EXPECT_EQ(err_of(page_tools::page_insert_blank(a, "page_insert_blank", {{"doc", 1}})),
              "missing argument at");
    // Next to a rotated portrait page: a landscape page.
    const json blank = only_json(a.call("page_insert_blank", {{"doc", 1}, {"at", 1}}));
    EXPECT_EQ(blank["undo"], "Insert blank page");
    // With no width or height given, the size is that of the neighbouring page as shown, with its
    // sides swapped by the rotation.
    EXPECT_EQ(a.session().get(id)->info().pages[0].width, 300);
    EXPECT_EQ(a.session().get(id)->info().pages[0].height, 200);
    // Six pages now have positions 1 to 7, and 7 is the end. Both limits of the size, 14400 and 1,
    // are themselves allowed.
    ASSERT_TRUE(a.call("page_insert_blank", {{"doc", 1}, {"at", 7}, {"width", 14400}, {"height", 1}}));
    EXPECT_EQ(a.session().get(id)->info().pages.size(), 7u);
    EXPECT_EQ(a.session().get(id)->info().pages[6].width, 14400);

    const dovel_testing::TempDir tmp;  // of this process: test programs run side by side
    const std::string path = (tmp / "scan.pdf").string();
    {
        const auto bytes = pdf(2);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes->data(), 1, bytes->size(), f);
        // Closing writes out what is still buffered; the tools below open the file by its path.
        std::fclose(f);
    }
    expect_errors(a, "page_insert_file",
                  {
                      {{{"doc", 9}, {"path", path}}, "page_insert_file: missing argument at"},
                      {{{"doc", 1}, {"at", 1}, {"path", path}, {"pages", json::array({0})}},
                       "page numbers start at 1 (got 0)"},
                  });
    const json inserted = only_json(
        a.call("page_insert_file", {{"doc", 1}, {"at", 8}, {"path", path}, {"pages", json::array({2})}}));
    // The undo text names the file without its folder.
    EXPECT_EQ(inserted["undo"], "Insert pages from scan.pdf");
    EXPECT_EQ(a.session().get(id)->info().pages.size(), 8u);
    // Only page 2 of the file was asked for, and it is the one 201 points wide.
    EXPECT_EQ(a.session().get(id)->info().pages[7].width, 201);
    ASSERT_TRUE(a.call("edit_undo", {{"doc", 1}}));
    EXPECT_EQ(a.session().get(id)->info().pages.size(), 7u);

    // Without "from_pages" the first pages of the file replace pages 6 and 7.
    expect_errors(a, "page_replace",
                  {
                      {{{"doc", 1}, {"pages", json::array({6})}, {"path", path}, {"from_pages", json::array({0})}},
                       "page numbers start at 1 (got 0)"},
                      {{{"doc", 1}, {"pages", json::array()}, {"path", path}}, "pages must list at least one page"},
                  });
    // Pages 5 and 6 are 203 and 204 wide before this call. They take the file's two pages, 200 and
    // 201 wide, in order, and the count stays at 7.
    auto replaced = a.call("page_replace", {{"doc", 1}, {"pages", json::array({5, 6})}, {"path", path}});
    ASSERT_TRUE(replaced) << err_of(replaced);
    EXPECT_EQ(a.session().get(id)->info().pages[4].width, 200);
    EXPECT_EQ(a.session().get(id)->info().pages[5].width, 201);
    EXPECT_EQ(a.session().get(id)->info().pages.size(), 7u);
}

}  // namespace page_tools_test
}  // namespace dovel_automation
