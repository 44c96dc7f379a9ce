// A link found on a page: an annotation link or a web address in the text.
//
// Not built yet: link finding does not exist; the document's lazily filled
// list has this element type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dovel_annot::links {

struct LinkItem {
    std::size_t page = 0;
    std::array<float, 4> rect{};
    std::string target;
};

// What a link does when it is clicked.
//
// Not built yet: links can't be added or changed; this is the value the
// session's edit requests carry.
struct LinkAction {
    enum class Kind : std::uint8_t { GoToPage, Uri, Named, Launch };
    Kind kind = Kind::GoToPage;
    std::uint64_t page = 0;         // GoToPage: 0-based
    std::optional<double> left;     // GoToPage
    std::optional<double> top;      // GoToPage
    std::string target;             // the address, action name or file
};

}  // namespace dovel_annot::links
