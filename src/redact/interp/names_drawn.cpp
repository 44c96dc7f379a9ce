// Which XObject names could still be drawn through one resource holder: its
// pages, their annotation appearances, and every stream its resources lead
// to, read under one budget after the pages.
#include <unordered_set>
#include <utility>

#include "content/pieces.h"
#include "redact/interp/unlink.h"
#include "redact/interp/walk.h"
#include "redact/page.h"

namespace dovel_redact::interp::prune {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;

// The walk after the pages: resource dictionaries to examine, streams to
// read, and the one budget they share.
class Walk {
public:
    // Holds both arguments by reference, so the document and the name set must outlive the walk.
    // Names go straight into the caller's set, and a walk that fails leaves it partly filled.
    Walk(const Document& doc, std::set<std::string>& names) : doc_(doc), names_(names) {}

    void queue(Dict resources) { list_.push_back(std::move(resources)); }
    // A reference that leads to a stream goes on the stack.
    void push_stream(const Object& value) {
        // A stream is an indirect object in PDF, so a value that isn't a reference is passed over.
        const auto ref = value.as_ref();
        if (ref && is_stream(*ref)) stack_.push_back(*ref);
    }
    void push_appearances(const Dict& page);
    bool run();

private:
    bool is_stream(ObjRef ref) const {
        auto held = doc_.get(ref.num, ref.generation);
        return held && held->as_stream();
    }
    // Examines one dictionary of the list; false when the items ran out.
    bool examine(const Dict& resources);
    // Takes one item from the budget, or reports false at zero instead of wrapping below it.
    // Streams that are read and the resources of Type 3 fonts each cost one.
    bool take_item() {
        if (budget_.items == 0) return false;
        --budget_.items;
        return true;
    }

    const Document& doc_;
    std::set<std::string>& names_;
    // Grows while it is worked through: entries before examined_ are done, the rest wait.
    std::vector<Dict> list_;
    std::size_t examined_ = 0;
    std::vector<ObjRef> stack_;
    // Streams already read. A form that draws itself, or two forms that draw each other, would
    // otherwise keep the walk going until the budget ran out.
    std::unordered_set<ObjRef> taken_;
    DecodeBudget budget_ = DecodeBudget::page();
};

// Accepts the integer 1 and the real 1.0; a missing type or one of another kind is not tiling.
bool tiling(const Object* type) {
    if (!type) return false;
    if (type->kind() == Object::Kind::Integer) return type->as_int() == 1;
    if (type->kind() == Object::Kind::Real) return type->as_f64() == 1.0;
    return false;
}

// An appearance entry is either a stream or a dictionary of states. For /AP << /N 41 0 R /D << /On
// 42 0 R /Off 5 >> >> it stacks 41 and 42 and passes over the 5. State references are stacked
// unchecked, because run() skips whatever turns out not to be a stream.
void Walk::push_appearances(const Dict& page) {
    for (const Object& element : annots_of(doc_, page)) {
        auto annot = doc_.resolve(element);
        const Dict* a = dict_of(annot.get());
        const Object* ap_value = a ? a->get("AP") : nullptr;
        if (!ap_value) continue;
        auto ap = doc_.resolve(*ap_value);
        const Dict* appearances = dict_of(ap.get());
        if (!appearances) continue;
        for (const auto& [key, value] : *appearances) {
            if (auto ref = value.as_ref(); ref && is_stream(*ref)) {
                stack_.push_back(*ref);
                continue;
            }
            auto states = doc_.resolve(value);
            const Dict* sd = dict_of(states.get());
            if (!sd) continue;
            for (const auto& [state, stream] : *sd)
                if (auto ref = stream.as_ref()) stack_.push_back(*ref);
        }
    }
}

// Stacks the streams that can hold drawing operators and reads none of them itself, so the only
// failure here is the item count.
bool Walk::examine(const Dict& resources) {
    for (const auto& [key, value] : res_dict(doc_, resources, "XObject")) {
        const auto ref = value.as_ref();
        if (!ref) continue;
        auto held = doc_.get(ref->num, ref->generation);
        const Stream* s = held ? held->as_stream() : nullptr;
        // Images are left out: their data is samples, not operators.
        if (s && s->dict.name("Subtype") == "Form") stack_.push_back(*ref);
    }
    for (const auto& [key, value] : res_dict(doc_, resources, "Pattern")) {
        const auto ref = value.as_ref();
        if (!ref) continue;
        auto held = doc_.get(ref->num, ref->generation);
        const Stream* s = held ? held->as_stream() : nullptr;
        if (s && tiling(s->dict.get("PatternType"))) stack_.push_back(*ref);
    }
    std::vector<Dict> type3_resources;
    for (const auto& [key, value] : res_dict(doc_, resources, "Font")) {
        auto font = doc_.resolve(value);
        const Dict* f = dict_of(font.get());
        if (!f || f->name("Subtype") != "Type3") continue;
        if (const Object* procs_value = f->get("CharProcs")) {
            auto procs = doc_.resolve(*procs_value);
            if (const Dict* p = dict_of(procs.get()))
                for (const auto& [glyph, proc] : *p) push_stream(proc);
        }
        if (const Object* own = f->get("Resources")) {
            auto r = doc_.resolve(*own);
            if (const Dict* rd = dict_of(r.get())) type3_resources.push_back(*rd);
        }
    }
    for (const auto& [key, value] : res_dict(doc_, resources, "ExtGState")) {
        auto gs = doc_.resolve(value);
        const Dict* g = dict_of(gs.get());
        const Object* mask_value = g ? g->get("SMask") : nullptr;
        if (!mask_value) continue;
        auto mask = doc_.resolve(*mask_value);
        const Dict* m = dict_of(mask.get());
        if (const Object* group = m ? m->get("G") : nullptr) push_stream(*group);
    }
    // Dictionaries aren't remembered the way streams are in taken_. The item charged here is what
    // ends a loop of Type 3 resources that lead back to the same font.
    for (Dict& r : type3_resources) {
        if (!take_item()) return false;
        list_.push_back(std::move(r));
    }
    return true;
}

// Examines every waiting dictionary, then reads one stream, whose resources may add another
// dictionary. True means both the list and the stack ran empty; false means something reachable
// was left unread.
bool Walk::run() {
    for (;;) {
        while (examined_ < list_.size()) {
            // A copy, since examine() appends to list_ and growth would move the entry out from
            // under a reference.
            const Dict resources = list_[examined_++];
            if (!examine(resources)) return false;
        }
        if (stack_.empty()) return true;
        const ObjRef ref = stack_.back();
        stack_.pop_back();
        // The same stream can be stacked several times, once for each dictionary that names it,
        // but is read and charged once.
        if (taken_.contains(ref)) continue;
        auto held = doc_.get(ref.num, ref.generation);
        const Stream* s = held ? held->as_stream() : nullptr;
        if (!s) continue;
        taken_.insert(ref);
        if (!take_item()) return false;
        // A stream that can't be decoded could draw any name, so the whole answer is given up
        // rather than returned short.
        auto decoded = budget_.decode_strict(doc_, *s);
        if (!decoded) return false;
        names_drawn(names_, *decoded);
        if (const Object* own = s->dict.get("Resources")) {
            auto r = doc_.resolve(*own);
            if (const Dict* rd = dict_of(r.get())) list_.push_back(*rd);
        }
    }
}

}  // namespace

// Page contents are read first, each under a fresh budget; the walk over appearances and resources
// then shares one of its own. No value means a name missing from the set can't be taken as
// undrawn.
std::optional<std::set<std::string>> names_drawn(const Document& doc, const Dict& resources,
                                                 std::span<const ObjRef> pages, const PageIndex& index) {
    std::set<std::string> names;
    std::vector<Dict> page_dicts;
    page_dicts.reserve(pages.size());
    for (const ObjRef page_ref : pages) {
        auto page = doc.get(page_ref.num, page_ref.generation);
        const Dict* pd = dict_of(page.get());
        // An object that isn't a dictionary counts as an empty page, which also has no annotations
        // later on.
        page_dicts.push_back(pd ? *pd : Dict());
        const auto at = index.find(page_ref);
        DecodeBudget budget = DecodeBudget::page();
        auto content = page_streams_within(doc, page_dicts.back(), at == index.end() ? 0 : at->second, budget);
        if (!content) return std::nullopt;
        // The streams of a page are one content, so a name at the end of one and its Do at the
        // start of the next are read together.
        const auto joined = dovel_content::Pieces::join(content->bytes);
        names_drawn(names, joined.bytes);
    }
    Walk walk(doc, names);
    for (const Dict& page : page_dicts) walk.push_appearances(page);
    walk.queue(resources);
    if (!walk.run()) return std::nullopt;
    return names;
}

// Lists by kind alone and doesn't check what is drawn. Direct values, missing objects, plain
// dictionaries and streams of another subtype are left out.
std::vector<std::string> undrawn_candidates(const Document& doc, const Dict& resources) {
    std::vector<std::string> out;
    for (const auto& [key, value] : res_dict(doc, resources, "XObject")) {
        const auto ref = value.as_ref();
        if (!ref) continue;
        auto held = doc.get(ref->num, ref->generation);
        const Stream* s = held ? held->as_stream() : nullptr;
        if (!s) continue;
        // Read without resolving, so a /Subtype given as a reference doesn't qualify, even when it
        // leads to /Image.
        const Object* type = s->dict.get("Subtype");
        if (type && (type->is_name("Form") || type->is_name("Image"))) out.emplace_back(key.view());
    }
    return out;
}

}  // namespace dovel_redact::interp::prune
