// Small helpers shared by the hidden-information modules.
#pragma once

#include <algorithm>
#include <expected>
#include <functional>
#include <span>
#include <utility>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"
#include "redact/error.h"
#include "redact/sanitize.h"

namespace dovel_redact::sanitize::detail {

inline bool chosen(std::span<const Hidden> kinds, Hidden k) {
    return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

inline std::unexpected<RedactError> cos(dovel_cos::CosError e) { return std::unexpected(RedactError(std::move(e))); }

// Stores what `change` makes of a copy of the object's dictionary (a
// stream keeps its data); an object that is neither a dictionary nor a
// stream refuses.
inline std::expected<void, RedactError> rewrite(Document& doc, ObjRef ref, const std::function<void(Dict&)>& change) {
    const auto object = doc.get(ref.num, ref.generation);
    Object copy = object ? *object : Object();
    Dict* dict = copy.as_dict_mut();
    if (!dict) {
        if (auto* s = copy.as_stream_mut()) dict = &s->dict;
    }
    if (!dict) return cos(dovel_cos::CosError::not_dictionary(ref));
    change(*dict);
    if (auto stored = doc.set_existing(ref.num, ref.generation, std::move(copy)); !stored)
        return cos(std::move(stored.error()));
    return {};
}

// The /Configs array without the removed groups: referenced configurations
// written again in place, other objects dropped.
std::expected<dovel_cos::object::Array, RedactError> configs_without(Document& doc,
                                                                     const dovel_cos::object::Array& configs,
                                                                     const Removal& removal, SeenMap& seen);

}  // namespace dovel_redact::sanitize::detail
