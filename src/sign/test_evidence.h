// The revocation evidence and certificates a document keeps for its
// signatures, for the tests and the corpus sweep: every stream named by the
// /Certs, /CRLs or /OCSPs array of one of its dictionaries (the /DSS and
// its /VRI entries), each stream once, decoded within a limit.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "cos/document/document.h"

namespace dovel_sign::testing {

struct Evidence {
    enum class Kind : std::uint8_t { Certs, Crls, Ocsps };
    Kind kind;
    std::uint32_t object;  // the stream's object number
    std::vector<std::uint8_t> bytes;
};

inline std::vector<Evidence> evidence_streams(const dovel_cos::document::Document& doc,
                                              std::uint64_t limit) {
    using Kind = Evidence::Kind;
    static constexpr std::pair<std::string_view, Kind> kArrays[] = {
        {"Certs", Kind::Certs}, {"CRLs", Kind::Crls}, {"OCSPs", Kind::Ocsps}};
    std::vector<Evidence> out;
    std::set<std::uint32_t> seen;
    for (std::uint32_t number : doc.object_numbers()) {
        auto loaded = doc.try_get(number);
        if (!loaded || !*loaded) continue;
        const auto* dict = (*loaded)->as_dict();
        if (!dict) continue;
        for (const auto& [key, kind] : kArrays) {
            const auto* entry = dict->get(key);
            if (!entry) continue;
            auto array_value = doc.resolve(*entry);
            const auto* array = array_value ? array_value->as_array() : nullptr;
            if (!array) continue;
            for (const auto& item : *array) {
                const auto ref = item.as_ref();
                if (!ref || !seen.insert(ref->num).second) continue;
                auto value = doc.resolve(item);
                const auto* stream = value ? value->as_stream() : nullptr;
                if (!stream) continue;
                auto bytes = stream->decoded_within(limit);
                if (!bytes) continue;
                out.push_back({kind, ref->num, std::move(*bytes)});
            }
        }
    }
    return out;
}

}  // namespace dovel_sign::testing
