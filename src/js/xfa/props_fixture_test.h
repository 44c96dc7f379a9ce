// Test helpers: template property records built in code, and a host over a
// small form whose nodes carry them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "js/xfa/host.h"
#include "js/xfa/props.h"

namespace xfa_props_test {

using dovel_js::xfa::props::Attrs;
using dovel_js::xfa::props::XfaProp;
using dovel_js::xfa::props::XfaProps;

inline XfaProp el(std::string name, Attrs attrs = {}, std::vector<XfaProp> children = {}) {
    return XfaProp{std::move(name), std::move(attrs), std::move(children), nullptr};
}

inline XfaProp text_el(std::string name, std::string text, Attrs attrs = {}) {
    XfaProp p = el(std::move(name), std::move(attrs));
    p.text = std::make_shared<const std::string>(std::move(text));
    return p;
}

// A border with `edges` edges, edge i of thickness "{i+1}pt" with a colour
// "i,i,i".
inline XfaProp border(int edges, Attrs attrs = {}) {
    std::vector<XfaProp> kids;
    for (int i = 0; i < edges; ++i) {
        const std::string n = std::to_string(i);
        kids.push_back(el("edge", {{"thickness", std::to_string(i + 1) + "pt"}}, {el("color", {{"value", n + "," + n + "," + n}})}));
    }
    return el("border", std::move(attrs), std::move(kids));
}

inline std::shared_ptr<const XfaProps> props(std::vector<XfaProp> children, Attrs attrs = {}) {
    return std::make_shared<const XfaProps>(XfaProps{std::move(attrs), std::move(children)});
}

// form (0) > form1 (1, subform) > F (2, field) and D (3, draw) and S (4,
// subform); each node's template properties as given.
inline dovel_js::xfa::host::XHost host_with(std::shared_ptr<const XfaProps> field,
                                           std::shared_ptr<const XfaProps> draw = nullptr,
                                           std::shared_ptr<const XfaProps> subform = nullptr) {
    using dovel_js::xfa::host::HNode;
    std::vector<HNode> t(1);
    t[0].name = "form";
    const auto add = [&](std::uint64_t parent, std::string name, std::uint8_t kind,
                         std::shared_ptr<const XfaProps> p) {
        HNode n;
        n.parent = parent;
        n.name = name;
        n.kind = kind;
        const std::string ps = t[parent].som;
        n.som = (ps.empty() ? "" : ps + ".") + name + "[0]";
        if (p) n.properties = std::move(p);
        t.push_back(std::move(n));
        t[parent].children.push_back(t.size() - 1);
    };
    add(0, "form1", dovel_js::xfa::host::kSubform, nullptr);
    add(1, "F", dovel_js::xfa::host::kField, std::move(field));
    add(1, "D", dovel_js::xfa::host::kDraw, std::move(draw));
    add(1, "S", dovel_js::xfa::host::kSubform, std::move(subform));
    return dovel_js::xfa::host::XHost(std::move(t), "", {});
}

}  // namespace xfa_props_test
