// Image clearing under redaction marks: the first byte picks up to three
// marks, the image's matrix (a 100-point square, the same turned a quarter
// or flipped, or six 16-bit values in eighths of a point) and whether the
// image allowance is already spent; the marks follow (four 16-bit values
// each, in 128ths of a point); the rest is an image dictionary's text, a
// NUL, and the stream's data, decoded within 2^24 units of the allowance. A small document lends an ICC stream, a
// /Decode array, a JBIG2 globals stream, a colour space name and null.
// Invariants: a masked image is never cleared; a spent allowance never
// clears; a replacement decodes to whole rows in which every pixel whose
// cell meets a mark holds one cleared value (0 for anything but a mask) and
// every other pixel is the original's.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "cos/parser.h"
#include "redact/image.h"

namespace {

using dovel_content::Matrix;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using dovel_redact::Rect;
using Kind = dovel_redact::image::Outcome::Kind;

Document lender() {
    Document doc = Document::new_empty();
    Dict icc;
    icc.set("N", Object(3));
    doc.add(Object(Stream::from_raw(icc, std::vector<std::uint8_t>(4, 0))));
    doc.add(Object(dovel_cos::object::Array{Object(1), Object(0)}));
    doc.add(Object(Stream::from_raw(Dict(), std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    doc.add(Object::name("DeviceGray"));
    doc.add(Object());
    return doc;
}

constexpr std::uint64_t kAllowance = std::uint64_t{1} << 24;

bool bit(const std::uint8_t* row, std::uint64_t at) { return (row[at / 8] >> (7 - at % 8)) & 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t first = in.byte();
    Matrix m{100, 0, 0, 100, 0, 0};
    switch ((first >> 2) & 3) {
        case 1: m = Matrix{0, 100, -100, 0, 100, 0}; break;
        case 2: m = Matrix{100, 0, 0, -100, 0, 100}; break;
        case 3: {
            double v[6];
            for (double& x : v) x = static_cast<std::int16_t>(in.u16()) / 8.0;
            m = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
            break;
        }
        default: break;
    }
    const bool spent = (first & 0x10) != 0;
    std::vector<Rect> marks;
    for (int i = 0; i < (first & 3); ++i) {
        double v[4];
        for (double& x : v) x = static_cast<std::int16_t>(in.u16()) / 128.0;
        marks.push_back(Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])});
    }
    const auto rest = in.rest();
    const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    const dovel_fuzz::Bytes dict_text(rest.data(), static_cast<std::size_t>(nul - rest.begin()));
    const dovel_fuzz::Bytes stream_data = nul == rest.end() ? dovel_fuzz::Bytes() : rest.subspan(dict_text.size() + 1);
    dovel_cos::parser::Lexer lx(dict_text, 0);
    auto parsed = lx.object();
    if (!parsed || !parsed->as_dict()) return 0;
    const Dict& dict = *parsed->as_dict();
    // Images past a few million pixels are the unit tests' (memory).
    const auto w = dict.int_("Width"), h = dict.int_("Height");
    if (w && h && *w > 0 && *h > 0 && *w <= (1 << 26) && *h <= (1 << 26) && *w * *h > (1 << 22) &&
        static_cast<std::uint64_t>(*w * *h) <= dovel_redact::image::kMaxPixels)
        return 0;

    Document doc = lender();
    const Stream image = Stream::from_raw(dict, std::vector<std::uint8_t>(stream_data.begin(), stream_data.end()));
    dovel_cos::budget::ImageBudget budget(doc);
    // Decoders charge their work to the allowance: a small one keeps each
    // input quick (JBIG2 data can declare far more than the image needs).
    budget.remaining = spent ? 0 : kAllowance;
    const auto out = dovel_redact::image::clear(doc, image, m, marks, budget);
    if (dict.get("SMask") || dict.get("Mask")) dovel_fuzz::check(out.kind == Kind::RemoveWhole, "masked images go whole");
    if (spent) dovel_fuzz::check(out.kind != Kind::Replaced, "a spent allowance clears nothing");
    if (out.kind != Kind::Replaced) return 0;

    // The original's samples and the replacement's.
    const std::uint64_t width = static_cast<std::uint64_t>(*w), height = static_cast<std::uint64_t>(*h);
    const auto is_mask = dict.get("ImageMask") && dict.get("ImageMask")->as_bool() == true;
    const std::uint64_t bpp =
        is_mask ? 1 : *dovel_redact::image::components(doc, dict) * static_cast<std::uint64_t>(*dict.int_("BitsPerComponent"));
    const std::uint64_t row_bytes = (width * bpp + 7) / 8, total = row_bytes * height;
    dovel_cos::budget::ImageBudget fresh(doc);
    auto before = fresh.decode(doc, image, 1u << 30);
    auto after = fresh.decode(doc, out.stream, 1u << 30);
    dovel_fuzz::check(before.has_value() && before->size() >= total, "the original decodes");
    dovel_fuzz::check(after.has_value() && after->size() >= total, "the replacement decodes to whole rows");
    std::optional<bool> cleared;
    for (std::uint64_t r = 0; r < height; ++r) {
        const double y0 = 1 - static_cast<double>(r + 1) / height, y1 = 1 - static_cast<double>(r) / height;
        for (std::uint64_t c = 0; c < width; ++c) {
            const auto box = m.bbox(static_cast<double>(c) / width, y0, static_cast<double>(c + 1) / width, y1);
            bool hit = false;
            for (const Rect& k : marks)
                hit = hit || (std::max(k[0], box[0]) < std::min(k[2], box[2]) && std::max(k[1], box[1]) < std::min(k[3], box[3]));
            for (std::uint64_t b = 0; b < bpp; ++b) {
                const std::uint64_t at = r * row_bytes * 8 + c * bpp + b;
                const bool now = bit(after->data(), at);
                if (!hit) {
                    dovel_fuzz::check(now == bit(before->data(), at), "pixels outside the marks stay");
                    continue;
                }
                if (!cleared) cleared = now;
                dovel_fuzz::check(now == *cleared, "cleared pixels hold one value");
                if (!is_mask) dovel_fuzz::check(!now, "cleared samples of an image are 0");
            }
        }
    }
    dovel_fuzz::check(cleared.has_value(), "a replacement cleared some pixel");
    return 0;
}
