#include "annot/info.h"

#include <array>

#include "organize/text.h"

namespace dovel_annot::info {

bool is_comment_subtype(std::string_view subtype) {
    static constexpr std::array<std::string_view, 10> kNotComments = {
        "3D",     "Link",    "Popup",     "Movie",     "Widget",
        "Screen", "TrapNet", "RichMedia", "Watermark", "PrinterMark"};
    for (auto s : kNotComments) {
        if (s == subtype) return false;
    }
    return true;
}

std::optional<std::string> text_value(const dovel_cos::document::Document& doc,
                                      const dovel_cos::object::Dict& dict, std::string_view key) {
    const auto* entry = dict.get(key);
    if (!entry) return std::nullopt;
    auto value = doc.resolve(*entry);
    if (!value) return std::nullopt;
    std::string text;
    if (const auto* s = value->as_string()) {
        text = s->to_text();
    } else if (auto name = value->as_name()) {
        text = dovel_organize::text::lossy(*name);
    } else {
        return std::nullopt;
    }
    const bool typewriter = key == "Contents" && dict.name("IT") == "FreeTextTypeWriter";
    std::string_view kept = text;
    if (typewriter) {
        while (!kept.empty() && kept.front() == '\0') kept.remove_prefix(1);
        while (!kept.empty() && kept.back() == '\0') kept.remove_suffix(1);
    } else {
        kept = dovel_organize::text::trim_nul_then_space(kept);
    }
    std::string out(kept);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace dovel_annot::info
