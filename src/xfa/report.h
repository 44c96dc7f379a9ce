// The report of an XFA layout made when a form is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dovel_xfa {

struct Report {
    std::vector<std::string> warnings;
    std::uint64_t pages = 0;
    std::uint64_t fields = 0;
    std::uint64_t xfa_bytes = 0;  // the length of the XFA text read
    // False when laying out again wrote nothing: the document held the pages
    // and fields the layout writes.
    bool wrote = true;
};

}  // namespace dovel_xfa
