/*
 * Turns the destinations, name trees, actions and bookmarks of a PDF into page numbers, views and
 * link targets. The central step is dest(): a name or string goes through named_dest(), a
 * dictionary through its /D entry, and an array ends the chain with a page and a view.
 * action_target() and outline() build on it, and named_destination() runs the same search from
 * file bytes, first on a lazily read structure and then on the whole file. Name-tree nodes that
 * have been read are cached in the Inspector, and text budgets are passed by reference so that one
 * budget spans many strings. Depth limits and sets of visited objects stop walks through cyclic
 * data.
 */
#include "render/inspect/navigation.h"

#include <algorithm>
#include <cmath>

#include "carbel/reader.h"
#include "cos/object.h"
#include "cos/utf8.h"
#include "crypt/password.h"
#include "render/inspect/core.h"

namespace dovel_render::inspect::navigation {

using core::Destination;
using core::Inspector;
using model::DestView;
using model::LinkTarget;
using structure::Array;
using structure::Dictionary;
using structure::Object;
using structure::ObjectId;
using structure::array_of;
using structure::dict_or_stream;
using structure::entry;
using structure::integer_of;
using structure::name_of;
using structure::number_of;
using structure::reference_of;
using structure::string_of;

std::string text_string(std::span<const std::uint8_t> bytes) {
    dovel_cos::object::PdfString s(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return s.to_text();
}

namespace {

std::span<const std::uint8_t> as_span(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Re-encodes a UTF-8 name as PDFDocEncoding, one character at a time, and gives none at the first
// character that has no byte there. The UTF-8 bytes 43 61 66 C3 A9 become 43 61 66 E9, the form in
// which a file may store such a key.
std::optional<std::string> pdfdoc_form(const std::string& name) {
    std::string out;
    auto rest = as_span(name);
    while (!rest.empty()) {
        auto s = dovel_cos::utf8::step(rest);
        auto b = dovel_crypt::pdfdoc_byte(s.c);
        if (!b) return std::nullopt;
        out.push_back(static_cast<char>(*b));
        rest = rest.subspan(s.used);
    }
    return out;
}

// Tries the name in four ways, stopping at the first hit: its own bytes, its PDFDocEncoding bytes,
// the decoded text of the name-tree keys, and the decoded text of the keys in the catalog's
// /Dests. The first two can use the byte-ordered descent; the last two compare key by key.
std::optional<Destination> lookup(const structure::Structure& s, const std::string& name) {
    Inspector inspector(s);
    const Object* raw = inspector.named_dest(name);
    if (!raw) {
        if (auto form = pdfdoc_form(name)) raw = inspector.named_dest(*form);
    }
    if (!raw) {
        // Reaches keys stored in another form, such as UTF-16BE, whose bytes equal neither form
        // tried above although their text is the same.
        for (const auto& [key, value] : inspector.named_destinations()) {
            if (text_string(as_span(key)) == name) {
                raw = value;
                break;
            }
        }
    }
    if (!raw) {
        auto catalog = s.catalog();
        if (!catalog) return std::nullopt;
        const Object* dests = entry(**catalog, "Dests");
        const Dictionary* d = dests ? inspector.dict(*dests) : nullptr;
        if (!d) return std::nullopt;
        for (const auto& e : d->entries()) {
            if (text_string(as_span(e.key.view())) == name) {
                raw = &e.value;
                break;
            }
        }
    }
    if (!raw) return std::nullopt;
    // Starts at depth 1 because the name itself was level 0: dest() would likewise pass depth + 1
    // after looking it up.
    auto found = inspector.dest(*raw, 1);
    // dest() takes a page number from an array without comparing it with the page count, so [9
    // /Fit] in a two-page file comes back as page 9 and is dropped here.
    if (!found || found->first >= inspector.pages().size()) return std::nullopt;
    return found;
}

}  // namespace

std::optional<std::pair<std::size_t, DestView>> named_destination(
    const dovel_cos::bytes::Buffer& bytes, const std::optional<std::string>& password, const std::string& name) {
    if (!bytes) return std::nullopt;
    try {
        if (auto lazy = structure::LazyStructure::make(bytes, password)) {
            auto found = lookup(**lazy, name);
            // Checked after the lookup, since objects are read on demand and a failure may show up
            // only then. With no failure the answer stands, even if it is none; otherwise the
            // whole file is loaded.
            if (!(*lazy)->failed()) return found;
        }
    } catch (...) {
    }
    // Also reached when the lazy attempt threw, so an exception there costs time but not the
    // answer. An exception here ends in none, and nothing thrown in either attempt reaches the
    // caller.
    try {
        carbel::reader::ReadOptions options;
        options.decode_limit = core::kWholeFileDecodeLimit;
        options.password = password;
        carbel::reader::Reader reader(bytes.owner(), *bytes, options);
        auto doc = std::move(reader).read(nullptr);
        if (!doc) return std::nullopt;
        structure::WholeFile whole(*doc);
        return lookup(whole, name);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace dovel_render::inspect::navigation

namespace dovel_render::inspect::core {

using namespace navigation;

namespace {

std::span<const std::uint8_t> key_span(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Expects the element unresolved, because the reference itself identifies the page. A reference
// outside the page index gives none, and so does a negative number. A number from 0 up is taken as
// a zero-based page without an upper bound, so callers that need an existing page must compare it
// with the page count.
std::optional<std::size_t> Inspector::page_of(const Object& e) const {
    if (auto id = reference_of(e)) {
        auto it = page_index_.find(*id);
        if (it == page_index_.end()) return std::nullopt;
        return it->second;
    }
    if (auto i = integer_of(e); i && *i >= 0) return static_cast<std::size_t>(*i);
    return std::nullopt;
}

std::optional<Destination> Inspector::dest(const Object& object, std::uint32_t depth) const {
    // Depths 0 to 8 are followed, nine levels in all. A name that leads back to itself ends here
    // too, as no visited set is kept.
    if (depth > kMaxDestDepth) return std::nullopt;
    const Object& d = resolve(object);
    if (auto n = name_of(d)) {
        // The name is matched by its bytes and the value found may again be a name, string or
        // dictionary, hence the recursion with one more level.
        const Object* found = named_dest(*n);
        return found ? dest(*found, depth + 1) : std::nullopt;
    }
    if (auto s = string_of(d)) {
        const Object* found = named_dest(structure::bytes_view(*s));
        return found ? dest(*found, depth + 1) : std::nullopt;
    }
    if (const Array* arr = array_of(d)) {
        if (arr->empty()) return std::nullopt;
        auto page = page_of((*arr)[0]);
        if (!page) return std::nullopt;
        // With no view name there are no operands to read. Returning here also keeps size() - 2
        // below from wrapping around for a one-element array.
        if (arr->size() == 1) return Destination{*page, DestView::from_operands(std::nullopt, {}, 0)};
        auto kind = name_of(resolve((*arr)[1]));
        const std::size_t count = std::min(arr->size() - 2, kMaxDestNumbers);
        std::vector<std::optional<float>> numbers;
        // An entry that is not a number stays in the list as none, so later operands keep their
        // positions: /XYZ null 700 0 gives none, 700, 0 with a count of 3.
        for (std::size_t i = 0; i < count; ++i) numbers.push_back(number_of(resolve((*arr)[2 + i])));
        return Destination{*page, DestView::from_operands(kind, numbers, count)};
    }
    if (const Dictionary* dd = structure::dictionary_of(d)) {
        const Object* inner = entry(*dd, "D");
        return inner ? dest(*inner, depth + 1) : std::nullopt;
    }
    return std::nullopt;
}

namespace {

// The key bytes of a name-tree key: a Name or a String.
std::optional<std::string_view> tree_key(const Object& key) {
    if (auto n = name_of(key)) return *n;
    if (auto s = string_of(key)) return structure::bytes_view(*s);
    return std::nullopt;
}

}  // namespace

// Gives null as soon as one step from the catalog through /Names to /Dests is missing or is not a
// dictionary, and named_dest() then goes on without the descent.
const Dictionary* Inspector::dests_tree() const {
    auto catalog = structure_.catalog();
    if (!catalog) return nullptr;
    const Object* names = entry(**catalog, "Names");
    const Dictionary* names_dict = names ? dict(*names) : nullptr;
    const Object* dests = names_dict ? entry(*names_dict, "Dests") : nullptr;
    return dests ? structure::dictionary_of(resolve(*dests)) : nullptr;
}

// Reads a node once and keeps it under the address of its dictionary, so later lookups through the
// same node skip the parsing. The cached values point into the document's arrays and are left
// unresolved.
DestsNode& Inspector::dests_node(const Dictionary& node) const {
    auto [it, fresh] = dests_nodes_.try_emplace(&node);
    DestsNode& out = it->second;
    if (!fresh) return out;
    ++dests_reads_;
    if (const Object* names = entry(node, "Names")) {
        if (const Array* arr = array_of(resolve(*names))) {
            // Keys and values alternate. A last key without a value is ignored, and try_emplace
            // keeps the first of two equal keys, the same choice name_tree_raw() makes.
            for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
                if (auto key = tree_key(resolve((*arr)[i]))) out.names.try_emplace(*key, &(*arr)[i + 1]);
            }
        }
    }
    const Object* kids = entry(node, "Kids");
    out.kids = kids ? array_of(resolve(*kids)) : nullptr;
    // Makes one empty slot per kid; dests_kid() fills a slot when a search first looks at it.
    if (out.kids) out.read.resize(out.kids->size());
    return out;
}

// Needs a node with kids and an index below their number. Reading one kid at a time lets a search
// leave the other subtrees untouched.
const DestsNode::Kid& Inspector::dests_kid(DestsNode& node, std::size_t i) const {
    std::optional<DestsNode::Kid>& kid = node.read[i];
    if (kid) return *kid;
    ++dests_reads_;
    // Marks the slot as read before the kid is known to be usable, so a kid that is not a
    // dictionary is remembered with a null node and not tried again.
    kid.emplace();
    kid->node = dict((*node.kids)[i]);
    if (!kid->node) return *kid;
    if (const Object* limits = entry(*kid->node, "Limits")) {
        if (const Array* range = array_of(resolve(*limits)); range && range->size() == 2) {
            auto low = tree_key(resolve((*range)[0]));
            auto high = tree_key(resolve((*range)[1]));
            // Limits count only as a pair whose two ends are both names or strings; otherwise they
            // stay empty, which makes tree_lookup() give up at this kid.
            if (low && high) kid->limits = std::pair{*low, *high};
        }
    }
    return *kid;
}

// A null result means that the descent did not reach the key, not that the tree lacks it;
// named_dest() falls back to the full read in that case.
const Object* Inspector::tree_lookup(const Dictionary& node, std::string_view key, NodeSet& seen,
                                     std::uint32_t depth) const {
    if (depth > kMaxTreeDepth || !seen.insert(&node).second) return nullptr;
    DestsNode& here = dests_node(node);
    if (auto it = here.names.find(key); it != here.names.end()) return it->second;
    if (!here.kids) return nullptr;
    // The kids of a sorted tree follow one another in byte order: bisect
    // for the first whose upper limit is not below the key, reading only
    // the kids it looks at. A kid without limits, or limits that leave the
    // key out, end the descent (the caller reads the tree whole once), so
    // that no lookup walks more than one path of the tree.
    std::size_t low = 0, high = here.kids->size();
    // With upper limits (e), (j), (o), (z) and the key (g), mid is 2, then 1, then 0: (o) and (j)
    // are not below the key, so high drops to 2 and 1, and (e) is below it, so low becomes 1. The
    // second kid is chosen and the fourth is never read.
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const DestsNode::Kid& kid = dests_kid(here, mid);
        if (!kid.node || !kid.limits) return nullptr;
        if (kid.limits->second < key) low = mid + 1;
        else high = mid;
    }
    if (low == here.kids->size()) return nullptr;
    const DestsNode::Kid& kid = dests_kid(here, low);
    // Here low equals a mid that high was set to, so this kid has passed the check in the loop and
    // both its node and its limits exist. A lower limit above the key means that the key falls in
    // a gap between two kids.
    if (kid.limits->first > key) return nullptr;
    return tree_lookup(*kid.node, key, seen, depth + 1);
}

// Compares raw bytes and decodes nothing; matching by text is left to lookup(). The returned
// pointer leads to the stored value, which may still be a reference.
const Object* Inspector::named_dest(std::string_view name) const {
    auto catalog = structure_.catalog();
    if (!catalog) return nullptr;
    // A sorted tree answers by descending through the kids whose /Limits
    // hold the name; the tree is read whole (once) only for a name the
    // descent misses, so that a tree without limits, or whose limits are
    // wrong, still finds what it holds.
    if (const Dictionary* root = dests_tree()) {
        NodeSet seen;
        if (const Object* found = tree_lookup(*root, name, seen, 0)) return found;
    }
    if (const NamedDests& tree = named_destinations(); !tree.empty()) {
        auto it = tree.find(name);
        if (it != tree.end()) return it->second;
    }
    // The catalog's own /Dests dictionary comes last, so an entry of the name tree wins over one
    // with the same name here.
    const Object* dests = entry(**catalog, "Dests");
    const Dictionary* d = dests ? dict(*dests) : nullptr;
    return d ? entry(*d, name) : nullptr;
}

// Collects the raw keys of the whole tree, a node's own names before those of its kids. The first
// of two equal keys in this order is kept.
void Inspector::name_tree_raw(const Dictionary& node, NodeSet& seen, std::uint32_t depth, NamedDests& map,
                              std::uint64_t& allowance) const {
    // The visited set is shared by the whole walk, so a node that lists itself or is listed twice
    // is read once.
    if (depth > kMaxTreeDepth || !seen.insert(&node).second) return;
    if (const Object* names = entry(node, "Names")) {
        if (const Array* arr = array_of(resolve(*names))) {
            for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
                const Object& key = resolve((*arr)[i]);
                std::string_view bytes;
                if (auto n = name_of(key)) bytes = *n;
                else if (auto s = string_of(key)) bytes = structure::bytes_view(*s);
                else continue;
                // A key that does not fit is skipped without ending the walk. With 5 bytes left,
                // keys of 4, 3 and 1 bytes give the first and the third. A repeated key is charged
                // as well, as the cost is taken before the insertion.
                if (allowance < bytes.size()) continue;
                allowance -= bytes.size();
                map.try_emplace(bytes, &(*arr)[i + 1]);
            }
        }
    }
    if (const Object* kids = entry(node, "Kids")) {
        if (const Array* arr = array_of(resolve(*kids))) {
            for (const auto& kid : *arr) {
                if (const Dictionary* k = dict(kid)) name_tree_raw(*k, seen, depth + 1, map, allowance);
            }
        }
    }
}

// Lists the tree in walk order with decoded keys. Unlike name_tree_raw() it keeps repeated keys,
// and a key that is not a string stays in the list with an empty text and costs nothing.
FlatTree Inspector::name_tree(const Dictionary& node, NodeSet& seen, std::uint32_t depth,
                              std::uint64_t& allowance) const {
    FlatTree out;
    if (depth > kMaxTreeDepth || !seen.insert(&node).second) return out;
    if (const Object* names = entry(node, "Names")) {
        if (const Array* arr = array_of(resolve(*names))) {
            for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
                const Object& key = resolve((*arr)[i]);
                const Object* value = &(*arr)[i + 1];
                if (auto s = string_of(key)) {
                    // The raw length is tested before decoding, so a string beyond the budget is
                    // not converted first.
                    if (s->size() > allowance) continue;
                    auto text = charge(s->size(), text_string(*s), allowance);
                    if (!text) continue;
                    out.emplace_back(std::move(*text), value);
                } else {
                    out.emplace_back(std::string(), value);
                }
            }
        }
    }
    if (const Object* kids = entry(node, "Kids")) {
        if (const Array* arr = array_of(resolve(*kids))) {
            for (const auto& kid : *arr) {
                if (const Dictionary* k = dict(kid)) {
                    // The same visited set and allowance go down into the kids, so both hold for
                    // the tree as a whole and not per branch.
                    auto sub = name_tree(*k, seen, depth + 1, allowance);
                    std::move(sub.begin(), sub.end(), std::back_inserter(out));
                }
            }
        }
    }
    return out;
}

// Keeps three answers apart: true, false, and none when the action has no such key.
std::optional<bool> Inspector::new_window(const Dictionary& action) const {
    const Object* v = get(action, "NewWindow");
    return v ? structure::bool_of(*v) : std::nullopt;
}

namespace {

// A file-name string of at most 4,096 bytes whose text is 1 to
// 4,096 bytes long.
std::optional<std::string> file_text(const Object& v) {
    auto s = string_of(v);
    if (!s || s->size() > kMaxFileName) return std::nullopt;
    auto t = text_string(*s);
    if (t.empty() || t.size() > kMaxFileName) return std::nullopt;
    return t;
}

}  // namespace

std::optional<std::string> Inspector::action_file(const Dictionary& action) const {
    // With this file system /F holds a URL and not a file name.
    if (name(action, "FS") == "URL") return std::nullopt;
    const Object* f = get(action, "F");
    if (!f) return std::nullopt;
    if (string_of(*f)) return file_text(*f);
    const Dictionary* file_dict = structure::dictionary_of(*f);
    if (!file_dict || name(*file_dict, "FS") == "URL") return std::nullopt;
    // /UF is preferred over /F. An empty /UF settles the matter with none even if /F holds a
    // usable name; /F is read only when /UF is missing, is not a string, or is too long before or
    // after decoding.
    if (const Object* uf = get(*file_dict, "UF")) {
        auto s = string_of(*uf);
        if (s && s->size() <= kMaxFileName) {
            auto t = text_string(*s);
            if (t.size() <= kMaxFileName) {
                if (t.empty()) return std::nullopt;
                return t;
            }
        }
    }
    const Object* inner = get(*file_dict, "F");
    return inner ? file_text(*inner) : std::nullopt;
}

namespace {

LinkTarget other(std::string kind) { return LinkTarget{LinkTarget::Other{std::move(kind)}}; }

// Looks at the part after the last slash and ignores case. Five bytes are the least that can hold
// a name and the ending, so ".pdf" alone is refused while "x.pdf" passes.
bool launches_pdf(const std::string& file) {
    auto slash = file.rfind('/');
    std::string_view last = slash == std::string::npos ? std::string_view(file) : std::string_view(file).substr(slash + 1);
    if (last.size() < 5) return false;
    std::string tail(last.substr(last.size() - 4));
    // The cast to unsigned char is needed because tolower() is undefined for negative values other
    // than EOF, which bytes above 7F would be where char is signed.
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".pdf";
}

}  // namespace

// Gives none when the action lacks what its kind needs, such as a /GoTo that leads nowhere. Other
// keeps the kind of an action that is recognized but cannot be expressed or paid for.
std::optional<LinkTarget> Inspector::action_target(const Dictionary& action, std::uint64_t& allowance) const {
    auto kind = name(action, "S");
    if (!kind) return std::nullopt;
    if (*kind == "URI") {
        const Object* uri = get(action, "URI");
        auto s = uri ? string_of(*uri) : std::nullopt;
        if (!s) return std::nullopt;
        // A URI beyond the remaining allowance is still reported, as Other with its kind, so the
        // reader learns that a link exists.
        if (auto t = spend(*s, allowance)) return LinkTarget{LinkTarget::Uri{std::move(*t)}};
        return other("URI");
    }
    if (*kind == "GoTo") {
        const Object* d = entry(action, "D");
        if (!d) return std::nullopt;
        auto found = dest(*d, 0);
        if (!found) return std::nullopt;
        return LinkTarget{LinkTarget::Page{found->first, found->second}};
    }
    if (*kind == "GoToR") {
        auto file = action_file(action);
        if (!file) return other("GoToR");
        // Stays at Default when the action has no /D. A /D that is present but unusable gives
        // Other instead of falling back to this.
        model::RemoteDestination remote{model::RemoteDestination::Default{}};
        if (const Object* d = entry(action, "D")) {
            const Object& v = resolve(*d);
            std::optional<std::string> named;
            // The length is tested on the raw bytes here and again on the text below, since
            // decoding can make it longer. An empty or oversized name leaves no destination and
            // ends in Other.
            if (auto n = name_of(v); n && n->size() <= kMaxRemoteName) {
                named = core::lossy_utf8(key_span(*n));
            } else if (auto s = string_of(v); s && s->size() <= kMaxRemoteName) {
                named = text_string(*s);
            }
            const Array* arr = array_of(v);
            if (named && !named->empty() && named->size() <= kMaxRemoteName) {
                remote.kind = model::RemoteDestination::Named{std::move(*named)};
            } else if (arr && !arr->empty() && integer_of(resolve((*arr)[0])) &&
                       *integer_of(resolve((*arr)[0])) >= 0) {
                std::optional<std::string_view> view_name;
                if (arr->size() > 1) view_name = name_of(resolve((*arr)[1]));
                // Four slots are passed on whatever the length of the array; operands it does not
                // have remain none.
                std::vector<std::optional<float>> numbers(4);
                for (std::size_t i = 0; i < 4; ++i) {
                    if (2 + i < arr->size()) numbers[i] = number_of(resolve((*arr)[2 + i]));
                }
                remote.kind = model::RemoteDestination::Page{
                    static_cast<std::uint64_t>(*integer_of(resolve((*arr)[0]))),
                    DestView::from_operands(view_name, numbers, 4)};
            } else {
                return other("GoToR");
            }
        }
        return LinkTarget{LinkTarget::Remote{std::move(*file), std::move(remote), false, new_window(action)}};
    }
    if (*kind == "Launch") {
        if (action.has("Win")) return other("Launch");
        auto file = action_file(action);
        if (!file) return other("Launch");
        // Backslashes become slashes only in a path that has no slash yet. C:\docs\Report.PDF
        // turns into C:/docs/Report.PDF, but in a/b\c.pdf the backslash is kept as part of the
        // name. This must come before launches_pdf(), which splits at slashes.
        if (file->find('/') == std::string::npos) std::replace(file->begin(), file->end(), '\\', '/');
        if (!launches_pdf(*file)) return other("Launch");
        return LinkTarget{LinkTarget::Remote{std::move(*file), model::RemoteDestination{model::RemoteDestination::Default{}},
                                             true, new_window(action)}};
    }
    if (*kind == "SetOCGState") {
        LinkTarget::Layers layers;
        using S = model::LayerChange::State;
        S state = S::On;
        bool have_state = false;
        if (const Object* st = get(action, "State")) {
            if (const Array* arr = array_of(*st)) {
                // The limit counts entries of the array, state names included, and not the layers
                // changed.
                const std::size_t n = std::min(arr->size(), kMaxLayerStates);
                for (std::size_t i = 0; i < n; ++i) {
                    const Object& e = (*arr)[i];
                    if (auto nm = name_of(e)) {
                        // A state name applies to the references after it until the next name. An
                        // unknown one switches collecting off: /ON 5 0 R /Hide 6 0 R /OFF 7 0 R 8
                        // 0 R turns 5 on and 7 and 8 off, and passes over 6.
                        have_state = *nm == "ON" || *nm == "OFF" || *nm == "Toggle";
                        state = *nm == "OFF" ? S::Off : *nm == "Toggle" ? S::Toggle : S::On;
                    } else if (auto id = reference_of(e); id && have_state) {
                        layers.changes.push_back({state, model::ObjectId{id->number, id->generation}});
                    }
                }
            }
        }
        const Object* rb = get(action, "PreserveRB");
        layers.preserve_rb = rb ? structure::bool_of(*rb).value_or(true) : true;
        return LinkTarget{std::move(layers)};
    }
    // For the remaining kinds the name of the action itself is charged to the allowance. The entry
    // exists because kind was read from it above. When the name does not fit, Other is returned
    // with an empty kind.
    auto raw = name_of(resolve(*entry(action, "S")));
    const std::size_t raw_len = raw ? raw->size() : kind->size();
    if (allowance < raw_len) return other("");
    auto charged = charge(raw_len, *kind, allowance);
    return other(charged ? std::move(*charged) : std::string());
}

// Looks in /A and /AA for a dictionary with /S. If the value is not a match itself, its direct
// entries are tried, which covers the /AA form where each event key holds an action. This goes one
// level deep, so a longer chain of actions is not followed.
bool Inspector::carries(const Dictionary& d, ActionKind kind) const {
    auto is_action = [&](const Object& o) {
        const Dictionary* a = structure::dictionary_of(resolve(o));
        if (!a || !a->has("S")) return false;
        return kind == ActionKind::Any || name(*a, "S") == "JavaScript";
    };
    auto test = [&](const Object* v) {
        if (!v) return false;
        const Object& r = resolve(*v);
        if (const Dictionary* a = structure::dictionary_of(r)) {
            if (is_action(r)) return true;
            for (const auto& e : a->entries()) {
                if (is_action(e.value)) return true;
            }
            return false;
        }
        if (const Array* arr = array_of(r)) {
            return std::any_of(arr->begin(), arr->end(), is_action);
        }
        return false;
    };
    return test(entry(d, "A")) || test(entry(d, "AA"));
}

bool Inspector::carries_action(const Dictionary& d) const { return carries(d, ActionKind::Any); }

bool Inspector::carries_script(const Dictionary& d) const { return carries(d, ActionKind::Script); }

bool Inspector::has_action(const Object& field, ActionKind kind) const {
    std::unordered_map<ObjectId, std::uint32_t, ObjectIdHash> seen;
    return has_action_seen(field, 0, seen, kind);
}

// Searches a field and its descendants and stops at the first match. False can also mean that the
// branch was already searched or lies too deep.
bool Inspector::has_action_seen(const Object& object, std::uint32_t depth,
                                std::unordered_map<ObjectId, std::uint32_t, ObjectIdHash>& seen,
                                ActionKind kind) const {
    if (depth > kMaxFieldDepth) return false;
    if (auto id = reference_of(object)) {
        auto [it, inserted] = seen.try_emplace(*id, depth);
        if (!inserted) {
            // A field met again is searched again only if it is now nearer to the root. Its first
            // visit may have been at depth 32, where its kids were cut off; from depth 5 they can
            // be reached. An equal or greater depth is refused, which also ends cycles.
            if (it->second <= depth) return false;
            it->second = depth;
        }
    }
    const Dictionary* d = dict(object);
    if (!d) return false;
    if (carries(*d, kind)) return true;
    if (const Object* kids = get(*d, "Kids")) {
        if (const Array* arr = array_of(*kids)) {
            for (const auto& kid : *arr) {
                if (has_action_seen(kid, depth + 1, seen, kind)) return true;
            }
        }
    }
    return false;
}

// Walks the bookmarks with an explicit stack, first into a flat list with levels, then folds that
// list into nested items.
void Inspector::outline(DocInfo& info, std::uint64_t& fill_allowance) {
    info.outline.clear();
    info.outline_more = false;
    auto catalog = structure_.catalog();
    if (!catalog) return;
    const Object* outlines = get(**catalog, "Outlines");
    const Dictionary* root = outlines ? dict_or_stream(*outlines) : nullptr;
    const Object* first = root ? entry(*root, "First") : nullptr;
    if (!first) return;
    // One slot per open level, each holding the next item to read there. A null slot marks a
    // finished level and is popped.
    std::vector<const Object*> stack{first};
    std::set<ObjectId> seen;
    std::vector<std::pair<std::size_t, model::OutlineItem>> flat;
    while (!stack.empty()) {
        const Object* value = stack.back();
        // The slot is cleared before the item is examined. If the item is skipped below, its /Next
        // is not stored, so its level ends there; this is how siblings that point back at each
        // other come to a stop.
        stack.back() = nullptr;
        if (!value) {
            stack.pop_back();
            continue;
        }
        if (auto id = reference_of(*value)) {
            if (!seen.insert(*id).second) continue;
        }
        const Dictionary* d = dict(*value);
        if (!d) continue;
        // Tested after a further item has been found, so outline_more is set for 10,001 items but
        // not for exactly 10,000.
        if (flat.size() >= kMaxOutlineItems) {
            info.outline_more = true;
            break;
        }
        const std::size_t level = stack.size();
        // Must be stored before a child is pushed, while back() is still the slot of this level.
        // The child then lies on top, so children are read before the next sibling.
        stack.back() = entry(*d, "Next");
        model::OutlineItem item;
        std::optional<Destination> target;
        // /Dest comes first; /A is consulted when /Dest is missing or cannot be resolved.
        if (const Object* dd = entry(*d, "Dest")) target = dest(*dd, 0);
        if (!target) {
            if (const Object* a = get(*d, "A")) {
                if (const Dictionary* action = dict_or_stream(*a)) {
                    if (action->has("S")) {
                        if (auto t = action_target(*action, fill_allowance)) {
                            if (auto* p = std::get_if<model::LinkTarget::Page>(&t->kind)) {
                                // A jump within the document is stored as page and view, like a
                                // /Dest; other kinds keep their full target.
                                target = Destination{p->page, p->view};
                            } else {
                                item.target = std::move(*t);
                            }
                        }
                    } else if (const Object* ad = entry(*action, "D")) {
                        // An action without /S but with /D is treated as a jump to that
                        // destination.
                        target = dest(*ad, 0);
                    }
                }
            }
        }
        if (target) {
            item.page = target->first;
            item.view = target->second;
        }
        if (const Object* child = entry(*d, "First")) {
            // The stack size is the level of the current item, so children of level 33 are left
            // out and reported through outline_more.
            if (stack.size() >= kMaxOutlineLevels) {
                info.outline_more = true;
            } else {
                stack.push_back(child);
            }
        }
        const Object* count = get(*d, "Count");
        // A negative, zero or missing /Count leaves the item closed.
        item.open = count && integer_of(*count) && *integer_of(*count) >= 1;
        if (auto t = budgeted_text_within(*d, "Title", text_allowance); t && *t) item.title = std::move(**t);
        if (const Object* c = get(*d, "C")) {
            if (const Array* arr = array_of(*c); arr && arr->size() == 3) {
                model::Rgb rgb{};
                bool usable = true;
                for (std::size_t i = 0; i < 3; ++i) {
                    auto n = number_of(resolve((*arr)[i]));
                    if (!n) {
                        usable = false;
                        break;
                    }
                    // NaN is passed through because std::clamp does not allow it. Other values are
                    // brought into 0 to 1, so 2 -1 0.5 becomes 1 0 0.5.
                    rgb[i] = std::isnan(*n) ? *n : std::clamp(*n, 0.0f, 1.0f);
                }
                // Black after clamping is left unset, the same as an item without a color.
                if (usable && !(rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0)) item.color = rgb;
            }
        }
        if (const Object* f = get(*d, "F")) {
            if (auto bits = integer_of(*f)) {
                item.italic = (*bits & 1) != 0;
                item.bold = (*bits & 2) != 0;
            }
        }
        flat.emplace_back(level - 1, std::move(item));
    }
    // Fold the pre-order list into the tree.
    std::vector<std::pair<std::size_t, model::OutlineItem>> open;
    auto close_one = [&] {
        auto done = std::move(open.back());
        open.pop_back();
        if (open.empty()) info.outline.push_back(std::move(done.second));
        else open.back().second.children.push_back(std::move(done.second));
    };
    // An item first closes those at its own level or deeper, so that back() is its parent. Levels
    // 0, 0, 1 for A, B, C close A when B arrives and put C under B when the rest is closed.
    for (auto& [level, item] : flat) {
        while (!open.empty() && open.back().first >= level) close_one();
        open.emplace_back(level, std::move(item));
    }
    while (!open.empty()) close_one();
}

}  // namespace dovel_render::inspect::core
