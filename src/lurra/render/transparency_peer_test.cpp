// Soft masks, knockout groups and CMYK blending groups against mutool:
// generated pages of 200 × 200 points (luminosity and alpha masks with and
// without a backdrop colour and a transfer function, Screen and Multiply
// inside a non-isolated group drawn under a mask or an opacity, a knockout
// group of overlapping half-transparent circles in each of the 16 blend modes,
// Multiply in a DeviceCMYK group over cyan, magenta, yellow and black
// fills, in a form's group and in the page's own), drawn here and by `mutool draw` at 72 dpi, must agree by the pixel
// measure of testing/pixel_compare.h; a page listed with its cause must
// agree with pdftoppm instead, or lie no farther from mutool than pdftoppm
// does. DOVEL_TRANSPARENCY_EVERY_PAGE set prints every page's figures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include <fmt/format.h>

#include "lurra/interpret/color.h"
#include "lurra/render/render_test_util.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"

namespace lurra::render_test::transparency_peer {
namespace {

namespace px = dovel_testing::pixels;

struct PeerPage {
    std::string name;
    std::string resources;
    std::string content;
    // Extra objects from 100 on: dictionary entries and stream data.
    std::vector<std::pair<std::string, std::string>> streams;
    // Compared with mutool's blended inks (`-c cmyk`) through our CMYK
    // conversion instead of its RGB drawing.
    bool inks = false;
    // Entries of the page dictionary besides its box, resources and content.
    std::string page_entries = "";
};

// A circle of radius r around (x, y) as four Bezier arcs, filled.
std::string circle(double x, double y, double r) {
    const double k = 0.5523 * r;
    return fmt::format(
        "{} {} m {} {} {} {} {} {} c {} {} {} {} {} {} c {} {} {} {} {} {} c {} {} {} {} {} {} c f\n", x + r, y,
        x + r, y + k, x + k, y + r, x, y + r, x - k, y + r, x - r, y + k, x - r, y, x - r, y - k, x - k, y - r, x,
        y - r, x + k, y - r, x + r, y - k, x + r, y);
}

// What the masked pages draw: a striped backdrop, then a red and a blue
// rectangle under the mask.
const char* const kBackdrop = "0.8 0.8 0.2 rg 0 0 200 60 re f 0.2 0.6 0.8 rg 0 140 200 60 re f\n";
const char* const kMasked = "/M gs 1 0 0 rg 20 20 160 80 re f 0 0 1 rg 20 100 160 80 re f\n";

// A mask page: the ExtGState M with the SMask dictionary `smask`, its group
// (object 100) drawing `group` in the colour space `space`.
PeerPage masked(std::string name, const std::string& smask, const std::string& space, const std::string& group,
                std::vector<std::pair<std::string, std::string>> more = {}) {
    PeerPage p{std::move(name), "/ExtGState << /M << /SMask << " + smask + " /G 100 0 R >> >> >>",
               std::string(kBackdrop) + kMasked, {}};
    p.streams.push_back(
        {"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS " + space + " >>", group});
    for (auto& m : more) p.streams.push_back(std::move(m));
    return p;
}

const char* const kBlendModes[] = {"Normal",     "Multiply",  "Screen",    "Overlay",   "Darken",     "Lighten",
                                   "ColorDodge", "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion",
                                   "Hue",        "Saturation", "Color",    "Luminosity"};

std::vector<PeerPage> pages() {
    std::vector<PeerPage> p;
    // Masks: a white disc and a grey ramp of rectangles as the mask's picture.
    const std::string disc = "1 g " + circle(100, 100, 70);
    const std::string ramp = "0.25 g 10 10 60 180 re f 0.5 g 70 10 60 180 re f 0.9 g 130 10 60 180 re f";
    p.push_back(masked("luminosity", "/S /Luminosity", "/DeviceRGB", disc));
    p.push_back(masked("luminosity, grey ramp", "/S /Luminosity", "/DeviceGray", ramp));
    p.push_back(masked("luminosity with a white backdrop", "/S /Luminosity /BC [1 1 1]", "/DeviceRGB",
                       "0 g " + circle(100, 100, 60)));
    p.push_back(masked("luminosity with a grey backdrop", "/S /Luminosity /BC [0.5]", "/DeviceGray", ramp));
    p.push_back(masked("luminosity in DeviceCMYK with a backdrop", "/S /Luminosity /BC [0 0 0 0.5]", "/DeviceCMYK",
                       "0 0 0 0 k " + circle(100, 100, 60)));
    p.push_back(masked("luminosity through an inverting sampled function", "/S /Luminosity /TR 101 0 R",
                       "/DeviceRGB", disc,
                       {{"/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8",
                         std::string{char(255), char(0)}}}));
    p.push_back(masked("luminosity with a backdrop through a transfer function",
                       "/S /Luminosity /BC [1] /TR << /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [0.8] /N 1 >>",
                       "/DeviceGray", ramp));
    p.push_back(masked("alpha", "/S /Alpha", "/DeviceRGB", "/A gs 0.5 g 30 30 140 140 re f"));
    p.back().streams[0].first += " /Resources << /ExtGState << /A << /ca 0.4 >> >> >>";
    p.push_back(masked("alpha, backdrop ignored", "/S /Alpha /BC [1 1 1]", "/DeviceRGB", disc));
    p.push_back(masked("alpha through a transfer function",
                       "/S /Alpha /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>", "/DeviceRGB", disc));

    // Non-isolated groups: overlapping circles drawn in Screen and
    // Multiply inside a group that is itself drawn under a soft mask or at
    // an opacity, over the striped backdrop, which the circles blend with.
    const std::string blended = "/S gs 0.3 0.3 0.3 rg " + circle(80, 100, 60) + "/X gs 0.2 0.5 0.9 rg " +
                                circle(120, 100, 60);
    const std::string blending_group =
        "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /I false >> "
        "/Resources << /ExtGState << /S << /BM /Screen >> /X << /BM /Multiply >> >> >>";
    p.push_back({"Screen and Multiply in a non-isolated group under a soft mask",
                 "/ExtGState << /M << /SMask << /S /Luminosity /G 101 0 R >> >> >> /XObject << /N 100 0 R >>",
                 std::string(kBackdrop) + "/M gs /N Do",
                 {{blending_group, blended},
                  {"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceGray >>",
                   "0.8 g " + circle(100, 100, 80)}}});
    p.push_back({"Screen and Multiply in a non-isolated group at 60%",
                 "/ExtGState << /H << /ca 0.6 >> >> /XObject << /N 100 0 R >>", std::string(kBackdrop) + "/H gs /N Do",
                 {{blending_group, blended}}});

    // Knockout groups: three overlapping half-transparent circles in a
    // non-isolated knockout form over the striped backdrop, in each blend
    // mode; once in an isolated knockout group and once in two modes.
    const std::string circles = "/B gs 1 0 0 rg " + circle(80, 120, 50) + "0 0.7 0 rg " + circle(120, 120, 50) +
                                "0 0 1 rg " + circle(100, 80, 50);
    for (const char* mode : kBlendModes)
        p.push_back({fmt::format("knockout circles, {}", mode), "/XObject << /K 100 0 R >>",
                     std::string(kBackdrop) + "/K Do",
                     {{fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /K "
                                   "true >> /Resources << /ExtGState << /B << /ca 0.6 /BM /{} >> >> >>",
                                   mode),
                       circles}}});
    p.push_back({"isolated knockout circles", "/XObject << /K 100 0 R >>", std::string(kBackdrop) + "/K Do",
                 {{"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /K true /I true >> "
                   "/Resources << /ExtGState << /B << /ca 0.6 >> >> >>",
                   circles}}});
    p.push_back({"knockout circles in two blend modes", "/XObject << /K 100 0 R >>", std::string(kBackdrop) + "/K Do",
                 {{"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /K true >> "
                   "/Resources << /ExtGState << /B << /ca 0.6 >> /X << /ca 0.6 /BM /Multiply >> >> >>",
                   "/B gs 1 0 0 rg " + circle(80, 120, 50) + "/X gs 0 0.7 0 rg " + circle(120, 120, 50) +
                       "/B gs 0 0 1 rg " + circle(100, 80, 50)}}});

    // CMYK groups: cyan, magenta, yellow and black bands with Multiply
    // rectangles over them, in an isolated DeviceCMYK group.
    const std::string inks =
        "1 0 0 0 k 10 10 45 180 re f 0 1 0 0 k 55 10 45 180 re f 0 0 1 0 k 100 10 45 180 re f 0 0 0 1 k 145 10 45 180 "
        "re f /X gs 0 0.5 0 0 k 20 30 160 50 re f 0.5 0 0.5 0 k 20 120 160 50 re f 0 0 0 0.5 k 60 60 80 80 re f";
    p.push_back({"Multiply in a DeviceCMYK group", "/XObject << /G 100 0 R >>", "/G Do",
                 {{"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceCMYK /I "
                   "true >> /Resources << /ExtGState << /X << /BM /Multiply >> >> >>",
                   inks}},
                 true});
    p.push_back({"Multiply at 70% in a DeviceCMYK group", "/XObject << /G 100 0 R >>", "/G Do",
                 {{"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceCMYK /I "
                   "true >> /Resources << /ExtGState << /X << /BM /Multiply /ca 0.7 >> >> >>",
                   inks}},
                 true});
    p.push_back({"Multiply in a DeviceCMYK group at half opacity",
                 "/XObject << /G 100 0 R >> /ExtGState << /H << /ca 0.5 >> >>", "/H gs /G Do",
                 {{"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceCMYK /I "
                   "true >> /Resources << /ExtGState << /X << /BM /Multiply >> >> >>",
                   inks}},
                 true});
    // The same inks drawn by the page itself, whose own group blends in
    // DeviceCMYK.
    p.push_back({"Multiply in the page's own DeviceCMYK group", "/ExtGState << /X << /BM /Multiply >> >>", inks,
                 {}, true, "/Group << /S /Transparency /CS /DeviceCMYK >>"});
    return p;
}

std::string page_file(const PeerPage& p) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + p.resources +
                    " >> /Contents 4 0 R " + p.page_entries + " >>");
    b.stream(4, "", p.content);
    for (std::size_t i = 0; i < p.streams.size(); ++i)
        b.stream(std::uint32_t(100 + i), p.streams[i].first, p.streams[i].second);
    return b.build();
}

px::Image ours(const std::string& pdf) {
    const auto r = render(open(pdf));
    px::Image img;
    img.width = r.w, img.height = r.h;
    for (std::size_t i = 0; i < r.px.size(); i += 4) img.rgb.insert(img.rgb.end(), {r.px[i], r.px[i + 1], r.px[i + 2]});
    return img;
}

// mutool's inks (a PAM of C, M, Y, K bytes) converted to sRGB by the
// program's CMYK transform.
std::optional<px::Image> converted_inks(std::string_view pam) {
    const auto end = pam.find("ENDHDR\n");
    if (pam.substr(0, 2) != "P7" || end == std::string_view::npos) return std::nullopt;
    const auto header = pam.substr(0, end);
    const auto number = [&](std::string_view key) {
        const auto at = header.find(key);
        return at == std::string_view::npos ? 0u : std::uint32_t(std::atoi(header.data() + at + key.size()));
    };
    px::Image img;
    img.width = number("WIDTH "), img.height = number("HEIGHT ");
    const auto data = pam.substr(end + 7);
    if (number("DEPTH ") != 4 || data.size() != std::size_t(img.width) * img.height * 4) return std::nullopt;
    img.rgb.resize(std::size_t(img.width) * img.height * 3);
    if (!lurra_interpret::color::cmyk_to_srgb8(
            std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), img.rgb))
        return std::nullopt;
    return img;
}

// Pages differing from mutool, with the cause.
const char* const kMutoolTransfer =
    "mutool does not apply a soft mask's transfer function (TR); pdftoppm does, as this renderer does";
const std::map<std::string, const char*> kExcused = {
    {"luminosity through an inverting sampled function", kMutoolTransfer},
    {"alpha through a transfer function", kMutoolTransfer},
    {"Multiply in a DeviceCMYK group at half opacity",
     "mutool's CMYK drawing composites the group's opacity over the page in inks before converting; this renderer "
     "converts the group and composites it in sRGB, as pdftoppm does"},
};

std::optional<px::Image> peer_image(const std::vector<std::string>& argv) {
    const auto run = dovel_testing::run_tool(argv, "", 120);
    if (run.exit_code != 0) return std::nullopt;
    return px::read_pnm(run.out);
}

TEST(TransparencyPeer, GeneratedMasksKnockoutAndCmykGroupsAgreeWithMutool) {
    if (!dovel_testing::have_tool("mutool") || !dovel_testing::have_tool("pdftoppm"))
        GTEST_SKIP() << "mutool or pdftoppm not installed; skipping the comparison";
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("lurra-transparency-peer-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const bool every = std::getenv("DOVEL_TRANSPARENCY_EVERY_PAGE") != nullptr;
    int index = 0;
    for (const auto& page : pages()) {
        const auto file = (dir / fmt::format("page{}.pdf", index++)).string();
        const std::string pdf = page_file(page);
        std::ofstream(file, std::ios::binary) << pdf;
        const auto mine = ours(pdf);
        std::optional<px::Image> mutool;
        if (page.inks) {
            const auto run =
                dovel_testing::run_tool({"mutool", "draw", "-q", "-r", "72", "-c", "cmyk", "-F", "pam", "-o", "-", file},
                                        "", 120);
            if (run.exit_code == 0) mutool = converted_inks(run.out);
        } else {
            mutool = peer_image({"mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-F", "pnm", "-o", "-", file});
        }
        ASSERT_TRUE(mutool) << page.name;
        const auto c = px::compare(mine, *mutool);
        if (every) {
            const auto poppler = peer_image({"pdftoppm", "-r", "72", file});
            std::cout << fmt::format("  {} ({}): {:.2f}% from mutool, {:.2f}% from pdftoppm\n", page.name, file,
                                     100 * c.differing, poppler ? 100 * px::compare(mine, *poppler).differing : 100.0);
        }
        const auto cause = kExcused.find(page.name);
        if (cause == kExcused.end()) {
            EXPECT_TRUE(c.agrees()) << page.name << ": " << 100 * c.differing << "% of pixels differ from mutool";
            continue;
        }
        if (c.agrees()) continue;
        const auto poppler = peer_image({"pdftoppm", "-r", "72", file});
        ASSERT_TRUE(poppler) << page.name;
        const auto p = px::compare(mine, *poppler);
        const auto between = px::compare(*mutool, *poppler);
        EXPECT_TRUE(p.agrees() || (c.sizes_agree && c.differing <= between.differing))
            << page.name << " (" << cause->second << "): " << 100 * c.differing << "% differ from mutool, "
            << 100 * p.differing << "% from pdftoppm, mutool " << 100 * between.differing << "% from pdftoppm";
    }
    if (!every) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lurra::render_test::transparency_peer
