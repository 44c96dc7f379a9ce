/*
 * Models Type 3 fonts, whose glyphs are content streams found by name. A code becomes a name,
 * GlyphSimulator gives that name a numeric glyph id, and the id leads back to the name and its
 * stream in char_procs_. Widths and text are worked out from the same names. Decoded streams and
 * plain fills are kept in two caches that charge one shared total, held_bytes, in counters passed
 * in by the caller.
 */
#include "lurra/interpret/font/type3.h"

#include <cmath>

#include "lurra/interpret/font/cid.h"
#include "lurra/interpret/font/glyph_names.h"
#include "lurra/syntax/content.h"
#include "lurra/syntax/object.h"

namespace lurra_interpret::font::type3 {

using lurra_syntax::object::Array;
using lurra_syntax::object::Dict;
using lurra_syntax::object::Number;
using lurra_syntax::object::Stream;

GlyphSimulator::GlyphSimulator() {
    // Id 0 is reserved up front, so the 0 that map_code returns for a nameless code turns back
    // into "notdef".
    glyph_to_name_.emplace(0, "notdef");
    name_to_glyph_.emplace("notdef", 0);
}

// Ids follow the order in which names are first asked for, so they mean something only within this
// simulator. Both maps are filled together to keep the two directions in step.
std::uint32_t GlyphSimulator::glyph_for(const std::string& name) {
    if (auto it = name_to_glyph_.find(name); it != name_to_glyph_.end()) return it->second;
    const std::uint32_t id = next_glyph_;
    name_to_glyph_.emplace(name, id);
    glyph_to_name_.emplace(id, name);
    // Stays at the maximum instead of wrapping round to 0, which belongs to "notdef".
    if (next_glyph_ != UINT32_MAX) ++next_glyph_;
    return id;
}

std::optional<std::string> GlyphSimulator::glyph_to_string(std::uint32_t glyph) const {
    auto it = glyph_to_name_.find(glyph);
    if (it == glyph_to_name_.end()) return std::nullopt;
    return it->second;
}

namespace {

// Succeeds only for exactly N numbers. Anything else gives nullopt, and make then keeps the
// field's default.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(const Dict& d, std::string_view key) {
    auto a = d.get<Array>(key);
    if (!a) return std::nullopt;
    std::array<double, N> out{};
    std::size_t i = 0;
    auto it = a->raw_iter();
    while (auto e = it.next()) {
        std::optional<lurra_syntax::object::Object> v;
        if (e->is_ref) v = lurra_syntax::reader::resolve<lurra_syntax::object::Object>(e->ref.id(), a->context);
        else v = std::move(e->value);
        const Number* n = v ? v->as<Number>() : nullptr;
        // The count is tested before the write, so a fifth element in a FontBBox rejects the array
        // instead of running past out.
        if (!n || i == N) return std::nullopt;
        out[i++] = n->as_f64();
    }
    if (i != N) return std::nullopt;
    return out;
}

bool printable(std::uint32_t c) { return c >= 32 && c <= 126; }

}  // namespace

Type3 Type3::make(const Dict& font_dict, const cmap::Loader& loader) {
    Type3 t;
    t.encoding_ = true_type::read_encoding(font_dict);
    // The font dictionary stands in as its own descriptor, so MissingWidth is read from it
    // directly.
    t.widths_ = true_type::read_widths(font_dict, &font_dict);
    if (auto b = numbers<4>(font_dict, "FontBBox")) t.font_bbox_ = *b;
    if (auto m = numbers<6>(font_dict, "FontMatrix")) t.font_matrix_ = *m;
    if (auto procs = font_dict.get<Dict>("CharProcs")) {
        for (const auto& key : procs->keys()) {
            auto s = procs->get<Stream>(key);
            // Entries that do not resolve to a stream are left out, and char_proc later returns
            // null for them.
            if (!s) continue;
            t.char_procs_.insert_or_assign(std::string(key.as_str()), std::move(*s));
        }
    }
    t.to_unicode_ = cmap::read_to_unicode(font_dict, loader);
    t.font_dict_ = font_dict;
    return t;
}

// Unlike the TrueType lookup, there is no fallback to StandardEncoding: a code named by neither
// source stays nameless.
std::optional<std::string> Type3::code_name(std::uint8_t code) const {
    if (auto it = encoding_.differences.find(code); it != encoding_.differences.end()) return it->second;
    if (auto n = encoding_.base.map_code(code)) return std::string(*n);
    return std::nullopt;
}

std::uint32_t Type3::map_code(std::uint8_t code) const {
    auto name = code_name(code);
    if (!name) return 0;
    return simulator_.glyph_for(*name);
}

const Stream* Type3::char_proc(const std::string& name) const {
    auto it = char_procs_.find(name);
    return it == char_procs_.end() ? nullptr : &it->second;
}

// Uses the width table if there is one, otherwise the width the glyph's own procedure declares.
// The result is scaled to thousandths: 500 with a matrix entry of 0.001 gives 500, and 50 with
// 0.01 also gives 500.
float Type3::glyph_width(std::uint8_t code) const {
    float w = widths_.missing_width;
    if (widths_.slots) {
        if (auto v = (*widths_.slots)[code]) w = *v;
    } else if (width_cache_[code]) {
        if (*width_cache_[code]) w = **width_cache_[code];
    } else if (auto name = glyph_to_string(map_code(code))) {
        if (const Stream* proc = char_proc(*name)) {
            if (auto data = context::decode_content(*proc)) {
                std::optional<float> found;
                lurra_syntax::content::TypedIter it(data->bytes());
                while (const auto* ins = it.next()) {
                    using lurra_syntax::content::Kind;
                    if (ins->kind != Kind::SetGlyphWidth && ins->kind != Kind::SetGlyphWidthAndBounds) continue;
                    const float v = cid::to_f32(ins->number(0));
                    if (std::isfinite(v)) found = v;
                    // The first width operator ends the search even if its number was not finite.
                    break;
                }
                // A procedure without a usable width is recorded too, which spares decoding it
                // again. A failed decode never gets here, so it is tried again on the next call.
                width_cache_[code] = found;
                if (found) w = *found;
            }
        }
    }
    return w * cid::to_f32(font_matrix_[0]) * 1000.0f;
}

bool Type3::numbered_names() const {
    return numbered_->get([this] {
        return numbered_names_name_their_codes([this](std::uint8_t c) { return code_name(c); });
    });
}

// Tries ToUnicode, then the glyph name, then the code itself if it is printable ASCII, then
// numbered names. Code 65 with a name that has no known character therefore gives "A", while code
// 200 with such a name goes on to the numbered test.
std::optional<std::u32string> Type3::as_unicode(std::uint32_t code) const {
    if (to_unicode_)
        if (auto t = to_unicode_->lookup_unicode(code)) return t;
    // Wider codes can be answered by ToUnicode alone; the cast below would fold them onto
    // unrelated bytes.
    if (code > 255) return std::nullopt;
    const auto b = static_cast<std::uint8_t>(code);
    std::optional<std::string> name;
    if (auto it = encoding_.differences.find(b); it != encoding_.differences.end()) name = it->second;
    else if (encoding_.base == Encoding::WinAnsi && (b == 160 || b == 173)) name = b == 160 ? "space" : "hyphen";
    else if (encoding_.base == Encoding::MacRoman && b == 202) name = "space";
    else if (auto n = encoding_.base.map_code(b)) name = std::string(*n);
    if (name)
        if (auto c = glyph_name_to_unicode(*name)) return std::u32string(1, *c);
    if (printable(code)) return std::u32string(1, static_cast<char32_t>(code));
    if (name && numbered_names())
        if (auto c = numbered_glyph_name_at_its_code(*name, b)) return std::u32string(1, *c);
    return std::nullopt;
}

namespace {

// Sticks at the maximum so that a huge size fails the cache limit tests instead of wrapping to a
// small total.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

namespace {

// The points an element of each verb uses.
std::size_t points_of(types::PathVerb verb) {
    switch (verb) {
        case types::PathVerb::MoveTo:
        case types::PathVerb::LineTo: return 1;
        case types::PathVerb::QuadTo: return 2;
        case types::PathVerb::CurveTo: return 3;
        case types::PathVerb::ClosePath: return 0;
    }
    return 0;
}

}  // namespace

// Stores verbs and points apart, keeping only the points each verb uses. MoveTo, LineTo, CurveTo,
// ClosePath takes 4 verbs and 1 + 1 + 3 + 0 = 5 points. The first pass counts points so that the
// second fills storage reserved once.
PlainFill::PlainFill(const types::Path& path, types::FillRule rule, std::uint64_t source)
    : rule_(rule), bounds_(util::fast_bounding_box(path)), source_(source) {
    std::size_t points = 0;
    for (const types::PathEl& e : path) points += points_of(e.verb);
    verbs_.reserve(path.size());
    points_.reserve(points);
    for (const types::PathEl& e : path) {
        verbs_.push_back(e.verb);
        points_.insert(points_.end(), e.p.begin(), e.p.begin() + static_cast<std::ptrdiff_t>(points_of(e.verb)));
    }
}

void PlainFill::path_into(types::Path& out) const {
    out.resize(verbs_.size());
    const types::Point* p = points_.data();
    for (std::size_t i = 0; i < verbs_.size(); ++i) {
        types::PathEl& e = out[i];
        e.verb = verbs_[i];
        const std::size_t n = points_of(e.verb);
        // Consumes points in the order the constructor stored them. Unused places are reset
        // because out may still hold points from an earlier path.
        for (std::size_t k = 0; k < 3; ++k) e.p[k] = k < n ? *p++ : types::Point{};
    }
}

std::uint64_t PlainFill::size() const { return verbs_.size() + points_.size() * sizeof(types::Point); }

// An outer nullopt means the name was never recorded; a null pointer inside means it was recorded
// as having no plain fill.
std::optional<std::shared_ptr<const PlainFill>> Type3::remembered_fill(const std::string& name) const {
    auto it = fill_cache_.find(name);
    if (it == fill_cache_.end()) return std::nullopt;
    return it->second;
}

// A quick test that leaves out the name and fill sizes, so remember_fill still checks the full
// total.
bool Type3::may_remember_fill(std::uint64_t size, const cache::Type3Procs& counters) {
    return size <= PROC_CACHE_ENTRY_LIMIT && sat_add(counters.held_bytes, PLAIN_FILL_OVERHEAD) <= PROC_CACHE_TOTAL;
}

void Type3::remember_fill(const std::string& name, std::shared_ptr<const PlainFill> fill,
                          cache::Type3Procs& counters) const {
    std::uint64_t bytes = sat_add(name.size(), PLAIN_FILL_OVERHEAD);
    if (fill) bytes = sat_add(bytes, fill->size());
    const std::uint64_t total = sat_add(counters.held_bytes, bytes);
    if (total > PROC_CACHE_TOTAL) return;
    // emplace leaves an existing entry alone, and returning here keeps that name from being
    // charged twice.
    if (!fill_cache_.emplace(name, std::move(fill)).second) return;
    counters.held_bytes = total;
}

void Type3::forget_proc(const std::string& name, cache::Type3Procs& counters) const {
    auto it = proc_cache_.find(name);
    if (it == proc_cache_.end()) return;
    // Must add up the same parts that decoded_proc charged, or held_bytes drifts away from what is
    // stored.
    const std::uint64_t charged = sat_add(sat_add(name.size(), it->second->size()), PROC_CACHE_OVERHEAD);
    counters.held_bytes = counters.held_bytes > charged ? counters.held_bytes - charged : 0;
    // Drops only the cache's share; a DecodedProc already handed out keeps its bytes alive.
    proc_cache_.erase(it);
}

std::optional<DecodedProc> Type3::decoded_proc(const std::string& name, const Stream& proc,
                                               cache::Type3Procs& counters) const {
    if (auto it = proc_cache_.find(name); it != proc_cache_.end()) {
        // A cached procedure still needs a content hold for each use, so a hit can fail as well.
        auto hold = context::hold_content(it->second->size());
        if (!hold) return std::nullopt;
        return DecodedProc{it->second, std::move(*hold)};
    }
    // Read before decoding, so the caching test below sees the budget the decode started with.
    const std::uint64_t left = context::PAGE_BUDGETS.content_left;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    {
        // The inner block ends the life of data before a hold is requested for the copy.
        auto data = context::decode_content(proc);
        if (!data) return std::nullopt;
        if (counters.decoded != UINT64_MAX) ++counters.decoded;
        auto b = data->bytes();
        bytes = std::make_shared<const std::vector<std::uint8_t>>(b.begin(), b.end());
    }
    auto hold = context::hold_content(bytes->size());
    if (!hold) return std::nullopt;
    const std::uint64_t total = sat_add(sat_add(sat_add(counters.held_bytes, name.size()), bytes->size()),
                                        PROC_CACHE_OVERHEAD);
    // Bytes that fail these limits are still returned, just not kept, and the next call decodes
    // them again.
    if (left > PROC_CACHE_ENTRY_LIMIT && bytes->size() <= PROC_CACHE_ENTRY_LIMIT && total <= PROC_CACHE_TOTAL) {
        counters.held_bytes = total;
        proc_cache_.emplace(name, bytes);
    }
    return DecodedProc{std::move(bytes), std::move(*hold)};
}

}  // namespace lurra_interpret::font::type3
