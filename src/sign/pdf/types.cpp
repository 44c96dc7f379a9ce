#include "sign/pdf/types.h"

namespace dovel_sign::pdf::types {
namespace {

constexpr std::string_view kPlaceholder = "{}";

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

}  // namespace dovel_sign::pdf::types
