// Restyling, reshaping, erasing, moving, font sizes and rectangles on every
// comment of page 0 of a document opened from bytes: the first two bytes
// (the seed) choose the values each operation gets, from ordinary ones to
// NaN, 1e308, negative widths, oversized moves and empty paths; the rest is
// the PDF. A refusal leaves the comment's dictionary as it was; the result
// saves and reopens.
#include <cmath>
#include <limits>

#include "annot/lookup.h"
#include "annot/modify.h"
#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"

namespace {

namespace M = dovel_annot::modify;
namespace T = dovel_annot::types;
using dovel_annot::AnnotError;
using dovel_cos::document::Document;

constexpr std::size_t kRestyleHeader = 2;
constexpr std::uint64_t kRestyleComments = 32;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kValues[] = {0.5, 3, 1, 0, -3, 1e9, 1e308, kNan, 12, 400.5};

double value(std::uint32_t seed, std::uint64_t i, int salt) {
    return kValues[(seed / (salt + 1) + i * 7 + static_cast<std::uint64_t>(salt)) % std::size(kValues)];
}

// A refusal other than a store failure leaves the comment as it was.
template <class R>
void restyle_refusal_unchanged(const R& r, const Document& doc, dovel_cos::object::ObjRef ref,
                               const dovel_cos::object::Dict& before) {
    if (r || r.error().kind() == AnnotError::Kind::Cos) return;
    dovel_fuzz::check(dovel_annot::lookup::annot_dict(doc, ref) == before, "a refusal leaves the comment as it was");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kRestyleHeader) return 0;
    const std::uint32_t seed = static_cast<std::uint32_t>(data[0]) << 8 | data[1];
    auto opened = Document::open_with_stream_limit(dovel_fuzz::buffer({data + kRestyleHeader, size - kRestyleHeader}),
                                                   std::nullopt, dovel_fuzz::kDecodeLimit);
    if (!opened) return 0;
    Document doc = std::move(*opened);
    auto pages = dovel_annot::lookup::page_refs(doc);
    if (!pages || pages->empty()) return 0;
    const T::Meta meta{"fuzz", "D:20240102030405Z"};
    const std::uint64_t count =
        std::min<std::uint64_t>(dovel_annot::lookup::annots(doc, pages->front()).size(), kRestyleComments);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto found = dovel_annot::lookup::annot_ref(doc, 0, i);
        if (!found) continue;
        const auto ref = found->second;
        const auto run = [&](auto&& op) {
            const auto before = dovel_annot::lookup::annot_dict(doc, ref);
            // An earlier operation may have deleted the comment; then the
            // index names another one or none.
            auto r = op();
            restyle_refusal_unchanged(r, doc, ref, before);
        };
        const double a = value(seed, i, 0), b = value(seed, i, 1), c = value(seed, i, 2);
        std::vector<T::LineEnding> endings;
        for (std::uint64_t k = 0; k < (seed + i) % 4; ++k) endings.push_back(T::LineEnding::ClosedArrow);
        if (seed & 1) {
            M::StyleChange change{T::Rgb{a, b, 0}, b, c, std::nullopt};
            if (seed & 2) change.endings = endings;
            run([&] { return M::set_style(doc, 0, i, change, meta); });
        }
        if (seed & 4) run([&] { return M::set_fill(doc, 0, i, T::Rgb{c, a, 1}, meta); });
        if (seed & 8) run([&] { return M::set_part_opacity(doc, 0, i, a, b, meta); });
        if (seed & 16) {
            run([&] { return M::set_border_color(doc, 0, i, T::Rgb{b, 0, c}, meta); });
            run([&] { return M::set_border_shape(doc, 0, i, T::BorderShape::Value((seed >> 8) % 3), meta); });
            run([&] { return M::set_font_size(doc, 0, i, value(seed, i, 3), meta); });
        }
        if (seed & 32) {
            std::vector<T::Point> points;
            for (std::uint64_t k = 0; k < (seed >> 4) % 5; ++k) points.push_back({10.0 * k + a, 20.0 - k * b});
            run([&] { return M::set_points(doc, 0, i, points, meta); });
        }
        if (seed & 64) {
            const T::Rect r{a, b, a + 50 * c, b + 40};
            run([&] { return M::set_rect(doc, 0, i, r, meta); });
        }
        if (seed & 128) run([&] { return M::move_annotation(doc, 0, i, a, -b, meta); });
        if (seed & 256) {
            // Erasing stores the cut drawing before it draws it; a drawing
            // failure after that is returned as it is (the session drops its
            // copy), so only the refusals before the store are checked.
            std::vector<T::Point> path{{a, b}, {a + 30, b + 30}, {c, a}};
            const auto before = dovel_annot::lookup::annot_dict(doc, ref);
            auto r = M::erase_ink(doc, 0, i, path, value(seed, i, 4), meta);
            if (!r && r.error().kind() == AnnotError::Kind::Invalid) restyle_refusal_unchanged(r, doc, ref, before);
        }
    }
    auto bytes = dovel_cos::writer::write_full(doc, {});
    if (bytes) {
        auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        dovel_fuzz::check(reopened.has_value(), "the saved result reopens");
    }
    return 0;
}
