// Test helper: one node of a form snapshot as the caller hands it over.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "js/xfa/host.h"

namespace xfa_snapshot_test {

inline dovel_js::xfa::host::XfaNode leaf(std::string name, std::string som, std::uint8_t kind,
                                         std::string value = "") {
    dovel_js::xfa::host::XfaNode n;
    n.name = std::move(name);
    n.som = std::move(som);
    n.kind = kind;
    n.value = std::move(value);
    return n;
}

}  // namespace xfa_snapshot_test
