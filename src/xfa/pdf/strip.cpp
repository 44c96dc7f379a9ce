#include "xfa/pdf/strip.h"

#include <algorithm>

namespace dovel_xfa::pdf::strip {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

const Dict* marker_dict(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

std::uint64_t marker_count(const Dict& dict, std::string_view key, std::uint64_t cap) {
    const auto v = dict.int_(key);
    if (!v || *v < 0) return 0;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(*v), cap);
}

}  // namespace

std::optional<Report> existing_layout(const dovel_cos::document::Document& doc) {
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    const auto catalog_object = doc.get(root_ref->num, root_ref->generation);
    const Dict* catalog = catalog_object ? marker_dict(*catalog_object) : nullptr;
    const Object* acroform_entry = catalog ? catalog->get("AcroForm") : nullptr;
    if (!acroform_entry) return std::nullopt;
    const auto acroform_object = doc.resolve(*acroform_entry);
    const Dict* acroform = acroform_object ? marker_dict(*acroform_object) : nullptr;
    const Object* marker_entry = acroform ? acroform->get("DVXfaLayout") : nullptr;
    if (!marker_entry) return std::nullopt;
    const auto marker_object = doc.resolve(*marker_entry);
    const Dict* marker = marker_object ? marker_dict(*marker_object) : nullptr;
    if (!marker) return std::nullopt;

    Report report;
    report.pages = marker_count(*marker, "Pages", kMaxMarkerPages);
    report.fields = marker_count(*marker, "Fields", kMaxMarkerFields);
    if (const Object* w = marker->get("Warnings")) {
        const auto resolved = doc.resolve(*w);
        if (const auto* array = resolved ? resolved->as_array() : nullptr) {
            const std::size_t n = std::min(array->size(), kMaxMarkerWarnings);
            for (std::size_t i = 0; i < n; ++i)
                if (const auto* s = (*array)[i].as_string()) report.warnings.push_back(s->to_text());
        }
    }
    return report;
}

}  // namespace dovel_xfa::pdf::strip
