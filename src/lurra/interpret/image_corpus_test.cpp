// Every image the corpus pages draw, against `pdfimages` (poppler) as an
// independent reader: per page the images drawn (raster and stencil, in
// drawing order, by object, width and height) against `pdfimages -list`,
// both ways; then the samples of the images pdfimages writes without a
// colour conversion of its own (PBM, PGM, PPM of DeviceGray and DeviceRGB
// images, and of stencils) against ours after the Decode pairs: equal for
// Flate, LZW, raw and CCITT data, a mean difference of at most 1 for DCT and
// JPEG 2000; and the alpha planes of SMasks against pdfimages' own output of
// the SMask. Sharded for ctest.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/soft_mask.h"
#include "lurra/interpret/x_object.h"
#include "lurra/interpret/x_object/decode.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

// A named namespace: the unity batch holds other corpus tests' helpers.
namespace image_corpus {

using namespace lurra_interpret;

// Used both as the end of the parameter range and as the stride through the manifest, so each row
// falls to exactly one shard: shard 3 takes rows 3, 11, 19 and so on. Range end and stride must
// stay the same number, or rows would be run twice or not at all.
constexpr std::size_t kShards = 8;

// Files whose drawn images differ from pdfimages' list, with the cause.
const std::map<std::string, std::string> kListExcused = {
    {"damaged/pysample_unreadablemetadata.pdf",
     "poppler does not reconstruct the damaged cross-reference table and lists no image; we draw its one image"},
    {"damaged/qpdf_unsupported-optimization.pdf",
     "image 9 names the unknown colour space XeviceGray: drawn in DeviceGray, as the interpreter falls back; "
     "poppler leaves the image out"},
    {"images/qpdf_name-pound-images.pdf",
     "resource names with a stray '#' (/Im#, /Im#1): the renderer's reader finds no XObject under them (left to "
     "the reader); poppler reads them"},
};

// Files whose images pdfimages decodes otherwise, with the cause.
const std::map<std::string, std::string> kSamplesExcused = {
    // JBIG2 pictures whose bits pdfimages gets wrong: each codes the same picture as the other pdfjs_bitmap
    // files, which ours equals (lurra_jbig2's corpus check); mutool agrees with us.
    {"images/pdfjs_bitmap-composite-and-xnor-halftone.pdf", "pdfimages combines the halftone region with XNOR "
                                                            "differently"},
    {"images/pdfjs_bitmap-halftone-skip-grid.pdf", "pdfimages draws the skipped grid cells"},
    {"images/pdfjs_bitmap-halftone-skip-grid-template2.pdf", "pdfimages draws the skipped grid cells"},
    {"images/pdfjs_bitmap-refine-tpgron.pdf", "pdfimages' typical prediction of refinement rows differs"},
    {"images/pdfjs_bitmap-refine-template1-tpgron.pdf", "pdfimages' typical prediction of refinement rows differs"},
    {"images/pdfjs_bitmap-refine-customat-tpgron.pdf", "pdfimages' typical prediction of refinement rows differs"},
    {"images/pdfjs_bitmap-symbol-symhuff-texthuff.pdf", "pdfimages draws 21 pixels no symbol instance covers"},
    {"images/pdfjs_bitmap-symbol-symhuffcustom-texthuffcustom.pdf",
     "pdfimages draws 21 pixels no symbol instance covers"},
    {"images/pdfjs_bitmap-symbol-symhuffrefineseveral.pdf", "pdfimages draws 21 pixels no symbol instance covers"},
    {"images/qpdf_inline-images.pdf",
     "pdfimages cannot inflate most inline images (\"Unknown compression method in flate stream\") and writes them "
     "blank; ours inflate whole"},
    {"graphics/pdfbox_survey.pdf",
     "pdfimages writes three Flate inline images with a PNG predictor white; ours are the inflated, predicted data"},
    {"pdf20/pdfassoc_pdf20-utf8-test.pdf",
     "damaged Flate data: inflating stops within row 10, where we end the image; pdfimages pads it to its height"},
    {"damaged/qpdf_bad-jpeg.pdf", "a damaged JPEG that libjpeg-turbo refuses; poppler's decoder writes what it read"},
    {"damaged/qpdf_damaged-inline-image.pdf", "an inline image with damaged data, read differently by each reader"},
    // One image of a file: "file#num".
    {"images/pdfjs_images_1bit_grayscale.pdf#4",
     "an inline CCITT stencil (K -1, 134 x 33) whose rows poppler decodes otherwise in 19% of the samples; which "
     "reading is right is not settled (the file's CCITT XObjects agree)"},
};

// One row of `pdfimages -list`.
struct Listed {
    // page counts from 1, so check_file looks up p + 1. num is used as a key without the page, so
    // it has to be unique within the whole file.
    std::size_t page = 0, num = 0;
    std::string type, color, enc;
    std::uint32_t width = 0, height = 0;
    int comp = 0, bpc = 0;
    long object = -1;  // -1 inline
};

// Files pdfimages can't list before it is stopped, with the cause: only our
// side is checked on them.
const std::map<std::string, std::string> kNotListed = {
    {"damaged/pdfjs_bomb_giant.pdf",
     "pdfimages -list decodes its 100,000 x 100,000 pages for minutes and past 2 GB; its images are drawn here"},
};

// Runs pdfimages -list and turns its table into rows. An empty result does not prove that the file
// has no images: files in kNotListed, looked up by their path relative to the corpus directory,
// return empty without a run.
std::vector<Listed> pdfimages_list(const std::string& file, const std::string& password) {
    if (kNotListed.contains(std::filesystem::relative(file, dovel_testing::corpus_dir()).string())) return {};
    std::vector<std::string> argv{"pdfimages", "-list"};
    if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
    argv.push_back(file);
    const auto run = dovel_testing::peer_run(argv, 120);
    std::vector<Listed> out;
    std::istringstream lines(run.out);
    std::string line;
    // The table starts with two heading lines, the column names and a rule of dashes. The getline
    // in the condition ends the loop early on empty output.
    for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
    }
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        Listed l;
        std::string interp, object;
        // The extraction follows the order of the columns; interp is read only to get past it to
        // the object column, and the columns after that are ignored. A row in which any of these
        // fields fails to parse is dropped.
        if (!(f >> l.page >> l.num >> l.type >> l.width >> l.height >> l.color >> l.comp >> l.bpc >> l.enc >> interp >>
              object))
            continue;
        // -1 is also what object_of gives an inline image, so the two sides compare equal without
        // a special case.
        l.object = object == "[inline]" ? -1 : std::atol(object.c_str());
        out.push_back(l);
    }
    return out;
}

// The object number is what ties a drawn image to its pdfimages row when several share a size. A
// stream without an object id gets -1, just as an inline image does.
long object_of(const x_object::ImageXObject& image) {
    if (image.stream.dict.is_inline_image()) return -1;
    const auto* data = image.stream.dict.context().data();
    return data && data->object_id ? data->object_id->num : -1;
}

// One drawn image: what identifies it, and its decoded samples (decoded
// while it is drawn: an inline image's data lives in the content window).
struct Drawn {
    long object = -1;
    std::uint32_t width = 0, height = 0;
    // Decides which of the two results below draw_image fills: mask for a stencil, raster for
    // anything else. The one that applies can still be null when the data does not decode, so
    // check_file tests it before use.
    bool stencil = false;
    // smask_plain is true only when there is an SMask stream with neither a Decode array nor a
    // Matte entry. It stays false for an image that has no SMask.
    bool decode_array = false, transfer = false, smask_plain = false;
    bool own_conversion = false;  // a space we convert ourselves (calibrated, ICC, Lab...)
    std::shared_ptr<const x_object::DecodedRaster> raster;
    std::shared_ptr<const x_object::DecodedMask> mask;
};

// D is the abbreviated key that inline images may use for Decode, so both spellings have to be
// looked for.
bool has_decode_array(const lurra_syntax::object::Dict& d) { return d.contains_key("Decode") || d.contains_key("D"); }

// What the interpreter hands the device: every image, in order.
struct ImageDevice : device::DeviceDefaults<ImageDevice> {
    // Kept in drawing order, since check_file pairs entry k with row k of the page's listing.
    // Images inside soft-mask groups are appended here too, at the point where the mask is set.
    std::vector<Drawn> images;
    // Soft-mask groups are drawn once each when first set, as pdfimages
    // draws them when their ExtGState is applied.
    std::set<std::pair<std::uint64_t, std::uint64_t>> masks;
    bool in_mask = false;
    void set_soft_mask(device::SoftMaskRef m) {
        // in_mask is tested before the insert on purpose: a mask met while another is being
        // interpreted is ignored but not recorded, so it is still drawn if the page sets it later.
        // The insert then lets each identifier through once per device.
        if (!m || in_mask || !masks.insert({m->identifier.lo, m->identifier.hi}).second) return;
        in_mask = true;
        // The group draws into this same device, so its images land in the same list. in_mask is
        // held during the call to keep nested masks from adding theirs.
        m->interpret(*this);
        in_mask = false;
    }
    void draw_image(const x_object::DeviceImage& image, const types::Affine&) {
        const auto& im = image.image();
        Drawn d;
        d.object = object_of(im);
        d.width = im.width;
        d.height = im.height;
        d.stencil = image.is_stencil();
        d.decode_array = has_decode_array(im.stream.dict);
        d.transfer = im.transfer_function.has_value();
        if (auto smask = im.stream.dict.get<lurra_syntax::object::Stream>("SMask"))
            d.smask_plain = !has_decode_array(smask->dict) && !smask->dict.contains_key("Matte");
        if (im.color_space) {
            const auto kind = im.color_space->working().kind();
            // Any kind other than the two plain device spaces counts, DeviceCMYK included. An
            // image without a colour space keeps false.
            d.own_conversion = kind != color::ColorSpaceKind::DeviceGray && kind != color::ColorSpaceKind::DeviceRGB;
        }
        if (d.stencil) d.mask = im.decoded_mask(std::nullopt);
        else d.raster = x_object::decoded_raster(im, std::nullopt);
        images.push_back(std::move(d));
    }
};

struct Pnm {
    int kind = 0;  // 4 PBM, 5 PGM, 6 PPM
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;  // one byte per sample (PBM: 1 for black)
};

// Reads the binary forms of PNM into one byte per sample. A file that cannot be opened, a header
// that does not parse, an unexpected maximum value or too little data all give nothing, so a
// returned Pnm has its full sample count.
std::optional<Pnm> read_pnm(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    if (!(in >> magic) || magic.size() != 2 || magic[0] != 'P') return std::nullopt;
    Pnm pnm;
    pnm.kind = magic[1] - '0';
    int maxval = 1;
    in >> pnm.width >> pnm.height;
    // A PBM header has no maximum value. Reading one would swallow sample data, so maxval keeps
    // its initial 1, which the check below expects for this kind.
    if (pnm.kind != 4) in >> maxval;
    // Exactly one whitespace byte separates the header from the samples. Skipping whitespace in
    // general would also eat leading samples whose values happen to be whitespace characters.
    in.get();
    if (!in || maxval != (pnm.kind == 4 ? 1 : 255)) return std::nullopt;
    const std::size_t n = std::size_t{pnm.width} * pnm.height;
    if (pnm.kind == 4) {
        // PBM rows are padded to whole bytes, high bit first. With a width of 13 a row takes (13 +
        // 7) / 8 = 2 bytes, and pixel x = 9 is byte 1, shifted right by 7 - 1 = 6.
        const std::size_t row = (pnm.width + 7) / 8;
        std::vector<char> packed(row * pnm.height);
        in.read(packed.data(), static_cast<std::streamsize>(packed.size()));
        pnm.bytes.resize(n);
        for (std::uint32_t y = 0; y < pnm.height; ++y)
            for (std::uint32_t x = 0; x < pnm.width; ++x)
                pnm.bytes[std::size_t{y} * pnm.width + x] = (packed[y * row + x / 8] >> (7 - x % 8)) & 1;
    } else {
        pnm.bytes.resize(n * (pnm.kind == 6 ? 3 : 1));
        in.read(reinterpret_cast<char*>(pnm.bytes.data()), static_cast<std::streamsize>(pnm.bytes.size()));
    }
    // A read that comes up short sets the stream's fail state, so a truncated file is refused here
    // instead of being compared with zero-filled samples.
    if (!in) return std::nullopt;
    return pnm;
}

// The totals of one shard, carried through all its files. compared includes the excused images,
// while by_enc leaves them out, so the by_enc counts can add up to less than compared.
struct Tally {
    std::size_t files = 0, pages = 0, listed = 0, matched_pages = 0, compared = 0, equal = 0, alpha_compared = 0,
                excused = 0;
    std::map<std::string, std::size_t> by_enc, skipped;
    // Collected instead of failing on the spot, so one bad image does not stop the rest; the test
    // turns each entry into a failure at its end.
    std::vector<std::string> problems;
};

// Why an image's samples are not compared, or "" to compare them.
std::string not_compared(const Listed& l, const Drawn& d) {
    // A stencil has no colour space to convert, so only its Decode array matters, and the colour
    // and depth rules below are never reached for it.
    if (l.type == "stencil") return d.decode_array ? "inverted stencil (a Decode array)" : "";
    // The first rule that applies names the reason, and that text is the key under which the
    // skipped images are counted. Reordering the rules changes the printed counts, not which
    // images are compared.
    if (l.color != "gray" && l.color != "rgb") return "colour conversion pdfimages applies (" + l.color + ")";
    if (l.bpc != 8 && l.bpc != 1) return "colour conversion pdfimages applies (" + std::to_string(l.bpc) + "-bit)";
    if (d.own_conversion) return "a calibrated or ICC space we convert (pdfimages writes the stored samples)";
    if (d.transfer) return "a transfer function";
    if (d.decode_array) return "a Decode array (pdfimages writes the stored samples)";
    return "";
}

// Our samples in pdfimages' form: grey or RGB bytes, or 1 for black.
std::vector<std::uint8_t> ours_as_pnm(const x_object::DecodedRaster& r, int kind) {
    std::vector<std::uint8_t> out;
    const std::size_t n = std::size_t{r.width} * r.height;
    const std::size_t step = r.form == x_object::RasterForm::Rgb ? 3 : 1;
    if (kind == 6) {
        // An Rgb raster already has the layout of a PPM. A grey one is widened by repeating each
        // sample, so a grey value of 40 becomes 40, 40, 40.
        if (step == 3) return r.pixels;
        out.reserve(n * 3);
        for (auto b : r.pixels) out.insert(out.end(), {b, b, b});
        return out;
    }
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        // For a PBM or PGM only one value per pixel is wanted, so an Rgb raster gives its first
        // channel, at every third byte.
        const std::uint8_t g = r.pixels[k * step];
        // PBM codes black as 1, so the scale turns round: 127 becomes 1 and 128 becomes 0.
        out.push_back(kind == 4 ? (g < 128 ? 1 : 0) : g);
    }
    return out;
}

void compare_samples(const std::string& where, const Listed& l, const Pnm& theirs, std::vector<std::uint8_t> ours,
                     Tally& t, bool excused) {
    ++t.compared;
    // An excused image is counted but its samples are not looked at. check_file relies on this
    // count to tell whether an entry of kSamplesExcused still applies to anything.
    if (excused) {
        ++t.excused;
        return;
    }
    ++t.by_enc[l.enc + (l.type == "stencil" ? " stencil" : "")];
    // With different lengths the samples cannot be paired, so this is reported by itself. The
    // return also keeps the loop below within both buffers.
    if (ours.size() != theirs.bytes.size()) {
        t.problems.push_back(fmt::format("{}: {} samples, pdfimages {}", where, ours.size(), theirs.bytes.size()));
        return;
    }
    double sum = 0;
    for (std::size_t k = 0; k < ours.size(); ++k) sum += std::abs(int(ours[k]) - int(theirs.bytes[k]));
    // The mean is over samples, not pixels, so an RGB pixel counts three times. Differences of 0,
    // 1, 2 and 1 add up to 4, a mean of 1.0, which passes for jpeg or jpx; for any other encoding
    // a single difference of 1 already fails.
    const double mean = ours.empty() ? 0 : sum / static_cast<double>(ours.size());
    const bool lossy = l.enc == "jpeg" || l.enc == "jpx";
    if (lossy ? mean <= 1.0 : sum == 0) ++t.equal;
    else t.problems.push_back(fmt::format("{}: samples differ from pdfimages' (mean {:.3f}, {} {})", where, mean,
                                          l.enc, l.color));
}

// The normal appearances of the page's annotations that are not hidden, as
// pdfimages draws them after the page.
void draw_annotations(const lurra_syntax::page::Page& page, context::Context& ctx, ImageDevice& dev) {
    namespace obj = lurra_syntax::object;
    auto annots = page.dict().get<obj::Array>("Annots");
    if (!annots) return;
    for (auto it = annots->iter<obj::Dict>(); auto a = it.next();) {
        // Bit value 2 of F is the Hidden flag. F = 4 (Print) is drawn, F = 6 is not, and a missing
        // F counts as 0 and is drawn.
        if (a->get<std::int64_t>("F").value_or(0) & 2) continue;
        auto ap = a->get<obj::Dict>("AP");
        if (!ap) continue;
        // N is either the appearance stream itself or a dictionary of streams by state, such as
        // the on and off looks of a check box. In the second case the annotation's AS names the
        // state to draw; without AS, nothing is drawn.
        std::optional<obj::Stream> normal = ap->get<obj::Stream>("N");
        if (!normal) {
            auto states = ap->get<obj::Dict>("N");
            auto as = a->get<obj::Name>("AS");
            if (states && as) normal = states->get<obj::Stream>(as->view());
        }
        if (!normal) continue;
        auto form = x_object::FormXObject::make(*normal);
        if (form) x_object::draw_form_xobject(page.resources(), *form, ctx, dev);
    }
}

// Compares one file in two stages. Each page is drawn into an ImageDevice and its image list held
// against pdfimages' rows; only on pages where the lists agree are samples compared, because
// images are paired by position.
void check_file(const dovel_testing::ManifestRow& row, Tally& t) {
    const auto path = row.path();
    const std::string name = row.get("path");
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return;
    const std::string password = dovel_testing::manifest_password(row.get("notes")).value_or("");
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
        data, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
    const auto listed = pdfimages_list(path.string(), password);
    if (!pdf) {
        // Failing to open is a problem only when pdfimages does find images. If neither reader
        // gets anything out of the file, they agree.
        if (!listed.empty()) t.problems.push_back(fmt::format("{}: does not open; pdfimages lists {}", name, listed.size()));
        return;
    }
    ++t.files;
    const auto& doc = **pdf;
    // Both maps point into listed, which must therefore stay alive and unchanged until the end of
    // the function.
    std::map<std::size_t, std::vector<const Listed*>> theirs_by_page;
    // Holds every row, the smask ones too, whereas theirs_by_page takes only image and stencil
    // rows. That is how an SMask can be found by number without upsetting the pairing by position.
    std::map<std::size_t, const Listed*> by_num;
    for (const auto& l : listed) {
        by_num[l.num] = &l;
        if (l.type == "image" || l.type == "stencil") {
            theirs_by_page[l.page].push_back(&l);
            ++t.listed;
        }
    }
    // Filled when the first image needs its samples, so the extraction runs at most once per file,
    // and not at all for files whose images are all skipped or whose lists differ.
    std::optional<dovel_testing::TempDir> dir;
    bool differs = false;
    const bool file_excused = kSamplesExcused.contains(name);
    // The tally is shared by all files of the shard, so only the growth from this value belongs to
    // this file.
    const std::size_t excused_before = t.excused;
    for (std::size_t p = 0; p < doc.pages.len(); ++p) {
        ++t.pages;
        const auto& page = doc.pages.get(p);
        std::vector<std::uint8_t> content;
        auto reader = page.content_reader();
        while (reader.read_into(content, 1 << 20) != 0) {
        }
        cache::InterpreterCache caches;
        auto ctx = context::Context::new_page(types::Affine{page.initial_transform(true)}, types::Rect{0, 0, 612, 792},
                                              caches, &doc.xref, interpret::InterpreterSettings());
        // A new device for each page starts with an empty image list and no recorded masks, so a
        // soft mask shared by two pages is drawn on both.
        ImageDevice dev;
        interpret::interpret_page_content(content, 65'536, page.resources(), ctx, dev);
        // Must follow the page content: the comparison is by position, and images of annotations
        // come last in pdfimages' order.
        draw_annotations(page, ctx, dev);
        // Page index 0 is page 1 in the listing. For a page without rows the lookup adds an empty
        // list, which agrees with a page that draws nothing.
        const auto& theirs = theirs_by_page[p + 1];
        // Equal sizes are required first, which makes the same index valid in both lists in the
        // loop below.
        bool same = theirs.size() == dev.images.size();
        for (std::size_t k = 0; same && k < theirs.size(); ++k) {
            const Drawn& im = dev.images[k];
            same = theirs[k]->width == im.width && theirs[k]->height == im.height && theirs[k]->object == im.object &&
                   (theirs[k]->type == "stencil") == im.stencil;
        }
        if (!same) {
            // Set for excused files as well, because the check after the page loop uses it to find
            // entries of kListExcused that no longer apply.
            differs = true;
            if (!kListExcused.contains(name)) {
                std::string a, b;
                for (const auto& i : dev.images)
                    a += fmt::format(" {}:{}x{}{}", i.object, i.width, i.height, i.stencil ? "s" : "");
                for (const auto* l : theirs)
                    b += fmt::format(" {}:{}x{}{}", l->object, l->width, l->height, l->type == "stencil" ? "s" : "");
                t.problems.push_back(fmt::format("{} page {}: drawn [{}] pdfimages [{}]", name, p + 1, a, b));
            }
            continue;
        }
        ++t.matched_pages;
        for (std::size_t k = 0; k < theirs.size(); ++k) {
            const Listed& l = *theirs[k];
            const Drawn& drawn = dev.images[k];
            const std::string why = not_compared(l, drawn);
            // pdfimages lists an image's SMask right after the image, so the mask of image 4 would
            // be row 5. The conditions below confirm that this row really is an 8-bit mask of the
            // same size as our alpha plane.
            auto next = by_num.find(l.num + 1);
            const bool smask_next = drawn.raster && drawn.raster->alpha && next != by_num.end() &&
                                    next->second->type == "smask" && drawn.smask_plain &&
                                    drawn.raster->alpha->width == next->second->width &&
                                    drawn.raster->alpha->height == next->second->height &&
                                    next->second->bpc == 8 && next->second->enc != "jbig2";
            if (!why.empty()) ++t.skipped[why];
            // An image whose own samples cannot be compared may still have an alpha plane that
            // can. It goes on for that alone, and the second test of why further down stops it
            // before its colour samples.
            if (!why.empty() && !smask_next) continue;
            if (!dir) {
                dir.emplace();
                // The -p option puts the page number into the output names, which file_of depends
                // on: image 5 of page 2 is i-002-005 plus its extension.
                std::vector<std::string> argv{"pdfimages", "-p"};
                if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
                argv.insert(argv.end(), {path.string(), (dir->path() / "i").string()});
                dovel_testing::run_tool(argv, "", 300);
            }
            const auto file_of = [&](std::size_t num, const char* ext) {
                return dir->path() / fmt::format("i-{:03d}-{:03d}.{}", l.page, num, ext);
            };
            const std::string where = fmt::format("{} page {} image {} ({}x{} {})", name, p + 1, l.num, l.width,
                                                  l.height, l.enc);
            // An excuse covers either a whole file or one image, written as the file name, '#' and
            // the number in the listing.
            const bool samples_excused = file_excused || kSamplesExcused.contains(fmt::format("{}#{}", name, l.num));
            // The SMask pdfimages lists next, written as grey.
            if (smask_next) {
                // Grey, or an RGB file of three equal channels.
                auto alpha = read_pnm(file_of(l.num + 1, "pgm"));
                // The plane may have been written as a PPM instead, so that is tried before a
                // missing file is reported.
                if (!alpha) alpha = read_pnm(file_of(l.num + 1, "ppm"));
                if (alpha && alpha->kind == 6) {
                    std::vector<std::uint8_t> grey;
                    for (std::size_t k = 0; k + 2 < alpha->bytes.size(); k += 3) grey.push_back(alpha->bytes[k]);
                    alpha->bytes = std::move(grey);
                    alpha->kind = 5;
                }
                if (!alpha) {
                    t.problems.push_back(where + ": pdfimages wrote no PGM of the SMask");
                } else {
                    ++t.alpha_compared;
                    // Passes the mask's own row, so the mask's encoding, not the image's, decides
                    // whether a small mean difference is allowed. A Flate mask on a JPEG image has
                    // to match exactly.
                    compare_samples(where + " smask", *next->second, *alpha, drawn.raster->alpha->bytes, t,
                                    samples_excused);
                }
            }
            if (!why.empty()) continue;
            std::optional<Pnm> pnm;
            // The extension depends on how pdfimages chose to write the image, so each is tried in
            // turn and the first that reads well is kept. Its kind then decides the form our
            // samples are brought into.
            for (const char* ext : {"pbm", "pgm", "ppm"})
                if (!pnm && std::filesystem::exists(file_of(l.num, ext))) pnm = read_pnm(file_of(l.num, ext));
            if (!pnm) {
                t.problems.push_back(where + ": pdfimages wrote no PNM");
                continue;
            }
            if (drawn.stencil) {
                const auto& m = drawn.mask;
                if (!m) {
                    t.problems.push_back(where + ": the stencil does not decode");
                    continue;
                }
                std::vector<std::uint8_t> ours;
                // pdfimages writes a stencil's samples as they are stored
                // (1, unpainted, as black).
                for (auto b : m->bytes) ours.push_back(b >= 128 ? 0 : 1);
                compare_samples(where, l, *pnm, std::move(ours), t, samples_excused);
                continue;
            }
            const auto& r = drawn.raster;
            if (!r) {
                if (!samples_excused) t.problems.push_back(where + ": does not decode");
                else ++t.excused;
                // Counting the failed decode as excused keeps the file from being reported below
                // as listed for nothing.
                continue;
            }
            compare_samples(where, l, *pnm, ours_as_pnm(*r, pnm->kind), t, samples_excused);
        }
    }
    // Keeps the excuse lists honest: an entry that no difference bears out any more fails the test
    // until it is removed.
    if (!differs && kListExcused.contains(name))
        t.problems.push_back(name + ": listed as differing from pdfimages, but every page agrees");
    // Only entries for a whole file are checked here; entries for a single image are not, since
    // file_excused looks up the bare name.
    if (file_excused && t.excused == excused_before)
        t.problems.push_back(name + ": listed for its samples, but none was compared");
}

class ImageCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ImageCorpus, DrawnImagesAndSamplesAgainstPdfimages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not found";
    Tally t;
    const auto rows = dovel_testing::read_manifest();
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards) {
        // Tested after the stride, so rows that are not PDFs still take up a place and do not
        // shift the others between shards.
        if (rows[i].path().extension() != ".pdf") continue;
        check_file(rows[i], t);
    }
    std::printf("shard %zu: %zu files, %zu pages, %zu images listed, %zu pages agreeing; %zu compared (%zu equal, "
                "%zu in excused files), %zu of them alpha planes\n",
                GetParam(), t.files, t.pages, t.listed, t.matched_pages, t.compared, t.equal, t.excused,
                t.alpha_compared);
    for (const auto& [enc, n] : t.by_enc) std::printf("  compared %s: %zu\n", enc.c_str(), n);
    for (const auto& [why, n] : t.skipped) std::printf("  not compared, %s: %zu\n", why.c_str(), n);
    for (const auto& p : t.problems) ADD_FAILURE() << p;
}

INSTANTIATE_TEST_SUITE_P(Corpus, ImageCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace image_corpus

// Every ExtGState SMask dictionary of the corpus (in the ExtGState resources
// of every indirect object, and of every indirect object's Resources) made
// into a soft mask; each refusal is listed below with its cause.
namespace smask_corpus {

using namespace lurra_interpret;
namespace obj = lurra_syntax::object;

// "file": cause.
const std::map<std::string, std::string> kRefused = {
};

// Why a dictionary gives no soft mask, in the order the rules look.
std::string refusal(const obj::Dict& d) {
    // The raw entry is looked at first because resolving it would hide whether G was written as a
    // reference.
    auto raw = d.get_raw<obj::Stream>("G");
    if (!raw) return "no G stream";
    if (!raw->is_ref) return "G is not an indirect reference";
    auto g = d.get<obj::Stream>("G");
    if (!g) return "G does not resolve to a stream";
    if (!x_object::FormXObject::make(*g)) return "G is not a usable form (content or BBox)";
    auto s = d.get<obj::Name>("S");
    if (!s) return "no S";
    // Reached by elimination. The caller asks only after SoftMask::make has refused the
    // dictionary, so the value of S is not looked at here.
    return "S is neither Alpha nor Luminosity";
}

struct Count {
    std::size_t files = 0, dictionaries = 0, alpha = 0, luminosity = 0;
    // One cause per file: emplace keeps the first refusal and drops later ones, so its size counts
    // files, not dictionaries.
    std::map<std::string, std::string> refused;  // file: cause
};

void check_file(const dovel_testing::ManifestRow& row, Count& c) {
    auto bytes = dovel_testing::read_file(row.path());
    if (!bytes) return;
    const std::string password = dovel_testing::manifest_password(row.get("notes")).value_or("");
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
        data, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
    if (!pdf) return;
    ++c.files;
    const auto& doc = **pdf;
    const auto context = lurra_syntax::reader::ReaderContext::make(doc.xref, false);
    auto ctx = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792},
                                          cache::InterpreterCache(), &doc.xref, interpret::InterpreterSettings());
    const lurra_syntax::page::Resources none;
    // Dictionaries are known by where their text lies, not by what it says. One shared by many
    // graphics states is counted once, while equal ones written in two places count twice.
    std::set<const std::uint8_t*> seen;
    const auto states_of = [&](const obj::Dict& holder) {
        auto states = holder.get<obj::Dict>("ExtGState");
        if (!states) return;
        for (const auto& key : states->keys()) {
            auto gs = states->get<obj::Dict>(key.view());
            if (!gs) continue;
            // An SMask may also be the name None, which clears the mask. That is not a dictionary,
            // so it is passed over and not counted.
            auto smask = gs->get<obj::Dict>("SMask");
            if (!smask || !seen.insert(smask->text().data()).second) continue;
            ++c.dictionaries;
            auto m = soft_mask::SoftMask::make(*smask, ctx, none);
            if (!m) c.refused.emplace(row.get("path"), refusal(*smask));
            else if (m->kind == soft_mask::SoftMaskKind::Alpha) ++c.alpha;
            else ++c.luminosity;
        }
    };
    for (const auto& listed : doc.xref.objects()) {
        auto o = doc.xref.fetch<obj::Object>(listed.id, context);
        if (!o.is_value()) continue;
        const obj::Dict* d = o.value->as<obj::Dict>();
        // A stream is searched through its dictionary, which is where a form XObject keeps its
        // Resources.
        if (const auto* s = o.value->as<obj::Stream>()) d = &s->dict;
        if (!d) continue;
        states_of(*d);
        // An indirect Resources object is met here through its holder and again as an object of
        // its own; the seen set keeps its masks from being counted twice.
        if (auto resources = d->get<obj::Dict>("Resources")) states_of(*resources);
    }
}

class SoftMaskCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SoftMaskCorpus, EveryExtGStateSoftMaskBuilds) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    Count c;
    const auto rows = dovel_testing::read_manifest();
    for (std::size_t i = GetParam(); i < rows.size(); i += image_corpus::kShards) {
        if (rows[i].path().extension() != ".pdf") continue;
        check_file(rows[i], c);
    }
    std::printf("shard %zu: %zu files, %zu SMask dictionaries: %zu Alpha, %zu Luminosity, %zu files with refusals\n",
                GetParam(), c.files, c.dictionaries, c.alpha, c.luminosity, c.refused.size());
    for (const auto& [file, cause] : c.refused) {
        // A refusal passes only if the file is listed with the very same cause, so a file that
        // starts to be refused for another reason fails too.
        auto it = kRefused.find(file);
        if (it == kRefused.end()) ADD_FAILURE() << file << ": an SMask dictionary refused (" << cause << ")";
        else if (it->second != cause) ADD_FAILURE() << file << ": refused for " << cause << ", listed for " << it->second;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, SoftMaskCorpus, ::testing::Range<std::size_t>(0, image_corpus::kShards));

}  // namespace smask_corpus
