// The write side of the bookmark module.
#include <algorithm>
#include <cmath>
#include <limits>

#include "organize/outline.h"
#include "organize/pages.h"
#include "organize/text.h"

namespace dovel_organize::outline {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::PdfString;
using Shared = std::shared_ptr<const Object>;

// The pointer borrows from `o`, so the caller must hold its shared object for as long as it reads
// the dictionary. A missing object, or one that is neither a dictionary nor a stream, gives null.
const Dict* outline_dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// Precondition: the object is a dictionary or a stream, as `outline_dict_of` establishes, because
// the stream branch is dereferenced without a check.
Dict& outline_dict_mut(Object& o) { return o.as_dict_mut() ? *o.as_dict_mut() : o.as_stream_mut()->dict; }

std::unexpected<OutlineError> cos_error(dovel_cos::CosError e) {
    return std::unexpected(OutlineError(std::move(e)));
}

std::unexpected<OutlineError> organize_error(OrganizeError e) {
    return std::unexpected(OutlineError(std::move(e)));
}

// /Count as stored is a positive number.
bool outline_positive_count(const Document& doc, ObjRef node) {
    Shared o = doc.get(node.num, node.generation);
    const Dict* d = outline_dict_of(o.get());
    const Object* c = d ? d->get("Count") : nullptr;
    if (!c) return false;
    // The value is not resolved, so a /Count held through a reference is taken as not positive and
    // the node is treated as closed.
    if (c->kind() != Object::Kind::Integer && c->kind() != Object::Kind::Real) return false;
    auto v = c->as_int();
    return v && *v > 0;
}

// Guards only the upper end, which is enough for `recount`, where both operands are non-negative.
// Stopping at the maximum also keeps the later negation of a total representable.
std::int64_t outline_sat_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return a + b;
}

bool blank(std::string_view title) { return text::trim(title).empty(); }

void erase_all(std::vector<ObjRef>& list, ObjRef r) {
    list.erase(std::remove(list.begin(), list.end(), r), list.end());
}

}  // namespace

// The no-change tests come before the dictionary test, so removing a key from an object that is no
// dictionary succeeds, while setting one fails.
Done put(Document& doc, ObjRef object, std::string_view key, std::optional<Object> value) {
    Shared o = doc.get(object.num, object.generation);
    const Dict* d = outline_dict_of(o.get());
    const Object* old = d ? d->get(key) : nullptr;
    if (!old && !value) return {};
    if (old && value && *old == *value) return {};
    if (!d) return cos_error(dovel_cos::CosError::not_dictionary(object));
    // The stored object is shared and const, so the edit is made on a copy that then replaces the
    // whole object under the same number.
    Object copy = *o;
    if (value) {
        outline_dict_mut(copy).set(key, std::move(*value));
    } else {
        outline_dict_mut(copy).remove(key);
    }
    if (auto r = doc.set_existing(object.num, object.generation, std::move(copy)); !r) {
        return cos_error(r.error());
    }
    return {};
}

// `kids` is the complete new child list in order, each reference once. For A, B, C it gives B a
// /Prev of A and a /Next of C, and removes A's /Prev and C's /Next. A node left out of the list
// keeps its own old links. /Count is not touched, so `recount` has to follow.
Done relink(Document& doc, ObjRef node, const std::vector<ObjRef>& kids) {
    if (kids.empty()) {
        if (auto r = put(doc, node, "First", std::nullopt); !r) return r;
        return put(doc, node, "Last", std::nullopt);
    }
    for (std::size_t i = 0; i < kids.size(); ++i) {
        if (auto r = put(doc, kids[i], "Parent", Object(node)); !r) return r;
        std::optional<Object> prev, next;
        if (i > 0) prev = Object(kids[i - 1]);
        if (i + 1 < kids.size()) next = Object(kids[i + 1]);
        if (auto r = put(doc, kids[i], "Prev", std::move(prev)); !r) return r;
        if (auto r = put(doc, kids[i], "Next", std::move(next)); !r) return r;
    }
    if (auto r = put(doc, node, "First", Object(kids.front())); !r) return r;
    return put(doc, node, "Last", Object(kids.back()));
}

Done recount(Document& doc) {
    auto root = outline_root(doc);
    if (!root) return {};
    struct Counting {
        std::vector<ObjRef> children;
        ObjRef node;
        std::uint64_t next = 0;
        std::int64_t total = 0;
        bool is_root = false;
    };
    // One set serves every `children_of` call of the walk, so the nodes met in one branch are
    // known in all the others.
    RefSet visited{*root};
    std::vector<Counting> stack;
    stack.push_back({children_of(doc, *root, visited), *root, 0, 0, true});
    while (!stack.empty()) {
        // `top` points into the stack, and the push below may move the stack's storage. The index
        // is therefore advanced first, and `top` is not used after the push.
        Counting& top = stack.back();
        if (top.next < top.children.size()) {
            ObjRef child = top.children[top.next++];
            auto kids = children_of(doc, child, visited);
            stack.push_back({std::move(kids), child, 0, 0, false});
            continue;
        }
        // All children are finished here, so `total` holds the number of descendants visible when
        // this node is open. An explicit stack keeps deep outlines off the call stack.
        Counting done = std::move(stack.back());
        stack.pop_back();
        std::optional<Object> count;
        if (!done.children.empty()) {
            // The sign stored so far carries the open or closed state and must be read before it
            // is overwritten. With three children, one of them open over two leaves, the total is
            // 5: an open node gets 5, a closed one -5. The root is always written positive.
            std::int64_t c = done.is_root || outline_positive_count(doc, done.node) ? done.total : -done.total;
            count = Object(c);
        }
        if (auto r = put(doc, done.node, "Count", std::move(count)); !r) return r;
        if (!stack.empty()) {
            // An open node adds itself and its visible descendants to the parent, a closed or
            // childless one only itself. In the example above that is 6 when open and 1 when
            // closed.
            std::int64_t add = outline_positive_count(doc, done.node) ? outline_sat_add(done.total, 1) : 1;
            stack.back().total = outline_sat_add(stack.back().total, add);
        }
    }
    return {};
}

// Adding and moving call the two halves separately, because `show_children` has to run between
// them.
Done relink_and_recount(Document& doc, ObjRef node, const std::vector<ObjRef>& kids) {
    if (auto r = relink(doc, node, kids); !r) return r;
    return recount(doc);
}

// Opens a node that was closed or had no children. The 1 is only a positive marker: the `recount`
// that must follow keeps the sign and puts in the real total. A path length of 0 means the root,
// whose count `recount` makes positive anyway.
Done show_children(Document& doc, ObjRef node, std::size_t path_length) {
    if (path_length == 0 || outline_positive_count(doc, node)) return {};
    return put(doc, node, "Count", Object(1));
}

std::expected<ObjRef, OutlineError> container(Document& doc, const Path& path) {
    if (!path.empty()) {
        auto found = resolve_path(doc, path);
        if (!found) return std::unexpected(found.error());
        return found->first;
    }
    if (auto root = outline_root(doc)) return *root;
    Dict outlines;
    outlines.set("Type", Object::name("Outlines"));
    ObjRef fresh{doc.add(Object(std::move(outlines))), 0};
    // The catalog must be reached through a reference, since its object number is needed to write
    // the changed copy back with the new /Outlines link.
    const Object* root = doc.trailer.get("Root");
    auto catalog_ref = root ? root->as_ref() : std::nullopt;
    if (!catalog_ref) return organize_error(OrganizeError(OrganizeError::NoPageTree{}));
    Shared catalog = doc.get(catalog_ref->num, catalog_ref->generation);
    if (!outline_dict_of(catalog.get())) return cos_error(dovel_cos::CosError::not_dictionary(*catalog_ref));
    Object copy = *catalog;
    outline_dict_mut(copy).set("Outlines", Object(fresh));
    if (auto r = doc.set_existing(catalog_ref->num, catalog_ref->generation, std::move(copy)); !r) {
        return cos_error(r.error());
    }
    return fresh;
}

// Null operands tell the viewer to keep its current value, and the zoom is always null. With no
// left and a top of 700 the array is the page, /XYZ, null, 700, null.
Object go_to_at(ObjRef page, std::optional<double> left, std::optional<double> top) {
    return Object(Array{Object(page), Object::name("XYZ"), left ? Object(*left) : Object(),
                        top ? Object(*top) : Object(), Object()});
}

std::expected<Object, OutlineError> destination_at(Document& doc, std::uint64_t page,
                                                   std::optional<double> left,
                                                   std::optional<double> top) {
    // Infinity and NaN have no form as a PDF number, so they are refused before the page tree is
    // walked.
    if ((left && !std::isfinite(*left)) || (top && !std::isfinite(*top))) {
        return std::unexpected(OutlineError(OutlineError::BadPosition{}));
    }
    auto pages = walk(doc);
    if (!pages) return organize_error(pages.error());
    if (page >= pages->size()) return organize_error(OrganizeError(OrganizeError::PageMissing{page}));
    return go_to_at((*pages)[page].first, left, top);
}

std::expected<Path, OutlineError> add_bookmark_at(Document& doc, const Path& parent_path,
                                                  std::uint64_t position, std::string_view title,
                                                  std::uint64_t page, std::optional<double> left,
                                                  std::optional<double> top) {
    // The title and destination are checked before `container`, which may create the outline root,
    // so bad arguments leave the document unchanged.
    if (blank(title)) return std::unexpected(OutlineError(OutlineError::EmptyTitle{}));
    auto dest = destination_at(doc, page, left, top);
    if (!dest) return std::unexpected(dest.error());
    auto parent = container(doc, parent_path);
    if (!parent) return std::unexpected(parent.error());
    auto kids = children(doc, *parent);
    Dict d;
    d.set("Title", Object(PdfString::text(title)));
    d.set("Dest", std::move(*dest));
    ObjRef fresh{doc.add(Object(std::move(d))), 0};
    // A position past the end appends: 9 among two children becomes 2, and the returned path ends
    // in 2, not 9.
    std::uint64_t at = std::min<std::uint64_t>(position, kids.size());
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), fresh);
    if (auto r = relink(doc, *parent, kids); !r) return std::unexpected(r.error());
    // Must come before `recount`, which would otherwise see a parent without a positive count and
    // write it as closed.
    if (auto r = show_children(doc, *parent, parent_path.size()); !r) return std::unexpected(r.error());
    if (auto r = recount(doc); !r) return std::unexpected(r.error());
    Path out = parent_path;
    out.push_back(at);
    return out;
}

std::expected<Path, OutlineError> add_bookmark_tree(Document& doc, std::string_view title,
                                                    const std::vector<OutlineEntry>& entries) {
    if (entries.empty()) return std::unexpected(OutlineError(OutlineError::NoHeadings{}));
    auto pages = walk(doc);
    if (!pages) return organize_error(pages.error());
    // Every page index is checked before the first object is added, so one bad entry adds nothing.
    for (const auto& e : entries) {
        if (e.page >= pages->size()) {
            return organize_error(OrganizeError(OrganizeError::PageMissing{e.page}));
        }
    }
    Dict top_dict;
    top_dict.set("Title", Object(PdfString::text(title)));
    ObjRef top{doc.add(Object(std::move(top_dict))), 0};
    struct Frame {
        int level;
        ObjRef node;
        std::vector<ObjRef> children;
    };
    // The stack holds the chain of open headings, with the new top bookmark at level 0 as its
    // base. The size test in the loop below keeps that base in place even for an entry of level 0.
    std::vector<Frame> stack{{0, top, {}}};
    std::vector<Frame> finished;
    for (const auto& e : entries) {
        Dict d;
        d.set("Title", Object(PdfString::text(e.title)));
        d.set("Dest", go_to_at((*pages)[e.page].first, std::nullopt, e.top));
        if (e.element) d.set("SE", Object(*e.element));
        ObjRef fresh{doc.add(Object(std::move(d))), 0};
        // Closes headings of the same or a deeper level, so the nearest shallower one becomes the
        // parent. Levels 1, 2, 2, 1 put both 2s under the first 1 and the last 1 beside it. A jump
        // from 1 to 3 nests directly, with no filler between.
        while (stack.size() > 1 && stack.back().level >= e.level) {
            finished.push_back(std::move(stack.back()));
            stack.pop_back();
        }
        stack.back().children.push_back(fresh);
        stack.push_back({e.level, fresh, {}});
    }
    // The headings still open at the end need linking too, as does the top bookmark, which is
    // never popped.
    for (auto& f : stack) finished.push_back(std::move(f));
    for (const auto& f : finished) {
        if (auto r = relink(doc, f.node, f.children); !r) return std::unexpected(r.error());
        if (!f.children.empty() && f.node != top) {
            // Marks the heading as open; the final `recount` replaces the 1 with the true total.
            if (auto r = put(doc, f.node, "Count", Object(1)); !r) return std::unexpected(r.error());
        }
    }
    auto root = container(doc, {});
    if (!root) return std::unexpected(root.error());
    auto kids = children(doc, *root);
    // The tree goes in front of the existing bookmarks, which is why the returned path is always
    // 0.
    kids.insert(kids.begin(), top);
    if (auto r = relink(doc, *root, kids); !r) return std::unexpected(r.error());
    if (auto r = put(doc, top, "Count", Object(1)); !r) return std::unexpected(r.error());
    if (auto r = recount(doc); !r) return std::unexpected(r.error());
    return Path{0};
}

std::expected<Path, OutlineError> move_bookmark(Document& doc, const Path& path,
                                                const Path& new_parent, std::uint64_t position) {
    // Refuses a target that is the bookmark itself or lies below it, such as moving 1 under 1, 0.
    // An empty path is a prefix of everything and is refused here as well, so `path.size() - 1`
    // below cannot wrap.
    if (new_parent.size() >= path.size() &&
        std::equal(path.begin(), path.end(), new_parent.begin())) {
        return std::unexpected(OutlineError(OutlineError::IntoItself{}));
    }
    auto found = resolve_path(doc, path);
    if (!found) return std::unexpected(found.error());
    auto [bookmark, old_parent] = *found;
    // Both paths are resolved before anything is unlinked, because both are numbered by the
    // outline as it stands before the move.
    auto target = container(doc, new_parent);
    if (!target) return std::unexpected(target.error());
    auto old_kids = children(doc, old_parent);
    erase_all(old_kids, bookmark);
    if (auto r = relink(doc, old_parent, old_kids); !r) return std::unexpected(r.error());
    Path adjusted = new_parent;
    std::size_t k = path.size() - 1;
    // Taking the bookmark out shifts its later siblings down by one, so a target reached through
    // one of them needs a new index. Moving 0 under 2, 1 gives the parent path 1, 1, while moving
    // 2 under 0 changes nothing.
    if (new_parent.size() > k && std::equal(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(k),
                                            new_parent.begin()) &&
        new_parent[k] > path[k]) {
        --adjusted[k];
    }
    // Read after the unlinking, so within one parent `position` counts the remaining siblings.
    // Moving A of A, B, C to position 1 gives B, A, C.
    auto kids = children(doc, *target);
    std::uint64_t at = std::min<std::uint64_t>(position, kids.size());
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), bookmark);
    if (auto r = relink(doc, *target, kids); !r) return std::unexpected(r.error());
    // Reordering within one parent leaves it open or closed as it was; only a new parent is
    // opened.
    if (*target != old_parent) {
        if (auto r = show_children(doc, *target, new_parent.size()); !r) {
            return std::unexpected(r.error());
        }
    }
    if (auto r = recount(doc); !r) return std::unexpected(r.error());
    adjusted.push_back(at);
    return adjusted;
}

// Only the links and counts change. The bookmark's object and those below it stay in the document,
// no longer reached from the parent.
Done delete_bookmark(Document& doc, const Path& path) {
    auto found = resolve_path(doc, path);
    if (!found) return std::unexpected(found.error());
    auto [bookmark, parent] = *found;
    auto kids = children(doc, parent);
    erase_all(kids, bookmark);
    return relink_and_recount(doc, parent, kids);
}

Done rename_bookmark(Document& doc, const Path& path, std::string_view title) {
    if (blank(title)) return std::unexpected(OutlineError(OutlineError::EmptyTitle{}));
    auto found = resolve_path(doc, path);
    if (!found) return std::unexpected(found.error());
    return put(doc, found->first, "Title", Object(PdfString::text(title)));
}

Done set_bookmark_page(Document& doc, const Path& path, std::uint64_t page) {
    auto dest = destination_at(doc, page, std::nullopt, std::nullopt);
    if (!dest) return std::unexpected(dest.error());
    auto found = resolve_path(doc, path);
    if (!found) return std::unexpected(found.error());
    if (auto r = put(doc, found->first, "Dest", std::move(*dest)); !r) return r;
    // An outline item may not carry both /Dest and /A, so the old action goes once the new
    // destination is written.
    return put(doc, found->first, "A", std::nullopt);
}

Done set_bookmark_color(Document& doc, const Path& path, std::optional<Colour> colour) {
    if (colour) {
        for (double c : *colour) {
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // refused too.
            if (!(c >= 0.0 && c <= 1.0)) return std::unexpected(OutlineError(OutlineError::BadColour{}));
        }
    }
    auto found = resolve_path(doc, path);
    if (!found) return std::unexpected(found.error());
    // Black is the default colour of an outline item, so it is stored by leaving /C out, just as
    // for no colour.
    if (colour && (*colour)[0] == 0.0 && (*colour)[1] == 0.0 && (*colour)[2] == 0.0) colour.reset();
    std::optional<Object> value;
    if (colour) value = Object(Array{Object((*colour)[0]), Object((*colour)[1]), Object((*colour)[2])});
    return put(doc, found->first, "C", std::move(value));
}

Done set_bookmark_style(Document& doc, const Path& path, std::optional<bool> bold,
                        std::optional<bool> italic) {
    auto found = resolve_path(doc, path);
    if (!found) return std::unexpected(found.error());
    Shared o = doc.get(found->first.num, found->first.generation);
    const Dict* d = outline_dict_of(o.get());
    std::int64_t flags = 0;
    if (const Object* f = d ? d->get("F") : nullptr) {
        // A reference is followed for reading, but the result is stored directly in the item, so
        // an object shared with others is not altered. A value that is no number counts as 0.
        Shared v = doc.resolve(*f);
        if (v->kind() == Object::Kind::Integer || v->kind() == Object::Kind::Real) {
            flags = v->as_int().value_or(0);
        }
    }
    // Bit 1 is italic and bit 2 is bold. A style not given keeps its bit, and other bits survive:
    // flags of 1 with bold set to true become 3.
    if (italic) flags = *italic ? (flags | 1) : (flags & ~std::int64_t{1});
    if (bold) flags = *bold ? (flags | 2) : (flags & ~std::int64_t{2});
    std::optional<Object> value;
    // Zero is the default, so the key is removed instead of being stored as 0.
    if (flags != 0) value = Object(flags);
    return put(doc, found->first, "F", std::move(value));
}

}  // namespace dovel_organize::outline
