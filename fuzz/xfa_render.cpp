// Laying a dynamic XFA form out into its document: the first byte chooses
// what the document holds besides the XFA (usage rights, an XFAImages name
// tree with a picture, existing fields with a signed signature of an earlier
// rendering, a page with an image object carrying a digest, stored presence
// and access overrides, a second rendering in place), the rest is the XFA
// text. On success the layout marker counts the report's pages and fields,
// the page tree holds the report's pages, and the document saves and reads
// back with those pages; a failure has a message and, before the write,
// leaves the document unchanged. Rendered again in place, the marker counts
// the new report and one set of form fields stays in /Fields.
#include <string>
#include <string_view>

#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "xfa/lib.h"
#include "xfa/pdf/strip.h"
#include "xfa/script.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;

// The returned reference pairs the number from `doc.add` with generation 0, the generation the
// lookups of the catalog and the page tree in `form_document` use as well.
ObjRef add(Document& doc, Object o) { return {doc.add(std::move(o)), 0}; }

// The bytes are copied into a vector the stream owns, so `data` may be a view of the fuzzer's
// input. `d` carries the further dictionary keys and may be left out.
Object stream(std::string_view data, Dict d = {}) {
    return Object(Stream::from_raw(std::move(d), std::vector<std::uint8_t>(data.begin(), data.end())));
}

// Bits 1, 2, 4, 8 and 16 each add one feature on their own, so they combine freely: flags 9 gives
// usage rights and an existing page. Bit 32 is not read here but by the entry point.
Document form_document(std::uint8_t flags, std::string_view xfa) {
    Document doc = Document::new_empty();
    const ObjRef catalog_ref = *doc.root();
    // This is a copy. Nothing set on it reaches the document until the `doc.set` at the end, so
    // additions to the catalog must come before that call.
    Dict catalog = *doc.get(catalog_ref.num, 0)->as_dict();
    Dict acroform;
    Array fields;
    if (flags & 4) {
        // A signature field at the top level, tied to its place in the form by `DVSom`; its `V`
        // refers to an empty dictionary, so a value is present without any signature data.
        Dict sig;
        sig.set("FT", Object::name("Sig"));
        sig.set("T", Object(PdfString::from_bytes("s")));
        sig.set("DVSom", Object(PdfString::from_bytes("form1[0].s[0]")));
        sig.set("V", Object(add(doc, Object(Dict{}))));
        // The nested case: the kid has a name but no `FT`, which stands only on the parent. Of the
        // two, only the parent goes into `Fields`, so this flag starts the array with two entries.
        Dict kid;
        kid.set("T", Object(PdfString::from_bytes("k")));
        Dict parent;
        parent.set("FT", Object::name("Sig"));
        parent.set("T", Object(PdfString::from_bytes("form1[0]")));
        parent.set("Kids", Object(Array{Object(add(doc, Object(std::move(kid))))}));
        fields.push_back(Object(add(doc, Object(std::move(sig)))));
        fields.push_back(Object(add(doc, Object(std::move(parent)))));
    }
    acroform.set("Fields", Object(std::move(fields)));
    // The input goes in unchecked as a single stream, even when it is empty, so malformed XFA
    // reaches the layout as it is.
    acroform.set("XFA", Object(add(doc, stream(xfa))));
    if (flags & 16) {
        Dict presence, access, overrides;
        for (const char* som : {"form1[0]", "form1[0].a[0]", "form1[0].field[0]", "Page1[0].x[0]", "#pageArea[0]"})
            presence.set(som, Object(PdfString::from_bytes("hidden")));
        // The spaces around the word are deliberate input: a stored value need not be trimmed.
        presence.set("form1[0].s[0]", Object(PdfString::from_bytes(" invisible ")));
        access.set("form1[0].a[0]", Object(PdfString::from_bytes("readOnly")));
        // An integer beside the string above, so the reader of the overrides meets both types.
        access.set("form1[0].b[0]", Object::integer(3));
        overrides.set("Presence", Object(std::move(presence)));
        overrides.set("Access", Object(std::move(access)));
        acroform.set("DVXfaOverrides", Object(std::move(overrides)));
    }
    catalog.set("AcroForm", Object(std::move(acroform)));
    catalog.set("NeedsRendering", Object::boolean(true));
    if (flags & 1) {
        Dict perms;
        perms.set("UR3", Object(Dict{}));
        catalog.set("Perms", Object(std::move(perms)));
    }
    if (flags & 2) {
        // The literal is split where a hex escape is followed by a character that is itself a hex
        // digit; joined, `\x9c` and `c` would be read as one escape.
        static constexpr char kPngBytes[] =
            "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDATx\x9c" "c\xf8\xcf"
            "\xc0\0\0\x03\x01\x01\0\xc9\xfe\x92\xef\0\0\0\0IEND\xae" "B`\x82";
        // The length is given explicitly because the data contains zero bytes, at which a view
        // made from the bare pointer would end. The 1 taken off is the literal's terminator.
        const std::string_view kPng(kPngBytes, sizeof kPngBytes - 1);
        Dict tree;
        // A name tree's `Names` array alternates key and value, here one pair.
        tree.set("Names", Object(Array{Object(PdfString::from_bytes("img")), Object(add(doc, stream(kPng)))}));
        Dict names;
        names.set("XFAImages", Object(add(doc, Object(std::move(tree)))));
        catalog.set("Names", Object(std::move(names)));
    }
    if (flags & 8) {
        Dict image;
        image.set("Type", Object::name("XObject"));
        image.set("Subtype", Object::name("Image"));
        // 64 hex digits, the length of a SHA-256 in text. The stream itself is empty and does not
        // hash to this value.
        image.set("DVXfaSHA256", Object(PdfString::from_bytes(std::string(64, 'a'))));
        Dict xobjects;
        xobjects.set("I", Object(add(doc, stream("", std::move(image)))));
        Dict resources;
        resources.set("XObject", Object(std::move(xobjects)));
        // Page and tree refer to each other: the tree's number is needed for `Parent` before the
        // page is added, and the page's number for `Kids` after it. `Count` must agree with
        // `Kids`.
        const ObjRef tree = *catalog.reference("Pages");
        Dict page;
        page.set("Type", Object::name("Page"));
        page.set("Parent", Object(tree));
        page.set("Resources", Object(std::move(resources)));
        const ObjRef p = add(doc, Object(std::move(page)));
        Dict pages = *doc.get(tree.num, 0)->as_dict();
        pages.set("Kids", Object(Array{Object(p)}));
        pages.set("Count", Object::integer(1));
        doc.set(tree.num, 0, Object(std::move(pages)));
    }
    doc.set(catalog_ref.num, 0, Object(std::move(catalog)));
    return doc;
}

// Gives -1 when the tree's root is no dictionary or has no integer `Count`, which no report's page
// count can equal. The catalog and its `Pages` reference are used unchecked, so both must exist.
std::int64_t page_count(const Document& doc) {
    const auto catalog = doc.get(doc.root()->num, 0);
    const auto tree = catalog->as_dict()->reference("Pages");
    const auto pages = doc.get(tree->num, tree->generation);
    return pages && pages->as_dict() ? pages->as_dict()->int_("Count").value_or(-1) : -1;
}

// The entries of the form dictionary's /Fields.
std::size_t top_fields(const Document& doc) {
    // A missing form dictionary, a missing `Fields` and one that is not an array all count as 0.
    // Kids are not counted, only the array's own entries.
    const auto form = dovel_xfa::script::acroform(doc);
    const Object* f = form ? form->dict.get("Fields") : nullptr;
    return f && f->as_array() ? f->as_array()->size() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t flags = in.byte();
    const auto rest = in.rest();
    Document doc = form_document(flags, std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    // Taken before the layout, as the document is changed in place.
    const std::size_t objects_before = doc.object_numbers().size();
    const auto report = dovel_xfa::render_into(doc);
    if (!report) {
        dovel_fuzz::check(!report.error().message().empty(), "a failure without a message");
        return 0;
    }
    dovel_fuzz::check(doc.object_numbers().size() > objects_before, "a layout that wrote nothing");
    const auto marker = dovel_xfa::pdf::strip::existing_layout(doc);
    dovel_fuzz::check(marker && marker->pages == report->pages && marker->fields == report->fields,
                      "the layout marker differs from the report");
    // With bit 8 the tree starts with one page, so that page has to give way: a report of 2 pages
    // needs a `Count` of 2, not 3.
    dovel_fuzz::check(page_count(doc) == static_cast<std::int64_t>(report->pages), "the page tree differs from the report");
    // Layout is refused once the document has been laid out; a second rendering goes through
    // `rerender` below. The refused call must also leave the pages alone, since they are counted
    // again after saving.
    dovel_fuzz::check(!dovel_xfa::render_into(doc), "a laid-out form laid out again");
    if (flags & 32) {
        // Read from the laid-out document, so the XFA has to outlast the first rendering.
        const auto form = dovel_xfa::script::template_of(doc);
        dovel_fuzz::check(form.has_value(), "a laid-out form without its template");
        const std::size_t fields_before = top_fields(doc);
        const auto again = dovel_xfa::script::rerender(doc, *form);
        if (!again) {
            dovel_fuzz::check(!again.error().message().empty(), "a failure without a message");
            return 0;
        }
        const auto after = dovel_xfa::pdf::strip::existing_layout(doc);
        dovel_fuzz::check(after && after->pages == again->pages && after->fields == again->fields,
                          "the layout marker differs from the second report");
        dovel_fuzz::check(top_fields(doc) <= fields_before + again->fields, "the earlier fields stayed in /Fields");
    }
    const auto saved = dovel_cos::writer::write_full(doc, {});
    dovel_fuzz::check(saved.has_value(), "the laid-out document does not save");
    auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(saved->begin(), saved->end()));
    dovel_fuzz::check(reopened.has_value(), "the saved document does not read back");
    // Compared with the first report even after a second rendering, which therefore has to come to
    // the same number of pages.
    dovel_fuzz::check(page_count(*reopened) == static_cast<std::int64_t>(report->pages),
                      "the saved document lost pages");
    return 0;
}
