/*
 * Renders findings and checks label text. `Detail::of` stores a key and its fill, then has `said`
 * render them through `in_english`, so a finding holds both its English text and what another
 * localiser needs to render it again. `said` picks by the kind of fill how many placeholders it
 * replaces and whether the filled values are localised too.
 */
#include "sign/pdf/types.h"

#include "cos/utf8.h"
#include "fonts/win_ansi.h"

namespace dovel_sign::pdf::types {
namespace {

constexpr std::string_view kPlaceholder = "{}";

// Text without a placeholder comes back unchanged and the value is dropped. The search runs once,
// before the value goes in, so a "{}" inside the value stays as it is.
std::string replace_first(std::string template_, std::string_view value) {
    const auto at = template_.find(kPlaceholder);
    if (at == std::string::npos) return template_;
    template_.replace(at, kPlaceholder.size(), value);
    return template_;
}

}  // namespace

std::string in_english(std::string_view key) {
    return std::string(key);
}

std::string Detail::said(const Localiser& localise) const {
    std::string t = localise(key);
    switch (fill.kind()) {
        case Fill::Kind::None:
            return t;
        case Fill::Kind::Keys: {
            // Keys are localised one by one and then joined, so the separator stays ", " under
            // every localiser: "Missing {}" with keys "a" and "b" gives "Missing a, b".
            std::string joined;
            const auto& keys = fill.get<Fill::Keys>()->keys;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (k > 0) joined += ", ";
                joined += localise(keys[k]);
            }
            return replace_first(std::move(t), joined);
        }
        case Fill::Kind::Error:
            return replace_first(std::move(t), fill.get<Fill::Error>()->text);
        case Fill::Kind::Text:
            return replace_first(std::move(t), fill.get<Fill::Text>()->text);
        case Fill::Kind::Pair: {
            // Both positions are found before anything is inserted, so a "{}" in the first value
            // cannot take the second value's place. For "{} of {}" with 2 and 5, `first` is 0,
            // `second` is 6 and the 4 characters " of " between them are kept, giving "2 of 5".
            // With fewer than two placeholders neither value is filled in.
            const auto first = t.find(kPlaceholder);
            if (first == std::string::npos) return t;
            const auto second = t.find(kPlaceholder, first + kPlaceholder.size());
            if (second == std::string::npos) return t;
            const Fill::Pair& pair = *fill.get<Fill::Pair>();
            std::string out = t.substr(0, first);
            out += pair.first;
            out.append(t, first + kPlaceholder.size(), second - first - kPlaceholder.size());
            out += pair.second;
            out.append(t, second + kPlaceholder.size());
            return out;
        }
    }
    return t;
}

Detail Detail::of(std::string_view key, Fill fill) {
    Detail d{std::string(), key, std::move(fill)};
    d.text = d.said(in_english);
    return d;
}

std::optional<std::pair<std::string_view, char32_t>> AppearanceLabels::first_undrawable() const {
    const std::pair<std::string_view, const std::string*> labels[] = {
        {"signed_by", &signed_by}, {"distinguished_name", &distinguished_name},
        {"reason", &reason},       {"location", &location},
        {"date", &date}};
    for (const auto& [key, text] : labels) {
        std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
        while (!in.empty()) {
            const auto step = dovel_cos::utf8::step(in);
            in = in.subspan(step.used);
            const char32_t c = step.c;
            // These three pass without a WinAnsi byte; any other character without one ends the
            // search.
            if (c == U'\t' || c == U'\n' || c == U'\r' || dovel_fonts::win_ansi_byte(c)) continue;
            return std::pair{key, c};
        }
    }
    return std::nullopt;
}

}  // namespace dovel_sign::pdf::types
