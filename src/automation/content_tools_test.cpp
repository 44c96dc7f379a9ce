// The added-content tools: the style and geometry argument readers with
// their messages, and text boxes and pictures added, listed, changed,
// copied and deleted through the dispatch as undoable edits.
#include "automation/content_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "automation/dispatch.h"
#include "create/picture_files.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

using nlohmann::json;
using dovel_edit::added::types::AddedText;

// Page i (from 0) is object 10 + 2i and its content stream 11 + 2i, so the numbers never collide
// with the catalog (1) or the page tree (2). Three pages give kids "10 0 R 12 0 R 14 0 R ". Pages
// carry no MediaBox of their own and inherit 612 by 792 from the tree, the size behind the
// coordinates expected below.
std::shared_ptr<const std::vector<std::uint8_t>> content_pdf(int pages, std::string_view page_extra = "") {
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                    " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; ++i) {
        // `page_extra` is spliced raw into the page dictionary just before its closing brackets,
        // so it has to be complete key and value pairs in PDF syntax.
        b.object(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(11 + 2 * i) + " 0 R " +
                                 std::string(page_extra) + ">>");
        b.stream(11 + 2 * i, "", "0 0 m 100 100 l S");
    }
    const std::string text = b.build();
    // The built string is copied byte by byte into a shared, immutable vector, so the buffer does
    // not depend on the local `text` once the function returns.
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Folding success into "ok" lets one string comparison cover both outcomes, and a call that fails
// unexpectedly prints its message in the test log.
std::string error_text(const Output& r) { return r ? std::string("ok") : r.error().message(); }
// Gives the first output entry, or a null json when the call failed or returned nothing. Indexing
// that null by key yields null again, so a failed call shows up as a mismatch instead of a crash.
// A first entry that is not json makes `std::get` throw.
json answer(const Output& r) { return r && !r->empty() ? std::get<json>(r->front()) : json(); }

TEST(ContentArgs, StyleReadsEachArgumentWithItsMessage) {
    struct Case {
        json args;
        std::string error;
    };
    // A braced list whose elements are all pairs starting with a string becomes a json object,
    // other lists become arrays; hence the extra braces around a single argument. The rows also
    // pin down letter case: a font name is lowered before lookup and is quoted back lowered, while
    // an align word must match exactly.
    const Case cases[] = {
        {{{"size", "12"}}, "size must be a number"},
        {{{"font", 3}}, "font must be a string"},
        {{{"font", ""}}, "unknown font \"\" (helvetica, times, courier)"},
        {{{"font", "Arial Black"}}, "unknown font \"arial black\" (helvetica, times, courier)"},
        {{{"bold", 1}}, "bold must be true or false"},
        {{{"italic", "yes"}}, "italic must be true or false"},
        {{{"color", "#ff0000"}, {"gray", 0.5}},
         "give one of color (#RRGGBB or a name), gray (0 black to 1 white) and cmyk ([c, m, y, k], each 0 to 1)"},
        {{{"gray", 1.2}}, "gray takes numbers from 0 to 1"},
        {{{"gray", "0.5"}}, "gray takes numbers from 0 to 1"},
        {{{"cmyk", {0, 0, 1}}}, "cmyk must be [c, m, y, k]"},
        {{{"cmyk", {0, 0, 0, 1.5}}}, "cmyk takes numbers from 0 to 1"},
        {{{"cmyk", {0, 0, "a", 1}}}, "cmyk takes numbers from 0 to 1"},
        {{{"color", 5}}, "color must be a string"},
        {{{"color", "mauve"}}, "\"mauve\" is not a colour (use #RRGGBB or a name)"},
        {{{"align", 2}}, "align must be a string"},
        {{{"align", "Left"}}, "unknown align \"Left\""},
        {{{"align", "inherit"}}, "unknown align \"inherit\""},
        {{{"aligns", "left"}}, "aligns must be an array of left, center, right, justify, inherit or null"},
        {{{"aligns", {1}}}, "each entry of aligns is left, center, right, justify, inherit or null"},
        {{{"char_spacing", "1"}}, "char_spacing must be a number"},
        {{{"char_spacing", 500.5}}, "char_spacing must be between -500 and 500 points"},
    };
    for (const auto& c : cases) {
        // A new box for each row keeps anything set by an earlier row from influencing the next
        // one.
        AddedText t;
        auto r = content::style(c.args, t);
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error().message(), c.error) << c.args.dump();
        EXPECT_EQ(r.error().kind(), ToolError::Kind::Argument);
    }
    AddedText t;
    // Four lines of text matter here, because the alignment list is cut to the number of lines.
    t.text = "a\nb\nc\nd";
    // The five aligns read as 0, 1, 2, 255, 0. Four lines drop the fifth; center equals the box's
    // own alignment and becomes 255; the trailing 255 is then trimmed, leaving 0, 255, 2. That
    // requires "align" to be applied before "aligns". The null color counts as absent, so it does
    // not clash with gray, and the negative size is stored as given because this reader checks
    // only that it is a number.
    ASSERT_TRUE(content::style({{"font", "SERIF"}, {"size", -3}, {"gray", 1}, {"color", nullptr}, {"align", "center"},
                                {"aligns", {"left", "center", "right", nullptr, "left"}}, {"char_spacing", -500}},
                               t));
    EXPECT_EQ(t.family, dovel_edit::added::types::Family::Times);
    EXPECT_EQ(t.size, -3);
    EXPECT_EQ(t.fill_op(), "1 g");
    EXPECT_EQ(t.align, 1);
    EXPECT_EQ(t.aligns, (std::vector<std::uint8_t>{0, 255, 2}));
    // The limit itself is accepted; the 500.5 row above shows the first side of it that is
    // refused.
    EXPECT_EQ(t.char_spacing, -500);
    t.text = "a\nb\nc";
    // The box keeps center from the previous call. With three lines the list is cut to 0, 1, 2 and
    // the center entry again turns into 255.
    ASSERT_TRUE(content::style({{"aligns", {"left", "center", "right", nullptr, "left"}}}, t));
    EXPECT_EQ(t.aligns, (std::vector<std::uint8_t>{0, 255, 2}));
    ASSERT_TRUE(content::style({{"align", "right"}}, t));
    EXPECT_TRUE(t.aligns.empty());  // a new box alignment clears the list
    // Color operands are written as PDF fill operators: one gray number with `g`, four ink numbers
    // with `k`.
    ASSERT_TRUE(content::style({{"cmyk", {0, 0, 0, 1}}, {"font", "Mono"}}, t));
    EXPECT_EQ(t.fill_op(), "0 0 0 1 k");
    EXPECT_EQ(t.family, dovel_edit::added::types::Family::Courier);
}

TEST(ContentArgs, RectanglesAlignsAndAlignWords) {
    // The boolean is skipped, not read as 1, so five entries still leave exactly four numbers.
    auto rect = content::rect_arg({{"rect", {10, true, 20, 30, 40}}}, "rect");
    ASSERT_TRUE(rect && *rect);
    EXPECT_EQ(**rect, (std::array<double, 4>{10, 20, 30, 40}));
    // Null is a successful read that holds no rectangle, which callers must tell apart from the
    // errors below.
    EXPECT_FALSE(*content::rect_arg({{"rect", nullptr}}, "rect"));
    EXPECT_EQ(content::rect_arg({{"rect", {1, 2, 3}}}, "rect").error().message(), "rect must be 4 numbers");
    EXPECT_EQ(content::rect_arg({{"crop", "x"}}, "crop").error().message(), "crop must be 4 numbers");
    // An empty array is a present but empty list, not an absent argument; `value()` would throw if
    // the two were confused.
    EXPECT_EQ(content::opt_aligns({{"aligns", json::array()}})->value(), std::vector<std::uint8_t>{});
    // 4096 entries is the last accepted length and 4097 the first refused one, so an off-by-one in
    // the limit fails here.
    EXPECT_EQ(content::opt_aligns({{"aligns", json(std::vector<std::string>(4096, "inherit"))}})->value().size(), 4096u);
    EXPECT_EQ(content::opt_aligns({{"aligns", json(std::vector<std::string>(4097, "left"))}}).error().message(),
              "aligns takes at most 4096 entries");
    EXPECT_EQ(content::opt_aligns({{"aligns", {"justify", "nope"}}}).error().message(), "unknown align \"nope\"");
    EXPECT_EQ(*content::parse_align("centre"), 1);
    EXPECT_EQ(*content::parse_align("justify"), 3);
    // The rejected word is quoted with its inner quote escaped, so the message stays unambiguous.
    EXPECT_EQ(content::parse_align("a\"b").error().message(), "unknown align \"a\\\"b\"");
}

class ContentTools : public ::testing::Test {
protected:
    // The first document opened gets id 1, which the calls in these tests rely on. A failed open
    // is fatal here, so the test body is then not run.
    void SetUp() override { ASSERT_TRUE(a.session().open("a.pdf", std::nullopt, content_pdf(3), std::nullopt)); }
    json list() { return answer(a.call("content_list", {{"doc", 1}})); }
    // GoogleTest builds a new fixture for each test, so documents, ids and undo history start
    // afresh.
    Automation a;
};

TEST_F(ContentTools, AddListUpdateDeleteAndUndo) {
    EXPECT_EQ(list(), (json{{"count", 0}, {"items", json::array()}}));
    // The string in "at" is skipped like other entries that are not numbers, leaving x = 72 and y
    // = 72.
    auto added = a.call("page_add_text", {{"doc", 1}, {"page", 1}, {"text", "Hello"}, {"at", {72, "x", 72}}});
    ASSERT_TRUE(added) << error_text(added);
    EXPECT_EQ(answer(added)["index"], 1);
    // The corners come in reversed order on purpose; the listing must return them sorted as 100,
    // 200, 300, 400.
    ASSERT_TRUE(a.call("page_add_text", {{"doc", 1}, {"page", 1}, {"text", "Two\nlines"}, {"rect", {300, 400, 100, 200}},
                                         {"font", "times"}, {"gray", 0.5}}));
    ASSERT_TRUE(a.call("page_add_text", {{"doc", 1}, {"page", 3}, {"text", "Third"}, {"at", {10, 10}}, {"width", 100}}));
    const json l = list();
    // Fatal on purpose: the checks below index a const array, and nlohmann json leaves reading
    // past its end undefined.
    ASSERT_EQ(l["count"], 3);
    const auto& items = l["items"];
    EXPECT_EQ(items[0]["page"], 1);
    EXPECT_EQ(items[0]["index"], 1);
    EXPECT_EQ(items[0]["type"], "text");
    EXPECT_EQ(items[0]["text"], "Hello");
    EXPECT_EQ(items[0]["font"], "Helvetica");
    EXPECT_EQ(items[0]["rect"][0], 72);
    EXPECT_EQ(items[0]["rect"][1], 72);
    // Neither "rect" nor "width" was given, so the box is 200 points wide: 72 + 200 = 272.
    EXPECT_EQ(items[0]["rect"][2], 272);
    EXPECT_EQ(items[1]["index"], 2);
    EXPECT_EQ(items[1]["font"], "Times");
    EXPECT_EQ(items[1]["gray"], 0.5);
    EXPECT_EQ(items[1]["rect"][0], 100);
    EXPECT_EQ(items[1]["rect"][1], 200);
    EXPECT_EQ(items[1]["rect"][2], 300);
    EXPECT_EQ(items[2]["page"], 3);
    // Indexes count from 1 on each page separately, so the first item of page 3 is 1 although it
    // is third in the listing.
    EXPECT_EQ(items[2]["index"], 1);
    EXPECT_FALSE(items[0].contains("gray"));

    EXPECT_EQ(error_text(a.call("content_update", {{"doc", 1}, {"page", 1}, {"index", 2}, {"text", "Changed"},
                                                   {"rect", {100, 100, 400, 200}}})),
              "ok");
    EXPECT_EQ(list()["items"][1]["text"], "Changed");
    EXPECT_EQ(list()["items"][1]["font"], "Times");  // the style stays
    EXPECT_EQ(error_text(a.call("content_update", {{"doc", 1}, {"page", 1}, {"index", 2}, {"rotate", 90}})),
              "rotate, flip, crop and image apply to images");
    // Zero is refused rather than taken as the first item.
    EXPECT_EQ(error_text(a.call("content_delete", {{"doc", 1}, {"page", 1}, {"index", 0}})),
              "page 1 has no added item 0 (see content_list)");
    EXPECT_EQ(error_text(a.call("content_delete", {{"doc", 1}, {"page", 1}, {"index", 1}})), "ok");
    EXPECT_EQ(list()["count"], 2);
    EXPECT_EQ(list()["items"][0]["text"], "Changed");  // the former item 2 is item 1
    // One undo reverts the deletion alone, and the item returns to its former place at the front
    // rather than at the end.
    EXPECT_EQ(error_text(a.call("edit_undo", {{"doc", 1}})), "ok");
    EXPECT_EQ(list()["count"], 3);
    EXPECT_EQ(list()["items"][0]["text"], "Hello");
}

TEST_F(ContentTools, PlacementArgumentsAreCheckedBeforeAnyEdit) {
    struct Case {
        json args;
        std::string error;
    };
    const Case cases[] = {
        {{{"doc", 1}, {"page", 1}, {"text", "x"}}, "pass at [x, y] (the text's top-left) or rect"},
        {{{"doc", 1}, {"page", 1}, {"text", "x"}, {"at", {72}}}, "at must be [x, y]"},
        {{{"doc", 1}, {"page", 1}, {"text", "x"}, {"rect", {1, 2, 3}}}, "rect must be 4 numbers"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(a.call("page_add_text", c.args)), c.error) << c.args.dump();
    // "at" is not read when "rect" is given.
    EXPECT_EQ(error_text(a.call("page_add_text", {{"doc", 1}, {"page", 1}, {"text", "x"}, {"rect", {10, 10, 90, 40}},
                                                  {"at", "nonsense"}})),
              "ok");
    // A count of 1 also proves that the three refused calls above added nothing.
    EXPECT_EQ(list()["count"], 1);
    // A refused text (a character no face draws) leaves the document as it
    // was (one undo step only).
    EXPECT_NE(error_text(a.call("page_add_text", {{"doc", 1}, {"page", 1}, {"text", "\xf4\x8f\xbf\xbd"}, {"at", {10, 10}}})),
              "ok");
    EXPECT_EQ(list()["count"], 1);
}

TEST_F(ContentTools, PicturesAreAddedTurnedCroppedCopiedAndReplaced) {
    dovel_testing::TempDir tmp;
    const auto png = (tmp / "p.png").string();
    {
        const auto bytes = dovel_create::testing::png_file(20, 10, 2);
        // The stream is a temporary, destroyed at the end of the statement, so the file is flushed
        // and closed before the tool reads it.
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    }
    // Centring on 612 by 792 gives left (612 - 20) / 2 = 296 and top (792 - 10) / 2 = 391.
    auto added = a.call("page_add_image", {{"doc", 1}, {"page", 1}, {"path", png}});
    ASSERT_TRUE(added) << error_text(added);
    EXPECT_EQ(answer(added)["index"], 1);
    // Its natural size (20 by 10 points at 72 per inch), centred on the page.
    EXPECT_EQ(answer(added)["rect"], (json{296, 391, 316, 401}));
    EXPECT_EQ(list()["items"][0]["type"], "image");
    const json item = {{"doc", 1}, {"page", 1}, {"index", 1}};
    // Merges the given arguments over the item's address, so each call targets the same picture
    // and differs only in what is changed.
    auto with = [&](json extra) {
        json args = item;
        args.update(extra);
        return error_text(a.call("content_update", args));
    };
    EXPECT_EQ(with({{"rotate", 45}}), "rotate must be a multiple of 90");
    EXPECT_EQ(with({{"text", "x"}}), "images have no text");
    EXPECT_EQ(with({{"size", 3}}),
              "font, size, bold, italic, color, gray, cmyk, align, aligns and char_spacing apply to text");
    // Each fraction is in range alone, but left and right add up to 0.96, over the shared limit.
    EXPECT_EQ(with({{"crop", {0.5, 0, 0.46, 0}}}),
              "crop takes fractions from 0 to under 1 (left, bottom, right, top); left and right together, and bottom "
              "and top together, trim at most 0.95");
    // Here a single side reaches 1, which is refused by itself; comparing the first 15 characters
    // is enough to recognise the message.
    EXPECT_EQ(with({{"crop", {0, 0, 0, 1}}}).substr(0, 15), "crop takes frac");
    // Left and right trim 0.5 + 0.45 = 0.95, exactly the limit, so this is accepted.
    EXPECT_EQ(with({{"rotate", -90}, {"flip_h", true}, {"crop", {0.5, 0, 0.45, 0}}}), "ok");
    // False leaves the stored mirroring alone rather than clearing it, which is why `flip_h` is
    // still expected to be true below.
    EXPECT_EQ(with({{"flip_h", false}}), "ok");
    const auto& doc = *a.session().get(1);
    // A copy, not a reference, so it stays the baseline for the comparisons after later edits.
    auto pic = std::get<dovel_edit::added::types::AddedImage>(doc.added().added[0].content);
    // Rotation is held in quarter turns from 0 to 3, so -90 degrees is stored as 3.
    EXPECT_EQ(pic.rotate, 3);
    EXPECT_TRUE(pic.flip_h);
    EXPECT_EQ(pic.crop, (std::array<double, 4>{0.5, 0, 0.45, 0}));

    // Copies step 18 points right and down from the item, then land at "at".
    auto first = a.call("content_copy", item);
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_EQ(answer(first)["index"], 2);
    EXPECT_EQ(answer(first)["rect"], (json{314, 409, 334, 419}));
    // A second copy of the same item goes two steps away, 296 + 36 = 332, instead of covering the
    // first. The box is still 20 by 10, so neither the turn nor the crop resized it.
    EXPECT_EQ(answer(a.call("content_copy", item))["rect"], (json{332, 427, 352, 437}));
    auto at = a.call("content_copy", {{"doc", 1}, {"page", 1}, {"index", 1}, {"to_page", 2}, {"at", {5, 5}}});
    EXPECT_EQ(answer(at)["rect"], (json{5, 5, 25, 15}));
    EXPECT_EQ(answer(at)["page"], 2);
    EXPECT_EQ(error_text(a.call("content_copy", {{"doc", 1}, {"page", 1}, {"index", 1}, {"to_page", 9}})),
              "to_page 9 is out of range: the document has 3 pages");
    EXPECT_EQ(error_text(a.call("content_copy", {{"doc", 1}, {"page", 1}, {"index", 1}, {"to_doc", 7}})),
              "no open document with id 7 (see doc_list)");
    EXPECT_EQ(error_text(a.call("content_copy", {{"doc", 1}, {"page", 1}, {"index", 1}, {"at", {5, "y"}}})),
              "at must be [x, y]");
    const auto listed = a.session().get(1)->added().added;
    // The original and three copies; the three refused calls left no entry behind.
    ASSERT_EQ(listed.size(), 4u);
    // Within the document the copies draw the same image object.
    for (const auto& i : listed)
        EXPECT_EQ(std::get<dovel_edit::added::types::AddedImage>(i.content).image, pic.image);

    // Into another document the picture goes as a file of its own, even where
    // that document has an image of its own under the same object number.
    {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
        b.stream(4, "", "0 0 m 100 100 l S");
        // Plants a 3 by 3 picture (27 bytes, three per pixel) under the number the source picture
        // uses. If a copy carried over only the reference, it would draw this one.
        b.stream(pic.image.num,
                 "/Type /XObject /Subtype /Image /Width 3 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                 std::string(27, '\x10'));
        const std::string text = b.build();
        ASSERT_TRUE(a.session().open("b.pdf", std::nullopt,
                                     std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                     std::nullopt));
    }
    auto other = a.call("content_copy", {{"doc", 1}, {"page", 1}, {"index", 1}, {"to_doc", 2}});
    ASSERT_TRUE(other) << error_text(other);
    EXPECT_EQ(answer(other)["doc"], 2);
    const auto& target = *a.session().get(2);
    ASSERT_EQ(target.added().added.size(), 1u);
    const auto pasted = std::get<dovel_edit::added::types::AddedImage>(target.added().added[0].content).image;
    EXPECT_NE(pasted, pic.image);
    auto held = target.editor->cos.get(pasted.num, pasted.generation);
    // The width tells the two pictures apart: 20 is the source, 3 would be the planted one.
    EXPECT_EQ(held->as_stream()->dict.int_("Width"), 20);

    // Replacing keeps the box, turns, flips and crop: two undo steps.
    const auto jpg = (tmp / "q.png").string();
    {
        const auto bytes = dovel_create::testing::png_file(4, 4, 2);
        std::ofstream(jpg, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    }
    // The new picture is square while the box is not, and the old turn and crop must survive the
    // swap.
    EXPECT_EQ(with({{"image", jpg}}), "ok");
    auto replaced = std::get<dovel_edit::added::types::AddedImage>(a.session().get(1)->added().added[0].content);
    EXPECT_NE(replaced.image, pic.image);
    EXPECT_EQ(replaced.rotate, 3);
    EXPECT_EQ(replaced.crop, pic.crop);
    // One undo call is enough for the item to draw the earlier image object again, so that object
    // must still be in the document.
    EXPECT_EQ(error_text(a.call("edit_undo", {{"doc", 1}})), "ok");
    EXPECT_EQ(std::get<dovel_edit::added::types::AddedImage>(a.session().get(1)->added().added[0].content).image,
              pic.image);
}

}  // namespace
}  // namespace dovel_automation
