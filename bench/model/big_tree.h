// A large generated page tree shared by the page-walk benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>

#include "model/memory_source.h"

namespace dovel_bench {

// A balanced tree: intermediate nodes of 1,000 pages each, resources and
// media box inherited from the root.
inline dovel_model::MemorySource big_tree(std::uint32_t pages) {
    using dovel_cos::object::Array;
    using dovel_cos::object::Dict;
    using dovel_cos::object::Object;
    dovel_model::MemorySource doc;
    doc.trailer_dict.set("Root", Object::reference(1, 0));
    Dict catalog;
    catalog.set("Type", Object::name("Catalog"));
    catalog.set("Pages", Object::reference(2, 0));
    doc.put(1, Object(std::move(catalog)));
    const std::uint32_t per_node = 1000;
    Array nodes;
    // Numbers below 10 are left for the fixed objects: 1 is the catalog, 2 the root of the tree, 3
    // the font reference.
    std::uint32_t next = 10;
    for (std::uint32_t first = 0; first < pages; first += per_node) {
        // A node takes one number and each of its pages two, one for the page and one for its
        // contents reference. The first node is 10 with pages 11, 13, 15 and so on; after 1,000
        // pages the second node is 2011.
        std::uint32_t node = next++;
        Array kids;
        // The minimum cuts the last node short: 2,500 pages give nodes of 1,000, 1,000 and 500.
        for (std::uint32_t k = first; k < std::min(pages, first + per_node); ++k) {
            Dict page;
            page.set("Type", Object::name("Page"));
            page.set("Parent", Object::reference(node, 0));
            page.set("Contents", Object::reference(next + 1, 0));
            kids.push_back(Object::reference(next, 0));
            doc.put(next, Object(std::move(page)));
            next += 2;
        }
        Dict n;
        n.set("Type", Object::name("Pages"));
        n.set("Kids", Object(std::move(kids)));
        nodes.push_back(Object::reference(node, 0));
        doc.put(node, Object(std::move(n)));
    }
    Dict font;
    font.set("F1", Object::reference(3, 0));
    Dict resources;
    resources.set("Font", Object(std::move(font)));
    Dict root;
    root.set("Type", Object::name("Pages"));
    // Count is the number of pages, not of direct children: 100,000 pages give a Count of 100,000
    // but only 100 entries in Kids.
    root.set("Count", Object(static_cast<std::int64_t>(pages)));
    root.set("Kids", Object(std::move(nodes)));
    root.set("Resources", Object(std::move(resources)));
    root.set("MediaBox", Object(Array{0, 0, 612, 792}));
    doc.put(2, Object(std::move(root)));
    return doc;
}

}  // namespace dovel_bench
