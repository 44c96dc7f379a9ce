/*
 * Sorts Type 3 glyph procedures by how they are drawn, and works out the matrix, box and resources
 * they run with. `plain_fill_of` first scans the raw bytes, giving up at anything outside a narrow
 * form, and then tries the content iterator. Both readers build the path with the interpreter's
 * path functions on the caller's context, so they must agree wherever both accept a procedure, and
 * the scan must put the context back before the iterator starts.
 */
#include "lurra/interpret/font/type3_render.h"

#include <algorithm>
#include <array>

#include "lurra/syntax/byte_reader.h"
#include "lurra/syntax/content.h"
#include "lurra/syntax/object/number.h"

namespace lurra_interpret::font::type3 {

namespace obj = lurra_syntax::object;
using lurra_syntax::content::Kind;

GlyphKind classify_procedure(std::span<const std::uint8_t> bytes) {
    lurra_syntax::content::TypedIter it(bytes);
    while (const auto* ins = it.next()) {
        if (ins->kind == Kind::SetGlyphWidth) return GlyphKind::Colored;
        if (ins->kind == Kind::SetGlyphWidthAndBounds) return GlyphKind::Shape;
    }
    return GlyphKind::Shape;
}

std::optional<PlainFill> plain_fill_by_iterator(std::span<const std::uint8_t> bytes, context::Context& ctx) {
    namespace p = interpret::path;
    try {
        lurra_syntax::content::TypedIter it(bytes);
        const auto* ins = it.next();
        // Unlike `classify_procedure`, this wants d1 as the very first instruction; an empty
        // procedure, having none, fails here as well.
        if (!ins || ins->kind != Kind::SetGlyphWidthAndBounds) return std::nullopt;
        std::optional<types::FillRule> rule;
        while ((ins = it.next())) {
            if (rule) return std::nullopt;
            // The calls execute makes for each kind.
            if (p::construct(ctx, *ins)) continue;
            switch (ins->kind) {
                case Kind::FillNonZero:
                case Kind::FillNonZeroObsolete: rule = types::FillRule::NonZero; break;
                case Kind::FillEvenOdd: rule = types::FillRule::EvenOdd; break;
                default: return std::nullopt;
            }
        }
        // A path never filled is dropped, since it paints nothing; the length is kept either way
        // because drawing holds that much of the content allowance.
        PlainFill fill = rule ? PlainFill(ctx.path, *rule, bytes.size()) : PlainFill(bytes.size());
        ctx.path.clear();
        return fill;
    } catch (...) {
        // What could not be read is left to the interpreter.
        return std::nullopt;
    }
}

namespace {

using lurra_syntax::byte_reader::is_regular;
using lurra_syntax::byte_reader::is_white_space;

bool starts_number(std::uint8_t b) { return (b >= '0' && b <= '9') || b == '-' || b == '+' || b == '.'; }

// The plain fill of a procedure of the common form, read as the content
// iterator reads it: each number by the number grammar the iterator uses,
// each operator's operands counted as the iterator types them. False for
// a procedure of any other form, with `ctx` as fresh as before.
bool quick_plain_fill(std::span<const std::uint8_t> bytes, context::Context& ctx, std::optional<PlainFill>& out) {
    namespace p = interpret::path;
    // The iterator reads again from the first byte, so a leftover path or current point would mix
    // into its reading.
    auto other = [&] {
        ctx.path.clear();
        ctx.current_point = types::Point{};
        ctx.subpath_start = types::Point{};
        return false;
    };
    const std::uint8_t* d = bytes.data();
    const std::size_t n = bytes.size();
    lurra_syntax::byte_reader::Reader r(bytes);
    std::array<double, 6> v{};
    std::size_t count = 0;
    bool widths = false;
    std::optional<types::FillRule> rule;
    std::size_t i = 0;
    for (;;) {
        while (i < n && is_white_space(d[i])) ++i;
        if (i >= n) break;
        if (rule) return other();
        if (starts_number(d[i])) {
            if (count == v.size()) return other();
            // The in-place reading first, then the general grammar, as the
            // tokenizer reads a number.
            lurra_syntax::object::Number number;
            const std::uint8_t* q = lurra_syntax::content::read_common_number(d + i, d + n, number);
            std::size_t end = q ? static_cast<std::size_t>(q - d) : n;
            if (!q) {
                r.pos = i;
                const auto read = lurra_syntax::object::Number::read(r);
                if (!read) return other();
                number = *read;
                end = r.pos;
            }
            // A number must end at white space: `5 6l` is left to the iterator, and so is a number
            // that ends the data, which has no operator.
            if (end >= n || !is_white_space(d[end])) return other();
            v[count++] = number.as_f64();
            i = end;
            continue;
        }
        std::size_t j = i;
        while (j < n && is_regular(d[j]) && d[j] != '#') ++j;
        // The token is empty at a delimiter or '#', and one that runs into either is refused too,
        // so names, strings, arrays and comments end the scan.
        if (j == i || (j < n && !is_white_space(d[j]))) return other();
        // The operator's bytes, two at most, as one number ('d' then '1'
        // for d1).
        const std::size_t length = j - i;
        // 're' becomes 114 * 256 + 101 = 29285, out of reach of a one-byte operator; a longer
        // token becomes 0 and matches nothing below.
        const unsigned op = length == 1 ? d[i] : length == 2 ? (unsigned{d[i]} << 8 | d[i + 1]) : 0;
        i = j;
        constexpr auto two = [](char a, char b) { return unsigned(a) << 8 | unsigned(b); };
        if (!widths) {
            if (op != two('d', '1') || count != 6) return other();
            widths = true;
        } else if (op == 'l' && count == 2) {
            p::line_to(ctx, {v[0], v[1]});
        } else if (op == 'm' && count == 2) {
            p::move_to(ctx, {v[0], v[1]});
        } else if (op == 'h' && count == 0) {
            p::close_path(ctx);
        } else if (op == 'c' && count == 6) {
            p::curve_to(ctx, {v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]});
        } else if (op == 'v' && count == 4) {
            p::curve_v(ctx, {v[0], v[1]}, {v[2], v[3]});
        } else if (op == 'y' && count == 4) {
            p::curve_y(ctx, {v[0], v[1]}, {v[2], v[3]});
        } else if (op == two('r', 'e') && count == 4) {
            p::rectangle(ctx, v[0], v[1], v[2], v[3]);
        } else if ((op == 'f' || op == 'F') && count == 0) {
            rule = types::FillRule::NonZero;
        } else if (op == two('f', '*') && count == 0) {
            rule = types::FillRule::EvenOdd;
        } else {
            // A known operator with another operand count lands here too, so the iterator alone
            // settles what extra or missing operands mean.
            return other();
        }
        count = 0;
    }
    if (!widths || count != 0) return other();
    out = rule ? PlainFill(ctx.path, *rule, bytes.size()) : PlainFill(bytes.size());
    ctx.path.clear();
    return true;
}

}  // namespace

std::optional<PlainFill> plain_fill_of(std::span<const std::uint8_t> bytes, context::Context& ctx) {
    try {
        std::optional<PlainFill> out;
        if (quick_plain_fill(bytes, ctx, out)) return out;
    } catch (...) {
        // The scan may have stopped with a half-built path that `other` did not clear, so the
        // iterator is not tried on this context.
        return std::nullopt;
    }
    return plain_fill_by_iterator(bytes, ctx);
}

types::Affine glyph_matrix(const Type3& font, const types::Affine& ctm,
                           const types::Affine& glyph_transform) {
    const types::Affine scale{{1000, 0, 0, 1000, 0, 0}};
    // The rightmost is applied first. With the default FontMatrix, x = 500 becomes 500000 and then
    // 500, so `glyph_transform` works in thousandths, as `glyph_width` does.
    return ctm * glyph_transform * types::Affine{font.font_matrix()} * scale;
}

types::Rect glyph_box(const Type3& font, const types::Affine& m) {
    const auto& b = font.font_bbox();
    // All four corners are mapped because a turn can make any of them the extreme: under x' = -y,
    // y' = x the box 0 0 10 20 becomes -20 0 0 10.
    const types::Point corners[4] = {m.apply({b[0], b[1]}), m.apply({b[2], b[1]}),
                                     m.apply({b[2], b[3]}), m.apply({b[0], b[3]})};
    types::Rect r{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const auto& p : corners) {
        // `fmin` and `fmax` pass over a NaN when the other value is a number, so one such corner
        // does not spoil the box.
        r.x0 = std::fmin(r.x0, p.x), r.x1 = std::fmax(r.x1, p.x);
        r.y0 = std::fmin(r.y0, p.y), r.y1 = std::fmax(r.y1, p.y);
    }
    return r;
}

lurra_syntax::page::Resources procedure_resources(const Type3& font, const obj::Stream& proc,
                                                  const lurra_syntax::page::Resources& shown_in) {
    using lurra_syntax::page::Resources;
    // Each level found is laid over the one before, so the order fixes which wins; with neither
    // Resources entry the result is just `shown_in`.
    Resources r = shown_in;
    if (auto d = font.font_dict().get<obj::Dict>("Resources"))
        r = Resources::from_parent(*d, std::move(r));
    if (auto d = proc.dict.get<obj::Dict>("Resources"))
        r = Resources::from_parent(*d, std::move(r));
    return r;
}

}  // namespace lurra_interpret::font::type3
