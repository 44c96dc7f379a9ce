/*
 * Copies page objects into a clip that holds its own copy of the source document, and turns that
 * clip into paste and delete edits and carries them out. ObjectClipboard::paste only builds an
 * edit with its offset; the free function paste later changes the target, importing the resources
 * first unless the target already holds the same objects. Optional-content groups that come along
 * are declared in the target last, once the objects are on the page. Deleting breaks a selection
 * into single-object edits, run in an order that keeps the remaining indices usable.
 */
#include "engine/object_clip.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "edit/text/blocks.h"
#include "edit/text/lines.h"
#include "organize/import/objects.h"

namespace dovel_engine::object_clip {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_edit::objects::ObjectKind;
using error::EditError;

std::unexpected<EditError> clip_message(std::string text) { return std::unexpected(EditError::message(std::move(text))); }

// Compares before adding, so the sum can't wrap. A paste count that reaches the maximum stays
// there instead of starting again at 0.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// Both documents read the same file bytes.
bool same_store(const dovel_cos::document::Document& a, const dovel_cos::document::Document& b) {
    // Compares the address and size of the buffers, not their contents, so two separately loaded
    // copies of one file count as different stores.
    const auto x = a.bytes(), y = b.bytes();
    return x.data() == y.data() && x.size() == y.size();
}

// A read error and a missing object both give a null object, so callers see no difference between
// them. The result is a copy, which stays valid when the document changes.
Object loaded(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef ref) {
    auto got = doc.try_get_reference(ref.num, ref.generation);
    return got && *got ? **got : Object();
}

using dovel_cos::object::Array;
using dovel_cos::object::ObjRef;

// The value, resolved when it is a reference; null when it can't be read.
Object clip_resolved(const dovel_cos::document::Document& doc, const Object* value) {
    if (!value) return Object();
    if (auto ref = value->as_ref()) return loaded(doc, *ref);
    return *value;
}

// The document's optional-content properties and their default
// configuration (empty when it has none).
std::pair<Dict, Dict> clip_layer_properties(const dovel_cos::document::Document& doc) {
    auto root = doc.root();
    if (!root) return {};
    const Object catalog = loaded(doc, *root);
    const Dict* c = catalog.as_dict();
    if (!c) return {};
    const Object properties = clip_resolved(doc, c->get("OCProperties"));
    const Dict* p = properties.as_dict();
    if (!p) return {};
    const Object config = clip_resolved(doc, p->get("D"));
    // Both dictionaries are returned as copies, because p and the configuration point into locals.
    // Properties without a readable D still come back, paired with an empty configuration.
    return {*p, config.as_dict() ? *config.as_dict() : Dict{}};
}

// Looks for the reference itself and not for an equal object. A missing key, or a value that isn't
// an array, counts as not listed.
bool clip_lists(const dovel_cos::document::Document& doc, const Dict& dict, std::string_view key, ObjRef ref) {
    const Object list = clip_resolved(doc, dict.get(key));
    if (const Array* a = list.as_array())
        for (const Object& e : *a)
            if (e.as_ref() == ref) return true;
    return false;
}

// An optional-content group on its way through a paste. The reference first names the group in the
// source, and paste replaces it with the imported one before declare_layers sees it.
struct CopiedLayer {
    ObjRef ref{};
    bool shown = true;  // in the source's default configuration
};

// The optional-content groups among the objects a paste reaches that the
// source document declares, each with whether its default configuration
// shows it.
std::vector<CopiedLayer> copied_layers(const dovel_cos::document::Document& source, std::span<const ObjRef> reached) {
    std::vector<CopiedLayer> out;
    const auto [properties, config] = clip_layer_properties(source);
    if (!properties.contains("OCGs")) return out;
    const Object base = clip_resolved(source, config.get("BaseState"));
    // Only the name OFF turns the base off. A missing BaseState or another value counts as on.
    const bool base_off = base.as_name() == std::optional<std::string_view>("OFF");
    for (const ObjRef& ref : reached) {
        if (!clip_lists(source, properties, "OCGs", ref)) continue;
        // The list that matters is the one with exceptions to the base: with the base off, a group
        // is shown only if ON lists it; otherwise it is shown unless OFF lists it.
        const bool shown = base_off ? clip_lists(source, config, "ON", ref) : !clip_lists(source, config, "OFF", ref);
        out.push_back({ref, shown});
    }
    return out;
}

// Declares pasted optional-content groups in the document, each shown or
// hidden by default as it was where it was copied from: a group the
// document doesn't declare would otherwise be drawn whatever its state.
void declare_layers(dovel_cos::document::Document& doc, std::span<const CopiedLayer> layers) {
    // Also the way out when paste imported nothing, as the list of layers is then empty and the
    // catalog stays untouched.
    if (layers.empty()) return;
    auto root = doc.root();
    if (!root) return;
    const Object catalog = loaded(doc, *root);
    const Dict* c = catalog.as_dict();
    if (!c) return;
    auto [properties, config] = clip_layer_properties(doc);
    const Object base = clip_resolved(doc, config.get("BaseState"));
    const bool base_off = base.as_name() == std::optional<std::string_view>("OFF");
    auto list_of = [&](const Dict& d, std::string_view key) {
        const Object v = clip_resolved(doc, d.get(key));
        return v.as_array() ? *v.as_array() : Array{};
    };
    Array groups = list_of(properties, "OCGs"), on = list_of(config, "ON"), off = list_of(config, "OFF");
    for (const auto& layer : layers) {
        // A group that is already declared keeps the state this document gives it.
        if (std::find_if(groups.begin(), groups.end(), [&](const Object& e) { return e.as_ref() == layer.ref; }) !=
            groups.end())
            continue;
        groups.push_back(Object(layer.ref));
        // Only a departure from this document's own base state is recorded. A hidden group goes
        // into OFF when the base is on, and needs no entry when the base is off.
        if (!layer.shown && !base_off) off.push_back(Object(layer.ref));
        if (layer.shown && base_off) on.push_back(Object(layer.ref));
    }
    properties.set("OCGs", Object(std::move(groups)));
    if (!on.empty()) config.set("ON", Object(std::move(on)));
    if (!off.empty()) config.set("OFF", Object(std::move(off)));
    // The configuration is stored directly in the properties, and these directly in the catalog,
    // even where they were references before. Only the catalog object is rewritten.
    properties.set("D", Object(std::move(config)));
    // Starts from a copy of the old catalog, so its other entries are kept, and goes back under
    // the same object number, so the reference to the root stays valid.
    Dict new_catalog = *c;
    new_catalog.set("OCProperties", Object(std::move(properties)));
    (void)doc.set_existing(root->num, root->generation, Object(std::move(new_catalog)));
}

}  // namespace

std::string text(const ObjectClip& clip) { return dovel_edit::clipboard::text(clip.copied); }

std::expected<std::shared_ptr<const ObjectClip>, EditError> copy_objects(const document::Document& doc,
                                                                         std::uint64_t page,
                                                                         std::span<const ObjectTarget> targets) {
    // Without an editor, a ban on copying is still reported first. The text about an unreadable
    // document is returned only if copying is allowed.
    if (!doc.editor) {
        if (!doc.allows_copying()) return std::unexpected(doc.check_copying().error());
        return clip_message("the document can't be read");
    }
    if (auto allowed = doc.check_copying(); !allowed) return std::unexpected(allowed.error());
    const auto& cos = doc.editor->cos;
    auto copied = dovel_edit::clipboard::copy_objects(cos, page, targets);
    if (!copied) return std::unexpected(EditError(std::move(copied.error())));
    // cos is copied into the clip here, so later edits to the open document don't change what is
    // pasted.
    auto clip = std::make_shared<ObjectClip>(ObjectClip{std::move(*copied), cos, doc.id, page});
    return std::shared_ptr<const ObjectClip>(std::move(clip));
}

std::expected<Point, std::string> object_move_offset(const document::Document& doc, std::uint64_t page, double dx,
                                                     double dy) {
    if (!doc.editor) return std::unexpected(std::string(kPageGone));
    auto found = dovel_edit::text::lines::page_dict(doc.editor->cos, page);
    if (!found) return std::unexpected(std::string(kPageGone));
    // The view matrix maps the displayed page (y up) to user space; a move
    // down the displayed page is a negative displayed y.
    const auto m = found->view_matrix(doc.editor->cos);
    // Only a to d of the matrix are used, because a move is a direction and the matrix's
    // translation must not shift it. With an identity matrix, 18 right and 18 down gives (18,
    // -18).
    const Point v{dx * m.a - dy * m.c, dx * m.b - dy * m.d};
    // A zero move passes, which paste number 0 needs.
    if (!std::isfinite(v[0]) || !std::isfinite(v[1])) return std::unexpected(std::string(kBadOffset));
    return v;
}

std::expected<Point, std::string> object_paste_offset(const document::Document& doc, std::uint64_t page,
                                                      const dovel_edit::clipboard::CopiedObjects& copied,
                                                      std::uint32_t n) {
    const double step = kPasteStep * static_cast<double>(n);
    auto offset = object_move_offset(doc, page, step, step);
    if (!offset) return offset;
    // Checked before pages is indexed, since the page was found through the editor and not in this
    // list.
    if (page >= doc.info().pages.size()) return std::unexpected(std::string(kPageGone));
    const auto& b = doc.info().pages[page].box;
    const auto& a = copied.area;
    const double dx = (*offset)[0], dy = (*offset)[1];
    // The moved area must overlap the page box in both directions. Areas that only touch an edge
    // count as missing the page, while a partial overlap keeps the offset.
    if (b[0] < a[2] + dx && b[1] < a[3] + dy && a[0] + dx < b[2] && a[1] + dy < b[3]) return offset;
    // Measured from where the area was copied, not from the shifted place. With a box from 0 to
    // 612 and an area from 700 to 800, the move in x is 306 - 750 = -444.
    return Point{(b[0] + b[2]) / 2.0 - (a[0] + a[2]) / 2.0, (b[1] + b[3]) / 2.0 - (a[1] + a[3]) / 2.0};
}

std::expected<edit::Edit, std::string> ObjectClipboard::paste(const document::Document& doc, std::uint64_t page) {
    auto entry = std::find_if(pastes_.begin(), pastes_.end(), [&](const auto& e) {
        return std::get<0>(e) == doc.id && std::get<1>(e) == page;
    });
    // The number of pastes already built for this document and page, or 0 for the first.
    std::uint32_t n = entry == pastes_.end() ? 0 : std::get<2>(*entry);
    // On the page it was copied from, the first paste would cover the original, so the numbers
    // start at 1 there: 18, 36, 54 points. On another page they start at 0, at the original
    // position.
    if (clip_->doc == doc.id && clip_->page == page) n = saturating_add(n, 1);
    auto offset = object_paste_offset(doc, page, clip_->copied, n);
    if (!offset) return std::unexpected(offset.error());
    // Counted only after the offset was found, so a failed paste doesn't use up a step.
    if (entry == pastes_.end()) pastes_.emplace_back(doc.id, page, 1);
    else std::get<2>(*entry) = saturating_add(std::get<2>(*entry), 1);
    return edit::Edit(edit::PasteObjects{page, *offset, clip_});
}

std::optional<edit::Edit> delete_objects(std::uint64_t page, std::vector<ObjectTarget> targets) {
    // Sorting brings equal targets together, because unique removes only adjacent repeats. An
    // object selected twice thus ends up as one target and gets the edit for a single object.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    if (targets.empty()) return std::nullopt;
    if (targets.size() > 1) return edit::Edit(edit::DeleteObjects{page, std::move(targets)});
    const ObjectTarget& t = targets.front();
    switch (t.kind) {
        case ObjectKind::Added: return edit::Edit(edit::DeleteAdded{page, t.index});
        case ObjectKind::Text: {
            edit::RewriteParagraph e;
            e.page = page;
            e.paragraph = t.index;
            // A paragraph is deleted by rewriting it with an empty text.
            e.text = std::string();
            return edit::Edit(std::move(e));
        }
        case ObjectKind::Image: {
            doc_state::ImageEdit change;
            change.tag = doc_state::ImageEdit::Tag::Delete;
            return edit::Edit(edit::ChangePageImage{page, t.index, std::move(change)});
        }
    }
    // Reached only by a kind that has no case above. delete_ dereferences the result unchecked, so
    // a new kind needs its case here first.
    return std::nullopt;
}

std::expected<void, EditError> paste(dovel_cos::document::Document& doc, std::uint64_t page, const ObjectClip& clip,
                                     const Point& offset) {
    const Object resources(clip.copied.resources);
    // Walks everything the resources refer to and stops on too many objects or bytes, before the
    // target is changed. The list also serves the comparison and the search for layers below.
    auto reach = dovel_organize::import::reachable(clip.source, resources, kMaxImportObjects, kMaxImportBytes);
    if (!reach) return clip_message(fmt::format(fmt::runtime(kNotPasted), reach.error().message()));
    // Sharing the file bytes is not enough, as either document may have been edited since. Each
    // reached object must also be equal in both, and the first difference leads to an import. If
    // all are equal, the source's references are used in the target as they are.
    bool shared = same_store(doc, clip.source);
    if (shared)
        for (const auto& ref : *reach)
            if (!(loaded(doc, ref) == loaded(clip.source, ref))) {
                shared = false;
                break;
            }
    // Works on a copy, because the clip is const and may be pasted again, and its references
    // belong to the source document.
    dovel_edit::clipboard::CopiedObjects copied = clip.copied;
    std::vector<CopiedLayer> layers;
    if (!shared) {
        // The resources and the optional-content groups they reach, imported
        // together so that each group is copied once.
        layers = copied_layers(clip.source, *reach);
        Array bundle{resources};
        for (const auto& layer : layers) bundle.push_back(Object(layer.ref));
        auto imported = dovel_organize::import::import_value(doc, clip.source, Object(std::move(bundle)));
        if (!imported) return clip_message(fmt::format(fmt::runtime(kNotPasted), imported.error().message()));
        const Array* a = imported->as_array();
        // Index 0 of the imported array is the resources and index i + 1 is layer i. The size
        // check keeps the reads in the loop within the array.
        const Dict* d = a && a->size() == layers.size() + 1 ? (*a)[0].as_dict() : nullptr;
        if (!d) return clip_message(kResourcesNotCopied);
        copied.resources = *d;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const auto ref = (*a)[i + 1].as_ref();
            if (!ref) return clip_message(kResourcesNotCopied);
            // From here on the layer names the group in the target, which is what declare_layers
            // has to list.
            layers[i].ref = *ref;
        }
    }
    auto pasted = dovel_edit::clipboard::paste_objects(doc, page, copied, offset[0], offset[1]);
    if (!pasted) return std::unexpected(EditError(std::move(pasted.error())));
    // Comes after the paste, so objects that can't be pasted leave the target's layer lists as
    // they were.
    declare_layers(doc, layers);
    return {};
}

std::expected<void, EditError> delete_(dovel_cos::document::Document& doc, std::uint64_t page,
                                       std::span<const ObjectTarget> targets, edit::run::EditCtx& ctx) {
    std::vector<ObjectTarget> order(targets.begin(), targets.end());
    std::stable_sort(order.begin(), order.end(), [](const ObjectTarget& a, const ObjectTarget& b) {
        const bool aa = a.kind == ObjectKind::Added, ba = b.kind == ObjectKind::Added;
        // Added objects go last, and within each of the two groups higher indices go first, so
        // that a deletion doesn't shift an index still to come. Added 1, Text 0, Image 3 runs as
        // Image 3, Text 0, Added 1.
        if (aa != ba) return !aa;
        return a.index > b.index;
    });
    order.erase(std::unique(order.begin(), order.end()), order.end());
    // The paragraph indices in the targets refer to the page as it is now, so this list is kept
    // unchanged while the page is edited.
    auto first = dovel_edit::text::blocks::text_blocks(doc, page);
    if (!first) return std::unexpected(EditError(std::move(first.error())));
    for (const ObjectTarget& t : order) {
        if (t.kind == ObjectKind::Text) {
            if (t.index >= first->size()) return clip_message(kParagraphGone);
            // Earlier deletions may have changed how the text divides into paragraphs. The block
            // is therefore identified from the first list and looked up again in a fresh one, with
            // its old index passed along.
            const auto key = dovel_edit::text::blocks::BlockKey::of((*first)[t.index]);
            auto now = dovel_edit::text::blocks::text_blocks(doc, page);
            if (!now) return std::unexpected(EditError(std::move(now.error())));
            auto at = key.find(*now, static_cast<std::size_t>(t.index));
            // A paragraph that can't be found any more is skipped without an error, and the other
            // targets are still deleted.
            if (!at) continue;
            // A single target never becomes a DeleteObjects edit, so run_edit isn't handed the
            // kind of edit that is being carried out here.
            auto one = delete_objects(page, {ObjectTarget{ObjectKind::Text, *at}});
            if (auto r = edit::run::run_edit(doc, *one, ctx); !r) return r;
            continue;
        }
        auto one = delete_objects(page, {t});
        // The first failure ends the loop. Deletions made before it are not taken back here.
        if (auto r = edit::run::run_edit(doc, *one, ctx); !r) return r;
    }
    return {};
}

}  // namespace dovel_engine::object_clip
