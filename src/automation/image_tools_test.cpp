// The page image tools through the dispatch: rows in displayed-page points,
// hits, every action of image_edit with its argument checks and messages.
#include "automation/image_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "create/picture_files.h"
#include "edit/images/fixture.h"
#include "testing/corpus.h"
#include "testing/scratch.h"

namespace dovel_automation::image_tools {
namespace {

using nlohmann::json;

// One 200 x 200 page (turned by `rotate`) drawing image 1 at (10, 10)-(50, 30)
// and, hidden by a clip, image 2; then Form artwork at the origin.
std::shared_ptr<const std::vector<std::uint8_t>> image_pdf(int rotate = 0) {
    // The cm matrix stretches the unit square to 40 by 20 at (10, 10). Image 2 is drawn without
    // one and covers only (0, 0)-(1, 1), which the clip at (300, 300) does not touch, so nothing
    // of it shows.
    auto b = dovel_edit::images::testing::image_page(
        "q 40 0 0 20 10 10 cm /Im Do Q q 300 300 1 1 re W n /Im2 Do Q /Fm Do");
    // Object 3 is the page itself, written out here so that it carries the wanted rotation and
    // names all three drawn objects in its resources.
    b.object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Rotate " + std::to_string(rotate) +
                    " /Contents 4 0 R /Resources <</XObject <</Im 5 0 R /Fm 6 0 R /Im2 7 0 R>>>>>>");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// One session holding one open document. Tests that edit make a new one for each case, so no
// change carries over to the next.
struct Opened {
    Automation a;
    DocId id = 0;
    explicit Opened(int rotate = 0) {
        auto opened = a.session().open("a.pdf", std::nullopt, image_pdf(rotate), std::nullopt);
        // Fatal gtest assertions return from the function and cannot be used in a constructor, so
        // a failed open is recorded here and the id stays 0.
        EXPECT_TRUE(opened);
        id = opened ? *opened : 0;
    }
    // The arguments are taken by value, so adding the document and page leaves the caller's case
    // table unchanged.
    Output call(std::string_view tool, json args) {
        args["doc"] = id;
        args["page"] = 1;
        return a.call(tool, args);
    }
    json images() {
        auto r = call("page_images", json::object());
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? std::get<json>(r->front()) : json();
    }
};

// A success reads as "ok", so comparing with an expected message fails legibly instead of reading
// an error that is not there.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Coordinates pass through float conversions, hence the tolerance. The size check ends only this
// helper, and the calling test carries on.
void expect_rect(const json& got, std::array<double, 4> want) {
    ASSERT_TRUE(got.is_array() && got.size() == 4) << got.dump();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i].get<double>(), want[i], 0.011) << got.dump();
}

TEST(ImageTools, RowsInDisplayedPagePoints) {
    Opened o;
    const json l = o.images();
    EXPECT_EQ(l["page"], 1);
    // The count must hold before the rows are indexed, since reading past the end of a const JSON
    // array is undefined.
    ASSERT_EQ(l["count"], 3);
    const json& first = l["images"][0];
    EXPECT_EQ(first["image"], 1);
    EXPECT_EQ(first["kind"], "image");
    EXPECT_EQ(first["name"], "Im");
    EXPECT_EQ(first["pixels"], json::array({2, 2}));
    EXPECT_EQ(first["has_editor_crop"], false);
    // User space has y from 10 to 30 counted from the bottom of a page 200 high, which is 170 to
    // 190 counted from the top.
    expect_rect(first["rect"], {10, 170, 50, 190});  // from the top left
    expect_rect(first["visible_rect"], {10, 170, 50, 190});
    // An image hidden entirely by its clip still has a row and a number; only its visible part is
    // null.
    EXPECT_TRUE(l["images"][1]["visible_rect"].is_null());
    EXPECT_EQ(l["images"][2]["kind"], "form");
    EXPECT_EQ(l["images"][2]["pixels"], json::array({0, 0}));
}

TEST(ImageTools, HitsInDrawingOrder) {
    Opened o;
    // A refusal comes back as a JSON string, so hits and error messages can be compared through
    // the same helper.
    auto hit = [&](json point) {
        auto r = o.call("image_hit", {{"point", point}});
        return r ? std::get<json>(r->front())["images"] : json(err_of(r));
    };
    // (20, 180) from the top is (20, 20) in user space, inside image 1. In the next check (5, 195)
    // becomes (5, 5), left of and below image 1, where only the Form's box lies.
    EXPECT_EQ(hit({20, 180}), json::array({1}));
    EXPECT_EQ(hit({5, 195}), json::array({3}));  // the Form's box, from the top left
    EXPECT_EQ(hit({100, 100}), json::array());
    // One point that is finite but beyond the limit, one with a single number and one holding
    // text; all three get the same message.
    for (const json& bad : {json::array({1e10, 0}), json::array({1}), json::array({"a", 2})})
        EXPECT_EQ(hit(bad), "point must contain two finite coordinates") << bad.dump();
}

TEST(ImageTools, EditArgumentsAndTheirMessages) {
    // An empty want accepts whatever message comes back and only asks that the call fails.
    struct Case {
        const char* name;
        json args;
        std::string want;
    };
    // The page lists three rows, so 0 and 4 sit just outside the range on either side. Image 3 is
    // drawn last, which is why bringing it forward has nowhere to go.
    const std::vector<Case> cases = {
        {"image 0", {{"image", 0}, {"action", "delete"}}, "image 0 is out of range: page 1 has 3 images"},
        {"one past", {{"image", 4}, {"action", "delete"}}, "image 4 is out of range: page 1 has 3 images"},
        {"Move", {{"image", 1}, {"action", "Move"}}, "unknown action \"Move\""},
        {"move without rect", {{"image", 1}, {"action", "move"}}, "move needs rect: 4 numbers"},
        {"crop of three", {{"image", 1}, {"action", "crop"}, {"rect", {10, 20, 30}}},
         "crop needs rect: 4 numbers, the part to keep"},
        {"rotate_by text", {{"image", 1}, {"action", "rotate_by"}, {"degrees", "9"}},
         "rotate_by needs degrees: a number (clockwise)"},
        {"matrix of five", {{"image", 1}, {"action", "transform"}, {"matrix", {1, 0, 0, 1, 0}}},
         "transform needs matrix: 6 numbers [a, b, c, d, e, f]"},
        {"flat matrix", {{"image", 1}, {"action", "transform"}, {"matrix", {0, 0, 0, 0, 1, 1}}},
         "transform needs a finite matrix that keeps an area (a·d − b·c must not be 0)"},
        {"arrange past the front", {{"image", 3}, {"action", "bring_forward"}},
         "the image is already in front"},
        {"ungroup an image", {{"image", 1}, {"action", "ungroup"}},
         "only grouped Form artwork can be ungrouped"},
        {"replace a Form", {{"image", 3}, {"action", "replace"}, {"path", "/no/such.png"}}, ""},
        {"image_save of Form artwork", {{"image", 3}, {"path", "x.png"}},
         "grouped Form artwork is not a bitmap; Save Image As is only available for raster images"},
    };
    for (const auto& c : cases) {
        Opened o;
        // This one case goes to the other tool; the rest exercise image_edit.
        const bool save = std::string_view(c.name) == "image_save of Form artwork";
        auto r = o.call(save ? "image_save" : "image_edit", c.args);
        ASSERT_FALSE(r) << c.name;
        if (!c.want.empty()) {
            EXPECT_EQ(r.error().message(), c.want) << c.name;
        }
        // Listing the images again shows that the refused call neither removed nor added one.
        EXPECT_EQ(o.images()["count"], 3) << c.name;
    }
}

TEST(ImageTools, SavesAnImageAsItsFile) {
    dovel_testing::ScratchDir dir;
    Opened o;
    // The three paths cover an extension that already fits, none at all, and a foreign one that
    // must be kept. The last also lies in a subfolder which the test does not create itself.
    struct Case {
        std::string path, written;
    } cases[] = {
        {(dir / "one.png").string(), (dir / "one.png").string()},
        {(dir / "picture").string(), (dir / "picture.png").string()},
        {(dir / "sub/two.bin").string(), (dir / "sub/two.bin").string()},
    };
    for (const auto& c : cases) {
        auto r = o.call("image_save", {{"image", 1}, {"path", c.path}});
        ASSERT_TRUE(r) << c.path << ": " << r.error().message();
        const json got = std::get<json>(r->front());
        EXPECT_EQ(got["path"], c.written);
        EXPECT_EQ(got["format"], "png");
        const std::string bytes = dovel_testing::read_text(c.written);
        EXPECT_EQ(got["bytes"], bytes.size());
        // These eight bytes are the PNG signature, so even the file named .bin is shown to hold
        // PNG data.
        EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
    // The scratch folder itself is given as the target, and must be refused by name instead of
    // being written to or given an extension.
    auto folder = o.call("image_save", {{"image", 1}, {"path", dir.path().string()}});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), dir.path().string() + ": is a folder, not a file");
    auto missing = o.call("image_save", {{"image", 1}});
    ASSERT_FALSE(missing);
    auto past = o.call("image_save", {{"image", 4}, {"path", (dir / "x.png").string()}});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "image 4 is out of range: page 1 has 3 images");
    // The image number is checked before anything is written, so the refused call leaves no file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
}

TEST(ImageTools, SavesJpegDataAsStored) {
    const std::vector<std::uint8_t> jpeg = dovel_create::testing::jpeg_file(4, 4, 3);
    auto b = dovel_edit::images::testing::image_page("q 40 0 0 20 10 10 cm /Im Do Q");
    // Object 5 is the image the page draws as Im. With DCTDecode as its only filter the stream is
    // a complete JPEG file already, which is what allows it to be saved without decoding.
    b.stream(5, "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                "/Filter /DCTDecode", std::string(jpeg.begin(), jpeg.end()));
    const std::string text = b.build();
    Automation a;
    auto id = a.session().open("j.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()), std::nullopt);
    ASSERT_TRUE(id);
    dovel_testing::ScratchDir dir;
    // The path has no extension, so the ending .jpg in the answer has to come from the kind of
    // data found in the image.
    auto r = a.call("image_save", {{"doc", *id}, {"page", 1}, {"image", 1}, {"path", (dir / "picture").string()}});
    ASSERT_TRUE(r) << r.error().message();
    const json got = std::get<json>(r->front());
    EXPECT_EQ(got["path"], (dir / "picture.jpg").string());
    EXPECT_EQ(got["format"], "jpg");
    // Comparing the whole file, not just its start, rules out a decode and a second compression on
    // the way.
    EXPECT_EQ(dovel_testing::read_text(dir / "picture.jpg"), std::string(jpeg.begin(), jpeg.end()));
}

TEST(ImageTools, EditsMoveCropAndTurnOnTheDisplayedPage) {
    struct Case {
        const char* name;
        int rotate;
        json args;
        std::array<double, 4> rect;     // the image's rect afterwards, displayed-page points
        std::array<double, 4> visible;  // and its visible part
    };
    // Image 1 starts at (10, 170)-(50, 190). The quarter turn keeps its centre (30, 180) and swaps
    // 40 by 20 for 20 by 40, giving (20, 160)-(40, 200). The crop leaves the placement alone and
    // narrows only the visible part. On the page turned by 90 the image shows at (10, 10)-(30,
    // 50), and a flip happens in place, so that rectangle must not move.
    const std::vector<Case> cases = {
        {"move", 0, {{"action", "move"}, {"rect", {100, 20, 140, 40}}}, {100, 20, 140, 40}, {100, 20, 140, 40}},
        {"move with swapped corners", 0, {{"action", "move"}, {"rect", {140, 40, 100, 20}}}, {100, 20, 140, 40},
         {100, 20, 140, 40}},
        {"move with a text element", 0, {{"action", "move"}, {"rect", {"a", 100, 20, 140, 40}}}, {100, 20, 140, 40},
         {100, 20, 140, 40}},
        {"crop", 0, {{"action", "crop"}, {"rect", {20, 170, 30, 190}}}, {10, 170, 50, 190}, {20, 170, 30, 190}},
        {"rotate one quarter by default", 0, {{"action", "rotate"}}, {20, 160, 40, 200}, {20, 160, 40, 200}},
        {"transform by a view move", 0, {{"action", "transform"}, {"matrix", {1, 0, 0, 1, 10, 5}}},
         {20, 175, 60, 195}, {20, 175, 60, 195}},
        {"flip on a turned page", 90, {{"action", "flip_horizontal"}}, {10, 10, 30, 50}, {10, 10, 30, 50}},
    };
    for (const auto& c : cases) {
        Opened o(c.rotate);
        json args = c.args;
        args["image"] = 1;
        auto r = o.call("image_edit", args);
        ASSERT_TRUE(r) << c.name << ": " << err_of(r);
        const json row = o.images()["images"][0];
        expect_rect(row["rect"], c.rect);
        expect_rect(row["visible_rect"], c.visible);
        // A successful undo shows that the change was recorded as a step of its own.
        auto undone = o.a.call("edit_undo", {{"doc", o.id}});
        EXPECT_TRUE(undone) << c.name;
    }
    // The crop tag shows; deleting image 2 leaves two.
    Opened o;
    // The crop is set and then removed on the same document, so the flag is seen going on and off
    // again.
    ASSERT_TRUE(o.call("image_edit", {{"image", 1}, {"action", "crop"}, {"rect", {20, 170, 30, 190}}}));
    EXPECT_EQ(o.images()["images"][0]["has_editor_crop"], true);
    ASSERT_TRUE(o.call("image_edit", {{"image", 1}, {"action", "remove_crop"}}));
    EXPECT_EQ(o.images()["images"][0]["has_editor_crop"], false);
    // Image 2 is the clipped one, so this also shows that an image with nothing visible can be
    // chosen and deleted.
    ASSERT_TRUE(o.call("image_edit", {{"image", 2}, {"action", "delete"}}));
    EXPECT_EQ(o.images()["count"], 2);
}

TEST(ImageTools, ReplaceReadsThePictureFile) {
    dovel_testing::TempDir tmp;
    // The new picture is 5 by 3 pixels while the old one is 2 by 2, so the pixel size alone tells
    // which of them the row describes.
    const auto png = dovel_create::testing::png_file(5, 3, PNG_COLOR_TYPE_RGB);
    const auto file = tmp / "new.png";
    ASSERT_TRUE(dovel_testing::write_file(file, png.data(), png.size()));
    Opened o;
    auto r = o.call("image_edit", {{"image", 1}, {"action", "replace"}, {"path", file.string()}});
    ASSERT_TRUE(r) << err_of(r);
    const json row = o.images()["images"][0];
    EXPECT_EQ(row["pixels"], json::array({5, 3}));
    // The new picture takes over the old placement and is stretched to fit it: the rectangle stays
    // 40 by 20 although the proportions of the pixels differ.
    expect_rect(row["rect"], {10, 170, 50, 190});
    const auto truncated = tmp / "cut.png";
    // Half of the file keeps a valid signature but ends too early, so the failure has to come from
    // reading the picture and not from recognising its type.
    ASSERT_TRUE(dovel_testing::write_file(truncated, png.data(), png.size() / 2));
    auto cut = o.call("image_edit", {{"image", 1}, {"action", "replace"}, {"path", truncated.string()}});
    ASSERT_FALSE(cut);
    // The message starts with the bare file name because the edit carries only the last part of
    // the path along with the bytes.
    EXPECT_EQ(cut.error().message(), "cut.png: Read Error: file truncated");
}

}  // namespace
}  // namespace dovel_automation::image_tools
