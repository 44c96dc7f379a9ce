/*
 * Walks the Annots of every page, picks the annotations whose IT names a dimension, and measures
 * each one again from its stored vertices and scale. Each candidate is weighed first, then read,
 * checked and measured; one that fails goes to the unsupported list with its message, and the walk
 * goes on. Limits on entries, work and bytes end the walk early, keeping what was found and
 * setting the truncated flag. One scale cache serves the whole walk. The resulting measurements
 * can be written out as CSV.
 */
#include "measure/list.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "model/document_source.h"

namespace dovel_measure {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Compares before adding, so the sum stops at the maximum instead of wrapping to a small number
// that would slip under a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Only IT decides; Subtype is not looked at. An absent, unresolvable or different intent gives
// nullopt, which makes list pass over the annotation without reporting it.
std::optional<MeasurementKind> kind_of(const dovel_cos::document::Document& doc, const Dict& annot) {
    const Object* it = annot.get("IT");
    if (!it) return std::nullopt;
    const auto r = doc.resolve(*it);
    const auto name = r ? r->as_name() : std::nullopt;
    if (!name) return std::nullopt;
    if (*name == "LineDimension") return MeasurementKind::Distance;
    if (*name == "PolyLineDimension") return MeasurementKind::Perimeter;
    if (*name == "PolygonDimension") return MeasurementKind::Area;
    return std::nullopt;
}

const char* vertex_key(MeasurementKind kind) { return kind == MeasurementKind::Distance ? "L" : "Vertices"; }

// Points named by the vertex entry, halved and capped at the vertex limit;
// 0 when it is no array.
std::uint64_t vertex_count(const dovel_cos::document::Document& doc, const Dict& annot, MeasurementKind kind) {
    const Object* v = annot.get(vertex_key(kind));
    if (!v) return 0;
    const auto r = doc.resolve(*v);
    const Array* a = r ? r->as_array() : nullptr;
    // Halving rounds down, so 9 numbers count as 4 points; read_measurement refuses the odd count
    // later. The cap also bounds the square taken of this number in list.
    return a ? std::min<std::uint64_t>(a->size() / 2, kMaxVertices) : 0;
}

// Counts 16 bytes a point, for two 8-byte coordinates, plus the text lengths: 4 points with 10
// bytes of text make 74.
std::uint64_t byte_estimate(const Measurement& m) {
    return 16 * static_cast<std::uint64_t>(m.points.size()) + m.name.size() + m.author.size() + m.label.size() +
           m.scale.unit.size() + m.scale.area_unit.size() + m.scale.ratio.size();
}

// A text cell: quoted, quotes doubled, an apostrophe first where a
// spreadsheet would take the text for a formula.
void cell(std::string& out, std::string_view text) {
    out += '"';
    // Trimmed for the test only; the text itself is written whole. "  =1+1" therefore becomes "'
    // =1+1" inside the quotes.
    const std::string_view shown = trim_white(text);
    const bool formula_start =
        !shown.empty() && (shown[0] == '=' || shown[0] == '+' || shown[0] == '-' || shown[0] == '@');
    if (!text.empty() && (formula_start || text[0] == '\t' || text[0] == '\r')) out += '\'';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::expected<Scale, MeasureError> scale_of(const dovel_cos::document::Document& doc, const Dict& annot,
                                            ScaleCache& cache) {
    const Object* measure = annot.get("Measure");
    if (!measure) return std::unexpected(invalid("measurement has no scale"));
    // Only a referenced Measure can be cached, because the reference is the key. A direct
    // dictionary is read anew each time.
    const auto ref = measure->as_ref();
    if (!ref) return Scale::read(doc, *measure);
    auto found = cache.find(*ref);
    if (found == cache.end()) {
        auto read = Scale::read(doc, *measure);
        // A failure is kept too, as its message, so a broken dictionary shared by many annotations
        // is read once and gives each the same error.
        found = cache.emplace(*ref, read ? std::variant<Scale, std::string>(*read)
                                         : std::variant<Scale, std::string>(read.error().message()))
                    .first;
    }
    // Returns a copy, so the caller can move from the result without emptying the cache.
    if (const auto* s = std::get_if<Scale>(&found->second)) return *s;
    return std::unexpected(invalid(std::get<std::string>(found->second)));
}

std::expected<Measurement, MeasureError> read_measurement(const dovel_cos::document::Document& doc, const Dict& annot,
                                                          MeasurementKind kind, std::uint64_t page, std::uint64_t index,
                                                          ScaleCache& cache) {
    auto scale = scale_of(doc, annot, cache);
    if (!scale) return std::unexpected(scale.error());
    const Object* v = annot.get(vertex_key(kind));
    if (!v) return std::unexpected(invalid("measurement has no vertices"));
    const auto r = doc.resolve(*v);
    const Array* a = r ? r->as_array() : nullptr;
    if (!a) return std::unexpected(invalid("invalid measurement vertices"));
    // Must come before the loop, which reads entries i and i + 1 and would run past the end on an
    // odd count.
    if (a->size() % 2 != 0 || a->size() > kMaxVertexEntries)
        return std::unexpected(invalid("invalid measurement vertex count"));
    Measurement m;
    m.points.reserve(a->size() / 2);
    for (std::size_t i = 0; i < a->size(); i += 2) {
        Point p{};
        for (std::size_t k = 0; k < 2; ++k) {
            const auto n = doc.resolve((*a)[i + k]);
            // Checks the kind of the resolved number first, since the conversion below is
            // dereferenced without a test.
            if (!n || (n->kind() != Object::Kind::Integer && n->kind() != Object::Kind::Real))
                return std::unexpected(invalid("invalid vertex"));
            p[k] = *n->as_f64();
        }
        m.points.push_back(p);
    }
    // The vertices come from the document, so the full rules are applied here; reading checks no
    // geometry beyond the limits.
    if (auto ok = validate_geometry(kind, m.points); !ok) return std::unexpected(ok.error());
    auto measured = reading(kind, m.points, *scale);
    if (!measured) return std::unexpected(measured.error());
    m.scale = std::move(*scale);
    m.reading = std::move(*measured);
    m.name = text(doc, annot, "NM");
    m.author = text(doc, annot, "T");
    m.label = text(doc, annot, "DVMeasureLabel");
    m.page = page;
    m.index = index;
    return m;
}

Listing list(const dovel_cos::document::Document& doc) {
    Listing out;
    ScaleCache cache;
    // Shared by all pages: an annotation referenced twice is listed once, at the first place it is
    // met.
    std::set<ObjRef> met;
    std::uint64_t entries = 0, work = 0, bytes = 0;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Object* annots = pages[p].dict.get("Annots");
        if (!annots) continue;
        const auto resolved = doc.resolve(*annots);
        const Array* items = resolved ? resolved->as_array() : nullptr;
        if (!items) continue;
        for (std::size_t i = 0; i < items->size(); ++i) {
            // Counts every entry before any filter, repeats and other annotations included.
            // Exactly the limit is still handled; the next entry ends the walk.
            if (++entries > kMaxListedEntries) {
                out.truncated = true;
                return out;
            }
            const Object& entry = (*items)[i];
            if (const auto ref = entry.as_ref()) {
                if (!met.insert(*ref).second) continue;
            }
            const auto annot = dict_of(doc, entry);
            if (!annot) continue;
            const auto kind = kind_of(doc, *annot);
            if (!kind) continue;
            const std::uint64_t n = vertex_count(doc, *annot, *kind);
            std::uint64_t weight = std::max<std::uint64_t>(n, 1);
            if (*kind == MeasurementKind::Area) {
                // An area with a broken scale is reported before its weight is charged, as its
                // geometry will not be checked.
                if (auto s = scale_of(doc, *annot, cache); !s) {
                    out.unsupported.push_back({s.error().message(), p, i});
                    continue;
                }
                // An area's boundary may not cross itself, so its check is charged by the square:
                // 100 vertices weigh 10000, against 100 for a perimeter.
                weight = n * n;
            }
            // Charged before reading, so the annotation that passes the limit is never measured.
            work = saturating_add(work, weight);
            if (work > kMaxListingWork) {
                out.truncated = true;
                return out;
            }
            auto m = read_measurement(doc, *annot, *kind, p, i, cache);
            if (!m) {
                out.unsupported.push_back({m.error().message(), p, i});
                continue;
            }
            // The size is known only after reading, so the measurement that passes this limit is
            // read but left out.
            bytes = saturating_add(bytes, byte_estimate(*m));
            if (bytes > kMaxListingBytes) {
                out.truncated = true;
                return out;
            }
            out.measurements.push_back(std::move(*m));
        }
    }
    return out;
}

std::string csv(const std::vector<Measurement>& measurements) {
    std::string out = "Page,Index,Type,Value,Unit,Label,Author,Scale\r\n";
    for (const auto& m : measurements) {
        // Page and index are written 1-based: page 0, index 2 gives "1,3". These four columns are
        // numbers or a fixed word and need no quoting, unlike the text cells after them.
        out += fmt::format("{},{},{},{},", m.page + 1, m.index + 1, type_word(m.reading.kind),
                           shortest_form(m.reading.value));
        cell(out, m.reading.unit);
        out += ',';
        cell(out, m.label);
        out += ',';
        cell(out, m.author);
        out += ',';
        cell(out, m.scale.ratio);
        out += "\r\n";
    }
    return out;
}

}  // namespace dovel_measure
