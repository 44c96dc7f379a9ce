/*
 * Decides whether optional content is visible. The document's catalog is turned once into a set of
 * hidden groups, which is kept per thread and reused while document and settings stay the same.
 * OcgState reads that set to answer for a single group or for a membership dictionary, and pushes
 * the answer when a marked section or XObject begins. Answers are remembered in the shared sets,
 * up to a limit, so content that names the same group many times does not evaluate it again.
 */
#include "lurra/interpret/ocg.h"

#include "lurra/interpret/context.h"

namespace lurra_interpret::ocg {

namespace obj = lurra_syntax::object;
using lurra_syntax::reader::ReaderContext;

namespace {

// The page's sets on this thread.
thread_local std::shared_ptr<OcgSets> PAGE_SETS;

// The references of an array, in order (other elements skipped).
template <class F>
void for_each_ref(const obj::Array& a, F&& f) {
    // Looks at the elements as stored and does not load the objects, since the identifier alone is
    // enough to track a group.
    obj::array::ArrayIter it(a);
    while (auto el = it.next())
        if (el->is_ref) f(el->ref.id());
}

std::optional<obj::Name> name_of(const obj::Dict& d, std::string_view key) { return d.get<obj::Name>(key); }

// An element may be the name itself or a reference to one, so references are resolved before the
// comparison.
bool array_has_name(const obj::Array& a, std::string_view name) {
    obj::array::ArrayIter it(a);
    while (auto el = it.next()) {
        std::optional<obj::Object> v;
        if (el->is_ref) v = lurra_syntax::reader::resolve<obj::Object>(el->ref.id(), a.context);
        else v = std::move(el->value);
        if (v)
            if (const auto* n = v->as<obj::Name>(); n && n->is(name)) return true;
    }
    return false;
}

// The usage events of /D /AS that apply to viewing: per group, on or off.
void apply_usage_events(const obj::Dict& d, OcgSets& sets) {
    // An entry counts only if its event is View and its categories include View. A group without a
    // usable ViewState keeps the visibility it had.
    auto as = d.get<obj::Array>("AS");
    if (!as) return;
    // The map keeps the last state seen for a group, while the vector lists each group once. If
    // two entries say ON and then OFF, the group ends up hidden.
    std::unordered_map<ObjectIdentifier, bool> states;
    std::vector<ObjectIdentifier> order;
    obj::array::ArrayIter raw(*as);
    while (auto el = raw.next()) {
        std::optional<obj::Dict> entry;
        if (el->is_ref) entry = lurra_syntax::reader::resolve<obj::Dict>(el->ref.id(), as->context);
        else if (el->value) {
            if (const auto* dd = el->value->as<obj::Dict>()) entry = *dd;
        }
        if (!entry) continue;
        auto event = name_of(*entry, "Event");
        if (!event || !event->is("View")) continue;
        auto category = entry->get<obj::Array>("Category");
        if (!category || !array_has_name(*category, "View")) continue;
        auto groups = entry->get<obj::Array>("OCGs");
        if (!groups) continue;
        for_each_ref(*groups, [&](ObjectIdentifier id) {
            auto group = lurra_syntax::reader::resolve<obj::Dict>(id, groups->context);
            if (!group) return;
            auto usage = group->get<obj::Dict>("Usage");
            if (!usage) return;
            auto view = usage->get<obj::Dict>("View");
            if (!view) return;
            auto state = name_of(*view, "ViewState");
            if (!state) return;
            bool on;
            if (state->is("ON")) on = true;
            else if (state->is("OFF")) on = false;
            else return;
            if (!states.contains(id)) order.push_back(id);
            states[id] = on;
        });
    }
    for (const auto& id : order) {
        if (states[id]) sets.hidden.erase(id);
        else sets.hidden.insert(id);
    }
}

}  // namespace

// The steps run from weakest to strongest: base state, ON list, OFF list, usage events, then layer
// overrides. Each may undo the one before, so their order must stay. A group in both ON and OFF,
// for instance, ends up hidden unless a later step shows it.
std::shared_ptr<OcgSets> OcgSets::build(const lurra_syntax::xref::XRef* xref,
                                        const interpret::InterpreterSettings& settings) {
    auto sets = std::make_shared<OcgSets>();
    // These three fields are filled before any early return because for_page compares them, and a
    // document without optional content has to match its stored sets too.
    if (xref) sets->source = *xref;
    sets->overrides = settings.layer_overrides.get();
    sets->usage_events = settings.apply_usage_events;
    // From here on, each early return leaves the hidden set empty, with the overrides not applied
    // either.
    if (!xref || xref->empty()) return sets;
    const ObjectIdentifier root = xref->root_id();
    auto catalog = xref->get(root.num, root.generation);
    if (!catalog) return sets;
    auto properties = catalog->get<obj::Dict>("OCProperties");
    if (!properties) return sets;
    auto d = properties->get<obj::Dict>("D");
    if (!d) return sets;
    auto groups = properties->get<obj::Array>("OCGs");
    // The declared groups are kept apart from the hidden ones because a visibility expression is
    // rejected when it refers to a group not listed here.
    if (groups) for_each_ref(*groups, [&](ObjectIdentifier id) { sets->known.insert(id); });
    if (auto base = name_of(*d, "BaseState"); base && base->is("OFF") && groups)
        for_each_ref(*groups, [&](ObjectIdentifier id) { sets->hidden.insert(id); });
    if (auto on = d->get<obj::Array>("ON")) for_each_ref(*on, [&](ObjectIdentifier id) { sets->hidden.erase(id); });
    if (auto off = d->get<obj::Array>("OFF"))
        for_each_ref(*off, [&](ObjectIdentifier id) { sets->hidden.insert(id); });
    if (settings.apply_usage_events) apply_usage_events(*d, *sets);
    if (settings.layer_overrides)
        for (const auto& o : *settings.layer_overrides) {
            const ObjectIdentifier id{o.object_number, o.generation};
            if (o.visible) sets->hidden.erase(id);
            else sets->hidden.insert(id);
        }
    return sets;
}

// Reuse also keeps the answers remembered so far. The overrides are compared by address, not by
// content. A null xref is replaced by an empty one so that it can be compared like any other.
std::shared_ptr<OcgSets> OcgSets::for_page(const lurra_syntax::xref::XRef* xref,
                                           const interpret::InterpreterSettings& settings) {
    const lurra_syntax::xref::XRef store = xref ? *xref : lurra_syntax::xref::XRef();
    if (PAGE_SETS && PAGE_SETS->source == store && PAGE_SETS->overrides == settings.layer_overrides.get() &&
        PAGE_SETS->usage_events == settings.apply_usage_events)
        return PAGE_SETS;
    PAGE_SETS = build(xref, settings);
    return PAGE_SETS;
}

// Drops this thread's reference only. A caller that still holds the returned pointer keeps its
// sets alive.
void OcgSets::reset_page() { PAGE_SETS.reset(); }

// A reference can lead to a membership dictionary as well as to a plain group, and the type entry
// decides which rule applies.
bool OcgState::group_visibility(const obj::Dict& dict, ObjectIdentifier id) const {
    if (auto type = dict.get<obj::Name>("Type"); type && type->is("OCMD")) return ocmd_visibility(dict);
    return !is_hidden(id);
}

// Pushes one answer on either path. Once the limit is reached, new answers are still worked out
// and pushed but no longer stored, which bounds the memory used.
void OcgState::begin_ocg(const obj::Dict& dict, ObjectIdentifier id) {
    auto& answers = sets_->ref_answers;
    if (auto it = answers.find(id); it != answers.end()) return push(it->second.visible);
    const bool v = group_visibility(dict, id);
    if (answers.size() < MAX_REMEMBERED_ANSWERS) answers.emplace(id, OcgSets::RefAnswer{v, !dict.empty()});
    push(v);
}

// Unlike the begin methods this pushes nothing, so a caller can ask first and decide afterwards.
// If the reference yields no dictionary, visibility is judged by the identifier alone and is_dict
// is false.
OcgSets::RefAnswer OcgState::ref_answer(ObjectIdentifier id, const ReaderContext& context) {
    auto& answers = sets_->ref_answers;
    if (auto it = answers.find(id); it != answers.end()) return it->second;
    const auto dict = lurra_syntax::reader::resolve<obj::Dict>(id, context);
    const OcgSets::RefAnswer a{group_visibility(dict.value_or(obj::Dict()), id), dict.has_value()};
    if (answers.size() < MAX_REMEMBERED_ANSWERS) answers.emplace(id, a);
    return a;
}

// A dictionary passed here comes without an object identifier, so its answer is stored under a key
// computed from the dictionary.
void OcgState::begin_ocmd(const obj::Dict& dict) {
    auto& answers = sets_->answers;
    const cache::Key128 key = cache::key_of_dict(dict);
    if (auto it = answers.find(key); it != answers.end()) return push(it->second);
    const bool v = ocmd_visibility(dict);
    if (answers.size() < MAX_REMEMBERED_ANSWERS) answers.emplace(key, v);
    push(v);
}

// A valid visibility expression wins outright. If it is malformed, the policy and the group list
// decide as though it were absent.
bool OcgState::ocmd_visibility(const obj::Dict& dict) const {
    if (auto ve = dict.get<obj::Array>("VE"))
        if (auto v = visibility_expression(*ve, 0)) return *v;
    Policy policy = Policy::AnyOn;
    if (auto p = dict.get<obj::Name>("P")) {
        if (p->is("AllOn")) policy = Policy::AllOn;
        else if (p->is("AnyOff")) policy = Policy::AnyOff;
        else if (p->is("AllOff")) policy = Policy::AllOff;
    }
    std::size_t members = 0, hidden = 0;
    auto count = [&](ObjectIdentifier id) {
        ++members;
        if (is_hidden(id)) ++hidden;
    };
    // The entry may be an array of groups or a single reference, which then counts as the only
    // member.
    if (auto groups = dict.get<obj::Array>("OCGs")) for_each_ref(*groups, count);
    else if (auto raw = dict.get_raw<obj::Object>("OCGs"); raw && raw->is_ref) count(raw->ref.id());
    // Without members the content is shown whatever the policy. AnyOn would otherwise test 0 < 0
    // and hide it.
    if (members == 0) return true;
    // With three members of which one is hidden, AnyOn and AnyOff are true, AllOn and AllOff
    // false.
    switch (policy) {
        case Policy::AllOn: return hidden == 0;
        case Policy::AnyOn: return hidden < members;
        case Policy::AnyOff: return hidden > 0;
        case Policy::AllOff: return hidden == members;
    }
    return true;
}

// No value means that the expression is malformed, which is different from false. It is passed up
// through all levels, so one bad operand voids the whole expression and the policy is used
// instead.
std::optional<bool> OcgState::visibility_expression(const obj::Array& array, int depth) const {
    // The limit bounds the recursion on deeply nested input. The outermost array has depth 0.
    if (depth > MAX_VISIBILITY_EXPRESSION_DEPTH) return std::nullopt;
    obj::array::ArrayIter it(array);
    auto first = it.next();
    if (!first || first->is_ref || !first->value) return std::nullopt;
    const auto* op = first->value->as<obj::Name>();
    if (!op) return std::nullopt;
    enum class Op { And, Or, Not } kind;
    if (op->is("And")) kind = Op::And;
    else if (op->is("Or")) kind = Op::Or;
    else if (op->is("Not")) kind = Op::Not;
    else return std::nullopt;
    std::size_t operands = 0, on = 0;
    while (auto el = it.next()) {
        bool v;
        if (el->is_ref) {
            const ObjectIdentifier id = el->ref.id();
            if (!sets_->known.contains(id)) return std::nullopt;
            v = !is_hidden(id);
        } else if (const auto* nested = el->value ? el->value->as<obj::Array>() : nullptr) {
            // Take [/And A [/Not B]] with A shown and B hidden. The inner call sees one operand
            // and none on, so it returns true. The outer one then counts two operands, both on,
            // and is true as well.
            auto r = visibility_expression(*nested, depth + 1);
            if (!r) return std::nullopt;
            v = *r;
        } else {
            return std::nullopt;
        }
        ++operands;
        if (v) ++on;
    }
    switch (kind) {
        case Op::And:
            if (operands == 0) return std::nullopt;
            return on == operands;
        case Op::Or:
            if (operands == 0) return std::nullopt;
            return on > 0;
        case Op::Not:
            if (operands != 1) return std::nullopt;
            return on == 0;
    }
    return std::nullopt;
}

// The result tells the caller whether an optional content section was begun for this XObject.
// False means that nothing was begun and the XObject is drawn without a condition of its own.
bool xobject_oc(const obj::Dict& dict, context::Context& context) {
    auto raw = dict.get_raw<obj::Object>("OC");
    if (!raw) return false;
    if (raw->is_ref) {
        // The answer is fetched before anything is begun, because a reference that does not lead
        // to a dictionary must not open a section.
        const auto a = context.ocg_state.ref_answer(raw->ref.id(), dict.context());
        if (!a.is_dict) return false;
        context.ocg_state.begin_ocg_ref(raw->ref.id(), dict.context());
        return true;
    }
    const auto* oc = raw->value ? raw->value->as<obj::Dict>() : nullptr;
    if (!oc) return false;
    // An inline dictionary is judged by its expression, policy and group list. If it has none of
    // these, it counts no members and is visible.
    context.ocg_state.begin_ocmd(*oc);
    return true;
}

}  // namespace lurra_interpret::ocg
