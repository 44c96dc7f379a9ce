// Test helpers: a small form built in code and one-call script runs.
#pragma once

#include <string>
#include <vector>

#include "js/formcalc/interp.h"
#include "js/formcalc/parser.h"
#include "js/xfa/host.h"

namespace formcalc_test {

using dovel_js::xfa::host::HNode;

// Appends a node under `parent` and returns its index.
inline std::uint64_t add(std::vector<HNode>& t, std::uint64_t parent, std::string name, std::uint8_t kind,
                         std::string value = "", std::uint64_t instance = 0) {
    HNode n;
    n.parent = parent;
    n.name = std::move(name);
    n.kind = kind;
    n.value = std::move(value);
    n.instance_index = instance;
    const std::string& ps = t[parent].som;
    n.som = (ps.empty() ? "" : ps + ".") + n.name + "[" + std::to_string(instance) + "]";
    t.push_back(std::move(n));
    t[parent].children.push_back(t.size() - 1);
    return t.size() - 1;
}

// form (0) > form1 (1) > Page1 (2) > Row[0..2] (3, 5, 7) each with Amount
// (4, 6, 8: 10, 20, 30, numeric) ; Page1 > Total (9, field) ; Page1 > Note
// (10, text field "12") ; Page1 > Sub (11, subform) > Deep (12, field "d").
inline std::vector<HNode> sample_form() {
    std::vector<HNode> t(1);
    t[0].name = "form";
    t[0].kind = 0;
    const auto f1 = add(t, 0, "form1", 1);
    const auto page = add(t, f1, "Page1", 1);
    for (int i = 0; i < 3; ++i) {
        const auto row = add(t, page, "Row", 1, "", static_cast<std::uint64_t>(i));
        t[row].repeatable = true;
        t[row].min_occurs = 1;
        t[row].max_occurs = 10;
        const auto a = add(t, row, "Amount", 2, std::to_string(10 * (i + 1)));
        t[a].numeric = true;
    }
    add(t, page, "Total", 2);
    add(t, page, "Note", 2, "12");
    const auto sub = add(t, page, "Sub", 1);
    add(t, sub, "Deep", 2, "d");
    return t;
}

struct Outcome {
    std::string text;   // the result text, or the error
    bool ok = false;
    std::vector<dovel_js::xfa::model::XfaEffect> effects;
};

// Runs a script for the node whose SOM expression is `target`.
inline Outcome run(const std::string& source, std::vector<HNode> table = sample_form(),
                   const std::string& target = "", std::uint64_t loops = 1000000, std::uint64_t depth = 128) {
    auto stmts = dovel_js::formcalc::parser::parse(source);
    if (!stmts) return {stmts.error(), false, {}};
    dovel_js::xfa::host::XHost host(std::move(table), target, {"Title", 2, 5, false});
    dovel_js::formcalc::Interp in(host, {"click", "", "new", ""}, std::chrono::seconds(30), loops, depth);
    auto r = in.block(*stmts);
    if (!r) return {r.error(), false, host.effects};
    return {in.to_str(in.deref(std::move(r->second))), true, host.effects};
}

}  // namespace formcalc_test
