/*
 * Decodes JPEG 2000 data, a JP2 file or a bare codestream, through OpenJPEG into 8-bit samples and
 * then into the bit depth the image is to have. `decode_within` first reads the declared tiles and
 * coding styles straight from the bytes and refuses what would cost too much. It then opens the
 * decoder, trying once more on a copy with repaired colour boxes if that fails, picks a reduced
 * resolution, checks the size, decodes, and gathers the colour and alpha channels. OpenJPEG reads
 * through callbacks over a borrowed buffer, which has to outlive the `Opened` object.
 */
#include "lurra/syntax/filter/jpx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <openjpeg.h>

namespace lurra_syntax::filter::jpx {

namespace {

// Packs the four letters with the first one highest, the order `be32` reads them in, so a box type
// compares as one number: "jp2h" gives 0x6A703268.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

constexpr std::uint32_t kJp2h = fourcc("jp2h");
constexpr std::uint32_t kIhdr = fourcc("ihdr");
constexpr std::uint32_t kColr = fourcc("colr");
constexpr std::uint32_t kPclr = fourcc("pclr");

// Reads without a bounds check: the caller makes sure that 4 bytes, or 8 for `be64`, are there.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

// The "jp2h" box among the top-level boxes.
std::optional<Box> header_box(Bytes data) {
    auto top = boxes(data);
    if (!top) return std::nullopt;
    for (const Box& b : *top)
        if (b.type == kJp2h) return b;
    return std::nullopt;
}

// The contents of the first box of `type` inside "jp2h".
std::optional<Bytes> in_header(Bytes data, std::uint32_t type) {
    auto h = header_box(data);
    if (!h) return std::nullopt;
    // From here on box offsets count from the start of the "jp2h" contents, not from the start of
    // the file.
    Bytes inner = data.subspan(h->start, h->end - h->start);
    auto list = boxes(inner);
    if (!list) return std::nullopt;
    for (const Box& b : *list)
        if (b.type == type) return inner.subspan(b.start, b.end - b.start);
    return std::nullopt;
}

// A copy with every enumerated colour space the library does not take
// replaced by the one the component count suggests; nothing when there is
// nothing to repair.
std::optional<std::vector<std::uint8_t>> repaired(Bytes data) {
    auto h = header_box(data);
    if (!h) return std::nullopt;
    Bytes inner = data.subspan(h->start, h->end - h->start);
    auto list = boxes(inner);
    if (!list) return std::nullopt;
    // Stays empty unless the "ihdr" box gives 1 or 4 components; with any other count nothing is
    // repaired.
    std::optional<std::uint32_t> replacement;
    for (const Box& b : *list) {
        // The component count is in bytes 8 and 9 of the contents, so a box with fewer than 10
        // bytes cannot give it.
        if (b.type != kIhdr || b.end - b.start < 10) continue;
        const std::uint16_t n = static_cast<std::uint16_t>(inner[b.start + 8] << 8 | inner[b.start + 9]);
        if (n == 1) replacement = 17;
        else if (n == 4) replacement = 12;
        break;
    }
    if (!replacement) return std::nullopt;
    std::vector<std::size_t> noted;
    for (const Box& b : *list) {
        // Only a box whose first byte is 1 holds a colour space number, in bytes 3 to 6, hence the
        // minimum of 7 bytes.
        if (b.type != kColr || b.end - b.start < 7 || inner[b.start] != 1) continue;
        const std::uint32_t cs = be32(&inner[b.start + 3]);
        static constexpr std::uint32_t kKnown[] = {12, 14, 16, 17, 18, 20, 21};
        // The offset is turned back into one in the whole file, since the patch below is made on a
        // copy of all the data. With "jp2h" contents at 40 and "colr" contents at 30 within them,
        // 73 is noted.
        if (std::find(std::begin(kKnown), std::end(kKnown), cs) == std::end(kKnown))
            noted.push_back(h->start + b.start + 3);
    }
    if (noted.empty()) return std::nullopt;
    std::vector<std::uint8_t> copy(data.begin(), data.end());
    // Four bytes are overwritten in place, so no box changes its length and every other offset
    // stays valid.
    for (std::size_t at : noted) {
        copy[at] = static_cast<std::uint8_t>(*replacement >> 24);
        copy[at + 1] = static_cast<std::uint8_t>(*replacement >> 16);
        copy[at + 2] = static_cast<std::uint8_t>(*replacement >> 8);
        copy[at + 3] = static_cast<std::uint8_t>(*replacement);
    }
    return copy;
}

// OpenJPEG's input: a read-only view with a position.
struct Source {
    Bytes data;
    std::size_t pos = 0;
};

// OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the data; a read that reaches past the end is cut to
// what is left.
OPJ_SIZE_T read_fn(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<Source*>(user);
    if (s->pos >= s->data.size()) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t k = std::min<std::size_t>(n, s->data.size() - s->pos);
    std::memcpy(buffer, s->data.data() + s->pos, k);
    s->pos += k;
    return k;
}

// Stops at either end of the data and returns the distance really moved: from position 3 a skip of
// -5 moves to 0 and returns -3.
OPJ_OFF_T skip_fn(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<Source*>(user);
    if (n < 0) {
        const std::size_t back = std::min<std::size_t>(static_cast<std::size_t>(-n), s->pos);
        s->pos -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), s->data.size() - s->pos);
    s->pos += k;
    return static_cast<OPJ_OFF_T>(k);
}

// The position just past the last byte is allowed; the next read there reports the end.
OPJ_BOOL seek_fn(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<Source*>(user);
    if (n < 0 || static_cast<std::uint64_t>(n) > s->data.size()) return OPJ_FALSE;
    s->pos = static_cast<std::size_t>(n);
    return OPJ_TRUE;
}

// Drops OpenJPEG's messages; failures are noticed through the return values of its calls.
void quiet(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// One open decoder over one buffer.
struct Opened {
    Source source;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    std::unique_ptr<opj_image_t, ImageDeleter> image;
};

// Without the full signature the data is taken for a bare codestream.
bool is_jp2(Bytes d) {
    static constexpr std::uint8_t kSignature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return d.size() >= sizeof kSignature && std::memcmp(d.data(), kSignature, sizeof kSignature) == 0;
}

// Returns a decoder whose header has been read and whose image has at least one component, or
// null. Every early return frees what was made so far through the smart pointers.
// `resolve_palette` decides whether OpenJPEG turns palette indices into colours itself.
std::unique_ptr<Opened> open(Bytes data, bool resolve_palette) {
    auto o = std::make_unique<Opened>();
    o->source.data = data;
    o->stream.reset(opj_stream_create(1 << 16, OPJ_TRUE));
    if (!o->stream) return nullptr;
    opj_stream_set_user_data(o->stream.get(), &o->source, nullptr);
    // OpenJPEG needs the total length to tell when a skip or a box would pass the end of the data.
    opj_stream_set_user_data_length(o->stream.get(), data.size());
    opj_stream_set_read_function(o->stream.get(), read_fn);
    opj_stream_set_skip_function(o->stream.get(), skip_fn);
    opj_stream_set_seek_function(o->stream.get(), seek_fn);
    o->codec.reset(opj_create_decompress(is_jp2(data) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!o->codec) return nullptr;
    opj_set_info_handler(o->codec.get(), quiet, nullptr);
    opj_set_warning_handler(o->codec.get(), quiet, nullptr);
    opj_set_error_handler(o->codec.get(), quiet, nullptr);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    // Set after the defaults, which would overwrite it. With the flag the samples stay as stored,
    // so that indices reach a caller that has its own palette.
    if (!resolve_palette) p.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
    if (!opj_setup_decoder(o->codec.get(), &p)) return nullptr;
    opj_image_t* image = nullptr;
    if (!opj_read_header(o->stream.get(), o->codec.get(), &image)) {
        // Not yet owned by `o` at this point, so an image left by a failed header read is freed by
        // hand.
        if (image) opj_image_destroy(image);
        return nullptr;
    }
    o->image.reset(image);
    if (image->numcomps == 0) return nullptr;
    return o;
}

// The codestream: from its first start-of-codestream and size markers on
// (the data itself, or inside a JP2 file's "jp2c" box).
Bytes codestream(Bytes data) {
    static constexpr std::uint8_t kStart[] = {0xFF, 0x4F, 0xFF, 0x51};
    // Too short to hold the markers (an empty stream has no address at all).
    if (data.size() < sizeof kStart) return {};
    const void* at = memmem(data.data(), data.size(), kStart, sizeof kStart);
    if (!at) return {};
    return data.subspan(static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - data.data()));
}

// The largest reduction that keeps the image at least the target size.
std::uint32_t reduction(const Opened& o, std::pair<std::uint32_t, std::uint32_t> target) {
    opj_codestream_info_v2_t* info = opj_get_cstr_info(o.codec.get());
    if (!info) return 0;
    const std::uint32_t levels = info->m_default_tile_info.tccp_info
                                     ? info->m_default_tile_info.tccp_info[0].numresolutions
                                     : 1;
    opj_destroy_cstr_info(&info);
    // The smaller of the two edges is subtracted, so that an origin beyond the far edge gives 0
    // rather than a wrapped, huge side.
    const std::uint64_t w = o.image->x1 - std::min(o.image->x0, o.image->x1);
    const std::uint64_t h = o.image->y1 - std::min(o.image->y0, o.image->y1);
    std::uint32_t r = 0;
    // At most one less than the resolutions of the first component, since the lowest one has to
    // remain.
    while (r + 1 < levels && r + 1 < 32) {
        const std::uint64_t d = std::uint64_t(1) << (r + 1);
        if ((w + d - 1) / d < target.first || (h + d - 1) / d < target.second) break;
        ++r;
    }
    return r;
}

// A component's samples as bytes: a signed sample moved up by half its
// range, clamped to the range, then shifted down to 8 bits or scaled up to
// them; the component's constants are worked out once.
class EightBits {
public:
    explicit EightBits(const opj_image_comp_t& c)
        : prec_(std::clamp<std::uint32_t>(c.prec, 1, 31)),
          offset_(c.sgnd ? std::int64_t(1) << (prec_ - 1) : 0),
          max_((std::int64_t(1) << prec_) - 1) {}

    std::uint8_t operator()(std::int32_t v) const {
        // A signed 12-bit 0 becomes 2048 here and 128 after the shift. The sum is made in 64 bits,
        // so adding the offset cannot overflow.
        const std::int64_t x = std::clamp<std::int64_t>(std::int64_t(v) + offset_, 0, max_);
        if (prec_ == 8) return static_cast<std::uint8_t>(x);
        if (prec_ > 8) return static_cast<std::uint8_t>(x >> (prec_ - 8));
        // Scales to the full range with rounding: a 4-bit 7 gives (7 * 255 + 7) / 15 = 119, and 15
        // gives 255.
        return static_cast<std::uint8_t>((x * 255 + max_ / 2) / max_);
    }

    // `count` samples from `src` to every `step`-th byte from `out`.
    void row(const OPJ_INT32* src, std::size_t count, std::uint8_t* out, std::size_t step) const {
        // The common depth skips the choice made for each sample; the values are the same as from
        // the call operator.
        if (prec_ == 8) {
            for (std::size_t x = 0; x < count; ++x)
                out[x * step] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(std::int64_t(src[x]) + offset_, 0, 255));
            return;
        }
        for (std::size_t x = 0; x < count; ++x) out[x * step] = (*this)(src[x]);
    }

private:
    std::uint32_t prec_;
    std::int64_t offset_, max_;
};

// Channel count of an ICC profile's colour space, 0 when not 1, 3 or 4.
unsigned icc_channels(const opj_image_t& image) {
    // The colour space signature is in bytes 16 to 19 of a profile's header, so at least 20 bytes
    // are needed.
    if (!image.icc_profile_buf || image.icc_profile_len < 20) return 0;
    const std::uint8_t* sig = image.icc_profile_buf + 16;
    if (std::memcmp(sig, "GRAY", 4) == 0) return 1;
    if (std::memcmp(sig, "RGB ", 4) == 0) return 3;
    if (std::memcmp(sig, "CMYK", 4) == 0) return 4;
    return 0;
}

}  // namespace

// Lists the boxes of one level, each with the range of its contents: a box of length 20 at offset
// 0 gives 8 to 20. It is all or nothing, as one bad length leaves the start of the next box
// unknown. Empty data gives an empty list, not a failure.
std::optional<std::vector<Box>> boxes(Bytes data) {
    std::vector<Box> out;
    std::size_t p = 0;
    while (p < data.size()) {
        if (data.size() - p < 8) return std::nullopt;
        std::uint64_t length = be32(&data[p]);
        const std::uint32_t type = be32(&data[p + 4]);
        std::size_t header = 8;
        // A length of 0 means the box runs to the end of the data, and 1 means that a 64-bit
        // length follows the type.
        if (length == 0) {
            length = data.size() - p;
        } else if (length == 1) {
            if (data.size() - p < 16) return std::nullopt;
            length = be64(&data[p + 8]);
            header = 16;
        }
        // A length shorter than its own header is refused, so `p` moves on by at least 8 bytes and
        // the loop ends.
        if (length < header || length > data.size() - p) return std::nullopt;
        out.push_back(Box{type, p + header, p + static_cast<std::size_t>(length)});
        p += static_cast<std::size_t>(length);
    }
    return out;
}

// A cost of TILE_COMPONENT_WORK for each component of each tile, plus one unit a sample. On
// overflow it gives the highest value, so a huge declaration cannot wrap around to a small one and
// pass the limit.
std::uint64_t declared_work(std::uint64_t samples, std::uint64_t tiles, std::uint64_t components) {
    std::uint64_t tile_components = 0, fixed = 0, sum = 0;
    if (__builtin_mul_overflow(tiles, components, &tile_components) ||
        __builtin_mul_overflow(tile_components, TILE_COMPONENT_WORK, &fixed) ||
        __builtin_add_overflow(fixed, samples, &sum))
        return UINT64_MAX;
    return sum;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> declared_tiles(Bytes data) {
    // SOC, then SIZ: length, capabilities, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz,
    // YTsiz, XTOsiz, YTOsiz (32-bit each), Csiz (16-bit).
    const Bytes c = codestream(data);
    // 42 bytes reach just past the component count, the last field read here.
    if (c.size() < 42 || c[0] != 0xFF || c[1] != 0x4F || c[2] != 0xFF || c[3] != 0x51) return std::nullopt;
    const std::uint8_t* siz = c.data() + 8;
    const std::uint64_t x = be32(siz), y = be32(siz + 4), tw = be32(siz + 16), th = be32(siz + 20);
    const std::uint64_t tx = be32(siz + 24), ty = be32(siz + 28);
    const std::uint64_t components = std::uint64_t(c[40]) << 8 | c[41];
    if (tw == 0 || th == 0 || tx >= x || ty >= y) return std::nullopt;
    // Tiles are counted from the tile grid's origin, rounding up: a far edge of 1000 with origin 0
    // and tiles of 256 gives 1255 / 256 = 4. Each factor is below 2^32, so the product fits in 64
    // bits.
    return std::pair{((x - tx + tw - 1) / tw) * ((y - ty + th - 1) / th), components};
}

namespace {

// A coding style's decomposition levels, code-block size exponents and
// precinct size exponents (per resolution, lowest first).
struct CodingStyle {
    std::uint32_t levels = 0;
    std::uint32_t block_w = 6, block_h = 6;
    // 33 entries: at most 32 levels, which `coding_style` enforces, plus the lowest resolution.
    std::uint8_t precincts[33] = {};  // PPx in the low nibble, PPy in the high one
};

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Divides by 2^e and rounds up: 1001 with e = 3 gives 126. Shifting a 64-bit value by 64 or more
// is undefined, hence the separate case.
std::uint64_t ceil_shift(std::uint64_t v, std::uint32_t e) {
    if (e >= 64) return v != 0;
    return (v >> e) + ((v & ((std::uint64_t(1) << e) - 1)) != 0);
}

// SPcod or SPcoc at `p` (`n` bytes left), precinct sizes when `defined`.
std::optional<CodingStyle> coding_style(const std::uint8_t* p, std::size_t n, bool defined) {
    if (n < 5) return std::nullopt;
    CodingStyle s;
    // Capped because `levels` is used as the index limit of `precincts` and as a shift distance.
    s.levels = std::min<std::uint32_t>(p[0], 32);
    s.block_w = (p[1] & 0x0F) + 2u;
    s.block_h = (p[2] & 0x0F) + 2u;
    // Without declared sizes each exponent is 15, the largest precinct. Declared but missing bytes
    // count as exponent 0, the smallest one, which gives the highest estimate.
    for (std::uint32_t r = 0; r <= s.levels; ++r)
        s.precincts[r] = !defined ? 0xFF : 5 + r < n ? p[5 + r] : 0;
    return s;
}

// The marker segments a codestream's headers hold (besides SOD and EOC,
// which have no length).
bool known_marker(std::uint8_t m) {
    switch (m) {
        case 0x51: case 0x52: case 0x53: case 0x55: case 0x57: case 0x58: case 0x5C: case 0x5D:
        case 0x5E: case 0x5F: case 0x60: case 0x61: case 0x63: case 0x64: case 0x74: case 0x75:
        case 0x77: case 0x78: case 0x90:
            return true;
        default:
            return false;
    }
}

// Code-block and precinct records of one component in one coding style over
// a W × H image cut by a tx × ty tile grid.
std::uint64_t style_records(const CodingStyle& s, std::uint64_t w, std::uint64_t h, std::uint64_t tx,
                            std::uint64_t ty) {
    std::uint64_t total = 0;
    for (std::uint32_t r = 0; r <= s.levels; ++r) {
        const std::uint32_t down = s.levels - r;
        // Summed over the tiles a resolution's width is at most one more
        // than the image's reduced width; each tile adds at most two cells
        // a side to any grid laid over it.
        const std::uint64_t rw = ceil_shift(w, down) + 1, rh = ceil_shift(h, down) + 1;
        const std::uint32_t px = s.precincts[r] & 0x0F, py = s.precincts[r] >> 4;
        const std::uint64_t precincts = saturating_mul(saturating_add(ceil_shift(rw, px), 2 * tx),
                                                       saturating_add(ceil_shift(rh, py), 2 * ty));
        // A band's code-blocks never cross its precincts (halved past the
        // lowest resolution).
        const std::uint32_t bx = std::min(s.block_w, r == 0 ? px : std::max<std::uint32_t>(px, 1) - 1);
        const std::uint32_t by = std::min(s.block_h, r == 0 ? py : std::max<std::uint32_t>(py, 1) - 1);
        // The lowest resolution is a single band of full size; each later one adds three bands of
        // half the size, with one extra sample a tile for rounding.
        const std::uint64_t bw = r == 0 ? rw : ceil_shift(rw, 1) + tx, bh = r == 0 ? rh : ceil_shift(rh, 1) + ty;
        const std::uint64_t blocks = saturating_mul(r == 0 ? 1 : 3,
                                                    saturating_mul(saturating_add(ceil_shift(bw, bx), 2 * tx),
                                                                   saturating_add(ceil_shift(bh, by), 2 * ty)));
        total = saturating_add(total, saturating_add(saturating_mul(blocks, CODE_BLOCK_WORK),
                                                     saturating_mul(precincts, PRECINCT_WORK)));
    }
    return total;
}

}  // namespace

// Bounds the code-block and precinct records the headers can ask for, without running the decoder.
// It gives 0 when the size fields are unusable, so `decode_within` also relies on `declared_tiles`
// for its refusal.
std::uint64_t declared_structures(Bytes data) {
    const Bytes c = codestream(data);
    if (c.size() < 42 || be32(c.data()) != 0xFF4FFF51u) return 0;
    const std::uint8_t* siz = c.data() + 8;
    const std::uint64_t x1 = be32(siz), y1 = be32(siz + 4), x0 = be32(siz + 8), y0 = be32(siz + 12);
    const std::uint64_t tw = be32(siz + 16), th = be32(siz + 20), tx0 = be32(siz + 24), ty0 = be32(siz + 28);
    const std::uint64_t components = std::uint64_t(c[40]) << 8 | c[41];
    if (x1 <= x0 || y1 <= y0 || tw == 0 || th == 0 || tx0 >= x1 || ty0 >= y1) return 0;
    const std::uint64_t tx = (x1 - tx0 + tw - 1) / tw, ty = (y1 - ty0 + th - 1) / th;
    // A component's index in a COC segment takes one byte up to 256 components and two bytes above
    // that.
    const std::size_t component_bytes = components < 257 ? 1 : 2;

    // The costliest style found stands for every component, so it does not matter which style
    // applies to which component or tile.
    std::uint64_t most = 0;
    // `segment` is the offset of the marker and `n` the number of bytes after its length field. A
    // segment too short for its leading fields adds nothing.
    auto style_at = [&](std::size_t segment, std::size_t n, bool coc) {
        const std::uint8_t* body = c.data() + segment + 4;
        const std::size_t lead = coc ? component_bytes + 1 : 5;  // Ccoc and Scoc, or Scod and SGcod
        if (n < lead) return;
        const bool defined = (body[coc ? component_bytes : 0] & 1) != 0;
        if (auto s = coding_style(body + lead, n - lead, defined))
            most = std::max(most, style_records(*s, x1 - x0, y1 - y0, tx, ty));
    };

    // Every marker segment of the main header, then of each tile-part header
    // (a tile-part's length leads from its SOT marker to the next one).
    std::size_t at = 2;
    std::size_t tile_part = 0;  // where the current tile-part's SOT begins
    bool in_tile = false, lost = false;
    while (at + 2 <= c.size()) {
        if (c[at] != 0xFF) {
            lost = true;
            break;
        }
        const std::uint8_t m = c[at + 1];
        if (m == 0xD9) break;  // EOC
        if (m == 0x93) {       // SOD: the tile-part's data, skipped by its length
            if (!in_tile) {
                lost = true;
                break;
            }
            // The tile-part's length lies 6 bytes after its SOT marker; the check for at least 8
            // bytes in that segment makes it readable here.
            const std::uint32_t length = be32(c.data() + tile_part + 6);
            // 0: the last tile-part, to the end; longer than the data: cut short.
            if (length == 0 || length > c.size() - tile_part) break;
            // The length is not 0 here, so the walk goes on beyond this SOT marker and a later one
            // always lies further on; the loop cannot circle.
            at = tile_part + length;
            in_tile = false;
            continue;
        }
        if (!known_marker(m) || at + 4 > c.size()) {
            lost = true;
            break;
        }
        const std::size_t length = std::size_t(c[at + 2]) << 8 | c[at + 3];
        // The length counts its own two bytes but not the marker, so less than 2 is impossible,
        // and a valid one keeps the next position within the data.
        if (length < 2 || length > c.size() - at - 2) {
            lost = true;
            break;
        }
        const std::size_t n = length - 2;
        if (m == 0x90) {  // SOT
            if (n < 8) {
                lost = true;
                break;
            }
            tile_part = at;
            in_tile = true;
        } else if (m == 0x52 || m == 0x53) {
            style_at(at, n, m == 0x53);
        }
        at += 2 + length;
    }
    // Where the segments cannot be followed the decoder may still find its
    // way (it passes over what it does not know), so every COD or COC marker
    // the bytes could hold from there on is counted: damaged data is charged
    // for the most it could declare.
    if (lost)
        for (std::size_t k = at; k + 4 <= c.size(); ++k) {
            // Jumps to the next 0xFF byte rather than testing each position.
            const std::uint8_t* p = static_cast<const std::uint8_t*>(std::memchr(c.data() + k, 0xFF, c.size() - k));
            if (!p) break;
            k = static_cast<std::size_t>(p - c.data());
            if (k + 4 > c.size() || (c[k + 1] != 0x52 && c[k + 1] != 0x53)) continue;
            // The segment's own length is not believed here: everything up to the end counts as
            // its body, so a small declared length cannot hide the style.
            style_at(k, c.size() - k - 4, c[k + 1] == 0x53);
        }
    return saturating_mul(most, components);
}

// Turns 8-bit samples into `b`-bit ones, packed from the top bit with each row padded to a whole
// byte: 10 one-bit samples take 2 bytes. Refuses empty sizes, depths outside 1 to 32 and totals
// that overflow.
std::optional<std::vector<std::uint8_t>> scale(Bytes samples, std::uint32_t b, std::uint32_t c,
                                               std::uint32_t w, std::uint32_t h) {
    if (w == 0 || c == 0 || h == 0 || b < 1 || b > 32) return std::nullopt;
    std::uint64_t row_bits = 0, total = 0;
    if (__builtin_mul_overflow(std::uint64_t(w) * c, std::uint64_t(b), &row_bits)) return std::nullopt;
    const std::uint64_t row_bytes = (row_bits + 7) / 8;
    if (__builtin_mul_overflow(row_bytes, std::uint64_t(h), &total) || total > SIZE_MAX) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(total), 0);
    const std::uint64_t in_row = std::uint64_t(w) * c;
    // Only whole input rows are converted; rows the input does not reach stay 0.
    const std::uint64_t rows = std::min<std::uint64_t>(h, samples.size() / in_row);
    const std::uint64_t max = b == 32 ? 0xFFFFFFFFull : (std::uint64_t(1) << b) - 1;
    for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint8_t* in = samples.data() + y * in_row;
        std::uint8_t* row = out.data() + y * row_bytes;
        std::uint64_t bit = 0;
        for (std::uint64_t k = 0; k < in_row; ++k) {
            // Rounded to the nearest value: 200 at 4 bits gives (200 * 15 + 127) / 255 = 12, and
            // at 1 bit 128 becomes 1 while 127 becomes 0.
            const std::uint64_t v = (std::uint64_t(in[k]) * max + 127) / 255;
            if (b == 8) {
                row[k] = static_cast<std::uint8_t>(v);
                continue;
            }
            for (std::uint32_t i = b; i-- > 0;) {
                if ((v >> i) & 1) row[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
                ++bit;
            }
        }
    }
    return out;
}

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params, const ImageHints& hints) {
    return decode_within(input, params, hints, MAX_OUTPUT_BYTES);
}

std::expected<FilterResult, FilterFailure> decode_within(Bytes input, const Dict&, const ImageHints& hints,
                                                         std::uint64_t max_output) {
    try {
        // The decoder's work grows with the declared tiles whatever the data
        // holds, from reading the header on: they are charged before it
        // runs, and again with the samples once the size is known.
        const auto tiles = declared_tiles(input);
        // `max_output` serves as a limit on work units here and as a limit on samples further
        // down.
        if (!tiles || declared_work(0, tiles->first, tiles->second) > max_output ||
            declared_structures(input) > max_output)
            return std::unexpected(FilterFailure::ImageCodec);
        // If the caller gives a component count or an indexed colour space, the samples have to
        // stay indices, so the file's own palette is not applied.
        const bool resolve_palette = !hints.component_count && !hints.indexed_space;
        // Declared before `o`, so it is destroyed after it: the decoder may be reading from this
        // copy.
        std::vector<std::uint8_t> copy;
        Bytes data = input;
        auto o = open(data, resolve_palette);
        if (!o) {
            auto fixed = repaired(input);
            if (!fixed) return std::unexpected(FilterFailure::ImageCodec);
            copy = std::move(*fixed);
            data = copy;
            o = open(data, resolve_palette);
            if (!o) return std::unexpected(FilterFailure::ImageCodec);
        }
        const auto palette = in_header(data, kPclr);
        std::uint32_t reduce = hints.target_size ? reduction(*o, *hints.target_size) : 0;
        // When the reduction is refused the image is decoded at full size, and the checks below
        // have to count with that.
        if (reduce != 0 && !opj_set_decoded_resolution_factor(o->codec.get(), reduce)) reduce = 0;

        // Refuse before decoding what would not fit the chain's image cap.
        const std::uint64_t d = std::uint64_t(1) << reduce;
        const std::uint64_t w = (o->image->x1 - std::min(o->image->x0, o->image->x1) + d - 1) / d;
        const std::uint64_t h = (o->image->y1 - std::min(o->image->y0, o->image->y1) + d - 1) / d;
        std::uint64_t channels = o->image->numcomps;
        // Applying the palette can turn one index component into several; the third byte of the
        // "pclr" box gives their number before the decoder has made them.
        if (palette && resolve_palette && palette->size() >= 3) channels = std::max<std::uint64_t>(channels, (*palette)[2]);
        // Dividing the limit rather than multiplying by the channels avoids an overflow, and it
        // makes the product in the next check fit as well.
        if (w == 0 || h == 0 || w > max_output || h > max_output ||
            w * h > max_output / std::max<std::uint64_t>(channels, 1))
            return std::unexpected(FilterFailure::ImageCodec);
        if (declared_work(w * h * channels, tiles->first, tiles->second) > max_output)
            return std::unexpected(FilterFailure::ImageCodec);

        if (!opj_decode(o->codec.get(), o->stream.get(), o->image.get()) ||
            !opj_end_decompress(o->codec.get(), o->stream.get()))
            return std::unexpected(FilterFailure::ImageCodec);
        const opj_image_t& image = *o->image;
        const std::uint32_t n = image.numcomps;
        // The loops below read through each component's data and scale by its size, so a component
        // without samples ends the step here.
        for (std::uint32_t k = 0; k < n; ++k)
            if (!image.comps[k].data || image.comps[k].w == 0 || image.comps[k].h == 0)
                return std::unexpected(FilterFailure::ImageCodec);
        // The first component sets the output size; components of another size are stretched to it
        // below.
        const std::uint32_t width = image.comps[0].w, height = image.comps[0].h;
        // Checked again with the decoded sizes and component count, which can differ from what the
        // header led to expect.
        if (std::uint64_t(width) * height * n > max_output) return std::unexpected(FilterFailure::ImageCodec);

        // Component order: colour components, then the alpha channel.
        std::vector<std::uint32_t> order;
        std::optional<std::uint32_t> alpha;
        // The first component marked as alpha goes last and any further one counts as colour. With
        // alpha at index 0 of four components the order is 1, 2, 3, 0.
        for (std::uint32_t k = 0; k < n; ++k) {
            if (image.comps[k].alpha && !alpha) alpha = k;
            else order.push_back(k);
        }
        if (alpha) order.push_back(*alpha);
        const std::uint32_t colours = alpha ? n - 1 : n;
        // An image with nothing but an alpha channel has no colour samples to return.
        if (colours == 0) return std::unexpected(FilterFailure::ImageCodec);

        std::uint8_t bits = 8;
        // The caller's depth wins. Resolved palette colours are given as 8 bits, and otherwise the
        // first component's own precision is used. A depth of 0 or above 32 is refused later by
        // `scale`.
        if (hints.bits_per_component) bits = *hints.bits_per_component;
        else if (resolve_palette && palette) bits = 8;
        else bits = static_cast<std::uint8_t>(std::min<std::uint32_t>(image.comps[0].prec, 32));

        std::vector<std::uint8_t> samples(std::size_t(width) * height * colours);
        std::vector<std::uint8_t> alpha_samples;
        if (alpha) alpha_samples.resize(std::size_t(width) * height);
        for (std::uint32_t i = 0; i < order.size(); ++i) {
            const opj_image_comp_t& c = image.comps[order[i]];
            const bool is_alpha = alpha && i == colours;
            const EightBits to_8_bits(c);
            // Where row y's first byte of this component goes, and the
            // bytes between its samples.
            const std::size_t step = is_alpha ? 1 : colours;
            // Colour samples are interleaved, so component i starts i bytes into the row; alpha
            // has a buffer of its own.
            const auto first = [&](std::uint32_t y) {
                return is_alpha ? alpha_samples.data() + std::size_t(y) * width
                                : samples.data() + std::size_t(y) * width * colours + i;
            };
            for (std::uint32_t y = 0; y < height; ++y) {
                // A component with fewer rows repeats them: with 50 rows for a height of 100,
                // output row 51 reads row 25. The product is made in 64 bits so that it cannot
                // overflow.
                const std::uint32_t cy = c.h == height ? y : std::uint32_t(std::uint64_t(y) * c.h / height);
                const OPJ_INT32* src = c.data + std::size_t(cy) * c.w;
                std::uint8_t* out = first(y);
                if (c.w == width) {
                    to_8_bits.row(src, width, out, step);
                    continue;
                }
                for (std::uint32_t x = 0; x < width; ++x)
                    out[x * step] = to_8_bits(src[std::uint32_t(std::uint64_t(x) * c.w / width)]);
            }
        }

        ImageInfo info;
        info.width = width;
        info.height = height;
        // The number of channels the colour space calls for; it stays 0 when neither the file's
        // colour space nor a profile names a known one.
        unsigned expected = 0;
        switch (image.color_space) {
            case OPJ_CLRSPC_GRAY: info.color_space = ImageColorSpace::Gray, expected = 1; break;
            case OPJ_CLRSPC_SRGB: info.color_space = ImageColorSpace::Rgb, expected = 3; break;
            case OPJ_CLRSPC_CMYK: info.color_space = ImageColorSpace::Cmyk, expected = 4; break;
            default:
                if (image.icc_profile_buf && image.icc_profile_len > 0) {
                    expected = icc_channels(image);
                    // A profile whose colour space is none of the three handled ends the step,
                    // whereas an image with no profile goes on as `Other`.
                    if (expected == 0) return std::unexpected(FilterFailure::ImageCodec);
                    info.color_space = expected == 1   ? ImageColorSpace::Gray
                                       : expected == 3 ? ImageColorSpace::Rgb
                                                       : ImageColorSpace::Cmyk;
                }
                break;
        }
        // The colour space is kept only if the channels match: an sRGB image with four colour
        // components becomes `Other` with 4, as does an unknown space with its own count.
        if (expected != colours) {
            info.color_space = ImageColorSpace::Other;
            info.other_components = static_cast<std::uint8_t>(std::min<std::uint32_t>(colours, 255));
        }
        info.bits_per_component = bits;
        // `samples` holds one byte a sample up to here, so a depth of 8 needs no repacking.
        if (bits != 8) {
            auto scaled = scale(samples, bits, colours, width, height);
            if (!scaled) return std::unexpected(FilterFailure::ImageCodec);
            samples = std::move(*scaled);
            if (alpha) {
                // Alpha gets the same depth as the colours, as an image of one channel. If that
                // fails the image is returned without alpha rather than refused.
                auto a = scale(alpha_samples, bits, 1, width, height);
                if (a) alpha_samples = std::move(*a);
                else alpha.reset();
            }
        }
        if (alpha) info.alpha = std::move(alpha_samples);
        return FilterResult{RawData::owned(std::move(samples)), std::move(info)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(FilterFailure::ImageCodec);
    } catch (const std::length_error&) {
        // A vector throws this when asked for more than it can ever hold; it ends the step just as
        // running out of memory does.
        return std::unexpected(FilterFailure::ImageCodec);
    }
}

}  // namespace lurra_syntax::filter::jpx
