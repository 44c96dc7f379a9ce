// Test helpers of the corpus checks over XFA forms: the snapshot record the
// script runner hands over for a live form node, with its property record.
#pragma once

#include <cstdint>
#include <memory>

#include "js/xfa/host.h"
#include "js/xfa/props.h"
#include "xfa/model.h"
#include "xfa/script.h"

namespace xfa_live_test {

namespace host = dovel_js::xfa::host;
namespace props = dovel_js::xfa::props;
namespace script = dovel_xfa::script;

inline props::XfaProp prop_of(const dovel_xfa::model::Prop& p) {
    props::XfaProp out{p.name, p.attrs, {}, p.text};
    for (const auto& c : p.children) out.children.push_back(prop_of(c));
    return out;
}

inline std::shared_ptr<const props::XfaProps> props_of(const dovel_xfa::model::Props& p) {
    auto out = std::make_shared<props::XfaProps>();
    out->attrs = p.attrs;
    for (const auto& c : p.children) out->children.push_back(prop_of(c));
    return out;
}

inline std::uint8_t kind_of(script::NodeKind k) {
    switch (k) {
        case script::NodeKind::Subform:
            return host::kSubform;
        case script::NodeKind::Field:
            return host::kField;
        case script::NodeKind::ExclGroup:
            return host::kExclGroup;
        case script::NodeKind::Draw:
            return host::kDraw;
        case script::NodeKind::Area:
            return host::kArea;
        default:
            return host::kOther;
    }
}

// The snapshot record the script runner hands over for a live form node.
inline host::XfaNode snapshot_of(const script::FormNode& n) {
    host::XfaNode out;
    out.max_occurs = n.occur_max;
    out.name = n.name;
    out.som = n.som;
    out.value = n.value;
    out.presence = n.presence;
    out.access = n.access;
    out.properties = props_of(*n.props);
    out.min_occurs = n.occur_min;
    out.instance_index = n.index;
    out.numeric = n.numeric;
    out.repeatable = n.repeatable;
    out.kind = kind_of(n.kind);
    for (const auto& c : n.children) out.children.push_back(snapshot_of(c));
    return out;
}

}  // namespace xfa_live_test
