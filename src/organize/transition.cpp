#include "organize/transition.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "organize/pages.h"

namespace dovel_organize::transition {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

std::unexpected<OrganizeError> refuse(std::string text) {
    return std::unexpected(OrganizeError::message(std::move(text)));
}

// The text in double quotes, with quotes, backslashes and control
// characters escaped by a backslash.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

bool one_of(std::string_view style, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), style) != set.end();
}

std::expected<void, OrganizeError> check(const Transition& t) {
    if (std::find(kStyles.begin(), kStyles.end(), t.style) == kStyles.end()) {
        return refuse(fmt::format("unknown transition style {}; one of {}", quoted(t.style),
                                  fmt::join(kStyles, ", ")));
    }
    if (!std::isfinite(t.duration) || t.duration < 0) {
        return refuse("the transition duration must be zero or more seconds");
    }
    if (t.direction &&
        std::find(kDirections.begin(), kDirections.end(), *t.direction) == kDirections.end()) {
        return refuse(fmt::format("the direction must be one of [{}] degrees",
                                  fmt::join(kDirections, ", ")));
    }
    if (!std::isfinite(t.fly_scale) || !(t.fly_scale > 0)) {
        return refuse("the Fly scale must be more than zero");
    }
    return {};
}

Dict trans_dict(const Transition& t) {
    Dict d;
    d.set("Type", Object::name("Trans"));
    d.set("S", Object::name(t.style));
    if (t.duration != 1) d.set("D", Object(static_cast<double>(t.duration)));
    const std::string_view s = t.style;
    if (one_of(s, {"Split", "Blinds"}) && !t.horizontal) d.set("Dm", Object::name("V"));
    if (one_of(s, {"Split", "Box", "Fly"}) && !t.inward) d.set("M", Object::name("O"));
    if (one_of(s, {"Wipe", "Glitter", "Fly", "Push", "Cover", "Uncover"}) && t.direction &&
        *t.direction != 0) {
        d.set("Di", Object(static_cast<std::int64_t>(*t.direction)));
    }
    if (s == "Fly" && !t.direction) d.set("Di", Object::name("None"));
    if (s == "Fly" && t.fly_scale != 1) d.set("SS", Object(static_cast<double>(t.fly_scale)));
    if (s == "Fly" && t.opaque) d.set("B", Object(true));
    return d;
}

}  // namespace

std::expected<void, OrganizeError> set_transition(Document& doc,
                                                  const std::vector<std::uint64_t>& pages,
                                                  const TransitionSpec& wanted) {
    if (wanted.transition) {
        if (auto ok = check(*wanted.transition); !ok) return ok;
    }
    if (wanted.display && (!std::isfinite(*wanted.display) || *wanted.display < 0)) {
        return refuse("the display time must be zero or more seconds");
    }
    auto items = walk(doc);
    if (!items) return std::unexpected(items.error());
    if (auto ok = check_pages(pages, items->size()); !ok) return ok;
    std::optional<Dict> trans;
    if (wanted.transition) trans = trans_dict(*wanted.transition);

    for (std::uint64_t i : pages) {
        const ObjRef ref = (*items)[i].first;
        auto loaded = doc.get(ref.num, ref.generation);
        Object page = loaded ? *loaded : Object();
        Dict* d = page.as_dict_mut();
        if (!d) {
            if (auto* s = page.as_stream_mut()) d = &s->dict;
        }
        if (!d) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(ref)));
        if (trans) {
            d->set("Trans", Object(*trans));
        } else {
            d->remove("Trans");
        }
        if (wanted.display) {
            d->set("Dur", Object(static_cast<double>(*wanted.display)));
        } else {
            d->remove("Dur");
        }
        if (auto stored = doc.set_existing(ref.num, ref.generation, std::move(page)); !stored) {
            return std::unexpected(OrganizeError(stored.error()));
        }
    }
    return {};
}

}  // namespace dovel_organize::transition
