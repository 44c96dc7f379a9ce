/*
 * Walks a document's objects to pick the image to copy and to match pasted bytes against images
 * already there. picture_in_form gets the form's resource dictionary and hands it to collect,
 * which recurses into nested forms; one `seen` set and one `best` candidate are shared by the
 * whole recursion. added_picture and Document::added_image_file instead go through the list of
 * added items, leaving the comparison of bytes and the making of the file to is_picture and
 * picture_file. Lookups that fail end in an empty optional, so a damaged object is passed over.
 */
#include "engine/copy_image.h"

#include <fmt/format.h>

#include <limits>
#include <set>

#include "cos/document/document.h"
#include "edit/added/store.h"
#include "engine/document.h"

namespace dovel_engine::copy_image {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Takes the pointer as Dict::get returns it, so callers can look up a key and follow it in one
// expression; an absent key gives none.
std::optional<Dict> dict_of(const dovel_cos::document::Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    return doc.dict(*value);
}

// /Width × /Height of an image dictionary, saturating; none when the
// image is dropped (a negative /Height).
std::optional<std::uint64_t> pixel_count(const Dict& image) {
    const auto w = image.int_("Width");
    const auto h = image.int_("Height");
    if (h && *h < 0) return std::nullopt;
    // A missing, zero or negative /Width counts as 0, which makes the product 0, and collect then
    // passes the image over.
    const std::uint64_t width = w && *w >= 1 ? static_cast<std::uint64_t>(*w) : 0;
    const std::uint64_t height = h ? static_cast<std::uint64_t>(*h) : 0;
    // Dividing first finds an overflow without causing one, and the test for 0 guards the
    // division. A width of 2^33 and a height of 2^32 give the largest 64-bit value instead of a
    // wrapped 0.
    if (width != 0 && height > std::numeric_limits<std::uint64_t>::max() / width)
        return std::numeric_limits<std::uint64_t>::max();
    return width * height;
}

}  // namespace

std::optional<std::string> subtype(const dovel_cos::document::Document& doc, const Dict& dict) {
    const Object* value = dict.get("Subtype");
    if (!value) return std::nullopt;
    if (auto direct = value->as_name()) return std::string(*direct);
    const auto held = doc.resolve(*value);
    const auto name = held ? held->as_name() : std::nullopt;
    if (!name) return std::nullopt;
    return std::string(*name);
}

std::optional<Dict> resources(const dovel_cos::document::Document& doc, ObjRef form) {
    const auto object = doc.get(form.num, form.generation);
    const auto* stream = object ? object->as_stream() : nullptr;
    if (!stream) return std::nullopt;
    return dict_of(doc, stream->dict.get("Resources"));
}

void collect(const dovel_cos::document::Document& doc, const Dict& resources, std::uint32_t depth,
             std::set<ObjRef>& seen, std::optional<Candidate>& best) {
    // The first call has depth 0, so depth 12 is still searched and depth 13 returns. This bounds
    // the recursion on a long chain of distinct forms, which `seen` alone would not.
    if (depth > kMaxFormDepth) return;
    const auto xobjects = dict_of(doc, resources.get("XObject"));
    if (!xobjects) return;
    for (const auto& [key, value] : *xobjects) {
        const auto ref = value.as_ref();
        // The reference is marked before its object is loaded, so forms that name each other can't
        // recurse without end. Entries that are no reference are skipped, as a candidate needs
        // one.
        if (!ref || !seen.insert(*ref).second) continue;
        const auto object = doc.get(ref->num, ref->generation);
        const auto* stream = object ? object->as_stream() : nullptr;
        if (!stream) continue;
        const auto kind = subtype(doc, stream->dict);
        if (kind == "Form") {
            if (auto inner = dict_of(doc, stream->dict.get("Resources"))) collect(doc, *inner, depth + 1, seen, best);
        } else if (kind == "Image") {
            const auto count = pixel_count(stream->dict);
            if (!count || !stream->dict.contains("Width") || *count == 0) continue;
            // The strict comparison keeps the earlier image on a tie: after one of 100 × 50, one
            // of 50 × 100 changes nothing.
            if (!best || *count > best->pixels) best = Candidate{*ref, *count};
        }
    }
}

std::optional<ObjRef> picture_in_form(const dovel_cos::document::Document& doc, ObjRef form) {
    // Starting with the form itself in the set keeps a nested form that names it from searching it
    // again.
    std::set<ObjRef> seen{form};
    const auto own = resources(doc, form);
    if (!own) return std::nullopt;
    std::optional<Candidate> best;
    collect(doc, *own, 0, seen, best);
    if (!best) return std::nullopt;
    return best->ref;
}


std::optional<dovel_cos::object::ObjRef> added_picture(const dovel_cos::document::Document& doc,
                                                        std::span<const std::uint8_t> bytes) {
    std::set<dovel_cos::object::ObjRef> asked;
    for (const auto& item : dovel_edit::added::store::list_added(doc)) {
        const auto* pic = std::get_if<dovel_edit::added::types::AddedImage>(&item.content);
        // The null test has to come first, since items of other kinds give no image to insert.
        if (!pic || !asked.insert(pic->image).second) continue;
        if (is_picture(doc, pic->image, bytes)) return pic->image;
    }
    return std::nullopt;
}

}  // namespace dovel_engine::copy_image

namespace dovel_engine::document {

std::expected<pictures::MarkFile, std::string> Document::added_image_file(std::uint64_t page,
                                                                          std::uint64_t index) const {
    if (auto allowed = check_copying(); !allowed) return std::unexpected(allowed.error().message());
    if (!editor) return std::unexpected(std::string("the document can't be read"));
    // `index` counts from 0 over the added items of this page, whatever their kind. With index 2
    // the comparisons see 2, 1 and 0, so the third item is taken.
    std::uint64_t skip = index;
    for (const auto& item : added().added) {
        if (item.page != page) continue;
        if (skip-- != 0) continue;
        const auto* pic = std::get_if<dovel_edit::added::types::AddedImage>(&item.content);
        if (!pic) break;
        auto file = copy_image::picture_file(editor->cos, pic->image.num, pic->image.generation);
        if (!file) return std::unexpected(file.error());
        return pictures::MarkFile{fmt::format("Pasted image.{}", file->extension),
                                  std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes)), 0};
    }
    // Reached both when the page has too few items and when the chosen item is of another kind.
    // The message counts from 1: index 0 on page 0 reads "item 1 on page 1".
    return std::unexpected(fmt::format("item {} on page {} is not an added image", index + 1, page + 1));
}

}  // namespace dovel_engine::document
