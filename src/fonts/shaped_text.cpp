#include "fonts/shaped_text.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "cos/utf8.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::shaped_text {

namespace {

bool is_thai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }

bool has_thai(std::string_view text) {
    bool found = false;
    detail::for_each_char(text, [&](char32_t c) { found = found || is_thai(c); });
    return found;
}

// Calls f on each line of the text, split at CR and LF.
template <class F>
void each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find_first_of("\r\n", start);
        f(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// The text's runs of Thai and of anything else, in order.
std::vector<std::pair<bool, std::string>> runs(std::string_view text) {
    std::vector<std::pair<bool, std::string>> out;
    detail::for_each_char(text, [&](char32_t c) {
        bool thai = is_thai(c);
        if (out.empty() || out.back().first != thai) out.emplace_back(thai, std::string());
        dovel_cos::utf8::append(c, out.back().second);
    });
    return out;
}

}  // namespace

std::string n(double x) {
    if (!(std::fabs(x) >= 0.0005)) return "0";
    std::string s = fmt::format("{:.3f}", x);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string thai_message(int failure, std::string_view text) {
    switch (failure) {
        case shaping::kNoFace:
            return "Thai text needs a Thai font, and this build has none; rebuild with TRELK_FONTS_DIR pointing to a "
                   "trelk-fonts checkout with a Thai face";
        case shaping::kFaceLacksCharacter: return fmt::format("the Thai font can't show \"{}\"", text);
        default: return "the Thai glyphs are too complex; use shorter text";
    }
}

std::optional<std::vector<Piece>> thai_pieces(std::string_view text) {
    std::vector<Piece> out;
    for (auto& [thai, run] : runs(text)) {
        if (!thai) {
            out.push_back(Piece{std::move(run)});
            continue;
        }
        auto clusters = shaping::shape_script(run, false, shaping::ShapedScript::Thai);
        if (!clusters) return std::nullopt;
        out.push_back(Piece{std::move(*clusters)});
    }
    return out;
}

std::optional<std::string> thai_refusal(std::string_view text) {
    std::optional<std::string> refusal;
    each_line(text, [&](std::string_view line) {
        if (refusal || !has_thai(line)) return;
        for (auto& [thai, run] : runs(line)) {
            if (!thai) continue;
            auto clusters = shaping::shape_script(run, false, shaping::ShapedScript::Thai);
            if (!clusters) {
                refusal = thai_message(clusters.error(), line);
                return;
            }
        }
    });
    return refusal;
}

std::optional<std::pair<double, double>> thai_reach(std::string_view text) {
    if (!has_thai(text)) return std::nullopt;
    auto pieces = thai_pieces(text);
    auto face = shaping::face(shaping::ShapedScript::Thai);
    if (!pieces || !face) return std::nullopt;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Piece& p : *pieces) {
        if (!p.shaped()) continue;
        for (const shaping::ShapedCluster& c : std::get<1>(p.value))
            for (const shaping::ClusterGlyph& g : c.glyphs) {
                auto outline = shaping::glyph(*face, g.glyph);
                if (!outline) return std::nullopt;
                if (outline->contours.empty()) continue;
                lo = std::min(lo, outline->y0 + g.dy);
                hi = std::max(hi, outline->y1 + g.dy);
            }
    }
    if (lo > hi) return std::pair{0.0, 0.0};
    return std::pair{lo, hi};
}

double thai_width(std::string_view text, double size, const std::function<double(std::string_view)>& plain) {
    if (!has_thai(text)) return plain(text);
    auto pieces = thai_pieces(text);
    if (!pieces) return plain(text);
    double w = 0;
    for (const Piece& p : *pieces) {
        if (!p.shaped()) {
            w += plain(std::get<0>(p.value));
            continue;
        }
        for (const shaping::ShapedCluster& c : std::get<1>(p.value)) w += c.advance * size;
    }
    return w;
}

double thai_width(std::string_view text, double size) {
    return thai_width(text, size, [size](std::string_view t) { return helvetica_width(t, size); });
}

std::optional<char32_t> first_undrawable_in_line(std::string_view line) {
    const bool thai_ok = has_thai(line) && thai_pieces(line).has_value();
    std::optional<char32_t> out;
    detail::for_each_char(line, [&](char32_t c) {
        if (out) return;
        if (is_thai(c) ? !thai_ok : !(c == '\t' || win_ansi_encodable(c))) out = c;
    });
    return out;
}

std::optional<char32_t> first_undrawable(std::string_view text) {
    std::optional<char32_t> out;
    each_line(text, [&](std::string_view line) {
        if (!out) out = first_undrawable_in_line(line);
    });
    return out;
}

namespace store_streams {

namespace {

void walk_value(dovel_cos::document::Document& doc, dovel_cos::object::Object& value, int depth) {
    using dovel_cos::object::Object;
    if (depth > kMaxWalkDepth) return;
    if (auto* d = value.as_dict_mut()) {
        walk_dict(doc, *d, depth + 1);
    } else if (auto* a = value.as_array_mut()) {
        for (Object& item : *a) walk_value(doc, item, depth + 1);
    } else if (auto* s = value.as_stream_mut()) {
        walk_dict(doc, s->dict, depth + 1);
        std::uint32_t num = doc.add(std::move(value));
        value = Object::reference(num, 0);
    }
}

}  // namespace

void walk_dict(dovel_cos::document::Document& doc, dovel_cos::object::Dict& dict, int depth) {
    if (depth > kMaxWalkDepth) return;
    for (const auto& entry : dict) {
        dovel_cos::object::Object* value = dict.get_mut(entry.first);
        if (value) walk_value(doc, *value, depth);
    }
}

}  // namespace store_streams

}  // namespace dovel_fonts::shaped_text
