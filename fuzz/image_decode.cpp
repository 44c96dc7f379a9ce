// Image decoding for the device: every image XObject among the objects of
// the input (a store mapped from the object headers found) decoded through
// `decoded_raster` at a draw size from the first bytes (twice: the second
// from the decoded-image cache; with bit 2 of the first byte once more at
// half that size, beside a first drawing at it through a fresh cache, when
// the two sizes are cached apart),
// stencils and mask objects through `decoded_mask` (large stencils also a
// row at a time, `stencil_rows`), under a spent or a fresh page JBIG2 work
// budget. Checks: pixels, alpha planes and masks fill their sizes exactly;
// a cached decode gives the same bytes; an alpha held coded reads a row at
// a time, in any order, as its plane; the alpha of a raster drawn again at
// another size is the one a first drawing at that size gives; confirmed
// stencil rows are the whole plane's.
#include <algorithm>
#include <vector>

#include "common.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/x_object.h"
#include "lurra/interpret/x_object/alpha.h"
#include "lurra/syntax/filter/jbig2.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/xref.h"
#include "object_headers.h"

namespace {

using namespace lurra_syntax;
using namespace lurra_interpret;

constexpr std::size_t kMaxEntries = 64;
// Images (and their masks) above this many pixels are left alone, so that
// one input stays far below the fuzzer's memory limit.
constexpr std::uint64_t kMaxPixels = 1u << 20;

bool small(const object::Dict& d) {
    for (const char* key : {"", "SMask", "Mask"}) {
        std::optional<object::Dict> dict = *key ? std::nullopt : std::optional<object::Dict>(d);
        if (*key) {
            if (auto s = d.get<object::Stream>(key)) dict = s->dict;
            else continue;
        }
        const auto w = dict->get<std::uint32_t>("W") ? dict->get<std::uint32_t>("W") : dict->get<std::uint32_t>("Width");
        const auto h = dict->get<std::uint32_t>("H") ? dict->get<std::uint32_t>("H") : dict->get<std::uint32_t>("Height");
        if (std::uint64_t(w.value_or(0)) * h.value_or(0) > kMaxPixels) return false;
    }
    return true;
}

void check_mask(const x_object::DecodedMask& m) {
    dovel_fuzz::check(m.bytes.size() == std::uint64_t(m.width) * m.height, "mask fills its size");
    dovel_fuzz::check(m.width > 0 && m.height > 0, "mask not empty");
}

// The alpha plane, held as its plane or its code.
std::optional<x_object::DecodedMask> alpha_plane(const x_object::DecodedRaster& r) {
    if (r.alpha) return r.alpha;
    if (r.coded_alpha) return x_object::plane_of(*r.coded_alpha);
    return std::nullopt;
}

void check_raster(const x_object::DecodedRaster& r) {
    const std::uint64_t per = r.form == x_object::RasterForm::Rgb ? 3 : 1;
    dovel_fuzz::check(r.pixels.size() == per * r.width * r.height, "pixels fill the raster");
    dovel_fuzz::check(!(r.alpha && r.coded_alpha), "one alpha plane");
    if (r.alpha) check_mask(*r.alpha);
    if (r.coded_alpha) {
        // Read a row at a time, backwards and forwards, as its plane.
        const auto plane = x_object::plane_of(*r.coded_alpha);
        check_mask(plane);
        const x_object::MaskRows rows = x_object::rows_of_coded(r.coded_alpha);
        std::vector<std::uint8_t> row(rows.width);
        for (std::uint32_t k = 0; k < 2 * rows.height; ++k) {
            const std::uint32_t y = k < rows.height ? rows.height - 1 - k : k - rows.height;
            rows.row(y, row);
            dovel_fuzz::check(std::equal(row.begin(), row.end(), plane.bytes.begin() + std::size_t(y) * rows.width),
                              "a coded alpha's rows are its plane's");
        }
    }
}

// A large stencil read a row at a time (its data streamed where it can
// be): rows that are drawn are the rows of its whole plane; rows that fail
// stand for a plane that fails.
void check_stencil_rows(const x_object::ImageXObject& image, x_object::DrawSize draw_size,
                        const x_object::DecodedMask* whole) {
    for (bool stream : {true, false}) {
        const x_object::StencilRows got = x_object::stencil_rows(image, draw_size, stream);
        if (got.failed) dovel_fuzz::check(whole == nullptr, "stencil rows fail only where the plane does");
        if (!got.rows) continue;
        const x_object::MaskRows& rows = *got.rows;
        std::vector<std::uint8_t> read(std::size_t(rows.width) * rows.height);
        for (std::uint32_t y = 0; y < rows.height; ++y)
            rows.row(y, std::span(read.data() + std::size_t(y) * rows.width, rows.width));
        if (!rows.confirmed() || rows.decode_whole()) continue;
        dovel_fuzz::check(whole != nullptr && whole->width == rows.width && whole->height == rows.height &&
                              whole->bytes == read,
                          "confirmed stencil rows are the whole plane's rows");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    x_object::DrawSize draw_size;
    if (mode & 1) draw_size = std::pair<std::uint32_t, std::uint32_t>(in.u16(), in.u16());
    filter::jbig2::set_page_jbig2_work((mode & 2) ? 0 : filter::jbig2::UNLIMITED_WORK);
    const dovel_fuzz::Bytes rest = in.rest();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    auto [found, store] = dovel_fuzz::header_store(bytes, kMaxEntries);
    const auto context = reader::ReaderContext::make(store, false);
    auto ctx = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792},
                                          cache::InterpreterCache(), &store, interpret::InterpreterSettings());
    page::Resources none;
    color::DefaultColorSpaces defaults(ctx.cache.resources.get(), &none);
    for (const auto& id : found) {
        auto f = store.fetch<object::Stream>(id, context);
        if (!f.is_value() || !small(f.value->dict)) continue;
        auto image = x_object::ImageXObject::make(*f.value, ctx, defaults);
        if (!image) continue;
        if (image->mask_role) {
            auto a = image->decoded_mask(draw_size);
            auto b = image->decoded_mask(draw_size);
            dovel_fuzz::check((a != nullptr) == (b != nullptr), "a cached mask as decoded");
            if (a) {
                check_mask(*a);
                dovel_fuzz::check(a->bytes == b->bytes, "a cached mask gives the same bytes");
            }
            if (image->image_mask) check_stencil_rows(*image, draw_size, a.get());
            continue;
        }
        auto a = x_object::decoded_raster(*image, draw_size);
        auto b = x_object::decoded_raster(*image, draw_size);
        dovel_fuzz::check((a != nullptr) == (b != nullptr), "a cached raster as decoded");
        if (a) {
            check_raster(*a);
            dovel_fuzz::check(a->pixels == b->pixels, "a cached raster gives the same pixels");
        }
        // Drawn again at half the size (bit 2 of the first byte), where the
        // two sizes are cached apart (a mask larger than the image): a large
        // mask reduced to a second size is shrunk from its kept capped copy,
        // and gives the alpha a first drawing at that size gives.
        const std::pair<std::uint32_t, std::uint32_t> half{
            draw_size ? std::max<std::uint32_t>(1, draw_size->first / 2) : 1u,
            draw_size ? std::max<std::uint32_t>(1, draw_size->second / 2) : 1u};
        x_object::DrawSize kept_as = draw_size, half_as = half;
        const bool apart = draw_size && x_object::decode_key(*image, image->cache_variant, false, kept_as) &&
                           x_object::decode_key(*image, image->cache_variant, false, half_as) && kept_as != half_as;
        if ((mode & 4) && apart && a) {
            auto again = x_object::decoded_raster(*image, half);
            auto fresh_ctx = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792},
                                                        cache::InterpreterCache(), &store,
                                                        interpret::InterpreterSettings());
            color::DefaultColorSpaces fresh_defaults(fresh_ctx.cache.resources.get(), &none);
            auto other = x_object::ImageXObject::make(*f.value, fresh_ctx, fresh_defaults);
            auto first = other ? x_object::decoded_raster(*other, half) : nullptr;
            dovel_fuzz::check((again != nullptr) == (first != nullptr), "a raster drawn again as drawn first");
            if (again && first) {
                check_raster(*again);
                const auto again_alpha = alpha_plane(*again), first_alpha = alpha_plane(*first);
                dovel_fuzz::check(again_alpha.has_value() == first_alpha.has_value(), "alpha drawn again");
                if (again_alpha && first_alpha)
                    dovel_fuzz::check(again_alpha->width == first_alpha->width &&
                                          again_alpha->height == first_alpha->height &&
                                          again_alpha->bytes == first_alpha->bytes,
                                      "a mask reduced again gives the bytes of a first reduction");
            }
        }
        // The image's own stream as a mask object, as an SMask naming it
        // would make it.
        if (auto m = x_object::alpha::mask_object(*image, image->stream, image->warning_sink)) {
            if (auto plane = x_object::decode_mask(*m, draw_size)) check_mask(*plane);
        }
    }
    filter::jbig2::set_page_jbig2_work(filter::jbig2::UNLIMITED_WORK);
    return 0;
}
