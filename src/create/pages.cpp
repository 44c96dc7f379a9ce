/*
 * Builds new PDF documents by appending pages to one flat list and writing that list into the root
 * of the page tree at the end. `Pages::of` reads the root's reference and the kids it already has;
 * each page then goes into the document as a numbered object while its reference joins `kids_`.
 * The root learns of the new pages when `finish` writes the list back, so a document left without
 * that call holds pages its tree does not reach. `blank` and `from_contents` check their arguments
 * first and then run this whole sequence.
 */
#include "create/pages.h"

#include <cmath>
#include <utility>

#include "cos/error.h"

namespace dovel_create {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;

constexpr std::string_view kNoPageTree = "the new document has no page tree";

// The dictionary of an object, or of a stream; null for anything else.
const Dict* dict_of(const Object& o) {
    // The pointer leads into `o` itself, so a caller keeps that object alive for as long as it
    // uses the dictionary.
    if (const Dict* d = o.as_dict()) return d;
    if (const Stream* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// The page dictionary `add` writes, its keys in their fixed order.
Dict page_dict(ObjRef root, double width, double height, Dict resources, std::optional<std::uint32_t> contents) {
    Dict page;
    // Sized for its entries: a long text makes thousands of pages.
    page.reserve(contents ? 5 : 4);
    page.set("Type", Object::name("Page"));
    page.set("Parent", Object(root));
    // The lower left corner is written as integers and the sides as reals: 595.5 by 842 gives 0,
    // 0, 595.5, 842.
    page.set("MediaBox", Object(Array{Object::integer(0), Object::integer(0), Object::real(width),
                                      Object::real(height)}));
    page.set("Resources", Object(std::move(resources)));
    if (contents) page.set("Contents", Object::reference(*contents, 0));
    return page;
}

// Both bounds belong to the range: 3 and 14400 pass, 2.999 and 14400.5 do not. NaN and the
// infinities are refused too.
bool side_ok(double side) { return std::isfinite(side) && side >= kMinPageSide && side <= kMaxPageSide; }

}  // namespace

std::expected<Pages, CreateError> Pages::of(const Document& doc) {
    // Both links, /Root and /Pages, have to be references. A /Pages dictionary written directly in
    // the catalog is refused, since `finish` needs an object number to write the root back to.
    const Object* root = doc.trailer.get("Root");
    const auto catalog_ref = root ? root->as_ref() : std::nullopt;
    if (!catalog_ref) return std::unexpected(CreateError::message_only(std::string(kNoPageTree)));
    const auto catalog = doc.get(catalog_ref->num, catalog_ref->generation);
    const Dict* cat = dict_of(*catalog);
    const Object* pages = cat ? cat->get("Pages") : nullptr;
    const auto tree = pages ? pages->as_ref() : std::nullopt;
    if (!tree) return std::unexpected(CreateError::message_only(std::string(kNoPageTree)));
    // A root without a /Kids array is not refused here: the list starts empty. A root that is not
    // a dictionary is reported later, by `finish`.
    std::vector<Object> kids;
    const auto node = doc.get(tree->num, tree->generation);
    if (const Dict* d = dict_of(*node))
        if (const Object* k = d->get("Kids"); k && k->as_array()) kids = *k->as_array();
    return Pages(std::move(kids), *tree);
}

void Pages::add(Document& doc, double width, double height, Dict resources,
                std::optional<std::vector<std::uint8_t>> contents) {
    // The stream is added first because the page dictionary needs its number. An empty vector
    // still makes a stream; only `nullopt` leaves /Contents out.
    std::optional<std::uint32_t> stream;
    if (contents) {
        stream = doc.add(Object(Stream::flate(Dict{}, *contents)));
        contents.reset();
    }
    Dict page = page_dict(root_, width, height, std::move(resources), stream);
    kids_.push_back(Object::reference(doc.add(Object(std::move(page))), 0));
}

Pages::Reserved Pages::reserve_page(Document& doc) {
    // The numbers `add` would give: the stream's, then the page's.
    Reserved r;
    r.contents = doc.allocate_num();
    r.page = doc.allocate_num();
    // Both places are taken now, so that filling them in later changes the
    // document's table of objects in place.
    if (!placeholder_) placeholder_ = std::make_shared<Object>();
    using dovel_cos::document::state::Slot;
    // All reserved numbers share one placeholder object, so 10,000 reserved pages take 20,000
    // table entries but a single Null.
    doc.overlay.insert_or_assign(r.contents, Slot{Slot::Stored{0, placeholder_}});
    doc.overlay.insert_or_assign(r.page, Slot{Slot::Stored{0, placeholder_}});
    return r;
}

dovel_cos::bytes::Bytes Pages::compressed(std::span<const std::uint8_t> contents) {
    // Only the data is kept; `store_contents` writes the matching /Filter again. No document is
    // touched here.
    return Stream::flate(Dict{}, contents).data;
}

void Pages::store_contents(Document& doc, Reserved r, dovel_cos::bytes::Bytes compressed) {
    // The stream `Stream::flate` makes, from data compressed earlier. Stored
    // in its reserved place as given: its data may be a range of a buffer
    // that other pages' contents share, which `Document::set` would copy.
    Dict filter;
    filter.set("Filter", Object::name("FlateDecode"));
    using dovel_cos::document::state::Slot;
    doc.overlay.insert_or_assign(
        r.contents, Slot{Slot::Stored{0, std::make_shared<Object>(Stream{std::move(filter), std::move(compressed)})}});
}

void Pages::add_reserved(Document& doc, Reserved r, double width, double height, Dict resources) {
    // The dictionary always names `r.contents`, so `store_contents` has to be called for this page
    // as well, or its /Contents leads to the Null placeholder.
    doc.set(r.page, 0, Object(page_dict(root_, width, height, std::move(resources), r.contents)));
    // Page order is the order of these calls, not that of the object numbers.
    kids_.push_back(Object::reference(r.page, 0));
}

std::expected<void, CreateError> Pages::finish(Document& doc) && {
    const auto node = doc.get(root_.num, root_.generation);
    const Dict* d = dict_of(*node);
    if (!d)
        return std::unexpected(
            CreateError::message_only(dovel_cos::CosError::not_dictionary(root_).message()));
    // Taken before `update` moves `kids_` away, after which the size would no longer be the page
    // count.
    const auto count = static_cast<std::int64_t>(kids_.size());
    Object changed = *node;
    auto update = [&](Dict& out) {
        out.set("Count", Object::integer(count));
        out.set("Kids", Object(std::move(kids_)));
    };
    // `dict_of` accepts a stream as well, so a root stored as one keeps its data and has just its
    // dictionary changed. In the other branch `as_dict` cannot be null, because `d` was checked
    // above.
    if (const Stream* s = changed.as_stream()) {
        Stream copy = *s;
        update(copy.dict);
        changed = Object(std::move(copy));
    } else {
        Dict copy = *changed.as_dict();
        update(copy);
        changed = Object(std::move(copy));
    }
    if (auto r = doc.set_existing(root_.num, root_.generation, std::move(changed)); !r)
        return std::unexpected(CreateError::message_only(r.error().message()));
    return {};
}

std::expected<Document, CreateError> blank(double width, double height, std::uint64_t count) {
    if (!side_ok(width) || !side_ok(height) || count < 1 || count > kMaxPages)
        return std::unexpected(CreateError::message_only("invalid page size or count"));
    Document doc = Document::new_empty();
    auto pages = Pages::of(doc);
    if (!pages) return std::unexpected(pages.error());
    for (std::uint64_t i = 0; i < count; ++i) pages->add(doc, width, height, Dict{}, std::nullopt);
    if (auto r = std::move(*pages).finish(doc); !r) return std::unexpected(r.error());
    return doc;
}

std::expected<Document, CreateError> from_contents(const std::vector<PageContent>& list) {
    if (list.empty() || list.size() > kMaxPages)
        return std::unexpected(CreateError::message_only("invalid page count"));
    for (const PageContent& p : list)
        if (!side_ok(p.width) || !side_ok(p.height))
            return std::unexpected(CreateError::message_only("invalid page size"));
    Document doc = Document::new_empty();
    auto pages = Pages::of(doc);
    if (!pages) return std::unexpected(pages.error());
    for (const PageContent& p : list) {
        std::optional<std::vector<std::uint8_t>> contents;
        // Empty content is passed on as `nullopt`, so that `add` makes no stream for it.
        if (!p.contents.empty()) contents = p.contents;
        pages->add(doc, p.width, p.height, p.resources, std::move(contents));
    }
    if (auto r = std::move(*pages).finish(doc); !r) return std::unexpected(r.error());
    return doc;
}

void set_title(Document& doc, std::string_view title) {
    Dict info;
    info.set("Title", Object(PdfString::text(title)));
    info.set("Producer", Object(PdfString::text("Dovel")));
    // Each call adds a new dictionary and moves /Info to it; one from an earlier call stays in the
    // document, unreferenced by the trailer.
    doc.trailer.set("Info", Object::reference(doc.add(Object(std::move(info))), 0));
}

}  // namespace dovel_create
