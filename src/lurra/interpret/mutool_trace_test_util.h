// Helpers of the tests that compare the interpreter's fills and strokes with
// `mutool trace`: reading its tag attributes, and choosing the pages whose
// content draws only what the comparisons cover.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/utf8.h"
#include "lurra/syntax/content.h"
#include "lurra/syntax/page.h"
#include "lurra/syntax/pdf.h"
#include "lurra/syntax/reader.h"
#include "testing/corpus.h"

namespace lurra_interpret::mutool_trace {

// Whether a width array (or, one level down, a W array's inner arrays) holds
// a number that is not whole.
inline bool fractional(const lurra_syntax::object::Array& a, int depth = 0) {
    namespace obj = lurra_syntax::object;
    auto it = a.raw_iter();
    while (auto e = it.next()) {
        if (e->is_ref || !e->value) continue;
        if (const auto* n = e->value->as<obj::Number>(); n && n->as_f64() != std::floor(n->as_f64())) return true;
        if (const auto* inner = e->value->as<obj::Array>(); inner && depth == 0 && fractional(*inner, 1)) return true;
    }
    return false;
}

// Whether a font's /Widths, or its first descendant's /W, has widths in
// fractions of a unit: mutool keeps whole units, so its pen drifts from the
// exact one along a line.
inline bool has_fractional_widths(const lurra_syntax::object::Dict& f) {
    namespace obj = lurra_syntax::object;
    if (auto w = f.get<obj::Array>("Widths"); w && fractional(*w)) return true;
    if (auto d = f.get<obj::Array>("DescendantFonts")) {
        auto di = d->raw_iter();
        if (auto e = di.next()) {
            std::optional<obj::Dict> desc;
            if (e->is_ref) desc = lurra_syntax::reader::resolve<obj::Dict>(e->ref.id(), d->context);
            else if (e->value && e->value->as<obj::Dict>()) desc = *e->value->as<obj::Dict>();
            if (desc)
                if (auto w = desc->get<obj::Array>("W"); w && fractional(*w)) return true;
        }
    }
    return false;
}

// UTF-8 of a glyph's Unicode text.
inline std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) dovel_cos::utf8::append(c, out);
    return out;
}

// A trace attribute's text with the five XML entities replaced.
inline std::string xml_unescape(std::string s) {
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
        std::size_t p = 0;
        while ((p = s.find(from, p)) != std::string::npos) {
            s.replace(p, std::strlen(from), to);
            p += std::strlen(to);
        }
    }
    return s;
}

// The value of attribute `name` in one trace tag, empty when absent.
inline std::string attr(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const auto at = line.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return line.substr(start, line.find('"', start) - start);
}

// The numbers of an attribute value, separated by spaces or commas.
inline std::vector<double> numbers(const std::string& s) {
    std::vector<double> out;
    std::istringstream in(s);
    for (std::string tok; in >> tok;) {
        for (char& ch : tok)
            if (ch == ',') ch = ' ';
        std::istringstream t(tok);
        for (double v; t >> v;) out.push_back(v);
    }
    return out;
}

// Whether the page's content draws no XObject, shading, pattern, inline
// image, optional content or Type 3 text (and no ExtGState unless allowed).
inline bool draws_only_covered(const lurra_syntax::page::Page& page, const std::vector<std::uint8_t>& content,
                               bool ext_g_states_allowed) {
    using lurra_syntax::content::Kind;
    lurra_syntax::content::TypedIter it(content);
    while (const auto* ins = it.next()) {
        switch (ins->kind) {
            case Kind::InvokeXObject:
            case Kind::PaintShading:
            case Kind::InlineImage:
            case Kind::SetStrokeColorWithName:
            case Kind::SetFillColorWithName: return false;
            case Kind::SetGraphicsStateParameters:
                if (!ext_g_states_allowed) return false;
                break;
            case Kind::SetStrokeColorSpace:
            case Kind::SetFillColorSpace: {
                if (ins->name->view() == "Pattern") return false;
                if (auto cs = page.resources().get_color_space(ins->name->view())) {
                    const auto* a = cs->as<lurra_syntax::object::Array>();
                    const auto* n = cs->as<lurra_syntax::object::Name>();
                    if ((n && n->view() == "Pattern") ||
                        (a && std::string_view(reinterpret_cast<const char*>(a->content.data()), a->content.size())
                                      .find("Pattern") != std::string_view::npos))
                        return false;
                }
                break;
            }
            case Kind::BeginMarkedContentWithProperties:
                if (ins->name->view() == "OC") return false;
                break;
            case Kind::SetTextFont:
                if (auto f = page.resources().get_font(ins->name->view()))
                    if (auto s = f->get<lurra_syntax::object::Name>("Subtype"); s && s->view() == "Type3") return false;
                break;
            default: break;
        }
    }
    return true;
}

// Calls f(row, path, document) for every corpus PDF of the categories that
// opens without a password.
template <class F>
void for_each_corpus_document(std::initializer_list<std::string_view> categories, F&& f) {
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string cat = row.get("category");
        if (std::find(categories.begin(), categories.end(), cat) == categories.end()) continue;
        const auto path = row.path();
        if (path.extension() != ".pdf" ||
            (!row.get("notes").empty() && dovel_testing::manifest_password(row.get("notes"))))
            continue;
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
            std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), {});
        if (!pdf) continue;
        f(row, path, **pdf);
    }
}

}  // namespace lurra_interpret::mutool_trace
