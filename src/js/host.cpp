/*
 * Holds the script host's per-run state and gives natives guarded access to the snapshot list. A
 * `Host` sits in a `Cell` in the engine context, and natives reach it through a `Borrow`, which
 * counts readers or marks one writer. A `FieldRef` becomes a list position through the hash tables
 * of `FieldLookup`; `read` then copies that snapshot, while `write` changes it in a list the run
 * owns. Requests pass through one gate that charges their text to a shared allowance. The
 * remaining functions turn script values into bounded texts and stored values into what scripts
 * see.
 */
#include "js/host.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "js/xfa/model.h"

namespace dovel_js::host {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Testing against `kMax - b` avoids computing a sum that could wrap: with b = 1, an a of `kMax`
// gives `kMax`, not 0.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

}  // namespace

// Leaves `range` false; a RangeError needs an `Error` built with `range` set.
Error error(std::string message) { return Error{std::move(message), false}; }

void push(duk_context* ctx, const Error& e) {
    // The message goes in as an argument of "%s", so a percent sign in a field name or script text
    // is not read as a format.
    duk_push_error_object_raw(ctx, e.range ? DUK_ERR_RANGE_ERROR : DUK_ERR_TYPE_ERROR, nullptr, 0, "%s",
                              e.message.c_str());
}

void raise(duk_context* ctx, const Error& e) {
    push(ctx, e);
    (void)duk_throw(ctx);
    // duk_throw does not come back; this line lets the function keep its [[noreturn]] promise for
    // the compiler.
    throw std::logic_error("unreachable");
}

SnapshotKey key_of(const model::FieldState& f) {
    // A snapshot with an identity leaves its name out of the key: identity 7 with stamp 2 gives
    // ("", 7, 2) whatever the name.
    return {f.identity ? std::string() : f.name, f.identity, f.stamp};
}

FieldLookup::FieldLookup(Fields list) : list_(std::move(list)) {
    // A null list becomes an empty one, so the lookups can dereference `list_` without a test.
    if (!list_) list_ = std::make_shared<const std::vector<model::FieldState>>();
}

namespace {

std::uint64_t text_hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

std::uint64_t id_hash(model::PackedRef id) {
    // The low bits of a product depend only on the low bits of the id, and the tables pick slots
    // by low bits. The shift folds higher bits down, so ids that differ only high up can still
    // spread out.
    std::uint64_t h = id * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// A power of two at least twice `entries` (load at most one half).
std::size_t slots_for(std::size_t entries) {
    // 8 entries give 16 slots, 9 give 32. The power of two lets callers mask instead of divide,
    // and the half that stays empty is what ends every probe loop.
    std::size_t n = 16;
    while (n < entries * 2) n *= 2;
    return n;
}

bool prefix_match(std::string_view name, std::string_view prefix) {
    // The size test comes first so that the index into `name` is in range. For the prefix "a",
    // "a.b" matches, while "a" and "ab" do not.
    return name.size() > prefix.size() && name[prefix.size()] == '.' && name.starts_with(prefix);
}

}  // namespace

// Makes two passes: the first counts keys to size the table once, the second inserts them in list
// order. Duplicates are counted too, so the table can be larger than needed but not too small. If
// a size would not fit the 32-bit slot fields, it sets `walk` and leaves `slots` empty.
void FieldLookup::build(TextIndex& index, Kind kind) const {
    const auto& list = *list_;
    if (list.size() > kMaxIndexed) {
        index.walk = true;
        return;
    }
    std::size_t entries = 0;
    for (const auto& f : list) {
        if (f.name.size() > kMaxIndexed) {
            index.walk = true;
            return;
        }
        // Each dot ends one prefix: "a.b.c" has two dots and yields the keys "a" and "a.b".
        if (kind == Kind::Prefixes)
            entries += static_cast<std::size_t>(std::count(f.name.begin(), f.name.end(), '.'));
        else if (kind == Kind::Names || !f.identity)
            ++entries;
    }
    index.slots.assign(slots_for(entries), TextSlot{});
    const std::size_t mask = index.slots.size() - 1;
    const auto insert = [&](std::string_view key, std::size_t i) {
        const std::uint64_t h = text_hash(key);
        // The slot position comes from the low bits of the hash, so the high bits kept as tag
        // reject most different keys before any text is compared.
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t s = h & mask;; s = (s + 1) & mask) {
            TextSlot& slot = index.slots[s];
            if (slot.at == 0) {
                // Positions are stored plus one, which keeps 0 free to mean an empty slot.
                slot = TextSlot{tag, static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(key.size())};
                return;
            }
            if (slot.tag == tag && slot.size == key.size() &&
                std::string_view(list[slot.at - 1].name).substr(0, slot.size) == key)
                return;  // the first occurrence holds
        }
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string_view name = list[i].name;
        if (kind == Kind::Prefixes) {
            for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1))
                insert(name.substr(0, dot), i);
        } else if (kind == Kind::Names || !list[i].identity) {
            insert(name, i);
        }
    }
}

// Gives the same answer by either route, the earliest matching position. The probe must start and
// step exactly as the insertion in `build` does, and `walk` must be tested first, because a walked
// index has no slots to mask.
std::optional<std::size_t> FieldLookup::find(const TextIndex& index, Kind kind, std::string_view key) const {
    const auto& list = *list_;
    if (index.walk) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string_view name = list[i].name;
            if (kind == Kind::Prefixes ? prefix_match(name, key)
                                       : name == key && (kind == Kind::Names || !list[i].identity))
                return i;
        }
        return std::nullopt;
    }
    // No indexed name is longer than this, so such a key cannot be present.
    if (key.size() > kMaxIndexed) return std::nullopt;
    const std::uint64_t h = text_hash(key);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
        const TextSlot& slot = index.slots[s];
        // Nothing is ever removed from the table, so an empty slot proves that the key was not
        // inserted.
        if (slot.at == 0) return std::nullopt;
        if (slot.tag == tag && slot.size == key.size() &&
            std::string_view(list[slot.at - 1].name).substr(0, slot.size) == key)
            return slot.at - 1;
    }
}

std::optional<std::size_t> FieldLookup::by_name(std::string_view name) const {
    if (!names_) build(names_.emplace(), Kind::Names);
    return find(*names_, Kind::Names, name);
}

std::optional<std::size_t> FieldLookup::by_prefix(std::string_view prefix) const {
    if (!prefixes_) build(prefixes_.emplace(), Kind::Prefixes);
    return find(*prefixes_, Kind::Prefixes, prefix);
}

// Works like the text indexes but stores the id in the slot. Emptiness is judged by `at`, not by
// the id, so an id of 0 is an ordinary key.
std::optional<std::size_t> FieldLookup::by_identity(model::PackedRef id) const {
    const auto& list = *list_;
    if (list.size() > kMaxIndexed) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].identity == id) return i;
        return std::nullopt;
    }
    if (!identities_) {
        std::size_t entries = 0;
        for (const auto& f : list) entries += f.identity ? 1 : 0;
        auto& slots = identities_.emplace(slots_for(entries), IdSlot{});
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].identity) continue;
            const model::PackedRef key = *list[i].identity;
            for (std::size_t s = id_hash(key) & mask;; s = (s + 1) & mask) {
                if (slots[s].at == 0) {
                    slots[s] = IdSlot{key, static_cast<std::uint32_t>(i + 1)};
                    break;
                }
                if (slots[s].id == key) break;  // the first occurrence holds
            }
        }
    }
    const auto& slots = *identities_;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t s = id_hash(id) & mask;; s = (s + 1) & mask) {
        if (slots[s].at == 0) return std::nullopt;
        if (slots[s].id == id) return slots[s].at - 1;
    }
}

// Skips a snapshot that has an identity even if it comes earlier: with "x" at 0 carrying an
// identity and "x" at 3 without one, the result is 3.
std::optional<std::size_t> FieldLookup::by_name_without_identity(std::string_view name) const {
    if (!loose_names_) build(loose_names_.emplace(), Kind::LooseNames);
    return find(*loose_names_, Kind::LooseNames, name);
}

const FieldLookup& Host::names() {
    // The lookup shares ownership of the list it was built from, so its positions stay readable
    // after `own_fields` puts a copy into `fields`.
    if (!lookup) lookup = std::make_shared<const FieldLookup>(fields);
    return *lookup;
}

void Host::drop() {
    if (dropped < kMax) ++dropped;
}

std::vector<model::FieldState>& Host::own_fields() {
    // A list another holder shares (a rollback point, say) is copied first.
    // (The lookup may hold it as well: its names stay those of a copy.)
    const long holders = 2 + (lookup && lookup->list() == owned_ ? 1 : 0);
    // `owned_` and `fields` account for two references, and a lookup over the same list for a
    // third. One more means somebody else still reads this list, and writing in place would change
    // what they hold.
    if (!owned_ || owned_ != fields || owned_.use_count() > holders) {
        owned_ = fields ? std::make_shared<std::vector<model::FieldState>>(*fields)
                        : std::make_shared<std::vector<model::FieldState>>();
        fields = owned_;
    }
    return *owned_;
}

// Clips the texts first and charges what is left, so a long address costs only its clipped size.
// Request types without a branch here cost nothing but still count toward `kMaxRequests`. Each
// refusal adds to the dropped count.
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
                    // Resetting "a" and "bc" costs (1 + 24) + (2 + 24) = 51.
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
    // The first test keeps the subtraction in the second from wrapping. A refused request leaves
    // `text_total` alone, so a smaller one may still fit later.
    if (cost > kTextAllowance || text_total > kTextAllowance - cost) {
        drop();
        return false;
    }
    text_total += cost;
    requests.push_back(std::move(r));
    return true;
}

// Conflicts throw before any counter changes, and the destructor does not run for a borrow that
// failed to construct, so the cell's state stays balanced.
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
    // A borrow that was moved from has no cell and must not release it a second time.
    if (!cell_) return;
    if (write_)
        cell_->writer = false;
    else
        --cell_->readers;
}

void install(engine::Context& ctx, std::shared_ptr<Host> h) { ctx.host_data().put(std::make_shared<Cell>(std::move(h))); }

std::shared_ptr<Host> take(engine::Context& ctx) {
    auto cell = ctx.host_data().take<Cell>();
    // Empties the cell as well as removing it, so a borrow still alive at this point would find no
    // host.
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
    // Builds the lookup if needed even under a read borrow, since a `Borrow` hands out a mutable
    // `Host`.
    const auto& names = (*h)->names();
    if (field.identity) {
        auto at = names.by_identity(*field.identity);
        if (!at) return std::unexpected(error(fmt::format("no field named {}", field.name)));
        // The index knows only the first snapshot of an identity. With identity 5 at position 2
        // (stamp 1) and position 6 (stamp 3), a reference with stamp 3 fails here and the walk
        // below finds 6.
        if (list[*at].stamp == field.stamp) return *at;
    } else {
        auto at = names.by_name(field.name);
        if (!at) return std::unexpected(error(fmt::format("no field named {}", field.name)));
        // Without an identity the name alone decides; the stamp is not compared.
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
    // The read borrow taken inside `field_index` has ended when it returns; were it still held,
    // `host_mut` below would throw.
    auto i = field_index(ctx, field);
    if (!i) return std::unexpected(i.error());
    auto h = host_mut(ctx);
    if (!h) return std::unexpected(h.error());
    auto& list = (*h)->own_fields();
    if (*i >= list.size()) return std::unexpected(error(kFieldGone));
    // Runs under the write borrow, so `change` must not call `host`, `read` or `write`: a second
    // borrow throws std::logic_error.
    change(list[*i]);
    (*h)->changed_fields.insert(*i);
    return {};
}

std::string text(duk_context* ctx, duk_idx_t idx) {
    if (duk_is_null_or_undefined(ctx, idx)) return {};
    // Duktape counts symbols as strings, hence the extra test. A symbol goes on to duk_to_string,
    // which throws a TypeError.
    if (duk_is_string(ctx, idx) && !duk_is_symbol(ctx, idx)) return engine::utf8_of(ctx, idx);
    // Converts a copy so that the caller's stack value keeps its type. Converting an object can
    // run the script's own toString, so callers should hold no write borrow here.
    duk_dup(ctx, idx);
    duk_to_string(ctx, -1);
    std::string out = engine::utf8_of(ctx, -1);
    duk_pop(ctx);
    return out;
}

bool BoundedText::append(std::string_view s) {
    // The first test keeps `limit_ - s.size()` from wrapping. With a limit of 10 and 7 bytes held,
    // 3 more fit and 4 are refused.
    if (s.size() > limit_ || text_.size() > limit_ - s.size()) return false;
    text_.append(s);
    return true;
}

std::expected<std::string, Error> text_with_budget(duk_context* ctx, duk_idx_t idx, std::uint64_t budget,
                                                   std::string_view message) {
    if (duk_is_null_or_undefined(ctx, idx)) return std::string();
    // Every UTF-16 unit needs at least one byte in UTF-8, so a string with more units than the
    // budget is refused before it is converted. The byte count still decides afterwards: three "é"
    // pass a budget of 4 here but take 6 bytes and fail below.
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
    // Cutting before the UTF-8 conversion bounds its cost. A character takes at most two units, so
    // 8,194 units hold at least 4,097 characters, and a string cut here is still long enough for
    // `clip` to mark it as shortened.
    if (duk_get_length(ctx, -1) > kLineUnits) duk_substring(ctx, -1, 0, kLineUnits);
    std::string out = engine::utf8_of(ctx, -1);
    duk_pop(ctx);
    return xfa::model::clip(std::move(out));
}

std::expected<std::vector<std::string>, Error> strings(duk_context* ctx, duk_idx_t idx) {
    std::vector<std::string> out;
    if (duk_is_null_or_undefined(ctx, idx)) return out;
    // The pushes below would shift what a negative index refers to.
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
    // Written as a negation so that a NaN length is refused too. This also bounds the reserve
    // below.
    if (!(len <= static_cast<double>(kMaxArrayLength)))
        return std::unexpected(error(fmt::format("array length exceeds {}", kMaxArrayLength)));
    const auto n = static_cast<std::uint64_t>(len > 0 ? len : 0);
    std::uint64_t left = kStringsAllowance;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
        // All elements draw on one allowance: after "ab", 33,554,430 bytes are left for the rest.
        // A null, undefined or absent element becomes an empty text, so positions are kept.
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
    // std::from_chars does not accept a leading plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number: "+0.25" gives 0.25, while "0.5x", an empty text or a value
    // out of range gives 0.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
    return v;
}

}  // namespace

// Leaves one new array on the stack. The first entry stays text and the others become numbers:
// "RGB", "1", "0", "0" gives ["RGB", 1, 0, 0]. With no stored colour the array is ["T"].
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
        // The first value that is neither "Off" nor empty counts as the chosen state: "Off", "Yes"
        // gives "Yes", and "Off" alone gives nothing.
        for (const auto& v : stored)
            if (v != "Off" && !v.empty()) return {v};
        return {};
    }
    if (kind == model::kListbox) return stored;
    if (stored.empty()) return {};
    // Other kinds show only their first value, even when it is empty.
    return {stored.front()};
}

}  // namespace dovel_js::host
