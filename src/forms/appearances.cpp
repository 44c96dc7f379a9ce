#include "forms/appearances.h"

#include <algorithm>

#include "forms/read/lookups.h"

namespace dovel_forms::appearances {

bool need_appearances(const dovel_cos::document::Document& doc) {
    auto form = read::acroform(doc);
    if (!form) return false;
    auto flag = read::resolved(doc, *form, "NeedAppearances");
    return flag && flag->as_bool() == std::optional<bool>(true);
}

bool declares_pdfa(const dovel_cos::document::Document& doc) {
    auto root = doc.trailer.reference("Root");
    if (!root) return false;
    auto catalog = doc.get(root->num, root->generation);
    const auto* d = read::dict_of(catalog.get());
    if (!d) return false;
    auto metadata = read::resolved(doc, *d, "Metadata");
    const auto* s = metadata ? metadata->as_stream() : nullptr;
    if (!s) return false;
    auto bytes = s->decoded_within(kMaxPdfaMetadataBytes);
    if (!bytes) return false;
    static constexpr std::string_view kMark = "pdfaid:part";
    return std::search(bytes->begin(), bytes->end(), kMark.begin(), kMark.end()) != bytes->end();
}

}  // namespace dovel_forms::appearances
