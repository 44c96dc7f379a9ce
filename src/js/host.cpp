#include "js/host.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "js/xfa/model.h"

namespace dovel_js::host {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

}  // namespace

Error error(std::string message) { return Error{std::move(message), false}; }

void push(duk_context* ctx, const Error& e) {
    duk_push_error_object_raw(ctx, e.range ? DUK_ERR_RANGE_ERROR : DUK_ERR_TYPE_ERROR, nullptr, 0, "%s",
                              e.message.c_str());
}

void raise(duk_context* ctx, const Error& e) {
    push(ctx, e);
    (void)duk_throw(ctx);
    throw std::logic_error("unreachable");
}

SnapshotKey key_of(const model::FieldState& f) {
    return {f.identity ? std::string() : f.name, f.identity, f.stamp};
}

FieldLookup::FieldLookup(Fields list) : list_(std::move(list)) {
    if (!list_) list_ = std::make_shared<const std::vector<model::FieldState>>();
}

namespace {

std::optional<std::size_t> find_in(const std::unordered_map<std::string_view, std::size_t>& index,
                                   std::string_view key) {
    auto it = index.find(key);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<std::size_t> FieldLookup::by_name(std::string_view name) const {
    if (!names_) {
        names_.emplace();
        names_->reserve(list_->size());
        for (std::size_t i = 0; i < list_->size(); ++i) names_->try_emplace((*list_)[i].name, i);
    }
    return find_in(*names_, name);
}

std::optional<std::size_t> FieldLookup::by_prefix(std::string_view prefix) const {
    if (!prefixes_) {
        prefixes_.emplace();
        for (std::size_t i = 0; i < list_->size(); ++i) {
            const std::string_view name = (*list_)[i].name;
            for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1))
                prefixes_->try_emplace(name.substr(0, dot), i);
        }
    }
    return find_in(*prefixes_, prefix);
}

std::optional<std::size_t> FieldLookup::by_identity(model::PackedRef id) const {
    if (!identities_) {
        identities_.emplace();
        identities_->reserve(list_->size());
        for (std::size_t i = 0; i < list_->size(); ++i)
            if ((*list_)[i].identity) identities_->try_emplace(*(*list_)[i].identity, i);
    }
    auto it = identities_->find(id);
    if (it == identities_->end()) return std::nullopt;
    return it->second;
}

std::optional<std::size_t> FieldLookup::by_name_without_identity(std::string_view name) const {
    if (!loose_names_) {
        loose_names_.emplace();
        for (std::size_t i = 0; i < list_->size(); ++i)
            if (!(*list_)[i].identity) loose_names_->try_emplace((*list_)[i].name, i);
    }
    return find_in(*loose_names_, name);
}

const FieldLookup& Host::names() {
    if (!lookup) lookup = std::make_shared<const FieldLookup>(fields);
    return *lookup;
}

void Host::drop() {
    if (dropped < kMax) ++dropped;
}

std::vector<model::FieldState>& Host::own_fields() {
    if (!owned_ || owned_ != fields) {
        owned_ = fields ? std::make_shared<std::vector<model::FieldState>>(*fields)
                        : std::make_shared<std::vector<model::FieldState>>();
        fields = owned_;
    }
    return *owned_;
}

bool Host::request(model::Request r) {
    if (requests.size() >= kMaxRequests) {
        drop();
        return false;
    }
    std::uint64_t cost = 0;
    std::visit(
        [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, model::request::Reset>) {
                for (auto& name : v.names) {
                    name = xfa::model::clip(std::move(name));
                    cost = sat_add(cost, sat_add(name.size(), kResetNameCost));
                }
            } else if constexpr (std::is_same_v<T, model::request::Url> ||
                                 std::is_same_v<T, model::request::Submit>) {
                v.address = xfa::model::clip(std::move(v.address));
                cost = v.address.size();
            } else if constexpr (std::is_same_v<T, model::request::Focus> ||
                                 std::is_same_v<T, model::request::FocusField>) {
                v.name = xfa::model::clip(std::move(v.name));
                cost = v.name.size();
            } else if constexpr (std::is_same_v<T, model::request::Attachment>) {
                cost = v.name.size();
            }
        },
        r.v);
    if (cost > kTextAllowance || text_total > kTextAllowance - cost) {
        drop();
        return false;
    }
    text_total += cost;
    requests.push_back(std::move(r));
    return true;
}

Borrow::Borrow(std::shared_ptr<Cell> cell, bool write) : cell_(std::move(cell)), write_(write) {
    if (write_) {
        if (cell_->writer || cell_->readers > 0) throw std::logic_error("the script host is already borrowed");
        cell_->writer = true;
    } else {
        if (cell_->writer) throw std::logic_error("the script host is borrowed for writing");
        ++cell_->readers;
    }
}

Borrow::~Borrow() {
    if (!cell_) return;
    if (write_)
        cell_->writer = false;
    else
        --cell_->readers;
}

void install(engine::Context& ctx, std::shared_ptr<Host> h) { ctx.host_data().put(std::make_shared<Cell>(std::move(h))); }

std::shared_ptr<Host> take(engine::Context& ctx) {
    auto cell = ctx.host_data().take<Cell>();
    return cell ? cell->take() : nullptr;
}

namespace {

std::expected<Borrow, Error> borrow(duk_context* ctx, bool write) {
    auto cell = engine::context_of(ctx).host_data().get<Cell>();
    if (!cell) return std::unexpected(error(kNotSetUp));
    return Borrow(std::move(cell), write);
}

}  // namespace

std::expected<Borrow, Error> host(duk_context* ctx) { return borrow(ctx, false); }
std::expected<Borrow, Error> host_mut(duk_context* ctx) { return borrow(ctx, true); }

std::expected<std::size_t, Error> field_index(duk_context* ctx, const FieldRef& field) {
    auto h = host(ctx);
    if (!h) return std::unexpected(h.error());
    const auto& list = *(*h)->fields;
    const auto& names = (*h)->names();
    if (field.identity) {
        auto at = names.by_identity(*field.identity);
        if (!at) return std::unexpected(error(fmt::format("no field named {}", field.name)));
        if (list[*at].stamp == field.stamp) return *at;
    } else {
        auto at = names.by_name(field.name);
        if (!at) return std::unexpected(error(fmt::format("no field named {}", field.name)));
        return *at;
    }
    // Snapshots sharing an identity but not its stamp: the first that matches.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (field.identity) {
            if (list[i].identity == field.identity && list[i].stamp == field.stamp) return i;
        } else if (list[i].name == field.name) {
            return i;
        }
    }
    return std::unexpected(error(fmt::format("no field named {}", field.name)));
}

std::expected<model::FieldState, Error> read(duk_context* ctx, const FieldRef& field) {
    auto i = field_index(ctx, field);
    if (!i) return std::unexpected(i.error());
    auto h = host(ctx);
    if (!h) return std::unexpected(h.error());
    return (*(*h)->fields)[*i];
}

std::expected<void, Error> write(duk_context* ctx, const FieldRef& field,
                                 const std::function<void(model::FieldState&)>& change) {
    auto i = field_index(ctx, field);
    if (!i) return std::unexpected(i.error());
    auto h = host_mut(ctx);
    if (!h) return std::unexpected(h.error());
    auto& list = (*h)->own_fields();
    if (*i >= list.size()) return std::unexpected(error(kFieldGone));
    change(list[*i]);
    (*h)->changed_fields.insert(*i);
    return {};
}

std::string text(duk_context* ctx, duk_idx_t idx) {
    if (duk_is_null_or_undefined(ctx, idx)) return {};
    if (duk_is_string(ctx, idx) && !duk_is_symbol(ctx, idx)) return engine::utf8_of(ctx, idx);
    duk_dup(ctx, idx);
    duk_to_string(ctx, -1);
    std::string out = engine::utf8_of(ctx, -1);
    duk_pop(ctx);
    return out;
}

bool BoundedText::append(std::string_view s) {
    if (s.size() > limit_ || text_.size() > limit_ - s.size()) return false;
    text_.append(s);
    return true;
}

std::expected<std::string, Error> text_with_budget(duk_context* ctx, duk_idx_t idx, std::uint64_t budget,
                                                   std::string_view message) {
    if (duk_is_null_or_undefined(ctx, idx)) return std::string();
    if (duk_is_string(ctx, idx) && !duk_is_symbol(ctx, idx) && engine::utf16_length(ctx, idx) > budget)
        return std::unexpected(error(std::string(message)));
    std::string converted = text(ctx, idx);
    BoundedText out(budget);
    if (!out.append(converted)) return std::unexpected(error(std::string(message)));
    return out.take();
}

std::string text_line(duk_context* ctx, duk_idx_t idx) {
    if (duk_is_null_or_undefined(ctx, idx)) return {};
    idx = duk_normalize_index(ctx, idx);
    duk_dup(ctx, idx);
    duk_to_string(ctx, -1);
    if (duk_get_length(ctx, -1) > kLineUnits) duk_substring(ctx, -1, 0, kLineUnits);
    std::string out = engine::utf8_of(ctx, -1);
    duk_pop(ctx);
    return xfa::model::clip(std::move(out));
}

std::expected<std::vector<std::string>, Error> strings(duk_context* ctx, duk_idx_t idx) {
    std::vector<std::string> out;
    if (duk_is_null_or_undefined(ctx, idx)) return out;
    idx = duk_normalize_index(ctx, idx);
    if (!duk_is_array(ctx, idx)) {
        auto one = text_with_budget(ctx, idx, kStringsAllowance, kStringArrayLimit);
        if (!one) return std::unexpected(one.error());
        out.push_back(std::move(*one));
        return out;
    }
    duk_get_prop_string(ctx, idx, "length");
    const double len = duk_to_number(ctx, -1);
    duk_pop(ctx);
    if (!(len <= static_cast<double>(kMaxArrayLength)))
        return std::unexpected(error(fmt::format("array length exceeds {}", kMaxArrayLength)));
    const auto n = static_cast<std::uint64_t>(len > 0 ? len : 0);
    std::uint64_t left = kStringsAllowance;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
        auto t = text_with_budget(ctx, -1, left, kStringArrayLimit);
        duk_pop(ctx);
        if (!t) return std::unexpected(t.error());
        left -= std::min<std::uint64_t>(left, t->size());
        out.push_back(std::move(*t));
    }
    return out;
}

namespace {

double parse_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
    return v;
}

}  // namespace

void colour(duk_context* ctx, const std::optional<model::ColourList>& stored) {
    duk_push_array(ctx);
    if (!stored || !*stored) {
        duk_push_string(ctx, "T");
        duk_put_prop_index(ctx, -2, 0);
        return;
    }
    const auto& list = **stored;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i == 0)
            duk_push_lstring(ctx, list[0].data(), list[0].size());
        else
            duk_push_number(ctx, parse_decimal(list[i]));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
}

std::vector<std::string> value_for(std::uint8_t kind, const std::vector<std::string>& stored) {
    if (kind == model::kCheckbox || kind == model::kRadiobutton) {
        for (const auto& v : stored)
            if (v != "Off" && !v.empty()) return {v};
        return {};
    }
    if (kind == model::kListbox) return stored;
    if (stored.empty()) return {};
    return {stored.front()};
}

}  // namespace dovel_js::host
