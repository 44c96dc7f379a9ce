#include "engine/draws_text.h"

#include "content/ops.h"

namespace dovel_engine::session::save {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// The dictionary a value resolves to (a stream's own dictionary for a
// stream); none otherwise.
const Dict* dict_of(const std::shared_ptr<const Object>& value) {
    if (!value) return nullptr;
    if (const Dict* d = value->as_dict()) return d;
    if (const auto* s = value->as_stream()) return &s->dict;
    return nullptr;
}

}  // namespace

bool stream_draws_text(const dovel_cos::document::Document& doc, const dovel_cos::object::Stream& stream,
                       std::uint8_t& budget) {
    auto decoded = stream.decoded_within(kTextSearchDecodeLimit);
    if (!decoded) return false;
    std::shared_ptr<const Object> resources_holder, xobjects_holder;
    const Dict* xobjects = nullptr;
    if (const Object* r = stream.dict.get("Resources")) {
        resources_holder = doc.resolve(*r);
        if (const Dict* resources = dict_of(resources_holder)) {
            if (const Object* x = resources->get("XObject")) {
                xobjects_holder = doc.resolve(*x);
                xobjects = xobjects_holder ? xobjects_holder->as_dict() : nullptr;
            }
        }
    }
    auto ops = dovel_content::ops(*decoded);
    while (auto op = ops.next()) {
        const std::string& name = op->operator_;
        if (name == "Tj" || name == "TJ" || name == "'" || name == "\"") return true;
        if (name != "Do" || !xobjects || op->operands.empty()) continue;
        const auto xname = op->operands.front().as_name();
        if (!xname) continue;
        const Object* entry = xobjects->get(*xname);
        if (!entry) continue;
        const auto target = doc.resolve(*entry);
        const auto* form = target ? target->as_stream() : nullptr;
        if (!form) continue;
        const Object* subtype = form->dict.get("Subtype");
        if (!subtype || !subtype->is_name("Form")) continue;
        if (budget == 0) return true;
        --budget;
        if (stream_draws_text(doc, *form, budget)) return true;
    }
    return false;
}

std::vector<dovel_cos::object::ObjRef> references_of(const dovel_cos::document::Document& doc,
                                                     const std::vector<std::uint32_t>& numbers) {
    std::vector<dovel_cos::object::ObjRef> out;
    out.reserve(numbers.size());
    for (std::uint32_t n : numbers) out.push_back(dovel_cos::object::ObjRef{n, doc.generation(n)});
    return out;
}

}  // namespace dovel_engine::session::save
