// Removing hidden information: flattening the form fields into the pages and
// rebuilding every page's annotation list without the removed kinds.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "annot/info.h"
#include "cos/utf8.h"
#include "edit/flatten.h"
#include "forms/author/look.h"
#include "forms/read/reader.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "redact/annots.h"
#include "redact/page.h"
#include "redact/sanitize.h"
#include "redact/sanitize_detail.h"
#include "redact/sanitize_owned.h"
#include "redact/tags.h"

namespace dovel_redact::sanitize {

namespace {

using dovel_cos::CosError;
using dovel_cos::object::Array;
using detail::chosen;
using detail::cos;
using detail::rewrite;

// A dictionary with no /Subtype name reads as the empty string, which matches none of the names
// compared in removed_kind.
std::string subtype_of(const Dict& d) {
    const auto s = d.name("Subtype");
    return s ? std::string(*s) : std::string();
}

// Whether the annotation goes with one of the chosen kinds.
bool removed_kind(const Dict& annotation, std::span<const Hidden> kinds, bool flattened) {
    const std::string s = subtype_of(annotation);
    // Widgets depend on flattened alone and not on the chosen kinds: until their appearance is
    // part of the page, removing them would lose what the fields show.
    return (chosen(kinds, Hidden::Comments) && is_comment(s)) || (s == "Widget" && flattened) ||
           (chosen(kinds, Hidden::Attachments) && s == "FileAttachment") ||
           (chosen(kinds, Hidden::LinksActionsScripts) && s == "Link");
}

}  // namespace

bool is_comment(std::string_view subtype) {
    // These two are settled before the shared list is asked. Redaction marks stay in the document,
    // and attachments are a kind of their own, so choosing Comments alone must not take them.
    if (subtype == "Redact" || subtype == "FileAttachment") return false;
    return dovel_annot::info::is_comment_subtype(dovel_cos::utf8::lossy(subtype));
}

// The order matters: missing appearances are drawn first, then the widgets are flattened into the
// pages, and /AcroForm goes last because the redrawing still works from the fields. A failure on
// the way returns at once and keeps the changes made so far.
std::expected<void, RedactError> flatten_fields(Document& doc) {
    const auto read = dovel_forms::read::enumerate(doc);
    for (const auto& field : read.fields) {
        for (const auto& widget : field.widgets) {
            const auto object = doc.get(widget.reference.num, widget.reference.generation);
            const Dict* d = dict_of(object.get());
            // One widget without /AP is enough to redraw, and the call takes the whole field, so
            // the loop over its widgets ends after it. A widget whose object is no dictionary
            // counts as lacking one too.
            if (d && d->contains("AP")) continue;
            if (auto drawn = dovel_forms::author::look::redraw_widgets_of(doc, field, std::nullopt); !drawn) {
                return std::unexpected(RedactError(
                    dovel_forms::FormError::invalid(fmt::format("{}: {}", field.name, drawn.error().message()))));
            }
            break;
        }
    }
    const auto count = dovel_model::pages(doc).size();
    // Flattening takes zero-based page indices; a document of three pages passes 0, 1, 2.
    std::vector<std::uint64_t> indices(count);
    for (std::size_t i = 0; i < count; ++i) indices[i] = i;
    if (auto flat = dovel_edit::flatten::flatten_which(doc, indices, 0, true); !flat)
        return std::unexpected(RedactError(std::move(flat.error())));
    // The catalog is looked up after flattening, so this reads the document as flattening left it.
    // Without a /Root reference there is no object to name, and the error carries 0 0.
    const auto root = catalog(doc);
    const auto reference = doc.trailer.reference("Root");
    if (!reference) return cos(CosError::not_dictionary(ObjRef{0, 0}));
    if (!root) return cos(CosError::not_dictionary(*reference));
    return rewrite(doc, *reference, [](Dict& d) { d.remove("AcroForm"); });
}

std::expected<void, RedactError> annotation_pass(Document& doc, std::span<const Hidden> kinds, bool flattened,
                                                 const RefSet& listed_before) {
    const bool actions = chosen(kinds, Hidden::LinksActionsScripts);
    const auto pages = dovel_model::pages(doc);
    // The references to remove are gathered over the whole document before any list is rebuilt,
    // because a Popup can come before its parent in the list.
    RefSet doomed;
    for (const auto& page : pages) {
        for (const Object& entry : annots_of(doc, page.dict)) {
            const auto r = entry.as_ref();
            if (!r) continue;
            const auto object = doc.get(r->num, r->generation);
            const Dict* d = dict_of(object.get());
            if (d && removed_kind(*d, kinds, flattened)) doomed.insert(*r);
        }
    }
    for (const auto& page : pages) {
        Array kept;
        for (const Object& entry : annots_of(doc, page.dict)) {
            const auto r = entry.as_ref();
            // An annotation written directly in the list has no reference for doomed to hold, so
            // it is judged here on its own dictionary.
            if (!r) {
                const Dict* d = dict_of(&entry);
                if (!d || !removed_kind(*d, kinds, flattened)) kept.push_back(entry);
                continue;
            }
            if (doomed.contains(*r)) continue;
            const auto object = doc.get(r->num, r->generation);
            const Dict* found = dict_of(object.get());
            // A reference that leads to no dictionary reads as an empty one: it matches no kind
            // and stays in the list.
            const Dict d = found ? *found : Dict{};
            // A popup only shows its parent's text, so it goes when the parent goes, even though
            // its own subtype may not be chosen.
            if (d.name("Subtype") == std::optional<std::string_view>("Popup")) {
                const auto parent = d.reference("Parent");
                if (parent && doomed.contains(*parent)) continue;
            }
            kept.push_back(entry);
            // Links need no handling here, since the same kind has already doomed them.
            if (actions && (d.contains("AA") || (d.name("Subtype") == std::optional<std::string_view>("Widget") &&
                                                 d.contains("A")))) {
                if (auto w = rewrite(doc, *r,
                                     [](Dict& a) {
                                         a.remove("AA");
                                         a.remove("A");
                                     });
                    !w)
                    return w;
            }
        }
        // A page left without annotations loses the key rather than keeping an empty array.
        const bool empty = kept.empty();
        if (auto w = rewrite(doc, page.reference,
                             [&](Dict& p) {
                                 if (empty)
                                     p.remove("Annots");
                                 else
                                     p.set("Annots", Object(std::move(kept)));
                             });
            !w)
            return w;
    }
    // The difference is taken against the caller's earlier set and not against doomed, so it also
    // covers popups dropped with their parent. With 5, 7 and 9 listed before and only 7 now, the
    // structure tree loses its references to 5 and 9.
    const RefSet now = annots::listed_annotations(doc);
    RefSet left;
    for (const ObjRef r : listed_before) {
        if (!now.contains(r)) left.insert(r);
    }
    if (!left.empty()) {
        if (auto dropped = tags::drop_object_refs(doc, left); !dropped) return std::unexpected(dropped.error());
    }
    return {};
}

}  // namespace dovel_redact::sanitize
