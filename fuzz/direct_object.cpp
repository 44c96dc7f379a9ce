// The summary's direct reading of object-stream members against the COS
// lexer's object converted: wherever the direct reading gives an object, the
// lexer reads one too and its conversion is the same object; the highest
// number its references name is the one the load's walk notes; the entries
// told to a handoff are the lexer's own.
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <vector>

#include "common.h"
#include "cos/parser.h"
#include "render/direct_object.h"
#include "render/structure.h"

namespace {

namespace cos = dovel_cos::object;

std::uint32_t highest_named(const cos::Object& o, std::uint32_t depth) {
    if (depth > 200) return 0;
    std::uint32_t h = 0;
    if (const auto r = o.as_ref()) {
        if (r->num < std::numeric_limits<std::uint32_t>::max()) h = r->num;
    } else if (const cos::Array* a = o.as_array()) {
        for (const cos::Object& x : *a) h = std::max(h, highest_named(x, depth + 1));
    } else if (const cos::Dict* d = o.as_dict()) {
        for (const auto& [key, value] : *d) h = std::max(h, highest_named(value, depth + 1));
    }
    return h;
}

constexpr std::array<std::string_view, 4> kKeys = {"Type", "Subtype", "Kids", "T"};

void check_at(dovel_fuzz::Bytes data, std::size_t offset) {
    auto direct = dovel_render::structure::parse_direct(data, offset);
    if (!direct) return;
    dovel_cos::parser::Lexer lx(data, offset);
    auto parsed = lx.object();
    dovel_fuzz::check(parsed.has_value(), "a direct reading the lexer reads too");
    auto converted = dovel_render::structure::convert(*parsed, 0);
    dovel_fuzz::check(converted.has_value(), "a direct reading whose conversion succeeds");
    dovel_fuzz::check(*converted == direct->object, "the direct reading is the converted object");
    dovel_fuzz::check(highest_named(*parsed, 0) == direct->highest, "the highest number named as the walk's");
    auto entries = dovel_render::structure::cos_entries(direct->object, kKeys);
    if (!entries) return;
    const cos::Dict* d = parsed->as_dict();
    for (std::string_view key : kKeys) {
        const cos::Object* mine = entries->get(key);
        const cos::Object* theirs = d ? d->get(key) : nullptr;
        dovel_fuzz::check((mine == nullptr) == (theirs == nullptr), "the same entries told");
        if (mine) dovel_fuzz::check(*mine == *theirs, "the same values told");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Bytes bytes(data, size);
    check_at(bytes, 0);
    // Members start part way into a stream's data, the others after them.
    if (size > 1) check_at(bytes, data[0] % size);
    return 0;
}
