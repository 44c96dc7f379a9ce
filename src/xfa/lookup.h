// One-pass lookups of the form-model readers: the first element child of
// each of several names, and the first attribute of each of several local
// names, so that an object's children and attributes are walked once
// instead of once per name.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "xfa/xml.h"

namespace dovel_xfa::lookup {

template <std::size_t N>
std::array<xml::Node, N> first_children(xml::Node e, const std::array<std::string_view, N>& names) {
    std::array<xml::Node, N> out{};
    std::size_t found = 0;
    for (xml::Node c = e.first_element(); c && found < N; c = c.next_element()) {
        const std::string_view n = c.local_name();
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == n) {
                if (!out[i]) {
                    out[i] = c;
                    ++found;
                }
                break;
            }
    }
    return out;
}

template <std::size_t N>
std::array<std::optional<std::string_view>, N> attributes(xml::Node e, const std::array<std::string_view, N>& names) {
    std::array<std::optional<std::string_view>, N> out{};
    e.has_attribute_where([&](std::string_view local, std::string_view value) {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == local) {
                if (!out[i]) out[i] = value;
                break;
            }
        return false;
    });
    return out;
}

}  // namespace dovel_xfa::lookup
