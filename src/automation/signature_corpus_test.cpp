// Signatures on real pages: thirty PNG and JPEG pictures made here (sizes
// around the limits, every EXIF orientation, grey, palette, 16-bit and
// alpha) and a typed signature placed with fill_sign_add on page 1 of
// basic-category files, three pictures a file, then saved. The saved file
// passes `qpdf --check`; `pdfimages -list` shows each picture at its
// prepared size (with a soft mask when it has transparency); `pdftoppm -r
// 72` shows ink inside each placed box and every pixel outside the boxes
// as the original's; `pdftotext` finds no new text (the typed name is
// outlines). The picture signatures' background preview agrees with
// `pdftoppm` of the original page.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/comments.h"
#include "engine/signature_fixtures.h"
#include "engine/signature_image.h"
#include "fonts/script.h"
#include "testing/corpus.h"
#include "testing/pdfimages_list.h"
#include "testing/pixel_compare.h"
#include "render/raster.h"

namespace dovel_automation {
namespace signature_corpus_test {

namespace fs = std::filesystem;
namespace fx = dovel_engine::signature_fixtures;
using nlohmann::json;

// One generated picture. The name serves as the temporary file's stem and as part of the failure
// keys, so each name has to be unique and usable as a file name.
struct Picture {
    std::string name;
    fx::Bytes bytes;
};

// A signature-like stroke on a clear or white ground.
fx::Pixel stroke(int channels, bool clear) {
    // The closure captures by value because it is called after stroke has returned. The length of
    // the vector it gives must match the channel count of the colour type it is paired with.
    return [channels, clear](std::uint32_t x, std::uint32_t y) {
        // Three of every seven columns are ink, shifted by two columns a row: row 0 inks x = 0, 1,
        // 2 and row 1 inks x = 0, 5, 6. Pixel (0, 0) is ink, so even a 1x1 picture draws
        // something.
        const bool ink = (x + 2 * y) % 7 < 3;
        // A clear ground keeps its near-white colour and differs only in alpha, so a picture drawn
        // without its mask shows a pale rectangle instead of the page beneath.
        const std::uint16_t v = ink ? 20 : 250, a = ink ? 255 : (clear ? 0 : 255);
        if (channels == 1) return std::vector<std::uint16_t>{v};
        if (channels == 2) return std::vector<std::uint16_t>{v, a};
        // Ink is bluish rather than neutral, so red and blue differ in these pictures.
        if (channels == 3) return std::vector<std::uint16_t>{v, v, static_cast<std::uint16_t>(ink ? 120 : 250)};
        return std::vector<std::uint16_t>{v, v, static_cast<std::uint16_t>(ink ? 120 : 250), a};
    };
}

fx::Pixel wide16() {
    // Samples for a 16-bit picture: 1000 and 65000 don't fit in 8 bits, and full opacity is 65535
    // here, not 255. The row is ignored, so the ink forms vertical bars two columns wide in every
    // five.
    return [](std::uint32_t x, std::uint32_t) {
        const std::uint16_t v = x % 5 < 2 ? 1000 : 65000;
        return std::vector<std::uint16_t>{v, v, v, static_cast<std::uint16_t>(x % 5 < 2 ? 65535 : 0)};
    };
}

// The pictures in the order they are placed: nine sizes, eight PNG orientations, five JPEG
// orientations and eight other formats, 30 in all. The test asserts that total, so adding or
// removing one means changing the number there too.
std::vector<Picture> pictures() {
    std::vector<Picture> out;
    const auto rgba = [&](std::string name, std::uint32_t w, std::uint32_t h) {
        out.push_back({std::move(name), fx::png_of(w, h, PNG_COLOR_TYPE_RGBA, 8, stroke(4, true))});
    };
    // The only pixel is ink and therefore opaque, so this RGBA picture is not expected to have a
    // soft mask in the saved file.
    rgba("1x1", 1, 1);
    rgba("300x100", 300, 100);
    rgba("4096x8", 4096, 8);
    rgba("4097x8", 4097, 8);
    rgba("8192x3", 8192, 3);
    rgba("2048x2048", 2048, 2048);
    rgba("2049x2049", 2049, 2049);
    rgba("2500x1000", 2500, 1000);
    rgba("10x300", 10, 300);
    // The sides are unequal on purpose: EXIF orientations 5 to 8 swap width and height, which a
    // square picture would not reveal in its size.
    for (int o = 1; o <= 8; ++o)
        out.push_back({fmt::format("png-exif-{}", o),
                       fx::png_of(120, 40, PNG_COLOR_TYPE_RGBA, 8, stroke(4, true), fx::exif_block(o))});
    // JPEG has no alpha channel, so these use the white-ground stroke with three channels.
    // Orientations 1 and 3 keep the sides as they are, while 5, 6 and 8 exchange them.
    for (int o : {1, 3, 5, 6, 8})
        out.push_back({fmt::format("jpeg-exif-{}", o), fx::jpeg_of(160, 48, 3, stroke(3, false), fx::exif_block(o))});
    out.push_back({"grey", fx::png_of(200, 60, PNG_COLOR_TYPE_GRAY, 8, stroke(1, false))});
    out.push_back({"grey-alpha", fx::png_of(200, 60, PNG_COLOR_TYPE_GRAY_ALPHA, 8, stroke(2, true))});
    // The sample is a palette index, not a colour: index 0 is fully transparent white and index 1
    // opaque dark blue, alternating like a chessboard.
    out.push_back({"palette", fx::png_of(200, 60, PNG_COLOR_TYPE_PALETTE, 8,
                                         [](std::uint32_t x, std::uint32_t y) {
                                             return std::vector<std::uint16_t>{static_cast<std::uint16_t>((x + y) % 2)};
                                         },
                                         std::nullopt, {255, 255, 255, 10, 10, 90}, {0, 255})});
    out.push_back({"rgba-16", fx::png_of(150, 50, PNG_COLOR_TYPE_RGBA, 16, wide16())});
    out.push_back({"rgb", fx::png_of(200, 60, PNG_COLOR_TYPE_RGB, 8, stroke(3, false))});
    out.push_back({"grey-jpeg", fx::jpeg_of(200, 60, 1, stroke(1, false))});
    out.push_back({"rgb-jpeg-named-png", fx::jpeg_of(240, 80, 3, stroke(3, false))});
    // Black at alpha 128 everywhere gives a mask with no fully opaque or fully clear pixel; over
    // white it should come out as mid grey, about 127.
    out.push_back({"rgba-half", fx::png_of(90, 30, PNG_COLOR_TYPE_RGBA, 8, fx::flat({0, 0, 0, 128}))});
    return out;
}

// Draws page 1 with pdftoppm, or gives nullopt when the tool fails or its output can't be read. At
// 72 dpi one pixel is one point, which lets callers compare pixel positions with Box coordinates
// directly.
std::optional<dovel_testing::pixels::Image> render(const fs::path& pdf, const fs::path& dir, const std::string& stem) {
    const auto run = dovel_testing::run_tool(
        {"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf.string(), (dir / stem).string()});
    if (run.exit_code != 0) return std::nullopt;
    // With -singlefile pdftoppm adds no page number to the name, so the result is exactly the stem
    // plus .ppm.
    auto bytes = dovel_testing::read_file(dir / (stem + ".ppm"));
    if (!bytes) return std::nullopt;
    return dovel_testing::pixels::read_pnm(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Pages whose drawing by our renderer differs from pdftoppm's by more than
// the pixel measure allows before anything is placed on them; their previews
// must differ from pdftoppm by no more than that.
const std::map<std::string, std::string> kRendererDiffers = {
    {"opf_Neddy_Flyer_HeatherRyan.pdf", "the flyer's text is drawn 1.2 % apart from pdftoppm's at 72 dpi"},
    {"opf_calibre-lorem-ipsum.pdf", "the page's text is drawn 4 % apart from pdftoppm's at 72 dpi"},
};

// Page 1 of the bytes drawn at 72 dpi by our renderer, as RGB over white.
std::optional<dovel_testing::pixels::Image> our_render(const dovel_render::raster::Bytes& bytes,
                                                       const dovel_render::raster::RenderConfig& config) {
    dovel_render::raster::PageRenderer renderer(bytes, config);
    dovel_render::raster::RenderRequest request;
    auto page = renderer.render(request);
    if (page.error) return std::nullopt;
    dovel_testing::pixels::Image out{page.width, page.height, {}};
    const auto px = page.pixels.bytes();
    out.rgb.reserve(std::size_t(page.width) * page.height * 3);
    // The colours are premultiplied by alpha, so laying them over white only adds what the alpha
    // leaves uncovered: a channel of 60 at alpha 100 becomes 60 + 155 = 215. A premultiplied
    // channel is no larger than its alpha, so the sum stays within 255.
    for (std::size_t i = 0; i + 3 < px.size(); i += 4)
        for (int c = 0; c < 3; ++c) out.rgb.push_back(static_cast<std::uint8_t>(px[i + c] + (255 - px[i + 3])));
    return out;
}

// The area a placed stamp may change. box_of_newest orders the corners, so x0 <= x1 and y0 <= y1
// hold wherever a box is tested.
struct Box {
    double x0, y0, x1, y1;  // displayed points from the top-left
};

// Each usable file goes through the same steps: place up to three pictures and a typed name,
// compare the previews, save, then check the saved file with the external tools. Most mismatches
// are gathered in `failing` and reported together at the end, so one bad file doesn't hide the
// others; the ASSERT lines stop the test at once.
TEST(SignatureCorpus, PlacedPicturesAndTypedNamesOnBasicPages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftoppm", "pdfimages", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    // Without a script font program the typed signature is left out, and the pictures are still
    // tested.
    const bool typed = !dovel_fonts::script::SCRIPT_FACE.program()->empty();
    const auto all = pictures();
    ASSERT_EQ(all.size(), 30u);
    const dovel_testing::TempDir dir;
    // `next` runs on across files, so every picture is placed once in total. Files passed over
    // below don't advance it.
    std::size_t next = 0, files = 0, checked_pictures = 0, agreeing_previews = 0, previews = 0;
    double worst_poppler = 0;
    std::map<std::string, std::string> failing;
    for (const auto& source : dovel_testing::corpus_pdfs("basic")) {
        if (next >= all.size()) break;
        auto bytes = dovel_testing::read_file(source);
        if (!bytes) continue;
        Automation a;
        auto id = a.session().open(source.filename().string(), source,
                                   std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (!id) continue;
        const auto* doc = a.session().get(*id);
        if (doc->info().pages.empty() || doc->info().encrypted || !doc->editor) continue;
        const auto& page = doc->info().pages[0];
        // The stamps start at x = 30 and at heights of 40, 100, 160 and 240 points, so a smaller
        // page could not hold them all.
        if (page.width < 200 || page.height < 300) continue;
        const std::string name = source.filename().string();
        ++files;
        std::vector<std::pair<const Picture*, std::size_t>> placed;  // picture, comment index
        std::vector<Box> boxes;
        // Finds the annotation just added as the one with the highest index on the page, so it has
        // to be called straight after each successful placement. It records the box and returns
        // the index the preview call needs later.
        const auto box_of_newest = [&]() -> std::optional<std::size_t> {
            const auto* d = a.session().get(*id);
            const dovel_render::inspect::model::Annotation* newest = nullptr;
            for (const auto& c : d->info().annotations)
                if (c.page == 0 && (!newest || c.index > newest->index)) newest = &c;
            if (!newest) return std::nullopt;
            const auto v = comments::rect_to_view(d->info().pages[0], newest->rect);
            // The converted rectangle may have its corners in either order, for instance on a
            // turned page, so they are sorted here.
            boxes.push_back({std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])});
            return newest->index;
        };
        // Both counters advance in the loop header, so a picture that is refused still uses up its
        // slot and its turn. It then goes missing from checked_pictures, and the final count shows
        // it.
        for (int k = 0; k < 3 && next < all.size(); ++k, ++next) {
            const Picture& p = all[next];
            // The suffix is .png for the JPEG pictures too, so placing them works only if the
            // format is told from the content.
            const auto file = dir / (p.name + ".png");
            ASSERT_TRUE(dovel_testing::write_file(file, reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()));
            auto r = a.call("fill_sign_add", {{"doc", *id}, {"page", 1}, {"at", {30, 40 + 60 * k}},
                                              {"type", k == 2 ? "initials" : "signature"}, {"path", file.string()}});
            if (!r) {
                failing.emplace(name + " " + p.name, r.error().message());
                continue;
            }
            if (auto index = box_of_newest()) placed.push_back({&p, *index});
        }
        if (typed) {
            auto r = a.call("fill_sign_add",
                            {{"doc", *id}, {"page", 1}, {"at", {30, 240}}, {"type", "signature"}, {"text", "Jane Doe"}});
            if (!r)
                failing.emplace(name + " typed", r.error().message());
            else
                box_of_newest();
        }
        // The background previews agree with poppler's drawing of the page
        // without any of them.
        const auto original_png = render(source, dir.path(), "original");
        // Uses the session's own render_config, so the comparison with the preview isn't disturbed
        // by differing render settings.
        const auto original_ours = our_render(a.session().get(*id)->file_bytes.vector(), a.session().get(*id)->render_config);
        for (const auto& [picture, index] : placed) {
            // The tool counts annotations from 1 while the model's index counts from 0.
            auto preview = a.call("comment_image_preview", {{"doc", *id}, {"page", 1}, {"index", index + 1}, {"dpi", 72}});
            if (!preview) {
                failing.emplace(name + " preview " + picture->name, preview.error().message());
                continue;
            }
            ++previews;
            const auto& png = std::get<Image>((*preview)[1]);
            auto ours = dovel_engine::signature_image::SignatureImage::from_bytes(*png.png);
            if (!ours || !original_png || !original_ours) continue;
            // Outside the other placed boxes the preview is the original
            // page as our renderer draws it, within 8 levels on 99 % of the
            // pixels; and it agrees with poppler's drawing of the original
            // by the project's pixel measure.
            std::size_t close = 0, total = 0;
            dovel_testing::pixels::Image rgb{ours->width, ours->height, {}};
            rgb.rgb.reserve(std::size_t(ours->width) * ours->height * 3);
            // Drops the alpha byte of each pixel, because the pixel comparison takes three bytes a
            // pixel.
            for (std::size_t i = 0; i < ours->rgba->size(); i += 4)
                rgb.rgb.insert(rgb.rgb.end(), &(*ours->rgba)[i], &(*ours->rgba)[i] + 3);
            // The two drawings may differ in size, so only the area they share is read; going
            // further would index past the smaller one.
            for (std::uint32_t y = 0; y < std::min(ours->height, original_ours->height); ++y)
                for (std::uint32_t x = 0; x < std::min(ours->width, original_ours->width); ++x) {
                    bool inside = false;
                    // Boxes are widened by two pixels for soft edges that spill over: a box
                    // starting at x0 = 30 already excludes pixel 28. The same margin is used for
                    // blanking and for the ink count, and the three should change together.
                    for (const Box& b : boxes)
                        inside |= x + 2 >= b.x0 && x <= b.x1 + 2 && y + 2 >= b.y0 && y <= b.y1 + 2;
                    if (inside) continue;
                    ++total;
                    const std::uint8_t* o = &rgb.rgb[(std::size_t(y) * ours->width + x) * 3];
                    const std::uint8_t* q = &original_ours->rgb[(std::size_t(y) * original_ours->width + x) * 3];
                    bool near = true;
                    for (int c = 0; c < 3; ++c) near &= std::abs(int(o[c]) - int(q[c])) <= 8;
                    close += near;
                }
            // The other stamps are in the preview and not in the original:
            // their boxes are blanked in both before poppler's is compared.
            auto blanked = [&](dovel_testing::pixels::Image image) {
                for (std::uint32_t y = 0; y < image.height; ++y)
                    for (std::uint32_t x = 0; x < image.width; ++x)
                        for (const Box& b : boxes)
                            if (x + 2 >= b.x0 && x <= b.x1 + 2 && y + 2 >= b.y0 && y <= b.y1 + 2)
                                std::fill_n(&image.rgb[(std::size_t(y) * image.width + x) * 3], 3, 255);
                return image;
            };
            const auto poppler = dovel_testing::pixels::compare(blanked(rgb), blanked(*original_png));
            worst_poppler = std::max(worst_poppler, poppler.differing);
            // Excused files: our drawing of the unchanged page already
            // differs from poppler's by as much; the preview adds nothing.
            const bool excused = kRendererDiffers.count(name) &&
                                 poppler.differing <= dovel_testing::pixels::compare(blanked(*original_ours),
                                                                                     blanked(*original_png))
                                                              .differing + 0.001;
            // `total` has to be above zero: a preview with nothing to compare must not pass as
            // agreeing.
            if (total && double(close) >= 0.99 * double(total) && (poppler.agrees() || excused))
                ++agreeing_previews;
            else
                failing.emplace(name + " preview " + picture->name,
                                fmt::format("{} of {} pixels within 8 levels of the original; {:.4f} differing from "
                                            "pdftoppm",
                                            close, total, poppler.differing));
        }
        auto saved = a.session().save_bytes(*id);
        ASSERT_TRUE(saved) << name << ": " << saved.error().message();
        const auto out = dir / ("saved-" + name);
        ASSERT_TRUE(dovel_testing::write_file(out, reinterpret_cast<const char*>((*saved)->data()), (*saved)->size()));
        const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
        // qpdf also exits with a nonzero code for mere warnings, so a file that is readable but
        // irregular counts as failing.
        if (check.exit_code != 0) failing.emplace(name + " qpdf", check.out + check.err);
        // Each picture at its prepared size, with a soft mask when clear.
        const auto listing = dovel_testing::run_tool({"pdfimages", "-list", "-f", "1", "-l", "1", out.string()});
        const auto rows = dovel_testing::pdfimages_rows(listing.out);
        for (const auto& [picture, index] : placed) {
            // The expected size comes from running the same preparation on the original bytes, so
            // a change of the size limits needs no new numbers here.
            auto prepared = dovel_engine::signature_image::SignatureImage::from_bytes(picture->bytes);
            ASSERT_TRUE(prepared) << picture->name;
            const auto has = [&](std::string_view type) {
                return std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
                    return r.type == type && r.width == prepared->width && r.height == prepared->height;
                });
            };
            ++checked_pictures;
            if (!has("image")) failing.emplace(name + " " + picture->name, "no image of the prepared size listed");
            bool clear = false;
            for (std::size_t i = 3; i < prepared->rgba->size(); i += 4) clear |= (*prepared->rgba)[i] < 255;
            // pdfimages lists a soft mask as a row of its own, with the type smask and its own
            // width and height.
            if (clear && !has("smask")) failing.emplace(name + " " + picture->name, "no soft mask listed");
        }
        // Ink inside each box, the original's pixels everywhere else.
        const auto saved_png = render(out, dir.path(), "saved");
        if (!original_png || !saved_png) {
            failing.emplace(name + " pdftoppm", "the page could not be drawn");
            continue;
        }
        // Equal sizes are required because the loop below uses a single offset to read both
        // images.
        if (saved_png->width != original_png->width || saved_png->height != original_png->height) {
            failing.emplace(name + " pdftoppm", "the page size changed");
            continue;
        }
        std::vector<std::size_t> ink(boxes.size(), 0);
        std::size_t changed_outside = 0;
        for (std::uint32_t y = 0; y < saved_png->height; ++y)
            for (std::uint32_t x = 0; x < saved_png->width; ++x) {
                const std::size_t at = (std::size_t(y) * saved_png->width + x) * 3;
                // Both images come from pdftoppm with the same settings, so pixels are compared
                // exactly, without a tolerance.
                const bool same = std::equal(&saved_png->rgb[at], &saved_png->rgb[at] + 3, &original_png->rgb[at]);
                bool inside = false;
                for (std::size_t b = 0; b < boxes.size(); ++b) {
                    const Box& box = boxes[b];
                    const bool in = x + 2 >= box.x0 && x <= box.x1 + 2 && y + 2 >= box.y0 && y <= box.y1 + 2;
                    inside |= in;
                    // Ink means any pixel that differs from the original page, whatever its
                    // colour.
                    if (in && !same) ++ink[b];
                }
                if (!inside && !same) ++changed_outside;
            }
        if (changed_outside) failing.emplace(name + " outside", fmt::format("{} pixels changed", changed_outside));
        for (std::size_t b = 0; b < boxes.size(); ++b)
            if (ink[b] == 0) failing.emplace(fmt::format("{} box {}", name, b + 1), "no ink drawn in the box");
        // The typed name is drawn, not written.
        const auto text_of = [](const fs::path& p) {
            return dovel_testing::run_tool({"pdftotext", "-f", "1", "-l", "1", p.string(), "-"}).out;
        };
        // The whole text must be equal, so text lost in saving is reported here just like text
        // added.
        if (text_of(source) != text_of(out)) failing.emplace(name + " text", "pdftotext finds new text");
    }
    std::string list;
    for (const auto& [what, why] : failing) list += what + ": " + why + "\n";
    std::printf("signature corpus: %zu files, %zu pictures checked, %zu of %zu previews agree (worst share differing "
                "from pdftoppm %.4f)\n",
                files, checked_pictures, agreeing_previews, previews, worst_poppler);
    EXPECT_EQ(next, all.size()) << "too few basic files to place every picture";
    // Falls short when a placement failed or a file's loop ended before its pictures were checked,
    // even if no message was recorded.
    EXPECT_EQ(checked_pictures, all.size());
    EXPECT_TRUE(failing.empty()) << list;
}

}  // namespace signature_corpus_test
}  // namespace dovel_automation
