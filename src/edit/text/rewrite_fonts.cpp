// The font replacement text is written in.
#include <fmt/format.h>

#include "edit/text/font_memo.h"
#include "edit/text/indic.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"
#include "fonts/win_ansi.h"

namespace dovel_edit::text::rewrite {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_fonts::pdf::Metrics;

// A failed resolve and a value of the wrong type both come back as none, so callers can't tell a
// broken reference from, say, a number.
std::optional<Dict> font_lookup(const dovel_cos::document::Document& doc, const Object& value) {
    auto resolved = doc.resolve(value);
    if (!resolved) return std::nullopt;
    if (const Dict* d = resolved->as_dict()) return *d;
    if (const auto* s = resolved->as_stream()) return s->dict;
    return std::nullopt;
}

Dict resolved_dict(const dovel_cos::document::Document& doc, const Object* value) {
    if (!value) return {};
    auto d = font_lookup(doc, *value);
    return d ? std::move(*d) : Dict{};
}

lines::ActualTextEdit actual_text_edit(const dovel_cos::document::Document& doc, const Dict& resources,
                                       std::string from, std::string to) {
    lines::ActualTextEdit edit{std::move(from), std::move(to), {}};
    // The document is captured by reference too, so it must live as long as the result. Properties
    // are resolved anew on each call, and a name that is absent gives none rather than an empty
    // dictionary.
    edit.named = [&doc, &resources](std::string_view name) -> std::optional<Dict> {
        const Dict properties = resolved_dict(doc, resources.get("Properties"));
        const Object* value = properties.get(name);
        if (!value) return std::nullopt;
        return font_lookup(doc, *value);
    };
    return edit;
}

std::optional<fallback::Bytes> win_ansi_exact(std::string_view text) {
    fallback::Bytes bytes = dovel_fonts::win_ansi(text);
    std::size_t i = 0;
    bool lost = false;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        if (i < bytes.size() && bytes[i] == '?' && c != U'?') lost = true;
        ++i;
    });
    if (lost) return std::nullopt;
    return bytes;
}

SourceFont source_font(const dovel_cos::document::Document& doc, const Dict& fonts, std::string_view name,
                       bool visual_indic, std::string_view text, bool style_requested, bool bold_requested) {
    SourceFont out;
    if (const Object* value = fonts.get(name)) {
        // Metrics kept by the memo are preferred; the dictionary is parsed only when the memo has
        // nothing for this value.
        if (auto kept = interp::FontMemo::unbounded(doc, *value))
            out.metrics = kept->metrics;
        else if (auto dict = font_lookup(doc, *value))
            out.metrics = Metrics::from_dict(doc, *dict);
    }
    // With no metrics, the space and encodes fields keep their defaults.
    if (!out.metrics) return out;
    // Encoding is tested on the text in visual order if either the font or the caller asks for it.
    const std::string visual =
        out.metrics->legacy_indic || visual_indic ? indic::to_visual(text) : std::string(text);
    out.space = fallback::source_space(doc, fonts, *out.metrics);
    // A requested style or bold rules out the source font before its encoding is tried.
    out.encodes = !style_requested && !bold_requested && fallback::source_encodes(*out.metrics, visual);
    return out;
}

// Hyphens are dropped, so "Times-Roman" becomes "DVEdTimesRoman".
std::string standard_resource(std::string_view base_name) {
    std::string name = "DVEd";
    for (char c : base_name)
        if (c != '-') name += c;
    return name;
}

// No widths or descriptor are written, which PDF readers accept for the standard 14 fonts.
Dict standard_font(std::string_view base_name) {
    Dict font;
    font.set("Type", Object::name("Font"));
    font.set("Subtype", Object::name("Type1"));
    font.set("BaseFont", Object::name(base_name));
    font.set("Encoding", Object::name("WinAnsiEncoding"));
    return font;
}

// Source metrics win over everything else, then a standard font when there is no fallback, then
// the Type3 fallback. Only the standard branch changes `fonts`.
std::expected<FontChoice, EditError> choose_font(std::string_view source_name, std::string_view text,
                                                 std::string_view font_name, const Metrics* source_metrics,
                                                 const Type3Fallback* fallback, added::types::Family family,
                                                 bool bold, bool italic, bool style_requested, Dict& fonts) {
    FontChoice out;
    if (source_metrics) {
        out.name = std::string(source_name);
        // The closure owns a clone, so it stays usable after the caller's metrics are gone.
        out.encode = [metrics = source_metrics->clone(),
                      name = out.name](std::string_view t) -> std::optional<std::vector<Type3Run>> {
            auto codes = metrics.encode(t);
            if (!codes) return std::nullopt;
            return std::vector<Type3Run>{Type3Run{name, std::move(*codes), std::nullopt}};
        };
        return out;
    }
    if (!fallback) {
        const std::string_view base = added::types::base_font(family, bold, italic);
        // Checked before `fonts` is touched, so a refusal leaves it unchanged. The encoder below
        // does no such check on the text it is later given.
        if (!win_ansi_exact(text))
            return std::unexpected(EditError::message(
                fmt::format("\"{}\" has characters neither {} nor {} can show", text, font_name, base)));
        out.name = standard_resource(base);
        fonts.set(out.name, Object(standard_font(base)));
        if (!style_requested) out.label = std::string(base);
        out.encode = [name = out.name](std::string_view t) -> std::optional<std::vector<Type3Run>> {
            return std::vector<Type3Run>{Type3Run{name, dovel_fonts::win_ansi(t), std::nullopt}};
        };
        return out;
    }
    // This must come before front(), which is undefined on an empty list.
    if (fallback->fonts.empty()) return std::unexpected(EditError::message(fallback::kNoJapaneseFace));
    out.name = fallback->fonts.front();
    out.label = fmt::format("{} Type3", fallback->family);
    out.encode = [copy = *fallback](std::string_view t) { return fallback::type3_encode(copy, t); };
    return out;
}

}  // namespace dovel_edit::text::rewrite
