/*
 * Converts between the flat list of bookmark records read from a PDF and a nested tree of nodes,
 * and writes such a tree back as outline dictionaries. Export rebuilds the nesting from each
 * record's path, relying on parents being listed before their children. Import checks the whole
 * tree first, then adds one dictionary per node, links them, hooks the new top level into the
 * chosen parent and recounts last. The tree walks keep their own stacks rather than recursing.
 */
#include "organize/outline_io.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "organize/pages.h"

namespace dovel_organize::outline_io {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using View = std::pair<std::string, std::vector<std::optional<double>>>;

// Counts of the values that follow the page and the kind name in a destination array.
constexpr std::array<std::pair<std::string_view, std::size_t>, 8> kViews = {{
    {"XYZ", 3}, {"Fit", 0}, {"FitH", 1}, {"FitV", 1}, {"FitR", 4}, {"FitB", 0}, {"FitBH", 1},
    {"FitBV", 1},
}};

// Gives a view read from a document the exact number of values view_valid demands: missing ones
// become null, surplus ones are cut, and an unknown kind yields no view. XYZ with 10, 20 becomes
// 10, 20, null; FitH with 700, 1, 2 becomes 700.
std::optional<View> exported_view(const std::optional<View>& view) {
    if (!view) return std::nullopt;
    auto arity = view_arity(view->first);
    if (!arity) return std::nullopt;
    View out = *view;
    out.second.resize(*arity);
    // A rectangle needs all four sides, so a single null, whether read or added by the resize,
    // drops the view.
    if (out.first == "FitR" &&
        std::any_of(out.second.begin(), out.second.end(), [](const auto& v) { return !v; })) {
        return std::nullopt;
    }
    return out;
}

bool view_valid(const View& view) {
    auto arity = view_arity(view.first);
    if (!arity || view.second.size() != *arity) return false;
    for (const auto& v : view.second) {
        // PDF has no notation for NaN or infinity. A null passes, except in FitR below.
        if (v && !std::isfinite(*v)) return false;
        if (!v && view.first == "FitR") return false;
    }
    return true;
}

Object bookmark_dict(const OutlineNode& node, const std::vector<ObjRef>& pages) {
    Dict d;
    d.set("Title", Object(PdfString::text(node.title)));
    // An index past the last page is no error: the bookmark is written without Dest, and its view
    // is dropped too. unmapped finds such nodes by the same comparison.
    if (node.page && *node.page < pages.size()) {
        Array dest{Object(pages[*node.page])};
        if (node.view) {
            dest.push_back(Object::name(node.view->first));
            for (const auto& v : node.view->second) dest.push_back(v ? Object(*v) : Object());
        } else {
            dest.push_back(Object::name("XYZ"));
            dest.insert(dest.end(), 3, Object());
        }
        d.set("Dest", Object(std::move(dest)));
    }
    // Viewers draw a bookmark black when C is absent, so {0, 0, 0} writes no entry.
    if (node.colour && ((*node.colour)[0] != 0 || (*node.colour)[1] != 0 || (*node.colour)[2] != 0)) {
        d.set("C", Object(Array{Object(static_cast<double>((*node.colour)[0])),
                                Object(static_cast<double>((*node.colour)[1])),
                                Object(static_cast<double>((*node.colour)[2]))}));
    }
    // The PDF flag values are 1 for italic and 2 for bold, so both together give 3; zero is the
    // default and is left out.
    std::int64_t flags = (node.italic ? 1 : 0) + (node.bold ? 2 : 0);
    if (flags) d.set("F", Object(flags));
    // The sign records open or closed; import_outline ends with a recount that puts in the real
    // number.
    if (!node.children.empty()) d.set("Count", Object(node.open ? 1 : -1));
    return Object(std::move(d));
}

// Depth-first over nodes, each before its children, with the node's path.
template <class F>
void each_node(const std::vector<OutlineNode>& nodes, F&& f) {
    struct Frame {
        const std::vector<OutlineNode>* list;
        std::size_t next;
    };
    std::vector<Frame> stack{{&nodes, 0}};
    Path path;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.list->size()) {
            stack.pop_back();
            // A parent's path entry stays until the frame of its children ends here. The outermost
            // frame has no entry, hence the check.
            if (!path.empty()) path.pop_back();
            continue;
        }
        const OutlineNode& node = (*top.list)[top.next];
        path.push_back(top.next);
        // Must come before the push below, which may reallocate the stack and invalidate `top`;
        // `node` stays usable because it refers into the caller's list.
        ++top.next;
        f(node, path);
        if (!node.children.empty()) {
            stack.push_back({&node.children, 0});
        } else {
            path.pop_back();
        }
    }
}

}  // namespace

std::optional<std::size_t> view_arity(std::string_view kind) {
    for (const auto& [name, n] : kViews) {
        if (name == kind) return n;
    }
    return std::nullopt;
}

std::expected<OutlineTree, OutlineError> outline_tree(const Document& doc, const Path& prefix) {
    auto records = outline::list(doc, outline::kListingDepth, 0,
                                 std::numeric_limits<std::uint64_t>::max())
                       .second;
    OutlineTree tree;
    // The branch being built, outermost node first, with depths. A node moves into its parent when
    // a record of equal or smaller depth arrives, since its own children are then complete.
    std::vector<std::pair<std::size_t, OutlineNode>> stack;
    bool any = false;
    auto pop_into_parent = [&]() {
        auto entry = std::move(stack.back());
        stack.pop_back();
        if (stack.empty()) {
            tree.nodes.push_back(std::move(entry.second));
        } else {
            stack.back().second.children.push_back(std::move(entry.second));
        }
    };
    for (auto& r : records) {
        if (r.path.empty() || r.path.size() < prefix.size() ||
            !std::equal(prefix.begin(), prefix.end(), r.path.begin())) {
            continue;
        }
        any = true;
        // The bookmark at the prefix itself becomes depth 0: with prefix {1}, path {1} gives 0 and
        // {1, 0} gives 1. Without a prefix, {1} also gives 0.
        std::size_t depth = prefix.empty() ? r.path.size() - 1 : r.path.size() - prefix.size();
        if (r.path.size() > kMaxExportPath) {
            auto o = doc.get(r.object.num, r.object.generation);
            const Dict* d = o->as_dict() ? o->as_dict() : o->as_stream() ? &o->as_stream()->dict : nullptr;
            if (d && d->reference("First")) tree.truncated = true;
        }
        OutlineNode node;
        node.title = std::move(r.title);
        node.page = r.page;
        node.view = exported_view(r.view);
        node.colour = r.colour;
        node.bold = r.bold;
        node.italic = r.italic;
        node.open = r.open;
        while (!stack.empty() && stack.back().first >= depth) pop_into_parent();
        stack.emplace_back(depth, std::move(node));
    }
    while (!stack.empty()) pop_into_parent();
    // An empty outline is a valid result for the empty prefix; a prefix that matched no record is
    // an error.
    if (!prefix.empty() && !any) {
        return std::unexpected(OutlineError(OutlineError::NoBookmark{prefix}));
    }
    return tree;
}

std::vector<Path> unmapped(const std::vector<OutlineNode>& nodes, std::uint64_t page_count) {
    std::vector<Path> out;
    each_node(nodes, [&](const OutlineNode& node, const Path& path) {
        if (node.page && *node.page >= page_count) out.push_back(path);
    });
    return out;
}

std::expected<std::vector<ObjRef>, OutlineError> write_nodes(Document& doc,
                                                             const std::vector<ObjRef>& pages,
                                                             const std::vector<OutlineNode>& nodes) {
    struct Written {
        ObjRef ref;
        std::vector<ObjRef> children;
    };
    // Holds an entry per node in the order written. For A with child A1, followed by B, it is A
    // (children: A1), A1, B, while `top` is A, B. Parents are kept as indices because the vector
    // may move as it grows.
    std::vector<Written> written;
    std::vector<ObjRef> top;
    struct Frame {
        const std::vector<OutlineNode>* list;
        std::size_t next;
        std::optional<std::size_t> parent;  // index into `written`
    };
    std::vector<Frame> stack{{&nodes, 0, std::nullopt}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.list->size()) {
            stack.pop_back();
            continue;
        }
        const OutlineNode& node = (*f.list)[f.next++];
        auto parent = f.parent;
        ObjRef ref{doc.add(bookmark_dict(node, pages)), 0};
        if (parent) {
            written[*parent].children.push_back(ref);
        } else {
            top.push_back(ref);
        }
        written.push_back({ref, {}});
        if (!node.children.empty()) stack.push_back({&node.children, 0, written.size() - 1});
    }
    // Linking waits until all the dictionaries exist and each list of children is complete. The
    // top level is left for the caller to link under its parent.
    for (const auto& w : written) {
        if (auto r = outline::relink(doc, w.ref, w.children); !r) return std::unexpected(r.error());
    }
    return top;
}

std::expected<Path, OutlineError> import_outline(Document& doc, const Path& parent,
                                                 std::uint64_t position,
                                                 std::vector<OutlineNode> nodes, bool replace) {
    if (nodes.empty()) return std::unexpected(OutlineError(OutlineError::NothingToAdd{}));
    if (replace && !parent.empty()) {
        return std::unexpected(OutlineError(
            OrganizeError::message("replace applies to the whole outline: leave the parent out")));
    }
    std::optional<OutlineError> failure;
    std::uint64_t count = 0;
    each_node(nodes, [&](const OutlineNode& node, const Path& path) {
        // Counting goes on after a failure so that exceeding the node limit is reported ahead of
        // other errors; `failure` keeps the first one in walk order.
        ++count;
        if (failure) return;
        // Under a parent path of 32 entries a leaf lands on level 33 and passes, but its child
        // would be on 34 and fails.
        if (parent.size() + path.size() > kMaxImportLevel) {
            failure = OutlineError(OutlineError::TooDeep{kMaxImportLevel});
        } else if (node.colour && std::any_of(node.colour->begin(), node.colour->end(), [](float c) {
                       // Written as a negated range test so that NaN fails too.
                       return !(c >= 0.0f && c <= 1.0f);
                   })) {
            failure = OutlineError(OutlineError::BadColour{});
        } else if (node.view && !view_valid(*node.view)) {
            failure = OutlineError(OutlineError::BadView{path});
        }
    });
    if (count > kMaxImportNodes) {
        return std::unexpected(OutlineError(OutlineError::TooMany{kMaxImportNodes}));
    }
    if (failure) return std::unexpected(*failure);
    auto pages = walk(doc);
    if (!pages) return std::unexpected(OutlineError(pages.error()));
    std::vector<ObjRef> page_refs;
    page_refs.reserve(pages->size());
    for (const auto& p : *pages) page_refs.push_back(p.first);
    // Resolved before write_nodes, so a parent that cannot be found fails before new bookmarks are
    // added.
    auto node = outline::container(doc, parent);
    if (!node) return std::unexpected(node.error());
    auto fresh = write_nodes(doc, page_refs, nodes);
    if (!fresh) return std::unexpected(fresh.error());
    std::vector<ObjRef> kids;
    // With `replace` the list starts empty, so the old top level is left unlinked and the position
    // below clamps to 0.
    if (!replace) kids = outline::children(doc, *node);
    std::uint64_t at = std::min<std::uint64_t>(position, kids.size());
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), fresh->begin(), fresh->end());
    if (auto r = outline::relink(doc, *node, kids); !r) return std::unexpected(r.error());
    if (auto r = outline::show_children(doc, *node, parent.size()); !r) {
        return std::unexpected(r.error());
    }
    // Comes last because the counts depend on the links and open states set above.
    if (auto r = outline::recount(doc); !r) return std::unexpected(r.error());
    Path out = parent;
    out.push_back(at);
    return out;
}

}  // namespace dovel_organize::outline_io
