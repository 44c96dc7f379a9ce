#include "engine/office_pictures.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <libdeflate.h>
#include <zlib.h>

#include "create/extract.h"

namespace dovel_engine::office_pictures {

namespace l = dovel_export::layout;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

}  // namespace

DisplayMap DisplayMap::of(const dovel_render::inspect::model::PageInfo& page) {
    DisplayMap m;
    m.x0 = page.box[0];
    m.y0 = page.box[1];
    m.x1 = page.box[2];
    m.y1 = page.box[3];
    m.width = page.width;
    m.height = page.height;
    m.rotation = page.rotation == 90 || page.rotation == 180 || page.rotation == 270 ? page.rotation : 0;
    return m;
}

double DisplayMap::scale() const {
    const double length = rotation % 180 == 0 ? width : height;
    const double box_width = static_cast<double>(x1) - x0;
    if (!std::isfinite(length) || !std::isfinite(box_width) || !(box_width > 0)) return 1;
    return length / box_width;
}

PictureStep::PictureStep(const dovel_cos::document::Document& doc, std::uint64_t allowance,
                         std::uint64_t decode_limit)
    : doc_(doc), budget_(doc), allowance_(allowance), decode_limit_(decode_limit) {}

namespace {

// A colour's three bytes (0 to 1 each, clamped; not a number counts as 0).
std::array<std::uint8_t, 3> colour_bytes(const l::Rgb& c) {
    std::array<std::uint8_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double v = std::isnan(c[i]) ? 0.0 : std::clamp(c[i], 0.0, 1.0);
        out[i] = static_cast<std::uint8_t>(std::lround(v * 255));
    }
    return out;
}

// Whether a stream is a stencil mask: /ImageMask true.
bool is_stencil(const dovel_cos::document::Document& doc, const dovel_cos::object::Stream& s) {
    const auto* flag = s.dict.get("ImageMask");
    if (!flag) return false;
    if (const auto ref = flag->as_ref()) {
        auto got = doc.try_get_reference(ref->num, ref->generation);
        return got && *got && (*got)->as_bool() == true;
    }
    return flag->as_bool() == true;
}

// One PNG chunk: its length, type, data and CRC.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
    const std::size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, out.data() + from, static_cast<uInt>(out.size() - from)));
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
}

}  // namespace

// A stencil's PNG: 1-bit rows with a palette of the fill colour twice, the
// sample values that paint opaque and the others clear (tRNS). Upright rows
// are the mask's own packed rows; turned and mirrored ones are made a bit
// at a time. Rows are deflated as they are made (filter None).
// Bytes of filtered rows a mask's picture compresses in one call at most.
constexpr std::uint64_t kWholeStencilBytes = std::uint64_t{16} << 20;

std::vector<std::uint8_t> PictureStep::stencil_png(std::span<const std::uint8_t> bits, std::uint64_t W,
                                                   std::uint64_t H, const Turn& turn,
                                                   const std::array<std::uint8_t, 3>& colour, const bool paints[2]) {
    const std::uint64_t stride = (W + 7) / 8;
    const std::uint64_t out_w = turn.swap ? H : W, out_h = turn.swap ? W : H;
    const std::uint64_t out_stride = (out_w + 7) / 8;
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t ihdr[13] = {};
    for (int k = 0; k < 4; ++k) {
        ihdr[k] = static_cast<std::uint8_t>(out_w >> (8 * (3 - k)));
        ihdr[4 + k] = static_cast<std::uint8_t>(out_h >> (8 * (3 - k)));
    }
    ihdr[8] = 1;  // bit depth
    ihdr[9] = 3;  // palette
    put_chunk(out, "IHDR", ihdr);
    const std::uint8_t plte[6] = {colour[0], colour[1], colour[2], colour[0], colour[1], colour[2]};
    put_chunk(out, "PLTE", plte);
    const std::uint8_t trns[2] = {static_cast<std::uint8_t>(paints[0] ? 255 : 0),
                                  static_cast<std::uint8_t>(paints[1] ? 255 : 0)};
    put_chunk(out, "tRNS", trns);
    // A mask of up to kWholeStencilBytes of rows is compressed in one call
    // (libdeflate, a good deal faster than zlib at its fastest level);
    // larger ones stream their rows through zlib.
    const bool whole = out_h > 0 && out_stride + 1 <= kWholeStencilBytes / out_h;
    std::vector<std::uint8_t> rows;
    if (whole) rows.reserve(static_cast<std::size_t>((out_stride + 1) * out_h));
    z_stream z{};
    if (!whole) deflateInit(&z, 1);
    std::vector<std::uint8_t> idat;
    std::vector<std::uint8_t> row(out_stride + 1, 0);
    std::uint8_t buffer[1 << 16];
    const bool as_stored = !turn.swap && !turn.flip_columns;
    auto pump = [&](const std::uint8_t* in, std::size_t n, int flush) {
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            idat.insert(idat.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    };
    for (std::uint64_t y = 0; y < out_h; ++y) {
        if (as_stored) {
            const std::uint64_t r = turn.flip_rows ? H - 1 - y : y;
            std::copy_n(bits.data() + r * stride, stride, row.data() + 1);
        } else {
            std::fill(row.begin() + 1, row.end(), 0);
            for (std::uint64_t x = 0; x < out_w; ++x) {
                std::uint64_t column = turn.swap ? y : x, r = turn.swap ? x : y;
                if (turn.flip_columns) column = W - 1 - column;
                if (turn.flip_rows) r = H - 1 - r;
                if (bits[r * stride + column / 8] & (0x80 >> (column % 8)))
                    row[1 + x / 8] = static_cast<std::uint8_t>(row[1 + x / 8] | (0x80 >> (x % 8)));
            }
        }
        if (whole) rows.insert(rows.end(), row.begin(), row.end());
        else pump(row.data(), row.size(), Z_NO_FLUSH);
    }
    if (whole) {
        thread_local const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
            libdeflate_alloc_compressor(1), libdeflate_free_compressor);
        std::size_t n = 0;
        if (compressor) {
            // The room is the compressor's bound, as large as the rows; it
            // is not cleared first, so only the bytes written are touched
            // (a page-sized stencil packs to a small share of its rows).
            const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rows.size());
            const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
            n = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), room.get(), bound);
            idat.assign(room.get(), room.get() + n);
        }
        if (n == 0) {
            // No compressor, or no room: the rows go through zlib after all.
            idat.clear();
            deflateInit(&z, 1);
            pump(rows.data(), rows.size(), Z_NO_FLUSH);
            pump(nullptr, 0, Z_FINISH);
            deflateEnd(&z);
        }
    } else {
        pump(nullptr, 0, Z_FINISH);
        deflateEnd(&z);
    }
    put_chunk(out, "IDAT", idat);
    put_chunk(out, "IEND", {});
    return out;
}

// How a picture placed by `m` lands on the page shown turned by `rotation`
// (clockwise degrees: 0, 90, 180 or 270): none unless its sides run along
// the page's axes.
std::optional<PictureStep::Turn> PictureStep::turn_on_page(const dovel_edit::images::Matrix& m, unsigned rotation) {
    // A user-space direction as the displayed page shows it (y up).
    auto shown = [&](double x, double y) -> std::array<double, 2> {
        switch (rotation) {
            case 90: return {y, -x};
            case 180: return {-x, -y};
            case 270: return {-y, x};
            default: return {x, y};
        }
    };
    const auto u = shown(m.a, m.b), v = shown(m.c, m.d);
    auto along_x = [](const std::array<double, 2>& d) { return std::fabs(d[1]) <= 1e-6 * std::fabs(d[0]); };
    auto along_y = [](const std::array<double, 2>& d) { return std::fabs(d[0]) <= 1e-6 * std::fabs(d[1]); };
    for (const double c : {u[0], u[1], v[0], v[1]})
        if (!std::isfinite(c)) return std::nullopt;
    Turn t;
    if (along_x(u) && along_y(v) && u[0] != 0 && v[1] != 0) {
        t.flip_columns = u[0] < 0;
        t.flip_rows = v[1] < 0;
    } else if (along_y(u) && along_x(v) && u[1] != 0 && v[0] != 0) {
        // Columns run up or down the page, rows across it.
        t.swap = true;
        t.flip_columns = u[1] > 0;
        t.flip_rows = v[0] > 0;
    } else {
        return std::nullopt;
    }
    return t;
}

PictureStep::Cached PictureStep::stencil(const dovel_cos::object::Stream& mask,
                                         const std::array<std::uint8_t, 3>& colour, const Turn& turn) {
    namespace ex = dovel_create::extract;
    Cached entry;
    const std::int64_t w = ex::side(mask.dict, "Width"), h = ex::side(mask.dict, "Height");
    if (w <= 0 || h <= 0) return entry;
    const auto W = static_cast<std::uint64_t>(w), H = static_cast<std::uint64_t>(h);
    if (W > ex::kMaxPixels / H) {
        entry.flagged = true;
        return entry;
    }
    const std::uint64_t refused = budget_.refused;
    const auto data = ex::decoded(doc_, mask, budget_, decode_limit_);
    if (!data) {
        entry.flagged = budget_.refused > refused || ex::past_a_limit(data.error());
        return entry;
    }
    const std::uint64_t stride = (W + 7) / 8;
    if (data->size() / stride < H) return entry;
    // Which sample value paints: 0 unless /Decode maps 1 to the dark end.
    bool paints[2] = {true, false};
    if (auto pair = ex::decode(doc_, mask.dict, 1)) {
        paints[0] = (*pair)[0].first < 0.5;
        paints[1] = (*pair)[0].second < 0.5;
    }
    auto file = stencil_png(*data, W, H, turn, colour, paints);
    if (file.size() > allowance_) {
        entry.flagged = true;
        return entry;
    }
    allowance_ -= file.size();
    entry.ext = "png";
    entry.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(file));
    return entry;
}

const PictureStep::Cached& PictureStep::extracted(const dovel_cos::object::ObjRef& ref, const l::Rgb& fill,
                                                  const std::optional<Turn>& turn) {
    auto made = [&](const dovel_cos::object::Stream* s) -> const Cached& {
        const auto key = std::tuple{ref, colour_bytes(fill), turn ? turn->key() : std::uint8_t{0}};
        if (auto st = stencils_.find(key); st != stencils_.end()) return st->second;
        Cached entry = s ? stencil(*s, std::get<1>(key), turn.value_or(Turn{})) : Cached{};
        entry.upright = turn.has_value();
        return stencils_.emplace(key, std::move(entry)).first->second;
    };
    if (auto it = cache_.find(ref); it != cache_.end()) {
        if (!it->second.stencil) return it->second;
        const auto got = doc_.try_get_reference(ref.num, ref.generation);
        return made(got && *got ? (*got)->as_stream() : nullptr);
    }
    if (const auto got = doc_.try_get_reference(ref.num, ref.generation); got && *got)
        if (const auto* s = (*got)->as_stream(); s && is_stencil(doc_, *s)) {
            Cached marker;
            marker.stencil = true;
            cache_.emplace(ref, marker);
            return made(s);
        }
    Cached entry;
    const std::uint64_t refused = budget_.refused;
    auto file = dovel_create::extract::image_file_within(doc_, ref.num, ref.generation, budget_, decode_limit_);
    if (!file) {
        entry.flagged = budget_.refused > refused || dovel_create::extract::past_a_limit(file.error());
    } else if (file->bytes.size() > allowance_) {
        entry.flagged = true;
    } else {
        allowance_ -= file->bytes.size();
        entry.ext = file->extension == "jpg" ? "jpg" : "png";
        // Shown without the mask it lost at a limit: the page still lost
        // what the mask would have hidden or shown.
        entry.flagged = file->mask_left_out;
        entry.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
    }
    return cache_.emplace(ref, std::move(entry)).first->second;
}

std::vector<l::Image> PictureStep::place(std::span<const dovel_edit::images::PageImage> images, const DisplayMap& map,
                                         double scale, bool& truncated, std::span<const l::Rgb> fills) {
    std::vector<l::Image> out;
    for (std::size_t k = 0; k < images.size(); ++k) {
        const auto& image = images[k];
        if (!image.reference) continue;
        const auto& m = image.matrix;
        const Cached& file =
            extracted(*image.reference, k < fills.size() ? fills[k] : l::Rgb{0, 0, 0}, turn_on_page(m, map.rotation));
        truncated = truncated || file.flagged;
        if (!file.data) continue;
        l::Image placed;
        placed.ext = file.ext;
        placed.data = file.data;
        placed.rect = map.rect(image.rect);
        if (file.upright) {
            placed.width = placed.rect[2] - placed.rect[0];
            placed.height = placed.rect[3] - placed.rect[1];
        } else {
            placed.width = std::hypot(m.a, m.b) * scale;
            placed.height = std::hypot(m.c, m.d) * scale;
            placed.angle = std::atan2(m.b, m.a) * kDegreesPerRadian - map.rotation;
        }
        out.push_back(std::move(placed));
    }
    return out;
}

}  // namespace dovel_engine::office_pictures
