/*
 * Works out whether an image drawn on a page can have its marked pixels blanked and, if so, builds
 * the stream that takes its place. `clear` drives everything: it sorts the filter chain with
 * `filter_case`, checks colour layout and sizes, decodes through the caller's budget, lets
 * `clear_cells` overwrite samples in place, and hands the buffer to `smallest` for storing. Checks
 * that need only the dictionary come before decoding, and the size checks come before any row
 * arithmetic that relies on them. The marks are first looked at after decoding, so an image
 * refused earlier is removed whether or not a mark touches it.
 */
#include "redact/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#include <cstring>
#include <limits>

#include "cos/writer.h"
#include "filters/ccitt.h"
#include "filters/jbig2/encode.h"
#include "redact/globals.h"

namespace dovel_redact::image {

namespace {

using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using dovel_content::Matrix;

// Matched exactly, case included, so `flate` isn't accepted. Crypt is left out because
// `filter_case` deals with it separately.
constexpr std::array<std::string_view, 10> kByteFilters = {"FlateDecode",     "LZWDecode", "ASCIIHexDecode",
                                                           "ASCII85Decode",   "RunLengthDecode", "Fl",
                                                           "LZW",             "AHx",       "A85",
                                                           "RL"};

// How the stored samples are decoded.
enum class Case : std::uint8_t { Raw, Plain, Fax, Jbig2 };

bool is_jbig2(std::string_view name) { return name == "JBIG2Decode"; }

// No value means the chain can't be handled and the image goes whole. /Filter is taken as it
// stands: a reference is neither a name nor an array and so gives no value. `clear` tells only Fax
// and Jbig2 apart; Raw and Plain take the same path.
std::optional<Case> filter_case(const Dict& dict) {
    const Object* filter = dict.get("Filter");
    if (!filter) return Case::Raw;
    if (auto name = filter->as_name()) {
        if (is_byte_filter(*name) || *name == "Crypt") return Case::Plain;
        if (is_fax_filter(*name)) return Case::Fax;
        if (is_jbig2(*name)) return Case::Jbig2;
        return std::nullopt;
    }
    const auto* array = filter->as_array();
    if (!array) return std::nullopt;
    std::vector<const Object*> kept;
    for (const Object& e : *array)
        if (!e.is_name("Crypt")) kept.push_back(&e);
    // A chain of nothing but Crypt, or an empty one, counts as having no filter.
    if (kept.empty()) return Case::Raw;
    const auto byte_filter = [](const Object* o) {
        auto n = o->as_name();
        return n && is_byte_filter(*n);
    };
    // A fax or JBIG2 filter is accepted only at the end, behind byte filters. [/FlateDecode
    // /JBIG2Decode] gives Jbig2, while [/JBIG2Decode /FlateDecode] falls to the loop below and is
    // refused because JBIG2Decode is no byte filter.
    if (auto last = kept.back()->as_name(); last && (is_fax_filter(*last) || is_jbig2(*last))) {
        for (std::size_t i = 0; i + 1 < kept.size(); ++i)
            if (!byte_filter(kept[i])) return std::nullopt;
        return is_fax_filter(*last) ? Case::Fax : Case::Jbig2;
    }
    for (const Object* e : kept)
        if (!byte_filter(e)) return std::nullopt;
    return Case::Plain;
}

// Both helpers return false on overflow, and `out` then holds the wrapped result, so the return
// value has to be checked before `out` is used.
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// Whether a mark overlaps the box with positive area; a NaN side of the box
// gives way to the mark's.
bool hits(std::span<const Rect> marks, const std::array<double, 4>& box) {
    // The mark must stay the first argument: std::max and std::min return their first argument
    // when a comparison with NaN fails. A NaN in the mark therefore survives to the `<` and makes
    // it false, so such a mark hits nothing. Strict `<` also rules out touching edges and marks of
    // zero width.
    for (const Rect& m : marks)
        if (std::max(m[0], box[0]) < std::min(m[2], box[2]) && std::max(m[1], box[1]) < std::min(m[3], box[3]))
            return true;
    return false;
}

// Sets `count` bits from bit `at` (most significant first) to `one`.
void set_bits(std::uint8_t* row, std::uint64_t at, std::uint64_t count, bool one) {
    // Single bits up to a byte boundary, then whole bytes, then the rest. With `at` 4 and `count`
    // 14, bits 4 to 7 are set one by one, bits 8 to 15 by memset, and bits 16 and 17 in the last
    // loop.
    while (count > 0 && at % 8 != 0) {
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (at % 8));
        row[at / 8] = one ? (row[at / 8] | bit) : (row[at / 8] & ~bit);
        ++at;
        --count;
    }
    // `at` is on a byte boundary here, since the loop above stops early only when `count` is 0.
    if (count >= 8) {
        std::memset(row + at / 8, one ? 0xFF : 0x00, count / 8);
        at += count / 8 * 8;
        count %= 8;
    }
    while (count > 0) {
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (at % 8));
        row[at / 8] = one ? (row[at / 8] | bit) : (row[at / 8] & ~bit);
        ++at;
        --count;
    }
}

// The cleared bit value of a mask image: the one that leaves the page
// unpainted under its /Decode.
bool mask_cleared_one(const Document& doc, const Dict& dict) {
    // Without a usable /Decode a 0 sample paints and a 1 doesn't, so the cleared bit is 1. Only a
    // first entry equal to 1, as in [1 0] or [1.0 0], turns this round.
    const Object* decode = dict.get("Decode");
    if (!decode) return true;
    auto held = globals::followed(doc, *decode);
    const auto* array = held->as_array();
    if (!array || array->empty()) return true;
    auto first = globals::followed(doc, (*array)[0]);
    // The kind is checked first so that the number below can be dereferenced without a test.
    if (first->kind() != Object::Kind::Integer && first->kind() != Object::Kind::Real) return true;
    return *first->as_f64() != 1.0;
}


// Columns whose cell bounds are kept for every row of an image drawn without
// rotation or skew; wider images map each cell as they go.
constexpr std::uint64_t kColumnTable = 262'144;

// Sets the samples of every pixel whose cell, mapped by `matrix`, overlaps
// a mark; the number of such pixels. Only rows whose band meets a mark, and
// in them only those marks, are looked at. Without rotation or skew a
// cell's bounds are its column's x bounds and its row's y bounds (exactly
// what mapping the cell gives), so columns are mapped once.
std::uint64_t clear_cells(std::uint8_t* samples, std::uint64_t width, std::uint64_t height, std::uint64_t row_bytes,
                          std::uint64_t bpp, const Matrix& matrix, std::span<const Rect> marks, bool one) {
    // The caller must have checked that `samples` holds `height` rows of `row_bytes` and that both
    // sizes are above zero, because they are divisors here and bound the writes.
    const double wf = static_cast<double>(width), hf = static_cast<double>(height);
    const bool finite = std::isfinite(matrix.a) && std::isfinite(matrix.b) && std::isfinite(matrix.c) &&
                        std::isfinite(matrix.d) && std::isfinite(matrix.e) && std::isfinite(matrix.f);
    // The binary searches below need column bounds that run in one direction, so a non-finite
    // matrix or a zero `a` takes the cell-by-cell path instead.
    const bool upright = finite && matrix.b == 0 && matrix.c == 0 && matrix.a != 0 && width <= kColumnTable;
    std::vector<std::array<double, 2>> columns;
    if (upright) {
        columns.resize(width);
        for (std::uint64_t c = 0; c < width; ++c) {
            // Any y would do: with `c` at 0, x doesn't depend on it.
            const auto b = matrix.bbox(static_cast<double>(c) / wf, 0, static_cast<double>(c + 1) / wf, 0);
            columns[c] = {b[0], b[2]};
        }
    }
    std::vector<Rect> near;
    std::uint64_t counted = 0;
    for (std::uint64_t r = 0; r < height; ++r) {
        // Row 0 is the top of the unit square. With 4 rows, row 0 spans y 0.75 to 1 and row 3
        // spans 0 to 0.25.
        const double y0 = 1 - static_cast<double>(r + 1) / hf, y1 = 1 - static_cast<double>(r) / hf;
        const auto band = matrix.bbox(0, y0, 1, y1);
        near.clear();
        for (const Rect& m : marks)
            if (hits(std::span<const Rect>(&m, 1), band)) near.push_back(m);
        if (near.empty()) continue;
        std::uint8_t* row = samples + r * row_bytes;
        std::uint64_t run = 0;
        // Writes the `run` pixels that end just before column `end`, so neighbours are set in one
        // call. At 8 bits per pixel, a run of 2 ending at column 4 sets 16 bits from bit 16.
        const auto flush = [&](std::uint64_t end) {
            if (run == 0) return;
            set_bits(row, (end - run) * bpp, run * bpp, one);
            counted += run;
            run = 0;
        };
        if (upright) {
            // Column bounds run one way, so the columns a mark can meet are
            // one stretch; each of them is still tested exactly. The row's
            // marks overlap its band in y; only x is left.
            const bool rising = matrix.a > 0;
            for (const Rect& m : near) {
                // With unit-wide columns rising from 0 and a mark from x 0.5 to 2.5, `first` is
                // column 0 and `last` is column 3. Mirrored over 4 columns, column 0 spans 3 to 4,
                // and a mark from 1.5 to 2.5 gives columns 1 and 2.
                const auto first = std::partition_point(columns.begin(), columns.end(), [&](const auto& x) {
                    return rising ? !(x[1] > m[0]) : !(x[0] < m[2]);
                });
                const auto last = std::partition_point(first, columns.end(), [&](const auto& x) {
                    return rising ? x[0] < m[2] : x[1] > m[0];
                });
                for (auto it = first; it != last; ++it) {
                    const std::uint64_t c = static_cast<std::uint64_t>(it - columns.begin());
                    if (std::max(m[0], (*it)[0]) < std::min(m[2], (*it)[1])) {
                        ++run;
                    } else {
                        flush(c);
                    }
                }
                // The run must be closed before the next mark, whose stretch starts at an
                // unrelated column.
                flush(static_cast<std::uint64_t>(last - columns.begin()));
            }
            continue;
        }
        // A turned cell is judged by its bounding box, which is larger than the cell, so a pixel
        // close to a mark may be cleared as well.
        for (std::uint64_t c = 0; c < width; ++c) {
            if (hits(near, matrix.bbox(static_cast<double>(c) / wf, y0, static_cast<double>(c + 1) / wf, y1))) {
                ++run;
            } else {
                flush(c);
            }
        }
        flush(width);
    }
    return counted;
}

}  // namespace

bool is_fax_filter(std::string_view name) { return name == "CCF" || name == "CCITTFaxDecode"; }

bool is_byte_filter(std::string_view name) {
    return std::find(kByteFilters.begin(), kByteFilters.end(), name) != kByteFilters.end();
}

bool all_general_filters(std::span<const Object> filters) {
    for (const auto& f : filters) {
        auto name = f.as_name();
        if (!name || !is_byte_filter(*name)) return false;
    }
    return true;
}

std::optional<std::uint32_t> components(const Document& doc, const Dict& dict) {
    const Object* space = dict.get("ColorSpace");
    if (!space) return std::nullopt;
    auto held = globals::followed(doc, *space);
    std::string_view name;
    const auto* array = held->as_array();
    if (array) {
        if (array->empty()) return std::nullopt;
        auto n = (*array)[0].as_name();
        if (!n) return std::nullopt;
        name = *n;
    } else if (auto n = held->as_name()) {
        name = *n;
    } else {
        return std::nullopt;
    }
    // Indexed counts as 1 whatever its base space, since a pixel stores one index.
    if (name == "G" || name == "I" || name == "CalGray" || name == "Indexed" || name == "Separation" ||
        name == "DeviceGray")
        return 1;
    if (name == "RGB" || name == "Lab" || name == "CalRGB" || name == "DeviceRGB") return 3;
    if (name == "CMYK" || name == "DeviceCMYK") return 4;
    // The profile's /N decides, and only 1, 3 or 4 is taken. A bare /ICCBased name has no profile
    // to read and gives none.
    if (name == "ICCBased" && array && array->size() >= 2) {
        auto icc = globals::followed(doc, (*array)[1]);
        if (const Stream* s = icc->as_stream()) {
            auto n = s->dict.int_("N");
            if (n && (*n == 1 || *n == 3 || *n == 4)) return static_cast<std::uint32_t>(*n);
        }
    }
    return std::nullopt;
}

bool data_elsewhere(const Document& doc, const Dict& dict) {
    const Object* f = dict.get("F");
    return f && !globals::followed(doc, *f)->is_null();
}

std::uint64_t stored_len(const Stream& stream) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(Object(stream.dict), out);
    std::uint64_t sum = 0;
    // On overflow the largest value is returned, so such a candidate can't win the strict
    // comparisons in `smallest`.
    if (!add(out.size(), stream.data.size(), sum)) return std::numeric_limits<std::uint64_t>::max();
    return sum;
}

Stream smallest(const Dict& dict, std::span<const std::uint8_t> samples, std::uint64_t len, std::uint64_t width,
                std::uint64_t height, bool one_bit, bool from_jbig2) {
    // Decoded data may run past the last row; the surplus isn't stored.
    const auto data = samples.first(std::min<std::uint64_t>(len, samples.size()));
    // Flate is the starting point, and a later candidate must be strictly shorter, dictionary
    // included, so a tie keeps the earlier one. An encoder that gives no result is passed over.
    Stream best = Stream::flate(dict, data);
    std::uint64_t best_len = stored_len(best);
    // The encoders take 32-bit sizes, so larger ones must not reach the casts.
    const bool fits = width < (std::uint64_t{1} << 32) && height < (std::uint64_t{1} << 32);
    if (one_bit && fits) {
        auto g4 = dovel_filters::ccitt::encode_g4(data, static_cast<std::uint32_t>(width),
                                                  static_cast<std::uint32_t>(height));
        if (g4) {
            Dict d = dict;
            d.set("Filter", Object::name("CCITTFaxDecode"));
            Dict parms;
            parms.set("K", Object(-1));
            parms.set("Columns", Object(static_cast<std::int64_t>(width)));
            parms.set("Rows", Object(static_cast<std::int64_t>(height)));
            d.set("DecodeParms", Object(std::move(parms)));
            Stream candidate = Stream::from_raw(std::move(d), std::move(*g4));
            if (const auto l = stored_len(candidate); l < best_len) {
                best = std::move(candidate);
                best_len = l;
            }
        }
    }
    if (from_jbig2 && fits) {
        auto jb = dovel_filters::jbig2::encode_jbig2(data, static_cast<std::uint32_t>(width),
                                                     static_cast<std::uint32_t>(height));
        if (jb) {
            Dict d = dict;
            d.set("Filter", Object::name("JBIG2Decode"));
            // The JBIG2 data is stored without parameters, so any left in `dict` must not go with
            // it.
            d.remove("DecodeParms");
            Stream candidate = Stream::from_raw(std::move(d), std::move(*jb));
            if (const auto l = stored_len(candidate); l < best_len) best = std::move(candidate);
        }
    }
    return best;
}

Outcome clear(const Document& doc, const Stream& image, const Matrix& matrix, std::span<const Rect> marks,
              dovel_cos::budget::ImageBudget& budget) {
    const Outcome remove{Outcome::Kind::RemoveWhole, {}};
    const Dict& dict = image.dict;
    // The key's presence is enough; even a null /Mask leads to removal.
    if (dict.get("SMask") || dict.get("Mask")) return remove;
    const auto how = filter_case(dict);
    if (!how) return remove;
    if (*how == Case::Fax) {
        const auto fax = doc.fax_params(image);
        if (!fax || (fax->k >= 0 && fax->encoded_byte_align)) return remove;
    }
    const auto w = dict.int_("Width"), h = dict.int_("Height");
    if (!w || !h || *w <= 0 || *h <= 0) return remove;
    const auto width = static_cast<std::uint64_t>(*w), height = static_cast<std::uint64_t>(*h);
    std::uint64_t pixels = 0;
    // 8192 x 8192 is exactly the limit and passes; 8193 x 8192 doesn't.
    if (!mul(width, height, pixels) || pixels > kMaxPixels) return remove;

    const auto mask = dict.get("ImageMask");
    // A mask is one bit per pixel whatever its colour entries say, so they aren't read.
    const bool is_mask = mask && mask->as_bool() == true;
    std::uint64_t comps = 1, bpc = 1;
    if (!is_mask) {
        const auto c = components(doc, dict);
        const auto b = dict.int_("BitsPerComponent");
        if (!c || !b || (*b != 1 && *b != 2 && *b != 4 && *b != 8 && *b != 16)) return remove;
        comps = *c;
        bpc = static_cast<std::uint64_t>(*b);
        if (*how == Case::Jbig2 && (comps != 1 || bpc != 1)) return remove;
    }

    const std::uint64_t bpp = comps * bpc;
    std::uint64_t row_bits = 0, row_bytes = 0, total = 0;
    if (!mul(width, bpp, row_bits)) return remove;
    // Rows are padded to whole bytes: 10 one-bit pixels take 2 bytes.
    row_bytes = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
    if (row_bytes >= kMaxSampleBytes || !mul(row_bytes, height, total) || total >= kMaxSampleBytes) return remove;
    std::uint64_t limit = 0;
    if (*how == Case::Fax) {
        std::uint64_t cells = 0;
        if (height >= (std::uint64_t{1} << 62) || !mul(width + 4, height, cells) ||
            cells > std::numeric_limits<std::uint64_t>::max() - kDecodeSlack)
            return remove;
        // A 64 x 64 fax image may decode to 68 * 64 + 4096 = 8448 at most.
        limit = cells + kDecodeSlack;
    } else {
        std::uint64_t sum = 0, triple = 0;
        // The constant is the largest sum for which three times it plus kDecodeSlack still fits in
        // 64 bits. An 8 x 8 grey image of 8 bits gets (64 + 8) * 3 + 4096 = 4312.
        if (!add(total, height, sum) || sum > 6'148'914'691'236'515'839ull || !mul(sum, 3, triple)) return remove;
        limit = triple + kDecodeSlack;
    }

    auto decoded = budget.decode(doc, image, limit);
    // Fewer bytes than the rows need would let `clear_cells` write past the buffer.
    if (!decoded || decoded->size() < total) return remove;
    std::vector<std::uint8_t>& samples = *decoded;

    const bool cleared_one = is_mask && mask_cleared_one(doc, dict);
    const std::uint64_t counted = clear_cells(samples.data(), width, height, row_bytes, bpp, matrix, marks, cleared_one);
    if (counted == 0) return Outcome{};

    Dict copy = dict;
    // These describe the old data or name alternate images; `smallest` sets the entries that fit
    // the new data.
    for (const char* key : {"Length", "DecodeParms", "DP", "Alternates"}) copy.remove(key);
    if (!data_elsewhere(doc, dict)) {
        copy.remove("FFilter");
        copy.remove("FDecodeParms");
    }
    return Outcome{Outcome::Kind::Replaced,
                   smallest(copy, samples, total, width, height, comps == 1 && bpc == 1, *how == Case::Jbig2)};
}

}  // namespace dovel_redact::image
