#include "model/pages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace dovel_model {

namespace {

constexpr std::string_view kInherited[4] = {"Resources", "MediaBox", "CropBox", "Rotate"};
constexpr std::uint64_t kMaxWeight = std::numeric_limits<std::uint64_t>::max();
// Unused capacity of the page list (in pages) that is never trimmed.
constexpr std::size_t kTrimSlack = 1024;
// Pages reserved up front at most, whatever the root's /Count says.
constexpr std::int64_t kMaxReserved = std::int64_t{1} << 17;
// The weight of every value before its contents.
constexpr std::uint64_t kBaseWeight = 56;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMaxWeight - b ? kMaxWeight : a + b; }

// A dictionary, or a stream's dictionary.
const Dict* dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

const dovel_cos::object::Array* kids_of(const Object& node) {
    if (const auto* a = node.as_array()) return a;
    const Dict* d = dict_of(node);
    const Object* kids = d ? d->get("Kids") : nullptr;
    return kids ? kids->as_array() : nullptr;
}

std::uint64_t dict_weight(const Dict& d, std::uint32_t depth) {
    std::uint64_t w = kBaseWeight;
    for (const auto& [key, value] : d) w = add(w, add(key.size(), weight(value, depth + 1)));
    return w;
}

bool is_page(const Dict& d) {
    auto type = d.name("Type");
    if (type && *type == "Pages") return false;
    if (d.contains("Kids")) return type && *type == "Page";
    return true;
}

}  // namespace

std::uint64_t weight(const Object& value, std::uint32_t depth) {
    if (depth > kWeightDepth) return kMaxWeight;
    if (const auto* s = value.as_string()) return add(kBaseWeight, s->bytes.size());
    if (auto n = value.as_name()) return add(kBaseWeight, n->size());
    if (const auto* a = value.as_array()) {
        std::uint64_t w = kBaseWeight;
        for (const auto& e : *a) w = add(w, weight(e, depth + 1));
        return w;
    }
    if (const Dict* d = dict_of(value)) return dict_weight(*d, depth);
    return kBaseWeight;
}

PageTree::PageTree(const Source& doc, ObjRef pages, std::uint64_t allowance)
    : doc_(doc), allowance_(allowance) {
    auto root = std::make_shared<const Object>(dovel_cos::object::Array{Object(pages)});
    stack_.push_back(Children{std::move(root), 0, {}});
}

std::optional<Page> PageTree::next() {
    while (!stack_.empty()) {
        Children& top = stack_.back();
        const auto* kids = kids_of(*top.node);
        if (!kids || top.next >= kids->size()) {
            stack_.pop_back();
            continue;
        }
        auto ref = (*kids)[top.next++].as_ref();
        if (!ref) continue;
        if (visited_.size() > kMaxVisited) {
            end();
            return std::nullopt;
        }
        if (!visited_.insert(*ref)) continue;
        // `top` may move when visit pushes a level: it gets a copy of the slots.
        if (auto page = visit(*ref, top.slots)) return page;
    }
    return std::nullopt;
}

std::optional<Page> PageTree::visit(ObjRef ref, Slots slots) {
    SharedObject node = doc_.load(ref);
    const Dict* dict = node ? dict_of(*node) : nullptr;
    if (!dict) return std::nullopt;
    for (std::size_t k = 0; k < 4; ++k)
        if (const Object* v = dict->get(kInherited[k])) slots[k] = Slot{node, weight(*v, 0)};
    if (is_page(*dict)) return make_page(*dict, ref, slots);
    const Object* kids = dict->get("Kids");
    if (!kids) return std::nullopt;
    if (kids->as_array()) {
        stack_.push_back(Children{node, 0, std::move(slots)});
    } else if (auto kids_ref = kids->as_ref()) {
        SharedObject target = doc_.load(*kids_ref);
        if (!target) target = std::make_shared<const Object>();
        stack_.push_back(Children{std::move(target), 0, std::move(slots)});
    }
    return std::nullopt;
}

std::optional<Page> PageTree::make_page(const Dict& dict, ObjRef ref, const Slots& slots) {
    // The copy is made at its final size: one allocation per page instead of
    // a copy that grows when the inherited entries are appended.
    bool inherit[4] = {};
    std::size_t inherited = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        inherit[k] = slots[k] && !dict.contains(kInherited[k]);
        inherited += inherit[k];
    }
    Page page{Dict(), ref};
    if (inherited == 0) {
        page.dict = dict;
    } else {
        page.dict.reserve(dict.len() + inherited);
        for (const auto& [key, value] : dict) page.dict.set(key, value);
    }
    for (std::size_t k = 0; k < 4; ++k) {
        if (!inherit[k]) continue;
        if (allowance_ < slots[k]->weight) {
            end();
            return std::nullopt;
        }
        allowance_ -= slots[k]->weight;
        page.dict.set(kInherited[k], *dict_of(*slots[k]->node)->get(kInherited[k]));
    }
    return page;
}

std::optional<ObjRef> tree_root(const Source& doc) {
    const Object* root = doc.trailer().get("Root");
    auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    SharedObject catalog = doc.load(*root_ref);
    const Dict* dict = catalog ? dict_of(*catalog) : nullptr;
    const Object* pages_value = dict ? dict->get("Pages") : nullptr;
    return pages_value ? pages_value->as_ref() : std::nullopt;
}

std::optional<Page> page_at(const Source& doc, std::size_t index) {
    auto pages_ref = tree_root(doc);
    if (!pages_ref) return std::nullopt;
    PageTree walk(doc, *pages_ref);
    for (std::size_t k = 0;; ++k) {
        auto page = walk.next();
        if (!page || k == index) return page;
    }
}

PageCursor::PageCursor(const Source& doc) : doc_(doc), root_(tree_root(doc)) {}

std::optional<Page> PageCursor::at(std::size_t index) {
    if (!root_) return std::nullopt;
    if (last_ && next_ == index + 1) return last_;
    if (!walk_ || index < next_) {
        walk_.emplace(doc_, *root_);
        next_ = 0;
        ended_ = false;
        last_.reset();
    }
    if (ended_) return std::nullopt;
    while (next_ <= index) {
        last_ = walk_->next();
        if (!last_) {
            ended_ = true;
            return std::nullopt;
        }
        ++next_;
    }
    return last_;
}

thread_local std::uint64_t PAGE_LISTS_MADE = 0;

std::vector<Page> pages(const Source& doc) {
    ++PAGE_LISTS_MADE;
    auto pages_ref = tree_root(doc);
    if (!pages_ref) return {};
    std::vector<Page> out;
    // The root's /Count sizes the list up front: a list that grows by
    // doubling touches about twice its final size in fresh memory. The count
    // is the file's word only, so it reserves at most kMaxReserved pages (a
    // tiny file claiming billions would otherwise take tens of megabytes on
    // every walk); a longer list grows from there. A list far shorter than
    // its capacity is trimmed at the end.
    if (SharedObject root_node = doc.load(*pages_ref)) {
        const Dict* root_dict = dict_of(*root_node);
        auto count = root_dict ? root_dict->int_("Count") : std::nullopt;
        if (count && *count > 0)
            out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*count, kMaxReserved)));
    }
    PageTree walk(doc, *pages_ref);
    while (auto page = walk.next()) out.push_back(std::move(*page));
    if (out.capacity() > kTrimSlack && out.size() < out.capacity() / 2) out.shrink_to_fit();
    return out;
}

std::optional<Rect> rect(const Source& doc, const Object* value) {
    if (!value) return std::nullopt;
    SharedObject resolved = doc.resolve(*value);
    const auto* array = resolved->as_array();
    if (!array || array->size() != 4) return std::nullopt;
    double e[4];
    for (std::size_t k = 0; k < 4; ++k) {
        SharedObject v = doc.resolve((*array)[k]);
        auto kind = v->kind();
        if (kind != Object::Kind::Integer && kind != Object::Kind::Real) return std::nullopt;
        e[k] = *v->as_f64();
        if (!std::isfinite(e[k])) return std::nullopt;
    }
    return Rect{std::min(e[0], e[2]), std::min(e[1], e[3]), std::max(e[0], e[2]), std::max(e[1], e[3])};
}

}  // namespace dovel_model
