// Soft masks (backdrops, kinds, transfer functions, the per-device cache,
// refused canvases), non-isolated groups (content blending with the
// backdrop under a mask or an opacity), knockout groups (replacement, passes per blend mode,
// erased images and shadings, nothing outside knockout groups) and CMYK
// blending groups (ink values, fall-back for content without ink form,
// bands, bounds off the canvas, masks in force, refused canvases; a page's
// own DeviceCMYK group, its fall-back and its annotations), on pages built in
// code and read back pixel by pixel.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lurra/interpret/cmyk_group.h"
#include "lurra/interpret/color.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/render/render_test_util.h"
#include "lurra/render/renderer.h"

namespace lurra::render_test::transparency {
namespace {

using renderer::RENDER_BUDGETS;

// A 100 × 100 page with the given resources, content and objects from 10 on.
std::string page(const std::string& resources, const std::string& content,
                 const std::vector<std::pair<std::string, std::string>>& streams = {}) {
    // Objects 1 to 4 are fixed: catalog, page tree, page and content. `resources` is spliced
    // between the << and >> of the page's resource dictionary, so callers pass bare entries.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << " + resources +
                    " >> /Contents 4 0 R >>");
    b.stream(4, "", content);
    // The position in the list sets the object number: entry 0 becomes 10 0 R, entry 1 becomes 11
    // 0 R. Reordering a list therefore breaks the references written in the resource strings. The
    // first member holds dictionary entries, the second the stream's data.
    for (std::size_t i = 0; i < streams.size(); ++i) b.stream(std::uint32_t(10 + i), streams[i].first, streams[i].second);
    return b.build();
}

// Page pixel (x, y) in points from the bottom left, at scale 1.
Px at(const Rendered& r, int x, int y) { return r.at(x, 99 - y); }

// Compares alpha as well as the three colours, each channel on its own, so a difference equal to
// the tolerance still passes.
bool near(const Px& a, const Px& b, int tolerance = 2) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

std::string px_text(const Px& p) { return fmt::format("({} {} {} {})", p[0], p[1], p[2], p[3]); }

// The sRGB of one CMYK ink byte quadruple.
Px cmyk(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
    // Inks are bytes, 255 being full ink: an operand of 0.5 is written as 128 here, and grey 0.25
    // as K 191, from 255 × 0.75 = 191.25.
    const std::uint8_t in[] = {c, m, y, k};
    std::uint8_t out[3];
    EXPECT_TRUE(lurra_interpret::color::cmyk_to_srgb8(in, out));
    return {out[0], out[1], out[2], 255};
}

// Deliberately unbalanced: the /Group dictionary is still open at the end. Whoever appends to it
// adds the group's own entries, such as /CS or /K, and then the closing >>, after which further
// entries of the form itself may follow.
const char* const kGroupDict = "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency ";

// One soft mask and the two pixels it must give when a red page-sized rectangle is painted over
// white under it.
struct MaskCase {
    const char* name;
    std::string smask;  // entries besides /G
    std::string group;  // the mask group's content
    Px inside, outside;  // under the red square at (50, 50) and (5, 5)
};

TEST(SoftMasks, BackdropsKindsAndTransferFunctions) {
    // The square spans 25 to 75 both ways, so the probe at (50, 50) lies in it and the one at (5,
    // 5) lies outside. Painted at full opacity, it has alpha 1 whatever its grey, which is why the
    // alpha cases expect full red inside.
    const std::string grey_square = "0.5 g 25 25 50 50 re f";
    // A luminosity mask without /BC starts from black, so an empty group hides the paint. At 50%
    // grey the mask is about one half, and red over white gives 255 × 0.5 = 127 in green and blue.
    const std::vector<MaskCase> cases = {
        {"black backdrop, empty group: everything under it disappears", "/S /Luminosity", "", kWhite, kWhite},
        {"white backdrop, empty group: everything shows", "/S /Luminosity /BC [1 1 1]", "", kRed, kRed},
        {"luminosity of a white square", "/S /Luminosity", "1 g 25 25 50 50 re f", kRed, kWhite},
        {"alpha of a 50% grey square", "/S /Alpha", grey_square, kRed, kWhite},
        {"alpha ignores a white backdrop", "/S /Alpha /BC [1 1 1]", grey_square, kRed, kWhite},
        {"inverting transfer turns an all-zero mask to 255", "/S /Luminosity /TR << /FunctionType 2 /Domain [0 1] "
         "/C0 [1] /C1 [0] /N 1 >>", "", kRed, kRed},
        {"a failing transfer function gives 0", "/S /Luminosity /BC [1 1 1] /TR 11 0 R", "", kWhite, kWhite},
        {"luminosity of 50% grey at half strength", "/S /Luminosity", "0.5 g 0 0 100 100 re f",
         Px{255, 127, 127, 255}, Px{255, 127, 127, 255}},
    };
    for (const auto& c : cases) {
        // Object 10 is the mask group and object 11 a calculator function, which just the
        // failing-transfer case names. That function pops three values although it is given one,
        // so evaluating it underflows the stack.
        const auto doc = open(page("/ExtGState << /M << /SMask << " + c.smask + " /G 10 0 R >> >> >>",
                                   "/M gs 1 0 0 rg 0 0 100 100 re f",
                                   {{std::string(kGroupDict) + "/CS /DeviceRGB >>", c.group},
                                    {"/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ pop pop pop }"}}));
        const auto r = render(doc);
        EXPECT_TRUE(near(at(r, 50, 50), c.inside, 3)) << c.name << ": inside " << px_text(at(r, 50, 50));
        EXPECT_TRUE(near(at(r, 5, 5), c.outside, 3)) << c.name << ": outside " << px_text(at(r, 5, 5));
    }
}

TEST(NonIsolatedGroups, ContentBlendsWithTheBackdrop) {
    // The page content is the same for all cases; what varies is the state the group is drawn
    // with, the group's own entries, and the state of the square inside it.
    struct Case {
        const char* name;
        std::string outer;  // the ExtGState the group is drawn with
        std::string group;  // the group dictionary's entries besides /S
        std::string inner;  // the ExtGState of the dark square inside
        Px want;            // at the square's centre over the light backdrop
    };
    // A light backdrop (230 230 153), then a group holding a dark grey square
    // (51): Screen inside a non-isolated group sees the backdrop and lightens
    // it, as both peers draw it; an isolated group screens against nothing.
    const std::string white_mask = "/SMask << /S /Luminosity /BC [1] /G 11 0 R >>";
    // The white mask lets everything through, so it changes no colour by itself and tests just the
    // path through a masked layer. Screen gives 255 - (255 - 230) × (255 - 51) / 255 = 235, and
    // 173 from 153. Multiply gives 46 from 230, and at half opacity (46 + 230) / 2 = 138. The
    // isolated group yields plain 51, then 51 × 0.99 + 230 × 0.01 = 53.
    const std::vector<Case> cases = {
        {"Screen under a soft mask", white_mask, "", "/BM /Screen", Px{235, 235, 173, 255}},
        {"Screen at opacity 0.99", "/ca 0.99", "/I false", "/BM /Screen", Px{235, 235, 173, 255}},
        {"Screen in an isolated group", "/ca 0.99", "/I true", "/BM /Screen", Px{53, 53, 52, 255}},
        {"Multiply at opacity 0.5", "/ca 0.5", "", "/BM /Multiply", Px{138, 138, 92, 255}},
        {"Normal content at opacity 0.5", "/ca 0.5", "", "/BM /Normal", Px{140, 140, 102, 255}},
        {"Normal content under a soft mask", white_mask, "", "/BM /Normal", Px{51, 51, 51, 255}},
        {"the group's own blend mode", "/BM /Screen", "", "/BM /Normal", Px{235, 235, 173, 255}},
    };
    for (const auto& c : cases) {
        // /O is set on the page just before the group is drawn, and /D inside the group. The group
        // is object 10 and the empty mask group object 11, which is present even in the cases that
        // use no mask.
        const auto doc = open(page("/ExtGState << /O << " + c.outer + " >> >> /XObject << /G 10 0 R >>",
                                   "0.9 0.9 0.6 rg 0 0 100 100 re f /O gs /G Do",
                                   {{std::string(kGroupDict) + c.group +
                                         " >> /Resources << /ExtGState << /D << " + c.inner + " >> >> >>",
                                     "/D gs 0.2 g 25 25 50 50 re f"},
                                    {std::string(kGroupDict) + "/CS /DeviceGray >>", ""}}));
        const auto r = render(doc);
        EXPECT_TRUE(near(at(r, 50, 50), c.want, 2)) << c.name << ": " << px_text(at(r, 50, 50));
        // Outside the square the group holds nothing of its own. The corner must keep the page's
        // colour, which shows that a backdrop taken into a non-isolated group is not composited
        // onto the page a second time.
        EXPECT_TRUE(near(at(r, 5, 5), Px{230, 230, 153, 255}, 1)) << c.name << ": " << px_text(at(r, 5, 5));
    }
}

// The page drawn by one renderer that the test reads back.
struct Drawn {
    // Copies of the renderer's counters, taken because the renderer itself is gone once
    // draw_with_device returns.
    std::uint64_t masks_drawn = 0, hits = 0;
    Rendered pixels;
};

// Drives a Renderer by hand, since the counters under test are members of the device and the
// device has to be at hand after the page is interpreted.
Drawn draw_with_device(const std::string& pdf) {
    Drawn out;
    const auto doc = open(pdf);
    const auto& page = doc->pages.get(0);
    auto ctx = li::context::Context::new_page(Affine{page.initial_transform(true)}, li::types::Rect{0, 0, 100, 100},
                                              li::cache::InterpreterCache(), &doc->xref, InterpreterSettings());
    sprent_cpu::render::RenderContext rc(100, 100);
    renderer::Renderer dev(rc, nullptr, std::nullopt, false);
    renderer::reset_page_budgets();
    // The white page is painted before the group is pushed, so it lies beneath the layer and
    // places where the mask hides the content read back as white.
    rc.set_paint(sprent_cpu::render::SolidBrush{{1, 1, 1, 1}});
    rc.fill_rect(0, 0, 100, 100);
    // Page content is drawn inside one isolated-looking outer layer at full opacity. The pop after
    // interpretation has to match this push before the pixels are read.
    dev.push_transparency_group(1, nullptr, li::types::BlendMode::Normal);
    auto reader = page.content_reader();
    li::interpret::interpret_page_windows(reader, page.resources(), ctx, dev);
    dev.pop_transparency_group();
    // Read after the whole page has been interpreted, so the counts cover all uses of the mask on
    // it.
    out.masks_drawn = dev.masks_drawn;
    out.hits = dev.mask_cache_hits;
    out.pixels.w = out.pixels.h = 100;
    // Four bytes a pixel; the size has to agree with the width and height passed to
    // render_to_buffer below.
    out.pixels.px.assign(100 * 100 * 4, 0);
    rc.render_to_buffer(sprent_cpu::render::Resources{}, out.pixels.px, 100, 100, 0);
    return out;
}

TEST(SoftMasks, OneMaskIsDrawnOncePerDeviceAndKey) {
    std::string content;
    // Ten bars, 8 points wide and 10 apart. Each stands in its own q and Q, so the mask is dropped
    // and set again every time and the device meets the same mask ten times.
    for (int i = 0; i < 10; ++i) content += fmt::format("q /M gs 1 0 0 rg {} 10 8 80 re f Q ", i * 10);
    const auto d = draw_with_device(page("/ExtGState << /M << /SMask << /S /Luminosity /G 10 0 R >> >> >>", content,
                                         {{std::string(kGroupDict) + ">>", "1 g 0 0 100 50 re f"}}));
    // Ten uses with one drawing leave at least nine that must be answered from the cache. The
    // lower bound allows for further lookups within a single use.
    EXPECT_EQ(d.masks_drawn, 1u);
    EXPECT_GE(d.hits, 9u);
    // x = 45 falls in the fifth bar, which spans 40 to 48. The mask group is white up to y = 50,
    // so y = 20 shows red while y = 70 is hidden by the black backdrop.
    EXPECT_EQ(at(d.pixels, 45, 20), kRed);
    EXPECT_EQ(at(d.pixels, 45, 70), kWhite);
}

// What matters here is that rendering returns at all. The width checks merely confirm that a page
// came back, and no colour is promised for such masks.
TEST(SoftMasks, MasksDrawingThemselvesOrNestedDeepStayBounded) {
    // The mask group sets its own ExtGState again: the inner use is refused
    // by the form guard, and a chain of 60 masks stops at the nesting limit.
    const auto self = render(open(page("/ExtGState << /M << /SMask << /S /Luminosity /G 10 0 R >> >> >>",
                                       "/M gs 1 0 0 rg 0 0 100 100 re f",
                                       {{std::string(kGroupDict) + ">> /Resources << /ExtGState << /M << /SMask << /S "
                                                                  "/Luminosity /G 10 0 R >> >> >> >>",
                                         "/M gs 1 g 0 0 100 100 re f"}})));
    EXPECT_EQ(self.w, 100);
    std::vector<std::pair<std::string, std::string>> chain;
    // Each group masks its own content with the next one. The modulo closes the ring: for i = 59
    // the reference is 10 + 60 % 60 = 10, the first group again, so following the references alone
    // would never end.
    for (int i = 0; i < 60; ++i)
        chain.push_back({std::string(kGroupDict) + fmt::format(">> /Resources << /ExtGState << /M << /SMask << /S "
                                                               "/Luminosity /G {} 0 R >> >> >> >>",
                                                               10 + (i + 1) % 60),
                         "/M gs 1 g 0 0 100 100 re f"});
    const auto deep = render(open(page("/ExtGState << /M << /SMask << /S /Luminosity /G 10 0 R >> >> >>",
                                       "/M gs 1 0 0 rg 0 0 100 100 re f", chain)));
    EXPECT_EQ(deep.w, 100);
}

TEST(SoftMasks, RefusedCanvasDrawsWithoutTheMaskAndWarns) {
    // The mask is black and empty, so the two outcomes are opposites: white where the mask is
    // applied, red where it is left out.
    const std::string pdf = page("/ExtGState << /M << /SMask << /S /Luminosity /G 10 0 R >> >> >>",
                                 "/M gs 1 0 0 rg 0 0 100 100 re f", {{std::string(kGroupDict) + ">>", ""}});
    const auto masked = render(open(pdf));
    EXPECT_EQ(at(masked, 50, 50), kWhite);
    EXPECT_TRUE(masked.warnings.empty());
    // A page-sized canvas needs 100 × 100 = 10,000 pixels, far above this limit, so the mask's
    // canvas is refused. The budgets are global to the process: the limit is put back straight
    // after the rendering, before the checks, so that later tests do not inherit it.
    RENDER_BUDGETS.offscreen_pixel_limit = 100;
    const auto refused = render(open(pdf));
    RENDER_BUDGETS.offscreen_pixel_limit = renderer::MAX_OFFSCREEN_PIXELS;
    EXPECT_EQ(at(refused, 50, 50), kRed);
    // The page is still drawn when the mask is lost, so the warning is how a caller learns that
    // the result is incomplete.
    EXPECT_NE(std::find(refused.warnings.begin(), refused.warnings.end(), InterpreterWarning::ContentTruncated),
              refused.warnings.end());
}

// A knockout form (non-isolated unless `isolated`) drawing `content` over a
// green page.
Rendered knockout(const std::string& resources, const std::string& content, bool isolated = false,
                  std::vector<std::pair<std::string, std::string>> more = {}) {
    // The form is object 10, so the streams in `more` start at 11. Content in the form names them
    // through `resources`, not through the page's resources.
    std::vector<std::pair<std::string, std::string>> streams = {
        {std::string(kGroupDict) + "/K true" + (isolated ? " /I true" : "") + " >> /Resources << " + resources + " >>",
         content}};
    for (auto& m : more) streams.push_back(std::move(m));
    return render(open(page("/XObject << /K 10 0 R >>", "0 1 0 rg 0 0 100 100 re f /K Do", streams)));
}

TEST(KnockoutGroups, ObjectsReplaceWhatTheGroupHolds) {
    // Both states paint at half opacity. An opaque object would hide what lies beneath it in an
    // ordinary group too and so could not tell knockout from plain compositing.
    const std::string states = "/ExtGState << /H << /ca 0.5 >> /X << /ca 0.5 /BM /Multiply >> >>";
    // Half-transparent red then half-transparent blue over the left half:
    // where they overlap only the blue is composited over the green page.
    const auto r = knockout(states, "/H gs 1 0 0 rg 0 0 100 100 re f 0 0 1 rg 0 0 50 100 re f");
    // Blue at one half over green is (0, 128, 128). Any trace of red here would mean the earlier
    // rectangle was still in the group.
    EXPECT_TRUE(near(at(r, 25, 50), Px{0, 128, 128, 255})) << px_text(at(r, 25, 50));
    EXPECT_TRUE(near(at(r, 75, 50), Px{128, 128, 0, 255})) << px_text(at(r, 75, 50));
    // The same in an isolated knockout group.
    const auto i = knockout(states, "/H gs 1 0 0 rg 0 0 100 100 re f 0 0 1 rg 0 0 50 100 re f", true);
    EXPECT_TRUE(near(at(i, 25, 50), Px{0, 128, 128, 255})) << px_text(at(i, 25, 50));
    // A Multiply object gets a pass of its own: blue multiplied over the
    // green page where it lies, the red beneath it knocked out.
    const auto m = knockout(states, "/H gs 1 0 0 rg 0 0 100 100 re f /X gs 0 0 1 rg 0 0 50 100 re f");
    // Blue times green is black, and black at half opacity over green leaves (0, 128, 0). Had
    // Multiply met the red instead of the page, the red channel would not be zero.
    EXPECT_TRUE(near(at(m, 25, 50), Px{0, 128, 0, 255}, 3)) << px_text(at(m, 25, 50));
    EXPECT_TRUE(near(at(m, 75, 50), Px{128, 128, 0, 255})) << px_text(at(m, 75, 50));
    // Without knockout the blue is composited over the red.
    const auto plain = render(open(page("/XObject << /K 10 0 R >>", "0 1 0 rg 0 0 100 100 re f /K Do",
                                        {{std::string(kGroupDict) + ">> /Resources << " + states + " >>",
                                          "/H gs 1 0 0 rg 0 0 100 100 re f 0 0 1 rg 0 0 50 100 re f"}})));
    // The control case, step by step: red at one half over green gives (128, 128, 0), then blue at
    // one half over that gives (64, 64, 128).
    EXPECT_TRUE(near(at(plain, 25, 50), Px{64, 64, 128, 255}, 3)) << px_text(at(plain, 25, 50));
}

// Images and shadings have to clear their own area as filled paths do. The image is a single blue
// pixel whose data begins with zero bytes, so its string is built with an explicit length; without
// that it would end up empty.
TEST(KnockoutGroups, ImagesAndShadingsEraseWhatLiesBeneathThem) {
    // An opaque image replaces what lies beneath it.
    const auto image = knockout("/XObject << /I 11 0 R >> /ExtGState << /H << /ca 0.5 >> >>",
                                "1 0 0 rg 0 0 100 100 re f /H gs q 50 0 0 100 0 0 cm /I Do Q", false,
                                {{"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                                  "/BitsPerComponent 8",
                                  std::string("\x00\x00\xff", 3)}});
    // The image is drawn under /H at half opacity. Without the erasing step it would mix with the
    // opaque red and give about (128, 0, 128), with no green from the page.
    EXPECT_TRUE(near(at(image, 25, 50), Px{0, 128, 128, 255}, 3)) << px_text(at(image, 25, 50));
    EXPECT_EQ(at(image, 75, 50), kRed);
    // A red square, then a half-transparent axial shading over its left
    // half: the left shows the shading at half opacity over the page.
    const auto shading = knockout(
        "/ExtGState << /H << /ca 0.5 >> >> /Pattern << /P << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace "
        "/DeviceRGB /Coords [0 0 100 0] /Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] "
        "/C1 [0 0 1] /N 1 >> >> >> >>",
        "1 0 0 rg 0 0 100 100 re f /H gs /Pattern cs /P scn 0 0 50 100 re f");
    // Both ends of the shading are the same blue, so the expected colour does not depend on where
    // along the axis the probe lies.
    EXPECT_TRUE(near(at(shading, 25, 50), Px{0, 128, 128, 255}, 3)) << px_text(at(shading, 25, 50));
    EXPECT_EQ(at(shading, 75, 50), kRed);
}

// A stress case: the blend mode changes with every object, so work that grew with the number of
// mode changes, not with the number of modes, would show as an extreme running time.
TEST(KnockoutGroups, FiftyThousandObjectsInSixteenBlendModesStayBounded) {
    const char* const modes[] = {"Normal",  "Multiply",  "Screen",    "Overlay",   "Darken",     "Lighten",
                                 "ColorDodge", "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion",
                                 "Hue",     "Saturation", "Color",     "Luminosity"};
    std::string states = "/ExtGState <<";
    for (int i = 0; i < 16; ++i) states += fmt::format(" /B{} << /BM /{} /ca 0.5 >>", i, modes[i]);
    states += " >>";
    std::string content;
    // Squares start at 0 to 96 on both axes and are 3 wide, so they stay on the page. There are 97
    // × 97 = 9,409 positions, so the 50,000 objects go round more than five times and later ones
    // knock out earlier ones.
    for (int i = 0; i < 50'000; ++i) content += fmt::format("/B{} gs {} {} 3 3 re f\n", i % 16, i % 97, (i / 97) % 97);
    const auto r = knockout(states, content);
    EXPECT_EQ(r.w, 100);
}

// An isolated DeviceCMYK group drawing `content` (with `resources`) over a
// white page.
std::string cmyk_page(const std::string& content, const std::string& resources = "",
                      const std::string& page_content = "/G Do") {
    // Object 10 is the group and object 11 an empty mask group. /M is declared in the page's
    // resources, but takes effect only if `page_content` sets it.
    return page("/XObject << /G 10 0 R >> /ExtGState << /M << /SMask << /S /Luminosity /G 11 0 R >> >> >>",
                page_content,
                {{std::string(kGroupDict) + "/CS /DeviceCMYK /I true >> /Resources << " + resources + " >>", content},
                 {std::string(kGroupDict) + ">>", ""}});
}

TEST(CmykGroups, InksBlendInCmyk) {
    const std::string multiply = "/ExtGState << /X << /BM /Multiply >> >>";
    // Expected colours are given as inks and converted by cmyk(), so a case states what the blend
    // must leave in each ink instead of fixed sRGB numbers.
    struct Case {
        const char* name;
        std::string content;
        Px expected;
    } cases[] = {
        {"grey 0.25 is K 191", "0.25 g 0 0 100 100 re f", cmyk(0, 0, 0, 191)},
        {"magenta 0.5 multiplied over cyan 0.5 keeps both",
         "0.5 0 0 0 k 0 0 100 100 re f /X gs 0 0.5 0 0 k 0 0 100 100 re f", cmyk(128, 128, 0, 0)},
        {"magenta 0.5 in Normal replaces cyan 0.5", "0.5 0 0 0 k 0 0 100 100 re f 0 0.5 0 0 k 0 0 100 100 re f",
         cmyk(0, 128, 0, 0)},
        {"black 0.5 multiplied over yellow", "0 0 1 0 k 0 0 100 100 re f /X gs 0 0 0 0.5 k 0 0 100 100 re f",
         cmyk(0, 0, 255, 128)},
    };
    // Multiply works on the complements of the inks. Where one colour has no magenta its
    // complement is full, so the other's 128 survives; the same holds for cyan, and both inks
    // remain. Normal replaces all four inks, including those painted as zero.
    for (const auto& c : cases) {
        const auto r = render(open(cmyk_page(c.content, multiply)));
        EXPECT_TRUE(near(at(r, 50, 50), c.expected, 1)) << c.name << ": " << px_text(at(r, 50, 50)) << " for "
                                                         << px_text(c.expected);
    }
}

TEST(CmykGroups, ContentWithoutInkFormIsDrawnAsOrdinaryContent) {
    const auto rgb = render(open(cmyk_page("0.5 0 0 0 k 0 0 100 100 re f 1 0 0 rg 0 0 50 100 re f")));
    // One RGB fill is enough to take the whole group off the ink path. The opaque red must come
    // out exactly, with no round trip through inks.
    EXPECT_EQ(at(rgb, 25, 50), kRed);
    EXPECT_TRUE(near(at(rgb, 75, 50), cmyk(128, 0, 0, 0), 1)) << px_text(at(rgb, 75, 50));
    // A group off the canvas draws nothing, and the page is left as it was.
    const auto off = render(open(cmyk_page("1 0 0 0 k 0 0 100 100 re f", "", "q 1 0 0 1 500 0 cm /G Do Q")));
    // The translation by 500 points puts the group's box wholly beyond the 100-point page, so its
    // bounds on the canvas are empty.
    EXPECT_EQ(at(off, 50, 50), kWhite);
}

TEST(CmykGroups, BandsGiveTheSamePixels) {
    // The rectangles overlap and have edges inside bands as well as on their borders. At 1000
    // pixels a band is ten rows, so the strip from y = 40 to 45 ends in the middle of one.
    const std::string content = "1 0 0 0 k 0 0 30 100 re f 0 0 0 0.7 k 20 10 60 70 re f 0 1 0 0 k 10 40 80 5 re f";
    const auto one = render(open(cmyk_page(content)));
    // 1000 pixels make ten rows of this page. Both 99 and 1 are less than one row of 100, which
    // covers budgets too small for even a single row.
    for (std::uint64_t band : {1000u, 99u, 1u}) {
        RENDER_BUDGETS.cmyk_band_pixels = band;
        const auto banded = render(open(cmyk_page(content)));
        RENDER_BUDGETS.cmyk_band_pixels = renderer::DEFAULT_CMYK_BAND_PIXELS;
        // Compared byte for byte with no tolerance: a seam or a rounding difference at a band's
        // border must not appear.
        EXPECT_EQ(banded.px, one.px) << band << " pixels a band";
    }
}

TEST(CmykGroups, RunConversionGivesTheBytesOfTheWholeSpan) {
    // Converting each run of equal pixels once gives what converting the
    // whole span gives, on both sides of the transform's short-run limit.
    const auto spans = [] {
        std::vector<std::pair<const char*, std::vector<std::uint8_t>>> out;
        // Builds a span of n equal pixels, which is one single run.
        const auto flat = [](std::size_t n, std::array<std::uint8_t, 4> c) {
            std::vector<std::uint8_t> v;
            for (std::size_t i = 0; i < n; ++i) v.insert(v.end(), c.begin(), c.end());
            return v;
        };
        out.emplace_back("one pixel", flat(1, {10, 200, 30, 0}));
        // Sixteen and seventeen equal pixels sit on the two sides of the short-run limit.
        out.emplace_back("sixteen equal pixels", flat(16, {0, 128, 255, 64}));
        out.emplace_back("seventeen equal pixels", flat(17, {0, 128, 255, 64}));
        out.emplace_back("a chunk of one ink", flat(4096, {250, 3, 90, 17}));
        std::vector<std::uint8_t> bands;
        for (std::size_t i = 0; i < 4096; ++i) {
            // Integer division gives steps of 300 pixels; the last index, 4095, gives 13 × 19 =
            // 247, which still fits a byte. The black ink alternates between 0 and 1, so
            // neighbours differ even within a step.
            const auto b = static_cast<std::uint8_t>(i / 300 * 19);
            bands.insert(bands.end(), {b, static_cast<std::uint8_t>(255 - b), 40, static_cast<std::uint8_t>(i % 2)});
        }
        out.emplace_back("bands and alternating pixels", bands);
        std::vector<std::uint8_t> distinct;
        // The products wrap modulo 256, so pixels 256 apart are equal, but neighbours always
        // differ because the last ink is the index itself. Each run is therefore one pixel long.
        for (std::size_t i = 0; i < 700; ++i)
            distinct.insert(distinct.end(), {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13),
                                             static_cast<std::uint8_t>(i * 29), static_cast<std::uint8_t>(i)});
        out.emplace_back("every pixel different", distinct);
        return out;
    }();
    // Inside this loop `cmyk` is the span of ink bytes and hides the helper function of the same
    // name.
    for (const auto& [name, cmyk] : spans) {
        const std::size_t n = cmyk.size() / 4;
        // Four bytes a pixel for inks and three for sRGB. The scratch space is sized for the worst
        // case, in which every pixel is a run of its own.
        std::vector<std::uint8_t> whole(3 * n), by_runs(3 * n), firsts(4 * n), first_rgb(3 * n);
        std::vector<std::uint32_t> runs(n);
        // A fatal check: if the reference conversion failed, comparing against it would say
        // nothing.
        ASSERT_TRUE(li::color::cmyk_to_srgb8(cmyk, whole)) << name;
        ASSERT_TRUE(renderer::cmyk_runs_to_srgb8(cmyk, by_runs, runs, firsts, first_rgb)) << name;
        EXPECT_EQ(by_runs, whole) << name;
        // Scratch space too small is refused.
        EXPECT_FALSE(renderer::cmyk_runs_to_srgb8(cmyk, by_runs, std::span(runs).first(n - 1), firsts, first_rgb))
            << name;
    }
}

TEST(CmykGroups, SoftMaskInForceMasksTheGroupOnce) {
    // The page's soft mask (black backdrop, empty: everything masked out) is
    // in force when the group is drawn: it masks the group's layer.
    const auto masked = render(open(cmyk_page("0 0 0 1 k 0 0 100 100 re f", "", "/M gs /G Do")));
    EXPECT_EQ(at(masked, 50, 50), kWhite);
    // The same group without /M, proving that the white above comes from the mask and not from a
    // group that failed to draw.
    const auto plain = render(open(cmyk_page("0 0 0 1 k 0 0 100 100 re f")));
    EXPECT_TRUE(near(at(plain, 50, 50), cmyk(0, 0, 0, 255), 1)) << px_text(at(plain, 50, 50));
}

// A page whose own group blends in DeviceCMYK, drawing `content` itself.
std::string cmyk_group_page(const std::string& content, const std::string& group = "/CS /DeviceCMYK") {
    // `group` replaces the colour space entry. An empty string leaves a transparency group with no
    // blending space, which the tests below use as the reference drawing.
    return page_pdf("/MediaBox [0 0 100 100] /Group << /S /Transparency " + group +
                        " >> /Resources << /ExtGState << /X << /BM /Multiply >> >> >>",
                    content);
}

TEST(CmykGroups, APageOwnDeviceCmykGroupBlendsInInks) {
    struct Case {
        const char* name;
        std::string content;
        Px expected;
    } cases[] = {
        {"magenta 0.5 multiplied over cyan 0.5 keeps both",
         "0.5 0 0 0 k 0 0 100 100 re f /X gs 0 0.5 0 0 k 0 0 100 100 re f", cmyk(128, 128, 0, 0)},
        {"black 0.5 multiplied over yellow", "0 0 1 0 k 0 0 100 100 re f /X gs 0 0 0 0.5 k 0 0 100 100 re f",
         cmyk(0, 0, 255, 128)},
        {"grey 0.25 is K 191", "0.25 g 0 0 100 100 re f", cmyk(0, 0, 0, 191)},
    };
    for (const auto& c : cases) {
        const auto r = render(open(cmyk_group_page(c.content)));
        EXPECT_TRUE(near(at(r, 50, 50), c.expected, 1)) << c.name << ": " << px_text(at(r, 50, 50));
        // /CS /CMYK is the same space; an RGB page group blends in sRGB.
        EXPECT_EQ(render(open(cmyk_group_page(c.content, "/CS /CMYK"))).px, r.px) << c.name;
    }
    const std::string multiplied = "0.5 0 0 0 k 0 0 100 100 re f /X gs 0 0.5 0 0 k 0 0 100 100 re f";
    const auto in_rgb = render(open(cmyk_group_page(multiplied, "/CS /DeviceRGB")));
    // The counterpart to the first case: if blending in sRGB happened to give the same colour, the
    // cases above would not show that inks were used.
    EXPECT_FALSE(near(at(in_rgb, 50, 50), cmyk(128, 128, 0, 0), 1)) << px_text(at(in_rgb, 50, 50));
    EXPECT_EQ(render(open(cmyk_group_page(multiplied, ""))).px, in_rgb.px);
    // In four bands, the same pixels; a page that would need more bands
    // than MAX_PAGE_INK_BANDS (100 of one row) blends in sRGB.
    const auto one = render(open(cmyk_group_page(multiplied)));
    // 2500 pixels are 25 rows of this page, hence four bands; 99 pixels are less than a row, hence
    // a band for each of the 100 rows. All three renderings finish before the default is restored
    // and the results are compared.
    RENDER_BUDGETS.cmyk_band_pixels = 2500;
    const auto banded = render(open(cmyk_group_page(multiplied)));
    RENDER_BUDGETS.cmyk_band_pixels = 99;
    const auto rows = render(open(cmyk_group_page(multiplied)));
    RENDER_BUDGETS.cmyk_band_pixels = renderer::DEFAULT_CMYK_BAND_PIXELS;
    EXPECT_EQ(banded.px, one.px);
    // Too many bands means the whole page falls back to sRGB, not that some bands are blended in
    // inks and others are not.
    EXPECT_EQ(rows.px, in_rgb.px);
}

TEST(CmykGroups, APageOwnGroupWithoutInkFormIsDrawnAsWithoutTheGroup) {
    // RGB content, a shading, display recolouring and a refused band canvas
    // give exactly the drawing of the page without a blending space.
    const std::string rgb = "0.5 0 0 0 k 0 0 100 100 re f /X gs 1 0 0 rg 0 0 50 100 re f";
    // The shading is laid with Multiply over solid magenta, so the blending space would affect the
    // lower half of the page.
    const std::string shading =
        "0 1 0 0 k 0 0 100 100 re f /X gs /Pattern cs /P scn 0 0 100 50 re f";
    const std::string pattern =
        " /Pattern << /P << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 100 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0 0] /C1 [0 0 1 0] /N 1 >> >> >> >>";
    // The page is built here because the resources of cmyk_group_page hold no /Pattern. Pages made
    // with and without /CS differ in nothing else.
    const auto with_pattern = [&](const std::string& group) {
        return page_pdf("/MediaBox [0 0 100 100] /Group << /S /Transparency " + group +
                            " >> /Resources << /ExtGState << /X << /BM /Multiply >> >>" + pattern + " >>",
                        shading);
    };
    EXPECT_EQ(render(open(cmyk_group_page(rgb))).px, render(open(cmyk_group_page(rgb, ""))).px);
    EXPECT_EQ(render(open(with_pattern("/CS /DeviceCMYK"))).px, render(open(with_pattern(""))).px);
    const std::string inks = "0.5 0 0 0 k 0 0 100 100 re f /X gs 0 0.5 0 0 k 0 0 100 100 re f";
    // The content is pure ink and would qualify for ink blending by itself; it is the colour
    // replacement in the settings that has to rule it out.
    RenderSettings recoloured = at_scale(1);
    recoloured.color_replacement = ColorReplacement{false, true, {255, 255, 255}, {0, 0, 0}};
    EXPECT_EQ(render(open(cmyk_group_page(inks)), recoloured).px,
              render(open(cmyk_group_page(inks, "")), recoloured).px);
    // Both pages are rendered under the low limit, so the comparison differs only in the group and
    // not in the budget.
    RENDER_BUDGETS.offscreen_pixel_limit = 100;
    const auto refused = render(open(cmyk_group_page(inks)));
    const auto without = render(open(cmyk_group_page(inks, "")));
    RENDER_BUDGETS.offscreen_pixel_limit = renderer::MAX_OFFSCREEN_PIXELS;
    EXPECT_EQ(refused.px, without.px);
    EXPECT_NE(std::find(refused.warnings.begin(), refused.warnings.end(), InterpreterWarning::ContentTruncated),
              refused.warnings.end());
}

TEST(CmykGroups, APageOwnGroupKeepsItsAnnotationsOnTop) {
    // The annotation's appearance (an RGB square) is drawn over the inks.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // page() has no place for /Group or /Annots in the page dictionary, so the document is put
    // together by hand.
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceCMYK >> "
                "/Resources << /ExtGState << /X << /BM /Multiply >> >> >> /Contents 4 0 R /Annots [5 0 R] >>");
    b.stream(4, "", "0.5 0 0 0 k 0 0 100 100 re f /X gs 0 0.5 0 0 k 0 0 100 100 re f");
    // /Rect and the appearance's /BBox are the same 20-point square, so the appearance is neither
    // scaled nor moved and covers (10, 10).
    b.object(5, "<< /Type /Annot /Subtype /Square /Rect [0 0 20 20] /AP << /N 6 0 R >> >>");
    b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "1 0 0 rg 0 0 20 20 re f");
    const auto r = render(open(b.build()));
    // Exact red shows that the annotation is not multiplied into the inks beneath it.
    EXPECT_EQ(at(r, 10, 10), kRed);
    // Away from the annotation the inks are still multiplied as CMYK, so RGB content in an
    // annotation does not make the page's own content fall back.
    EXPECT_TRUE(near(at(r, 50, 50), cmyk(128, 128, 0, 0), 1)) << px_text(at(r, 50, 50));
}

TEST(KnockoutGroups, KnockoutShapeClearsOnlyInsideKnockoutGroups) {
    // The same calls are made with and without the knockout mark, which is the sole difference
    // between the two runs.
    for (bool marked : {false, true}) {
        sprent_cpu::render::RenderContext rc(20, 20);
        renderer::Renderer dev(rc, nullptr, std::nullopt, false);
        dev.push_transparency_group(1, nullptr, li::types::BlendMode::Normal);
        // The mark applies to the group just pushed, so it has to come after the push and before
        // anything is drawn.
        if (marked) dev.mark_knockout_group();
        EXPECT_EQ(dev.in_knockout_group(), marked);
        li::types::Paint red;
        red.color = li::types::PaintColor{nullptr, li::types::Components{1.0f, 0.0f, 0.0f}, 1.0f};
        dev.set_blend_mode(li::types::BlendMode::Normal);
        // Red covers the whole canvas, and the shape passed below covers its left half only.
        dev.draw_rect(li::types::Rect{0, 0, 20, 20}, Affine{}, red, li::types::PathDrawMode{});
        dev.knockout_shape(li::types::Path{PathEl::move_to({0, 0}), PathEl::line_to({10, 0}),
                                           PathEl::line_to({10, 20}), PathEl::line_to({0, 20}), PathEl::close()});
        // Looked at before the pop, while the state set by the clearing fill is still the current
        // one.
        if (marked) {
            EXPECT_EQ(rc.blend_mode.compose, 1);  // Copy, the paint transparent
        }
        dev.pop_transparency_group();
        std::vector<std::uint8_t> px(20 * 20 * 4, 0);
        rc.render_to_buffer(sprent_cpu::render::Resources{}, px, 20, 20, 0);
        // No page is painted beneath the group, so cleared pixels read back with alpha 0. The
        // index is (row × 20 + column) × 4 + 3: row 10, column 5 gives byte 823, and column 15
        // gives byte 863.
        const std::uint8_t left_alpha = px[(10 * 20 + 5) * 4 + 3], right_alpha = px[(10 * 20 + 15) * 4 + 3];
        // Outside a knockout group the call must be a no-op, leaving the red opaque on both sides.
        EXPECT_EQ(left_alpha, marked ? 0 : 255) << marked;
        EXPECT_EQ(right_alpha, 255) << marked;
    }
}

TEST(CmykGroups, RefusedCanvasDrawsTheGroupAsOrdinaryContentAndWarns) {
    // Content that blends in inks when the canvas is granted, as InksBlendInCmyk shows, so a
    // different colour here can be put down to the refusal.
    const std::string pdf = cmyk_page("0.5 0 0 0 k 0 0 100 100 re f /X gs 0 0.5 0 0 k 0 0 100 100 re f",
                                      "/ExtGState << /X << /BM /Multiply >> >>");
    RENDER_BUDGETS.offscreen_pixel_limit = 100;
    const auto r = render(open(pdf));
    RENDER_BUDGETS.offscreen_pixel_limit = renderer::MAX_OFFSCREEN_PIXELS;
    // Ordinary content: the inks converted one by one and multiplied in RGB.
    EXPECT_FALSE(near(at(r, 50, 50), cmyk(128, 128, 0, 0), 1)) << px_text(at(r, 50, 50));
    EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(), InterpreterWarning::ContentTruncated), r.warnings.end());
}

TEST(CmykGroups, SnapshotBoundsAndClips) {
    const auto doc = open(page("", ""));
    // With the identity transform, device coordinates equal the form's own, so boxes can be
    // compared without conversion.
    auto ctx = li::context::Context::new_page(Affine{}, li::types::Rect{0, 0, 100, 100}, li::cache::InterpreterCache(),
                                              &doc->xref, InterpreterSettings());
    li::device::NullDevice null;
    ctx.push_clip_path(li::types::Path{PathEl::move_to({0, 0}), PathEl::line_to({50, 0}), PathEl::line_to({50, 50}),
                                       PathEl::close()},
                       li::types::FillRule::NonZero, null);
    // The clip has to be in the context before the group is made; otherwise finding no clips in
    // the group's state would prove nothing.
    ASSERT_FALSE(ctx.get().clips.empty());
    li::x_object::FormXObject form;
    form.bbox = {10, 10, 40, 30};
    auto g = li::cmyk_group::CmykGroup::make(form, doc->pages.get(0).resources(), ctx);
    // The group's state starts without the clips in force at the call, while the context it was
    // taken from keeps its own.
    EXPECT_TRUE(g.state.clips.empty());
    const auto b = g.device_bbox();
    EXPECT_EQ(b, (li::types::Rect{10, 10, 40, 30}));
    // The box lies entirely beyond the 100 × 100 page. The group is made anew for the changed
    // form, and its bounds must collapse to zero width and height, not to negative ones.
    form.bbox = {200, 200, 300, 300};
    const auto outside = li::cmyk_group::CmykGroup::make(form, doc->pages.get(0).resources(), ctx).device_bbox();
    EXPECT_EQ(outside.width(), 0);
    EXPECT_EQ(outside.height(), 0);
}

}  // namespace
}  // namespace lurra::render_test::transparency
