/*
 * Notes which object numbers a reading consults and later decides whether another handle would
 * read the same. Each Recording makes itself the thread's open one; load_part brackets a load with
 * mark and used_part, which leaves a window of positions over the sink's list of numbers. finish
 * turns that list into two sorted lists, numbers used whole and numbers used in part, with the
 * overlay slots they had. holds_for then walks only the overlay of the handle it is given and
 * looks its numbers up in those lists.
 */
#include "forms/read/recording.h"

#include <algorithm>

#include "cos/document/same.h"
#include "forms/read/lookups.h"

namespace dovel_forms::read {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::document::state::Slot;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

namespace {

// Each Recording saves the former pointer in outer_ and its destructor puts it back, so recordings
// must close in the reverse order of opening, on the thread that opened them.
thread_local Recording* open_recording = nullptr;

std::optional<Object> entry_of(const Dict& d, std::string_view key) {
    if (const Object* o = d.get(key)) return *o;
    return std::nullopt;
}


const PartValue kNothing;

// NotWidget is tested on the object itself, because part_of gives the same empty value for widgets
// and for all other objects under that part.
bool part_holds(const Object* object, Part part, const PartValue& value) {
    if (part == Part::NotWidget) return !is_widget_annotation(object);
    return part_of(object, part) == value;
}

}  // namespace

bool is_widget_annotation(const Object* object) {
    const Dict* d = dict_of(object);
    return d && d->name("Subtype") == std::optional<std::string_view>("Widget");
}

const std::array<std::string_view, 7> kHandoffChoiceKeys = {"Subtype", "FT", "T", "Kids", "Type", "Annots", "Tabs"};

bool is_read_whole(const Object& object) {
    const Dict* d = dict_of(&object);
    if (!d) return false;
    if (d->name("Subtype") == std::optional<std::string_view>("Widget") || d->contains("FT")) return true;
    return d->contains("T") && d->contains("Kids");
}

// The dict flag tells a dictionary without the four entries from an object that is no dictionary.
// Entries are copied as stored, so a Kids entry that is a reference is compared as a reference.
PartValue part_of(const Object* object, Part part) {
    PartValue v;
    if (part != Part::PageNode) return v;
    const Dict* d = dict_of(object);
    if (!d) return v;
    v.dict = true;
    v.kids = entry_of(*d, "Kids");
    v.type = entry_of(*d, "Type");
    v.annots = entry_of(*d, "Annots");
    v.tabs = entry_of(*d, "Tabs");
    return v;
}

Recording::Recording() : outer_(open_recording) { open_recording = this; }

Recording::~Recording() { open_recording = outer_; }

Recording* Recording::active() { return open_recording; }

// The window ends at the sink's present size, so this has to be called before anything else is
// loaded: with a mark of 4 and two numbers noted by the load, it covers positions 4 and 5.
void Recording::used_part(std::size_t from, ObjRef ref, Part part, const Object* object) {
    std::uint32_t value = kNoValue;
    if (part != Part::NotWidget) {
        value = static_cast<std::uint32_t>(values_.size());
        values_.push_back(part_of(object, part));
    }
    windows_.push_back({from, sink_.size(), ref, part, value});
}

const PartValue& Recording::value_of(const Window& w) const {
    return w.value == kNoValue ? kNothing : values_[w.value];
}

const PartValue& KeptReads::value_of(const InPart& p) const {
    return p.value == kNoValue ? kNothing : values_[p.value];
}

KeptReads Recording::finish(const Document& doc) const {
    KeptReads kept;
    kept.tracked_ = sink_.tracked();
    if (!kept.tracked_) return kept;
    kept.base_ = doc;
    kept.base_->overlay.clear();
    const auto& numbers = sink_.numbers();
    std::vector<std::uint32_t> whole;
    whole.reserve(numbers.size());
    std::size_t w = 0, a = 0;
    // Windows and added ranges are appended with the sink's size at that moment as their end, so
    // one forward pass over both suffices.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        while (a < added_.size() && added_[a].to <= i) ++a;
        if (a < added_.size() && added_[a].from <= i && numbers[i] >= added_[a].first_new &&
            numbers[i] < added_[a].end)
            continue;
        while (w < windows_.size() && windows_[w].to <= i) ++w;
        // Only the number asked for is used in part; others the load needed on its way count
        // whole. If the window for object 12 holds 12 and 7, then 7 goes into whole.
        const bool in_part = w < windows_.size() && windows_[w].from <= i && numbers[i] == windows_[w].ref.num;
        if (!in_part) whole.push_back(numbers[i]);
    }
    std::sort(whole.begin(), whole.end());
    whole.erase(std::unique(whole.begin(), whole.end()), whole.end());
    kept.whole_.reserve(whole.size());
    for (std::uint32_t n : whole) {
        auto slot = dovel_cos::document::slot_of(doc, n);
        if (slot) ++kept.whole_slotted_;
        kept.whole_.push_back({n, std::move(slot)});
    }
    // The windows of numbers not consulted whole, by number, each distinct
    // part once (the same annotation is told apart from widgets twice).
    std::vector<std::uint32_t> order;
    order.reserve(windows_.size());
    for (std::uint32_t i = 0; i < windows_.size(); ++i)
        if (!std::binary_search(whole.begin(), whole.end(), windows_[i].ref.num)) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Window& x = windows_[a];
        const Window& y = windows_[b];
        if (x.ref.num != y.ref.num) return x.ref.num < y.ref.num;
        if (x.ref.generation != y.ref.generation) return x.ref.generation < y.ref.generation;
        return x.part < y.part;
    });
    kept.parts_.reserve(order.size());
    const Window* last = nullptr;
    for (std::uint32_t i : order) {
        const Window& window = windows_[i];
        // The slot needs no comparison: it is looked up by number alone in one document, so equal
        // references share it.
        if (last && last->ref == window.ref && last->part == window.part && value_of(*last) == value_of(window))
            continue;
        last = &window;
        std::uint32_t value = kNoValue;
        if (window.value != kNoValue) {
            value = static_cast<std::uint32_t>(kept.values_.size());
            kept.values_.push_back(values_[window.value]);
        }
        kept.parts_.push_back({window.ref, window.part, dovel_cos::document::slot_of(doc, window.ref.num), value});
    }
    return kept;
}

bool KeptReads::holds_for(const Document& doc) const {
    if (!tracked_ || !base_ || !dovel_cos::document::same_file_reading(*base_, doc)) return false;
    // These count the recorded slots met in the overlay. The loop can't visit an overlay entry
    // that has gone, so only a count that falls short shows it.
    std::size_t whole_seen = 0;
    std::size_t parts_seen = 0;
    const std::size_t parts_slotted = static_cast<std::size_t>(
        std::count_if(parts_.begin(), parts_.end(), [](const InPart& p) { return p.slot.has_value(); }));
    for (const auto& [number, slot] : doc.overlay) {
        auto w = std::lower_bound(whole_.begin(), whole_.end(), number,
                                  [](const Whole& x, std::uint32_t n) { return x.number < n; });
        if (w != whole_.end() && w->number == number) {
            if (!w->slot || !dovel_cos::document::same_slot(*w->slot, slot)) return false;
            ++whole_seen;
            continue;
        }
        auto p = std::lower_bound(parts_.begin(), parts_.end(), number,
                                  [](const InPart& x, std::uint32_t n) { return x.ref.num < n; });
        for (; p != parts_.end() && p->ref.num == number; ++p) {
            // Counted before the comparison, since a changed slot that gives the same part is
            // still a slot that is present.
            if (p->slot) ++parts_seen;
            if (p->slot && dovel_cos::document::same_slot(*p->slot, slot)) continue;
            // Only the overlay answers this number: the load reads nothing else.
            auto now = doc.get(p->ref.num, p->ref.generation);
            if (!part_holds(now.get(), p->part, value_of(*p))) return false;
        }
    }
    // A number that had a slot and now comes from the file again.
    return whole_seen == whole_slotted_ && parts_seen == parts_slotted;
}

// The keys are written in a fixed order, whatever their order in the dictionary. When plain_text
// fails, text already holds what was added before, so its contents mean nothing after false.
bool page_node_part(const Object& object, std::string& text) {
    const Dict* d = dict_of(&object);
    if (!d) return false;
    const auto type = d->name("Type");
    if (type != std::optional<std::string_view>("Page") && type != std::optional<std::string_view>("Pages"))
        return false;
    text += "<< ";
    for (std::string_view key : {"Kids", "Type", "Annots", "Tabs"}) {
        const Object* value = d->get(key);
        if (!value) continue;
        text += '/';
        text += key;
        text += ' ';
        if (!dovel_cos::document::state::plain_text(*value, text)) return false;
    }
    text += ">> ";
    return true;
}

SharedObject load_part(const Document& doc, ObjRef ref, Part part) {
    Recording* recording = Recording::active();
    if (!recording && part == Part::PageNode) {
        if (auto held = doc.handoff_part(ref.num, ref.generation, &page_node_part)) return held;
    }
    const std::size_t from = recording ? recording->mark() : 0;
    auto object = doc.get(ref.num, ref.generation);
    // A widget gets no window here, so its number stays among those consulted whole.
    if (recording && (part != Part::NotWidget || !is_widget_annotation(object.get())))
        recording->used_part(from, ref, part, object.get());
    return object;
}

}  // namespace dovel_forms::read
