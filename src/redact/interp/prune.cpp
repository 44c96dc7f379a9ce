#include "redact/interp/prune.h"

#include "content/ops.h"

namespace dovel_redact::interp::prune {

void names_drawn(std::set<std::string>& names, std::span<const std::uint8_t> content) {
    auto reader = dovel_content::ops(content);
    dovel_content::Op op;
    while (reader.next_into(op))
        if (op.operator_ == "Do")
            if (auto name = op.name_back(0)) names.emplace(*name);
}

bool inherits_resources(const Document& doc, const Object& resources) {
    return dict_of(doc.resolve(resources).get()) == nullptr;
}

}  // namespace dovel_redact::interp::prune
