// Replacing the text of one line in place: in the line's own font when it
// encodes the new text, else in a standard face of its family, else in
// Type 3 fallback glyphs; copies of the line on the same spot go and leave
// their pen advance behind.
#include <fmt/format.h>

#include <algorithm>

#include "content/writer.h"
#include "cos/utf8.h"
#include "fonts/win_ansi.h"
#include "edit/text/bidi.h"
#include "edit/text/indic.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"

namespace dovel_edit::text::rewrite {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

std::expected<void, EditError> refuse_clipping_text(std::span<const TextLine> lines,
                                                    const std::unordered_set<std::size_t>& removed) {
    if (removed.empty()) return {};
    for (const TextLine& l : lines)
        if (l.clip && std::any_of(l.ops.begin(), l.ops.end(), [&](std::size_t i) { return removed.contains(i); }))
            return std::unexpected(EditError::message(kClipEdit));
    return {};
}

std::optional<double> font_size_before(std::span<const Op> ops, std::size_t index) {
    for (std::size_t i = std::min(index, ops.size()); i-- > 0;) {
        if (ops[i].operator_ != "Tf") continue;
        if (ops[i].operands.size() < 2) return std::nullopt;
        const Object& size = ops[i].operands[1];
        if (size.kind() == Object::Kind::Integer || size.kind() == Object::Kind::Real) return size.as_f64();
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Line and paragraph separators as single spaces (CR LF as two).
std::string normalised(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        switch (c) {
            case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
            case 0x85: case 0x2028: case 0x2029: out += ' '; break;
            default: dovel_cos::utf8::append(c, out);
        }
    });
    return out;
}

Op tf(std::string_view font, double size) { return Op("Tf", {Object::name(font), number(size)}); }

Op tj(const fallback::Bytes& bytes) { return Op("Tj", {Object(PdfString(bytes, false))}); }

}  // namespace

std::expected<void, EditError> replace_line(dovel_cos::document::Document& doc, std::uint64_t page,
                                            std::uint64_t line_index, std::string_view new_text) {
    const std::string text = normalised(new_text);
    auto all = lines::text_lines(doc, page);
    if (!all) return std::unexpected(all.error());
    if (line_index >= all->size())
        return std::unexpected(EditError::message(fmt::format("page {} has no line {}", page + 1, line_index + 1)));
    const TextLine line = (*all)[line_index];
    if (line.refusal) return std::unexpected(EditError::message(*line.refusal));
    const TextLine* edited[] = {&line};
    auto removed = coincident_ops(*all, edited);
    removed.insert(line.ops.begin(), line.ops.end());
    if (auto r = refuse_clipping_text(*all, removed); !r) return std::unexpected(r.error());

    auto p = lines::page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    Dict resources = resolved_dict(doc, p->dict.get("Resources"));
    Dict fonts = resolved_dict(doc, resources.get("Font"));
    auto streams = lines::content_streams(doc, p->dict);
    if (!streams) return std::unexpected(streams.error());
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    const auto& ops = parsed.ops;
    if (line.ops.empty() || line.ops.front() >= ops.size()) return std::unexpected(EditError::message(kContentChanged));
    const std::size_t first = line.ops.front();

    std::optional<dovel_fonts::pdf::Metrics> source;
    if (const Object* value = fonts.get(line.font))
        if (auto d = font_lookup(doc, *value)) source = dovel_fonts::pdf::Metrics::from_dict(doc, *d);
    std::string visual = text;
    if ((source && source->legacy_indic) || line.visual_order) visual = indic::to_visual(visual);
    visual = bidi::to_visual(visual);

    std::vector<Op> fresh = lines::show_side_effects(ops[first]);
    bool font_added = false;
    if (source && fallback::source_encodes(*source, visual)) {
        const double size = line.state.font ? line.state.size : line.size;
        const double space = fallback::source_space(doc, fonts, *source);
        auto shown = fallback::source_show(*source, visual, size, space, line.state.char_spacing, line.state.word_spacing);
        if (!shown) return std::unexpected(shown.error());
        fresh.insert(fresh.end(), shown->begin(), shown->end());
    } else {
        const std::string fallback_text = bidi::to_visual(text);
        const double size = font_size_before(ops, first).value_or(line.size);
        if (fallback::needs_type3(text)) {
            auto fb = fallback::type3_font(doc, fonts, text, line.bold, fallback::kGlyphsPerFont);
            if (!fb) return std::unexpected(fb.error());
            auto runs = fallback::type3_encode(*fb, fallback_text);
            if (!runs)
                return std::unexpected(
                    EditError::message(fmt::format("\"{}\" can't be shown by the {} fallback", text, fb->family)));
            for (const Type3Run& r : *runs) {
                fresh.push_back(tf(r.font, size));
                if (r.char_spacing) {
                    fresh.emplace_back("Tc", std::vector<Object>{number(*r.char_spacing)});
                    fresh.push_back(tj(r.bytes));
                    fresh.emplace_back("Tc", std::vector<Object>{number(line.state.char_spacing)});
                } else {
                    fresh.push_back(tj(r.bytes));
                }
            }
        } else {
            auto bytes = win_ansi_exact(fallback_text);
            if (!bytes)
                return std::unexpected(EditError::message(
                    fmt::format("\"{}\" has characters neither {} nor Helvetica can show", text, line.font_name)));
            const std::string_view base =
                added::types::base_font(fallback::source_family(line.font_name), line.bold, line.italic);
            const std::string name = standard_resource(base);
            fresh.push_back(tf(name, size));
            fresh.push_back(tj(*bytes));
            fonts.set(name, Object(standard_font(base)));
        }
        fresh.push_back(tf(line.font, size));
        font_added = true;
    }

    // Only removed copies leave an advance: the new text's own advance takes
    // the place of the line's, so without copies the page isn't read again.
    std::vector<std::size_t> copies;
    for (std::size_t i : removed)
        if (std::find(line.ops.begin(), line.ops.end(), i) == line.ops.end()) copies.push_back(i);
    std::sort(copies.begin(), copies.end());
    std::map<std::size_t, Op> advances;
    if (!copies.empty()) advances = lines::dropped_advances(doc, ops, resources, copies);
    const auto spliced = lines::splice(joined, ops, lines::Visitor([&](std::size_t i, const Op& o) -> std::optional<std::vector<Op>> {
                                           if (i == first) return fresh;
                                           auto adv = advances.find(i);
                                           if (removed.contains(i)) {
                                               auto keep = lines::show_side_effects(o);
                                               if (adv != advances.end()) keep.push_back(adv->second);
                                               return keep;
                                           }
                                           if (adv != advances.end()) return std::vector<Op>(1, adv->second);
                                           return std::nullopt;
                                       }));
    auto contents = lines::rewritten_contents(doc, *streams, spliced);
    if (!contents) return std::unexpected(contents.error());
    if (font_added) resources.set("Font", Object(std::move(fonts)));
    if (auto set = lines::set_page_entry(doc, p->reference, "Contents", std::move(*contents)); !set)
        return std::unexpected(EditError(set.error()));
    if (font_added)
        if (auto set = lines::set_page_entry(doc, p->reference, "Resources", Object(std::move(resources))); !set)
            return std::unexpected(EditError(set.error()));
    fallback::drop_unused_fallback_fonts(doc, page);
    return {};
}

}  // namespace dovel_edit::text::rewrite
