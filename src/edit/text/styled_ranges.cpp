// Character classes of styled text, range styles and the page fonts a
// styled rewrite works on.
#include <algorithm>
#include <cmath>

#include "edit/text/fallback.h"
#include "edit/text/styled.h"

namespace dovel_edit::text::regions::styled {

using dovel_cos::object::Object;

// Covers combining marks, the scripts from Hebrew to Tibetan, Khmer, and the joiners and direction
// controls. Thai falls in the second range: U+0E01 lies between U+0590 and U+0FFF.
bool is_contextual(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0590 && c <= 0x0FFF) || (c >= 0x1780 && c <= 0x17FF) ||
           (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool has_contextual(std::string_view text) {
    for (char32_t c : fallback::chars_of(text))
        if (is_contextual(c)) return true;
    return false;
}

// Not a subset of white space: U+001C to U+001E break rows but are absent from is_white_space,
// while tab and the ordinary space are white space and break nothing.
bool is_row_break(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// These ranges match the Unicode White_Space property, so the zero width space U+200B is not
// included.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// "Times-Bold" gives "DVRangeTimesBold". page_font_metrics recognises these fonts by the prefix,
// so the two must change together.
std::string range_resource(std::string_view base_name) {
    std::string name = "DVRange";
    for (char c : base_name)
        if (c != '-') name += c;
    return name;
}

// Any family other than Times or Courier, including an empty name, ends as Helvetica. The views
// refer to string literals and stay valid.
std::string_view standard_base(std::string_view family, bool bold, bool italic) {
    auto lower_eq = [](std::string_view a, std::string_view b) {
        // Only the first argument is lowered, so the second must already be lower case. The size
        // test comes first because std::equal reads as many characters from b as a has.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
               });
    };
    if (lower_eq(family, "times")) {
        if (bold) return italic ? "Times-BoldItalic" : "Times-Bold";
        return italic ? "Times-Italic" : "Times-Roman";
    }
    if (lower_eq(family, "courier")) {
        if (bold) return italic ? "Courier-BoldOblique" : "Courier-Bold";
        return italic ? "Courier-Oblique" : "Courier";
    }
    if (bold) return italic ? "Helvetica-BoldOblique" : "Helvetica-Bold";
    return italic ? "Helvetica-Oblique" : "Helvetica";
}

namespace {

// The names returned are ones that standard_base accepts, which lets a family found from a source
// font be turned into a base font.
std::string_view styled_family_name(added::types::Family f) {
    switch (f) {
        case added::types::Family::Times: return "Times";
        case added::types::Family::Courier: return "Courier";
        default: return "Helvetica";
    }
}

bool styled_on_boundary(std::string_view text, std::size_t at) {
    if (at > text.size()) return false;
    if (at == text.size()) return true;
    return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// An unset value passes, since it leaves the line's own setting in place.
bool styled_finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }

}  // namespace

// Ranges must be non-empty, ascending and without overlap, and start and end on character
// boundaries. Touching ranges are allowed: [0,3) then [3,5) passes, while [0,3) then [2,5) fails
// because 2 is below the last end. An empty list is valid.
std::expected<void, EditError> validate_ranges(std::string_view text, std::span<const RangeStyle> ranges) {
    auto bad = [] { return std::unexpected(EditError::message(kBadRanges)); };
    if (ranges.size() > kMaxRanges) return bad();
    std::size_t last_end = 0;
    for (const RangeStyle& r : ranges) {
        if (r.start >= r.end || r.end > text.size() || r.start < last_end) return bad();
        if (!styled_on_boundary(text, r.start) || !styled_on_boundary(text, r.end)) return bad();
        if (!styled_finite(r.size) || !styled_finite(r.char_spacing) || !styled_finite(r.h_scale)) return bad();
        if (r.size && !(*r.size > 0 && *r.size <= kMaxRangeSize)) return bad();
        if (r.colour)
            for (double c : *r.colour)
                if (!std::isfinite(c) || c < 0 || c > 1) return bad();
        last_end = r.end;
    }
    return {};
}

std::expected<std::vector<RangeStyle>, EditError> validated_ranges(std::span<const RangeStyle> ranges,
                                                                   std::string_view text) {
    // The count is tested before the copy, so an oversized list is neither copied nor sorted.
    if (ranges.size() > kMaxRanges) return std::unexpected(EditError::message(kBadRanges));
    std::vector<RangeStyle> sorted(ranges.begin(), ranges.end());
    // validate_ranges demands ascending order, so sorting first lets callers pass ranges in any
    // order; overlaps are still refused.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RangeStyle& a, const RangeStyle& b) { return a.start < b.start; });
    if (auto v = validate_ranges(text, sorted); !v) return std::unexpected(v.error());
    return sorted;
}

RangedLines apply_range_styles(const TextLine& base_line, std::span<const TextLine> lines, std::vector<Span> runs,
                               std::span<const RangeStyle> ranges, const BlockStyle& style) {
    RangedLines out;
    out.lines.assign(lines.begin(), lines.end());
    // Taken before lines are added, so a run index can be told from the indexes of the new lines.
    const std::size_t page_lines = lines.size();
    for (const Span& run : runs) {
        std::vector<std::size_t> cuts{run.start, run.end};
        for (const RangeStyle& r : ranges) {
            if (run.start <= r.start && r.start < run.end) cuts.push_back(r.start);
            if (run.start <= r.end && r.end < run.end) cuts.push_back(r.end);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        // An empty run leaves a single cut and is dropped.
        if (cuts.size() < 2) continue;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const std::size_t x = cuts[i], y = cuts[i + 1];
            const RangeStyle* covering = nullptr;
            // Testing the start of the piece is enough: range edges inside the run are cuts, so no
            // range begins or ends within a piece.
            for (const RangeStyle& r : ranges)
                if (r.start <= x && x < r.end) {
                    covering = &r;
                    break;
                }
            // This may refer into out.lines, so it must not be used after the push_back below,
            // which can move the storage.
            const TextLine& source = run.line < page_lines ? out.lines[run.line] : base_line;
            // style.bold is tested for presence, not value: a bold set to false still restyles the
            // piece, with a regular face.
            if (!covering && !style.standard_font && !style.bold) {
                out.runs.push_back({x, y, run.line});
                continue;
            }
            TextLine line = source;
            std::optional<RangeStyle::StandardFont> font;
            // The range's font wins over the block's, and a bare bold setting comes last, keeping
            // the family and slant of the source line.
            if (covering && covering->standard_font) font = covering->standard_font;
            else if (style.standard_font) font = style.standard_font;
            else if (style.bold)
                font = RangeStyle::StandardFont{std::string(styled_family_name(fallback::source_family(source.font_name))),
                                                *style.bold, source.italic};
            if (font) {
                const std::string base(standard_base(font->family, font->bold, font->italic));
                line.font = range_resource(base);
                line.font_name = base;
                line.bold = font->bold;
                line.italic = font->italic;
            }
            if (covering) {
                // Comes after the standard font and so overrides its resource name; font_name is
                // left as it was.
                if (covering->font_resource) line.font = *covering->font_resource;
                if (covering->size) line.size = *covering->size;
                if (covering->colour) {
                    line.colour = *covering->colour;
                    // The stored paint operators are replaced along with the colour, so that both
                    // state the same fill.
                    line.paint_ops = {dovel_content::Op("rg", {Object::real((*covering->colour)[0]),
                                                               Object::real((*covering->colour)[1]),
                                                               Object::real((*covering->colour)[2])})};
                }
                if (covering->char_spacing)
                    line.state.char_spacing = *covering->char_spacing / std::max(line.scale, 0.000001);
                // A percentage becomes a factor: 150 gives 1.5, while 5 is raised to 0.1.
                if (covering->h_scale) line.state.h_scale = std::clamp(*covering->h_scale / 100.0, 0.1, 10.0);
            }
            // Read before the push, this is the index of the new line and the key under which
            // prepare later finds the range style through run.line.
            const std::size_t index = out.lines.size();
            out.lines.push_back(std::move(line));
            if (covering) {
                out.range_styles.emplace(index, *covering);
                if (covering->underline) out.underlines.emplace(index, *covering->underline);
            }
            out.runs.push_back({x, y, index});
        }
    }
    return out;
}

namespace {

// Returns a copy of the dictionary, for a stream the one attached to it. A null, unresolvable or
// other value gives nothing.
std::optional<Dict> styled_dict_of(const Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    auto resolved = doc.resolve(*value);
    if (!resolved) return std::nullopt;
    if (const Dict* d = resolved->as_dict()) return *d;
    if (const auto* s = resolved->as_stream()) return s->dict;
    return std::nullopt;
}

}  // namespace

PageFonts page_font_metrics(const Document& doc, const Dict& resources, std::span<const std::size_t> paragraph_lines,
                            std::span<const TextLine> lines) {
    PageFonts out;
    if (auto fonts = styled_dict_of(doc, resources.get("Font"))) out.fonts = std::move(*fonts);
    // apply_range_styles only names its standard fonts, so their dictionaries are made here,
    // before the metrics are read from the font list.
    for (const TextLine& line : lines) {
        if (line.font.size() < 7 || !line.font.starts_with("DVRange")) continue;
        Dict font;
        font.set("Type", Object::name("Font"));
        font.set("Subtype", Object::name("Type1"));
        font.set("BaseFont", Object::name(line.font_name));
        font.set("Encoding", Object::name("WinAnsiEncoding"));
        out.fonts.set(line.font, Object(std::move(font)));
    }
    std::size_t read = 0;
    for (const auto& [key, value] : out.fonts) {
        // Only entries that resolve to a dictionary count towards the limit.
        if (read >= kMaxMetricFonts) break;
        auto dict = styled_dict_of(doc, &value);
        if (!dict) continue;
        ++read;
        out.metrics.insert_or_assign(fallback::utf8_of(fallback::chars_of(key)), Metrics::from_dict(doc, *dict));
    }
    // Fonts the paragraph itself uses are read even if the limit above stopped before reaching
    // them.
    for (std::size_t index : paragraph_lines) {
        if (index >= lines.size()) continue;
        const std::string& name = lines[index].font;
        if (out.metrics.contains(name)) continue;
        if (auto dict = styled_dict_of(doc, out.fonts.get(name))) out.metrics.emplace(name, Metrics::from_dict(doc, *dict));
    }
    return out;
}

}  // namespace dovel_edit::text::regions::styled
