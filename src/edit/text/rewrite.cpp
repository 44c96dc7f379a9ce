#include "edit/text/rewrite.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "content/ops.h"

namespace dovel_edit::text::rewrite {

namespace {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

EditError fail(const char* text) { return EditError::message(text); }

// 0 or 1 from an integer or an integral finite real; none otherwise.
std::optional<int> mode_of(const Object& o) {
    if (o.kind() == Object::Kind::Integer) {
        const auto v = *o.as_int();
        if (v == 0 || v == 1) return static_cast<int>(v);
        return std::nullopt;
    }
    if (o.kind() == Object::Kind::Real) {
        const double v = *o.as_f64();
        if (v == 0.0 || v == 1.0) return static_cast<int>(v);
    }
    return std::nullopt;
}

}  // namespace

std::expected<bool, EditError> vertical_encoding(const dovel_cos::document::Document& doc,
                                                 const dovel_cos::object::Dict& font) {
    if (font.name("Subtype") != "Type0") return false;
    std::optional<Object> current;
    if (const Object* e = font.get("Encoding")) current = *e;
    std::vector<ObjRef> visited;
    for (std::size_t step = 0;; ++step) {
        if (!current) return false;
        if (auto ref = current->as_ref()) {
            if (std::find(visited.begin(), visited.end(), *ref) != visited.end())
                return std::unexpected(fail(kEncodingCyclic));
            visited.push_back(*ref);
        }
        auto shared = doc.resolve(*current);
        const Object resolved = shared ? *shared : Object();
        if (auto name = resolved.as_name()) return name->size() >= 2 && name->ends_with("-V");
        const auto* stream = resolved.as_stream();
        if (!stream) return std::unexpected(fail(kEncodingInvalid));
        if (const Object* w = stream->dict.get("WMode")) {
            const bool numeric = w->kind() == Object::Kind::Integer || w->kind() == Object::Kind::Real;
            auto mode = numeric ? mode_of(*w) : std::nullopt;
            if (!mode) return std::unexpected(fail(kWritingModeInvalid));
            if (*mode == 1) return true;
        }
        auto data = stream->decoded_within(kCMapLimit);
        if (!data) return std::unexpected(fail(kEncodingTooLarge));
        const auto parsed = dovel_content::parse(*data);
        std::optional<Object> next;
        bool decided = false;
        for (auto it = parsed.ops.rbegin(); it != parsed.ops.rend(); ++it) {
            if (it->operator_ != "def" || it->operands.empty() || !it->operands[0].is_name("WMode")) continue;
            if (it->operands.size() < 2) return std::unexpected(fail(kWritingModeInvalid));
            auto mode = mode_of(it->operands[1]);
            if (!mode) return std::unexpected(fail(kWritingModeInvalid));
            if (*mode == 1) return true;
            decided = true;
            break;
        }
        if (decided) return false;
        if (const Object* use = stream->dict.get("UseCMap")) {
            next = *use;
        } else {
            for (auto it = parsed.ops.rbegin(); it != parsed.ops.rend(); ++it)
                if (it->operator_ == "usecmap" && !it->operands.empty()) {
                    next = it->operands[0];
                    break;
                }
        }
        if (step + 1 >= kMaxEncodingSteps) return std::unexpected(fail(kEncodingTooDeep));
        current = std::move(next);
    }
}

}  // namespace dovel_edit::text::rewrite
