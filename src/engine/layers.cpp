#include "engine/layers.h"

#include <array>
#include <atomic>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/document.h"
#include "engine/session.h"

namespace dovel_engine::layers {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_render::raster::LayerChoice;
using dovel_render::raster::LayerChoices;

// A usage category and the key of its state inside a group's /Usage.
struct Pair {
    std::string_view category;
    std::string_view state;
};

constexpr std::array<Pair, 3> kPairs{{
    {"View", "ViewState"},
    {"Print", "PrintState"},
    {"Export", "ExportState"},
}};

using Holder = dovel_cos::document::SharedObject;

// `value` itself, or the object it refers to (kept alive by `holder`): a
// direct value is never copied.
const Object& resolved(const Document& cos, const Object& value, Holder& holder) {
    if (!value.as_ref()) return value;
    holder = cos.resolve(value);
    return *holder;
}

// The value of `key` in `dict`, resolved, when it is a dictionary.
const Dict* dict_entry(const Document& cos, const Dict& dict, std::string_view key, Holder& holder) {
    const Object* value = dict.get(key);
    return value ? resolved(cos, *value, holder).as_dict() : nullptr;
}

std::optional<std::string_view> resolved_name(const Document& cos, const Object& value, Holder& holder) {
    return resolved(cos, value, holder).as_name();
}

// The default configuration's /AS array, or null when any step on the way
// is missing or of another type.
const Array* usage_applications(const Document& cos, std::array<Holder, 4>& holders) {
    const Object* root = cos.trailer.get("Root");
    if (!root) return nullptr;
    const Dict* catalog = resolved(cos, *root, holders[0]).as_dict();
    if (!catalog) return nullptr;
    const Dict* properties = dict_entry(cos, *catalog, "OCProperties", holders[1]);
    if (!properties) return nullptr;
    const Dict* config = dict_entry(cos, *properties, "D", holders[2]);
    if (!config) return nullptr;
    const Object* as = config->get("AS");
    return as ? resolved(cos, *as, holders[3]).as_array() : nullptr;
}

// The categories of one print usage application, each pair once, taking the
// array elements it examines from `budget`.
std::vector<const Pair*> categories(const Document& cos, const Dict& usage, std::size_t& budget) {
    std::vector<const Pair*> pairs;
    auto add = [&](std::string_view name) {
        for (const auto& pair : kPairs) {
            if (pair.category != name) continue;
            if (std::find(pairs.begin(), pairs.end(), &pair) == pairs.end()) pairs.push_back(&pair);
        }
    };
    const Object* value = usage.get("Category");
    if (!value) return pairs;
    Holder holder;
    const Object& list_or_name = resolved(cos, *value, holder);
    if (auto name = list_or_name.as_name()) {
        add(*name);
    } else if (const Array* list = list_or_name.as_array()) {
        std::size_t examined = std::min(list->size(), budget);
        budget -= examined;
        for (std::size_t i = 0; i < examined; ++i) {
            Holder element;
            if (auto name = resolved_name(cos, (*list)[i], element)) add(*name);
        }
    }
    return pairs;
}

// The state `pair` finds in a group's usage dictionary: ON, OFF, or none.
std::optional<bool> state_of(const Document& cos, const Dict& usage, const Pair& pair) {
    Holder holder;
    const Dict* category = dict_entry(cos, usage, pair.category, holder);
    if (!category) return std::nullopt;
    const Object* value = category->get(pair.state);
    if (!value) return std::nullopt;
    Holder name_holder;
    auto name = resolved_name(cos, *value, name_holder);
    if (name == "ON") return true;
    if (name == "OFF") return false;
    return std::nullopt;
}

Array references(const std::vector<Layer>& layers, bool on) {
    Array out;
    for (const auto& layer : layers) {
        if (layer.visible == on) out.push_back(Object::reference(layer.id.num, layer.id.gen));
    }
    return out;
}

}  // namespace

PrintUsage print_usage(const Document& cos) {
    std::array<Holder, 4> holders;
    const Array* applications = usage_applications(cos, holders);
    if (!applications) return std::nullopt;

    std::unordered_map<ObjRef, bool> prints;
    std::size_t budget = kUsageBudget;
    bool seen = false;
    const std::size_t count = std::min(applications->size(), kMaxUsageApplications);
    for (std::size_t i = 0; i < count; ++i) {
        Holder entry;
        const Dict* usage = resolved(cos, (*applications)[i], entry).as_dict();
        if (!usage) continue;
        const Object* event = usage->get("Event");
        if (!event) continue;
        Holder event_holder;
        if (resolved_name(cos, *event, event_holder) != "Print") continue;
        seen = true;
        auto pairs = categories(cos, *usage, budget);
        if (pairs.empty()) continue;
        const Object* ocgs = usage->get("OCGs");
        if (!ocgs) continue;
        Holder list_holder;
        const Array* groups = resolved(cos, *ocgs, list_holder).as_array();
        if (!groups) continue;
        for (const auto& element : *groups) {
            if (budget == 0) break;
            --budget;
            auto ref = element.as_ref();
            if (!ref) continue;
            Holder group;
            const Dict* group_dict = resolved(cos, element, group).as_dict();
            if (!group_dict) continue;
            Holder usage_holder;
            const Dict* group_usage = dict_entry(cos, *group_dict, "Usage", usage_holder);
            if (!group_usage) continue;
            for (const Pair* pair : pairs) {
                auto state = state_of(cos, *group_usage, *pair);
                if (!state) continue;
                auto [it, inserted] = prints.try_emplace(*ref, *state);
                if (!inserted && it->second) it->second = *state;
            }
        }
    }
    if (!seen) return std::nullopt;
    return prints;
}

std::vector<Layer> with_print_states(const PrintStates& prints, const std::vector<Layer>& layers) {
    std::vector<Layer> out = layers;
    for (auto& layer : out) {
        auto it = prints.find(ObjRef{layer.id.num, layer.id.gen});
        if (it != prints.end()) layer.visible = it->second;
    }
    return out;
}

std::optional<std::vector<Layer>> print_layer_states(const Document& cos,
                                                     const std::vector<Layer>& layers) {
    auto usage = print_usage(cos);
    if (!usage) return std::nullopt;
    return with_print_states(*usage, layers);
}

const PrintUsage& kept_print_usage(const Document& cos, std::shared_ptr<const KeptPrintUsage>& kept) {
    if (kept && kept->reads.holds_for(cos)) return kept->usage;
    auto fresh = std::make_shared<KeptPrintUsage>();
    {
        dovel_forms::read::Recording recording;
        fresh->usage = print_usage(cos);
        fresh->reads = recording.finish(cos);
    }
    kept = std::move(fresh);
    return kept->usage;
}

std::optional<LayerChoices> print_preview_layers(const Document* cos,
                                                 const std::vector<Layer>& layers) {
    if (!cos) return std::nullopt;
    auto states = print_layer_states(*cos, layers);
    if (!states) return std::nullopt;
    return display_choices(*states);
}

std::optional<LayerChoices> print_preview_layers(const Document* cos, const std::vector<Layer>& layers,
                                                 std::shared_ptr<const KeptPrintUsage>& kept) {
    if (!cos) return std::nullopt;
    const PrintUsage& usage = kept_print_usage(*cos, kept);
    if (!usage) return std::nullopt;
    return print_choices(*usage, layers);
}

namespace {

LayerChoice display_choice(const Layer& layer) {
    return LayerChoice{static_cast<std::int32_t>(layer.id.num), static_cast<std::int32_t>(layer.id.gen),
                       layer.visible};
}

LayerChoice print_choice(const PrintStates& prints, const Layer& layer) {
    bool on = layer.visible;
    if (!prints.empty()) {
        auto it = prints.find(ObjRef{layer.id.num, layer.id.gen});
        if (it != prints.end()) on = it->second;
    }
    return LayerChoice{static_cast<std::int32_t>(layer.id.num), static_cast<std::int32_t>(layer.id.gen), on};
}

template <class Choose>
std::shared_ptr<std::vector<LayerChoice>> choices_of(const std::vector<Layer>& layers, Choose choose) {
    auto choices = std::make_shared<std::vector<LayerChoice>>(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) (*choices)[i] = choose(layers[i]);
    return choices;
}

// Whether `list` is held by `lists` alone, so that it may be written over.
bool held_alone(const std::shared_ptr<std::vector<LayerChoice>>& list) {
    if (!list || list.use_count() != 1) return false;
    // The last other holder let go of it with a releasing decrement: see
    // its reads before writing.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

// The next list of `lists`: made afresh from `layers` when there is no
// current list of their size, else the current one with the choices at
// `changed` (the only positions whose flags changed since it was made)
// chosen again — written over the spare list when nothing else holds it,
// else into a copy.
template <class Choose>
LayerChoices next_choices(ChoiceLists& lists, const std::vector<Layer>& layers,
                          const std::vector<std::size_t>& changed, Choose choose) {
    if (!lists.current || lists.current->size() != layers.size()) {
        lists.reset();
        lists.current = choices_of(layers, choose);
        return lists.current;
    }
    std::shared_ptr<std::vector<LayerChoice>> next;
    if (held_alone(lists.spare) && lists.spare->size() == layers.size()) {
        next = std::move(lists.spare);
        // The current list holds what the layer list held before `changed`.
        for (std::size_t position : lists.spare_behind) (*next)[position] = (*lists.current)[position];
    } else {
        next = std::make_shared<std::vector<LayerChoice>>(*lists.current);
    }
    for (std::size_t position : changed) {
        if (position < layers.size()) (*next)[position] = choose(layers[position]);
    }
    lists.spare = std::move(lists.current);
    lists.spare_behind.clear();
    for (std::size_t position : changed) {
        if (position < layers.size()) lists.spare_behind.push_back(position);
    }
    lists.current = std::move(next);
    return lists.current;
}

// The on flag of each of `layers`, one bit a layer.
std::vector<std::uint64_t> flag_bits(const std::vector<Layer>& layers) {
    std::vector<std::uint64_t> bits((layers.size() + 63) / 64);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].visible) bits[i >> 6] |= std::uint64_t{1} << (i & 63);
    }
    return bits;
}

// Whether `states` keeps display choices and flag bits made from a list of
// `layers`' size (they were then made from `layers`: they are dropped
// whenever the list is read again).
bool keeps_display(const LayerStates& states, const std::vector<Layer>& layers) {
    return states.display.current && states.display.current->size() == layers.size() &&
           states.shown.size() == (layers.size() + 63) / 64;
}

// The display choices afresh from `layers`, kept in `states` with their
// flag bits.
LayerChoices fresh_display_choices(LayerStates& states, const std::vector<Layer>& layers) {
    states.reset_display();
    states.display.current = choices_of(layers, display_choice);
    states.shown = flag_bits(layers);
    return states.display.current;
}

// Sets the flag of each choice at `positions` from `shown`.
void set_from_bits(std::vector<LayerChoice>& choices, const std::vector<std::uint64_t>& shown,
                   const std::vector<std::size_t>& positions) {
    LayerChoice* out = choices.data();
    const std::uint64_t* bits = shown.data();
    for (std::size_t position : positions) out[position].visible = (bits[position >> 6] >> (position & 63)) & 1u;
}

// The next display list after a switch of the kept one's layer list,
// `states.changed` holding the changed positions and `states.shown` the
// new flags: every kept list was made from this layer list, so only flags
// differ between them. The spare list is written over when nothing else
// holds it (its flags at the previous switch's positions and at the
// changed ones set), else the current one is copied; the positions the
// current one then differs in are the changed ones.
LayerChoices patched_display_choices(LayerStates& states) {
    ChoiceLists& lists = states.display;
    std::shared_ptr<std::vector<LayerChoice>> next;
    if (held_alone(lists.spare) && lists.spare->size() == lists.current->size()) {
        next = std::move(lists.spare);
        set_from_bits(*next, states.shown, lists.spare_behind);
    } else {
        next = std::make_shared<std::vector<LayerChoice>>(*lists.current);
    }
    set_from_bits(*next, states.shown, states.changed);
    lists.spare = std::move(lists.current);
    lists.spare_behind.swap(states.changed);
    lists.current = std::move(next);
    return lists.current;
}

// Applies `changes` to `list` reading each changed layer's record; the
// changed positions into `changed`.
void set_flags(std::vector<Layer>& list, std::span<const std::pair<std::size_t, bool>> changes,
               std::vector<std::size_t>& changed) {
    for (auto [position, on] : changes) {
        if (position >= list.size() || list[position].visible == on) continue;
        list[position].visible = on;
        changed.push_back(position);
    }
}

// Applies `changes` to `list` telling each change from the flag bits
// (which hold the list's flags and are kept with them): a changed layer's
// record is only written. The changed positions into `changed`.
void set_flags_by_bits(std::vector<Layer>& list, std::vector<std::uint64_t>& shown,
                       std::span<const std::pair<std::size_t, bool>> changes, std::vector<std::size_t>& changed) {
    const std::size_t size = list.size();
    Layer* layers = list.data();
    std::uint64_t* bits = shown.data();
    changed.resize(changes.size());
    std::size_t* out = changed.data();
    std::size_t count = 0;
    for (auto [position, on] : changes) {
        if (position >= size) continue;
        const std::uint64_t word = bits[position >> 6];
        if (((word >> (position & 63)) & 1u) == on) continue;
        bits[position >> 6] = word ^ (std::uint64_t{1} << (position & 63));
        layers[position].visible = on;
        out[count++] = position;
    }
    changed.resize(count);
}

}  // namespace

LayerChoices print_choices(const PrintStates& prints, const std::vector<Layer>& layers) {
    return choices_of(layers, [&](const Layer& layer) { return print_choice(prints, layer); });
}

LayerChoices display_choices(const std::vector<Layer>& layers) { return choices_of(layers, display_choice); }

namespace {

LayerStates& layer_states_of(history::Editor& editor) {
    if (!editor.layer_states) editor.layer_states = std::make_shared<LayerStates>();
    return *editor.layer_states;
}

// The print-preview choices after the flags at `changed` positions of the
// layer list were changed: patched like the display choices while the kept
// print usage still stands, else made afresh.
std::optional<LayerChoices> switched_print_choices(document::Document& doc, const std::vector<std::size_t>& changed) {
    if (!doc.editor) return std::nullopt;
    auto& states = layer_states_of(*doc.editor);
    const KeptPrintUsage* before = states.print_usage.get();
    const PrintUsage& usage = kept_print_usage(doc.editor->cos, states.print_usage);
    if (!usage) {
        states.print.reset();
        return std::nullopt;
    }
    if (states.print_usage.get() != before) states.print.reset();
    const PrintStates& prints = *usage;
    return next_choices(states.print, doc.info().layers, changed,
                        [&](const Layer& layer) { return print_choice(prints, layer); });
}

}  // namespace

void note_print_preview_layers(document::Document& doc) {
    if (!doc.editor) {
        doc.render_config.print_layers.reset();
        return;
    }
    auto& states = layer_states_of(*doc.editor);
    states.reset_display();
    states.print.reset();
    doc.render_config.print_layers = switched_print_choices(doc, {});
}

void use_layer_choices(document::Document& doc) {
    const auto& list = doc.info().layers;
    if (doc.editor) {
        auto& states = layer_states_of(*doc.editor);
        states.print.reset();
        doc.render_config.layers = fresh_display_choices(states, list);
    } else {
        doc.render_config.layers = display_choices(list);
    }
    doc.render_config.print_layers = switched_print_choices(doc, {});
    session::Session::show_released(doc);
}

bool set_layers_visible(document::Document& doc, std::span<const std::pair<std::size_t, bool>> changes) {
    auto& list = doc.info_for_change().layers;
    LayerStates* states = doc.editor ? &layer_states_of(*doc.editor) : nullptr;
    if (!states || !keeps_display(*states, list)) {
        std::vector<std::size_t> changed;
        set_flags(list, changes, changed);
        if (changed.empty()) return false;
        if (states) {
            doc.render_config.layers = fresh_display_choices(*states, list);
            doc.render_config.print_layers = switched_print_choices(doc, changed);
        } else {
            doc.render_config.layers = display_choices(list);
            doc.render_config.print_layers = std::nullopt;
        }
        session::Session::show_released(doc);
        return true;
    }
    set_flags_by_bits(list, states->shown, changes, states->changed);
    if (states->changed.empty()) return false;
    // The print choices first: making the display list passes the changed
    // positions on to the next switch.
    doc.render_config.print_layers = switched_print_choices(doc, states->changed);
    doc.render_config.layers = patched_display_choices(*states);
    session::Session::show_released(doc);
    return true;
}

void set_default_layer_state(Document& cos, const std::vector<Layer>& layers) {
    auto root = cos.root();
    if (!root) return;
    auto loaded = cos.try_get_reference(root->num, root->generation);
    if (!loaded) return;
    const Dict* catalog = (*loaded)->as_dict();
    if (!catalog) return;
    Holder holder;
    const Dict* found = dict_entry(cos, *catalog, "OCProperties", holder);
    if (!found) return;

    Dict properties = *found;
    Dict config;
    Holder config_holder;
    if (const Dict* d = dict_entry(cos, properties, "D", config_holder)) config = *d;
    config.set("BaseState", Object::name("ON"));
    config.set("ON", Object(references(layers, true)));
    config.set("OFF", Object(references(layers, false)));
    config.remove("AS");
    properties.set("D", Object(std::move(config)));
    Dict new_catalog = *catalog;
    new_catalog.set("OCProperties", Object(std::move(properties)));
    if (!cos.set_existing(root->num, root->generation, Object(std::move(new_catalog)))) return;

    for (const auto& layer : layers) {
        auto group = cos.try_get_reference(layer.id.num, layer.id.gen);
        if (!group) continue;
        const Dict* dict = (*group)->as_dict();
        if (!dict || !dict->contains("Usage")) continue;
        Dict copy = *dict;
        copy.remove("Usage");
        (void)cos.set_existing(layer.id.num, layer.id.gen, Object(std::move(copy)));
    }
}

}  // namespace dovel_engine::layers
