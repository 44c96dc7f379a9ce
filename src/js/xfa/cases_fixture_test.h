// Table cases shared by the script object tests: a script and the text of
// its completion value, or the start of its error's display text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "js/test_context.h"
#include "js/xfa/host.h"
#include "js/xfa/instances.h"

namespace xfa_cases_test {

struct Case {
    const char* script;
    const char* want;  // completion text, or the start of the error's display text
    bool ok = true;
};

inline void check(const dovel_js::testing::Ran& got, const Case& c) {
    EXPECT_EQ(got.ok, c.ok) << c.script << " → " << got.text;
    if (c.ok)
        EXPECT_EQ(got.text, c.want) << c.script;
    else
        EXPECT_TRUE(got.text.starts_with(c.want)) << c.script << " → " << got.text;
}

// Runs each case in a fresh realm of type R (which has `Ran run(source)`).
template <class R>
void run_fresh(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        R r;
        check(r.run(c.script), c);
    }
}

// A snapshot table built from the root ("form") down: each node added under
// a parent gets its instance index among same-named siblings and its SOM
// expression.
struct Table {
    std::vector<dovel_js::xfa::host::HNode> nodes;
    Table() : nodes(1) {
        nodes[0].name = "form";
        nodes[0].kind = dovel_js::xfa::host::kForm;
    }
    std::uint64_t add(std::uint64_t parent, std::string name, std::uint8_t kind) {
        dovel_js::xfa::host::HNode n;
        n.parent = parent;
        n.name = name;
        n.kind = kind;
        std::uint64_t index = 0;
        for (std::uint64_t c : nodes[parent].children) index += nodes[c].name == name;
        n.instance_index = index;
        n.som = dovel_js::xfa::instances::child_som(nodes[parent].som, name, index);
        nodes.push_back(std::move(n));
        nodes[parent].children.push_back(nodes.size() - 1);
        return nodes.size() - 1;
    }
};

}  // namespace xfa_cases_test
