// What the pages an edit leaves alone still draw: the edits that rewrite
// shared objects in place copy those instead.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "edit/images/common.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_edit {

// Every object reached from the resources of the pages not in `pages` and
// from the comment appearances of those pages (of every page when
// `every_appearance`), each once. `children(resources, work)` appends to
// `work` what one resources entry leads to; a stream reached is followed
// through its own resources.
template <typename Children>
std::unordered_set<dovel_cos::object::ObjRef> reached_elsewhere(const dovel_cos::document::Document& doc,
                                                                std::span<const std::uint64_t> pages,
                                                                bool every_appearance, Children children) {
    using dovel_cos::object::Object;
    std::unordered_set<dovel_cos::object::ObjRef> out;
    std::vector<Object> work;
    const std::unordered_set<std::uint64_t> chosen(pages.begin(), pages.end());
    const auto list = dovel_model::pages(doc);
    for (std::uint64_t i = 0; i < list.size(); ++i) {
        const bool left_alone = !chosen.contains(i);
        if (left_alone) children(list[i].dict.get("Resources"), work);
        if (left_alone || every_appearance) images::detail::push_appearances(doc, list[i].dict, work);
    }
    while (!work.empty()) {
        Object next = std::move(work.back());
        work.pop_back();
        const auto ref = next.as_ref();
        if (!ref || !out.insert(*ref).second) continue;
        auto loaded = doc.try_get_reference(ref->num, ref->generation);
        if (!loaded || !*loaded) continue;
        if (const auto* s = (*loaded)->as_stream()) children(s->dict.get("Resources"), work);
    }
    return out;
}

}  // namespace dovel_edit
