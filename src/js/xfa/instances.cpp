#include "js/xfa/instances.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "js/host.h"
#include "js/xfa/host.h"
#include "js/xfa/nodes.h"
#include "js/xfa/objects.h"
#include "js/xfa/proxy.h"

namespace dovel_js::xfa::instances {
namespace {

// The manager's (parent, name) inside one of its functions.
std::pair<std::uint64_t, std::string> own_target(duk_context* ctx) {
    proxy::data_of(ctx);
    auto target = target_of(ctx, -1);
    duk_pop(ctx);
    return target;
}

// The first argument as a count or position: none for a negative number,
// NaN or an infinity (a missing argument is NaN).
std::optional<std::uint64_t> number_arg(duk_context* ctx) {
    proxy::pad(ctx, 1);
    return proxy::position_of(duk_to_number(ctx, 0));
}

std::uint64_t count_of(const host::Handle& handle, std::uint64_t parent, std::string_view name) {
    auto h = handle.read();
    return nodes::instances(h->nodes, parent, name).size();
}

// The limit of the set an addition or removal would pass: its maximum when
// `adding` and it has that many, its minimum when removing and it has no
// more; none otherwise.
std::optional<std::uint64_t> passed_limit(const host::XHost& h, std::uint64_t parent, std::string_view name,
                                          bool adding) {
    const auto set = nodes::instances(h.nodes, parent, name);
    if (set.empty()) return std::nullopt;
    const host::HNode& m = h.nodes[set.front()];
    if (!m.repeatable) return std::nullopt;
    if (adding) {
        if (m.max_occurs && set.size() >= *m.max_occurs) return *m.max_occurs;
    } else if (m.min_occurs > 0 && set.size() <= m.min_occurs) {
        return m.min_occurs;
    }
    return std::nullopt;
}

[[noreturn]] void refuse(duk_context* ctx, std::string message) {
    dovel_js::host::Error e = dovel_js::host::error(std::move(message));
    e.range = true;
    dovel_js::host::raise(ctx, e);
}

duk_ret_t add(duk_context* ctx) {
    const auto [parent, name] = own_target(ctx);
    auto handle = host::host_or_throw(ctx);
    std::optional<std::uint64_t> made;
    std::optional<std::uint64_t> most;
    {
        auto h = handle.write();
        most = passed_limit(*h, parent, name, true);
        if (!most) made = h->add_instance(parent, name);
    }
    if (most) refuse(ctx, fmt::format(fmt::runtime(kAtMostInstances), name, *most));
    if (made)
        nodes::node_object(ctx, *made);
    else
        duk_push_null(ctx);
    return 1;
}

// "removeInstance" (magic 0) and "setInstances" or the "count" setter
// (magic 1).
duk_ret_t change(duk_context* ctx) {
    const auto n = number_arg(ctx);
    const auto [parent, name] = own_target(ctx);
    auto handle = host::host_or_throw(ctx);
    if (!n) return 0;
    std::optional<std::uint64_t> least;
    {
        auto h = handle.write();
        if (duk_get_current_magic(ctx) == 0) {
            least = passed_limit(*h, parent, name, false);
            if (!least) h->remove_instance(parent, name, *n);
        } else {
            h->set_instances(parent, name, *n);
        }
    }
    if (least) refuse(ctx, fmt::format(fmt::runtime(kAtLeastInstances), name, *least));
    return 0;
}

// moveInstance(from, to): both positions whole numbers of the set.
duk_ret_t move(duk_context* ctx) {
    proxy::pad(ctx, 2);
    const auto from = proxy::position_of(duk_to_number(ctx, 0));
    const auto to = proxy::position_of(duk_to_number(ctx, 1));
    const auto [parent, name] = own_target(ctx);
    auto handle = host::host_or_throw(ctx);
    bool moved = false;
    if (from && to) {
        auto h = handle.write();
        moved = h->move_instance(parent, name, *from, *to);
    }
    if (!moved) refuse(ctx, fmt::format(fmt::runtime(kCannotMove), name));
    return 0;
}

duk_ret_t count_get(duk_context* ctx) {
    const auto [parent, name] = own_target(ctx);
    duk_push_number(ctx, static_cast<double>(count_of(host::host_or_throw(ctx), parent, name)));
    return 1;
}

}  // namespace

std::pair<std::uint64_t, std::string> target_of(duk_context* ctx, duk_idx_t idx) {
    idx = duk_normalize_index(ctx, idx);
    duk_get_prop_string(ctx, idx, "parent");
    const double n = duk_to_number(ctx, -1);
    duk_pop(ctx);
    std::uint64_t parent = 0;
    if (std::isinf(n) && n > 0)
        parent = std::numeric_limits<std::uint64_t>::max();
    else if (!std::isnan(n) && n > 0)
        parent = proxy::position_of(n).value_or(0);
    duk_get_prop_string(ctx, idx, "name");
    std::string name = dovel_js::host::text(ctx, -1);
    duk_pop(ctx);
    return {parent, std::move(name)};
}

void manager(duk_context* ctx, std::uint64_t parent, std::string_view name) {
    auto handle = host::host_or_throw(ctx);
    double min = 0, max = -1;
    {
        auto h = handle.read();
        const auto set = nodes::instances(h->nodes, parent, name);
        if (!set.empty()) {
            const host::HNode& model = h->nodes[set.front()];
            min = static_cast<double>(model.min_occurs);
            if (model.max_occurs) max = static_cast<double>(*model.max_occurs);
        }
    }
    duk_push_object(ctx);
    const duk_idx_t obj = duk_get_top_index(ctx);
    duk_push_object(ctx);  // the hidden record
    const duk_idx_t record = duk_get_top_index(ctx);
    duk_push_number(ctx, static_cast<double>(parent));
    duk_put_prop_string(ctx, record, "parent");
    duk_push_lstring(ctx, name.data(), name.size());
    duk_put_prop_string(ctx, record, "name");

    duk_push_number(ctx, min);
    duk_put_prop_string(ctx, obj, "min");
    duk_push_number(ctx, max);
    duk_put_prop_string(ctx, obj, "max");
    proxy::push_carrying(ctx, add, record);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, obj, "addInstance");
    duk_put_prop_string(ctx, obj, "insertInstance");
    proxy::push_carrying(ctx, change, record, 0);
    duk_put_prop_string(ctx, obj, "removeInstance");
    proxy::push_carrying(ctx, change, record, 1);
    duk_put_prop_string(ctx, obj, "setInstances");
    proxy::push_carrying(ctx, move, record);
    duk_put_prop_string(ctx, obj, "moveInstance");
    duk_push_string(ctx, "instanceManager");
    duk_put_prop_string(ctx, obj, "className");
    proxy::push_carrying(ctx, count_get, record);
    proxy::push_carrying(ctx, change, record, 1);
    proxy::accessor(ctx, obj, "count");
    duk_pop(ctx);  // the record
}

}  // namespace dovel_js::xfa::instances
