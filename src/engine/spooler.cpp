/*
 * Turns a print-ready PDF into the bytes for the spooler by passing one shared buffer through the
 * grey, flatten and tile steps, each step's output being the next one's input. Each step parses
 * the buffer into its own Document, changes that and saves it through `print_save`, or gives back
 * no bytes so that the buffer stays in use. Flattening works on two views of the same bytes: a
 * renderer that draws the pages as they were, and the Document whose page objects are rewritten.
 * Its compressed tiles are charged against one budget that runs down from page to page.
 */
#include "engine/spooler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "cos/document/open.h"
#include "cos/full_save.h"
#include "cos/image_budget.h"
#include "cos/object.h"
#include "edit/convert_colours.h"
#include "engine/print_raster.h"
#include "model/pages.h"
#include "optimize/images.h"
#include "optimize/tiles.h"
#include "preflight/transparency.h"
#include "print/imposition.h"
#include "render/raster.h"

namespace dovel_engine::spooler {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;

std::optional<Document> open(const Shared& bytes) {
    if (!bytes) return std::nullopt;
    auto doc = Document::open_as(bytes, dovel_cos::document::Credentials::password(), kOpenLimit);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

std::optional<Owned> save(Document&& doc) {
    auto saved = print_save(std::move(doc));
    if (!saved) return std::nullopt;
    return std::move(*saved);
}

// ceil(v − 0.01) in 32-bit floats, at least 1, within 32 bits unsigned.
std::uint32_t pixel_side(double points, float s) {
    // The 0.01 absorbs float noise: 612 points at 300 dpi is 2550 pixels, and a product of
    // 2550.0002 must not round up to 2551.
    const float v = std::ceil(static_cast<float>(points) * s - 0.01f);
    // Written as a negation so that NaN gives 1 as well.
    if (!(v >= 1)) return 1;
    // The limit rounds to 2^32 as a float, and converting a value that large to 32 bits would be
    // undefined.
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Premultiplied RGBA over white, alpha dropped.
std::vector<std::uint8_t> over_white(dovel_render::pixels::Pixels& pixels) {
    auto& words = pixels.data;
    const std::span<std::uint8_t> rgba(reinterpret_cast<std::uint8_t*>(words.data()), words.size() * 4);
    // Blends in place, so the caller's pixels are changed too; the loop below then keeps three
    // bytes of every four.
    print_raster::over_white(rgba, false);
    std::vector<std::uint8_t> rgb(words.size() * 3);
    for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) std::copy_n(&rgba[i], 3, &rgb[o]);
    return rgb;
}

// One flattened page: its tiles (in drawing order) and content.
struct FlatPage {
    std::vector<Stream> tiles;
    std::string content;
    std::uint64_t bytes = 0;
};

// The tiles and content of one page, or nothing when the page is
// abandoned (a render that fails or has the wrong size, or the budget).
std::optional<FlatPage> flatten_page(dovel_render::raster::PageRenderer& renderer, std::uint64_t index,
                                     const Document& doc, const dovel_model::Page& page, double dpi,
                                     std::uint64_t remaining) {
    const auto [w, h] = page.display_size(doc);
    const auto geometry = flat_geometry(w, h, dpi);
    if (!geometry) return std::nullopt;
    const float s = geometry->scale;
    // Placements divide by the very float the renderer is given, widened to double, so tiles meet
    // at the pixel edges they were drawn at.
    const double sd = s;
    const std::uint32_t W = geometry->width, H = geometry->height;
    const auto view = page.view_matrix(doc);
    FlatPage out;
    // The content below is written in displayed-page coordinates, origin at the bottom left; this
    // matrix takes them to the page's own space, undoing crop offset and rotation.
    out.content = fmt::format("q {} cm\n", matrix(view.a, view.b, view.c, view.d, view.e, view.f));
    std::uint64_t n = 0;
    for (std::uint64_t y = 0; y < H; y += kFlatTile) {
        const auto th = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFlatTile, H - y));
        for (std::uint64_t x = 0; x < W; x += kFlatTile, ++n) {
            const auto tw = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFlatTile, W - x));
            dovel_render::raster::RenderRequest request;
            request.page = index;
            request.scale = s;
            request.fit = dovel_render::raster::RenderRequest::Fit{static_cast<std::uint32_t>(x),
                                                                   static_cast<std::uint32_t>(y), tw, th};
            auto rendered = renderer.render(request);
            const std::uint64_t px = std::uint64_t{tw} * th;
            // The RGB data must match the /Width and /Height written below, so a render of another
            // size abandons the whole page.
            if (rendered.error || rendered.width != tw || rendered.height != th || rendered.pixels.data.size() != px)
                return std::nullopt;
            auto rgb = over_white(rendered.pixels);
            rendered = {};
            Dict dict;
            dict.set("Type", Object::name("XObject"));
            dict.set("Subtype", Object::name("Image"));
            dict.set("Width", Object::integer(tw));
            dict.set("Height", Object::integer(th));
            dict.set("ColorSpace", Object::name("DeviceRGB"));
            dict.set("BitsPerComponent", Object::integer(8));
            Stream tile = Stream::flate(std::move(dict), rgb);
            out.bytes += tile.data.size();
            // Only compressed sizes count, and meeting the budget exactly is allowed. Nothing has
            // been added to the document yet, so giving up here leaves no stray objects.
            if (out.bytes > remaining) return std::nullopt;
            out.tiles.push_back(std::move(tile));
            // An image fills the unit square, so the matrix holds its size and lower left corner.
            // Pixel rows count down while page space counts up: on a 792-point page at 300 dpi the
            // tile at x 2000, y 0, 550 wide and 2000 high, becomes about 132 by 480 points at
            // (480, 312).
            out.content += fmt::format("q {} cm /DVFlat{} Do Q\n",
                                       matrix(tw / sd, 0, 0, th / sd, double(x) / sd, h - double(y + th) / sd), n);
        }
    }
    out.content += "Q\n";
    return out;
}

// The page object rewritten to draw `flat`; false when the object is no
// dictionary (nothing is added then).
bool replace_page(Document& doc, const dovel_model::Page& page, FlatPage&& flat) {
    auto shared = doc.get(page.reference.num, page.reference.generation);
    // Works on a copy of the page's own dictionary, so entries not named below, such as the boxes,
    // /Rotate and /Parent, carry over.
    Dict dict;
    if (const Dict* d = shared->as_dict()) dict = *d;
    else if (const Stream* st = shared->as_stream()) dict = st->dict;
    else return false;
    Dict xobjects;
    for (std::size_t n = 0; n < flat.tiles.size(); ++n)
        xobjects.set(fmt::format("DVFlat{}", n), Object(ObjRef{doc.add(Object(std::move(flat.tiles[n]))), 0}));
    Dict resources;
    resources.set("XObject", Object(std::move(xobjects)));
    const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(flat.content.data()),
                                             flat.content.size());
    const ObjRef contents{doc.add(Object(Stream::flate(Dict{}, text))), 0};
    dict.set("Contents", Object(contents));
    // Replaces the old resources outright, since the new content names nothing but the tiles.
    dict.set("Resources", Object(std::move(resources)));
    // The picture already stands for the finished page: annotations must not paint over it, nor
    // the page group apply to it again.
    dict.remove("Annots");
    dict.remove("Group");
    // The same object number and generation are reused, so the page tree still reaches the page.
    doc.set(page.reference.num, page.reference.generation, Object(std::move(dict)));
    return true;
}

}  // namespace

std::expected<Owned, dovel_cos::CosError> print_save(Document&& doc) {
    if (!dovel_cos::writer::output_handler(doc)) {
        // This span points into the document's own file bytes, so the /ID has to be made before
        // `doc` is moved into the writer.
        const std::span<const std::uint8_t> opened = doc.file ? std::span<const std::uint8_t>(*doc.file)
                                                              : std::span<const std::uint8_t>();
        dovel_cos::writer::ensure_id(doc.trailer, dovel_print::kPrintCopySeed, opened);
    }
    return dovel_cos::writer::write_full(std::move(doc), dovel_print::print_save_options());
}

std::optional<FlatGeometry> flat_geometry(double w, double h, double dpi) {
    // Finiteness is tested first because a clamp would let NaN through.
    const double resolution = std::clamp(std::isfinite(dpi) ? dpi : kFlattenDpi, kMinFlattenDpi, kMaxFlattenDpi);
    const double w1 = std::max(w, 1.0), h1 = std::max(h, 1.0);
    double s = resolution / 72;
    // Pixel count grows with the square of the scale, hence the root. For 14400 x 14400 points the
    // limits are 0.621 and 1.11, so 0.621 wins; for 20000 x 100 they are 6.3 and 0.8, so the
    // longer side decides. A NaN limit from a NaN page size is passed over.
    for (const double limit : {std::sqrt(kMaxFlatPixels / (w1 * h1)), kMaxFlatSide / std::max(w1, h1)})
        if (!std::isnan(limit)) s = std::min(s, limit);
    const float f = static_cast<float>(s);
    if (!std::isfinite(f) || !(f > 0)) return std::nullopt;
    // The renderer draws windows at no smaller scale than this: a page that
    // needs less would come out as its corner, not as the whole page.
    if (f < dovel_render::raster::MIN_WINDOW_SCALE) return std::nullopt;
    // Sides come from the unraised page size and are rounded up one by one, so the product can
    // pass the pixel limit slightly: 8945 x 8945 is 80,013,025.
    return FlatGeometry{f, pixel_side(w, f), pixel_side(h, f)};
}

std::string matrix(double a, double b, double c, double d, double e, double f) {
    using dovel_print::imposition::geometry_number;
    return fmt::format("{} {} {} {} {} {}", geometry_number(a), geometry_number(b), geometry_number(c),
                       geometry_number(d), geometry_number(e), geometry_number(f));
}

Greyed greyed(const Shared& bytes) {
    auto doc = open(bytes);
    if (!doc) return GreyFailed{};
    const auto pages = dovel_model::pages(*doc);
    std::vector<std::uint64_t> indexes(pages.size());
    for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
    using namespace dovel_edit::convert_colours;
    ColourOptions options;
    options.preserve_black = true;
    options.images = true;
    options.annotations = true;
    options.target = ColourTarget::Gray;
    // One image allowance for the whole grey copy.
    dovel_cos::budget::ImageBudget budget(*doc);
    // Holds the budget by reference, so it may not be used after this function returns.
    const ImageConverter converter = [&budget](const Document& d, const Stream& image, ColourTarget) {
        return dovel_optimize::images::recolour_image(d, image, ColourTarget::Gray, budget);
    };
    auto counts = convert_colours(*doc, indexes, options, converter);
    if (!counts) return GreyFailed{};
    // Nothing was recoloured, so no copy is saved; the caller keeps its bytes and still counts the
    // pages as grey.
    if (counts->colours == 0 && counts->images == 0) return NoConversion{};
    auto saved = save(std::move(*doc));
    if (!saved) return GreyFailed{};
    return std::move(*saved);
}

std::optional<Owned> flattened(const Shared& bytes, double dpi, std::uint64_t budget) {
    auto doc = open(bytes);
    if (!doc) return std::nullopt;
    const auto pages = dovel_model::pages(*doc);
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (dovel_preflight::page_uses_transparency(*doc, pages[i])) chosen.push_back(i);
    if (chosen.empty()) return std::nullopt;
    dovel_render::raster::RenderConfig config;
    config.print_mode = true;
    // Reads the original bytes, not `doc`, so pages replaced in the loop never change what later
    // pages are rendered from.
    dovel_render::raster::PageRenderer renderer(bytes, config);
    // Page indexes are shared between the two views, so a differing page count would pair pictures
    // with the wrong pages.
    if (!renderer.document() || renderer.page_count() != pages.size()) return std::nullopt;
    std::uint64_t remaining = budget;
    std::uint64_t replaced = 0;
    for (const std::size_t i : chosen) {
        auto flat = flatten_page(renderer, i, *doc, pages[i], dpi, remaining);
        renderer.release_decoded_images();
        // A page that fails costs no budget, and later, smaller pages are still tried.
        if (!flat) continue;
        // Cannot wrap: `flatten_page` gives a page only when its bytes fit in `remaining`.
        remaining -= flat->bytes;
        if (replace_page(*doc, pages[i], std::move(*flat))) ++replaced;
    }
    if (replaced == 0) return std::nullopt;
    return save(std::move(*doc));
}

std::optional<Owned> tiled(const Shared& bytes) {
    auto doc = open(bytes);
    if (!doc) return std::nullopt;
    if (dovel_optimize::tiles::tile_large_images(*doc).tiled == 0) return std::nullopt;
    return save(std::move(*doc));
}

Owned spooler_copy(Owned pdf, trelk_print::Job& job, bool flatten) {
    auto current = std::make_shared<std::vector<std::uint8_t>>(std::move(pdf));
    Shared shared = current;
    // Drops the second owner, as the hand-over at the end needs a use count of 1.
    current.reset();
    // Held as non-const vectors so that the last one can be handed over.
    auto replace = [&shared](Owned&& bytes) { shared = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)); };
    // Grey comes first so that flattening renders grey pages. After a failed conversion
    // `grey_pages` is left as it was.
    if (job.grayscale) {
        auto grey = greyed(shared);
        if (auto* copy = std::get_if<Owned>(&grey)) {
            replace(std::move(*copy));
            job.grey_pages = true;
        } else if (std::holds_alternative<NoConversion>(grey)) {
            job.grey_pages = true;
        }
    }
    if (flatten)
        if (auto flat = flattened(shared, kFlattenDpi)) replace(std::move(*flat));
    // Runs last, on whatever images remain. Flattened tiles hold at most 2000 x 2000, or 4,000,000
    // pixels, which is under the tiling size, so they are not split again.
    if (auto tiles = tiled(shared)) return std::move(*tiles);
    // Nothing else holds the bytes once the steps are done: hand them over.
    if (shared.use_count() == 1) return std::move(const_cast<std::vector<std::uint8_t>&>(*shared));
    return *shared;
}

}  // namespace dovel_engine::spooler
