// Status layers checked with independent tools: display copies of signed
// files with layered appearances (made here, and every signed corpus file)
// pass qpdf --check, show the verdict's icon colour where pdftoppm and mutool
// draw the widget, read the caption back through pdftotext, and leave pages
// without a marked widget drawn exactly as the file's own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "content/matrix.h"
#include "cos/document/document.h"
#include "cos/incremental.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "sign/pdf/listing.h"
#include "sign/status_layers.h"
#include "sign/status_layers_signed.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "testing/scratch.h"

namespace {
namespace status_layers_tools {

namespace sl = dovel_sign::status_layers;
namespace fx = dovel_sign::testing::layered;
namespace listing = dovel_sign::pdf::listing;
using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_sign::pdf::SignatureInfo;
using dovel_sign::pdf::types::Status;
using dovel_testing::pixels::Image;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Builds display copies of signed files and has external programs judge them, so that errors
// shared with the program's own reader don't pass unnoticed. Both suites go through show, which
// edits a clone, writes it out and lists the widgets that really changed. The fixture test covers
// the three verdicts with a small signed document. The corpus test compares recognition with a
// table, then makes layered variants where a form allows it and hands them to check_shown. Pages
// are numbered from 0 here and from 1 for the tools, and boxes are measured from the top left,
// unlike PDF space.
const char* missing_tool() {
    for (const char* t : {"pdftoppm", "mutool", "pdftotext", "qpdf"}) {
        if (!dovel_testing::have_tool(t)) return t;
    }
    return nullptr;
}

// A box in pixels of a 72 dpi drawing, from the top left.
struct Box {
    double x0, y0, x1, y1;
};

// Shared ownership lets the same bytes go both to Document::open and to the signature listing.
Bytes buffer_of(std::string_view s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// The page (0-based) of a widget: the first page whose /Annots lists it.
std::optional<std::size_t> page_of(const std::vector<dovel_model::Page>& pages, const Document& doc,
                                   dovel_cos::object::ObjRef widget) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Object* annots = pages[i].dict.get("Annots");
        auto arr = annots ? doc.resolve(*annots) : nullptr;
        if (!arr || !arr->as_array()) continue;
        for (const auto& a : *arr->as_array()) {
            // Annotations are matched by reference, so one written directly into the array never
            // matches. A widget listed on two pages is given to the first.
            if (a.as_ref() == widget) return i;
        }
    }
    return std::nullopt;
}

// A rectangle of user space as a box of the page drawn at 72 dpi.
std::optional<Box> pixel_box(const dovel_model::Page& page, const Document& doc, std::array<double, 4> r) {
    // The inverted view matrix takes user space to the displayed page. A matrix without an inverse
    // gives no box.
    auto inverse = page.view_matrix(doc).invert();
    if (!inverse) return std::nullopt;
    const auto b = inverse->bbox(r[0], r[1], r[2], r[3]);
    const double height = page.display_size(doc).second;
    // Turns the vertical axis over: on a page 200 high, a widget from y 20 to y 60 covers rows 140
    // to 180. At 72 dpi one point is one pixel.
    return Box{b[0], height - b[3], b[2], height - b[1]};
}

std::optional<Image> draw(const std::string& tool, const std::filesystem::path& file, std::size_t page,
                          const dovel_testing::ScratchDir& dir) {
    const std::string p = std::to_string(page + 1);
    const auto out = dir / fmt::format("{}-{}.ppm", tool, p);
    std::vector<std::string> argv;
    if (tool == "pdftoppm") {
        // With -singlefile, pdftoppm appends .ppm to the name it is given, so the name goes in
        // without extension and the result matches `out`.
        argv = {"pdftoppm", "-r", "72", "-f", p, "-l", p, "-singlefile", file.string(),
                (dir / fmt::format("{}-{}", tool, p)).string()};
    } else {
        argv = {"mutool", "draw", "-q", "-r", "72", "-o", out.string(), file.string(), p};
    }
    const auto run = dovel_testing::run_tool(argv, "", 120);
    // Output names repeat for the same tool and page, so after a failed run `out` may still hold
    // an earlier drawing. Returning here keeps that from being read.
    if (run.exit_code != 0) return std::nullopt;
    return dovel_testing::pixels::read_pnm(dovel_testing::read_text(out));
}

// Some pixel inside the box has the colour (red in the low byte) within 10
// in each channel.
bool ink_of(const Image& image, Box box, std::uint32_t colour) {
    const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    // Negative starts are raised to 0 and the ends are cut at the image size, so a box reaching
    // over the edge is searched only where pixels exist. A box wholly outside has no pixels and
    // gives false.
    const auto lo = [](double v) { return static_cast<long>(std::max(0.0, std::floor(v))); };
    for (long y = lo(box.y0); y < std::min<long>(image.height, static_cast<long>(std::ceil(box.y1))); ++y) {
        for (long x = lo(box.x0); x < std::min<long>(image.width, static_cast<long>(std::ceil(box.x1))); ++x) {
            // Three bytes per pixel, rows from the top: in an image 300 wide, x 5 in row 2 starts
            // at byte 1815.
            const std::uint8_t* px = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            if (std::abs(px[0] - r) <= 10 && std::abs(px[1] - g) <= 10 && std::abs(px[2] - b) <= 10) return true;
        }
    }
    return false;
}

std::string text_in(const std::filesystem::path& file, std::size_t page, Box box) {
    const std::string p = std::to_string(page + 1);
    // The crop takes whole pixels and rounds outwards. For x0 10.4 and x1 50.2 it starts at 10 and
    // is 41 wide, reaching 51, so a glyph at the edge isn't cut off.
    const auto run = dovel_testing::run_tool(
        {"pdftotext", "-raw", "-r", "72", "-f", p, "-l", p, "-x", std::to_string(static_cast<long>(std::floor(box.x0))),
         "-y", std::to_string(static_cast<long>(std::floor(box.y0))), "-W",
         std::to_string(static_cast<long>(std::ceil(box.x1 - box.x0)) + 1), "-H",
         std::to_string(static_cast<long>(std::ceil(box.y1 - box.y0)) + 1), file.string(), "-"},
        "", 120);
    return run.out;
}

// Spaces and line breaks in the tool's output depend on its layout guesses, and pdftotext ends a
// page with a form feed, so comparisons are made without them.
std::string squeezed(std::string s) {
    std::erase_if(s, [](char c) { return c == ' ' || c == '\n' || c == '\f' || c == '\r'; });
    return s;
}

// A widget whose appearance the status layers replaced.
struct Marked {
    std::size_t page;
    std::array<double, 4> rect;
    Status verdict;
};

// Finds the replaced widgets through the fields of the original, then keeps those whose object was
// edited in the copy. It must run after show_status_layers, which sets verdict_shown and makes the
// edits.
std::vector<Marked> marked_widgets(const Document& original, const Document& copy,
                                   const std::vector<SignatureInfo>& signatures) {
    const auto fields = sl::Fields::of(original);
    const auto pages = dovel_model::pages(original);
    std::vector<Marked> out;
    for (const auto& s : signatures) {
        if (!s.verdict_shown) continue;
        const auto* widgets = fields.widgets(s.field);
        if (!widgets) continue;
        for (const auto& w : *widgets) {
            if (!w.reference || !copy.is_edited(w.reference->num)) continue;
            auto page = page_of(pages, original, *w.reference);
            auto r = listing::nums(original, *w.dict, "Rect");
            // A widget that is on no page or lacks a four-number Rect has no place to look at and
            // is left out, so it isn't counted as marked.
            if (!page || !r || r->size() != 4) continue;
            out.push_back({*page,
                           {std::min((*r)[0], (*r)[2]), std::min((*r)[1], (*r)[3]), std::max((*r)[0], (*r)[2]),
                            std::max((*r)[1], (*r)[3])},
                           s.verdict});
        }
    }
    return out;
}

struct Shown {
    std::filesystem::path file;  // the display copy written out
    std::vector<Marked> marked;
};

// The display copy of `doc` with the captions, written into `dir`.
std::optional<Shown> show(const Document& doc, std::vector<SignatureInfo>& signatures,
                          const sl::StatusCaptions& captions, const dovel_testing::ScratchDir& dir,
                          std::string_view name) {
    // The edits go to a clone, so the same document can be shown again with other captions. The
    // signatures are the caller's own, and verdict_shown changes in them.
    Document copy = doc.clone();
    if (!sl::show_status_layers(copy, signatures, captions)) return std::nullopt;
    // Only an incremental update is written, which leaves the signed bytes in front as they were.
    auto written = dovel_cos::writer::write_incremental(copy, {});
    if (!written) return std::nullopt;
    Shown out{dir / std::string(name), marked_widgets(doc, copy, signatures)};
    dovel_testing::write_file(out.file, std::string_view(reinterpret_cast<const char*>(written->data()), written->size()));
    return out;
}

bool qpdf_passes(const std::filesystem::path& file) {
    // Exit 0, or 3 for warnings about the input file itself.
    const auto run = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 120);
    return run.exit_code == 0 || run.exit_code == 3;
}

// ---- fixtures made here ----

struct FixtureCase {
    // Used in failure messages and as the stem of the file names, so it has to differ between
    // cases.
    const char* what;
    bool trusted;
    bool tampered;
    Status verdict;
};

// Runs each case from signing to drawing: the verdict is confirmed first, then the copy is checked
// for structure, icon colour, an untouched second page and caption text. Missing tools skip the
// test instead of failing it.
TEST(StatusLayersTools, SignedFixtureShowsItsVerdict) {
    if (const char* t = missing_tool()) GTEST_SKIP() << t << " is not installed";
    const FixtureCase cases[] = {
        {"trusted", true, false, Status::Valid},
        {"untrusted", false, false, Status::Unknown},
        {"tampered", true, true, Status::Invalid},
    };
    dovel_testing::ScratchDir dir;
    for (const auto& c : cases) {
        auto b = fx::document(fx::signature_entries());
        // A second page without any widget.
        b.object(2, "<< /Type /Pages /Kids [3 0 R 11 0 R] /Count 2 >>");
        b.object(11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 12 0 R >>");
        // The blue square gives the second page something visible to compare, and its colour
        // operator is the text that the tampered case alters.
        b.stream(12, "", "0 0 1 rg 10 10 50 50 re f");
        std::string file = fx::sealed(b);
        // Turns the first \"0 0 1 rg\" into \"1 0 1 rg\" after signing. The length stays the same,
        // so the file still opens, but the signed bytes no longer match their digest.
        if (c.tampered) file[file.find("0 0 1 rg")] = '1';
        const auto bytes = buffer_of(file);
        auto doc = Document::open(bytes);
        ASSERT_TRUE(doc) << c.what;
        dovel_sign::pdf::types::TrustStore trust;
        // Without the root the signature still verifies but its signer can't be tied to a trusted
        // certificate, which is the Unknown case.
        if (c.trusted) trust.certificates.push_back(fx::pki().root);
        auto signatures = listing::list(*doc, bytes, trust);
        ASSERT_EQ(signatures.size(), 1u);
        // The colour and caption expected below both follow from the verdict, so a wrong one ends
        // the test here.
        ASSERT_EQ(signatures[0].verdict, c.verdict) << c.what;
        EXPECT_TRUE(sl::has_status_layers(*doc, signatures));
        const auto original = dir / fmt::format("{}.pdf", c.what);
        dovel_testing::write_file(original, file);

        // The default captions exercise the Helvetica route and the Cyrillic ones the Inter route,
        // from the same opened document.
        for (const bool cyrillic : {false, true}) {
            const sl::StatusCaptions captions =
                cyrillic ? sl::StatusCaptions{"\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C \xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0",
                                              "\xD0\x9D\xD0\xB5\xD0\xB8\xD0\xB7\xD0\xB2\xD0\xB5\xD1\x81\xD1\x82\xD0\xBD\xD0\xBE",
                                              "\xD0\x9D\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0"}
                         : sl::StatusCaptions{};
            // Without a usable Inter program the defaults are drawn in place of the Cyrillic
            // captions, and the text comparison would fail for a reason that isn't under test.
            if (cyrillic && sl::choose_face(captions).first.kind != sl::Face::Kind::Inter) continue;
            const std::string name = fmt::format("{}-{}.pdf", c.what, cyrillic ? "ru" : "en");
            auto shown = show(*doc, signatures, captions, dir, name);
            ASSERT_TRUE(shown) << name;
            EXPECT_TRUE(signatures[0].verdict_shown);
            EXPECT_TRUE(qpdf_passes(shown->file)) << name;
            // The first page is 200 high, so subtracting from 200 swaps and flips the vertical
            // bounds into rows from the top.
            const Box icon{fx::kIconBox[0], 200 - fx::kIconBox[3], fx::kIconBox[2], 200 - fx::kIconBox[1]};
            const Box caption{fx::kCaptionBox[0], 200 - fx::kCaptionBox[3], fx::kCaptionBox[2],
                              200 - fx::kCaptionBox[1]};
            for (const std::string tool : {"pdftoppm", "mutool"}) {
                auto image = draw(tool, shown->file, 0, dir);
                ASSERT_TRUE(image) << tool << " " << name;
                EXPECT_TRUE(ink_of(*image, icon, sl::icon_of(c.verdict).colour)) << tool << " " << name;
                auto before = draw(tool, original, 0, dir);
                ASSERT_TRUE(before);
                // The original must not have the colour in the same box; otherwise the check on
                // the copy would prove nothing about the new icon.
                EXPECT_FALSE(ink_of(*before, icon, sl::icon_of(c.verdict).colour)) << tool << " " << name;
                // The page without a widget is drawn exactly as before.
                auto other = draw(tool, shown->file, 1, dir);
                auto other_before = draw(tool, original, 1, dir);
                ASSERT_TRUE(other && other_before);
                // Byte equality is possible here because the same tool draws both pages at the
                // same resolution.
                EXPECT_EQ(other->rgb, other_before->rgb) << tool << " " << name;
            }
            const std::string expected = cyrillic ? (c.verdict == Status::Valid     ? captions.valid
                                                     : c.verdict == Status::Unknown ? captions.unknown
                                                                                    : captions.invalid)
                                                  : std::string(sl::kDefaultCaptions[static_cast<int>(c.verdict)]);
            // The crop is the caption's own box, so the text must match in full and not merely
            // contain the caption.
            EXPECT_EQ(squeezed(text_in(shown->file, 0, caption)), squeezed(expected)) << name;
        }
    }
}

// ---- every signed corpus file ----

namespace status_layers_corpus {

// Shard k takes manifest positions k, k + 4, k + 8 and so on, which lets the shards run separately
// without sharing files.
constexpr std::size_t kShards = 4;

// Every corpus file with a signed signature (our listing and pdfsig agree on
// these 36), whether an appearance of its widgets is layered, and why not
// (checked by hand with qpdf --qdf: the layered forms of the corpus draw only
// n0 and n2, the layout later signing software writes, which has no place
// for a status).
struct Expected {
    // What has_status_layers must return for the file as it stands, before a variant is made from
    // it.
    bool layered;
    const char* why;
};
// The table is checked both ways: a signed file missing from it fails, and so does an entry that
// its shard doesn't find signed. Each entry expects false, so the cases that do have status layers
// come from made_layered.
const std::map<std::string, Expected> kSigned = {
    {"damaged/pdfjs_poppler-395-0-fuzzed.pdf", {false, "no widget appearance (invisible signature)"}},
    {"damaged/qpdf_form-bad-fields-array.pdf", {false, "appearance draws no layered form"}},
    {"encrypted/pdfjs_issue17069.pdf", {false, "appearance draws a form with n0 and n2 only"}},
    {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf", {false, "appearance draws no layered form"}},
    {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BB.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLT.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLTA.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BT.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pdfcpu_adbe-pkcs7-detached-sample1.pdf", {false, "appearance draws a form with n0 and n2 only"}},
    {"signatures/pdfcpu_adbe-pkcs7-detached-sample2.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pdfcpu_adbe-x509-rsa_sha1-sample01.pdf", {false, "appearance draws a form with n0 and n2 only"}},
    {"signatures/pdfjs_bug854315.pdf", {false, "appearance draws a form with n0 and n2 only"}},
    {"signatures/pdfjs_issue16553.pdf", {false, "appearance draws no layered form"}},
    {"signatures/pdfjs_signed_verified.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pyhanko_certified-with-indirect-refs-in-dir.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pyhanko_coverage-one-byterange.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pyhanko_coverage-tail-uncovered.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pyhanko_ed448-shake256-nolen.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pyhanko_extensions-indirect-not-all-paths.pdf", {false, "appearance draws no layered form"}},
    {"signatures/pyhanko_extensions-update-direct.pdf", {false, "appearance draws no layered form"}},
    {"signatures/pyhanko_form-update-no-override-appearance-s-c026e6.pdf", {false, "appearance draws no layered form"}},
    {"signatures/pyhanko_form-update-original-ap-type-wrong.pdf", {false, "appearance draws no layered form"}},
    {"signatures/pyhanko_form-update-override-appearance-stream-ap-indirect.pdf", {false, "appearance draws no layered form"}},
    {"signatures/pyhanko_minimal-signed-twice-both-created.pdf", {false, "appearance draws a form with n0 and n2 only"}},
    {"signatures/pyhanko_minimal-signed-twice-second-created.pdf", {false, "appearance draws a form with n0 and n2 only"}},
    {"signatures/pyhanko_pades-lta-dss-indirect-arrs-test-2.pdf", {false, "appearance draws no layered form"}},
    {"signatures/pyhanko_pades-with-old-style-signing-cert-attr.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/pyhanko_separate-annots-kids-indir.pdf", {false, "appearance draws no layered form"}},
    {"signatures/qpdf_digitally-signed.pdf", {false, "appearance draws a form with n0 and n2 only"}},
    {"signatures/qpdf_minimal-signed-restricted.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/vera_a2b-6-1-12-t02-fail-a.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/vera_a2b-6-1-12-t02-fail-b.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/vera_a2b-6-1-12-t02-fail-c.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/vera_a2b-6-1-12-t02-pass-a.pdf", {false, "no widget appearance (invisible signature)"}},
    {"signatures/vera_a4-6-1-11-t01-pass-a.pdf", {false, "no widget appearance (invisible signature)"}},
    {"text/pdfminer_pr-00530-ml-lines.pdf", {false, "appearance draws a form with n0 and n2 only"}},
};

using File = dovel_testing::ManifestPdf;

std::vector<File> files() {
    return dovel_testing::manifest_pdfs();
}

// A copy of the file in which every form that a signed widget's appearance
// draws with n0 and n2 but without n1 and n3 also draws new layers n1 and n3
// (n0's box) and n4 (n2's box) after its own content, as the older layered
// layout has them; none when no appearance has such a form.
std::optional<Bytes> made_layered(const Document& doc, const std::vector<SignatureInfo>& signatures) {
    Document copy = doc.clone();
    const auto fields = sl::Fields::of(doc);
    // Holds each form number already looked at, suitable or not, so a form drawn by several
    // widgets is extended only once.
    std::set<std::uint32_t> done;
    // Adds a layer whose content is only a PDF comment. It draws nothing, so the variant looks
    // like the source file until status layers replace it.
    const auto add_layer = [&](const sl::Layer& box, std::string_view content) {
        dovel_cos::object::Dict d;
        d.set("Type", Object::name("XObject"));
        d.set("Subtype", Object::name("Form"));
        dovel_cos::object::Array bbox{Object(box.lower[0]), Object(box.lower[1]), Object(box.upper[0]),
                                      Object(box.upper[1])};
        d.set("BBox", Object(std::move(bbox)));
        d.set("Resources", Object(dovel_cos::object::Dict{}));
        return Object(dovel_cos::object::ObjRef{
            copy.add(Object(dovel_cos::object::Stream::from_raw(
                std::move(d), std::vector<std::uint8_t>(content.begin(), content.end())))),
            0});
    };
    for (const auto& s : signatures) {
        if (!s.signed_ || s.doc_timestamp) continue;
        const auto* widgets = fields.widgets(s.field);
        if (!widgets) continue;
        for (const auto& w : *widgets) {
            auto a = sl::appearance(doc, *w.dict);
            if (!a) continue;
            auto stream = doc.dict(Object(*a));
            auto x = stream ? sl::xobjects(doc, *stream) : std::nullopt;
            if (!x) continue;
            for (const auto& [name, value] : *x) {
                auto ref = value.as_ref();
                // The insertion doubles as the visited test, so it comes before the form is loaded
                // and examined.
                if (!ref || !done.insert(ref->num).second) continue;
                auto form = doc.get(ref->num, ref->generation);
                if (!form->as_stream()) continue;
                auto fx = sl::xobjects(doc, form->as_stream()->dict);
                // A form that already has n1 or n3 is left alone, since adding layers under those
                // names would overwrite its own.
                if (!fx || !fx->contains("n0") || !fx->contains("n2") || fx->contains("n1") || fx->contains("n3"))
                    continue;
                auto n0 = sl::layer(doc, fx->get("n0"));
                auto n2 = sl::layer(doc, fx->get("n2"));
                auto content = form->as_stream()->decoded();
                // n2 is not required to be readable, because n4 can fall back to the box of n0.
                // These tests precede the first add_layer, so a rejected form adds nothing to the
                // copy.
                if (!n0 || !content) continue;
                fx->set("n1", add_layer(*n0, "% n1"));
                fx->set("n3", add_layer(*n0, "% n3"));
                fx->set("n4", add_layer(n2 ? *n2 : *n0, "% n4"));
                dovel_cos::object::Dict d = form->as_stream()->dict;
                // The content is stored decoded, so the old filter entries have to go; a reader
                // would otherwise try to decode plain bytes.
                d.remove("Filter");
                d.remove("DecodeParms");
                sl::set_xobjects(doc, d, std::move(*fx));
                // The leading newline separates the new operators from the last token of the old
                // content. The names must match those set above, as recognise looks for n1 and n3
                // both in the resources and in the content.
                constexpr std::string_view kMore = "\n/n1 Do /n3 Do /n4 Do\n";
                content->insert(content->end(), kMore.begin(), kMore.end());
                // The form keeps its number and generation, so the appearances that refer to it
                // now draw the extended one.
                copy.set(ref->num, ref->generation,
                         Object(dovel_cos::object::Stream::from_raw(std::move(d), std::move(*content))));
            }
        }
    }
    // `done` also holds forms that were looked at and passed over, so it can't show that something
    // changed; the list of modified objects does.
    if (done.empty() || copy.modified_objects().empty()) return std::nullopt;
    auto written = dovel_cos::writer::write_incremental(copy, {});
    if (!written) return std::nullopt;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
}

// Sums for one shard's closing line. Results of checks are added as bools, so each success adds 1.
struct Counts {
    std::size_t signed_files = 0, variants = 0, marked = 0, icons = 0, captions = 0, pages = 0, same = 0;
};

// The display copies of a layered file with both captions, checked with the
// tools: marked widgets show the icon colour and the caption, other pages
// are drawn as in `path`.
void check_shown(const std::string& name, const std::filesystem::path& path, const Bytes& bytes,
                 const dovel_testing::ScratchDir& dir, Counts& counts) {
    auto doc = Document::open(bytes);
    ASSERT_TRUE(doc) << name;
    // No trusted roots are given. The verdict is whatever the listing finds for the variant, and
    // the expected icon and caption are taken from it.
    auto signatures = listing::list(*doc, bytes, {});
    ASSERT_TRUE(sl::has_status_layers(*doc, signatures)) << name;
    ++counts.variants;
    const auto pages = dovel_model::pages(*doc);
    for (const bool cyrillic : {false, true}) {
        const sl::StatusCaptions captions =
            cyrillic ? sl::StatusCaptions{"\xD0\x92\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0",
                                          "\xD0\x9D\xD0\xB5\xD0\xB8\xD0\xB7\xD0\xB2\xD0\xB5\xD1\x81\xD1\x82\xD0\xBD\xD0\xBE",
                                          "\xD0\x9D\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0"}
                     : sl::StatusCaptions{};
        // As in the fixture test, the Cyrillic round only makes sense when Inter can write it.
        if (cyrillic && sl::choose_face(captions).first.kind != sl::Face::Kind::Inter) continue;
        // fmt writes the flag as false or true, so the two rounds use different files, and the
        // next variant overwrites them.
        auto shown = show(*doc, signatures, captions, dir, fmt::format("shown-{}.pdf", cyrillic));
        ASSERT_TRUE(shown) << name;
        EXPECT_TRUE(qpdf_passes(shown->file)) << name;
        std::set<std::size_t> marked_pages;
        for (const auto& m : shown->marked) {
            // Recorded before any check, so a marked page is kept out of the comparison of
            // untouched pages.
            marked_pages.insert(m.page);
            ++counts.marked;
            auto box = pixel_box(pages[m.page], *doc, m.rect);
            ASSERT_TRUE(box) << name;
            bool both = true;
            for (const std::string tool : {"pdftoppm", "mutool"}) {
                auto image = draw(tool, shown->file, m.page, dir);
                // The whole widget rectangle is searched, as the place of the icon inside it isn't
                // known here. A drawing that failed counts as a miss for both tools together.
                both = both && image && ink_of(*image, *box, sl::icon_of(m.verdict).colour);
            }
            EXPECT_TRUE(both) << name << " page " << m.page + 1;
            counts.icons += both;
            // The verdict's number picks the caption, so the array below has to list valid,
            // unknown, invalid in that order.
            const auto v = static_cast<std::size_t>(m.verdict);
            const std::string caption = cyrillic ? std::array<std::string, 3>{captions.valid, captions.unknown,
                                                                              captions.invalid}[v]
                                                 : std::string(sl::kDefaultCaptions[v]);
            const std::string text = text_in(shown->file, m.page, *box);
            // A substring is enough here, because the rectangle may also hold text of the widget's
            // own layers.
            const bool read = squeezed(text).find(squeezed(caption)) != std::string::npos;
            EXPECT_TRUE(read) << name << " page " << m.page + 1 << ": \"" << caption << "\" not in \"" << text
                              << "\"";
            counts.captions += read;
        }
        // The other pages don't depend on the captions, so they are compared only in the round
        // with the defaults.
        if (cyrillic) continue;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            if (marked_pages.contains(p)) continue;
            ++counts.pages;
            auto a = draw("pdftoppm", shown->file, p, dir);
            // `path` is the variant before status layers were added, so any difference comes from
            // showing them and not from making the variant.
            auto b = draw("pdftoppm", path, p, dir);
            const bool same = a && b && a->rgb == b->rgb;
            EXPECT_TRUE(same) << name << " page " << p + 1;
            counts.same += same;
        }
    }
}

class StatusLayersCorpus : public ::testing::TestWithParam<std::size_t> {};

// Handles one shard: opens its files, compares recognition with the table and checks the variants
// that can be made. The last loop then looks for table entries this shard should have met but
// didn't.
TEST_P(StatusLayersCorpus, SignedFilesAndTheirLayeredVariants) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << "corpus not found at ../shared/corpus";
    if (const char* t = missing_tool()) GTEST_SKIP() << t << " is not installed";
    const auto all = files();
    dovel_testing::ScratchDir dir;
    Counts counts;
    std::set<std::string> seen;
    for (std::size_t i = GetParam(); i < all.size(); i += kShards) {
        const auto& f = all[i];
        auto read = dovel_testing::read_file(f.path);
        // A file that can't be read or opened is passed over quietly, but if the table lists it,
        // the loop at the end reports it.
        if (!read) continue;
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
        auto doc = f.password ? Document::open_with_password(bytes, *f.password) : Document::open(bytes);
        if (!doc) continue;
        auto signatures = listing::list(*doc, bytes, {});
        const bool eligible = std::any_of(signatures.begin(), signatures.end(),
                                          [](const SignatureInfo& s) { return s.signed_ && !s.doc_timestamp; });
        const bool has = sl::has_status_layers(*doc, signatures);
        auto expected = kSigned.find(f.name);
        // Files without a signed signature, or with document timestamps only, must not be
        // recognised and must not be in the table.
        if (!eligible) {
            EXPECT_FALSE(has) << f.name;
            EXPECT_EQ(expected, kSigned.end()) << f.name << " is listed but has no signed signature";
            continue;
        }
        ++counts.signed_files;
        seen.insert(f.name);
        // This has to be an assertion that stops the shard, because the next step reads through
        // the iterator.
        ASSERT_NE(expected, kSigned.end()) << f.name << " is signed but not listed";
        EXPECT_EQ(has, expected->second.layered) << f.name << ": " << expected->second.why;
        // Files opened with a password take part in the recognition check only; no variant is made
        // from them.
        if (f.password) continue;
        auto variant = made_layered(*doc, signatures);
        if (!variant) continue;
        const auto base = dir / "variant.pdf";
        dovel_testing::write_file(base, std::string_view(reinterpret_cast<const char*>((*variant)->data()),
                                                         (*variant)->size()));
        // An assertion that fails inside check_shown returns from that function alone, so the
        // remaining files of the shard are still visited.
        check_shown(f.name, base, *variant, dir, counts);
    }
    for (const auto& [name, e] : kSigned) {
        const auto at = std::find_if(all.begin(), all.end(), [&](const File& f) { return f.name == name; });
        // An entry belongs to the shard that matches its manifest position: position 6 falls to
        // shard 2. Entries absent from the manifest are ignored.
        if (at != all.end() && static_cast<std::size_t>(at - all.begin()) % kShards == GetParam()) {
            EXPECT_TRUE(seen.contains(name)) << name << " is listed but was not found signed";
        }
    }
    std::cout << fmt::format(
        "status layers, shard {}: {} signed files, {} layered variants, {} marked widgets: icon drawn by both "
        "tools {}, caption read {}; {} of {} other pages drawn the same\n",
        GetParam(), counts.signed_files, counts.variants, counts.marked, counts.icons, counts.captions, counts.same,
        counts.pages);
}

// The range excludes its end, giving shards 0 to 3. It has to use kShards, since the loop's stride
// does; a smaller range would leave files untested.
INSTANTIATE_TEST_SUITE_P(Shards, StatusLayersCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace status_layers_corpus

}  // namespace status_layers_tools
}  // namespace
