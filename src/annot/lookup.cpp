#include "annot/lookup.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "annot/info.h"
#include "annot/modify.h"
#include "cos/document/unkept.h"

namespace dovel_annot::lookup {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

namespace {

// The dictionary of an object `dict_of` accepted.
Dict& dict_mut(Object& o) {
    if (auto* s = o.as_stream_mut()) return s->dict;
    return *o.as_dict_mut();
}

SharedObject fetch(const Document& doc, ObjRef ref) { return doc.resolve(Object(ref)); }

bool resolves_to_name(const Document& doc, const Dict& d, std::string_view key,
                      std::string_view name) {
    const auto* v = d.get(key);
    if (!v) return false;
    auto r = doc.resolve(*v);
    return r && r->is_name(name);
}

bool resolves_to_true(const Document& doc, const Dict& d, std::string_view key) {
    const auto* v = d.get(key);
    if (!v) return false;
    auto r = doc.resolve(*v);
    return r && r->as_bool() == true;
}

bool comment_subtype(const Dict& d) {
    auto subtype = d.name("Subtype");
    return subtype && info::is_comment_subtype(*subtype);
}

// The item at an address, without the comment test.
// The page's /Annots items where they are stored (as `annots` reads them,
// without copying the list), kept alive by `held`; null without a list.
const Array* stored_items(const Document& doc, ObjRef page, SharedObject& node, SharedObject& held) {
    node = fetch(doc, page);
    const Dict* d = dict_of(node.get());
    const Object* entry = d ? d->get("Annots") : nullptr;
    if (!entry) return nullptr;
    // A direct list is read where it lies: resolving it would copy it.
    held = entry->as_array() ? nullptr : doc.resolve(*entry);
    return held ? held->as_array() : entry->as_array();
}

std::expected<Object, AnnotError> item_at(const Document& doc, std::uint64_t page,
                                          std::uint64_t position) {
    auto page_ref = page_at(doc, page);
    if (!page_ref) return std::unexpected(page_ref.error());
    SharedObject node, held;
    const Array* items = stored_items(doc, *page_ref, node, held);
    if (!items || position >= items->size()) return std::unexpected(AnnotError::NoComment{page, position});
    return (*items)[position];
}

// Most stored forms remembered for one opening before the marks start over.
constexpr std::size_t kMaxKeyFreeForms = 1'000'000;

// Annotation objects already found without Apple Markup's private key, for
// one opening of a file. What is remembered is one stored form: the object
// an edit stored under a reference, as it was read through that reference.
// A stored object never changes, so while the reference still holds that
// same object it still lacks the key; storing anything under the number
// again gives a new object, which is checked again. Identity is the
// object's ownership, which a weak reference keeps from being reused, so
// a freed object's address taken by a new one never matches. Copies of a
// handle share the opening, and therefore the marks.
using dovel_cos::document::state::Overlay;

// A stretch of a page's list, last written with its overlay: positions
// [start, end) held references to stored forms found without the key, in
// ascending object numbers, none of them the page's or its list's own.
// `versions` are the overlay's chunk versions as the rewrite left them.
struct CleanRun {
    std::vector<std::uint64_t> versions;
    bool recorded = false;
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<ObjRef> refs;  // every position's reference when written
    // The stored forms of the page and, when it is an object of its own, of
    // its list, as the rewrite left them.
    std::weak_ptr<const Object> page_form;
    std::weak_ptr<const Object> list_form;
    std::optional<ObjRef> list_ref;
    ObjRef page;
};

struct PageMarks {
    // By position in the list last written: the reference and the stored
    // form found without the key there. A position matches only while the
    // list holds the same reference there and the reference still holds
    // that same stored form, so it answers as `forms` does, without the
    // search by number.
    std::vector<std::pair<ObjRef, std::weak_ptr<const Object>>> listed;
    CleanRun run;
};

struct KeyFreeForms {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::weak_ptr<const Object>> forms;
    std::unordered_map<std::uint64_t, PageMarks> pages;
    std::size_t listed = 0;
};

struct KeyFreeOpening {
    std::weak_ptr<const dovel_cos::document::SourceToken> source;
    std::shared_ptr<KeyFreeForms> marks;
};

struct KeyFreeRegistry {
    std::mutex mutex;
    std::vector<KeyFreeOpening> openings;
};

KeyFreeRegistry& key_free_registry() {
    static KeyFreeRegistry registry;
    return registry;
}

// The marks of the opening `doc` belongs to; none for a handle without a
// source token. Openings that have ended are forgotten on the way.
std::shared_ptr<KeyFreeForms> key_free_marks(const Document& doc) {
    const auto& token = doc.source_token;
    if (!token) return nullptr;
    KeyFreeRegistry& registry = key_free_registry();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.openings, [](const KeyFreeOpening& o) { return o.source.expired(); });
    for (const auto& o : registry.openings) {
        if (!o.source.owner_before(token) && !token.owner_before(o.source)) return o.marks;
    }
    auto marks = std::make_shared<KeyFreeForms>();
    registry.openings.push_back({token, marks});
    return marks;
}

std::uint64_t form_key(ObjRef ref) {
    return (static_cast<std::uint64_t>(ref.num) << 16) | ref.generation;
}

// Reads the edit overlay for a run of numbers that mostly ascend, as a
// page's list of annotations does: each read steps on from the last slot
// found, and searches only when the number lies behind it or far ahead.
// Answers as a search would. Any store into the overlay ends a cursor.
class OverlayCursor {
public:
    explicit OverlayCursor(const dovel_cos::document::state::Overlay& overlay)
        : overlay_(overlay), end_(overlay.end()), it_(end_) {}

    // The object held under `num`; null for a number read from the file or
    // freed.
    const SharedObject* stored(std::uint32_t num) {
        constexpr int kSteps = 8;
        if (it_ != end_ && it_->first <= num) {
            for (int i = 0; i < kSteps; ++i) {
                const std::uint32_t at = it_->first;
                if (at == num) return object_at(it_);
                if (at > num) return nullptr;
                if (++it_ == end_) return nullptr;
            }
        }
        auto found = overlay_.find(num);
        if (found == overlay_.end()) return nullptr;
        it_ = found;
        return object_at(it_);
    }

private:
    static const SharedObject* object_at(dovel_cos::document::state::Overlay::const_iterator it) {
        const SharedObject* o = it->second.object();
        return o && *o ? o : nullptr;
    }
    const dovel_cos::document::state::Overlay& overlay_;
    const dovel_cos::document::state::Overlay::const_iterator end_;
    dovel_cos::document::state::Overlay::const_iterator it_;
};

bool same_form(const std::weak_ptr<const Object>& kept, const SharedObject& now) {
    return !kept.owner_before(now) && !now.owner_before(kept);
}

// Whether the overlay holds under `num` the very form kept, or, when none
// was kept, holds nothing there still.
bool same_kept(const std::weak_ptr<const Object>& kept, const Overlay& overlay, std::uint32_t num) {
    auto it = overlay.find(num);
    const SharedObject* o = it == overlay.end() ? nullptr : it->second.object();
    const std::weak_ptr<const Object> none;
    if (!o || !*o) return !kept.owner_before(none) && !none.owner_before(kept);
    return !kept.owner_before(*o) && !o->owner_before(kept);
}

// Whether the page and its list still hold the forms the last rewrite
// left, so that the list stored now is the list written then.
bool still_written(const CleanRun& run, const Overlay& now) {
    return same_kept(run.page_form, now, run.page.num) &&
           (!run.list_ref || same_kept(run.list_form, now, run.list_ref->num));
}

// A page's list as a rewrite reads it: the items of the stored list when it
// is extended where it lies (none otherwise), then the given ones.
class ListView {
public:
    ListView(const Array* kept, const std::vector<Object>& more)
        : kept_(kept), kept_size_(kept ? kept->size() : 0), more_(more) {}
    std::size_t size() const { return kept_size_ + more_.size(); }
    std::size_t kept_size() const { return kept_size_; }
    const Object& operator[](std::size_t i) const { return i < kept_size_ ? (*kept_)[i] : more_[i - kept_size_]; }

private:
    const Array* kept_;
    std::size_t kept_size_;
    const std::vector<Object>& more_;
};

// The end of the part of `run` that the list still holds and the overlay
// has not stored again since the run was written; `run.start` when none.
// The overlay's chunks that keep the versions they had then, from the first
// one on, hold the slots they held then; the entries ascend, so every entry
// up to the last slot of those chunks is held in one of them, as it was.
std::size_t unchanged_end(const CleanRun& run, const Overlay& now, const ListView& items, std::size_t as_stored) {
    if (!run.recorded || run.end <= run.start) return run.start;
    const std::size_t limit = std::min(run.end, items.size());
    std::size_t same = run.start;
    if (as_stored >= limit && still_written(run, now)) {
        same = limit;  // the list read is the one written
    } else {
        while (same < limit && items[same].as_ref() == run.refs[same]) ++same;
    }
    if (same == run.start) return same;
    const std::span<const std::uint64_t> versions = now.chunk_versions();
    const std::size_t common = std::min(versions.size(), run.versions.size());
    std::size_t kept = 0;
    while (kept < common && versions[kept] == run.versions[kept]) ++kept;
    if (kept == 0) return run.start;
    const std::uint32_t last = now.chunk_last(kept - 1);
    const auto first = run.refs.begin() + static_cast<std::ptrdiff_t>(run.start);
    const auto after = std::upper_bound(first, run.refs.begin() + static_cast<std::ptrdiff_t>(same), last,
                                        [](std::uint32_t num, const ObjRef& ref) { return num < ref.num; });
    return static_cast<std::size_t>(after - run.refs.begin());
}

constexpr std::string_view kAppleMarkupNote =
    "dropped Apple Markup's private copy of a page's annotations after the page changed; iOS "
    "draws them from their appearance instead of as editable ink";

}  // namespace

const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const auto* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

namespace {

constexpr std::uint64_t ref_key(ObjRef r) {
    return ((static_cast<std::uint64_t>(r.num) << 16) | r.generation) + 1;
}

}  // namespace

std::size_t VisitedRefs::slot_of(std::uint64_t key, std::size_t mask) const {
    std::uint64_t x = key ^ seed_;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x) & mask;
}

bool VisitedRefs::insert(ObjRef ref) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t key = ref_key(ref);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
        if (slots_[i] == key) return false;
        if (slots_[i] == 0) {
            slots_[i] = key;
            ++size_;
            return true;
        }
    }
}

bool VisitedRefs::contains(ObjRef ref) const {
    if (slots_.empty()) return false;
    const std::uint64_t key = ref_key(ref);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
        if (slots_[i] == key) return true;
        if (slots_[i] == 0) return false;
    }
}

void VisitedRefs::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t key : old) {
        if (key == 0) continue;
        std::size_t i = slot_of(key, mask);
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = key;
    }
}

PageWalk::PageWalk(const Document& doc, ObjRef root) : doc_(doc) {
    stack_.push_back({std::make_shared<const Object>(Array{Object(root)}), 0});
}

std::optional<ObjRef> PageWalk::next() {
    while (!stack_.empty()) {
        auto& top = stack_.back();
        const Array* kids = top.array ? top.array->as_array() : nullptr;
        if (!kids || top.next >= kids->size()) {
            stack_.pop_back();
            continue;
        }
        const Object& e = (*kids)[top.next];
        ++top.next;
        ++steps_;
        auto ref = e.as_ref();
        if (!ref) continue;
        if (steps_ > kMaxWalkSteps || visited_.size() > kMaxWalkVisited) {
            stack_.clear();
            return std::nullopt;
        }
        if (!visited_.insert(*ref)) continue;
        auto node = fetch(doc_, *ref);
        const Dict* d = dict_of(node.get());
        if (!d) continue;
        const Object* node_kids = d->get("Kids");
        const Object* type = d->get("Type");
        if (!node_kids || (type && type->is_name("Page"))) return *ref;
        if (auto kids_ref = node_kids->as_ref()) {
            if (!visited_.insert(*kids_ref)) continue;
            stack_.push_back({fetch(doc_, *kids_ref), 0});
        } else {
            // A direct Kids lives in the node, which the entry keeps alive.
            stack_.push_back({std::shared_ptr<const Object>(node, node_kids), 0});
        }
    }
    return std::nullopt;
}

std::optional<ObjRef> page_tree(const Document& doc) {
    const auto* root_entry = doc.trailer.get("Root");
    auto root = root_entry ? root_entry->as_ref() : std::nullopt;
    if (!root) return std::nullopt;
    auto catalog = fetch(doc, *root);
    const Dict* cat = dict_of(catalog.get());
    if (!cat) return std::nullopt;
    return cat->reference("Pages");
}

std::expected<ObjRef, AnnotError> page_at(const Document& doc, std::uint64_t index) {
    auto pages = page_tree(doc);
    if (!pages) return std::unexpected(AnnotError::NoPageTree{});
    PageWalk walk(doc, *pages);
    for (std::uint64_t i = 0;; ++i) {
        auto page = walk.next();
        if (!page) return std::unexpected(AnnotError::NoPage{index});
        if (i == index) return *page;
    }
}

std::expected<std::vector<ObjRef>, AnnotError> page_refs(const Document& doc) {
    auto pages = page_tree(doc);
    if (!pages) return std::unexpected(AnnotError::NoPageTree{});
    std::vector<ObjRef> out;
    PageWalk walk(doc, *pages);
    while (auto page = walk.next()) out.push_back(*page);
    return out;
}

std::vector<Object> annots(const Document& doc, ObjRef page) { return annots(doc, page, 0); }

std::vector<Object> annots(const Document& doc, ObjRef page, std::size_t room) {
    auto node = fetch(doc, page);
    const Dict* d = dict_of(node.get());
    const Object* entry = d ? d->get("Annots") : nullptr;
    if (!entry) return {};
    // A direct list is read where it lies: resolving it would copy it.
    SharedObject value = entry->as_array() ? nullptr : doc.resolve(*entry);
    const Array* items = value ? value->as_array() : entry->as_array();
    if (!items) return {};
    std::vector<Object> out;
    out.reserve(items->size() + room);
    // References, nearly every item, are made afresh: cheaper than a copy.
    for (const Object& item : *items) {
        if (item.kind() == Object::Kind::Reference) {
            out.emplace_back(*item.as_ref());
        } else {
            out.push_back(item);
        }
    }
    return out;
}

namespace {

std::expected<std::pair<ObjRef, ObjRef>, AnnotError> annot_ref_reading(Document& doc, std::uint64_t page,
                                                                       std::uint64_t position, ReadComment* read) {
    auto found = page_at(doc, page);
    if (!found) return std::unexpected(found.error());
    const ObjRef page_ref = *found;
    SharedObject node, held;
    const Array* stored = stored_items(doc, page_ref, node, held);
    if (!stored || position >= stored->size()) return std::unexpected(AnnotError::NoComment{page, position});
    const Object& item = (*stored)[position];
    if (const Dict* direct = item.as_dict()) {
        if (!comment_subtype(*direct)) return std::unexpected(AnnotError::NoComment{page, position});
        // The list is written again with the comment as an object of its own.
        node.reset();
        held.reset();
        auto items = annots(doc, page_ref);
        const ObjRef made{doc.add(items[position]), 0};
        items[position] = Object(made);
        if (auto set = set_annots(doc, page_ref, items); !set) return std::unexpected(set.error());
        if (read) {
            read->stored = doc.get(made.num, made.generation);
            read->resolved = read->stored;
        }
        return std::pair{page_ref, made};
    }
    if (auto ref = item.as_ref()) {
        SharedObject target;
        if (read) {
            const dovel_cos::document::UnkeptLoad unkept(ref->num);
            read->stored = doc.get(ref->num, ref->generation);
            read->resolved = read->stored && read->stored->as_ref() ? fetch(doc, *ref) : read->stored;
            target = read->resolved;
        } else {
            target = fetch(doc, *ref);
        }
        const Dict* d = dict_of(target.get());
        if (d && comment_subtype(*d)) return std::pair{page_ref, *ref};
        if (read) *read = {};
    }
    return std::unexpected(AnnotError::NoComment{page, position});
}

}  // namespace

std::expected<std::pair<ObjRef, ObjRef>, AnnotError> annot_ref(Document& doc, std::uint64_t page,
                                                               std::uint64_t position) {
    return annot_ref_reading(doc, page, position, nullptr);
}

std::expected<std::pair<ObjRef, ObjRef>, AnnotError> annot_ref(Document& doc, std::uint64_t page,
                                                               std::uint64_t position, ReadComment& read) {
    read = {};
    return annot_ref_reading(doc, page, position, &read);
}

Dict annot_dict(const Document& doc, ObjRef annot) {
    auto o = fetch(doc, annot);
    const Dict* d = dict_of(o.get());
    return d ? *d : Dict();
}

std::expected<void, AnnotError> set_annots(Document& doc, ObjRef page,
                                           const std::vector<Object>& items) {
    return set_annots(doc, page, std::vector<Object>(items));
}

std::expected<void, AnnotError> set_annots(Document& doc, ObjRef page, std::vector<Object>&& items) {
    auto node = fetch(doc, page);
    const Dict* d = dict_of(node.get());
    if (d) {
        if (auto list_ref = d->reference("Annots")) {
            auto list = fetch(doc, *list_ref);
            if (list && list->as_array()) {
                auto stored = doc.set_existing(list_ref->num, list_ref->generation,
                                               Object(Array(std::move(items))));
                if (!stored) return std::unexpected(stored.error());
                return {};
            }
        }
    }
    if (!d) return std::unexpected(CosError::not_dictionary(page));
    Object copy;
    if (node->as_dict()) {
        // The page's other entries are copied, the old list is not: a long
        // /Annots would otherwise be copied only to be thrown away.
        const bool keep = !items.empty();
        bool placed = false;
        Dict dict;
        dict.reserve(d->size() + 1);
        for (const auto& [key, value] : *d) {
            if (key != "Annots") {
                dict.set(key, value);
            } else if (keep) {
                dict.set(key, Object(Array(std::move(items))));
                placed = true;
            }
        }
        if (keep && !placed) dict.set("Annots", Object(Array(std::move(items))));
        copy = Object(std::move(dict));
    } else {
        copy = *node;
        Dict& dict = dict_mut(copy);
        if (items.empty()) {
            dict.remove("Annots");
        } else {
            dict.set("Annots", Object(Array(std::move(items))));
        }
    }
    auto stored = doc.set_existing(page.num, page.generation, std::move(copy));
    if (!stored) return std::unexpected(stored.error());
    return {};
}

std::expected<void, AnnotError> change_annots(Document& doc, ObjRef page,
                                              std::vector<Object> items) {
    return change_annots(doc, page, std::move(items), 0);
}

namespace {

constexpr std::string_view kAppleAnnotKey = "AAPL:AKExtras";

// Stores the list a rewrite read, given the positions whose direct
// dictionary loses Apple Markup's key.
using StoreList = std::function<std::expected<void, AnnotError>(const std::vector<std::size_t>& strip)>;

// change_annots over the list `items`, stored in the end by `store`.
std::expected<void, AnnotError> rewrite_annots(Document& doc, ObjRef page, const ListView& items,
                                               std::size_t as_stored, const StoreList& store) {
    static constexpr std::array<std::string_view, 2> kPageKeys = {"AAPL:PPK", "AAPL:PPKHash"};
    constexpr std::string_view kAnnotKey = kAppleAnnotKey;
    std::vector<std::size_t> strip;
    bool dropped = false;
    {
        auto node = fetch(doc, page);
        const Dict* d = dict_of(node.get());
        if (d && (d->contains(kPageKeys[0]) || d->contains(kPageKeys[1]))) {
            Object copy = *node;
            Dict& dict = dict_mut(copy);
            for (auto key : kPageKeys) dict.remove(key);
            auto stored = doc.set_existing(page.num, page.generation, std::move(copy));
            if (!stored) return std::unexpected(stored.error());
            dropped = true;
        }
    }
    const std::shared_ptr<KeyFreeForms> marks = key_free_marks(doc);
    std::unique_lock<std::mutex> marks_lock;
    PageMarks* page_marks = nullptr;
    std::vector<std::pair<ObjRef, std::weak_ptr<const Object>>>* listed = nullptr;
    // Numbers the list's own rewrite stores: entries naming them can't join
    // a clean run.
    std::uint32_t page_num = page.num, list_num = page.num;
    std::size_t skip_from = 0, skip_to = 0;
    if (marks) {
        marks_lock = std::unique_lock(marks->mutex);
        page_marks = &marks->pages[form_key(page)];
        listed = &page_marks->listed;
        if (listed->size() > items.size()) {
            marks->listed -= listed->size() - items.size();
            listed->resize(items.size());
        }
        auto node = fetch(doc, page);
        if (const Dict* d = dict_of(node.get())) {
            if (auto list_ref = d->reference("Annots")) list_num = list_ref->num;
        }
        skip_from = page_marks->run.start;
        skip_to = unchanged_end(page_marks->run, doc.overlay, items, as_stored);
    }
    // The clean run as this rewrite leaves it: the latest stretch of
    // positions that can join one.
    std::size_t run_start = 0;
    std::uint32_t run_last = 0;
    bool run_open = false;
    const auto joins = [&](std::size_t i, ObjRef ref) {
        if (ref.num == page_num || ref.num == list_num || (run_open && ref.num <= run_last)) {
            run_open = ref.num != page_num && ref.num != list_num;
            run_start = run_open ? i : i + 1;
        } else if (!run_open) {
            run_open = true;
            run_start = i;
        }
        run_last = ref.num;
    };
    const auto breaks = [&](std::size_t i) {
        run_open = false;
        run_start = i + 1;
    };
    std::optional<OverlayCursor> cursor;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == skip_from && skip_to > skip_from) {
            // Unchanged since the last rewrite, and clean then.
            joins(i, page_marks->run.refs[i]);
            run_last = page_marks->run.refs[skip_to - 1].num;
            i = skip_to - 1;
            continue;
        }
        const Object& item = items[i];
        if (item.as_dict()) {
            if (item.as_dict()->contains(kAnnotKey)) {
                strip.push_back(i);
                dropped = true;
            }
            breaks(i);
        } else if (auto ref = item.as_ref()) {
            if (!marks) {
                auto target = fetch(doc, *ref);
                const Dict* d = dict_of(target.get());
                if (!d || !d->contains(kAnnotKey)) continue;
            } else {
                if (!cursor) cursor.emplace(doc.overlay);
                const SharedObject* form = cursor->stored(ref->num);
                if (form && i < listed->size() && (*listed)[i].first == *ref &&
                    same_form((*listed)[i].second, *form)) {
                    joins(i, *ref);
                    continue;
                }
                auto remember = [&] {
                    joins(i, *ref);
                    if (i >= listed->size()) {
                        const std::size_t more = i + 1 - listed->size();
                        if (marks->listed + more > kMaxKeyFreeForms) return;
                        listed->resize(i + 1);
                        marks->listed += more;
                    }
                    (*listed)[i] = {*ref, std::weak_ptr<const Object>(*form)};
                };
                if (form) {
                    auto kept = marks->forms.find(form_key(*ref));
                    if (kept != marks->forms.end() && same_form(kept->second, *form)) {
                        remember();
                        continue;
                    }
                }
                auto target = fetch(doc, *ref);
                const Dict* d = dict_of(target.get());
                if (!d || !d->contains(kAnnotKey)) {
                    // Remembered only when the reference read the stored object
                    // itself, not another one it leads to.
                    if (form && d && target == *form) {
                        if (marks->forms.size() >= kMaxKeyFreeForms) marks->forms.clear();
                        marks->forms.insert_or_assign(form_key(*ref), std::weak_ptr<const Object>(*form));
                        remember();
                    } else {
                        breaks(i);
                    }
                    continue;
                }
                breaks(i);
            }
            auto target = fetch(doc, *ref);
            Object copy = *target;
            Dict& dict = dict_mut(copy);
            dict.remove(kAnnotKey);
            auto stored = doc.set_existing(ref->num, ref->generation, std::move(copy));
            if (!stored) return std::unexpected(stored.error());
            cursor.reset();
            dropped = true;
        } else {
            breaks(i);
        }
    }
    if (dropped) doc.note_repair(std::string(kAppleMarkupNote));
    if (!marks) return store(strip);
    CleanRun& run = page_marks->run;
    run.recorded = false;
    const std::size_t count = items.size();
    const std::size_t new_start = run_open ? run_start : count;
    // The references of the new run's positions; those the list kept in
    // place need no copy.
    run.refs.resize(count);
    const auto note_refs = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            auto ref = items[i].as_ref();
            run.refs[i] = ref ? *ref : ObjRef{};
        }
    };
    if (skip_to > skip_from) {
        note_refs(new_start, std::max(new_start, skip_from));
        note_refs(std::max(new_start, skip_to), count);
    } else {
        note_refs(new_start, count);
    }
    auto set = store(strip);
    if (!set) return set;
    const std::span<const std::uint64_t> versions = doc.overlay.chunk_versions();
    run.versions.assign(versions.begin(), versions.end());
    run.page = page;
    run.page_form.reset();
    run.list_form.reset();
    run.list_ref.reset();
    if (auto it = doc.overlay.find(page.num); it != doc.overlay.end()) {
        if (const SharedObject* o = it->second.object()) run.page_form = *o;
    }
    {
        auto node = fetch(doc, page);
        const Dict* d = dict_of(node.get());
        run.list_ref = d ? d->reference("Annots") : std::nullopt;
        if (run.list_ref) {
            if (auto it = doc.overlay.find(run.list_ref->num); it != doc.overlay.end()) {
                if (const SharedObject* o = it->second.object()) run.list_form = *o;
            }
        }
    }
    run.start = new_start;
    run.end = count;
    run.recorded = new_start < count;
    return {};
}

namespace {

// What the last scan of a stored page list found: its first `scanned`
// entries name no object numbered above `highest`. Any change of a stored
// object stores a new object, so while `holder` is alive, `items` holds the
// entries scanned. The one exception is append_annots extending a list
// where it lies: the entries scanned stay as they were, and it moves the
// summary over to the object that now holds them (`follow_summary`).
//
// A list of at least kSortedListLength entries is scanned once whole: its
// references are kept sorted (`sorted`, of its first `sorted_scanned`
// entries), so that asking for each comment of a long list in turn is not
// a scan of the list each time.
struct ListSummary {
    std::weak_ptr<const Object> holder;
    const Array* items = nullptr;
    std::size_t scanned = 0;
    std::uint32_t highest = 0;
    std::shared_ptr<const std::vector<std::uint64_t>> sorted;
    std::size_t sorted_scanned = 0;
};

constexpr std::size_t kSortedListLength = 64;

thread_local ListSummary t_list_summary;

// Whether the summary is of the list `holder` holds (compared without
// taking a share of it).
bool summarises(const SharedObject& holder) {
    const auto& kept = t_list_summary.holder;
    return holder && !kept.owner_before(holder) && !holder.owner_before(kept);
}

// After the list summarised was extended where it lies: the summary taken
// over by the object now stored under `num`, whose `items` are the list.
void follow_summary(const Document& doc, std::uint32_t num, const std::function<const Array*(const Object&)>& items) {
    ListSummary& kept = t_list_summary;
    const ListSummary was = std::exchange(kept, ListSummary{});
    auto it = doc.overlay.find(num);
    const SharedObject* o = it == doc.overlay.end() ? nullptr : it->second.object();
    if (!o || !*o) return;
    const Array* list = items(**o);
    if (!list || list->size() < was.scanned) return;
    kept = ListSummary{*o, list, was.scanned, was.highest, was.sorted, was.sorted_scanned};
}

}  // namespace

// Where a page's list is stored, for extending it where it lies: the
// object holding the array (the page, or the list's own object) and the
// array, or none when it is kept elsewhere (no list, a list reached
// through another reference, a page that is a stream).
struct StoredList {
    ObjRef holder;
    SharedObject object;
    const Array* array = nullptr;
};

std::optional<StoredList> stored_list(const Document& doc, ObjRef page, const SharedObject& node) {
    const Dict* d = node ? node->as_dict() : nullptr;
    const Object* entry = d ? d->get("Annots") : nullptr;
    if (!entry) return std::nullopt;
    if (const Array* direct = entry->as_array()) return StoredList{page, node, direct};
    auto ref = entry->as_ref();
    if (!ref) return std::nullopt;
    SharedObject list = doc.get(ref->num, ref->generation);
    const Array* array = list ? list->as_array() : nullptr;
    if (!array) return std::nullopt;
    return StoredList{*ref, std::move(list), array};
}

// Whether the overlay still holds `object` under the number.
bool holds(const Document& doc, std::uint32_t num, const Object* object) {
    auto it = doc.overlay.find(num);
    if (it == doc.overlay.end()) return false;
    const SharedObject* o = it->second.object();
    return o && o->get() == object;
}

}  // namespace

std::expected<void, AnnotError> change_annots(Document& doc, ObjRef page, std::vector<Object> items,
                                              std::size_t as_stored) {
    return rewrite_annots(doc, page, ListView(nullptr, items), as_stored,
                          [&](const std::vector<std::size_t>& strip) -> std::expected<void, AnnotError> {
                              for (std::size_t i : strip) items[i].as_dict_mut()->remove(kAppleAnnotKey);
                              return set_annots(doc, page, std::move(items));
                          });
}

std::expected<std::size_t, AnnotError> append_annots(Document& doc, ObjRef page, std::vector<Object> added) {
    SharedObject node = fetch(doc, page);
    std::optional<StoredList> kept = stored_list(doc, page, node);
    if (!kept) {
        // Kept elsewhere: read and written whole.
        node.reset();
        auto items = annots(doc, page, added.size());
        const std::size_t first = items.size();
        items.insert(items.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        if (auto c = change_annots(doc, page, std::move(items), first); !c) return std::unexpected(c.error());
        return first;
    }
    const ListView view(kept->array, added);
    const std::size_t first = view.kept_size();
    auto stored = rewrite_annots(
        doc, page, view, first, [&](const std::vector<std::size_t>& strip) -> std::expected<void, AnnotError> {
            const bool only_added = strip.empty() || strip.front() >= first;
            if (only_added && !added.empty() && holds(doc, kept->holder.num, kept->object.get())) {
                for (std::size_t i : strip) added[i - first].as_dict_mut()->remove(kAppleAnnotKey);
                const Object* expected = kept->object.get();
                const bool in_page = kept->holder == page;
                const bool summarised = summarises(kept->object);
                // The stored object is handed over, so nothing here may keep
                // it; the slot holds it still.
                kept->object.reset();
                node.reset();
                const bool replaced =
                    doc.replace_sole(kept->holder.num, kept->holder.generation, expected, [&](Object& o) {
                        Array& list =
                            in_page ? *o.as_dict_mut()->get_mut("Annots")->as_array_mut() : *o.as_array_mut();
                        // Grown as push_back grows it, ahead of the moves, so
                        // that nothing can fail once the list has changed.
                        const std::size_t need = list.size() + added.size();
                        if (need > list.capacity()) list.reserve(std::max(need, 2 * list.capacity()));
                        for (Object& item : added) list.push_back(std::move(item));
                    });
                if (replaced) {
                    if (summarised) {
                        follow_summary(doc, kept->holder.num, [&](const Object& o) -> const Array* {
                            if (!in_page) return o.as_array();
                            const Object* entry = o.as_dict() ? o.as_dict()->get("Annots") : nullptr;
                            return entry ? entry->as_array() : nullptr;
                        });
                    }
                    return {};
                }
                // Held elsewhere too: nothing changed, and the slot still
                // holds the list the view reads.
            }
            std::vector<Object> items;
            items.reserve(view.size());
            for (std::size_t i = 0; i < view.size(); ++i) items.push_back(view[i]);
            for (std::size_t i : strip) items[i].as_dict_mut()->remove(kAppleAnnotKey);
            return set_annots(doc, page, std::move(items));
        });
    if (!stored) return std::unexpected(stored.error());
    return first;
}

bool node_lists(const Document& doc, const SharedObject& node, ObjRef annot) {
    const Dict* d = dict_of(node.get());
    const Object* entry = d ? d->get("Annots") : nullptr;
    if (!entry) return false;
    // A direct list is read where it lies: resolving it would copy it.
    SharedObject value = entry->as_array() ? nullptr : doc.resolve(*entry);
    const Array* items = value ? value->as_array() : entry->as_array();
    if (!items) return false;
    const SharedObject& holder = value ? value : node;
    ListSummary& kept = t_list_summary;
    std::size_t from = 0;
    std::uint32_t highest = 0;
    std::shared_ptr<const std::vector<std::uint64_t>> sorted;
    std::size_t sorted_scanned = 0;
    if (kept.items == items && kept.scanned <= items->size() && summarises(holder)) {
        if (annot.num > kept.highest) {
            from = kept.scanned;
            highest = kept.highest;
        } else if (kept.sorted) {
            if (std::ranges::binary_search(*kept.sorted, ref_key(annot))) return true;
            from = kept.sorted_scanned;
            highest = kept.highest;
        }
        sorted = kept.sorted;
        sorted_scanned = kept.sorted_scanned;
    }
    if (from == 0 && items->size() >= kSortedListLength) {
        // A long list read for the first time: summarised whole, its
        // references sorted for the questions to come.
        auto keys = std::make_shared<std::vector<std::uint64_t>>();
        keys->reserve(items->size());
        for (const Object& item : *items) {
            const auto ref = item.as_ref();
            if (!ref) continue;
            keys->push_back(ref_key(*ref));
            highest = std::max(highest, ref->num);
        }
        std::ranges::sort(*keys);
        const bool found = std::ranges::binary_search(*keys, ref_key(annot));
        kept = ListSummary{holder, items, items->size(), highest, std::move(keys), items->size()};
        return found;
    }
    for (std::size_t i = from; i < items->size(); ++i) {
        const auto ref = (*items)[i].as_ref();
        if (!ref) continue;
        if (*ref == annot) return true;  // the summary stays the earlier one
        highest = std::max(highest, ref->num);
    }
    kept = ListSummary{holder, items, items->size(), highest, std::move(sorted), sorted_scanned};
    return false;
}

bool page_lists(const Document& doc, ObjRef page, ObjRef annot) {
    return node_lists(doc, fetch(doc, page), annot);
}

bool is_fill_sign(const Document& doc, const Dict& annot) {
    if (resolves_to_true(doc, annot, "DVFillSign")) return true;
    if (resolves_to_name(doc, annot, "Subtype", "FreeText") &&
        resolves_to_name(doc, annot, "IT", "FreeTextTypeWriter")) {
        return true;
    }
    if (resolves_to_name(doc, annot, "Subtype", "Stamp")) {
        auto name = annot.name("Name");
        if (name && (*name == "DVDot" || *name == "DVLine" || *name == "DVCross" ||
                     *name == "DVCheck" || *name == "DVTypedSignature")) {
            return true;
        }
        if (name && (*name == "DVCustomSignature" || *name == "DVCustomInitials") &&
            resolves_to_true(doc, annot, "DVPictureImage")) {
            return true;
        }
    }
    if (resolves_to_name(doc, annot, "Subtype", "Ink")) {
        return info::text_value(doc, annot, "Subj") == "Signature";
    }
    return false;
}

bool has_visible_fill_sign(const Document& doc) {
    auto pages = page_refs(doc);
    if (!pages) return false;
    for (ObjRef page : *pages) {
        for (const Object& item : annots(doc, page)) {
            auto value = doc.resolve(item);
            const Dict* d = dict_of(value.get());
            if (!d) continue;
            if (modify::flags_of(doc, *d) & (modify::kHidden | modify::kNoView)) continue;
            if (is_fill_sign(doc, *d)) return true;
        }
    }
    return false;
}

std::expected<std::optional<ObjRef>, AnnotError> signature_image(const Document& doc,
                                                                 std::uint64_t page,
                                                                 std::uint64_t position) {
    auto item = item_at(doc, page, position);
    if (!item) return std::unexpected(item.error());
    auto value = doc.resolve(*item);
    const Dict* d = dict_of(value.get());
    if (!d) return std::nullopt;
    auto name = d->name("Name");
    const Object* picture_image = d->get("DVPictureImage");
    if (d->name("Subtype") != "Stamp" ||
        !(name == "DVCustomSignature" || name == "DVCustomInitials") || !picture_image ||
        picture_image->as_bool() != true) {
        return std::nullopt;
    }
    return d->reference("DVPicture");
}

std::expected<std::int64_t, AnnotError> picture_rotation(const Document& doc, std::uint64_t page,
                                                         std::uint64_t position) {
    auto item = item_at(doc, page, position);
    if (!item) return std::unexpected(item.error());
    auto value = doc.resolve(*item);
    const Dict* d = dict_of(value.get());
    if (!d) return 0;
    const std::int64_t degrees = d->int_("DVPictureRotate").value_or(0);
    std::int64_t turn = degrees % 360;
    if (turn < 0) turn += 360;
    return turn / 90 * 90;
}

}  // namespace dovel_annot::lookup
