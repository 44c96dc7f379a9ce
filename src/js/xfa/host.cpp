/*
 * Keeps the state of one XFA script run: a flat table of the form's nodes, linked by index, and
 * the effects, console lines and counters the run leaves behind. The table comes from the form
 * tree, or from a per-thread cache that reuses a finished run's storage. A change made by the
 * script is clipped, charged against a shared text total, applied to the table so that later reads
 * see it, and recorded. An effect can replace an earlier one for the same target until an instance
 * change or a reset comes between them. The last part copies and renumbers repeated subtrees.
 */
#include "js/xfa/host.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "js/xfa/nodes.h"

namespace dovel_js::xfa::host {

namespace {

// Adds without wrapping: the sum stays at the largest value instead. A wrapped charge would look
// small and pass the limit checks. Comparing with max - b keeps the test itself from overflowing.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The key of a value (0), presence (1) or access (2) effect.
std::optional<std::pair<int, std::string>> key_of(const model::XfaEffect& e) {
    // The number keeps the kinds apart, so that setting the value and the presence of one node
    // gives two effects and neither replaces the other.
    if (const auto* v = std::get_if<model::SetValue>(&e)) return std::pair{0, v->som};
    if (const auto* p = std::get_if<model::SetPresence>(&e)) return std::pair{1, p->som};
    if (const auto* a = std::get_if<model::SetAccess>(&e)) return std::pair{2, a->som};
    // Item lists are a fourth kind, 3.
    if (const auto* l = std::get_if<model::SetItems>(&e)) return std::pair{3, l->som};
    // Without a key an effect is not merged: two beeps stay two beeps.
    return std::nullopt;
}

// Bytes an effect's texts charge against the run's total.
std::uint64_t charge_of(const model::XfaEffect& e) {
    // Effects that carry no text fall to the last branch and cost 0; the limit on the number of
    // effects is what bounds them.
    return std::visit(
        [](const auto& x) -> std::uint64_t {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, model::SetValue> || std::is_same_v<T, model::SetPresence> ||
                          std::is_same_v<T, model::SetAccess>)
                return sat_add(x.som.size(), x.value.size());
            else if constexpr (std::is_same_v<T, model::AddInstance> || std::is_same_v<T, model::RemoveInstance> ||
                               std::is_same_v<T, model::SetFocus>)
                return x.som.size();
            else if constexpr (std::is_same_v<T, model::MessageBox>)
                return sat_add(x.message.size(), x.title ? x.title->size() : 0);
            else if constexpr (std::is_same_v<T, model::ResetData>) {
                std::uint64_t n = 0;
                // A name costs 24 bytes beyond its text, so empty names count too: "a" and "b"
                // together cost 1 + 24 + 1 + 24 = 50.
                for (const auto& name : x.names) n = sat_add(n, sat_add(name.size(), 24));
                return n;
            } else if constexpr (std::is_same_v<T, model::ExportDataObject>)
                return x.name.size();
            else if constexpr (std::is_same_v<T, model::OpenUrl>)
                return x.url.size();
            else if constexpr (std::is_same_v<T, model::SetItems>) {
                std::uint64_t n = x.som.size();
                for (const auto& [save, shown] : x.items) n = sat_add(n, sat_add(save.size(), shown.size()));
                return n;
            }
            else
                return 0;
        },
        e);
}

}  // namespace

// One string for the whole process, built on first use, so the returned reference stays valid
// after the call.
const std::string& Text::empty_() {
    static const std::string e;
    return e;
}

// Built once on first use, like `open` below; `flatten_into` compares a node's words with these
// two and skips the lookup when they match.
const Text& HNode::visible() {
    static const Text t("visible");
    return t;
}

const Text& HNode::open() {
    static const Text t("open");
    return t;
}

namespace {

// Names, presence and access words repeat across a form: one shared text
// each, so that copies of the table touch few distinct texts.
class Interner {
public:
    Text get(const std::string& s) {
        // An empty word gets the default Text and no entry in the map.
        if (s.empty()) return {};
        // Looks first, so that a new text is made just for a word not met before.
        auto it = texts_.find(s);
        if (it == texts_.end()) it = texts_.emplace(s, Text(s)).first;
        return it->second;
    }

private:
    std::unordered_map<std::string, Text> texts_;
};

// The nodes `flatten_into` appends for the subtree, at most `room`.
std::size_t subtree_nodes(const XfaNode& node, std::uint64_t depth, std::size_t room) {
    // Uses the same depth limit as `flatten_into`, so that the count matches what that function
    // will append.
    if (depth > kMaxFlattenDepth || room == 0) return 0;
    std::size_t n = 1;
    for (const XfaNode& c : node.children) {
        if (n >= room) break;
        // Passes on what is left of the room. With room 3 and a node of five leaves, the count
        // goes 1, 2, 3 and the loop stops.
        n += subtree_nodes(c, depth + 1, room - n);
    }
    return n;
}

// Appends the node before its children, depth first, so a node's id is its index in the table and
// a parent comes before its children. When the tree is too deep or the table is full it returns
// nothing, and the caller leaves out that child with its subtree.
std::optional<std::uint64_t> flatten_into(const XfaNode& node, std::uint64_t parent, std::vector<HNode>& table,
                                          std::uint64_t depth, Interner& words) {
    if (depth > kMaxFlattenDepth || table.size() >= kMaxNodes) return std::nullopt;
    const std::uint64_t id = table.size();
    {
        HNode n;
        n.max_occurs = node.max_occurs;
        n.value = node.value;
        if (node.formatted) n.formatted = Text(*node.formatted);
        // The pointer is filled in even when the form node has none, because `is_choice_list` and
        // `list_items` follow it unchecked for fields.
        n.properties = node.properties ? node.properties : props::empty();
        n.min_occurs = node.min_occurs;
        n.instance_index = node.instance_index;
        n.numeric = node.numeric;
        n.repeatable = node.repeatable;
        n.name = words.get(node.name);
        n.som = Text(node.som);
        // Most nodes give the default words: their shared texts, unlooked-up.
        if (!node.presence.empty() && node.presence != HNode::visible().view())
            n.presence = words.get(node.presence);
        if (!node.access.empty() && node.access != HNode::open().view()) n.access = words.get(node.access);
        n.parent = parent;
        // A node of kind kOther is held as a subform, so code that reads a flattened table does
        // not meet kOther.
        n.kind = node.kind == kOther ? kSubform : node.kind;
        table.push_back(std::move(n));
    }
    // The ids are gathered apart and stored by index at the end: the recursion appends to `table`,
    // and a reference into it could be left dangling if it grew.
    std::vector<std::uint64_t> kids;
    kids.reserve(node.children.size());
    for (const XfaNode& c : node.children)
        if (const auto k = flatten_into(c, id, table, depth + 1, words)) kids.push_back(*k);
    table[id].children = std::move(kids);
    return id;
}

}  // namespace

std::vector<HNode> flattened(const XfaNode& root) {
    std::vector<HNode> table;
    // Room for every node up front: the nodes are not moved as it grows.
    table.reserve(1 + subtree_nodes(root, 1, kMaxNodes - 1));
    // Slot 0 is a form node that stands above the root. The root therefore gets id 1 and parent 0.
    table.emplace_back();
    HNode& form = table[0];
    form.name = "form";
    form.kind = kForm;
    Interner words;
    if (const auto id = flatten_into(root, 0, table, 1, words)) table[0].children = {*id};
    return table;
}

// Appends a subtree to a table that already has nodes. Repeated words are shared within this one
// call, as the interner ends with it.
std::optional<std::uint64_t> flatten(const XfaNode& node, std::uint64_t parent, std::vector<HNode>& table,
                                     std::uint64_t depth) {
    Interner words;
    return flatten_into(node, parent, table, depth, words);
}

namespace {

// The node table of the last form a thread built one for.
struct Cache {
    // The cache compares this address, not the form's content.
    const XfaNode* form = nullptr;
    std::shared_ptr<const XfaNode> keep;  // holds the form so that its address is not reused
    std::vector<HNode> table;
    std::vector<HNode> spare;  // a finished run's table, whose storage the next copy reuses
    // Must be cleared whenever `table` is rebuilt or the spare is taken or replaced; otherwise a
    // run would start from another form or from a finished run's changes.
    bool spare_ready = false;  // the spare holds a copy of `table` already
    std::uint64_t reused = 0;
    std::uint64_t taken_ready = 0;
};
// One cache per thread, so it needs no lock; a table recycled on a thread serves later runs on
// that thread alone.
thread_local Cache base;

// Gives a run its own table, which it is free to change. With `cached`, the form is flattened once
// and `base.table` is kept unchanged as the master for copies.
std::vector<HNode> table_of(const std::shared_ptr<const XfaNode>& root, bool cached) {
    // Without a form the table still has its node 0, so `current` has something to point at.
    if (!root) return std::vector<HNode>(1, [] {
        HNode n;
        n.name = "form";
        return n;
    }());
    if (!cached) return flattened(*root);
    if (base.form != root.get()) {
        base.table = flattened(*root);
        base.form = root.get();
        base.keep = root;
        // A spare made ready holds a copy of the previous form's table, so it no longer counts as
        // ready. Its storage can still be reused.
        base.spare_ready = false;
    }
    if (base.spare.empty()) return base.table;
    std::vector<HNode> out = std::move(base.spare);
    // Leaves the spare without capacity, so that `recycle` will accept the next finished table.
    base.spare = {};
    ++base.reused;
    // The copy was already made by `ready_spare`, so the spare goes out as it is.
    if (base.spare_ready) {
        base.spare_ready = false;
        ++base.taken_ready;
        return out;
    }
    // Copying over the old contents lets the vector keep the storage it has when that is large
    // enough.
    out = base.table;
    return out;
}

}  // namespace

// Keeps the table when its capacity is larger than the spare's: with a spare of 100 slots, a table
// of 80 or 100 is freed on return and one of 120 takes its place.
void recycle(std::vector<HNode> table) {
    // One spare is enough: runs on a thread come one after another.
    if (base.spare.capacity() < table.capacity()) {
        base.spare = std::move(table);
        // The table still holds what the finished run did to it, so it has to be overwritten
        // before use.
        base.spare_ready = false;
    }
}

// Counts the spares handed out on this thread, including those that were ready, which
// `tables_taken_ready` counts separately.
std::uint64_t tables_reused() { return base.reused; }

// Does the next run's copy ahead of time. It has no effect without a cached form or a spare, or
// when the spare is ready already.
void ready_spare() {
    if (!base.form || base.spare_ready || base.spare.empty()) return;
    base.spare = base.table;
    base.spare_ready = true;
}

std::uint64_t tables_taken_ready() { return base.taken_ready; }

XHost::XHost(const std::shared_ptr<const XfaNode>& root, bool cached, std::string_view target, Settings s)
    : XHost(table_of(root, cached), target, std::move(s)) {}

XHost::XHost(std::vector<HNode> table, std::string_view target, Settings s)
    : nodes(std::move(table)), settings(std::move(s)) {
    // Until a target is found, the current node is the form's root at index 1, or the form node
    // when the table has nothing else.
    current = nodes.size() >= 2 ? 1 : 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // The first node with the target's path wins. The form node is passed over, so that a
        // target equal to its own path does not select it.
        if (nodes[i].som == target && nodes[i].kind != kForm) {
            current = i;
            break;
        }
    }
}

// Places an effect that has already been clipped and charged; the callers do both before they get
// here.
void XHost::record(model::XfaEffect effect) {
    const auto key = key_of(effect);
    if (key) {
        const auto it = keyed_.find(*key);
        // An earlier effect with this key is replaced where it stands if nothing since has changed
        // which nodes the paths name. Say a value is set at index 0 and an instance is added at 1:
        // the barrier is now 2, so setting the value again appends at 2 and leaves index 0 alone.
        // The size test keeps the index valid should `effects` have been shortened.
        if (it != keyed_.end() && it->second >= barrier_ && it->second < effects.size()) {
            effects[it->second] = std::move(effect);
            return;
        }
    }
    // Messages have a limit of their own, checked before the general one, and their own count of
    // what was left out.
    if (std::holds_alternative<model::MessageBox>(effect)) {
        if (messages_ >= kMaxMessages) {
            ++dropped_messages;
            return;
        }
        ++messages_;
    }
    // Comes after the replacement above, so a full list still takes a new value for a target it
    // already holds.
    if (effects.size() >= kMaxEffects) {
        ++dropped_effects;
        return;
    }
    // The barrier is the index just after this effect. Effects before it apply to the form as it
    // was before the instance change or reset, so they must keep their content.
    if (std::holds_alternative<model::AddInstance>(effect) || std::holds_alternative<model::RemoveInstance>(effect) ||
        std::holds_alternative<model::ResetData>(effect))
        barrier_ = effects.size() + 1;
    if (key) keyed_[*key] = effects.size();
    effects.push_back(std::move(effect));
}

// Asks for room before the caller touches the table, so that a refused change leaves neither a
// changed node nor an effect. `record` should follow with no other effect between, as both work
// out `replaces` from the same state.
bool XHost::reserve(const model::XfaEffect& effect, std::uint64_t bytes) {
    bool replaces = false;
    if (const auto key = key_of(effect)) {
        const auto it = keyed_.find(*key);
        replaces = it != keyed_.end() && it->second >= barrier_ && it->second < effects.size();
    }
    if (!replaces && effects.size() >= kMaxEffects) {
        ++dropped_effects;
        return false;
    }
    // The first test keeps the subtraction from wrapping. With 10 bytes left, a request for 20
    // compares total L - 10 with L - 20 and is refused.
    if (bytes > kMaxTextTotal || text_total > kMaxTextTotal - bytes) {
        refused_text = sat_add(refused_text, 1);
        return false;
    }
    // The charge is not given back when the effect later replaces another: the total counts text
    // written, not text held.
    text_total += bytes;
    return true;
}

// The way in for effects that change nothing in the table, such as messages and focus. The order
// is clip, charge, record, so a very long text costs no more than its clipped length.
void XHost::push(model::XfaEffect effect) {
    std::visit(
        [this](auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, model::SetValue>) {
                auto [v, cut] = model::clip_value(std::move(x.value));
                x.value = std::move(v);
                // Cut values are counted because `notes` reports them; the other texts are clipped
                // without a count.
                if (cut) cut_values = sat_add(cut_values, 1);
            } else if constexpr (std::is_same_v<T, model::MessageBox>) {
                x.message = model::clip(std::move(x.message));
                if (x.title) x.title = model::clip(std::move(*x.title));
            } else if constexpr (std::is_same_v<T, model::ResetData>) {
                for (auto& n : x.names) n = model::clip(std::move(n));
            } else if constexpr (std::is_same_v<T, model::OpenUrl>) {
                x.url = model::clip(std::move(x.url));
            } else if constexpr (std::is_same_v<T, model::SetFocus>) {
                x.som = model::clip(std::move(x.som));
            } else if constexpr (std::is_same_v<T, model::SetItems>) {
                if (x.items.size() > kMaxListItems) x.items.resize(kMaxListItems);
                for (auto& [save, shown] : x.items) {
                    save = model::clip(std::move(save));
                    shown = model::clip(std::move(shown));
                }
            }
        },
        effect);
    const std::uint64_t bytes = charge_of(effect);
    if (bytes > kMaxTextTotal || text_total > kMaxTextTotal - bytes) {
        refused_text = sat_add(refused_text, 1);
        return;
    }
    text_total += bytes;
    record(std::move(effect));
}

void XHost::print_line(std::string text) {
    // Tested first, so that a dropped line costs nothing of the text total that lines share with
    // effects.
    if (console.size() >= kMaxConsole) {
        dropped_console = sat_add(dropped_console, 1);
        return;
    }
    text = model::clip(std::move(text));
    if (text.size() > kMaxTextTotal || text_total > kMaxTextTotal - text.size()) {
        refused_text = sat_add(refused_text, 1);
        return;
    }
    text_total += text.size();
    console.push_back(std::move(text));
}

// Turns the counters into sentences for the user. A run that met no limit gives an empty list.
std::vector<std::string> XHost::notes() const {
    std::vector<std::string> out;
    if (dropped_effects)
        out.push_back(
            fmt::format("the script made more than {} changes; {} more were left out", kMaxEffects, dropped_effects));
    if (dropped_messages)
        out.push_back(fmt::format("the script showed more than {} messages; {} more were left out", kMaxMessages,
                                  dropped_messages));
    if (dropped_console)
        out.push_back(fmt::format("the script printed more than {} console lines; {} more were left out", kMaxConsole,
                                  dropped_console));
    // The shift turns bytes into MiB: 1048576 >> 20 is 1.
    if (refused_text)
        out.push_back(fmt::format("the script's changes and output passed {} MiB of text; {} more were left out",
                                  kMaxTextTotal >> 20, refused_text));
    if (cut_values)
        out.push_back(fmt::format("the script set {} value(s) longer than {} characters; they were cut", cut_values,
                                  model::kClipValueChars));
    if (dropped_attributes)
        out.push_back(fmt::format("the script wrote more than {} attributes to one property; {} more were left out",
                                  kMaxAttributes, dropped_attributes));
    return out;
}

// Returns false when the node cannot hold a value. Text refused for lack of room still returns
// true, with the node left as it was and the refusal counted.
bool XHost::set_value(std::uint64_t node, std::string text) {
    if (!usable(node) || (nodes[node].kind != kField && nodes[node].kind != kExclGroup)) return false;
    auto [clipped, cut] = model::clip_value(std::move(text));
    if (cut) cut_values = sat_add(cut_values, 1);
    model::XfaEffect e = model::SetValue{nodes[node].som, clipped};
    // The text is charged twice because both the effect and the node keep a copy: a path of 10
    // bytes and a text of 5 cost 20.
    if (!reserve(e, sat_add(nodes[node].som.size(), sat_add(clipped.size(), clipped.size())))) return true;
    nodes[node].value = std::move(clipped);
    // The formatted text belonged to the old value.
    nodes[node].formatted.reset();
    record(std::move(e));
    return true;
}

// Splits a comma separated list. With `pairs` the shown text comes before the saved one, so
// "One,1,Two,2" gives One saved as 1 and Two saved as 2; without it the same text gives four items
// saved as they are shown.
ListItems items_from_list(std::string_view list, bool pairs) {
    ListItems items;
    if (list.empty()) return items;
    std::vector<std::string_view> parts;
    // The test is `<=` so that a trailing comma yields a last empty part: "a," gives "a" and "".
    // Twice the item limit is enough parts for a full list of pairs.
    for (std::size_t at = 0; at <= list.size() && parts.size() < 2 * kMaxListItems;) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        parts.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    const std::size_t step = pairs ? 2 : 1;
    for (std::size_t i = 0; i < parts.size() && items.size() < kMaxListItems; i += step) {
        const std::string_view shown = parts[i];
        // An odd part at the end has no partner and is saved as it is shown.
        const std::string_view save = pairs && i + 1 < parts.size() ? parts[i + 1] : shown;
        items.emplace_back(std::string(save), std::string(shown));
    }
    return items;
}

// Decides by the first `ui` child, whose first child has to be `choiceList`; later `ui` children
// are not looked at.
bool XHost::is_choice_list(std::uint64_t node) const {
    if (!usable(node) || nodes[node].kind != kField) return false;
    for (const props::XfaProp& c : nodes[node].properties->children)
        if (c.name == "ui") return !c.children.empty() && c.children.front().name == "choiceList";
    return false;
}

ListItems XHost::list_items(std::uint64_t node) const {
    // A list the script has set replaces the form's own entirely, even when it is empty.
    if (const auto it = lists.find(node); it != lists.end()) return it->second;
    ListItems out;
    if (!is_choice_list(node)) return out;
    std::vector<const props::XfaProp*> all;
    for (const props::XfaProp& c : nodes[node].properties->children)
        if (c.name == "items") all.push_back(&c);
    if (all.empty()) return out;
    // An `items` element holds saved values if it is marked save="1" or is hidden.
    const auto is_save = [](const props::XfaProp* p) {
        for (const auto& [name, value] : p->attrs)
            if ((name == "save" && value == "1") || (name == "presence" && value == "hidden")) return true;
        return false;
    };
    const props::XfaProp* display = nullptr;
    const props::XfaProp* save = nullptr;
    for (const auto* p : all)
        if (!is_save(p)) {
            display = p;
            break;
        }
    // When all of them look like saved lists, the first is shown and the search below can still
    // take the second for saving.
    if (!display) display = all.front();
    for (const auto* p : all)
        if (p != display && is_save(p)) {
            save = p;
            break;
        }
    const auto text = [](const props::XfaProp& p) { return p.text ? *p.text : std::string(); };
    // The two lists are matched by position. Where the saved list is missing or shorter, an item
    // is saved as it is shown.
    for (std::size_t i = 0; i < display->children.size() && out.size() < kMaxListItems; ++i) {
        const std::string shown = text(display->children[i]);
        out.emplace_back(save && i < save->children.size() ? text(save->children[i]) : shown, shown);
    }
    return out;
}

// Rebuilds the whole list with one more item, since a SetItems effect carries the full list. A
// full list ignores the new item.
void XHost::add_item(std::uint64_t node, std::string save, std::string shown) {
    if (!is_choice_list(node)) return;
    ListItems items = list_items(node);
    if (items.size() >= kMaxListItems) return;
    items.emplace_back(std::move(save), std::move(shown));
    set_items(node, std::move(items));
}

std::string XHost::bound_item(std::uint64_t node, const std::string& shown) const {
    // With the same text shown twice the first item wins; a text not in the list is returned
    // unchanged.
    for (const auto& [save, text] : list_items(node))
        if (text == shown) return save;
    return shown;
}

// Gives nothing when `at` lies past the end of the list.
std::optional<std::string> XHost::item_at(std::uint64_t node, std::uint64_t at, bool save) const {
    const ListItems items = list_items(node);
    if (at >= items.size()) return std::nullopt;
    return save ? items[at].first : items[at].second;
}

// Stores the list, records it, and empties the field if its value is no longer one of the saved
// texts.
void XHost::set_items(std::uint64_t node, ListItems items) {
    if (!is_choice_list(node)) return;
    if (items.size() > kMaxListItems) items.resize(kMaxListItems);
    for (auto& [save, shown] : items) {
        save = model::clip(std::move(save));
        shown = model::clip(std::move(shown));
    }
    model::XfaEffect e = model::SetItems{nodes[node].som, items};
    // A list set again whose effect replaces its earlier one is charged only
    // what it adds (so that items added one at a time are charged once).
    const std::uint64_t bytes = charge_of(e);
    const auto key = keyed_.find(*key_of(e));
    const bool replaces = key != keyed_.end() && key->second >= barrier_ && key->second < effects.size();
    std::uint64_t& charged = list_charges_[node];
    // A new effect will be appended instead of replacing one, so the list is charged in full
    // again.
    if (!replaces) charged = 0;
    // If the list has been charged 30 bytes and now needs 42, this asks for 12; a list that
    // shrinks asks for 0.
    if (!reserve(e, bytes > charged ? bytes - charged : 0)) return;
    // Keeps the highest charge, so that a list cut short and grown back is not charged again for
    // the same bytes.
    charged = std::max(charged, bytes);
    const std::string value = nodes[node].value;
    // Stored before the check below, which looks the value up in the new list.
    lists[node] = std::move(items);
    record(std::move(e));
    // A value a list may still show: one saved text, or (several chosen)
    // lines that each are one.
    const auto saved = [&](std::string_view v) {
        for (const auto& [save, shown] : lists[node])
            if (save == v) return true;
        return false;
    };
    if (value.empty() || saved(value)) return;
    bool every_line = true;
    // For several choices the value has one saved text per line: "1\n3" is kept if both 1 and 3
    // are in the list, and one unknown line clears the whole value.
    for (std::size_t at = 0; at <= value.size() && every_line;) {
        const std::size_t end = std::min(value.find('\n', at), value.size());
        every_line = saved(std::string_view(value).substr(at, end - at));
        at = end + 1;
    }
    // Goes through `set_value`, so the clearing is recorded as an effect as well.
    if (!every_line) set_value(node, "");
}

// Updates the table besides recording, so that later reads in the run see the new state. A node
// past the end of the table gets the effect alone.
void XHost::set_state(std::uint64_t node, model::XfaEffect effect) {
    if (!reserve(effect, charge_of(effect))) return;
    if (node < nodes.size()) {
        if (const auto* p = std::get_if<model::SetPresence>(&effect)) nodes[node].presence = p->value;
        if (const auto* a = std::get_if<model::SetAccess>(&effect)) nodes[node].access = a->value;
    }
    record(std::move(effect));
}

// Adds one instance after the last and returns its id, or nothing if there is no instance to copy
// or a limit is met.
std::optional<std::uint64_t> XHost::add_instance(std::uint64_t parent, std::string_view name) {
    const auto set = nodes::instances(nodes, parent, name);
    if (set.empty()) return std::nullopt;
    const std::uint64_t model_node = set.front();
    // This reference is good until `clone_subtree` grows the table, so it must not be used after
    // that call.
    const HNode& m = nodes[model_node];
    if (!m.repeatable || (m.max_occurs && set.size() >= *m.max_occurs) || instances_added >= kMaxAddedInstances ||
        nodes.size() > kMaxNodes - 1)
        return std::nullopt;
    // The count of instances is the next index: with row[0] and row[1] present, the new path ends
    // in row[2].
    std::string som = instances::child_som(nodes[parent].som, name, set.size());
    model::XfaEffect e = model::AddInstance{som};
    // Room is reserved for the whole copy before it is made, because the nodes appended by a clone
    // are not taken out again.
    if (!reserve(e, sat_add(instances::subtree_bytes(nodes, model_node, 0), som.size()))) return std::nullopt;
    const auto copy = instances::clone_subtree(nodes, model_node, parent, 0);
    if (!copy) return std::nullopt;
    // Has to be set before `renumber`, which builds the paths from it.
    nodes[*copy].instance_index = set.size();
    // Taken after the clone, since growing the table can move the nodes.
    auto& kids = nodes[parent].children;
    std::size_t at = kids.size();
    // Finds the place just after the last instance: among children row, row, sub the copy goes in
    // at 2, before sub.
    for (std::size_t k = 0; k < kids.size(); ++k)
        if (kids[k] == set.back()) at = k + 1;
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), *copy);
    instances::renumber(nodes, *copy, 0);
    ++instances_added;
    record(model::AddInstance{nodes[*copy].som});
    return copy;
}

void XHost::remove_instance(std::uint64_t parent, std::string_view name, std::uint64_t i) {
    const auto set = nodes::instances(nodes, parent, name);
    // An instance count does not fall below the minimum, nor below one, because `add_instance`
    // needs an instance to copy from.
    if (i >= set.size() || set.size() <= std::max<std::uint64_t>(nodes[set[i]].min_occurs, 1)) return;
    // The effect takes the path now; the renumbering below gives that same path to the next
    // instance.
    model::XfaEffect e = model::RemoveInstance{nodes[set[i]].som};
    if (!reserve(e, nodes[set[i]].som.size())) return;
    // The node is marked and left in the table, so the ids held by scripts and by other nodes keep
    // their meaning.
    nodes[set[i]].removed = true;
    // The later instances move down by one: after removing row[1] of three, the old row[2] and its
    // subtree become row[1].
    for (std::size_t k = i + 1; k < set.size(); ++k) {
        nodes[set[k]].instance_index = k - 1;
        instances::renumber(nodes, set[k], 0);
    }
    record(std::move(e));
}

// Works toward the count one instance at a time, removing from the end. The request is capped
// first, and the loop has its own bound on steps.
void XHost::set_instances(std::uint64_t parent, std::string_view name, std::uint64_t count) {
    const std::uint64_t target = std::min(count, kMaxInstanceCount);
    for (int step = 0; step < kMaxInstanceSteps; ++step) {
        const std::uint64_t have = nodes::instances(nodes, parent, name).size();
        if (have < target) {
            if (!add_instance(parent, name)) return;
        } else if (have > target) {
            remove_instance(parent, name, have - 1);
            // `remove_instance` reports nothing, so an unchanged count is how a refusal is
            // noticed; without this the loop would repeat the refused removal until its steps ran
            // out.
            if (nodes::instances(nodes, parent, name).size() == have) return;
        } else {
            return;
        }
    }
}

namespace {

// The fields and exclusion groups of an instance, in document order.
void value_nodes(const std::vector<HNode>& nodes, std::uint64_t at, std::size_t depth,
                 std::vector<std::uint64_t>& out) {
    // The walk goes on until the list exceeds the limit, not just reaches it, so that
    // `move_instance` can tell too many from exactly enough.
    if (depth > kMaxMoveDepth || out.size() > kMaxMovedValues) return;
    for (std::uint64_t c : nodes[at].children) {
        if (nodes[c].removed) continue;
        if (nodes[c].kind == kField || nodes[c].kind == kExclGroup) out.push_back(c);
        // Exclusion groups are listed and also entered, so their member fields come along; fields
        // are not entered.
        if (nodes[c].kind != kField) value_nodes(nodes, c, depth + 1, out);
    }
}

}  // namespace

// Moves values, not nodes: instances keep their ids and paths while the field values between the
// two positions shift by one. It gives up before changing anything if the instances differ in the
// number, names or kinds of their value nodes.
bool XHost::move_instance(std::uint64_t parent, std::string_view name, std::uint64_t from, std::uint64_t to) {
    const auto set = nodes::instances(nodes, parent, name);
    if (from >= set.size() || to >= set.size()) return false;
    if (from == to) return true;
    const std::size_t lo = std::min(from, to), hi = std::max(from, to);
    std::vector<std::vector<std::uint64_t>> fields;
    for (std::size_t k = lo; k <= hi; ++k) {
        fields.emplace_back();
        value_nodes(nodes, set[k], 0, fields.back());
        if (fields.back().size() > kMaxMovedValues) return false;
        const auto& first = fields.front();
        if (fields.back().size() != first.size()) return false;
        for (std::size_t j = 0; j < first.size(); ++j)
            if (nodes[fields.back()[j]].name.str() != nodes[first[j]].name.str() ||
                nodes[fields.back()[j]].kind != nodes[first[j]].kind)
                return false;
    }
    // The instance order after the move, as positions in [lo, hi].
    std::vector<std::size_t> order;
    for (std::size_t k = lo; k <= hi; ++k) order.push_back(k - lo);
    const std::size_t moved = from - lo;
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(moved));
    // Moving 0 to 2 turns 0,1,2 into 1,2,0: the first instance takes the second's values and the
    // last takes the first's. Moving 2 to 0 gives 2,0,1.
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to - lo), moved);
    // The values are read out before the first write, as writing one instance would destroy what
    // the next has to take.
    std::vector<std::vector<std::string>> values(fields.size());
    for (std::size_t k = 0; k < fields.size(); ++k)
        for (std::uint64_t f : fields[k]) values[k].push_back(nodes[f].value);
    for (std::size_t k = 0; k < fields.size(); ++k)
        for (std::size_t j = 0; j < fields[k].size(); ++j) {
            const std::string& now = values[order[k]][j];
            // Equal values are passed over and leave no effect.
            if (nodes[fields[k][j]].value != now) set_value(fields[k][j], now);
        }
    return true;
}

void XHost::write_prop(std::uint64_t node, std::string_view path, std::optional<std::string_view> attribute,
                       std::string_view value) {
    // Comes before the write, since an edge or corner copied in afterwards would overwrite the new
    // value.
    instantiate(node, path);
    if (attribute) {
        if (const auto n = writes.find(node); n != writes.end()) {
            // A property that has its full number of attributes still accepts a new value for a
            // name it already has.
            if (const auto w = n->second.find(path); w != n->second.end() && w->second.attrs.size() >= kMaxAttributes) {
                bool known = false;
                for (const auto& [name, v] : w->second.attrs) known = known || name == *attribute;
                if (!known) {
                    dropped_attributes = sat_add(dropped_attributes, 1);
                    return;
                }
            }
        }
    }
    const std::uint64_t cost = sat_add(sat_add(path.size(), attribute ? attribute->size() : 0), value.size());
    if (cost > kMaxTextTotal || text_total > kMaxTextTotal - cost) {
        refused_text = sat_add(refused_text, 1);
        return;
    }
    text_total += cost;
    put_prop(node, path, attribute, value);
}

// Stores without checking limits, so callers charge first: `write_prop` against the text total,
// `instantiate` against its own. A second write to the same text or attribute replaces the first.
void XHost::put_prop(std::uint64_t node, std::string_view path, std::optional<std::string_view> attribute,
                     std::string_view value) {
    auto& entries = writes[node];
    auto it = entries.find(path);
    if (it == entries.end()) it = entries.emplace(std::string(path), props::PropWrite{}).first;
    props::PropWrite& w = it->second;
    if (!attribute) {
        w.text = std::string(value);
        return;
    }
    for (auto& [name, v] : w.attrs) {
        if (name == *attribute) {
            v = std::string(value);
            return;
        }
    }
    w.attrs.emplace_back(std::string(*attribute), std::string(value));
}

// Prepares a path whose edge or corner the form does not define. For border#0/edge#2/color#0 on a
// border with one edge, it copies that edge to edge#2, so that setting the color keeps the edge's
// other properties.
void XHost::instantiate(std::uint64_t node, std::string_view path) {
    const auto st = props::steps(path);
    std::string prefix;
    for (std::size_t k = 0; k < st.size(); ++k) {
        // Remembers where the parent's path ends, so it can be cut from the longer prefix.
        const std::size_t parent_len = prefix.size();
        props::append_step(prefix, st[k].name, st[k].index);
        if (k > 0 && (st[k].name == "edge" || st[k].name == "corner") &&
            (st[k - 1].name == "border" || st[k - 1].name == "rectangle")) {
            const std::string parent = prefix.substr(0, parent_len);
            std::uint64_t c = 0;
            for (const auto& child : props::template_children(*this, node, parent)) c += child.name == st[k].name;
            const std::uint64_t i = st[k].index;
            // Copies when the parent defines some such elements but not this one, the index is one
            // of the four 0 to 3, and it has not been made before.
            if (c != 0 && i <= 3 && i >= c && !props::made(*this, node, prefix)) {
                // One defined edge serves all four places; of two, index 2 takes 0 and index 3
                // takes 1; of three, index 3 takes 1.
                const std::uint64_t from = c == 1 ? 0 : c == 2 ? i % 2 : 1;
                std::vector<props::CopyRecord> copy;
                props::copy_of_element(*this, node, props::join(parent, st[k].name, from), "", copy, 0);
                // The size is added up before anything is written, so a copy is made in full or
                // not at all.
                std::uint64_t bytes = 0;
                for (const auto& r : copy) {
                    bytes = sat_add(bytes, r.path.size());
                    for (const auto& [n, v] : r.attrs) bytes = sat_add(bytes, sat_add(n.size(), v.size()));
                    if (r.text) bytes = sat_add(bytes, r.text->size());
                }
                // Copied text has its own limit and does not use up the text total for what the
                // script writes.
                if (bytes <= kMaxCopiedText && copied_text <= kMaxCopiedText - bytes) {
                    copied_text += bytes;
                    for (const auto& r : copy) {
                        // An empty record path stands for the copied element itself.
                        const std::string at = r.path.empty() ? prefix : prefix + "/" + r.path;
                        for (const auto& [n, v] : r.attrs) put_prop(node, at, n, v);
                        if (r.text) put_prop(node, at, std::nullopt, *r.text);
                    }
                }
            }
        }
        // A later step needs the form definition to hold this element (the
        // edges and corners it reuses are children of one that it holds).
        const auto rp = props::read_path(*this, node, prefix);
        if (!rp || !props::template_prop_at(*this, node, *rp)) break;
    }
}

// If the property has a raw source, the text goes there as plain text; otherwise it goes to the
// `value` attribute of the given path.
void XHost::write_raw(std::uint64_t node, std::string_view path, std::string_view text) {
    if (const auto src = props::raw_source(*this, node, path))
        write_prop(node, *src, std::nullopt, text);
    else
        write_prop(node, path, "value", text);
}

void XHost::set_color(std::uint64_t node, std::string_view name, std::string_view value) {
    if (name == "fillColor") {
        write_prop(node, "border#0/fill#0/color#0", "value", value);
    } else if (name == "fontColor") {
        write_prop(node, "font#0/fill#0/color#0", "value", value);
    } else if (name == "borderColor") {
        // One border color is written to the four edges, each write creating an edge the form
        // lacks through `instantiate`. Names other than these three are ignored.
        for (int e = 0; e < 4; ++e) write_prop(node, fmt::format("border#0/edge#{}/color#0", e), "value", value);
    }
}

void XHost::set_validation(std::uint64_t node, std::string_view name, std::string_view value) {
    if (name == "mandatory") {
        // Other words for `mandatory` are ignored and leave the current test in force.
        if (value == "error" || value == "warning" || value == "disabled")
            write_prop(node, "validate#0", "nullTest", value);
        return;
    }
    std::string_view test;
    // The offset keeps new messages apart. With no message text in the form the script, format and
    // null tests use text 0, 1 and 2; with two already there they use 2, 3 and 4.
    std::uint64_t offset = 0;
    if (name == "validationMessage") {
        test = "scriptTest";
    } else if (name == "formatMessage") {
        test = "formatTest";
        offset = 1;
    } else if (name == "mandatoryMessage") {
        test = "nullTest";
        offset = 2;
    } else {
        return;
    }
    // A message that already exists for this test is overwritten in place.
    auto at = props::message_path(*this, node, test);
    if (!at) {
        std::uint64_t count = 0;
        for (const auto& c : props::template_children(*this, node, "validate#0/message#0")) count += c.name == "text";
        at = props::join("validate#0/message#0", "text", sat_add(count, offset));
        // The new text element is named after its test, which ties the message to it.
        write_prop(node, *at, "name", test);
    }
    write_prop(node, *at, std::nullopt, value);
}

// Access to the host is either several readers or one writer. A conflict throws at once instead of
// waiting, and the count goes up after the check, so a constructor that throws leaves nothing to
// undo.
Shared::Read::Read(std::shared_ptr<Shared> s) : s_(std::move(s)) {
    if (s_->writer_) throw std::logic_error("the XFA script host is held for writing");
    ++s_->readers_;
}

Shared::Read::~Read() {
    // A guard that was moved from holds no pointer and must not count down a second time.
    if (s_) --s_->readers_;
}

// A reader still held also blocks the writer, so code has to let go of its handle before it calls
// something that writes.
Shared::Write::Write(std::shared_ptr<Shared> s) : s_(std::move(s)) {
    if (s_->writer_ || s_->readers_ > 0) throw std::logic_error("the XFA script host is already held");
    s_->writer_ = true;
}

Shared::Write::~Write() {
    if (s_) s_->writer_ = false;
}

void install(engine::Context& ctx, std::shared_ptr<XHost> h) {
    ctx.host_data().put(std::make_shared<Shared>(std::move(h)));
}

// Removes the host from the context and hands it over, or gives null if there was none; later
// calls to `host` then fail with kNotSetUp.
std::shared_ptr<XHost> take(engine::Context& ctx) {
    auto s = ctx.host_data().take<Shared>();
    return s ? s->take() : nullptr;
}

// Reports a missing host as a value, for callers that are not ready to throw; `host_or_throw`
// turns it into a script error.
std::expected<Handle, dovel_js::host::Error> host(duk_context* ctx) {
    auto s = engine::context_of(ctx).host_data().get<Shared>();
    if (!s) return std::unexpected(dovel_js::host::error(kNotSetUp));
    return Handle(std::move(s));
}

Handle host_or_throw(duk_context* ctx) {
    auto h = host(ctx);
    // `raise` does not come back, which is why the handle can be taken unchecked on the next line.
    if (!h) dovel_js::host::raise(ctx, h.error());
    return std::move(*h);
}

}  // namespace dovel_js::xfa::host

namespace dovel_js::xfa::instances {

using host::HNode;

// Builds a child's path: "form1[0]", "row" and 2 give "form1[0].row[2]", and with an empty parent
// there is no leading dot.
std::string child_som(std::string_view parent_som, std::string_view name, std::uint64_t index) {
    // A child with no name, or one that starts with '#', adds no step and shares its parent's
    // path.
    if (name.empty() || name.front() == '#') return std::string(parent_som);
    std::string s;
    if (!parent_som.empty()) {
        s.append(parent_som);
        s += '.';
    }
    s.append(name);
    s += '[';
    s += std::to_string(index);
    s += ']';
    return s;
}

namespace {

// Of a repeated child just the first instance goes into a copy, so a new section starts with one
// row even if its model has grown to three.
bool copied(const HNode& child) { return !child.removed && !(child.repeatable && child.instance_index != 0); }

}  // namespace

// Copies the structure but not the value, formatted text or path: the new instance starts blank,
// and its paths are right once `renumber` has run.
std::optional<std::uint64_t> clone_subtree(std::vector<HNode>& nodes, std::uint64_t node, std::uint64_t parent,
                                           std::uint64_t depth) {
    if (depth > host::kMaxCopyDepth || nodes.size() > host::kMaxNodes - 1 || node >= nodes.size()) return std::nullopt;
    HNode n;
    {
        // The block ends this reference before `push_back`, which can move the nodes.
        const HNode& src = nodes[node];
        n.name = src.name;
        n.presence = src.presence;
        n.access = src.access;
        n.kind = src.kind;
        n.numeric = src.numeric;
        n.repeatable = src.repeatable;
        n.min_occurs = src.min_occurs;
        n.max_occurs = src.max_occurs;
        n.instance_index = src.instance_index;
        n.properties = src.properties;
    }
    n.parent = parent;
    const std::uint64_t id = nodes.size();
    nodes.push_back(std::move(n));
    // A copy of the list, because the recursive calls append to `nodes` while the loop runs.
    const std::vector<std::uint64_t> kids = nodes[node].children;
    std::vector<std::uint64_t> out;
    for (std::uint64_t c : kids) {
        if (c >= nodes.size() || !copied(nodes[c])) continue;
        if (const auto cc = clone_subtree(nodes, c, id, depth + 1)) out.push_back(*cc);
    }
    nodes[id].children = std::move(out);
    return id;
}

// Estimates what a clone will cost, walking the children that `clone_subtree` would copy. A node
// counts 208 plus its name and path: "row" at "form1[0].row[0]" gives 208 + 3 + 15 = 226.
std::uint64_t subtree_bytes(const std::vector<HNode>& nodes, std::uint64_t node, std::uint64_t depth) {
    if (node >= nodes.size() || depth >= 65) return 0;
    const auto add = [](std::uint64_t a, std::uint64_t b) {
        return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
    };
    std::uint64_t n = add(add(208, nodes[node].name.size()), nodes[node].som.size());
    for (std::uint64_t c : nodes[node].children)
        if (c < nodes.size() && copied(nodes[c])) n = add(n, subtree_bytes(nodes, c, depth + 1));
    return n;
}

// Rebuilds the paths from the top down, since a child's path starts with its parent's. The caller
// sets the node's `instance_index` first, and the parent's own path must already be right.
void renumber(std::vector<HNode>& nodes, std::uint64_t node, std::uint64_t depth) {
    if (depth > host::kMaxCopyDepth || node >= nodes.size()) return;
    const auto p = nodes[node].parent;
    const std::string parent_som = p && *p < nodes.size() ? nodes[*p].som.str() : std::string();
    nodes[node].som = child_som(parent_som, nodes[node].name, nodes[node].instance_index);
    const std::vector<std::uint64_t> kids = nodes[node].children;
    for (std::uint64_t c : kids) renumber(nodes, c, depth + 1);
}

}  // namespace dovel_js::xfa::instances
